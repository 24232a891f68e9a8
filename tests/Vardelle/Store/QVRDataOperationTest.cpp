/*
 * Runs data operations against a store whose queued work moves only when the test drains it, then
 * checks what each run leaves behind. The evidence is the operation's result or error, the log,
 * and the notes found by a fresh fetch. An operation posts its transaction from start(), the store
 * queue runs the body, and a report on the main queue finishes the operation. Because those stages
 * are driven by hand, a test can cancel or inspect an operation between them. Operations find
 * their store through the default stack, so tests that need another store swap that first.
 */
#include "Vardelle/Store/QVRDataOperation.h"

#include "Platform/Store/StoreError.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLNote.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/OperationTestSupport.h"
#include "tests/Vardelle/Store/StoreFixture.h"

#include <gtest/gtest.h>

#include <semaphore>
#include <stdexcept>

namespace {

using namespace vardelle_test;

const plat::Error kError = make_error(generic_error::note_does_not_exist);

// Creates a note titled `title`; fails afterwards when `fail` is set.
class CreateNote : public QVRDataOperation<std::shared_ptr<VDLNote>> {
public:
    QString title = QStringLiteral("note");
    bool fail = false;
    plat::Result<std::shared_ptr<VDLNote>> data_body(plat::Transaction& t) override {
        auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
        note->set_title(title);
        // By now the note exists in the transaction, so returning an error here leaves something
        // that must be undone.
        if (fail)
            return kError;
        return note;
    }
};

class DataOperationTest : public StoreFixture {
protected:
    // Starts `op` here, as a queue would, and runs the store's work.
    void run(const std::shared_ptr<QVRBaseOperation>& op) {
        // start() only posts the transaction. Without the drain that follows, the body would not
        // run and the operation would stay unfinished.
        op->start();
        queues->drain();
    }

    // Fetches afresh through the main context, so it shows what was saved and not what an
    // operation still holds. A failed fetch is reported by EXPECT_OK and then yields an empty
    // list, so it cannot pass unnoticed as "no notes".
    QStringList note_titles() {
        auto r = stack->main_context().fetch_all(VDLNote::fetch_request());
        EXPECT_OK(r);
        QStringList titles;
        for (const auto& note : plat::objects_as<VDLNote>(r.value_or({})))
            titles << note->title();
        return titles;
    }
};

TEST_F(DataOperationTest, BodyValueIsTheResult) {
    auto op = std::make_shared<CreateNote>();
    run(op);
    ASSERT_TRUE(op->isFinished());
    EXPECT_FALSE(op->error());
    ASSERT_TRUE(op->result());
    const auto note = op->result()->to_object_as<VDLNote>();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->title(), "note") << "values read in the transaction stay readable";
    EXPECT_EQ(note_titles(), QStringList{"note"});
}

TEST_F(DataOperationTest, EmptyValuesAreStillResults) {
    // A body without a value: the result is present, the empty value.
    auto nothing = std::make_shared<QVRDataOperation<void>>();
    nothing->data_block = [](plat::Transaction&) { return plat::Result<void>{}; };
    // With this option on, interrupt_chain becoming true shows that the empty value was counted as
    // a result.
    nothing->interrupt_chain_on_result = true;
    run(nothing);
    // A missing result would not equal a Value, so this comparison tells "present but empty" from
    // "absent".
    EXPECT_EQ(nothing->result(), plat::Value());
    EXPECT_FALSE(nothing->error());
    EXPECT_TRUE(nothing->interrupt_chain) << "the chain sees a result";

    // An absent record is a result too.
    auto no_note = std::make_shared<QVRDataOperation<std::shared_ptr<VDLNote>>>();
    no_note->data_block = [](plat::Transaction&) { return plat::Result<std::shared_ptr<VDLNote>>(nullptr); };
    run(no_note);
    EXPECT_EQ(no_note->result(), plat::Value());
}

TEST_F(DataOperationTest, FailedBodyLeavesNoTrace) {
    auto op = std::make_shared<CreateNote>();
    op->fail = true;
    run(op);
    ASSERT_TRUE(op->isFinished());
    EXPECT_FALSE(op->result());
    EXPECT_EQ(op->error(), kError) << "the body's error arrives unchanged";
    EXPECT_TRUE(note_titles().isEmpty()) << "the note made before the failure was not saved";
    // One failure gives exactly one log line, carrying the operation's class name and the error's
    // text.
    EXPECT_EQ(app_log().starting_with("E op_error  0 CreateNote Note Does not Exist").size(), 1);

    // A body that throws is rolled back the same way.
    auto throwing = std::make_shared<QVRDataOperation<void>>();
    // The return type is spelled out because a body that only throws would be deduced as void. The
    // record is created before the throw so that the empty fetch below proves a rollback.
    throwing->data_block = [](plat::Transaction& t) -> plat::Result<void> {
        t.create(QStringLiteral("VDLNote"));
        throw std::runtime_error("boom");
    };
    run(throwing);
    ASSERT_TRUE(throwing->error());
    EXPECT_EQ(throwing->error()->domain, plat::StoreErrorDomain);
    EXPECT_EQ(throwing->error()->code, int(plat::StoreError::BodyThrew));
    EXPECT_TRUE(note_titles().isEmpty());
}

