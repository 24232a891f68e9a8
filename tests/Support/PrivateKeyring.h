#pragma once

// A desktop keyring of the test's own: a session bus (dbus-daemon) and on it
// a Secret Service (gnome-keyring-daemon) with an unlocked login keyring in a
// temporary home. Both end with the test process. Started once per process,
// before anything in it connects to a session bus: it points this
// process's DBUS_SESSION_BUS_ADDRESS at its bus, which children inherit.

#include "Platform/Scripting/ScriptService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <signal.h>
#include <sys/prctl.h>

class PrivateKeyring {
public:
    // Needs an application object.
    static PrivateKeyring& shared() {
        static PrivateKeyring* keyring = new PrivateKeyring; // lives until the process ends
        return *keyring;
    }

    // Empty when the keyring runs; else why it doesn't (for GTEST_SKIP).
    const QString& error() const { return m_error; }
    const QString& bus_address() const { return m_address; }

private:
    static constexpr const char* secrets_name = "org.freedesktop.secrets";

    PrivateKeyring() {
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (keyring.isEmpty()) {
            m_error = QStringLiteral("gnome-keyring-daemon is not installed (Debian: gnome-keyring)");
            return;
        }
        if (m_bus.address().isEmpty()) {
            m_error = m_bus.error();
            return;
        }
        m_address = m_bus.address();
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toLocal8Bit());

        remove_at_exit(m_home.path());
        QDir(m_home.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(m_home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_keyring.setProcessEnvironment(environment);
        m_keyring.setProgram(keyring);
        m_keyring.setArguments({QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                                QStringLiteral("--unlock")});
        m_keyring.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });

        // Watched before the start, so that the name can't be missed.
        QDBusConnection connection =
            QDBusConnection::connectToBus(m_address, QStringLiteral("larkspan-test-keyring"));
        QDBusServiceWatcher watcher(QString::fromLatin1(secrets_name), connection,
                                    QDBusServiceWatcher::WatchForRegistration);
        QEventLoop wait;
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &wait, &QEventLoop::quit);
        QObject::connect(&m_keyring, &QProcess::finished, &wait, &QEventLoop::quit);
        QTimer::singleShot(20'000, &wait, &QEventLoop::quit);
        m_keyring.start();
        m_keyring.write("larkspan-test-login"); // the login keyring's password, created unlocked
        m_keyring.closeWriteChannel();
        if (!connection.interface()->isServiceRegistered(QString::fromLatin1(secrets_name)))
            wait.exec();
        if (!connection.interface()->isServiceRegistered(QString::fromLatin1(secrets_name)))
            m_error = QStringLiteral("gnome-keyring-daemon did not take the Secret Service's name: ") +
                      QString::fromLocal8Bit(m_keyring.readAllStandardError());
        QDBusConnection::disconnectFromBus(QStringLiteral("larkspan-test-keyring"));
    }

    // The keyring is never deleted (it must outlive every test), so its
    // temporary home would stay behind in /tmp after every test program.
    static void remove_at_exit(const QString& path) {
        static std::string folder;
        folder = QFile::encodeName(path).toStdString();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
    }

    QTemporaryDir m_home;
    plat::PrivateBus m_bus;
    QProcess m_keyring;
    QString m_address;
    QString m_error;
};
