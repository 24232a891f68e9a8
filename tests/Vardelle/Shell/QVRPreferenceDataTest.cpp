/*
 * Exercises the preference store against a real property list in a temporary folder. load() reads
 * the file and fills in missing defaults, value() answers from memory, and set_value() changes
 * memory, announces the change and leads to a write. flush() has to come before a test reads the
 * file or counts announcements. Each test has its own folder, store and recording logger, so the
 * logged warnings and errors can be compared exactly.
 */
#include "Vardelle/Shell/QVRPreferenceData.h"

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/PropertyList.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Shell/RecordingLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using vardelle_test::RecordingLogger;

const QString kLink = QStringLiteral("pref_open_link_in_bg");

class QVRPreferenceDataTest : public ::testing::Test {
protected:
    void SetUp() override { QVRLogger::app_log().attach(&log); }
    // The shared logger must let go of `log` before the fixture destroys it.
    void TearDown() override { QVRLogger::app_log().attach(nullptr); }

    // A missing or unreadable file gives an empty dictionary, so a failed write shows up as wrong
    // contents and not as a crash.
    plat::ValueMap file_contents() const {
        auto read = plat::read_property_list(dir.filePath(QVRPreferenceData::file_name));
        return read ? read.value().to_dictionary() : plat::ValueMap{};
    }

    RecordingLogger log;
    QTemporaryDir dir;
    std::shared_ptr<QVRPreferenceData> store = QVRPreferenceData::create();
};

TEST_F(QVRPreferenceDataTest, AFirstLaunchHasTheDefaultsAndWritesOnlyAfterAChange) {
    store->load(dir.path());
    EXPECT_EQ(store->value(kLink), plat::Value(0));
    EXPECT_EQ(store->value("pref_notification_sound"), plat::Value(1));
    EXPECT_EQ(store->value("pref_default_sender"), plat::Value("pref_selected_accont"));
    EXPECT_TRUE(store->value("pref_unknown").is_null());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QVRPreferenceData::file_name))) << "not written at load";

    store->set_value(kLink, 1);
    store->flush();
    const plat::ValueMap written = file_contents();
    EXPECT_EQ(written.value(kLink), plat::Value(1));
    // The changed key is itself one of the eight defaults, so it adds no entry.
    EXPECT_EQ(written.size(), 8) << "the defaults are written with the change";
}

TEST_F(QVRPreferenceDataTest, AFileKeepsItsValuesGainsTheDefaultsAndSurvivesARestart) {
    ASSERT_OK(plat::write_property_list(dir.filePath(QVRPreferenceData::file_name),
                                        plat::ValueMap{{kLink, 1}, {"pref_custom", "kept"}}));
    store->load(dir.path());
    EXPECT_EQ(store->value(kLink), plat::Value(1));
    EXPECT_EQ(store->value("pref_mark_as_read"), plat::Value(0));

    store->set_value("pref_nested", plat::ValueMap{{"a", 1}});
    store->flush();

    // A second store has none of the first one's memory, so its values can only come from the
    // file.
    auto restarted = QVRPreferenceData::create();
    restarted->load(dir.path());
    EXPECT_EQ(restarted->value(kLink), plat::Value(1));
    EXPECT_EQ(restarted->value("pref_custom"), plat::Value("kept"));
    EXPECT_EQ(restarted->value("pref_nested"), plat::Value(plat::ValueMap{{"a", 1}}));
    // The link key is in the file and among the defaults but counts once: 8 defaults,
    // "pref_custom" and "pref_nested" make 10.
    EXPECT_EQ(file_contents().size(), 10) << "eight defaults, the old key and the new one";
}

TEST_F(QVRPreferenceDataTest, ChangesAreAnnouncedInOrderAndTheFileHoldsTheLast) {
    store->load(dir.path());
    // Guards the list in case the observer is called on another thread than the test's.
    std::mutex mutex;
    QList<plat::Value> announced;
    const auto token =
        plat::NotificationCenter::shared().add_observer(kLink, [&](const plat::Notification& n) {
            std::lock_guard lock(mutex);
            EXPECT_EQ(n.object.to_object().get(), store.get()) << "the store is the object";
            announced << n.user_info.value(QVRPreferenceData::info_key);
        });
    // Two changes that end at the starting value: both must be announced, not merged or skipped
    // because 0 is the default.
    store->set_value(kLink, 1);
    store->set_value(kLink, 0);
    store->flush();
    plat::NotificationCenter::shared().remove_observer(token);
    EXPECT_EQ(announced, (QList<plat::Value>{1, 0}));
    EXPECT_EQ(file_contents().value(kLink), plat::Value(0));
}

TEST_F(QVRPreferenceDataTest, AnEmptyKeyChangesAndPostsNothing) {
    store->load(dir.path());
    // Listens under the empty name itself, so a notification posted with the refused key would be
    // counted.
    int posts = 0;
    const auto token = plat::NotificationCenter::shared().add_observer(
        QString(), [&](const plat::Notification&) { ++posts; });
    store->set_value(QString(), 1);
    store->flush();
    plat::NotificationCenter::shared().remove_observer(token);
    EXPECT_EQ(posts, 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QVRPreferenceData::file_name)));
    EXPECT_EQ(log.lines(), QStringList{"W preference set void"});
}

TEST_F(QVRPreferenceDataTest, FailuresKeepTheValuesInMemory) {
    // No folder: nothing is read or written.
    store->load(std::nullopt);
    EXPECT_EQ(log.lines(), QStringList{"W preference missing path"});
    EXPECT_TRUE(store->value(kLink).is_null()) << "no defaults without a file";
    store->set_value(kLink, 1);
    store->flush();
    // Without a folder the store still works for the running session.
    EXPECT_EQ(store->value(kLink), plat::Value(1));

    // A folder that can't take the file: the write fails and is logged.
    log.clear();
    auto blocked = QVRPreferenceData::create();
    // Makes a folder, with another inside it, where the file belongs, so the path can be neither
    // read as a list nor replaced by one.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QVRPreferenceData::file_name + "/occupied"));
    blocked->load(dir.path());
    EXPECT_EQ(blocked->value(kLink), plat::Value(0)) << "an unreadable file counts as empty";
    blocked->set_value(kLink, 1);
    blocked->flush();
    EXPECT_EQ(blocked->value(kLink), plat::Value(1));
    // One change, one failed write, one error line; other lines in the log are not counted here.
    EXPECT_EQ(log.starting_with("E save pref ").size(), 1) << log.lines().join('\n').toStdString();
}

} // namespace
