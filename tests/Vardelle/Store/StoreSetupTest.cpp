/*
 * Checks that the note store is set up under the right file name, reports success or failure, and
 * can be erased. The setup tests run QVRBoot against a profile folder, pump the main queue until
 * the report arrives, then look at the default stack, the files and the log. The default stack and
 * the configured folder are shared by the whole program, so the fixture resets them around each
 * test. The remaining tests use KLPCustomSQLiteStore directly, without a stack.
 */
#include "Vardelle/Store/KLPCustomSQLiteStore.h"
#include "Vardelle/Store/QVRBoot.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/ObjectModel.h"
#include "Platform/Store/SQLiteStorage.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/StoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace vardelle_test;

class StoreSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_log().clear();
        // A stack left by an earlier test would make the check that no store was set up fail.
        plat::DataStack::set_default_stack(nullptr);
        ASSERT_OK(QVRConfig::shared().create_folders(QStringLiteral("SetupProfile")));
        // Kept as a copy because one test clears the configured path, and TearDown puts it back
        // from here.
        database = QVRConfig::shared().app_data_path;
        // Files from an earlier test are removed, so that a store found later was created by the
        // test itself and unreadable contents do not carry over.
        for (const QString& name : QDir(database).entryList(QDir::Files))
            QFile::remove(database + u'/' + name);
    }
    void TearDown() override {
        plat::DataStack::set_default_stack(nullptr);
        QVRConfig::shared().app_data_path = database;
    }

    // Sets the store up and waits, pumping the main queue, for its report.
    std::optional<bool> set_up(const QString& name) {
        std::optional<bool> outcome;
        QVRBoot::setup_store(name, [&](bool added) { outcome = added; });
        // The report may come through the main queue, which nobody else pumps here. Waiting also
        // keeps outcome alive until the callback has written to it.
        plat::MainQueue::shared().run_until([&] { return outcome.has_value(); });
        return outcome;
    }

    QString database;
};

TEST_F(StoreSetupTest, StoreFileTakesTheNameModelStaysVardelle) {
    // An empty name falls back to Vardelle for both the file and the log line, while "Other"
    // changes those two but leaves the model's name as it was.
    struct Row {
        QString name;
        QString file;
    } rows[] = {{QString(), "Vardelle.sqlite"}, {"Other", "Other.sqlite"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.toStdString());
        app_log().clear();
        EXPECT_EQ(set_up(row.name), true);
        EXPECT_TRUE(QFileInfo::exists(database + u'/' + row.file)) << "created when missing";
        const auto stack = plat::DataStack::default_stack();
        ASSERT_TRUE(stack);
        EXPECT_EQ(stack->model().name(), "Vardelle");
        ASSERT_TRUE(stack->storage());
        EXPECT_EQ(stack->storage()->file_path, database + u'/' + row.file);
        EXPECT_TRUE(stack->storage()->allow_lightweight_migration);
        EXPECT_EQ(app_log().lines(),
                  (QStringList{"V QVRBoot_data " + (row.name.isEmpty() ? "Vardelle" : row.name),
                               "I Successfully added sqlite store"}));
    }
}

TEST_F(StoreSetupTest, NoDatabaseFolderGivesFalseAtOnce) {
    // With an empty folder path there is nowhere to put the file, so the report is false, and it
    // comes without the main queue being pumped.
    QVRConfig::shared().app_data_path.clear();
    std::optional<bool> outcome;
    QVRBoot::setup_store(QString(), [&](bool added) { outcome = added; });
    EXPECT_EQ(outcome, false) << "called before setup_store returns";
    EXPECT_FALSE(plat::DataStack::default_stack()) << "no store was set up";
    EXPECT_TRUE(app_log().starting_with("E ").isEmpty());
}

TEST_F(StoreSetupTest, AStoreThatCannotBeAddedIsLogged) {
    QFile garbage(database + QStringLiteral("/Vardelle.sqlite"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // The file has to hold something, since SQLite takes an empty file for a new database. These
    // 4096 bytes lack SQLite's header, so opening the file as a database fails.
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    EXPECT_EQ(set_up(QString()), false);
    const QStringList errors = app_log().starting_with("E ");
    ASSERT_EQ(errors.size(), 1) << app_log().lines().join('\n').toStdString();
    EXPECT_TRUE(errors.front().startsWith("E Failed adding sqlite store with error: "));
}

TEST_F(StoreSetupTest, StartStoreRunsInTheBackground) {
    std::optional<bool> outcome;
    bool on_main_queue = false;
    QVRBoot::start_store(QVRBoot::default_store_name, [&](bool added) {
        on_main_queue = plat::MainQueue::is_main_thread();
        outcome = added;
    });
    // Tests that no report has arrived yet; a report of false would count as a value and fail this
    // check.
    EXPECT_FALSE(outcome) << "returns at once";
    // The callback refers to two locals, so the test must not end before it has run.
    plat::MainQueue::shared().run_until([&] { return outcome.has_value(); });
    EXPECT_EQ(outcome, true);
    EXPECT_TRUE(on_main_queue) << "the store reports on the main queue";
}

TEST(KLPCustomSQLiteStoreTest, OpensWithTheWriteAheadLogAndMigration) {
    KLPCustomSQLiteStore store(QStringLiteral("/tmp/x/Vardelle.sqlite"), std::nullopt,
                               KLPLocalStorageOptions::allow_synchronous_lightweight_migration);
    // Both flags follow the one migration option, while the journal mode stays "WAL" with or
    // without it.
    EXPECT_EQ(store.store_options_for(KLPLocalStorageOptions::none), (KLPStoreOptions{"WAL", false, false}));
    EXPECT_EQ(store.store_options_for(KLPLocalStorageOptions::allow_synchronous_lightweight_migration),
              (KLPStoreOptions{"WAL", true, true}));
    EXPECT_TRUE(store.storage().allow_lightweight_migration);
    EXPECT_EQ(store.storage().file_path, "/tmp/x/Vardelle.sqlite");
    EXPECT_FALSE(store.configuration);

    // Left to its default options, the store does not migrate. The path is only recorded by the
    // constructor, so no file needs to exist there.
    KLPCustomSQLiteStore strict(QStringLiteral("/tmp/x/Vardelle.sqlite"));
    EXPECT_FALSE(strict.storage().allow_lightweight_migration);
    EXPECT_FALSE(strict.file_size()) << "no file";
}

TEST(KLPCustomSQLiteStoreTest, EraseMovesTheFilesAway) {
    // Called for its side effect: the first call points LARKSPAN_HOME at a temporary folder. This
    // test has no fixture to do so, and without it the trash folder would not lie in the test's
    // own home.
    app_log();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Vardelle.sqlite"));
    // Leaving out the "-wal" file shows that erasing succeeds when one of the companion files is
    // missing.
    for (const QString& path : {file, file + "-shm"}) { // no "-wal"
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("data");
    }
    // Both files hold the 4 bytes of "data"; a result of 4 rather than 8 shows that the "-shm"
    // file is not counted.
    EXPECT_EQ(KLPCustomSQLiteStore(file).file_size(), 4);
    ASSERT_OK(KLPCustomSQLiteStore::erase_storage(file));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(QFileInfo::exists(file + "-shm"));
    EXPECT_TRUE(KLPCustomSQLiteStore::trash_folder().endsWith("/com.morvell.note/trash"));
    EXPECT_TRUE(KLPCustomSQLiteStore::trash_folder().startsWith(qEnvironmentVariable("LARKSPAN_HOME")));
}

} // namespace
