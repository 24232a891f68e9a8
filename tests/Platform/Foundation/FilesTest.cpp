/*
 * Tests the file layer on a real file system: file operations, folders, zip archives, file
 * wrappers, bundle resources and the wording of errors. The helpers write_file, read_file and
 * make_zip prepare and inspect files with Qt and minizip directly, so what the tested code did is
 * judged from outside it. Failures are brought about for real, by a file size limit or by a small
 * or read-only mount set up through run_with_private_mounts. The tests then look at the error's
 * code or text and often at what is left on the disk.
 */
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/Zip.h"

#include "TestSupport.h"
#include "tests/Support/FileSizeLimit.h"
#include "tests/Support/PrivateMounts.h"
#include "tests/Support/ResultAssertions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <vector>

#include <minizip/zip.h>

#include <sys/stat.h>

namespace {

// Makes the parent folders first. It returns void because ASSERT_TRUE needs that, and a failed
// open ends only this helper, not the test that called it.
void write_file(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A file that can't be opened reads as empty, so tests for a missing file ask QFile::exists
// instead.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A zip whose entries carry the given names, written with minizip directly
// so that names our own zip never writes can be tried.
void make_zip(const QString& path, const QList<QPair<QByteArray, QByteArray>>& entries) {
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    ASSERT_TRUE(zf);
    for (const auto& [name, data] : entries) {
        zip_fileinfo zi{};
        ASSERT_EQ(zipOpenNewFileInZip64(zf, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                        Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        zipWriteInFileInZip(zf, data.constData(), unsigned(data.size()));
        zipCloseFileInZip(zf);
    }
    // Closing writes the central directory, without which the file is no readable archive.
    zipClose(zf, nullptr);
}

TEST(FileManagerTest, CoreOperations) {
    QTemporaryDir tmp;
    const QString root = tmp.path();
    using FM = plat::FileManager;
    ASSERT_OK(FM::create_directory(root + "/a/b/c"));
    EXPECT_OK(FM::create_directory(root + "/a/b/c")); // exists: fine
    write_file(root + "/a/file.txt", "12345");
    write_file(root + "/a/.hidden", "x");
    // A folder that exists is accepted, but a file standing at the path is an error.
    EXPECT_FALSE(FM::create_directory(root + "/a/file.txt").ok());
    // The hidden file is left out, and the folder is listed along with the file.
    EXPECT_EQ(FM::contents_of_directory(root + "/a").value_or({}), (QStringList{"b", "file.txt"}));
    EXPECT_EQ(FM::file_size(root + "/a/file.txt").value_or(-1), 5);
    EXPECT_GT(FM::modification_date(root + "/a/file.txt").value_or(plat::Date()).seconds_since_1970(), 1e9);

    // The target is an existing folder. The item is not moved into it, as the mv command would do,
    // but refused, and the next move shows the source was left in place.
    auto moved = FM::move_item(root + "/a/file.txt", root + "/a/b");
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().code, int(plat::FileError::Exists));
    ASSERT_OK(FM::move_item(root + "/a/file.txt", root + "/moved.txt"));
    ASSERT_OK(FM::copy_item(root + "/a", root + "/copy"));
    EXPECT_TRUE(FM::is_directory(root + "/copy/b/c"));
    // Whether this made a link or a copy, the content must read the same.
    ASSERT_OK(FM::link_or_copy_item(root + "/moved.txt", root + "/linked.txt"));
    EXPECT_EQ(read_file(root + "/linked.txt"), "12345");

    // Removing a folder removes a link inside it, not what the link points to.
    ASSERT_EQ(::symlink(QFile::encodeName(root + "/moved.txt").constData(),
                        QFile::encodeName(root + "/a/b/link").constData()),
              0);
    ASSERT_OK(FM::remove_item(root + "/a"));
    EXPECT_FALSE(FM::exists(root + "/a"));
    EXPECT_TRUE(FM::exists(root + "/moved.txt"));
    // Removing something that isn't there is reported as NotFound, not passed over as done.
    auto gone = FM::remove_item(root + "/a");
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().code, int(plat::FileError::NotFound));
}

TEST(FileManagerTest, AtomicWriteKeepsModeAndBoundedReadRefusesLargeFiles) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("data.bin");
    ASSERT_OK(plat::FileManager::write_data_atomically(path, "first"));
    // A mode unlike the usual ones. An atomic write puts a new file in place of the old, so the
    // mode has to be carried over on purpose.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_OK(plat::FileManager::write_data_atomically(path, "second"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // "second" has six bytes: a limit of 6 still reads it and 5 refuses it, so the limit itself is
    // allowed.
    EXPECT_EQ(plat::FileManager::read_data(path, 6).value_or({}), "second");
    auto big = plat::FileManager::read_data(path, 5);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().code, int(plat::FileError::TooLarge));
    // The parent folder is not created for the caller.
    EXPECT_FALSE(plat::FileManager::write_data_atomically(tmp.filePath("missing/x"), "x").ok());
}

