/*
 * Checks the folders and facts of QVRConfig and the launch count and line passing of QVRLogger
 * against real files in a temporary home. The fixture points LARKSPAN_HOME at that home and
 * reloads the standard defaults, so each test that uses it begins with no stored values. Both
 * classes are reached through shared objects that outlive a test, so what a test attaches to the
 * logger it must also detach. Pure conversions, such as model names and the fatal error text, are
 * tested without the fixture.
 */
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Shell/RecordingLogger.h"

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using vardelle_test::RecordingLogger;

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable is set before the reload, so that the defaults are looked up in the
        // temporary home and not the user's own.
        qputenv("LARKSPAN_HOME", home.path().toUtf8());
        plat::UserDefaults::standard().reload();
    }
    void TearDown() override {
        // Same order as in SetUp: the variable goes first, then the reload drops the values of the
        // home that is about to be deleted.
        qunsetenv("LARKSPAN_HOME");
        plat::UserDefaults::standard().reload();
    }
    QTemporaryDir home;
};

} // namespace

TEST_F(ShellTest, CreatesTheLayoutAndRenewsTmp) {
    QVRConfig& config = QVRConfig::shared();
    ASSERT_OK(config.create_folders("VardelleOSX9"));
    const QString root = QDir(config.app_path).absolutePath();
    EXPECT_TRUE(root.startsWith(home.path()));
    EXPECT_TRUE(root.endsWith("/VardelleOSX9"));
    for (const QString sub : {"Database", "Notes", "Preferences", "Search", "tmp"})
        EXPECT_TRUE(QFileInfo(root + "/" + sub).isDir()) << sub.toStdString();
    EXPECT_EQ(config.app_data_path, root + "/Database");
    EXPECT_EQ(config.app_custom_temp_path, root + "/tmp");

    // One file in tmp and one in Notes: the second create_folders call must remove the first and
    // leave the other.
    QFile stale(root + "/tmp/stale.bin");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    QFile kept(root + "/Notes/kept");
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    ASSERT_OK(config.create_folders("VardelleOSX9"));
    EXPECT_FALSE(QFileInfo::exists(root + "/tmp/stale.bin"));
    EXPECT_TRUE(QFileInfo(root + "/tmp").isDir());
    EXPECT_TRUE(QFileInfo::exists(root + "/Notes/kept")) << "only tmp is renewed";

    ASSERT_OK(config.create_folders());
    EXPECT_TRUE(config.app_path.endsWith("/" + QVRConfig::app_name)) << "no name: the application name";
}

TEST_F(ShellTest, FolderFailureIsReturned) {
    // A file where the root folder should be.
    QDir().mkpath(home.path() + "/.local/share");
    // An ordinary file has the name the root folder would need, so the folder can't be made there.
    QFile blocker(home.path() + "/.local/share/Blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(QVRConfig::shared().create_folders("Blocked").ok());
}

TEST_F(ShellTest, LoadFillsTheFacts) {
    QVRConfig& config = QVRConfig::shared();
    ASSERT_OK(config.load(QVREnvironment::pub, "Profile"));
    EXPECT_EQ(config.environment, QVREnvironment::pub);
    EXPECT_EQ(config.device_type, DeviceType::mac);
    EXPECT_EQ(config.app_id, "com.morvell.note");
    EXPECT_FALSE(config.app_version.isEmpty());
    // Two dots mean a version of three parts, such as 14.5.0.
    EXPECT_EQ(config.os_version.count('.'), 2);
}

// The model name ends where the digits begin: "MacBookPro18,3" gives "MacBookPro". A null
// identifier stays null. Raw values match exactly, so "prd" in lower case is no environment, and a
// number without a device type, here 3, gives no value.
TEST(QVRConfigTest, ModelNamesAndRawValues) {
    EXPECT_EQ(QVRConfig::model_name_of("MacBookPro18,3"), "MacBookPro");
    EXPECT_EQ(QVRConfig::model_name_of("Mac15"), "Mac");
    EXPECT_TRUE(QVRConfig::model_name_of(QString()).isNull());
    EXPECT_EQ(environment_from_raw("PRD"), QVREnvironment::prd);
    EXPECT_FALSE(environment_from_raw("prd"));
    EXPECT_EQ(device_type_from_raw(2), DeviceType::ipad);
    EXPECT_FALSE(device_type_from_raw(3));
}

TEST_F(ShellTest, LoggerCountsLaunchesAndHandsLinesOn) {
    RecordingLogger sink;
    QVRLogger& log = QVRLogger::app_log();
    // The count is the stored number plus this launch: nothing stored gives 1, and after storing,
    // the next attach gives 2.
    log.attach(&sink);
    EXPECT_EQ(log.log_run(), 1) << "first launch";
    EXPECT_EQ(plat::UserDefaults::standard().integer("xlog_run"), 0) << "counted, not stored yet";
    log.store_launch_count();
    EXPECT_EQ(plat::UserDefaults::standard().integer("xlog_run"), 1);
    log.attach(&sink);
    EXPECT_EQ(log.log_run(), 2);
    log.store_launch_count();
    // Drops what is held in memory, so the 2 read next must come from disk.
    plat::UserDefaults::standard().reload();
    EXPECT_EQ(plat::UserDefaults::standard().integer("xlog_run"), 2) << "in the file";

    log.log_event("opened");
    log.info("link: x");
    EXPECT_EQ(sink.lines(), QStringList({"V Answers opened [:]", "I link: x"}));
    // Without a sink a line is dropped, not kept for later. It also lets go of `sink`, a local
    // that the shared logger would outlive.
    log.attach(nullptr);
    log.error("dropped");
    EXPECT_EQ(sink.lines().size(), 2);
}

TEST(QVRLoggerTest, FatalErrorText) {
    // The first line opens with the mark U+2757 and closes with file, line and function; the
    // message comes last, behind an arrow and ended by a line break.
    const QString text = QVRLogger::fatal_error_text("boom", "/src/store/N", 12, "f");
    const QString first = text.section('\n', 0, 0);
    EXPECT_TRUE(first.endsWith("N:12 f")) << first.toStdString();
    EXPECT_TRUE(first.startsWith(QChar(0x2757)));
    EXPECT_TRUE(text.endsWith(QString("  ") + QChar(0x21AA) + QChar(0xFE0E) + " boom\n"));
}
