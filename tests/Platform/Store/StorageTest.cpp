// The store file: creation in WAL mode, reopening, migrations that only add,
// finalizing and erasing, indexes over several attributes.
#include "StoreTestSupport.h"

#include "Platform/Foundation/FileManager.h"
#include "Platform/Store/SqlDatabase.h"
#include "Platform/Store/StoreError.h"
#include "Platform/Store/ValueListTable.h"
#include "tests/Support/ResultAssertions.h"

#include <QDir>
#include <QFileInfo>

namespace store_test {
namespace {

// Runs a DataStack against a real SQLite file in a temporary folder and checks what reaches the
// disk. A typical test seeds the file through a transaction, drops or finalizes that stack, opens
// the same path again with an equal or different model, and fetches through the main context. What
// fetches can't show (journal mode, schema, statistics, query plans) is read through a separate
// read-only SqlDatabase. The inner blocks in the tests matter: the stack inside must be gone
// before the next open, so that the file is closed and its log folded in. All stacks of one test
// share the fixture's manual queues, so callbacks and background work wait until the test runs
// them.
class StorageTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("Database/Notes.sqlite")); }

    // Returns the stack even when adding the storage failed. A test that expects a failure must
    // pass `result` and judge it itself; without it a failure counts against the test through
    // EXPECT_OK, yet the test goes on with a stack that has no store.
    std::shared_ptr<DataStack> open(std::shared_ptr<const ObjectModel> m, Result<void>* result = nullptr,
                                    bool allow_migration = true) {
        auto stack = DataStack::create(std::move(m), queues);
        auto added = stack->add_storage_sync({path(), allow_migration});
        if (result)
            *result = added;
        else
            EXPECT_OK(added);
        return stack;
    }

    // Writes two records in one transaction: a note with the given title and a VDLColor named red.
    // Counts in the tests follow from this: after one call VDLBase holds 2 records, notes() finds
    // 1 and labels() finds 1, since a colour is also a label. ASSERT_OK returns from this helper
    // alone, so a failed write marks the test as failed but does not stop it.
    static void add_note(DataStack& stack, const char* title) {
        ASSERT_OK(stack.perform_sync([&](Transaction& t) -> Result<void> {
            t.create(QStringLiteral("VDLNote"))->set_value(QStringLiteral("title"), title);
            auto red = t.create(QStringLiteral("VDLColor"));
            red->set_value(QStringLiteral("name"), "red");
            return {};
        }));
    }

    // Asks through a connection of its own, so the answer comes from the file and not from the
    // stack's settings. A query that fails falls back to an empty Value, which then fails the
    // caller's comparison.
    QString pragma(const char* name) {
        SqlDatabase db;
        EXPECT_OK(db.open(path(), SqlDatabase::Mode::ReadOnly));
        return db.query_value(QStringLiteral("PRAGMA %1").arg(QLatin1StringView(name)))
            .value_or(Value())
            .to_string();
    }

    // Must stay above `scoped`, which refers to it: members are built in this order and destroyed
    // in reverse, so the clock outlives the object using it.
    ManualClock clock{1000};
    ScopedClock scoped{clock};
    QTemporaryDir dir;
    std::shared_ptr<ManualStoreQueues> queues = std::make_shared<ManualStoreQueues>();
};

TEST_F(StorageTest, AddingCreatesTheFileAndItsFolderInWalModeAndReportsOnTheMainQueue) {
    auto stack = DataStack::create(make_model(), queues);
    std::optional<Result<void>> outcome;
    stack->add_storage({path()}, [&](Result<void> r) { outcome = r; });
    // Runs the store's work alone. The file is handled by now, but the callback still waits on
    // another queue, so `outcome` has to be empty until drain() lets it through.
    queues->run_store();
    EXPECT_FALSE(outcome.has_value());
    queues->drain();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_OK(*outcome);
    EXPECT_TRUE(FileManager::exists(path()));
    // Writes before looking for the log, so that there are changes for it to hold while the stack
    // keeps the file open.
    add_note(*stack, "one");
    EXPECT_TRUE(FileManager::exists(path() + QStringLiteral("-wal")));
    // WAL mode is recorded in the database file itself, which is why a second connection sees it.
    EXPECT_EQ(pragma("journal_mode"), QStringLiteral("wal"));

    // The path is the same one the stack already has: even repeating the first call is refused,
    // with an error of its own and not a silent success.
    auto again = stack->add_storage_sync({path()});
    ASSERT_FALSE(again.ok()) << "one store per stack";
    EXPECT_EQ(again.error().code, int(StoreError::StorageAdded));
}

