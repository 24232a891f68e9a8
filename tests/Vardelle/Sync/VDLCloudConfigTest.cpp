/*
 * Checks how the cloud configuration derives its answers from its settings, the stored defaults
 * and the disk. The fixture gives each test a temporary home holding a defaults file, and make()
 * builds a configuration over both. Several tests write a default or remove a folder after
 * building the configuration and then ask it again, so they also hold that those answers are
 * worked out at the call, not at construction. Tests of absent settings fill in VDLCloudSettings
 * by hand instead.
 */
#include "Vardelle/Sync/VDLCloudConfig.h"

#include "Platform/Foundation/Uuid.h"
#include "tests/Support/ResultAssertions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace cloud_config_test {

class CloudConfigTest : public ::testing::Test {
protected:
    // The lists are copied into the lookup, so the configuration can go on asking after the
    // arguments are gone. Without arguments both entitlements come back empty, which the tests of
    // paths and defaults don't depend on.
    VDLCloudConfig make(const QStringList& services = {}, const QStringList& containers = {}) {
        VDLCloudSettings settings;
        settings.app_path = home.filePath("app");
        settings.app_note_path = home.filePath("notes");
        settings.defaults = defaults;
        settings.entitlements = [services, containers](const QString& key) {
            if (key == QLatin1String("com.apple.developer.icloud-services"))
                return services;
            if (key == QLatin1String("com.apple.developer.icloud-container-identifiers"))
                return containers;
            return QStringList();
        };
        return VDLCloudConfig(settings);
    }

    // home must stay declared before defaults: members are initialised in this order, and the path
    // of the defaults file is taken from home.
    QTemporaryDir home;
    std::shared_ptr<plat::UserDefaults> defaults =
        std::make_shared<plat::UserDefaults>(home.filePath("defaults.plist"));
};

TEST_F(CloudConfigTest, ContainerOverrideIsTrimmedAndBlankFallsBack) {
    const VDLCloudConfig config = make();
    EXPECT_EQ(config.container_identifier(), VDLCloudDefaultContainer);
    ASSERT_OK(defaults->set("LarkspanCloudContainer", " \n\t "));
    EXPECT_EQ(config.container_identifier(), VDLCloudDefaultContainer);
    ASSERT_OK(defaults->set("LarkspanCloudContainer", "  iCloud.test.box \n"));
    EXPECT_EQ(config.container_identifier(), "iCloud.test.box");
}

TEST_F(CloudConfigTest, SyncSwitchIsOnUntilStoredOff) {
    const VDLCloudConfig config = make();
    EXPECT_TRUE(config.sync_enabled());
    ASSERT_OK(defaults->set("LarkspanCloudSyncEnabled", false));
    EXPECT_FALSE(config.sync_enabled());
}

TEST_F(CloudConfigTest, EmptyDeviceIdIsReplacedOnceForEveryCaller) {
    ASSERT_OK(defaults->set("ck_device_guid", ""));
    const VDLCloudConfig config = make();
    // Several first callers at once still agree on one stored identifier.
    QStringList seen[4];
    std::vector<std::thread> threads;
    // Each thread appends only to its own list, so the lists need no lock; the stored default is
    // what the threads compete for.
    for (auto& out : seen)
        threads.emplace_back([&] { out << config.device_guid() << cloud_device_guid(*defaults); });
    for (auto& thread : threads)
        thread.join();
    const QString id = defaults->string("ck_device_guid");
    EXPECT_TRUE(plat::is_canonical_uuid(id)) << id.toStdString();
    for (const auto& out : seen)
        EXPECT_EQ(out, QStringList({id, id}));
}

