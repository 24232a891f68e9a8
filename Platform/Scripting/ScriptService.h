#pragma once

#include "Platform/Foundation/Error.h"

#include <QByteArray>
#include <QString>

class QProcess;

#include <functional>
#include <memory>
#include <optional>

namespace plat {

// The program's command channel on the session bus: one method that takes a
// text and gives a text back, byte for byte. Only callers of the same user
// are served (the session bus is the user's own; the caller's uid is checked
// as well).
class ScriptService {
public:
    // The names clients call.
    static constexpr const char* service_name = "app.larkspan.Larkspan";
    static constexpr const char* object_path = "/app/larkspan/Larkspan";
    static constexpr const char* interface_name = "app.larkspan.Script";
    static constexpr const char* method_name = "DoScript";

    // Called on the main queue for each call: the text (absent when the
    // argument was not a text) and the reply, to be called once, on any thread.
    using Handler =
        std::function<void(const std::optional<QByteArray>& text, std::function<void(QByteArray)> reply)>;

    explicit ScriptService(Handler handler);
    ~ScriptService();
    ScriptService(const ScriptService&) = delete;
    ScriptService& operator=(const ScriptService&) = delete;

    // Connects to the session bus (or to the bus at `bus_address`), takes the
    // well-known name and serves the method.
    Result<void> start(const QString& bus_address = {});

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The client side: sends `text` to the running program and gives its answer.
// Fails when no program serves the channel or the call fails.
Result<QByteArray> call_script(const QByteArray& text, const QString& bus_address = {},
                               int timeout_ms = 120'000);

// A bus of its own for tests: a dbus-daemon started for the lifetime of this
// object. `address()` is empty when none could be started (`error()` says why).
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const QString& address() const { return m_address; }
    const QString& error() const { return m_error; }

private:
    std::unique_ptr<QProcess> m_daemon;
    QString m_address;
    QString m_error;
};

} // namespace plat
