#pragma once

// Two machines for real: `vardelle` processes with profiles of their own
// (home, XDG folders, runtime folder), offscreen, each on a session bus of
// its own, syncing through one cloud server: the SQLite file, or a throwaway
// PostgreSQL cluster (tests/Platform/Cloud/PostgresCluster.h). The test
// drives them through the command channel, as a script does, and reads
// their libraries back through it and their note files from their folders.
//
// The state of the programs lives in other processes and the channel has no
// change events, so conditions are looked at again until they hold or a
// deadline passes (`eventually`); nothing waits a fixed time.

#include "Platform/Cloud/CloudBackend.h"
#include "Platform/Cloud/SqliteCloudServer.h"
#include "Platform/Scripting/ScriptService.h"
#include "tests/Platform/Cloud/PostgresCluster.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>

namespace two_machines {

enum class Backend { sqlite, postgres };

inline const char* backend_name(Backend backend) {
    return backend == Backend::sqlite ? "sqlite" : "postgres";
}

// Looks at `done` until it holds or `seconds` pass; the pause between looks
// is short and bounded, the deadline is a guard only.
inline bool eventually(const std::function<bool()>& done, int seconds = 60) {
    const QDeadlineTimer deadline{std::chrono::seconds(seconds)};
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(40);
    }
    return true;
}

// One process needs an application object for its bus connections.
inline void ensure_application() {
    static int argc = 1;
    static char name[] = "two_machines";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv); // lives until the process ends
}

// The server both machines sync with, and the operator's hand on it.
class SharedServer {
public:
    // None with `why` set when the backend can't run here; `skip` when that is
    // because the PostgreSQL server is not installed.
    static std::unique_ptr<SharedServer> make(Backend backend, QString& why, bool& skip) {
        auto made = std::unique_ptr<SharedServer>(new SharedServer(backend));
        skip = false;
        if (backend == Backend::sqlite) {
            made->m_path = made->m_dir.filePath(QStringLiteral("server/cloud.sqlite"));
            auto opened = plat::SqliteCloudServer::open(made->m_path);
            if (!opened) {
                why = opened.error().description;
                return nullptr;
            }
            made->m_sqlite = opened.value();
            made->m_admin = made->m_sqlite;
            return made;
        }
        auto* cluster = cloud_test::PostgresCluster::shared(&why, &skip);
        if (!cluster)
            return nullptr;
        made->m_database = cluster->new_database();
        if (made->m_database.isEmpty()) {
            why = QStringLiteral("no database");
            return nullptr;
        }
        made->m_cluster = cluster;
        made->m_login = cluster->user(made->m_database, QString());
        made->m_password = cluster->user(made->m_database, QStringLiteral("user-ada")).password;
        auto admin = plat::PostgresCloudServer::open(cluster->admin(made->m_database));
        if (!admin) {
            why = admin.error().description;
            return nullptr;
        }
        made->m_admin = admin.value();
        return made;
    }

    Backend backend() const { return m_backend; }

    // A user name the server knows.
    static QString user(int n) { return cloud_test::PostgresCluster::users().value(n); }

    // The launch arguments that point a program at this server as `user`.
    QStringList arguments(const QString& user) const {
        if (m_backend == Backend::sqlite)
            return {"-LarkspanCloudServer", "sqlite:" + m_path, "-LarkspanCloudUser", user};
        return {"-LarkspanCloudServer",  "postgres:",  "-LarkspanCloudUser", user,
                "-LarkspanSyncHost",     m_login.host, "-LarkspanSyncPort",  QString::number(m_login.port),
                "-LarkspanSyncDatabase", m_database};
    }
    // What the programs' environment adds: the test password of the cluster.
    void add_to(QProcessEnvironment& environment) const {
        if (m_backend == Backend::postgres)
            environment.insert(QStringLiteral("LARKSPAN_TEST_SYNC_PASSWORD"), m_password);
    }

    plat::CloudServerAdmin& admin() { return *m_admin; }