TEST_F(DataOperationTest, WithoutABodyItIsNotImplemented) {
    // Neither data_body is overridden nor data_block set, so the operation has nothing to run and
    // must end with an error, not an empty result.
    auto op = std::make_shared<QVRDataOperation<void>>();
    run(op);
    ASSERT_TRUE(op->error());
    EXPECT_TRUE(is_error(*op->error(), operation_error::not_implemented));
    EXPECT_FALSE(op->result());
}

TEST_F(DataOperationTest, WithoutAStoreItFailsAtOnce) {
    // Replaces the default stack that the fixture set up. The queues are not drained afterwards,
    // so the operation has to fail inside start() itself.
    plat::DataStack::set_default_stack(nullptr);
    auto op = std::make_shared<CreateNote>();
    op->start();
    ASSERT_TRUE(op->isFinished());
    ASSERT_TRUE(op->error());
    EXPECT_EQ(op->error()->code, int(plat::StoreError::NoStorage));
    EXPECT_EQ(queues->pending_store(), 0u);
}

TEST_F(DataOperationTest, CancelledBeforeItStartsOpensNoTransaction) {
    auto op = std::make_shared<CreateNote>();
    // The cancel comes first, and start() must still leave the operation finished. Nothing is
    // drained, so finishing cannot depend on posted work.
    op->cancel();
    op->start();
    EXPECT_TRUE(op->isFinished());
    EXPECT_EQ(queues->pending_store(), 0u);
    EXPECT_FALSE(op->result());
}

TEST_F(DataOperationTest, CancelledWhileItsTransactionRuns) {
    auto op = std::make_shared<CreateNote>();
    int completes = 0;
    op->set_complete_block([&](QVRBaseOperation&) { ++completes; });
    op->start();
    // The transaction is posted but has not run yet. The cancel below therefore finishes the
    // operation at once, and the drain then runs the transaction and delivers its report to an
    // operation that is already finished.
    ASSERT_EQ(queues->pending_store(), 1u);
    op->cancel();
    EXPECT_TRUE(op->isFinished());
    queues->drain();
    EXPECT_FALSE(op->result()) << "the later report changes nothing";
    EXPECT_FALSE(op->error());
    // The complete block has run once, for the cancel; the late report must not call it again.
    EXPECT_EQ(completes, 1);
    EXPECT_EQ(note_titles(), QStringList{"note"}) << "the transaction itself is not stopped";
}

// Queues that tell the test whenever store work is posted, and otherwise
// run only when drained.
class SignallingQueues final : public plat::StoreQueues {
public:
    explicit SignallingQueues(std::shared_ptr<plat::ManualStoreQueues> inner) : m_inner(std::move(inner)) {}
    // Starts at zero and holds at most one signal, so each posting must be acquired before the
    // next one is made. Releasing it beyond one is undefined behaviour.
    std::binary_semaphore posted{0};

    void store_async(Work work) override {
        // The work is handed over before the signal, so a test woken by `posted` is sure to find
        // it in the inner queue.
        m_inner->store_async(std::move(work));
        posted.release();
    }
    // Only store_async signals; this and the remaining calls are passed straight through.
    void store_sync(Work work) override { m_inner->store_sync(std::move(work)); }
    bool on_store_queue() const override { return m_inner->on_store_queue(); }
    void main_async(Work work) override { m_inner->main_async(std::move(work)); }
    bool on_main_thread() const override { return m_inner->on_main_thread(); }
    void background_async(Work work) override { m_inner->background_async(std::move(work)); }

private:
    // Shared with the fixture, so draining the fixture's `queues` also runs work posted through
    // this wrapper.
    std::shared_ptr<plat::ManualStoreQueues> m_inner;
};

TEST_F(DataOperationTest, ActionQueueRunsOneTransactionAtATime) {
    auto signalling = std::make_shared<SignallingQueues>(queues);
    // Replaces the fixture's stack, so note_titles() reads this store too. It has to become the
    // default stack before any operation is queued.
    stack = plat::DataStack::create(vardelle_model(), signalling);
    ASSERT_OK(stack->add_storage_sync({dir.filePath(QStringLiteral("Database/Queue.sqlite"))}));
    plat::DataStack::set_default_stack(stack);

    auto first = std::make_shared<CreateNote>();
    first->title = QStringLiteral("first");
    auto second = std::make_shared<CreateNote>();
    second->title = QStringLiteral("second");
    plat::OperationQueue& action_queue = VDLActionManager::shared().action_queue;
    action_queue.add_operation(first);
    action_queue.add_operation(second);

    // The action queue starts operations by itself, so the test waits for the posting. Running
    // only the store half then leaves the first report waiting on the main queue, which holds the
    // first operation in its executing state.
    ASSERT_TRUE(await(signalling->posted));
    queues->run_store();
    EXPECT_TRUE(first->isExecuting()) << "executing until its transaction has reported";
    EXPECT_EQ(second->state(), QVRBaseOperation::State::ready);
    // No second posting has been made, so the second transaction is held back until the first
    // operation finishes, not merely until its body has run.
    EXPECT_FALSE(signalling->posted.try_acquire());

    queues->run_main(); // the first one's report
    ASSERT_TRUE(await(signalling->posted));
    queues->drain();
    action_queue.wait_until_all_operations_are_finished();
    EXPECT_EQ(note_titles(), (QStringList{"first", "second"}));
}

} // namespace
