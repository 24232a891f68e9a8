#pragma once

// A throwaway PostgreSQL 15 cluster for the tests and benchmarks of the
// PostgreSQL cloud backend: one per process, in a temporary folder, reached
// only through a Unix socket in that folder (no TCP port, so clusters of
// parallel runs never collide), stopped and removed at exit.
//
// initdb and postgres refuse to run as root. When the process is root, the
// folder is handed to the "postgres" system account that Debian's server
// package creates ("nobody" where it is missing) and both programs run as
// that account through runuser.
//
// The cluster's administrator and the test users log in with random
// passwords (SCRAM), so logins are checked as on a real server. A template
// database holds the schema; each test takes a fresh copy of it.

#include "Platform/Cloud/PostgresCloudServer.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cloud_test {

class PostgresCluster {
public:
    static constexpr const char* bin_dir = "/usr/lib/postgresql/15/bin";
    static constexpr const char* admin_role = "larkspan_admin";
    static constexpr const char* template_db = "larkspan_template";

    // The users every database of the cluster knows.
    static QStringList users() {
        return {QStringLiteral("user-ada"), QStringLiteral("user-ben"), QStringLiteral("user-cy"),
                QStringLiteral("user-dee")};
    }

    // The process's cluster, started on first use; none when it could not
    // start (`why` says why; `binaries_missing` when the server is not
    // installed, the one case where callers skip instead of failing).
    static PostgresCluster* shared(QString* why = nullptr, bool* binaries_missing = nullptr) {
        static std::mutex mutex;
        static std::unique_ptr<PostgresCluster> cluster;
        static QString failure;
        static bool missing = false;
        static bool tried = false;
        std::lock_guard lock(mutex);
        if (!tried) {
            tried = true;
            if (!QFile::exists(QString::fromLatin1(bin_dir) + QStringLiteral("/initdb"))) {
                missing = true;
                failure = QStringLiteral("the PostgreSQL 15 server binaries are not installed (%1)")
                              .arg(QString::fromLatin1(bin_dir));
            } else {
                auto started = std::unique_ptr<PostgresCluster>(new PostgresCluster());
                if (started->start(failure))
                    cluster = std::move(started);
            }
        }
        if (why)
            *why = failure;
        if (binaries_missing)
            *binaries_missing = missing;
        return cluster.get();
    }

    ~PostgresCluster() {
        m_maintenance.reset();
        if (m_started)
            run_tool({QString::fromLatin1(bin_dir) + "/pg_ctl", "-D", data_dir(), "-m", "immediate", "-w",
                      "stop"});
    }

    QString socket_dir() const { return m_dir.path(); }

    plat::PostgresSettings admin(const QString& database) const {
        plat::PostgresSettings s;
        s.host = socket_dir();
        s.port = kPort;
        s.database = database;
        s.user = QString::fromLatin1(admin_role);
        s.password = m_admin_password;
        return s;
    }

    plat::PostgresSettings user(const QString& database, const QString& name) const {
        plat::PostgresSettings s = admin(database);
        s.user = name;
        s.password = name.isEmpty() ? QString() : m_user_password;
        return s;
    }

    // A fresh database with the schema and the users.
    QString new_database() {
        std::lock_guard lock(m_mutex);
        const QString name = QStringLiteral("larkspan_t%1").arg(++m_databases);
        const auto created = m_maintenance->create_database(name, QString::fromLatin1(template_db));
        return created ? name : QString();
    }

    void drop_database(const QString& name) {
        std::lock_guard lock(m_mutex);
        (void)m_maintenance->drop_database(name);
    }

private:
    static constexpr int kPort = 5432;

    PostgresCluster() = default;

    QString data_dir() const { return m_dir.filePath(QStringLiteral("data")); }

    static QString random_secret() {
        QString s;
        for (int i = 0; i < 24; ++i)
            s += QChar(u"abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789"[QRandomGenerator::global()
                                                                                        ->bounded(56)]);
        return s;
    }

