#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plat {
class ScriptService;
}

// The "do script" road: takes the text of one command from the session bus
// and gives back the answer text. A missing or blank text is answered at once
// and never queued; anything else goes to the shared dispatcher.
class VDLDoScriptCommand {
public:
    // `text` is absent when the caller sent something other than a text.
    static void perform(const std::optional<QByteArray>& text, std::function<void(QByteArray)> reply);

    // Publishes the command on the session bus (or on the bus at
    // `bus_address`, for tests). Gives the running service, or nullptr with
    // the reason logged when no bus is reachable or the name is taken.
    static std::unique_ptr<plat::ScriptService> start(const QString& bus_address = {});
};
