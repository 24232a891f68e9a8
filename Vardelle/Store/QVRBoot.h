#pragma once

#include "Platform/Foundation/Error.h"

#include <QString>

#include <functional>

// Opening the note store at launch.
class QVRBoot {
public:
    using StoreCompletion = std::function<void(bool added)>;

    // The model's name, and the store file's name without its extension.
    static inline const QString default_store_name = QStringLiteral("Vardelle");

    // Runs setup_store on the user-interactive global queue; returns at once.
    static void start_store(const QString& name, StoreCompletion completion);
    // Builds the data stack of the model "Vardelle", makes it the default
    // stack and adds the store file <name>.sqlite (the default name when
    // `name` is empty) in the configuration's Database folder. `completion`
    // learns whether the store was added, on the queue the store reports on;
    // at once with false, and no stack set up, when the configuration has no
    // Database folder.
    static void setup_store(const QString& name, StoreCompletion completion);
    // Logs the outcome of adding the store and hands it to `completion`.
    static void store_added(const plat::Result<void>& outcome, const StoreCompletion& completion);
};
