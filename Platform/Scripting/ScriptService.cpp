/*
 * Carries one text-in, text-out method over D-Bus, for both the serving and the calling side. An
 * incoming call passes through handleMessage, which checks the method and the caller's uid and
 * queues the handler; the reply callback given to the handler sends the answer over the same
 * connection. Nothing is served until start has connected and registered, and the destructor takes
 * down what start put up. call_script uses a short-lived connection of its own, and PrivateBus
 * runs a separate dbus-daemon whose address can be given to both sides.
 */
#include "Platform/Scripting/ScriptService.h"

#include "Platform/Dispatch/MainQueue.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace plat {

namespace {

const QString script_domain = QStringLiteral("plat.Script");

// Qt keeps connections in a process-wide table by name, and connecting under a name in use gives
// back the existing one. A new UUID for each connection keeps the service and every client call
// apart.
QString fresh_connection_name() {
    return QStringLiteral("larkspan-script-") + QUuid::createUuid().toString(QUuid::Id128);
}

QDBusConnection connect_bus(const QString& bus_address, const QString& name) {
    if (bus_address.isEmpty())
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    return QDBusConnection::connectToBus(bus_address, name);
}

// Receives the calls. The bus library calls handleMessage on its own thread,
// so the work moves to the main queue; the reply may be sent from any thread.
class ScriptObject final : public QDBusVirtualObject {
public:
    explicit ScriptObject(ScriptService::Handler handler) : m_handler(std::move(handler)) {}

    QString introspect(const QString&) const override {
        return QStringLiteral("<interface name=\"%1\"><method name=\"%2\">"
                              "<arg name=\"command\" type=\"s\" direction=\"in\"/>"
                              "<arg name=\"answer\" type=\"s\" direction=\"out\"/>"
                              "</method></interface>")
            .arg(QLatin1String(ScriptService::interface_name), QLatin1String(ScriptService::method_name));
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // A D-Bus call may leave out its interface, so an empty one is accepted and only a wrong
        // one refused. Returning false leaves the message unhandled, and Qt answers it with an
        // error.
        if (message.type() != QDBusMessage::MethodCallMessage ||
            message.member() != QLatin1String(ScriptService::method_name) ||
            (!message.interface().isEmpty() &&
             message.interface() != QLatin1String(ScriptService::interface_name)))
            return false;
        // A copy, because the lambdas below send the answer after this call has returned.
        QDBusConnection bus = connection;
        if (!caller_is_this_user(message, bus)) {
            bus.send(message.createErrorReply(
                QDBusError::AccessDenied, QStringLiteral("the command channel serves only its own user.")));
            // True although the call was refused: the error reply has been sent, and false would
            // make Qt answer as well.
            return true;
        }
        // Stays empty unless there is exactly one argument and it is a string. A number, or two
        // strings, still reaches the handler, which decides what to answer.
        std::optional<QByteArray> text;
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() == 1 && arguments.first().typeId() == QMetaType::QString)
            text = arguments.first().toString().toUtf8();
        // Tells Qt that the reply comes later, so that it generates none itself.
        message.setDelayedReply(true);
        // Copied so that work still waiting on the main queue doesn't reach into this object,
        // which goes away with the service.
        Handler handler = m_handler;
        MainQueue::shared().async([handler, text, message, bus]() mutable {
            handler(text, [message, bus](QByteArray answer) mutable {
                bus.send(message.createReply(QVariant(QString::fromUtf8(answer))));
            });
        });
        return true;
    }

private:
    using Handler = ScriptService::Handler;

    // Asks the bus daemon, not the caller, which uid owns the sending connection. A missing daemon
    // interface or a failed lookup counts as a refusal.
    static bool caller_is_this_user(const QDBusMessage& message, const QDBusConnection& bus) {
        QDBusConnectionInterface* daemon = bus.interface();
        if (!daemon)
            return false;
        const QDBusReply<uint> uid = daemon->serviceUid(message.service());
        return uid.isValid() && uid.value() == ::getuid();
    }

    Handler m_handler;
};

} // namespace

// `object` is registered with the bus by plain pointer, so it has to outlive the registration. The
// service's destructor unregisters it in its body, before this struct is destroyed.
struct ScriptService::Impl {
    Handler handler;
    QString connection_name;
    std::unique_ptr<ScriptObject> object;
    bool started = false;
};