TEST_F(StorageTest, AFileThatCannotBeOpenedIsReportedAsTheFailure) {
    ASSERT_TRUE(QDir().mkpath(path())); // a folder where the file should be
    auto stack = DataStack::create(make_model(), queues);
    std::optional<Result<void>> outcome;
    stack->add_storage({path()}, [&](Result<void> r) { outcome = r; });
    queues->drain();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    // The callback has to run for a failure too, carrying SQLite's error, and the failed attempt
    // must leave the stack without a store.
    EXPECT_EQ(outcome->error().code, int(StoreError::Sqlite));
    EXPECT_FALSE(stack->main_context().has_storage());
}

TEST_F(StorageTest, RecordsSurviveReopening) {
    {
        auto stack = open(make_model());
        add_note(*stack, "kept");
    }
    auto stack = open(make_model());
    auto all = stack->main_context().fetch_all(labels()).value();
    // add_note made no plain label: the one hit is the VDLColor, found because a fetch of VDLLabel
    // includes its sub-entities. The cast below shows that the class comes from the stored entity,
    // not from the entity named in the request.
    ASSERT_EQ(all.size(), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<ColorRecord>(all.first()));
    EXPECT_EQ(titles(stack->main_context().fetch_all(notes()).value()), QStringList{QStringLiteral("kept")});
    add_note(*stack, "second");
    EXPECT_EQ(stack->main_context().fetch_count(notes()).value(), 2);
}

// Regression: each open rewrote the model's version, so every start of the
// program wrote the store and synced it before a note showed.
TEST_F(StorageTest, ReopeningAnUnchangedStoreWritesNothing) {
    {
        // The first of three opens. This one creates and fills the file, the second gathers
        // statistics and so may write, and the third is the one that must leave the file alone.
        auto stack = open(make_model());
        add_note(*stack, "kept");
    }
    // The records' table had no statistics yet: this open learns them.
    open(make_model());
    // The log serves as the witness: in WAL mode a write lands there first. It must be absent
    // before the third open, or older content could be taken for a new write. QFileInfo gives size
    // 0 for a missing file as well, so both no log and an empty log pass below.
    const QString log = path() + QStringLiteral("-wal");
    ASSERT_FALSE(FileManager::exists(log)) << "closing folds the log into the file";

    auto stack = open(make_model());
    EXPECT_EQ(QFileInfo(log).size(), 0) << "opening wrote to the store";
    EXPECT_EQ(stack->main_context().fetch_count(notes()).value(), 1);
    EXPECT_EQ(pragma("journal_mode"), QStringLiteral("wal"));
}

TEST_F(StorageTest, ALaterVersionAddsAttributesEntitiesAndRelationships) {
    {
        auto stack = open(make_model(1));
        add_note(*stack, "old");
    }
    // Builds on the version 1 model and only adds to it: an attribute with a default on each of
    // two entities that already have rows, a new entity in the existing VDLBase chain, and a
    // relationship from it to notes.
    auto v2 = make_model(2, [](ObjectModel& m) {
        m.add_attribute(QStringLiteral("VDLNote"),
                        {QStringLiteral("is_pinned"), AttributeType::Integer32, true, 0});
        m.add_attribute(QStringLiteral("VDLColor"),
                        {QStringLiteral("color"), AttributeType::String, true, "1,1,1,1"});
        m.add_entity(QStringLiteral("VDLFolder"), QStringLiteral("VDLBase"));
        m.add_relationship(QStringLiteral("VDLFolder"), QStringLiteral("notes"), QStringLiteral("VDLNote"),
                           QStringLiteral("folders"));
    });
    auto stack = open(v2);
    auto old = stack->main_context().fetch_one(notes()).value();
    ASSERT_TRUE(old);
    EXPECT_EQ(str(old, "title"), QStringLiteral("old"));
    EXPECT_EQ(old->value_for_key(QStringLiteral("is_pinned")), Value(0)) << "existing rows take the default";
    // Rows refer to their entity by number. If adding VDLFolder shifted the numbers, this row
    // would come back as another class and the cast would fail.
    auto red = stack->main_context().fetch_one(labels()).value();
    ASSERT_TRUE(std::dynamic_pointer_cast<ColorRecord>(red)) << "entity numbers are kept";
    EXPECT_EQ(str(red, "color"), QStringLiteral("1,1,1,1"));

    ASSERT_OK(stack->perform_sync([&](Transaction& t) -> Result<void> {
        // `old` was fetched by the main context, so the transaction works on its own counterpart
        // from t.edit().
        t.create(QStringLiteral("VDLFolder"))->add_object(QStringLiteral("notes"), t.edit(old));
        return {};
    }));
    // The link was made from the folder's side. Seeing it here shows that the inverse is kept too,
    // and that the object fetched before the transaction picks up the change.
    EXPECT_EQ(old->objects_for_key(QStringLiteral("folders")).size(), 1);
    // The old note, the old colour and the new folder: 3 records, all below VDLBase.
    EXPECT_EQ(stack->main_context().fetch_count(FetchRequest(QStringLiteral("VDLBase"))).value(), 3);
}