// A note file written after its record was stamped must read as newer than
// the record: the date of a write lies between wall clock readings taken
// around it. The kernel's own date of a new file lagged the wall clock by up
// to tens of milliseconds, nearly every time.
TEST(FileManagerTest, AnAtomicWriteIsDatedByTheWallClockAtTheWrite) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("note.kelpin");
    // Seconds since 1970 as a double, the same measure as seconds_since_1970, so the two can be
    // compared directly.
    const auto wall = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    // Repeated, because a date that lags only now and then could pass a single round.
    for (int write = 0; write < 20; ++write) {
        SCOPED_TRACE(write);
        const double before = wall();
        ASSERT_OK(plat::FileManager::write_data_atomically(path, QByteArray::number(write)));
        const double after = wall();
        const auto dated = plat::FileManager::modification_date(path);
        ASSERT_OK(dated);
        EXPECT_GE(dated.value().seconds_since_1970(), before);
        EXPECT_LE(dated.value().seconds_since_1970(), after);
    }
}

// Reading sizes its buffer by the file, not by the limit: a limit of a
// terabyte once meant allocating a terabyte. Files that report no size
// (/proc) are read whole and still bounded.
TEST(FileManagerTest, BoundedReadAllocatesByTheFileNotTheLimit) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("small.bin");
    ASSERT_OK(plat::FileManager::write_data_atomically(path, "tiny"));
    EXPECT_EQ(plat::FileManager::read_data(path, qsizetype(1) << 40).value_or({}), "tiny");
    // The largest number there is: a reader that adds one to the limit to notice an excess byte
    // would overflow here.
    EXPECT_EQ(plat::FileManager::read_data(path, std::numeric_limits<qsizetype>::max()).value_or({}), "tiny");

    // The file reports a size of 0 though it has content, so its bytes must be read until the end
    // comes.
    const QString proc = QStringLiteral("/proc/self/status");
    auto whole = plat::FileManager::read_data(proc, qsizetype(1) << 40);
    ASSERT_OK(whole);
    EXPECT_TRUE(whole.value().contains("Name:"));
    // The reported size of 0 is under 16, so only counting the bytes as they arrive can refuse
    // this.
    auto bounded = plat::FileManager::read_data(proc, 16);
    ASSERT_FALSE(bounded.ok());
    EXPECT_EQ(bounded.error().code, int(plat::FileError::TooLarge));
}