    // The names of the note records `user`'s zone holds on the server (upper
    // case, sorted); none when the query failed.
    std::optional<QStringList> note_names(const QString& user) const {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        bool failed = false;
        QStringList names;
        plat::CloudQueryOperation query;
        query.zone = plat::CloudZoneID{QStringLiteral("Notes")};
        query.record_type = QStringLiteral("Note");
        query.record_matched = [&](const plat::CloudRecordID& id,
                                   const plat::CloudResult<plat::CloudRecord>& r) {
            std::lock_guard lock(mutex);
            if (r)
                names << id.name.toUpper();
        };
        query.finished = [&](std::optional<plat::CloudError> error) {
            std::lock_guard lock(mutex);
            failed = error.has_value();
            done = true;
            changed.notify_all();
        };
        const auto backend = client(user);
        backend->run(std::move(query));
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
        if (!done || failed)
            return std::nullopt;
        names.sort();
        return names;
    }
    // How many note records `user`'s zone holds on the server; -1 when the
    // query failed.
    int note_count(const QString& user) const {
        const auto names = note_names(user);
        return names ? int(names->size()) : -1;
    }

    // Deletes note records of `user`'s zone, as another device of the user
    // does when it deletes notes for good; whether the server took it.
    bool delete_notes(const QString& user, const QStringList& zguids) const {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        bool failed = false;
        plat::CloudModifyRecordsOperation modify;
        for (const QString& zguid : zguids)
            modify.record_ids_to_delete
                << plat::CloudRecordID{zguid, plat::CloudZoneID{QStringLiteral("Notes")}};
        modify.finished = [&](std::optional<plat::CloudError> error) {
            std::lock_guard lock(mutex);
            failed = error.has_value();
            done = true;
            changed.notify_all();
        };
        const auto backend = client(user);
        backend->run(std::move(modify));
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
        return done && !failed;
    }

    // A client of this process, signed in as `user`.
    std::shared_ptr<plat::CloudBackend> client(const QString& user) const {
        if (m_sqlite)
            return m_sqlite->connect(user);
        return plat::PostgresCloudClient::make(m_cluster->user(m_database, user));
    }

private:
    explicit SharedServer(Backend backend) : m_backend(backend) {}

    Backend m_backend;
    QTemporaryDir m_dir;
    QString m_path;
    QString m_database;
    plat::PostgresSettings m_login;
    QString m_password;
    std::shared_ptr<plat::CloudServerAdmin> m_admin;
    std::shared_ptr<plat::SqliteCloudServer> m_sqlite;
    cloud_test::PostgresCluster* m_cluster = nullptr;
};

// What a library shows of one note.
struct NoteView {
    QString title;
    QString snippet;
    bool starred = false;
    bool trashed = false;
    QString color;
    QStringList tags;