// The steps the test above leaves out: a chain that gets a table of its own
// (with sub-entities, so its entity index), and a relationship between two
// entities that already have records.
TEST_F(StorageTest, ALaterVersionAddsAChainWithItsOwnTableAndJoinsExistingRecords) {
    {
        auto stack = open(make_model(1));
        add_note(*stack, "old");
    }
    // VDLFile has no parent, so it starts a chain outside VDLBase, and VDLImage below it makes
    // that chain hold more than one entity. The new relationship joins VDLNote and VDLColor, whose
    // records were written under version 1.
    auto v2 = make_model(2, [](ObjectModel& m) {
        m.add_entity(QStringLiteral("VDLFile"), {}, true);
        m.add_attribute(QStringLiteral("VDLFile"), {QStringLiteral("name"), AttributeType::String});
        m.add_entity(QStringLiteral("VDLImage"), QStringLiteral("VDLFile"));
        m.add_attribute(QStringLiteral("VDLImage"),
                        {QStringLiteral("width"), AttributeType::Integer32, true, 0});
        m.add_relationship(QStringLiteral("VDLNote"), QStringLiteral("colors"), QStringLiteral("VDLColor"),
                           QStringLiteral("colored_notes"));
    });
    // The first pass migrates the version 1 file, the second opens the result with the same model.
    // Running the same writes both times shows that the migrated schema also works when nothing is
    // left to migrate.
    for (int open_count = 0; open_count < 2; ++open_count) {
        SCOPED_TRACE(open_count == 0 ? "migrating" : "reopening the migrated file");
        auto stack = open(v2);
        auto old = stack->main_context().fetch_one(notes()).value();
        ASSERT_TRUE(old);
        auto red = stack->main_context().fetch_one(labels()).value();
        ASSERT_TRUE(red);
        ASSERT_OK(stack->perform_sync([&](Transaction& t) -> Result<void> {
            t.create(QStringLiteral("VDLImage"))->set_value(QStringLiteral("name"), "photo");
            // In the second pass this link already exists. Adding it again must not double it, so
            // the count of colours below stays 1 in both passes.
            t.edit(old)->add_object(QStringLiteral("colors"), t.edit(red));
            return {};
        }));
        // Each pass adds one image, which a fetch of VDLFile counts as a sub-entity: 1 after
        // migrating, 2 after reopening.
        EXPECT_EQ(stack->main_context().fetch_count(FetchRequest(QStringLiteral("VDLFile"))).value(),
                  open_count + 1);
        EXPECT_EQ(old->objects_for_key(QStringLiteral("colors")).size(), 1);
        EXPECT_EQ(titles(stack->main_context().fetch_all(notes()).value()),
                  QStringList{QStringLiteral("old")});
    }
    SqlDatabase db;
    ASSERT_OK(db.open(path(), SqlDatabase::Mode::ReadOnly));
    // Looks in SQLite's own catalogue, because a missing entity index would only make fetches
    // slower and no fetch result would reveal it.
    EXPECT_EQ(
        db.query_value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'z_ent.VDLFile'"))
            .value_or(Value())
            .to_integer(),
        1);
    // The stored version must have moved from 1 to 2, as later opens compare their model with it.
    EXPECT_EQ(db.query_value(QStringLiteral("SELECT value FROM z_metadata WHERE key = 'version'"))
                  .value_or(Value())
                  .to_integer(),
              2);
}