TEST(FoldersTest, LarkspanHomeRootsEveryFolder) {
    QTemporaryDir tmp;
    // Both variables are set to show which wins: with LARKSPAN_HOME present, XDG_CONFIG_HOME is
    // ignored.
    qputenv("LARKSPAN_HOME", tmp.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", "/elsewhere");
    EXPECT_EQ(plat::Folders::config_home(), tmp.path() + "/.config");
    EXPECT_EQ(plat::Folders::data_home(), tmp.path() + "/.local/share");
    EXPECT_EQ(plat::Folders::cache_home(), tmp.path() + "/.cache");
    EXPECT_EQ(plat::Folders::state_home(), tmp.path() + "/.local/state");
    // The folder must exist on return, lie below the home and be closed to other users.
    auto t = plat::Folders::temporary_directory();
    ASSERT_OK(t);
    EXPECT_TRUE(t.value().startsWith(tmp.path()));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(t.value()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The environment belongs to the whole process, so both variables are unset again before other
    // tests run.
    qunsetenv("LARKSPAN_HOME");
    EXPECT_EQ(plat::Folders::config_home(), "/elsewhere");
    qputenv("XDG_CONFIG_HOME", "relative/path"); // not absolute: ignored
    EXPECT_EQ(plat::Folders::config_home(), QDir::homePath() + "/.config");
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(ZipTest, ZipsTopLevelFilesStoredAndUnzipsThem) {
    QTemporaryDir tmp;
    const QString pkg = tmp.filePath("note.kelpin");
    write_file(pkg + "/content.plist", QByteArray(5000, 'a'));
    write_file(pkg + "/info", QByteArray("\0\1\2", 3));
    // Lies in a subfolder, which zip_directory leaves out; the names read back below show that.
    write_file(pkg + "/sub/ignored", "x");
    const QString zip = tmp.filePath("note.kpnz");
    ASSERT_OK(plat::zip_directory(pkg, zip));
    // Stored, not deflated: the 5000 bytes of 'a' appear verbatim.
    EXPECT_TRUE(read_file(zip).contains(QByteArray(5000, 'a')));

    auto names = plat::unzip(zip, tmp.filePath("out"));
    ASSERT_OK(names);
    EXPECT_EQ(names.value(), (QStringList{"content.plist", "info"}));
    EXPECT_EQ(read_file(tmp.filePath("out/info")), QByteArray("\0\1\2", 3));

    // Both files are already there from the first run, so with overwriting off the archive is
    // refused.
    auto again = plat::unzip(zip, tmp.filePath("out"), {.overwrite = false});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, int(plat::ZipError::Exists));
    // Three bytes that are no archive at all.
    EXPECT_FALSE(plat::unzip(tmp.filePath("out/info"), tmp.filePath("x")).ok());
}

TEST(ZipTest, EntriesOutsideTheFolderExtractNothing) {
    struct Row {
        const char* name;
        QByteArray entry;
    } rows[] = {
        {"parent", "../x"},
        {"nested parent", "a/../../x"},
        {"absolute", "/etc/x"},
        {"backslash parent", "..\\x"},
        {"control character", "a\nb"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QTemporaryDir tmp;
        const QString zip = tmp.filePath("evil.zip");
        // The harmless entry comes first: extracting entry by entry would write it before the bad
        // name is met, so all names have to be checked beforehand.
        make_zip(zip, {{"first.txt", "ok"}, {r.entry, "evil"}});
        // Two levels below the temporary folder, so that an entry that escapes lands where the
        // test can see it: "../x" and "a/../../x" would both become "box/x".
        const QString out = tmp.filePath("box/out");
        auto result = plat::unzip(zip, out);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, int(plat::ZipError::UnsafeEntry));
        EXPECT_FALSE(QFile::exists(out + "/first.txt")); // nothing at all was written
        EXPECT_FALSE(QFile::exists(tmp.filePath("box/x")));
        EXPECT_FALSE(QFile::exists(tmp.filePath("x")));
    }
}

TEST(ZipTest, SizeAndLinkLimits) {
    QTemporaryDir tmp;
    const QString zip = tmp.filePath("big.zip");
    make_zip(zip, {{"a", QByteArray(4000, 'a')}, {"b", QByteArray(4000, 'b')}});
    // Each entry fits into 6000 bytes but the two make 8000, so it is the sum that is refused.
    auto big = plat::unzip(zip, tmp.filePath("out"), {.max_total_bytes = 6000});
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().code, int(plat::ZipError::TooLarge));

    // A link already in the destination is not followed out of it.
    const QString dest = tmp.filePath("dest");
    QDir().mkpath(dest);
    QDir().mkpath(tmp.filePath("outside"));
    ASSERT_EQ(::symlink(QFile::encodeName(tmp.filePath("outside")).constData(),
                        QFile::encodeName(dest + "/sub").constData()),
              0);
    const QString linked = tmp.filePath("linked.zip");
    // The name "sub/x" is harmless by itself; it leaves the folder only through the link that
    // stands at "sub".
    make_zip(linked, {{"sub/x", "evil"}});
    EXPECT_FALSE(plat::unzip(linked, dest).ok());
    EXPECT_FALSE(QFile::exists(tmp.filePath("outside/x")));
}

// A write that fails part-way (here: past the file size limit) leaves
// neither a partial file nor a temporary one, and an older file of that name
// as it was.
TEST(ZipTest, AFailedWriteLeavesNoPartialFile) {
    QTemporaryDir tmp;
    const QString zip = tmp.filePath("big.zip");
    // The archive is written before the limit applies. "small" comes first, so that one entry is
    // finished when the other, four times the limit, fails.
    make_zip(zip, {{"small", "fits"}, {"big", QByteArray(256 * 1024, 'b')}});
    const QString out = tmp.filePath("out");
    write_file(out + "/big", "older copy");

    // Holds an empty list until the call inside the block replaces it, since the result is needed
    // after the limit has ended.
    plat::Result<QStringList> result = QStringList();
    {
        // The limit lasts for this block only, so the checks that follow run without it.
        FileSizeLimit limit(64 * 1024);
        result = plat::unzip(zip, out);
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, int(plat::ZipError::Io));
    EXPECT_EQ(read_file(out + "/big"), "older copy");
    // An entry finished before the failure stays.
    EXPECT_EQ(read_file(out + "/small"), "fits");
    // Hidden files are listed too, or a temporary file with a leading dot would go unseen.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), (QStringList{"big", "small"}));
}

// Without atomic entries (a fresh folder the caller publishes itself) the
// files are the same and replace older ones; a failed entry leaves no
// partial file, and a link standing at an entry's name is never written
// through.
TEST(ZipTest, EntriesWrittenInPlaceStayWhole) {
    QTemporaryDir tmp;
    const QString zip = tmp.filePath("in.zip");
    make_zip(zip, {{"a/one.js", "one"}, {"two.css", QByteArray(5000, 't')}});
    const QString out = tmp.filePath("out");
    write_file(out + "/two.css", "older");
    // The entry is written under its final name, so the older file there has to be replaced, not
    // kept or added to.
    auto names = plat::unzip(zip, out, {.entries_atomic = false});
    ASSERT_OK(names);
    EXPECT_EQ(names.value(), (QStringList{"a/one.js", "two.css"}));
    EXPECT_EQ(read_file(out + "/a/one.js"), "one");
    EXPECT_EQ(read_file(out + "/two.css"), QByteArray(5000, 't'));

    const QString linked = tmp.filePath("linked");
    QDir().mkpath(linked);
    write_file(tmp.filePath("outside"), "untouched");
    // The link has the name of the second entry and points to a file outside the destination.
    ASSERT_EQ(::symlink(QFile::encodeName(tmp.filePath("outside")).constData(),
                        QFile::encodeName(linked + "/two.css").constData()),
              0);
    EXPECT_FALSE(plat::unzip(zip, linked, {.entries_atomic = false}).ok());
    EXPECT_EQ(read_file(tmp.filePath("outside")), "untouched");

    const QString big = tmp.filePath("big.zip");
    make_zip(big, {{"small", "fits"}, {"big", QByteArray(256 * 1024, 'b')}});
    plat::Result<QStringList> result = QStringList();
    {
        FileSizeLimit limit(64 * 1024);
        result = plat::unzip(big, tmp.filePath("cut"), {.entries_atomic = false});
    }
    ASSERT_FALSE(result.ok());
    // The half-written "big" has to be removed by unzip itself, as it was written under its final
    // name.
    EXPECT_EQ(QDir(tmp.filePath("cut")).entryList(QDir::Files | QDir::Hidden), QStringList{"small"});
}

// Entries read from memory: only the names asked for, bounded by what the
// archive declares and by what it really inflates.
TEST(ZipTest, UnzipEntriesReadsOnlyTheNamedEntriesFromMemory) {
    QTemporaryDir tmp;
    const QString pkg = tmp.filePath("note.kelpin");
    write_file(pkg + "/content.plist", QByteArray(5000, 'a'));
    write_file(pkg + "/info", QByteArray("\0\1\2", 3));
    write_file(pkg + "/other", "x");
    ASSERT_OK(plat::zip_directory(pkg, tmp.filePath("stored.zip")));
    // "../info" must not pass for "info", and since it isn't asked for, its unsafe name doesn't
    // refuse the archive either.
    make_zip(tmp.filePath("deflated.zip"), {{"content.plist", QByteArray(5000, 'a')},
                                            {"../info", "outside"},
                                            {"info", QByteArray("\0\1\2", 3)}});
    for (const char* file : {"stored.zip", "deflated.zip"}) {
        SCOPED_TRACE(file);
        // "tags.plist" is in neither archive. A name that isn't found is simply absent from the
        // result and is no error.
        auto read =
            plat::unzip_entries(read_file(tmp.filePath(file)), {"content.plist", "info", "tags.plist"});
        ASSERT_OK(read);
        EXPECT_EQ(read.value().keys(), (QStringList{"content.plist", "info"}));
        EXPECT_EQ(read.value()["content.plist"], QByteArray(5000, 'a'));
        EXPECT_EQ(read.value()["info"], QByteArray("\0\1\2", 3));
    }
}

TEST(ZipTest, UnzipEntriesRefusesDamagedAndOversizedArchives) {
    QTemporaryDir tmp;
    // Archives whose first entry has the same name share a path, so the old file is removed first,
    // and the bytes are read into memory before the next archive takes its place.
    auto zip_of = [&](const QList<QPair<QByteArray, QByteArray>>& entries) {
        const QString path = tmp.filePath(QString::number(qHash(entries.value(0).first)) + ".zip");
        QFile::remove(path);
        make_zip(path, entries);
        return read_file(path);
    };
    const QByteArray two = zip_of({{"a", QByteArray(4000, 'a')}, {"b", QByteArray(4000, 'b')}});
    // The same archive declaring 10 bytes for "a" in both its headers: fewer
    // bytes than the limit, so only what really comes out can give it away.
    QByteArray lying = two;
    // indexOf finds the first header of each kind, and both belong to "a", the first entry.
    const qsizetype local = lying.indexOf(QByteArray("PK\x03\x04", 4));
    const qsizetype central = lying.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GE(local, 0);
    ASSERT_GE(central, 0);
    // The unpacked size stands 22 bytes into the local header and 24 into the central one, lowest
    // byte first. 4000 is 0x0FA0, so its upper two bytes are already 0 and setting the lower two
    // to 10 and 0 is enough.
    for (qsizetype at : {local + 22, central + 24}) {
        lying[at] = 10;
        lying[at + 1] = 0;
    }
    // A stored entry declaring 100 bytes (and their checksum) that holds
    // only 60: minizip stops at 60 and checks nothing.
    QByteArray cut;
    {
        const QString path = tmp.filePath("cut.zip");
        zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
        ASSERT_TRUE(zf);
        zip_fileinfo zi{};
        // Method 0 stores the bytes. The last argument, 1, opens the entry raw, which lets the
        // closing call state a size and checksum of the test's choosing.
        ASSERT_EQ(zipOpenNewFileInZip2(zf, "a", &zi, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1), ZIP_OK);
        const QByteArray whole(100, 'w');
        zipWriteInFileInZip(zf, whole.constData(), 60);
        zipCloseFileInZipRaw64(zf, 100, crc32(0, reinterpret_cast<const Bytef*>(whole.constData()), 100));
        zipClose(zf, nullptr);
        cut = read_file(path);
    }
    // A stored entry read whole whose bytes don't match its checksum.
    QByteArray altered;
    {
        const QString path = tmp.filePath("altered.zip");
        zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
        ASSERT_TRUE(zf);
        zip_fileinfo zi{};
        ASSERT_EQ(zipOpenNewFileInZip2(zf, "a", &zi, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1), ZIP_OK);
        // Both have 100 bytes, so the length agrees and only the checksum gives the change away.
        const QByteArray written(100, 'w');
        const QByteArray meant(100, 'm');
        zipWriteInFileInZip(zf, written.constData(), 100);
        zipCloseFileInZipRaw64(zf, 100, crc32(0, reinterpret_cast<const Bytef*>(meant.constData()), 100));
        zipClose(zf, nullptr);
        altered = read_file(path);
    }
    QByteArray encrypted;
    {
        const QString path = tmp.filePath("locked.zip");
        zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
        ASSERT_TRUE(zf);
        zip_fileinfo zi{};
        // The long form of the call is needed because it takes a password, which marks the entry
        // as encrypted.
        ASSERT_EQ(zipOpenNewFileInZip3(zf, "a", &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                       Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                       Z_DEFAULT_STRATEGY, "secret", 0),
                  ZIP_OK);
        zipWriteInFileInZip(zf, "hidden", 6);
        zipCloseFileInZip(zf);
        zipClose(zf, nullptr);
        encrypted = read_file(path);
    }

    // `expected` parts a broken archive from one past a limit, and `why` is a piece of the
    // description. Rows with the same code, such as an encrypted entry and a repeated name, are
    // told apart by that text.
    struct Row {
        const char* name;
        QByteArray archive;
        plat::ZipReadLimits limits;
        plat::ZipError expected;
        const char* why;
    } rows[] = {
        {"not a zip", "just some text", {}, plat::ZipError::Damaged, "not a zip"},
        {"empty input", {}, {}, plat::ZipError::Damaged, "not a zip"},
        {"cut short", two.left(two.size() / 2), {}, plat::ZipError::Damaged, "not a zip"},
        {"a name twice", zip_of({{"a", "1"}, {"a", "2"}}), {}, plat::ZipError::Damaged, "twice"},
        {"encrypted", encrypted, {}, plat::ZipError::Damaged, "encrypted"},
        {"entry past its limit", two, {.max_entry_bytes = 3000}, plat::ZipError::TooLarge, "too large"},
        {"total past its limit", two, {.max_total_bytes = 6000}, plat::ZipError::TooLarge, "too large"},
        {"too many entries", two, {.max_entries = 1}, plat::ZipError::TooLarge, "too many"},
        {"declared size lies", lying, {.max_entry_bytes = 100}, plat::ZipError::Damaged, "check"},
        {"stored entry cut short", cut, {}, plat::ZipError::Damaged, "check"},
        {"stored entry altered", altered, {}, plat::ZipError::Damaged, "check"},
        {"bomb",
         zip_of({{"a", QByteArray(1 << 20, '\0')}}),
         {.max_entry_bytes = 1 << 16},
         plat::ZipError::TooLarge,
         "too large"},
    };
    // One reader serves both paths: each row fails the same way in memory
    // and on disk, and on disk leaves no file of a refused entry.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto read = plat::unzip_entries(r.archive, {"a", "b"}, r.limits);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().code, int(r.expected));
        EXPECT_TRUE(read.error().description.contains(r.why)) << read.error().description.toStdString();

        // A new folder for each row, so that a file left by one can't be blamed on another.
        QTemporaryDir box;
        write_file(box.filePath("in.zip"), r.archive);
        // unzip has an options type of its own, so the three limits are handed over one by one and
        // everything else keeps its default.
        auto extracted = plat::unzip(box.filePath("in.zip"), box.filePath("out"),
                                     {.max_entry_bytes = r.limits.max_entry_bytes,
                                      .max_total_bytes = r.limits.max_total_bytes,
                                      .max_entries = r.limits.max_entries});
        ASSERT_FALSE(extracted.ok());
        EXPECT_EQ(extracted.error().code, int(r.expected));
        EXPECT_TRUE(extracted.error().description.contains(r.why))
            << extracted.error().description.toStdString();
        // Nothing is left even where an entry would have fitted: with a total of 6000, "a" alone
        // is 4000 bytes, so the sum of the declared sizes has to be checked before the first
        // write.
        EXPECT_TRUE(QDir(box.filePath("out")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    // Entries not asked for are never inflated, so their size doesn't count.
    auto only_b = plat::unzip_entries(two, {"b"}, {.max_entry_bytes = 4000, .max_total_bytes = 4000});
    ASSERT_OK(only_b);
    EXPECT_EQ(only_b.value()["b"], QByteArray(4000, 'b'));
}

// The last part of the path is kept, with either kind of slash as separator. Leading dots and
// control characters are dropped, and a name with nothing left becomes "untitled": "a/b/.." gives
// "..", then nothing.
TEST(FileWrapperTest, SafeNames) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"photo.jpg", "photo.jpg"}, {"../../etc/passwd", "passwd"},
        {"a/b/..", "untitled"},     {"..\\..\\x.txt", "x.txt"},
        {".hidden", "hidden"},      {"", "untitled"},
        {"tab\there", "tabhere"},   {"/", "untitled"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(plat::safe_path_component(QString::fromUtf8(r.in)), QString::fromUtf8(r.out));
    }
    // File systems count a name in bytes, not characters. 300 of these letters take 600 bytes in
    // UTF-8, so at most 127 of them can stay.
    EXPECT_LE(plat::safe_path_component(QString(300, QChar(0xE9))).toUtf8().size(), 255);
}

TEST(FileWrapperTest, WriteReadAndArchive) {
    QTemporaryDir tmp;
    auto dir = plat::FileWrapper::directory();
    // The name that comes back is the one really used: the path is cut off before the file is
    // added.
    EXPECT_EQ(dir->add_regular_file("one", "../content.plist"), "content.plist");
    // The name is taken, so the second file gets a number in front and the first isn't replaced.
    EXPECT_EQ(dir->add_regular_file("two", "content.plist"), "2 content.plist");
    auto sub = plat::FileWrapper::directory();
    // add_file_wrapper is given no name, so the wrapper has to bring its own.
    sub->set_preferred_filename("images");
    sub->add_regular_file(QByteArray("\0png", 4), "a.png");
    dir->add_file_wrapper(sub);

    const QString path = tmp.filePath("pkg");
    write_file(path + "/stale", "old");
    ASSERT_OK(dir->write(path));
    EXPECT_FALSE(QFile::exists(path + "/stale")); // the folder was replaced whole
    EXPECT_EQ(read_file(path + "/2 content.plist"), "two");
    // This is where the file would be if "../content.plist" had been used as given.
    EXPECT_FALSE(QFile::exists(tmp.filePath("content.plist")));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"pkg"}); // no staging folder left behind

    auto back = plat::FileWrapper::read(path);
    ASSERT_OK(back);
    EXPECT_TRUE(back.value()->is_directory());
    EXPECT_EQ(back.value()->file_wrappers().keys(),
              (QStringList{"2 content.plist", "content.plist", "images"}));
    EXPECT_EQ(back.value()->file_wrappers()["images"]->file_wrappers()["a.png"]->regular_file_contents(),
              QByteArray("\0png", 4));

    auto data = plat::archived_data(plat::Value(dir));
    ASSERT_OK(data);
    // Decoding names the class it accepts; the round trip has to bring back the nested folder too,
    // as is_equal compares the trees.
    auto decoded = plat::unarchived_object<plat::FileWrapper>(data.value(), {"plat.FileWrapper"});
    ASSERT_OK(decoded);
    EXPECT_TRUE(decoded.value()->is_equal(*dir));

    // The three files hold 3 + 3 + 4 = 10 bytes. None of them is over 5 alone, so the limit
    // applies to the sum.
    auto limited = plat::FileWrapper::read(path, {.max_total_bytes = 5});
    ASSERT_FALSE(limited.ok());
    EXPECT_EQ(limited.error().code, int(plat::FileError::TooLarge));
}