ScriptService::ScriptService(Handler handler) : m_impl(std::make_unique<Impl>()) {
    m_impl->handler = std::move(handler);
}

ScriptService::~ScriptService() {
    if (m_impl->started) {
        // Finds the connection start made by its name; it opens no new one.
        QDBusConnection bus(m_impl->connection_name);
        bus.unregisterObject(QLatin1String(object_path));
        bus.unregisterService(QLatin1String(service_name));
        QDBusConnection::disconnectFromBus(m_impl->connection_name);
    }
}

Result<void> ScriptService::start(const QString& bus_address) {
    m_impl->connection_name = fresh_connection_name();
    QDBusConnection bus = connect_bus(bus_address, m_impl->connection_name);
    if (!bus.isConnected()) {
        // Read before the connection is given up, since the error belongs to it.
        const QString reason = bus.lastError().message();
        QDBusConnection::disconnectFromBus(m_impl->connection_name);
        return Error(script_domain, 1, QStringLiteral("no session bus: %1").arg(reason));
    }
    // Set before the two registrations, so that the destructor also closes the connection when one
    // of them fails.
    m_impl->started = true;
    m_impl->object = std::make_unique<ScriptObject>(m_impl->handler);
    // The object goes up before the name is taken, so a client that finds the name also finds the
    // method behind it.
    if (!bus.registerVirtualObject(QLatin1String(object_path), m_impl->object.get()))
        return Error(script_domain, 2, QStringLiteral("the object path is taken"));
    if (!bus.registerService(QLatin1String(service_name)))
        return Error(script_domain, 3,
                     QStringLiteral("the name %1 is taken: %2")
                         .arg(QLatin1String(service_name), bus.lastError().message()));
    return {};
}

Result<QByteArray> call_script(const QByteArray& text, const QString& bus_address, int timeout_ms) {
    const QString name = fresh_connection_name();
    // A placeholder, since a result needs a value or an error from the start; each branch below
    // replaces it.
    Result<QByteArray> result = Error(script_domain, 4, QStringLiteral("no answer"));
    {
        // The inner block drops this reference before disconnectFromBus, because Qt closes a
        // connection only when no QDBusConnection refers to it any more.
        QDBusConnection bus = connect_bus(bus_address, name);
        if (!bus.isConnected()) {
            result =
                Error(script_domain, 1, QStringLiteral("no session bus: %1").arg(bus.lastError().message()));
        } else {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QLatin1String(ScriptService::service_name), QLatin1String(ScriptService::object_path),
                QLatin1String(ScriptService::interface_name), QLatin1String(ScriptService::method_name));
            call << QString::fromUtf8(text);
            // Blocks this thread without running its event loop until the answer comes or
            // timeout_ms has passed. A timeout comes back as an error message and ends in code 6
            // below.
            const QDBusMessage reply = bus.call(call, QDBus::Block, timeout_ms);
            if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1)
                result = reply.arguments().first().toString().toUtf8();
            else if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                     reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
                result = Error(script_domain, 5, QStringLiteral("Larkspan is not running."));
            else
                result = Error(script_domain, 6,
                               reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return result;
}

PrivateBus::PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon is not installed (Debian package dbus)");
        return;
    }
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProgram(daemon);
    // --nofork keeps the bus in the very process QProcess started, so that terminate and the death
    // signal reach it. --print-address=1 writes the address to standard output, where the loop
    // below reads it.
    m_daemon->setArguments(
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // The bus ends with the process that started it, even when that one is killed.
    m_daemon->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon->start();
    // The address may arrive in pieces, so the loop goes on until a whole line is there. The ten
    // seconds start again with each piece; silence or the daemon's exit ends the loop.
    while (m_daemon->waitForReadyRead(10'000)) {
        if (m_daemon->canReadLine()) {
            m_address = QString::fromLocal8Bit(m_daemon->readLine()).trimmed();
            return;
        }
    }
    m_error = QStringLiteral("dbus-daemon gave no address: %1")
                  .arg(QString::fromLocal8Bit(m_daemon->readAllStandardError()));
}

PrivateBus::~PrivateBus() {
    // m_daemon is null when no executable was found.
    if (m_daemon && m_daemon->state() != QProcess::NotRunning) {
        m_daemon->terminate();
        m_daemon->waitForFinished(5'000);
    }
}

} // namespace plat
