#pragma once

#include "Platform/Foundation/Value.h"

#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class VDLCommandArgs;

// Hands a command's answer dictionary back to the channel; only the first
// call for a command counts. Called on the main queue.
using VDLAnswer = std::function<void(plat::ValueMap)>;

// One declared argument of a command.
struct VDLCommandArgument {
    QString name;
    QString type; // "string", "boolean", "integer", "number" or "string[]"
    bool required = false;
    QString doc;
};

// One entry of the command catalogue.
struct VDLCommandEntry {
    QString name;
    QString summary;
    std::vector<VDLCommandArgument> args;
    // Absent for a command that never changes anything; when present and
    // true for the arguments, the command falls under the gate.
    std::function<bool(const VDLCommandArgs&)> mutating;
    std::optional<QString> mutating_doc;
    bool needs_data = false;
    // Does the work and calls the answer once, at once or later on the main
    // queue; refuses by throwing VDLCommandError.
    std::function<void(const VDLCommandArgs&, VDLAnswer)> run;

    QStringList arg_names() const {
        QStringList names;
        for (const VDLCommandArgument& arg : args)
            names << arg.name;
        return names;
    }
};