    // Runs a server program (as the unprivileged account when root) and
    // waits for it; its output goes to the folder's tools.log.
    bool run_tool(const QStringList& args) const {
        QStringList argv = args;
        if (geteuid() == 0)
            argv = QStringList{QStringLiteral("/usr/sbin/runuser"), QStringLiteral("-u"), m_os_user,
                               QStringLiteral("--")} +
                   args;
        std::vector<QByteArray> bytes;
        for (const QString& a : argv)
            bytes.push_back(QFile::encodeName(a));
        std::vector<char*> raw;
        for (QByteArray& b : bytes)
            raw.push_back(b.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const QByteArray log = QFile::encodeName(m_dir.filePath(QStringLiteral("tools.log")));
        posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return false;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    QString tool_log() const {
        QFile f(m_dir.filePath(QStringLiteral("tools.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(2000)) : QString();
    }

    bool start(QString& why) {
        if (!m_dir.isValid()) {
            why = QStringLiteral("no temporary folder");
            return false;
        }
        m_admin_password = random_secret();
        m_user_password = random_secret();
        const QString pwfile = m_dir.filePath(QStringLiteral("admin.pw"));
        {
            QFile f(pwfile);
            if (!f.open(QIODevice::WriteOnly) || f.write(m_admin_password.toUtf8() + "\n") < 0) {
                why = QStringLiteral("cannot write the password file");
                return false;
            }
        }
        ::chmod(QFile::encodeName(pwfile).constData(), 0600);
        if (geteuid() == 0) {
            const passwd* account = getpwnam("postgres");
            if (!account)
                account = getpwnam("nobody");
            if (!account) {
                why = QStringLiteral("no unprivileged account to run the server as");
                return false;
            }
            m_os_user = QString::fromLocal8Bit(account->pw_name);
            for (const QString& path : {m_dir.path(), pwfile})
                if (::chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid) != 0) {
                    why = QStringLiteral("cannot hand %1 to %2").arg(path, m_os_user);
                    return false;
                }
        }
        const QString bin = QString::fromLatin1(bin_dir);
        const bool initialised = run_tool(
            {bin + "/initdb", "-D", data_dir(), "-U", QString::fromLatin1(admin_role), "--pwfile", pwfile,
             "--auth=scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"});
        QFile::remove(pwfile);
        if (!initialised) {
            why = QStringLiteral("initdb failed: ") + tool_log();
            return false;
        }
        // The socket only, in the private folder; durability is of no use to
        // a cluster thrown away at exit.
        const QString options = QStringLiteral("-c listen_addresses='' -k %1 -c port=%2 -c fsync=off "
                                               "-c synchronous_commit=off -c full_page_writes=off "
                                               "-c max_connections=200")
                                    .arg(m_dir.path())
                                    .arg(kPort);
        if (!run_tool({bin + "/pg_ctl", "-D", data_dir(), "-l", m_dir.filePath("server.log"), "-w", "-t",
                       "60", "-o", options, "start"})) {
            why = QStringLiteral("pg_ctl start failed: ") + tool_log();
            return false;
        }
        m_started = true;

        auto maintenance = plat::PostgresCloudServer::open(admin(QStringLiteral("postgres")));
        if (!maintenance) {
            why = QStringLiteral("cannot connect: ") + maintenance.error().description;
            return false;
        }
        m_maintenance = maintenance.value();
        if (auto created = m_maintenance->create_database(QString::fromLatin1(template_db)); !created) {
            why = created.error().description;
            return false;
        }
        // The template is closed again before any copy is made of it.
        auto schema = plat::PostgresCloudServer::open(admin(QString::fromLatin1(template_db)));
        if (!schema) {
            why = schema.error().description;
            return false;
        }
        if (auto migrated = schema.value()->migrate(); !migrated) {
            why = QStringLiteral("migration failed: ") + migrated.error().description;
            return false;
        }
        for (const QString& name : users())
            if (auto added = schema.value()->add_user(name, m_user_password); !added) {
                why = added.error().description;
                return false;
            }
        return true;
    }

    // In /tmp whatever TMPDIR says: the server's account must reach it, and
    // a socket's path has at most 107 bytes.
    QTemporaryDir m_dir{QStringLiteral("/tmp/larkspan-pg-XXXXXX")};
    QString m_os_user;
    QString m_admin_password;
    QString m_user_password;
    bool m_started = false;
    std::mutex m_mutex;
    int m_databases = 0;
    std::shared_ptr<plat::PostgresCloudServer> m_maintenance;
};

} // namespace cloud_test