TEST(BundleTest, ResourcesAndStringsTables) {
    QTemporaryDir tmp;
    const QString first = tmp.filePath("installed");
    const QString second = tmp.filePath("source");
    write_file(second + "/web.html", "<html>");
    write_file(first + "/Fonts/a.ttf", "font");
    // Holds both kinds of comment, an escaped quote in a key and an escaped letter and line break
    // in a value.
    write_file(
        second + "/de.lproj/Localizable.strings",
        "/* comment */\n\"Refresh\" = \"Aktualisieren\";\n// line\n\"Quote \\\"x\\\"\" = \"\\U00e4\\n\";\n");
    write_file(second + "/en.lproj/App.strings", "\"1 note\" = \"1 note\";");
    // The folders are searched in this order. Each holds files the other lacks, so a lookup that
    // stopped at the first folder would miss web.html.
    plat::Bundle bundle({first, second});
    EXPECT_EQ(bundle.path_for_resource("web", "html"), second + "/web.html");
    EXPECT_EQ(bundle.path_for_resource("a", "ttf", "Fonts"), first + "/Fonts/a.ttf");
    EXPECT_EQ(bundle.path_for_resource("web.html", ""), second + "/web.html");
    // From "installed" this path leads to a file that exists, so the empty answer is a refusal and
    // not a failed search.
    EXPECT_EQ(bundle.path_for_resource("../source/web", "html"), "");
    // The path even ends up in the bundle again, but a subfolder that climbs out is refused all
    // the same.
    EXPECT_EQ(bundle.path_for_resource("a", "ttf", "../installed/Fonts"), "");
    EXPECT_EQ(bundle.path_for_resource("none", "html"), "");
    EXPECT_EQ(bundle.localizations(), (QStringList{"de", "en"}));

    EXPECT_EQ(bundle.localized_string("Refresh", "", ""), "Refresh"); // English has no table
    bundle.set_preferred_localizations({"de", "en"});
    EXPECT_EQ(bundle.localized_string("Refresh", "", ""), "Aktualisieren");
    EXPECT_EQ(bundle.localized_string("Quote \"x\"", "", ""), QString::fromUtf8("ä\n"));
    // Only the English folder has the table "App", so the search has to go on past the preferred
    // German.
    EXPECT_EQ(bundle.localized_string("1 note", "", "App"), "1 note");
    // Without an entry the given default is returned, and without a default the key itself.
    EXPECT_EQ(bundle.localized_string("Missing", "Default", ""), "Default");
    EXPECT_EQ(bundle.localized_string("Missing", "", ""), "Missing");
    // The second entry breaks off inside its key. It is dropped, and the complete one before it is
    // kept.
    EXPECT_EQ(plat::parse_strings_table("\"a\" = \"b\"; \"broken = ").size(), 1);
}

} // namespace