TEST_F(StorageTest, FilesTheModelCannotReachByAddingAreRefusedAndLeftAsTheyWere) {
    {
        auto stack = open(make_model(2));
        add_note(*stack, "v2");
    }
    // Version 3 is above the file's 2, so this model can't be refused merely for being older. Its
    // title is a Date where the file has a String.
    auto title_is_a_date = [] {
        ObjectModel m(QStringLiteral("TestNotes"), 3);
        m.add_entity(QStringLiteral("VDLBase"), {}, true);
        m.add_entity(QStringLiteral("VDLNote"), QStringLiteral("VDLBase"));
        m.add_attribute(QStringLiteral("VDLNote"), {QStringLiteral("title"), AttributeType::Date});
        return ObjectModel::finish(std::move(m)).value();
    };
    // The file is at version 2. Version 1 would be a step back. The last model has the same shape
    // as the file's and differs by its version, 3, so there the flag alone decides.
    struct Row {
        const char* name;
        std::shared_ptr<const ObjectModel> model;
        bool allow_migration;
    } rows[] = {
        {"older model", make_model(1), true},
        {"changed attribute type", title_is_a_date(), true},
        {"migration not allowed", make_model(3), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Result<void> result;
        // Passing `result` keeps the expected failure from being counted by open() itself.
        auto stack = open(row.model, &result, row.allow_migration);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, int(StoreError::Migration))
            << result.error().description.toStdString();
    }
    // Runs after all three refusals on the same file. Had one of them raised the stored version or
    // altered the table, this open would fail or the title would be lost.
    auto stack = open(make_model(2));
    EXPECT_EQ(titles(stack->main_context().fetch_all(notes()).value()), QStringList{QStringLiteral("v2")});
}

TEST_F(StorageTest, ChangingAnEntitysParentIsRefused) {
    { open(make_model(1)); }
    ObjectModel m(QStringLiteral("TestNotes"), 2);
    m.add_entity(QStringLiteral("VDLBase"), {}, true);
    m.add_entity(QStringLiteral("VDLLabel"), QStringLiteral("VDLBase"));
    // In the file's model VDLColor sits below VDLLabel; here it hangs directly from VDLBase. The
    // file holds no records, so the refusal has to come from comparing the models, not from rows
    // in the way.
    m.add_entity(QStringLiteral("VDLColor"), QStringLiteral("VDLBase"));
    Result<void> result;
    open(ObjectModel::finish(std::move(m)).value(), &result);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, int(StoreError::Migration));
}

TEST_F(StorageTest, FinalizingFoldsTheLogIntoTheFile) {
    auto stack = open(make_model());
    add_note(*stack, "folded");
    // Fetched before finalizing, to see what becomes of a record that the program still holds: it
    // must lose its context.
    auto note = stack->main_context().fetch_one(notes()).value();
    ASSERT_OK(stack->finalize_storage());
    EXPECT_FALSE(FileManager::exists(path() + QStringLiteral("-wal")));
    EXPECT_FALSE(FileManager::exists(path() + QStringLiteral("-shm")));
    // Leaving WAL mode makes the main file complete by itself, with no log needed beside it.
    EXPECT_EQ(pragma("journal_mode"), QStringLiteral("delete"));
    EXPECT_FALSE(note->has_context());
    // The stack object stays usable after finalizing: a fetch returns an error and does not reach
    // for the closed file.
    EXPECT_EQ(stack->main_context().fetch_count(notes()).error().code, int(StoreError::NoStorage));

    auto reopened = open(make_model());
    EXPECT_EQ(reopened->main_context().fetch_count(notes()).value(), 1);
}

