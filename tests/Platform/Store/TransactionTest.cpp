// Transactions: all-or-nothing saves, exactly one outcome on the main queue,
// what a transaction and the main context see, and the store queue on a
// thread of its own.
#include "StoreTestSupport.h"

#include "Platform/Store/SqlDatabase.h"
#include "Platform/Store/StoreError.h"

#include "Platform/Dispatch/MainQueue.h"
#include "tests/Support/ResultAssertions.h"

#include <stdexcept>

namespace store_test {
namespace {

// Every test starts from the rows seeded here: three notes titled "keep", "change" and "drop", all
// linked to one label "tag". The counts of 3 and 4 in the tests below rest on this seed, so
// changing it changes them too.
class TransactionTest : public StoreFixture {
protected:
    void SetUp() override {
        // The base fixture has to run first, because the seeding below already uses its stack.
        StoreFixture::SetUp();
        auto made = stack->perform_sync([](Transaction& t) -> Result<void> {
            auto tag = t.create(QStringLiteral("VDLLabel"));
            tag->set_value(QStringLiteral("name"), "tag");
            for (const char* title : {"keep", "change", "drop"}) {
                auto n = t.create(QStringLiteral("VDLNote"));
                n->set_value(QStringLiteral("title"), title);
                // The link is made from the label's side, while snapshot() reads it from the
                // note's "labels" side, so the tests also depend on both ends of the relation
                // agreeing.
                tag->add_object(QStringLiteral("notes"), n);
            }
            return {};
        });
        ASSERT_OK(made);
    }