TEST(ZipTest, EntriesFromMemoryKeepTheirPathsAndOrderAndRefuseUnsafeNames) {
    QTemporaryDir tmp;
    const QString zip = tmp.filePath("doc.zip");
    ASSERT_OK(plat::zip_entries({{"mimetype", "text/x"}, {"word/document.xml", QByteArray(3000, 'w')}}, zip,
                                false));
    const QByteArray archive = read_file(zip);
    // A local header has 30 fixed bytes and then the name, so an archive that begins with
    // "mimetype" shows its eight letters from byte 30. Formats that are recognised by their first
    // entry depend on this.
    EXPECT_EQ(archive.mid(30, 8), "mimetype") << "the first entry comes first";
    auto parts = plat::unzip_all_entries(archive);
    ASSERT_OK(parts);
    EXPECT_EQ(parts.value().keys(), (QStringList{"mimetype", "word/document.xml"}));
    EXPECT_EQ(parts.value().value("word/document.xml"), QByteArray(3000, 'w'));

    // The good entry comes first here too, yet no file may appear: the names are checked before
    // the archive is created. The empty name counts as unsafe.
    for (const char* name : {"../escape", "/abs", "a\\b", "a/../../b", ""}) {
        SCOPED_TRACE(name);
        const auto refused = plat::zip_entries({{"ok", "1"}, {name, "2"}}, tmp.filePath("bad.zip"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, int(plat::ZipError::UnsafeEntry));
        EXPECT_FALSE(QFile::exists(tmp.filePath("bad.zip")));
        const auto refused_in_memory = plat::zip_entries_data({{"ok", "1"}, {name, "2"}});
        ASSERT_FALSE(refused_in_memory);
        EXPECT_EQ(refused_in_memory.error().code, int(plat::ZipError::UnsafeEntry));
    }
}

// An archive built in memory is the one zip_entries writes: the same size
// (headers, sizes and checksums filled in once each entry is written, an
// entry past the writer's buffer, an empty one) and the same entries, stored
// as they are or deflated.
TEST(ZipTest, AnArchiveBuiltInMemoryIsTheOneWrittenToAFile) {
    // The bytes start out unset; the loop below gives each of them a value.
    QByteArray large(300'000, Qt::Uninitialized);
    // The step of 7 and the shift by one every 13 bytes keep the letters from repeating every 26,
    // so a block written twice or in the wrong place is likely to show: byte 0 is 'a', byte 26 is
    // 'c'.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char('a' + (i * 7 + i / 13) % 26);
    const QList<plat::ZipEntry> entries = {{"content.plist", large},
                                           {"empty", {}},
                                           {"info", "sealed"},
                                           {"pictures/p.png", QByteArray(70'000, 'p')}};
    QTemporaryDir tmp;
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "deflated" : "stored");
        const QString zip = tmp.filePath(compress ? "deflated.zip" : "stored.zip");
        ASSERT_OK(plat::zip_entries(entries, zip, compress));
        const auto built = plat::zip_entries_data(entries, compress);
        ASSERT_OK(built);
        EXPECT_EQ(built.value().size(), read_file(zip).size());
        // Finding the whole run of bytes proves it was stored; in the deflated archive it must not
        // appear.
        EXPECT_EQ(built.value().contains(large), !compress) << "stored entries hold their bytes as they are";
        const auto read = plat::unzip_all_entries(built.value());
        ASSERT_OK(read);
        // The count is checked too, as the loop below would miss an entry that doesn't belong.
        ASSERT_EQ(read.value().size(), entries.size());
        for (const plat::ZipEntry& entry : entries)
            EXPECT_EQ(read.value().value(entry.name), entry.data) << entry.name.toStdString();
    }
}

namespace {

// A write that fails says why, after the text of what failed: the alert,
// the log line and the script channel's answer all show the description.
struct CauseRow {
    const char* name;
    // Writes somewhere below root/notes, the folder each test fills up or makes read-only
    // beforehand.
    std::function<plat::Result<void>(const QString& root)> write;
};

// Built on the first call and then shared by the tests that run through it.
const std::vector<CauseRow>& cause_rows() {
    static const std::vector<CauseRow> rows = {
        {"a file written atomically",
         [](const QString& root) {
             // 300000 bytes are more than the 64 KiB disk of the test below can take.
             return plat::FileManager::write_data_atomically(root + "/notes/note.kelpin",
                                                             QByteArray(300'000, 'n'));
         }},
        {"a folder made",
         [](const QString& root) { return plat::FileManager::create_directory(root + "/notes/A/B"); }},
        {"a folder tree written",
         [](const QString& root) {
             auto tree = plat::FileWrapper::directory();
             tree->add_regular_file(QByteArray(300'000, 't'), "content.plist");
             return tree->write(root + "/notes/package");
         }},
        {"a zip archive written",
         [](const QString& root) {
             // The source lies beside "notes", not in it, so reading it works and only writing the
             // archive can fail.
             QDir().mkpath(root + "/source");
             QFile file(root + "/source/content.plist");
             if (file.open(QIODevice::WriteOnly))
                 file.write(QByteArray(300'000, 'z'));
             // Closed before the folder is zipped, so that the bytes are in the file and not still
             // in Qt's buffer.
             file.close();
             return plat::zip_directory(root + "/source", root + "/notes/note.zip");
         }},
    };
    return rows;
}

// Turns the outcome into bytes, the form run_with_private_mounts hands back. An unexpected success
// reads "written", which fails the check for "Couldn't ".
QByteArray description_of(const plat::Result<void>& result) {
    return result.ok() ? QByteArray("written") : result.error().description.toUtf8();
}

TEST(FileErrorCauseTest, AFullDiskSaysSo) {
    QTemporaryDir tmp;
    const QString root = tmp.path();
    for (const CauseRow& row : cause_rows()) {
        // Wrapped in a QByteArray because comparing the bare pointers would compare addresses, not
        // text.
        if (QByteArray(row.name) == "a folder made")
            continue; // a folder fits where a file doesn't
        // The lambda returns its outcome as text and the checks are made out here, on the child's
        // output.
        const mounts_test::ChildResult child = mounts_test::run_with_private_mounts([&] {
            QDir().mkpath(root + "/notes");
            if (!mounts_test::mount_small_disk(root + "/notes", 64 * 1024))
                return QByteArray("no tmpfs");
            // What is left of the disk holds a part of the file, not all of it.
            return description_of(row.write(root));
        });
        // Where private mounts can't be set up, the test is skipped, not failed.
        if (!child.skipped.isEmpty())
            GTEST_SKIP() << child.skipped.toStdString();
        EXPECT_TRUE(child.output.startsWith("Couldn't ")) << row.name << ": " << child.output.toStdString();
        EXPECT_TRUE(child.output.endsWith(". No space left on device."))
            << row.name << ": " << child.output.toStdString();
    }
}

TEST(FileErrorCauseTest, AReadOnlyFolderIsNamed) {
    QTemporaryDir tmp;
    const QString root = tmp.path();
    for (const CauseRow& row : cause_rows()) {
        const mounts_test::ChildResult child = mounts_test::run_with_private_mounts([&] {
            // The folder has to be made before it becomes read-only.
            QDir().mkpath(root + "/notes");
            if (!mounts_test::make_read_only(root + "/notes"))
                return QByteArray("no read-only mount");
            return description_of(row.write(root));
        });
        if (!child.skipped.isEmpty())
            GTEST_SKIP() << child.skipped.toStdString();
        // The folder named is "notes" for each row, even for "notes/A/B", whose own parent was
        // never made.
        const QByteArray expected = "The folder “" + (root + "/notes").toUtf8() + "” is read-only.";
        EXPECT_TRUE(child.output.startsWith("Couldn't ")) << row.name << ": " << child.output.toStdString();
        EXPECT_TRUE(child.output.endsWith(expected)) << row.name << ": " << child.output.toStdString();
    }
}

TEST(FileErrorCauseTest, TheCauseIsKeptApartAndReadsStaySystemWorded) {
    QTemporaryDir tmp;
    plat::Result<void> written =
        plat::FileManager::write_data_atomically(tmp.filePath("no/such/folder/f"), "x");
    ASSERT_FALSE(written.ok());
    // The reason stands by itself in failure_reason and is repeated at the end of the description,
    // after the text of what failed.
    EXPECT_EQ(written.error().failure_reason, "No such file or directory.");
    EXPECT_EQ(written.error().description,
              "Couldn't write “" + tmp.filePath("no/such/folder/f") + "”. No such file or directory.");
    {
        // 4096 bytes against a limit of 1024. Despite the variable's name the system reports the
        // file as too large, not the disk as full.
        FileSizeLimit disk_full(1024);
        written = plat::FileManager::write_data_atomically(tmp.filePath("big"), QByteArray(4096, 'b'));
    }
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().failure_reason, "File too large.");
    // A read refused is not a read-only folder.
    EXPECT_EQ(plat::FileManager::cause_of_failure(EACCES, tmp.filePath("f"), false), "Permission denied");
    // With no error number there is no cause to give, so the answer is empty and not a text such
    // as "Success".
    EXPECT_EQ(plat::FileManager::cause_of_failure(0, tmp.filePath("f")), "");
}

} // namespace
