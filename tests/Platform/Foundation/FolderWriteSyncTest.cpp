// A folder written through a file wrapper (an export with its pictures) is
// on disk, file by file and folder by folder, before it replaces anything:
// the test watches every fsync the process makes.

#include "Platform/Foundation/FileWrapper.h"
#include "tests/Support/ResultAssertions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex g_synced_mutex;
QStringList g_synced; // the paths of the descriptors synced, as they were then

QString path_of(int fd) {
    char target[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    return n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
}

} // namespace

// Stands in for the C library's fsync in this test program: records the
// path, then syncs.
extern "C" int fsync(int fd) {
    using Real = int (*)(int);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
    {
        const std::lock_guard lock(g_synced_mutex);
        g_synced << path_of(fd);
    }
    return real(fd);
}

namespace {

QStringList take_synced() {
    const std::lock_guard lock(g_synced_mutex);
    return std::exchange(g_synced, {});
}

TEST(FolderWriteSyncTest, EveryFileAndFolderOfAWrittenTreeIsSyncedBeforeItIsSwappedIn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("Note.textbundle"));
    auto assets = plat::FileWrapper::directory();
    assets->add_regular_file(QByteArray(5000, 'p'), QStringLiteral("picture.png"));
    auto bundle = plat::FileWrapper::directory();
    bundle->add_regular_file(QByteArray("# Note\n"), QStringLiteral("text.md"));
    assets->set_preferred_filename(QStringLiteral("assets"));
    bundle->add_file_wrapper(assets);

    for (const char* round : {"new folder", "replacing the folder"}) {
        SCOPED_TRACE(round);
        take_synced();
        ASSERT_OK(bundle->write(target));
        const QStringList synced = take_synced();
        const auto synced_ending = [&](const QString& tail) {
            return std::any_of(synced.begin(), synced.end(),
                               [&](const QString& p) { return p.endsWith(tail); });
        };
        // Built in a staging folder, then renamed into place.
        EXPECT_TRUE(synced_ending(QStringLiteral("/text.md"))) << synced.join(u'\n').toStdString();
        EXPECT_TRUE(synced_ending(QStringLiteral("/assets/picture.png")));
        EXPECT_TRUE(synced_ending(QStringLiteral("/assets")));
        EXPECT_TRUE(synced.contains(QDir(dir.path()).canonicalPath())) << "the rename into place";
        EXPECT_EQ(QFileInfo(target + QStringLiteral("/assets/picture.png")).size(), 5000);
    }
}

} // namespace