    // What the store holds, as text: titles with their labels.
    QString snapshot() {
        QStringList rows;
        // Sorting by title makes two snapshots comparable as plain text. The seeded store gives
        // "change:tag drop:tag keep:tag labels=1".
        for (const ObjectPtr& n : fetch(notes({}, {SortDescriptor::asc(QStringLiteral("title"))}))) {
            QStringList names;
            for (const ObjectPtr& l : n->objects_for_key(QStringLiteral("labels")))
                names << str(l, "name");
            rows << str(n, "title") + QLatin1Char(':') + names.join(QLatin1Char(','));
        }
        return rows.join(QLatin1Char(' ')) + QStringLiteral(" labels=") +
               QString::number(stack->main_context().fetch_count(labels()).value());
    }
};

// Every kind of failure, after the body has changed, linked, deleted and
// (through a fetch) written rows inside the open transaction.
TEST_F(TransactionTest, AFailingTransactionLeavesNothingBehind) {
    const Error body_error(QStringLiteral("app.domain"), 42, QStringLiteral("body failed"));
    // One way for the body to end, with the domain and code that the failure callback must then
    // receive. An Error keeps its own domain and code whether returned or thrown; any other
    // exception is reported as BodyThrew in the store's domain.
    struct Row {
        const char* name;
        std::function<Result<void>(Transaction&)> end;
        QString domain;
        int code;
    } rows[] = {
        {"body returns an error", [&](Transaction&) -> Result<void> { return body_error; }, body_error.domain,
         42},
        {"body throws an error", [&](Transaction&) -> Result<void> { throw body_error; }, body_error.domain,
         42},
        {"body throws something else", [](Transaction&) -> Result<void> { throw std::runtime_error("boom"); },
         QLatin1StringView(StoreErrorDomain), int(StoreError::BodyThrew)},
        {"a write fails in SQLite at the save",
         [](Transaction& t) -> Result<void> {
             // This note is created after the body's last fetch, so it is still unwritten when the
             // body returns success. The insert that the trigger refuses therefore happens during
             // the save.
             t.create(QStringLiteral("VDLNote"))->set_value(QStringLiteral("title"), "poison");
             return {};
         },
         QLatin1StringView(StoreErrorDomain), int(StoreError::Sqlite)},
    };
    // A trigger in the file refuses one title, as a full disk would refuse a
    // write: the failure comes from SQLite in the middle of the save.
    {
        // The inner block destroys this second database object before the first transaction
        // starts.
        SqlDatabase db;
        ASSERT_OK(db.open(path(), SqlDatabase::Mode::ReadWrite));
        // In SQLite, RAISE(ABORT) undoes only the statement that fired the trigger and leaves the
        // transaction open. Undoing the rows written earlier is thus up to the store, which is
        // what the last row of the table checks.
        ASSERT_OK(
            db.exec(QStringLiteral("CREATE TRIGGER poison BEFORE INSERT ON VDLBase WHEN NEW.title = 'poison' "
                                   "BEGIN SELECT RAISE(ABORT, 'poisoned'); END")));
    }
    // Taken once for all rows: a change left behind by one failing transaction would also show in
    // the comparisons of the later ones.
    const QString before = snapshot();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool succeeded = false;
        std::optional<Error> failed;
        QStringList follow_ups;
        stack->perform(
            [&](Transaction& t) -> Result<void> {
                // Both follow-ups are registered for each transaction, so the final check shows
                // that the rollback one ran once and the commit one did not run.
                t.after_commit([&] { follow_ups << "commit"; });
                t.after_rollback([&] { follow_ups << "rollback"; });
                auto created = t.create(QStringLiteral("VDLNote"));
                created->set_value(QStringLiteral("title"), "new");
                auto tag = t.fetch_one(labels()).value();
                tag->add_object(QStringLiteral("notes"), created);
                t.fetch_one(notes(Key(QStringLiteral("title")) == "change"))
                    .value()
                    ->set_value(QStringLiteral("title"), "changed");
                // With one note created above and one deleted here the count is 3 + 1 - 1 = 3, the
                // number the fetch below must see.
                t.delete_object(t.fetch_one(notes(Key(QStringLiteral("title")) == "drop")).value());
                t.create(QStringLiteral("VDLColor"))->set_value(QStringLiteral("name"), "red");
                // The fetch writes the changes into the open transaction first.
                if (t.fetch_count(notes()).value() != 3)
                    return Error(QStringLiteral("test"), 1,
                                 QStringLiteral("the transaction should see its changes"));
                // The work before this point is the same for every row; only the ending differs. A
                // wrong count returns domain "test" instead, which the domain check after the
                // drain would report.
                return row.end(t);
            },
            [&] { succeeded = true; }, [&](const Error& e) { failed = e; });
        // Runs the body and then its outcome. The callbacks hold references to locals of this loop
        // pass, so they have to run before the pass ends.
        queues->drain();
        EXPECT_FALSE(succeeded);
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(failed->domain, row.domain);
        EXPECT_EQ(failed->code, row.code) << failed->description.toStdString();
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(follow_ups, QStringList{"rollback"});
    }
}

TEST_F(TransactionTest, CommitFollowUpsRunInOrderOnceTheRowsAreInTheFile) {
    QStringList seen;
    // Looks through a connection of its own, which can't see another connection's uncommitted
    // rows. A failed query gives -1, so it can't be taken for a count of 0.
    auto titles_in_file = [&] {
        SqlDatabase db;
        EXPECT_OK(db.open(path(), SqlDatabase::Mode::ReadOnly));
        auto count = db.query_value(QStringLiteral("SELECT count(*) FROM VDLBase WHERE title = 'late'"));
        return count.ok() ? count.value().to_int(-1) : -1;
    };
    auto done = stack->perform_sync([&](Transaction& t) -> Result<void> {
        t.create(QStringLiteral("VDLNote"))->set_value(QStringLiteral("title"), "late");
        t.after_commit([&] { seen << QStringLiteral("first %1").arg(titles_in_file()); });
        t.after_rollback([&] { seen << QStringLiteral("rollback"); });
        t.after_commit([&] { seen << QStringLiteral("second"); });
        return {};
    });
    ASSERT_OK(done);
    // Read without draining any queue: perform_sync has already run the follow-ups when it
    // returns. The 1 in "first 1" is the count read from the file by the first follow-up.
    EXPECT_EQ(seen, (QStringList{"first 1", "second"}));
}

TEST_F(TransactionTest, ARequiredAttributeLeftEmptyFailsTheSave) {
    // A stack with its own model and file, since the test needs an attribute that may not be left
    // empty; the false below marks it so.
    ObjectModel m(QStringLiteral("Strict"), 1);
    m.add_entity(QStringLiteral("Thing"));
    m.add_attribute(QStringLiteral("Thing"), {QStringLiteral("name"), AttributeType::String, false});
    auto strict = DataStack::create(ObjectModel::finish(std::move(m)).value(), queues);
    ASSERT_OK(strict->add_storage_sync({dir.filePath(QStringLiteral("strict.sqlite"))}));
    auto r = strict->perform_sync([](Transaction& t) -> Result<void> {
        t.create(QStringLiteral("Thing"))->set_value(QStringLiteral("name"), "fine");
        // The name is never set, yet the body returns success, so the error has to come from the
        // store's own check.
        t.create(QStringLiteral("Thing"));
        (void)t.fetch_count(FetchRequest(QStringLiteral("Thing"))); // both rows are written before the save
        return {};
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, int(StoreError::Validation));
    // The valid "fine" row is gone as well: one invalid object rejects the whole transaction, even
    // though its rows had been written.
    EXPECT_EQ(strict->main_context().fetch_count(FetchRequest(QStringLiteral("Thing"))).value(), 0);
}

TEST_F(TransactionTest, ExactlyOneOutcomeArrivesOnTheMainQueueAfterTheMonitors) {
    // Created before the transaction, so the monitor starts from the three seeded notes and has a
    // change to report.
    auto monitor = stack->monitor_list(notes());
    struct Observer : ListObserver {
        int changes = 0;
        void list_did_change(ListMonitor&) override { ++changes; }
    };
    auto observer = std::make_shared<Observer>();
    monitor->add_observer(observer);

    int successes = 0, failures = 0;
    QString delivered;
    // Neither -1 can be a real result, so a success callback that never ran is told apart from one
    // that saw nothing.
    qsizetype seen_by_main = -1;
    int monitor_changes_at_success = -1;
    stack->perform(
        [](Transaction& t) -> Result<QString> {
            auto n = t.create(QStringLiteral("VDLNote"));
            // The body hands out the id rather than the object. It travels in the Result to the
            // success callback, which uses it to find the note in the main context.
            return str(n, "zguid");
        },
        [&](QString zguid) {
            ++successes;
            delivered = zguid;
            // Both values are captured inside the callback, because after the drain it would be
            // too late to tell whether the monitor or success came first.
            seen_by_main = fetch(notes(Key(QStringLiteral("zguid")) == zguid)).size();
            monitor_changes_at_success = observer->changes;
        },
        [&](const Error&) { ++failures; });
    EXPECT_EQ(queues->pending_store(), 1u) << "nothing runs on the caller's turn";
    // Running the store queue by itself opens a gap between commit and delivery, in which the next
    // two checks can look.
    queues->run_store();
    EXPECT_EQ(successes + failures, 0) << "outcomes wait for the main queue";
    EXPECT_EQ(queues->pending_main(), 1u);
    queues->drain();
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(is_canonical_uuid(delivered));
    EXPECT_EQ(seen_by_main, 1) << "the main context sees the commit when success runs";
    EXPECT_EQ(monitor_changes_at_success, 1) << "monitors are told before success";
    EXPECT_EQ(monitor->count(), 4);
}

TEST_F(TransactionTest, AMainContextFetchSeesACommitBeforeItIsDelivered) {
    auto note = fetch(notes(Key(QStringLiteral("title")) == "keep")).first();
    stack->perform(
        [&](Transaction& t) -> Result<void> {
            // The change goes through the object that edit() returns for this transaction; the
            // note held by the main context is not written to directly.
            t.edit(note)->set_value(QStringLiteral("title"), "kept");
            t.create(QStringLiteral("VDLNote"));
            return {};
        },
        [] {}, [](const Error&) {});
    queues->run_store(); // committed; the notice waits on the main queue
    EXPECT_EQ(stack->main_context().fetch_count(notes()).value(), 4);
    // The fetch has to give back the same object that was obtained before the commit, not a second
    // one for the same row.
    EXPECT_EQ(fetch(notes(Key(QStringLiteral("title")) == "kept")), QList<ObjectPtr>{note});
    EXPECT_EQ(str(note, "title"), QStringLiteral("kept")) << "a fetch refreshes the objects it returns";
    queues->drain();
}

TEST_F(TransactionTest, UncommittedChangesAreInvisibleToTheMainContext) {
    std::int64_t main_count = -1;
    QString main_title;
    auto note = fetch(notes(Key(QStringLiteral("title")) == "keep")).first();
    auto r = stack->perform_sync([&](Transaction& t) -> Result<void> {
        t.edit(note)->set_value(QStringLiteral("title"), "kept");
        t.create(QStringLiteral("VDLNote"));
        (void)t.fetch_count(notes()); // writes both into the open transaction
        main_count = stack->main_context().fetch_count(notes()).value();
        // The filter uses the old title, so a leaked rename would match no note and leave
        // main_title empty.
        main_title =
            titles(stack->main_context().fetch_all(notes(Key(QStringLiteral("title")) == "keep")).value())
                .join(u',');
        return {};
    });
    ASSERT_OK(r);
    EXPECT_EQ(main_count, 3);
    EXPECT_EQ(main_title, QStringLiteral("keep"));
    // No fetch comes between the commit and this read: perform_sync has already brought the main
    // context's object up to date when it returns.
    EXPECT_EQ(str(note, "title"), QStringLiteral("kept")) << "after the commit";
    EXPECT_EQ(stack->main_context().fetch_count(notes()).value(), 4);
}

TEST_F(TransactionTest, EditingARecordThatWasDeletedGivesNothing) {
    auto note = fetch(notes(Key(QStringLiteral("title")) == "drop")).first();
    ASSERT_OK(stack->perform_sync([&](Transaction& t) -> Result<void> {
        t.delete_object(t.edit(note));
        return {};
    }));
    // The body reports the null as an ordinary value, so the transaction itself succeeds. Callers
    // must check what edit() returns, as a deleted record raises no error by itself.
    auto edited =
        stack->perform_sync([&](Transaction& t) -> Result<bool> { return t.edit(note) == nullptr; });
    ASSERT_OK(edited);
    EXPECT_TRUE(edited.value());
}

TEST_F(TransactionTest, WithoutAStoreEverythingFailsPolitely) {
    // No storage is added to this stack, and the three ways in, a transaction, a fetch and
    // finalizing, must each report failure.
    auto bare = DataStack::create(model, queues);
    std::optional<Error> failed;
    bare->perform([](Transaction&) -> Result<void> { return {}; }, [] {},
                  [&](const Error& e) { failed = e; });
    queues->drain();
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->code, int(StoreError::NoStorage));
    EXPECT_EQ(bare->main_context().fetch_all(notes()).error().code, int(StoreError::NoStorage));
    EXPECT_FALSE(bare->finalize_storage().ok());
}

// The default queues: the store's serial dispatch queue for bodies, the main
// queue for outcomes.
TEST(TransactionThreadTest, TheStoreQueueRunsOffTheMainThreadAndReportsOnIt) {
    // Declared before the stack and so destroyed after it: the directory is removed only once the
    // stack that uses it is gone.
    QTemporaryDir dir;
    auto stack = DataStack::create(make_model());
    MainQueue& main = MainQueue::shared();

    std::optional<Result<void>> added;
    stack->add_storage({dir.filePath(QStringLiteral("threads.sqlite"))}, [&](Result<void> r) { added = r; });
    // The callback arrives on the main queue, so the wait has to keep that queue running on this
    // thread.
    ASSERT_TRUE(main.run_until([&] { return added.has_value(); }));
    ASSERT_OK(*added);

    // Each flag starts at the value that fails its check, so a callback that never ran can't pass
    // for a good result.
    bool body_on_main = true, success_on_main = false, done = false;
    stack->perform(
        [&](Transaction& t) -> Result<int> {
            body_on_main = MainQueue::is_main_thread();
            t.create(QStringLiteral("VDLNote"));
            return 7;
        },
        [&](int v) {
            success_on_main = v == 7 && MainQueue::is_main_thread();
            done = true;
        },
        [&](const Error&) { done = true; });
    // Both outcomes set done, so a failed transaction ends the wait at once and then shows as
    // success_on_main still being false.
    ASSERT_TRUE(main.run_until([&] { return done; }));
    EXPECT_FALSE(body_on_main);
    EXPECT_TRUE(success_on_main);

    auto sync =
        stack->perform_sync([](Transaction& t) -> Result<std::int64_t> { return t.fetch_count(notes()); });
    ASSERT_OK(sync);
    EXPECT_EQ(sync.value(), 1);
    EXPECT_EQ(main.pump(), 0u) << "a waiting transaction on the main thread is delivered before it returns";
}

} // namespace
} // namespace store_test
