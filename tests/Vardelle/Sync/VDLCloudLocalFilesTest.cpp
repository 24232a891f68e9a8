/*
 * Checks the file helpers of sync against real files in a temporary home: hashing, installing a
 * downloaded document as a note, copying a note to another zguid, removing a note's folder, and
 * measuring and deleting staged assets. Each test writes its input, calls one helper and reads the
 * disk back, so results are judged by bytes and folder listings as well as by return values.
 * Failures of the disk are simulated by swapping single steps of the install for ones that return
 * an error.
 */
#include "Vardelle/Sync/VDLCloudLocalFiles.h"

#include "Vardelle/Sync/VDLCloudRecords.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Shell/RecordingLogger.h"
#include "tests/Vardelle/Sync/SyncTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace cloud_local_files_test {

const QString kGuid = "0A1B2C3D-0000-4000-8000-00000000ABCD";
const QString kCopy = "0A1B2C3D-0000-4000-8000-00000000C0C0";

// A file that can't be opened reads as "<missing>", so a comparison tells it from an empty file,
// which reads as no bytes.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Creates the parent folder first, so callers can name paths in folders that don't exist yet. A
// failed ASSERT here returns from this helper only; the calling test goes on.
void write(const QString& path, const QByteArray& data) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Names in the folder, the hidden ones too.
QStringList entries(const QString& folder) {
    // QDir leaves hidden files out by default, so a leftover temporary file with a leading dot
    // would go unnoticed without the Hidden flag.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Members are initialised in the order they are declared: config needs home, and note needs
// config. Neither note nor download exists on disk until a test writes it.
class CloudLocalFilesTest : public ::testing::Test {
protected:
    QTemporaryDir home;
    std::shared_ptr<VDLCloudConfig> config = sync_test::make_config(home);
    const QString note = *config->note_file_path(kGuid);
    const QString download = home.filePath("incoming/download.kelpin");
};

TEST_F(CloudLocalFilesTest, HashesAreSha256InLowerCaseHex) {
    // An empty file has a digest of its own, unlike a missing one, which gives nullopt further
    // down.
    write(note, QByteArray());
    EXPECT_EQ(cloud_file_hash(note),
              QString("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    write(download, "abc");
    EXPECT_EQ(cloud_file_hash(download),
              QString("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // Read in several pieces: the digest is still that of the whole file.
    QByteArray large;
    // 26 doesn't divide a power of two, so neighbouring blocks of such a size differ: 65536 leaves
    // 16, and the second block starts at 'q' instead of 'a'. A block read twice or skipped would
    // therefore change the digest.
    for (int i = 0; i < 200'000; ++i)
        large.append(char('a' + i % 26));
    const QString big = home.filePath("big.kelpin");
    write(big, large);
    EXPECT_EQ(cloud_file_hash(big),
              QString::fromLatin1(QCryptographicHash::hash(large, QCryptographicHash::Sha256).toHex()));
    vardelle_test::RecordingLogger log;
    // The logger is local to this test, so it must be detached before it is destroyed. The checks
    // in between are EXPECTs, which let the test reach the detaching line even when one fails.
    QVRLogger::app_log().attach(&log);
    EXPECT_EQ(cloud_file_hash(home.filePath("nothing")), std::nullopt);
    EXPECT_EQ(cloud_file_hash(home.path()), std::nullopt); // a folder
    EXPECT_EQ(cloud_file_hash(std::nullopt), std::nullopt);
    QVRLogger::app_log().attach(nullptr);
    EXPECT_TRUE(log.lines().isEmpty()); // a missing file is no failure worth a line

    VDLCloudRemoteNote remote;
    EXPECT_FALSE(cloud_note_file_hash(*config, remote, kGuid)); // no download
    remote.asset_path = download;
    // The download exists by now but the note doesn't; the check holds only once both files
    // contain "abc".
    EXPECT_FALSE(cloud_note_file_hash(*config, remote, kGuid));
    write(note, "abc");
    EXPECT_TRUE(cloud_note_file_hash(*config, remote, kGuid));
}

TEST_F(CloudLocalFilesTest, InstallReplacesInOneStepAndCreatesTheFolder) {
    write(download, "remote version");
    VDLCloudRemoteNote remote;
    remote.asset_path = download;
    ASSERT_OK(cloud_install_note_asset(*config, remote, kGuid)); // the folder did not exist
    EXPECT_EQ(read(note), "remote version");
    EXPECT_EQ(read(download), "remote version"); // the source stays
    write(download, "newer");
    ASSERT_OK(cloud_install_note_asset(*config, remote, kGuid));
    EXPECT_EQ(read(note), "newer");
    // The note is the sole entry after two installs, so neither left a temporary file behind.
    EXPECT_EQ(entries(QFileInfo(note).path()), QStringList({kGuid + ".kelpin"}));

    remote.asset_path = home.filePath("gone.kelpin");
    auto missing = cloud_install_note_asset(*config, remote, kGuid);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, int(cloud_sync_error::missing_file));
    remote.asset_path = download;
    // The download is there this time; it is the guid, which is no zguid, that gives the same
    // missing_file code.
    missing = cloud_install_note_asset(*config, remote, "../escape");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, int(cloud_sync_error::missing_file));
}

// A failing disk at each step of an install: the old note stays whole and
// no temporary file is left beside it.
TEST_F(CloudLocalFilesTest, FailedInstallsLeaveTheOldNoteAndNoTemporaryFile) {
    write(note, "local version");
    write(download, "remote version");
    const plat::Error disk_full("Test", 28, "No space left on device");
    struct Row {
        const char* step;
        VDLCloudFileSteps steps;
    };
    // Each variant starts from the real steps and replaces one, so the others still act on the
    // disk. This one leaves a file of four bytes, "remo", before it fails, which the install has
    // to clean up.
    VDLCloudFileSteps partial_copy = VDLCloudFileSteps::system();
    partial_copy.copy = [&](const QString&, const QString& to) -> plat::Result<void> {
        QFile half(to);
        if (half.open(QIODevice::WriteOnly))
            half.write("remo");
        return disk_full;
    };
    VDLCloudFileSteps failed_sync = VDLCloudFileSteps::system();
    failed_sync.sync = [&](const QString&) -> plat::Result<void> { return disk_full; };
    VDLCloudFileSteps failed_replace = VDLCloudFileSteps::system();
    failed_replace.replace = [&](const QString&, const QString&) -> plat::Result<void> { return disk_full; };
    const Row rows[] = {{"copy", partial_copy}, {"sync", failed_sync}, {"replace", failed_replace}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        const plat::Result<void> installed = cloud_install_file(download, note, row.steps);
        ASSERT_FALSE(installed.ok());
        // The description of the failed step must come through unchanged to the caller.
        EXPECT_EQ(installed.error().description, "No space left on device");
        EXPECT_EQ(read(note), "local version");
        EXPECT_EQ(entries(QFileInfo(note).path()), QStringList({kGuid + ".kelpin"}));
    }
}

TEST_F(CloudLocalFilesTest, CopiesForANewZguidAndFolderRemoval) {
    auto copied = cloud_copy_note_file(*config, kGuid, kCopy);
    ASSERT_FALSE(copied.ok()); // no source file
    EXPECT_EQ(copied.error().code, int(cloud_sync_error::missing_file));
    write(note, "body");
    // A file already at the target shows that copying overwrites it instead of failing or keeping
    // "older copy".
    write(*config->note_file_path(kCopy), "older copy");
    ASSERT_OK(cloud_copy_note_file(*config, kGuid, kCopy)); // replaces what was there
    EXPECT_EQ(read(*config->note_file_path(kCopy)), "body");
    EXPECT_FALSE(cloud_copy_note_file(*config, kGuid, "not-a-zguid").ok());

    cloud_remove_note_folder(*config, kCopy);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(*config->note_file_path(kCopy)).path()));
    cloud_remove_note_folder(*config, ".."); // never leaves the notes folder
    EXPECT_TRUE(QFileInfo::exists(note));
}

TEST_F(CloudLocalFilesTest, StagedCopiesAreMeasuredAndRemoved) {
    write(home.filePath("staged-1.kelpin"), "12345");
    plat::CloudRecord with_asset("Note", plat::CloudRecordID{kGuid, {"Notes"}});
    // The asset is given with 0 as its second value, so the 5 expected below has to come from the
    // file on disk.
    with_asset.set("document", plat::CloudAsset{home.filePath("staged-1.kelpin"), 0});
    plat::CloudRecord without("Note", plat::CloudRecordID{kCopy, {"Notes"}});
    plat::CloudRecord vanished = with_asset;
    vanished.set("document", plat::CloudAsset{home.filePath("vanished.kelpin"), 0});
    EXPECT_EQ(cloud_record_asset_size(with_asset), 5);
    EXPECT_EQ(cloud_record_asset_size(without), 0);
    EXPECT_EQ(cloud_record_asset_size(vanished), 0);
    // The one record with a real file comes last, so the file goes only if the vanished asset and
    // the record without one are both passed over.
    cloud_remove_staged_assets({vanished, without, with_asset}); // a failure does not stop the rest
    EXPECT_FALSE(QFileInfo::exists(home.filePath("staged-1.kelpin")));
}

} // namespace cloud_local_files_test