// The planner's statistics: without them SQLite reads the records of one
// entity through the entity index, even when a lookup by zguid would touch
// one row.
TEST_F(StorageTest, AStoreGetsThePlannersStatisticsWhenOpenedWithoutThem) {
    const auto analysed_tables = [this] {
        SqlDatabase db;
        EXPECT_OK(db.open(path(), SqlDatabase::Mode::ReadOnly));
        QStringList tables;
        // SQLite creates sqlite_stat1 when statistics are first gathered. Before that the
        // statement can't be prepared, which here means no table was analysed, so the helper
        // returns an empty list and records no failure.
        auto rows = db.prepare(QStringLiteral("SELECT DISTINCT tbl FROM sqlite_stat1 ORDER BY tbl"));
        if (!rows)
            return tables;
        while (rows.value().step().value_or(false))
            tables << rows.value().column_text(0);
        return tables;
    };
    // Opens a new connection for each question, because SQLite loads the statistics along with the
    // schema; a connection kept from before could plan with old ones.
    const auto plan = [this](const QString& zguid) {
        SqlDatabase db;
        EXPECT_OK(db.open(path(), SqlDatabase::Mode::ReadOnly));
        auto explained = db.prepare(
            QStringLiteral("EXPLAIN QUERY PLAN SELECT z_pk FROM VDLBase WHERE z_ent = 2 AND zguid = ?"));
        EXPECT_OK(explained);
        explained.value().bind_text(1, zguid);
        QString detail;
        // Column 3 of EXPLAIN QUERY PLAN holds the readable step, with the name of the index used.
        // Columns count from 0, bound parameters from 1. A failing step ends the loop just as the
        // last row does.
        while (explained.value().step().value_or(false))
            detail += explained.value().column_text(3) + u';';
        return detail;
    };
    QString last;
    {
        // Empty when opened: nothing to learn about the records' table yet.
        auto stack = open(make_model());
        EXPECT_FALSE(analysed_tables().contains(QStringLiteral("VDLBase")));
        ASSERT_OK(stack->perform_sync([&](Transaction& t) -> Result<void> {
            // All 300 records are of one entity, so the entity index narrows nothing down, while
            // each zguid belongs to a single row. That gap is what the planner can learn from
            // statistics.
            for (int i = 0; i < 300; ++i)
                last = t.create_as<BaseRecord>(QStringLiteral("VDLNote"))->zguid();
            return {};
        }));
        ASSERT_OK(stack->finalize_storage());
    }
    // Closing the store gathers no statistics, so the plan below still takes the poorer entity
    // index. This is the baseline that the checks after reopening are compared with.
    EXPECT_FALSE(analysed_tables().contains(QStringLiteral("VDLBase")));
    EXPECT_TRUE(plan(last).contains(QStringLiteral("z_ent.VDLBase"))) << plan(last).toStdString();

    auto stack = open(make_model());
    EXPECT_TRUE(analysed_tables().contains(QStringLiteral("VDLBase")));
    EXPECT_TRUE(plan(last).contains(QStringLiteral("z_idx.VDLBase.zguid"))) << plan(last).toStdString();
    FetchRequest by_zguid(QStringLiteral("VDLNote"), Key(QStringLiteral("zguid")) == last);
    ASSERT_EQ(stack->main_context().fetch_all(by_zguid).value().size(), 1);
}