    bool operator==(const NoteView&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const NoteView& note) {
    return out << '{' << note.title.toStdString() << " | " << note.snippet.left(40).toStdString()
               << (note.starred ? " | starred" : "") << (note.trashed ? " | trashed" : "") << " | "
               << note.color.toStdString() << " | " << note.tags.join(',').toStdString() << '}';
}

using Library = std::map<QString, NoteView>; // by zguid (upper case)

// One program with a profile of its own.
class Machine {
public:
    explicit Machine(QString name) : m_name(std::move(name)) {
        for (const char* folder : {"config", "data", "cache", "state", "run", "tmp"})
            QDir().mkpath(m_home.filePath(QString::fromLatin1(folder)));
        QFile::setPermissions(m_home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // LARKSPAN_TWO_MACHINES_KEEP set: the profiles outlive the test, for
        // a look at the libraries, sync states and logs of a failed run.
        if (qEnvironmentVariableIsSet("LARKSPAN_TWO_MACHINES_KEEP")) {
            m_home.setAutoRemove(false);
            std::fprintf(stderr, "%s: %s\n", qPrintable(m_name), qPrintable(m_home.path()));
        }
    }
    ~Machine() { stop(); }

    const QString& name() const { return m_name; }
    QString home() const { return m_home.path(); }
    bool running() const { return m_program && m_program->state() == QProcess::Running; }
    qint64 pid() const { return m_program ? m_program->processId() : 0; }

    // Starts the program with these launch arguments (and external control
    // on) and waits until its channel answers with the notes loaded.
    bool start(const QStringList& arguments, const SharedServer& server) {
        stop();
        if (!m_bus.error().isEmpty()) {
            m_output = m_bus.error();
            return false;
        }
        m_program = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LARKSPAN_HOME", home());
        environment.insert("HOME", home());
        environment.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        environment.insert("XDG_DATA_HOME", m_home.filePath("data"));
        environment.insert("XDG_CACHE_HOME", m_home.filePath("cache"));
        environment.insert("XDG_STATE_HOME", m_home.filePath("state"));
        environment.insert("XDG_RUNTIME_DIR", m_home.filePath("run"));
        // Temporary folders too: a program killed on purpose leaves its own.
        environment.insert("TMPDIR", m_home.filePath("tmp"));
        environment.insert("DBUS_SESSION_BUS_ADDRESS", m_bus.address());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.remove("LARKSPAN_TEST_SYNC_PASSWORD");
        environment.remove("LARKSPAN_TEST_CLOCK_OFFSET");
        server.add_to(environment);
        for (auto it = extra_environment.cbegin(); it != extra_environment.cend(); ++it)
            environment.insert(it.key(), it.value());
        m_program->setProcessEnvironment(environment);
        m_program->setProcessChannelMode(QProcess::MergedChannels);
        m_program->setStandardOutputFile(m_home.filePath("output.log"), QIODevice::Append);
        // The program ends with the test, even when the test is killed.
        m_program->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // LARKSPAN_TWO_MACHINES_PROGRAM: another build of the program, such
        // as one from before a change, to run the scenarios against.
        const QString program =
            qEnvironmentVariable("LARKSPAN_TWO_MACHINES_PROGRAM", QStringLiteral(VARDELLE_PROGRAM));
        m_program->start(program, QStringList{"-LarkspanAllowExternalControl", "YES"} + arguments);
        if (!m_program->waitForStarted(30'000))
            return false;
        return eventually(
                   [&] {
                       if (!running())
                           return true;
                       const QJsonObject pong = command({{"cmd", "ping"}});
                       return pong.value("ok").toBool() && pong.value("data_loaded").toBool();
                   },
                   90) &&
               running();
    }

    // Added to the environment of every start from now on, e.g.
    // LARKSPAN_TEST_CLOCK_OFFSET (seconds the program's clock is off).
    QMap<QString, QString> extra_environment;

    // Quits as the desktop session asks (SIGTERM) and waits for the end.
    void stop() {
        if (!running())
            return;
        m_program->terminate();
        if (!m_program->waitForFinished(60'000)) {
            m_program->kill();
            m_program->waitForFinished(10'000);
        }
    }
    // Ends the program at once: no clean-up, no save.
    void kill() {
        if (!running())
            return;
        ::kill(pid_t(m_program->processId()), SIGKILL);
        m_program->waitForFinished(30'000);
    }

    // One command through the channel; the answer's object (an object with
    // "ok": false and the failure otherwise).
    QJsonObject command(const QJsonObject& request) {
        const auto answer =
            plat::call_script(QJsonDocument(request).toJson(QJsonDocument::Compact), m_bus.address(), 60'000);
        if (!answer)
            return {{"ok", false}, {"error", answer.error().description}};
        return QJsonDocument::fromJson(answer.value()).object();
    }
    // A command that must succeed; a refusal goes to `on_failure`.
    QJsonObject ok(const QJsonObject& request) {
        const QJsonObject answer = command(request);
        if (!answer.value("ok").toBool() && on_failure)
            on_failure(m_name + ": " + QString::fromUtf8(QJsonDocument(request).toJson()) + " -> " +
                       QString::fromUtf8(QJsonDocument(answer).toJson()));
        return answer;
    }
    std::function<void(const QString&)> on_failure = [](const QString& what) {
        std::fprintf(stderr, "%s\n", qPrintable(what));
    };

    // A new note; its zguid.
    QString create(const QString& title, const QString& markdown, const QStringList& tags = {}) {
        QJsonObject request{{"cmd", "create_note"}, {"title", title}, {"markdown", markdown}};
        if (!tags.isEmpty())
            request.insert("tags", QJsonArray::fromStringList(tags));
        return ok(request).value("zguid").toString().toUpper();
    }

    // Every note, in the Trash or not, as the list shows it.
    Library library() {
        Library found;
        for (const bool trash : {false, true}) {
            for (int offset = 0;;) {
                const QJsonObject answer =
                    command({{"cmd", "list_notes"}, {"trash", trash}, {"limit", 500}, {"offset", offset}});
                const QJsonArray notes = answer.value("notes").toArray();
                for (const auto& entry : notes) {
                    const QJsonObject note = entry.toObject();
                    NoteView view;
                    view.title = note.value("title").toString();
                    view.snippet = note.value("snippet").toString();
                    view.starred = note.value("starred").toBool();
                    view.trashed = note.value("trashed").toBool();
                    view.color = note.value("color").toString();
                    for (const auto& tag : note.value("tags").toArray())
                        view.tags << tag.toString();
                    view.tags.sort();
                    found[note.value("zguid").toString().toUpper()] = view;
                }
                offset += int(notes.size());
                if (!answer.value("has_more").toBool() || notes.isEmpty())
                    break;
            }
        }
        return found;
    }
    // The note's text as Markdown; empty when it is not there.
    QString markdown(const QString& zguid) {
        const QJsonObject answer = command({{"cmd", "get_note"}, {"zguid", zguid}});
        return answer.value("ok").toBool() ? answer.value("markdown").toString() : QString();
    }

    // The zguids of the note files in the profile (upper case).
    QStringList note_files() const {
        QStringList found;
        QDirIterator files(home(), {QStringLiteral("*.kelpin")}, QDir::Files | QDir::Dirs | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QFileInfo file(files.next());
            // Staged upload copies and incoming downloads live under the
            // sync folders; the library's files sit in a folder of their name.
            if (file.absoluteFilePath().contains(QLatin1String("/Cloud")))
                continue;
            if (file.dir().dirName().compare(file.completeBaseName(), Qt::CaseInsensitive) == 0)
                found << file.completeBaseName().toUpper();
        }
        found.sort();
        found.removeDuplicates();
        return found;
    }

    // The value the profile's defaults file holds under `key`, as written
    // there ("<false/>", "<string>…</string>"); empty when none.
    QString stored_setting(const QString& key) const {
        QFile file(m_home.filePath(QStringLiteral(".config/larkspan/defaults.plist")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            if (lines[i].trimmed() == QStringLiteral("<key>") + key + QStringLiteral("</key>"))
                return lines[i + 1].trimmed();
        return {};
    }

    // The sync lines of the program's logs, oldest first (the last `bytes`).
    QString sync_log(qsizetype bytes = 6000) const {
        QString lines;
        QDir logs(m_home.filePath(QStringLiteral(".local/state/larkspan/logs")));
        for (const QFileInfo& file : logs.entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
            QFile log(file.absoluteFilePath());
            if (!log.open(QIODevice::ReadOnly))
                continue;
            lines += QStringLiteral("-- ") + file.fileName() + u'\n';
            for (const QByteArray& line : log.readAll().split('\n'))
                if (line.contains("cloud") || line.contains("error") || line.contains("first launch") ||
                    line.contains("launch repair"))
                    lines += QString::fromUtf8(line) + u'\n';
        }
        return lines.right(bytes);
    }
    // What the program wrote on its output, then its sync log.
    QString output() const {
        QFile log(m_home.filePath("output.log"));
        QString text =
            log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(2000)) : m_output;
        text.remove(QStringLiteral("This plugin does not support propagateSizeHints()\n"));
        return text + sync_log();
    }

private:
    QString m_name;
    QTemporaryDir m_home;
    plat::PrivateBus m_bus;
    std::unique_ptr<QProcess> m_program;
    QString m_output;
};

// The notes both libraries hold alike; every difference as text.
inline QStringList differences(const Library& a, const Library& b) {
    QStringList found;
    for (const auto& [zguid, note] : a) {
        const auto there = b.find(zguid);
        std::ostringstream line;
        if (there == b.end())
            line << "only on the first: " << zguid.toStdString() << ' ' << note;
        else if (there->second != note)
            line << "differs: " << zguid.toStdString() << ' ' << note << " vs " << there->second;
        else
            continue;
        found << QString::fromStdString(line.str());
    }
    for (const auto& [zguid, note] : b)
        if (!a.count(zguid)) {
            std::ostringstream line;
            line << "only on the second: " << zguid.toStdString() << ' ' << note;
            found << QString::fromStdString(line.str());
        }
    return found;
}

} // namespace two_machines