TEST_F(CloudConfigTest, EntitlementNeedsTheServiceAndTheContainer) {
    struct Row {
        QStringList services, containers;
        bool entitled;
    } rows[] = {
        {{"CloudKit-Anonymous"}, {VDLCloudDefaultContainer}, true},
        {{"CloudKit"}, {VDLCloudDefaultContainer}, true},
        {{"CloudDocuments"}, {VDLCloudDefaultContainer}, false},
        {{"CloudKit"}, {}, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(make(row.services, row.containers).is_entitled(), row.entitled)
            << row.services.join(",").toStdString();
    // The override must be listed itself.
    ASSERT_OK(defaults->set("LarkspanCloudContainer", "iCloud.other"));
    // The default container is still listed, but the override makes iCloud.other the one looked
    // for, so entitlements that passed in the second row now fail.
    EXPECT_FALSE(make({"CloudKit"}, {VDLCloudDefaultContainer}).is_entitled());
}

TEST_F(CloudConfigTest, NoteFilesMapToTheirZguid) {
    const VDLCloudConfig config = make();
    const QString notes = home.filePath("notes");
    const QString abc = "0A1B2C3D-0000-4000-8000-00000000ABCD";
    EXPECT_EQ(config.note_file_path(abc), notes + "/" + abc + "/" + abc + ".kelpin");
    // A path belongs to a note when it lies below the notes folder and the file's base name equals
    // the name of its folder. So x/abc/abc.tmp gives abc despite its depth and extension, and
    // abc/def.kelpin gives nothing. The folder has to match as a whole: notes-other merely begins
    // with the same letters.
    struct Row {
        QString path;
        std::optional<QString> zguid;
    } rows[] = {
        {notes + "/abc/abc.kelpin", "abc"},
        {notes + "/abc/def.kelpin", std::nullopt},
        {home.filePath("elsewhere/abc/abc.kelpin"), std::nullopt},
        {notes + "/x/abc/abc.tmp", "abc"},
        {notes + "/abc/../abc/abc.kelpin", "abc"},
        {notes + "-other/abc/abc.kelpin", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(config.note_zguid(row.path), row.zguid) << row.path.toStdString();
}

TEST_F(CloudConfigTest, ZguidsThatAreNoUuidNeverBecomePaths) {
    const VDLCloudConfig config = make();
    // The last one is well formed but in lower case; a path is made only from the canonical
    // upper-case spelling.
    for (const QString& zguid :
         {QString("../../etc"), QString("a/b"), QString(""), QString("0a1b2c3d-0000-4000-8000-00000000abcd")})
        EXPECT_EQ(config.note_file_path(zguid), std::nullopt) << zguid.toStdString();
    EXPECT_EQ(config.note_file_modification_date("../x"), VDLCloudDistantPast);
}

TEST_F(CloudConfigTest, ModificationDateOfAMissingFileIsTheDistantPast) {
    const VDLCloudConfig config = make();
    const QString id = plat::new_uuid_string();
    EXPECT_EQ(config.note_file_modification_date(id), VDLCloudDistantPast);
    const QString path = *config.note_file_path(id);
    // Opening a file for writing does not create its folders, so the note's own folder has to
    // exist first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_GT(config.note_file_modification_date(id), plat::Date(1.6e9));
}

TEST_F(CloudConfigTest, DeviceNameFallsBackToHostNameThenMac) {
    VDLCloudSettings settings;
    settings.defaults = defaults;
    EXPECT_EQ(VDLCloudConfig(settings).device_name(), "mac");
    settings.host_name = QString("");
    // An empty host name still counts as set and is returned as it is; mac stands in only when
    // there is none.
    EXPECT_EQ(VDLCloudConfig(settings).device_name(), "");
    settings.host_localized_name = "Ada's laptop";
    EXPECT_EQ(VDLCloudConfig(settings).device_name(), "Ada's laptop");
}

TEST_F(CloudConfigTest, FoldersAreMadeAgainAfterRemoval) {
    VDLCloudSettings settings;
    settings.defaults = defaults;
    EXPECT_EQ(VDLCloudConfig(settings).state_directory(), std::nullopt);
    EXPECT_EQ(VDLCloudConfig(settings).incoming_directory(), std::nullopt);
    const VDLCloudConfig config = make();
    const auto incoming = config.incoming_directory();
    ASSERT_TRUE(incoming);
    EXPECT_EQ(*incoming, home.filePath("app/CloudAssets/Incoming"));
    ASSERT_TRUE(QDir(home.filePath("app/CloudAssets")).removeRecursively());
    // The folder is made at the call, so the path returned can be written to even if the folder
    // went away since the last call.
    EXPECT_EQ(config.incoming_directory(), incoming);
    EXPECT_TRUE(QFileInfo(*incoming).isDir());
    // A file where the folder should be: the folder can't be made.
    QFile blocker(home.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    settings.app_path = home.filePath("blocked");
    EXPECT_EQ(VDLCloudConfig(settings).state_directory(), std::nullopt);
}

} // namespace cloud_config_test