TEST_F(StorageTest, AnIndexOverSeveralAttributesReachesExistingStoresAndAnswersFetchesAlone) {
    // Adds the index and leaves the version alone, so opening must notice a missing index by
    // itself and not rely on a version step.
    const auto with_index = [](ObjectModel& m) {
        m.add_index(QStringLiteral("VDLNote"), {QStringLiteral("zguid"), QStringLiteral("is_trash"),
                                                QStringLiteral("to_delete"), QStringLiteral("date")});
    };
    // The name starts with VDLBase although the index is declared on VDLNote: the notes' rows live
    // in the table of the chain's root. The attributes follow in declared order, joined by plus
    // signs.
    const QString index_name = QStringLiteral("z_idx.VDLBase.zguid+is_trash+to_delete+date");
    const auto sql_rows = [this](const QString& sql) {
        SqlDatabase db;
        EXPECT_OK(db.open(path(), SqlDatabase::Mode::ReadOnly));
        QStringList rows;
        auto statement = db.prepare(sql);
        EXPECT_OK(statement);
        // EXPECT_OK does not stop the helper, so the loop checks the statement again before using
        // it.
        while (statement && statement.value().step().value_or(false))
            rows << statement.value().column_text(0);
        return rows;
    };
    QStringList zguids;
    {
        auto stack = open(make_model());
        ASSERT_OK(stack->perform_sync([&](Transaction& t) -> Result<void> {
            // Note i gets date i, and each third one, starting with 0, goes to the Trash.
            // zguids[i] stays in step with i, which lets the expected page below be worked out by
            // hand.
            for (int i = 0; i < 500; ++i) {
                auto note = t.create_as<BaseRecord>(QStringLiteral("VDLNote"));
                note->set_value(QStringLiteral("date"), Date(i));
                note->set_value(QStringLiteral("is_trash"), i % 3 == 0 ? 1 : 0);
                zguids << note->zguid();
            }
            return {};
        }));
        ASSERT_OK(stack->finalize_storage());
    }
    EXPECT_FALSE(
        sql_rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'")).contains(index_name));

    // The same model version with the index: opening adds it and its statistics.
    auto stack = open(make_model(1, with_index));
    EXPECT_TRUE(sql_rows(QStringLiteral("SELECT idx FROM sqlite_stat1")).contains(index_name));
    EXPECT_EQ(stack->main_context().fetch_count(notes()).value(), 500) << "no record was lost";

    // A search's fetch: notes by zguid outside the Trash, newest first.
    ValueList wanted;
    // Asks for 300 of the 500 notes. Notes 300 to 499 are newer, so they would fill the page if
    // the zguid condition were ignored.
    for (int i = 0; i < 300; ++i)
        wanted << zguids[i];
    FetchRequest newest(
        QStringLiteral("VDLNote"),
        (Key(QStringLiteral("to_delete")).is_null() || Key(QStringLiteral("to_delete")) != 1) &&
            Key(QStringLiteral("zguid")).in(wanted) && Key(QStringLiteral("is_trash")) == 0,
        {SortDescriptor::desc(QStringLiteral("date"))});
    newest.limit = 3;
    const auto page = stack->main_context().fetch_all(newest);
    ASSERT_OK(page);
    QStringList found;
    for (const ObjectPtr& note : page.value())
        found << note->value_for_key(QStringLiteral("zguid")).to_string();
    // Going down from 299: 299 and 298 are kept, 297 is divisible by 3 and thus in the Trash, and
    // 296 is kept, which fills the limit of 3.
    EXPECT_EQ(found, (QStringList{zguids[299], zguids[298], zguids[296]}));

    // The planner answers that fetch's selection from the index alone.
    SqlDatabase db;
    ASSERT_OK(db.open(path(), SqlDatabase::Mode::ReadOnly));
    // SQLite knows table functions per connection. Without this call lk_values would be unknown
    // here and the statement below could not be prepared.
    ASSERT_OK(register_value_list_table(db));
    // Selects nothing but z_pk. Asking for a column that the index lacks would send SQLite back to
    // the table, and the plan would no longer say COVERING.
    auto explained = db.prepare(
        QStringLiteral("EXPLAIN QUERY PLAN SELECT t.z_pk FROM \"VDLBase\" t WHERE t.z_ent = 2 AND "
                       "((t.\"to_delete\" IS NULL OR t.\"to_delete\" IS NOT 1) AND "
                       "(t.\"zguid\" IS NOT NULL AND t.\"zguid\" IN (SELECT value FROM lk_values(?))) "
                       "AND t.\"is_trash\" IS 0) ORDER BY t.\"date\" DESC, t.z_pk ASC LIMIT 20"));
    ASSERT_OK(explained);
    // The whole list goes into the single placeholder, so the statement's text is the same for 300
    // values as for one.
    bind_value_list(explained.value(), 1, wanted);
    QString plan;
    while (explained.value().step().value_or(false))
        plan += explained.value().column_text(3) + u';';
    EXPECT_TRUE(plan.contains(QStringLiteral("COVERING INDEX ") + index_name)) << plan.toStdString();
}

TEST_F(StorageTest, IndexesNamingUnknownOrTooFewAttributesAreRefused) {
    const struct {
        const char* name;
        QStringList attributes;
        QList<SortedIndex::Key> order; // a sorted index when not empty or `sorted`
        // Needed for the row with no order at all: an empty `order` would otherwise send it to
        // add_index, which would test the one-attribute rule a second time.
        bool sorted = false;
    } rows[] = {
        {"one attribute", {QStringLiteral("zguid")}, {}},
        {"an unknown attribute", {QStringLiteral("zguid"), QStringLiteral("colour")}, {}},
        {"a sibling's attribute", {QStringLiteral("zguid"), QStringLiteral("unique_name")}, {}},
        {"the same attribute twice", {QStringLiteral("date"), QStringLiteral("date")}, {}},
        {"sorted without an order", {QStringLiteral("zguid")}, {}, true},
        {"sorted by an unknown attribute",
         {QStringLiteral("zguid")},
         {{QStringLiteral("colour"), false}},
         false},
        {"sorted by a sibling's attribute", {}, {{QStringLiteral("unique_name"), true}}, false},
        {"sorted by an equal attribute", {QStringLiteral("date")}, {{QStringLiteral("date"), false}}, false},
    };
    for (const auto& row : rows) {
        // Built anew for each row, since finish() takes the model by move and each row needs its
        // own faulty index.
        ObjectModel m(QStringLiteral("Indexed"), 1);
        m.add_entity(QStringLiteral("Base"));
        m.add_attribute(QStringLiteral("Base"), {QStringLiteral("zguid"), AttributeType::String});
        m.add_entity(QStringLiteral("Note"), QStringLiteral("Base"));
        m.add_attribute(QStringLiteral("Note"), {QStringLiteral("date"), AttributeType::Date});
        // Label and Note are siblings below Base. An index on Note may use its own date and the
        // inherited zguid, but unique_name belongs to Label and is out of its reach. No entity
        // here has an attribute called colour.
        m.add_entity(QStringLiteral("Label"), QStringLiteral("Base"));
        m.add_attribute(QStringLiteral("Label"), {QStringLiteral("unique_name"), AttributeType::String});
        if (row.sorted || !row.order.isEmpty())
            m.add_sorted_index(QStringLiteral("Note"), row.attributes, row.order);
        else
            m.add_index(QStringLiteral("Note"), row.attributes);
        // The refusal is looked for at finish(), after all entities and attributes are declared.
        EXPECT_FALSE(ObjectModel::finish(std::move(m))) << row.name;
    }
}

TEST_F(StorageTest, ErasingMovesTheFilesAsideThenDeletesThemInTheBackground) {
    auto stack = open(make_model());
    add_note(*stack, "gone");
    const QString trash = dir.filePath(QStringLiteral("Caches/app/trash"));
    // Another reader keeps the log and its index in place, as another process would.
    SqlDatabase reader;
    ASSERT_OK(reader.open(path(), SqlDatabase::Mode::ReadOnly));
    // SQLite opens files lazily, so it is this query that attaches the reader to the log. With the
    // reader still connected, the stack's connection is not the last to close, and SQLite leaves
    // the -wal and -shm files in place.
    ASSERT_OK(reader.query_value(QStringLiteral("SELECT count(*) FROM VDLBase")));
    ASSERT_OK(stack->erase_storage(trash));
    reader.close();
    EXPECT_FALSE(FileManager::exists(path()));
    EXPECT_FALSE(FileManager::exists(path() + QStringLiteral("-wal")));
    EXPECT_FALSE(FileManager::exists(path() + QStringLiteral("-shm")));
    // The three are the database, its -wal and its -shm. They must move together: a log left at
    // the old path could be met by the next store created there.
    EXPECT_EQ(FileManager::contents_of_directory(trash).value().size(), 3) << "moved aside, not yet deleted";
    // One task covers all three files. Draining the queues runs it, and the trash folder itself
    // remains, empty.
    EXPECT_EQ(queues->pending_background(), 1u);
    queues->drain();
    EXPECT_TRUE(FileManager::contents_of_directory(trash).value().isEmpty());

    // The path must be free for a new store at once, with no note coming back from the erased one.
    auto fresh = open(make_model());
    EXPECT_EQ(fresh->main_context().fetch_count(notes()).value(), 0);
}

TEST_F(StorageTest, ErasingWithoutATrashFolderDeletesInPlace) {
    auto stack = open(make_model());
    add_note(*stack, "gone");
    // A plain file takes the place of the parent folder, so no trash folder can be created below
    // it. Erasing must still succeed by deleting the files where they are.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    ASSERT_OK(FileManager::write_data_atomically(blocked, "a file, not a folder"));
    ASSERT_OK(stack->erase_storage(blocked + QStringLiteral("/trash")));
    EXPECT_FALSE(FileManager::exists(path()));
    EXPECT_FALSE(FileManager::exists(path() + QStringLiteral("-wal")));
    // With nothing moved aside there is nothing to put off: the files are gone before
    // erase_storage() returns and no background task is queued.
    EXPECT_EQ(queues->pending_background(), 0u);
}

} // namespace
} // namespace store_test
