// Linked into every test program: a test never reads or writes the settings,
// notes or state of the user who runs it. Before any test starts, the XDG
// folders where the program keeps them point into a folder of this process,
// removed at exit. (A test that sets LARKSPAN_HOME has everything under that
// folder instead; one that unsets it afterwards falls back here, not on the
// user's folders.) Caches stay where they are: fonts and drawing caches are
// shared, and the program keeps nothing of the user's there.
//
// Temporary files go there too (TMPDIR): a child the test kills, or one
// that never removes its own, leaves nothing in the shared temporary folder;
// its folders go with this process's. The folder sits inside one private
// folder per user.

#include "Platform/Foundation/Folders.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

class PrivateUserFolders {
public:
    PrivateUserFolders() {
        const QString parent =
            QDir::tempPath() + QStringLiteral("/larkspan-test-homes-") + QString::number(::getuid());
        if (auto made = plat::Folders::private_folder(parent); !made) {
            std::fprintf(stderr, "test folders: %s\n", qPrintable(made.error().description));
            std::abort();
        }
        m_root = parent + u'/' + QString::number(m_owner);
        // Left by an earlier process of the same number that did not exit.
        QDir(m_root).removeRecursively();
        const struct {
            const char* variable;
            const char* folder;
        } folders[] = {
            {"XDG_CONFIG_HOME", "config"},
            {"XDG_DATA_HOME", "data"},
            {"XDG_STATE_HOME", "state"},
        };
        for (const auto& each : folders)
            qputenv(each.variable, (m_root + u'/' + QLatin1StringView(each.folder)).toUtf8());
        const QString temporary = m_root + QStringLiteral("/tmp");
        if (!QDir().mkpath(temporary)) {
            std::fprintf(stderr, "test folders: can't make %s\n", qPrintable(temporary));
            std::abort();
        }
        qputenv("TMPDIR", QFile::encodeName(temporary));
    }

    // A forked child that exits must not take the folder from its parent.
    ~PrivateUserFolders() {
        if (::getpid() == m_owner)
            QDir(m_root).removeRecursively();
    }

private:
    const pid_t m_owner = ::getpid();
    QString m_root;
};

const PrivateUserFolders kPrivateUserFolders;

} // namespace
