/*
 * Exercises the operation kit on a real queue: first single operations on their way through ready,
 * executing and finished, then chains of children run by a parent. StepOp stands in for work and
 * counts runs of its body and blocks; ChainOp hands its children to run_chain, and the mode
 * decides what result the parent takes from them. Bodies run on the queue's threads, so tests wait
 * for a semaphore or for the operation before they look at it. The lines in the application log
 * are checked as part of the behaviour.
 */
#include "Vardelle/Store/QVRBaseOperation.h"

#include "Platform/Foundation/Clock.h"
#include "Vardelle/Store/ApplicationErrors.h"
#include "tests/Vardelle/Store/OperationTestSupport.h"
#include "tests/Vardelle/Store/StoreTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>

namespace {

using Ptr = QVRBaseOperation::Ptr;
using OperationList = QVRBaseOperation::OperationList;
using namespace vardelle_test;

// Compared by value, so the copy that has travelled through a chain still matches.
const plat::Error kError = make_error(generic_error::note_does_not_exist);

// Runs its children with run_chain.
class ChainOp : public QVRBaseOperation {
public:
    // These fields are read in execute, so a test sets them before it queues the operation.
    OperationList children;
    chain_mode mode = chain_mode::op_none;
    const std::type_info* cls = nullptr;
    // -1 means that the callback never ran, which an empty chain, reporting 0, could not show
    // otherwise. Atomic because the callback and the test may be on different threads.
    std::atomic<int> children_reported{-1};

    // Returning does not finish the operation: it stays executing until run_chain has the outcome
    // of the children.
    plat::Result<void> execute() override {
        run_chain(children, mode, cls,
                  [this](const OperationList& list) { children_reported = int(list.size()); });
        return {};
    }
};

class OperationKitTest : public ::testing::Test {
protected:
    // The log is shared by the whole program, so lines of an earlier test must go.
    void SetUp() override { app_log().clear(); }
    // Keeps operations from running on into the next test and its log. An operation left executing
    // would hang here, so tests that hold one must cancel or finish it.
    void TearDown() override { queue.wait_until_all_operations_are_finished(); }

    void run(const Ptr& op) {
        queue.add_operation(op);
        op->waitUntilFinished();
    }

    plat::OperationQueue queue;
};

TEST(OperationStateTest, RawValues) {
    EXPECT_EQ(QVRBaseOperation::raw_value(QVRBaseOperation::State::executing), "Executing");
    EXPECT_EQ(QVRBaseOperation::state_from_raw("Finished"), QVRBaseOperation::State::finished);
    EXPECT_EQ(QVRBaseOperation::state_from_raw("Ready"), QVRBaseOperation::State::ready);
    // Case counts, and an unknown text gives no state instead of a default.
    EXPECT_FALSE(QVRBaseOperation::state_from_raw("finished"));
    EXPECT_FALSE(QVRBaseOperation::state_from_raw(""));
}

TEST_F(OperationKitTest, LabelsAndDescription) {
    auto op = std::make_shared<StepOp>();
    // The parts are: a dash per level, the depth, the class, the result, the error and the
    // cancelled flag. At depth 0 there are no dashes, so the text begins with the space.
    EXPECT_EQ(op->description(), " 0 StepOp nil nil isCancelled false");

    auto child = std::make_shared<StepOp>();
    auto grandchild = std::make_shared<OtherStepOp>();
    op->add_child_operations({child});
    child->add_child_operations({grandchild});
    EXPECT_EQ(child->label(), "- 1 StepOp");
    EXPECT_EQ(grandchild->label(), "-- 2 OtherStepOp");
    EXPECT_EQ(op->children_ops(), OperationList{child});
    // An empty list adds nothing and does not replace the children already there.
    op->add_child_operations({});
    EXPECT_EQ(op->children_ops().size(), 1u);

    // Finishing drops the parent link and the children.
    grandchild->finish(plat::Value("r"), std::nullopt, true);
    // The depth comes from the parent link, so it falls from 2 to 0 once that link is dropped.
    EXPECT_EQ(grandchild->label(), " 0 OtherStepOp");
    EXPECT_EQ(grandchild->description(), " 0 OtherStepOp \"r\" nil isCancelled false");
    child->finish(std::nullopt, std::nullopt, true);
    EXPECT_TRUE(child->children_ops().empty());
    op->finish(std::nullopt, std::nullopt, true);
}

// The inner block lets go of the last pointers, so the destructor has written its line before the
// log is read. Only `op` has its log switched on, hence one line; it shows depth 0 because
// finishing has already parted it from the parent.
TEST_F(OperationKitTest, OperationLogSaysWhenItGoes) {
    {
        auto parent = std::make_shared<StepOp>();
        auto op = std::make_shared<OtherStepOp>();
        parent->add_child_operations({op});
        op->enable_op_log = true;
        op->finish(std::nullopt, std::nullopt, true);
        parent->finish(std::nullopt, std::nullopt, true);
    }
    EXPECT_EQ(app_log().lines(), QStringList{"V deinit  0 OtherStepOp"});
}

TEST_F(OperationKitTest, BodyThatNeverFinishesKeepsItsPlace) {
    queue.set_max_concurrent_operation_count(1);
    std::binary_semaphore started{0};
    auto idle = std::make_shared<StepOp>();
    // The body returns without calling finish, so the operation goes on occupying the only slot of
    // the queue.
    idle->body = staying_executing(started);
    auto next = std::make_shared<StepOp>();
    queue.add_operation(idle);
    queue.add_operation(next);
    ASSERT_TRUE(await(started));

    EXPECT_EQ(idle->state(), QVRBaseOperation::State::executing);
    EXPECT_TRUE(idle->isExecuting());
    EXPECT_EQ(queue.operation_count(), 2u);
    EXPECT_EQ(next->state(), QVRBaseOperation::State::ready) << "the serial queue is held";
    EXPECT_EQ(next->runs, 0);

    // Cancelling is what frees the slot; without it the wait below would never end.
    idle->cancel();
    queue.wait_until_all_operations_are_finished();
    EXPECT_EQ(next->runs, 1);
}

TEST_F(OperationKitTest, FinishingTwice) {
    auto op = std::make_shared<StepOp>();
    // finish works on an operation that was never queued.
    op->finish(plat::Value("first"), std::nullopt, true);
    EXPECT_TRUE(op->isFinished());
    EXPECT_EQ(op->completes, 1);

    // The second call is dropped as a whole: neither its result nor its error is taken, and the
    // warning shows the result of the first.
    op->finish(plat::Value("second"), kError, true);
    EXPECT_EQ(op->result(), plat::Value("first"));
    EXPECT_FALSE(op->error());
    EXPECT_EQ(app_log().starting_with("W operation already finished "),
              QStringList{"W operation already finished  0 StepOp \"first\" nil isCancelled false"});
    EXPECT_EQ(op->completes, 1);
    EXPECT_EQ(op->ends, 1);
}

TEST_F(OperationKitTest, CancellingAnExecutingOperationFinishesItAtOnce) {
    std::binary_semaphore started{0};
    auto op = std::make_shared<StepOp>();
    op->body = staying_executing(started);
    queue.add_operation(op);
    ASSERT_TRUE(await(started));

    // Nothing else would end this operation, so the checks right after show that cancel itself
    // finishes it and runs both blocks before it returns.
    op->cancel();
    EXPECT_TRUE(op->isFinished());
    EXPECT_TRUE(op->isCancelled());
    EXPECT_FALSE(op->result());
    EXPECT_FALSE(op->error());
    EXPECT_EQ(op->completes, 1);
    EXPECT_EQ(op->ends, 1);

    // A completion arriving afterwards (a transaction's report) changes
    // nothing and logs nothing.
    op->finish(plat::Value("late"), kError, true);
    EXPECT_FALSE(op->result());
    EXPECT_FALSE(op->error());
    EXPECT_EQ(op->completes, 1);
    EXPECT_TRUE(app_log().lines().isEmpty()) << app_log().lines().join('\n').toStdString();

    // Unlike the late finish, a second cancel is reported.
    op->cancel();
    EXPECT_EQ(app_log().lines(), QStringList{"W cannot cancel op isFinished  0 StepOp"});
}

TEST_F(OperationKitTest, CancellingAReadyOperationSettlesItButLeavesItReady) {
    auto op = std::make_shared<StepOp>();
    op->body = finishing_with(plat::Value("never"));
    // Nothing has been queued yet. The blocks run now, but the state stays ready, so the operation
    // can still be put on a queue.
    op->cancel();
    EXPECT_TRUE(op->isCancelled());
    EXPECT_EQ(op->state(), QVRBaseOperation::State::ready);
    EXPECT_EQ(op->completes, 1);
    EXPECT_EQ(op->ends, 1);

    // The queue takes the cancelled operation and brings it to finished without running the body
    // or repeating the blocks.
    run(op);
    EXPECT_TRUE(op->isFinished());
    EXPECT_EQ(op->runs, 0);
    EXPECT_EQ(op->completes, 1) << "blocks run once";
    EXPECT_EQ(op->ends, 1);
    EXPECT_FALSE(op->result());
    EXPECT_TRUE(app_log().lines().isEmpty());
}

TEST_F(OperationKitTest, CancellingAnOperationThatIsNotReady) {
    std::binary_semaphore started{0};
    auto first = std::make_shared<StepOp>();
    first->body = staying_executing(started);
    auto second = std::make_shared<StepOp>();
    second->addDependency(first);
    // With false the call returns at once. Waiting for the operations here would block for good,
    // because `first` ends only when the test finishes it.
    queue.add_operations({first, second}, false);
    ASSERT_TRUE(await(started));

    // An operation still waiting for a dependency is marked as cancelled but not settled: its
    // blocks hold off until the dependency has finished and the queue reaches it.
    second->cancel();
    EXPECT_TRUE(second->isCancelled());
    EXPECT_EQ(second->completes, 0);
    EXPECT_EQ(app_log().lines(), QStringList{"W cannot cancel op not ready  0 StepOp"});

    first->finish(plat::Value("a"), std::nullopt, true);
    second->waitUntilFinished();
    EXPECT_EQ(second->runs, 0);
    EXPECT_EQ(second->completes, 1);
}

TEST_F(OperationKitTest, EnsureExecutionIgnoresCancelAndTheChain) {
    auto failed = std::make_shared<StepOp>();
    failed->body = finishing_with_error(kError);
    auto sure = std::make_shared<StepOp>();
    sure->ensure_execution = true;
    sure->body = finishing_with(plat::Value("done"));
    // For an ordinary step a failed first dependency means being cancelled. With ensure_execution
    // neither that nor the cancel below has any effect.
    sure->addDependency(failed);

    sure->cancel();
    EXPECT_FALSE(sure->isCancelled());
    EXPECT_EQ(sure->completes, 0);
    queue.add_operations({failed, sure}, false);
    sure->waitUntilFinished();
    EXPECT_EQ(sure->runs, 1);
    EXPECT_EQ(sure->result(), plat::Value("done"));
}

TEST_F(OperationKitTest, FailingBlocksAndBodies) {
    auto input_fails = std::make_shared<StepOp>();
    // The input block runs ahead of the body, so its error keeps the body from starting and leaves
    // the operation cancelled with that error.
    input_fails->set_input_block([](QVRBaseOperation&) { return plat::Result<void>(kError); });
    run(input_fails);
    EXPECT_EQ(input_fails->runs, 0);
    EXPECT_EQ(input_fails->error(), kError);
    EXPECT_TRUE(input_fails->isCancelled());

    app_log().clear();
    auto body_fails = std::make_shared<StepOp>();
    body_fails->body = [](StepOp&) {
        return plat::Result<void>(make_error(operation_error::invalid_parameter));
    };
    run(body_fails);
    EXPECT_FALSE(body_fails->result());
    EXPECT_TRUE(is_error(*body_fails->error(), operation_error::invalid_parameter));
    // A body that returns an error gives two lines: one for the failed body, with the full
    // description, and one for the error taken over by the operation.
    const QStringList lines = app_log().lines();
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("E operation error  0 StepOp nil nil isCancelled false The operation"));
    EXPECT_TRUE(lines[1].startsWith("E op_error  0 StepOp The operation"));

    // The first error wins on the operation itself; log_error off keeps it quiet.
    app_log().clear();
    auto twice = std::make_shared<StepOp>();
    twice->log_error = false;
    twice->finish(std::nullopt, kError, false);
    twice->finish(std::nullopt, make_error(generic_error::generic), true);
    EXPECT_EQ(twice->error(), kError);
    EXPECT_TRUE(app_log().lines().isEmpty());

    // An execute block stands in for the body.
    auto with_block = std::make_shared<StepOp>();
    // The block has the same duty as a body: it must call finish itself, or the operation stays
    // executing. `runs` remains 0 because StepOp's execute is never entered.
    with_block->set_execute_block([](QVRBaseOperation& op) {
        op.finish(plat::Value(7), std::nullopt, true);
        return plat::Result<void>{};
    });
    run(with_block);
    EXPECT_EQ(with_block->runs, 0);
    EXPECT_EQ(with_block->result(), plat::Value(7));
}

// One child of a chain: what its body does and its chain flags.
struct Child {
    // `kind` and `v` stay first, because val, none and err fill them by position.
    enum Kind { value, no_result, error } kind = value;
    plat::Value v;
    bool other_class = false;
    // The table copies these three flags onto every step, so the defaults here apply and not those
    // of the operation class.
    bool interrupt_on_result = false;
    bool error_interrupt = true;
    bool cancel_interrupt = true;
};
Child val(plat::Value v) {
    return {Child::value, std::move(v)};
}
Child none() {
    return {Child::no_result, {}};
}
Child err() {
    return {Child::error, {}};
}

// Rows name their fields, which C++ allows only in the order of declaration. `ran` and `cancelled`
// need one entry per child, as the loop indexes them by child. A row that leaves out `result`
// expects the parent to have none.
struct ChainRow {
    const char* name;
    std::vector<Child> children;
    chain_mode mode;
    bool with_class = false; // OtherStepOp for op_class
    std::optional<plat::Value> result = std::nullopt;
    bool parent_error = false;
    std::vector<int> ran; // per child
    std::vector<bool> cancelled;
};

// The modes differ in how they treat gaps and lists. For a, nothing, b op_map gives [a, b].
// op_last takes the last child as it is, so a, nothing gives nothing, while op_last_good goes back
// to the nearest result. op_reduce opens each list once: [a, b], c, [[a, b]] becomes [a, b, c, [a,
// b]].
TEST_F(OperationKitTest, ChainTable) {
    const plat::ValueList ab{plat::Value("a"), plat::Value("b")};
    Child interrupting = val("a");
    // Belongs to the child that yields the result: it stops those after it.
    interrupting.interrupt_on_result = true;
    Child tolerant = val("b");
    // Belongs to the later child: it says whether a failure before it stops it, not whether its
    // own failure stops others.
    tolerant.error_interrupt = false;
    Child tolerant_of_cancel = val("c");
    // A child reacts to the one just before it. After a failure, b is cancelled; c follows a
    // cancelled step and not a failed one, so this flag alone lets it run, which gives {1, 0, 1}.
    tolerant_of_cancel.cancel_interrupt = false;
    Child other = val("o");
    other.other_class = true;
    Child other_failing = err();
    other_failing.other_class = true;

    const std::vector<ChainRow> rows = {
        {.name = "first fails: the rest cancel, parent gets the error",
         .children = {err(), val("b"), val("c")},
         .mode = chain_mode::op_last,
         .parent_error = true,
         .ran = {1, 0, 0},
         .cancelled = {false, true, true}},
        {.name = "last fails",
         .children = {val("a"), err()},
         .mode = chain_mode::op_map,
         .parent_error = true,
         .ran = {1, 1},
         .cancelled = {false, false}},
        {.name = "interrupt on result stops the chain",
         .children = {interrupting, val("b"), val("c")},
         .mode = chain_mode::op_last_good,
         .result = plat::Value("a"),
         .ran = {1, 0, 0},
         .cancelled = {false, true, true}},
        {.name = "interrupt without a result does not",
         .children = {[] {
                          // The flag alone stops nothing; the child must also have a result, so b
                          // still runs.
                          Child c = none();
                          c.interrupt_on_result = true;
                          return c;
                      }(),
                      val("b")},
         .mode = chain_mode::op_last,
         .result = plat::Value("b"),
         .ran = {1, 1},
         .cancelled = {false, false}},
        {.name = "error_interrupt_chain off runs on",
         .children = {err(), tolerant},
         .mode = chain_mode::op_last,
         .parent_error = true,
         .ran = {1, 1},
         .cancelled = {false, false}},
        {.name = "cancel_interrupt_chain off runs after a cancelled one",
         .children = {err(), val("b"), tolerant_of_cancel},
         .mode = chain_mode::op_last,
         .parent_error = true,
         .ran = {1, 0, 1},
         .cancelled = {false, true, false}},
        {.name = "op_none",
         .children = {val("a"), val("b")},
         .mode = chain_mode::op_none,
         .ran = {1, 1},
         .cancelled = {false, false}},
        {.name = "op_map leaves out missing results",
         .children = {val("a"), none(), val("b")},
         .mode = chain_mode::op_map,
         .result = plat::Value(ab),
         .ran = {1, 1, 1},
         .cancelled = {false, false, false}},
        {.name = "op_map of nothing is an empty list",
         .children = {none()},
         .mode = chain_mode::op_map,
         .result = plat::Value(plat::ValueList{}),
         .ran = {1},
         .cancelled = {false}},
        {.name = "op_reduce splices lists one level",
         .children = {val(ab), val("c"), val(plat::ValueList{plat::Value(ab)})},
         .mode = chain_mode::op_reduce,
         .result = plat::Value(
             plat::ValueList{plat::Value("a"), plat::Value("b"), plat::Value("c"), plat::Value(ab)}),
         .ran = {1, 1, 1},
         .cancelled = {false, false, false}},
        {.name = "op_last",
         .children = {val("a"), none()},
         .mode = chain_mode::op_last,
         .ran = {1, 1},
         .cancelled = {false, false}},
        {.name = "op_last_good searches back",
         .children = {val("a"), val("b"), none()},
         .mode = chain_mode::op_last_good,
         .result = plat::Value("b"),
         .ran = {1, 1, 1},
         .cancelled = {false, false, false}},
        {.name = "op_first",
         .children = {val("a"), val("b")},
         .mode = chain_mode::op_first,
         .result = plat::Value("a"),
         .ran = {1, 1},
         .cancelled = {false, false}},
        {.name = "op_class takes the exact class",
         .children = {val("a"), other, val("c")},
         .mode = chain_mode::op_class,
         .with_class = true,
         .result = plat::Value("o"),
         .ran = {1, 1, 1},
         .cancelled = {false, false, false}},
        {.name = "op_class without a match",
         .children = {val("a")},
         .mode = chain_mode::op_class,
         .with_class = true,
         .ran = {1},
         .cancelled = {false}},
        {.name = "op_class without a class",
         .children = {val("a")},
         .mode = chain_mode::op_class,
         .ran = {1},
         .cancelled = {false}},
        {.name = "empty chain",
         .children = {},
         .mode = chain_mode::op_map,
         .result = plat::Value(plat::ValueList{}),
         .ran = {},
         .cancelled = {}},
    };

    for (const ChainRow& row : rows) {
        SCOPED_TRACE(row.name);
        app_log().clear();
        // Every row builds new operations, because a finished one can't run again.
        auto parent = std::make_shared<ChainOp>();
        parent->mode = row.mode;
        parent->cls = row.with_class ? &typeid(OtherStepOp) : nullptr;
        std::vector<std::shared_ptr<StepOp>> steps;
        for (const Child& c : row.children) {
            // Both branches become a pointer to StepOp, but the object keeps its own class, and
            // that is what op_class compares.
            auto step = c.other_class ? std::make_shared<OtherStepOp>() : std::make_shared<StepOp>();
            switch (c.kind) {
            case Child::value:
                step->body = finishing_with(c.v);
                break;
            case Child::no_result:
                step->body = finishing_with(std::nullopt);
                break;
            case Child::error:
                step->body = finishing_with_error(kError);
                break;
            }
            step->interrupt_chain_on_result = c.interrupt_on_result;
            step->error_interrupt_chain = c.error_interrupt;
            step->cancel_interrupt_chain = c.cancel_interrupt;
            // Kept separately because the parent lets go of its children when it finishes, and the
            // list of the parent doesn't give access to the counters.
            steps.push_back(step);
            parent->children.push_back(step);
        }
        int parent_completes = 0;
        parent->set_complete_block([&](QVRBaseOperation&) { ++parent_completes; });

        run(parent);
        EXPECT_EQ(parent->result(), row.result);
        EXPECT_EQ(parent->error().has_value(), row.parent_error);
        if (row.parent_error) {
            EXPECT_EQ(parent->error(), kError);
            // Marks an error that climbed from a child, as opposed to one the operation got
            // itself.
            EXPECT_TRUE(parent->propagated_error);
        }
        // A failing or interrupted chain cancels children, not the parent.
        EXPECT_FALSE(parent->isCancelled());
        EXPECT_EQ(parent_completes, 1);
        // The callback gets the whole list in every row, with failed and cancelled children
        // included.
        EXPECT_EQ(parent->children_reported, int(steps.size()));
        EXPECT_TRUE(parent->children_ops().empty());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(steps[i]->isFinished());
            EXPECT_EQ(steps[i]->runs, row.ran[i]);
            EXPECT_EQ(steps[i]->isCancelled(), row.cancelled[i]);
            // Cancelled children run their complete block as well, once each.
            EXPECT_EQ(steps[i]->completes, 1);
        }
        const QStringList warnings = app_log().starting_with("W ");
        // op_class with nothing to look for is the one case that warns, and the text is compared
        // letter by letter.
        if (row.mode == chain_mode::op_class && !row.with_class)
            EXPECT_EQ(warnings, QStringList{"W  0 ChainOp op_class witohut a class"});
        else
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    }
}

TEST_F(OperationKitTest, OpClassCarriesTheChildsError) {
    auto parent = std::make_shared<ChainOp>();
    parent->mode = chain_mode::op_class;
    parent->cls = &typeid(OtherStepOp);
    auto plain = std::make_shared<StepOp>();
    plain->body = finishing_with(plat::Value("a"));
    auto other = std::make_shared<OtherStepOp>();
    other->body = finishing_with_error(kError);
    // With this off the error does not climb by itself. The parent can get it only because
    // op_class picks this child and takes over its error along with its missing result.
    other->propagate_error_to_parent = false;
    other->error_interrupt_chain = false;
    parent->children = {other, plain};
    // Lets `plain` run although the step before it failed.
    plain->error_interrupt_chain = false;
    run(parent);
    EXPECT_FALSE(parent->result());
    EXPECT_EQ(parent->error(), kError);
    EXPECT_FALSE(parent->propagated_error) << "the error came through op_class, not from below";
}

TEST_F(OperationKitTest, ErrorReachesEveryAncestorLatestWins) {
    // grandparent -> parent -> [first fails, second runs on and fails too]
    const plat::Error later = make_error(generic_error::label_does_not_exist);
    auto grandparent = std::make_shared<ChainOp>();
    auto parent = std::make_shared<ChainOp>();
    auto first = std::make_shared<StepOp>();
    first->body = finishing_with_error(kError);
    auto second = std::make_shared<StepOp>();
    // Without this the second step would be cancelled and there would be no later error to
    // compare.
    second->error_interrupt_chain = false;
    second->body = finishing_with_error(later);
    grandparent->children = {parent};
    parent->children = {first, second};
    run(grandparent);

    EXPECT_EQ(first->error(), kError);
    EXPECT_EQ(second->error(), later);
    // The first failure puts kError on both ancestors and the second replaces it, whereas an
    // operation's own error is kept from the first finish.
    EXPECT_EQ(parent->error(), later) << "an ancestor holds the latest error from below";
    EXPECT_EQ(grandparent->error(), later);
    EXPECT_TRUE(parent->propagated_error);
    EXPECT_TRUE(grandparent->propagated_error);
    EXPECT_FALSE(first->propagated_error);
    EXPECT_FALSE(grandparent->result());
    // One line for each failing step, both at depth 2.
    EXPECT_EQ(app_log().starting_with("E op_error -- 2 StepOp ").size(), 2)
        << app_log().lines().join('\n').toStdString();
}

TEST_F(OperationKitTest, OnlyTheFirstDependencyInterrupts) {
    auto failed = std::make_shared<StepOp>();
    failed->body = finishing_with_error(kError);
    auto fine = std::make_shared<StepOp>();
    fine->body = finishing_with(plat::Value("ok"));
    auto later = std::make_shared<StepOp>();
    later->body = finishing_with(plat::Value("ran"));
    // The order of these two calls is the point: `fine` is the first dependency, so the failure of
    // the second is waited for but does not interrupt.
    later->addDependency(fine);
    later->addDependency(failed);
    queue.add_operations({failed, fine, later}, false);
    later->waitUntilFinished();
    EXPECT_EQ(later->runs, 1);
    EXPECT_EQ(later->result(), plat::Value("ran"));

    // A first dependency that is not of the kit never interrupts.
    auto plain = std::make_shared<plat::Operation>();
    // Even a cancelled plain operation leaves the step after it alone.
    plain->cancel();
    auto after_plain = std::make_shared<StepOp>();
    after_plain->addDependency(plain);
    queue.add_operations({plain, after_plain}, false);
    after_plain->waitUntilFinished();
    EXPECT_EQ(after_plain->runs, 1);
}

TEST_F(OperationKitTest, CancellingAParentCancelsItsChildren) {
    std::binary_semaphore started{0};
    auto parent = std::make_shared<ChainOp>();
    parent->mode = chain_mode::op_map;
    auto first = std::make_shared<StepOp>();
    first->body = staying_executing(started);
    auto second = std::make_shared<StepOp>();
    auto third = std::make_shared<StepOp>();
    parent->children = {first, second, third};
    queue.add_operation(parent);
    ASSERT_TRUE(await(started));

    // At this moment the first child is executing and the others are waiting behind it, so the
    // cancel meets children in different states.
    parent->cancel();
    EXPECT_TRUE(parent->isFinished());
    EXPECT_TRUE(parent->isCancelled());
    parent->waitUntilFinished();
    // The last child is settled on the queue's own time, so the counters are read only after
    // waiting for it.
    third->waitUntilFinished();
    EXPECT_TRUE(first->isCancelled());
    EXPECT_EQ(second->runs, 0);
    EXPECT_EQ(third->runs, 0);
    EXPECT_EQ(third->completes, 1);
    EXPECT_FALSE(parent->result());
    // The chain coming to its end must not count as a second finish of the parent that was
    // cancelled.
    EXPECT_TRUE(app_log().starting_with("W operation already finished").isEmpty());
}

TEST_F(OperationKitTest, RunChainThen) {
    class ThenOp : public QVRBaseOperation {
    public:
        OperationList children;
        std::atomic<int> handled{0};
        plat::Result<void> execute() override {
            // Here no mode picks the result: the callback must call finish itself. It runs only if
            // the chain had no error, which the second half shows with `handled` still 0 and the
            // error on the parent. back() needs at least one child, which both cases supply.
            run_chain_then(children, [this](const OperationList& list) {
                ++handled;
                finish(list.back()->result(), std::nullopt, true);
            });
            return {};
        }
    };
    auto ok = std::make_shared<ThenOp>();
    auto step = std::make_shared<StepOp>();
    step->body = finishing_with(plat::Value("x"));
    ok->children = {step};
    run(ok);
    EXPECT_EQ(ok->handled, 1);
    EXPECT_EQ(ok->result(), plat::Value("x"));

    auto failing = std::make_shared<ThenOp>();
    auto bad = std::make_shared<StepOp>();
    bad->body = finishing_with_error(kError);
    failing->children = {bad};
    run(failing);
    EXPECT_EQ(failing->handled, 0);
    EXPECT_FALSE(failing->result());
    EXPECT_EQ(failing->error(), kError);
}

// A transaction's completion and a cancel from the interface may arrive at
// the same time: exactly one of them ends the operation, its blocks run once.
TEST_F(OperationKitTest, FinishRacingCancelEndsOnce) {
    // Which side wins depends on timing, so many rounds give both orders a chance.
    for (int i = 0; i < 200; ++i) {
        std::binary_semaphore started{0};
        auto op = std::make_shared<StepOp>();
        op->body = staying_executing(started);
        queue.add_operation(op);
        // Both sides must meet an executing operation; cancelling one that is still ready would
        // take another path.
        ASSERT_TRUE(await(started));

        std::thread reporter([&] { op->finish(plat::Value("r"), std::nullopt, true); });
        op->cancel();
        // The thread uses the local `op` by reference, so it has to end before the round does.
        reporter.join();
        op->waitUntilFinished();

        EXPECT_EQ(op->completes, 1);
        EXPECT_EQ(op->ends, 1);
        EXPECT_TRUE(op->isFinished());
        // Exactly one of the two is true: either "r" arrived and the operation is not cancelled,
        // or it is cancelled and has no result.
        EXPECT_NE(op->result().has_value(), op->isCancelled()) << "either the result or the cancel, not both";
    }
    EXPECT_TRUE(app_log().starting_with("W operation already finished").isEmpty());
}

TEST_F(OperationKitTest, DelayOperationFinishesAfterItsSeconds) {
    // Tells the test once the delay has been scheduled, which is when it
    // starts counting.
    class SignallingDelay : public QVRDelayOperation {
    public:
        std::binary_semaphore scheduled{0};
        plat::Result<void> execute() override {
            // The signal comes after scheduling. If the test moved the clock on before that, the
            // two seconds would count from the later time and the steps below would not reach the
            // end.
            auto r = QVRDelayOperation::execute();
            scheduled.release();
            return r;
        }
    };
    plat::ManualClock clock;
    // The manual clock is in place before the operation is queued, so the delay is measured on it
    // and no real time has to pass.
    plat::ScopedClock scope(clock);
    auto delay = std::make_shared<SignallingDelay>();
    delay->seconds = 2;
    std::binary_semaphore finished{0};
    delay->set_complete_block([&](QVRBaseOperation&) { finished.release(); });
    queue.add_operation(delay);
    ASSERT_TRUE(await(delay->scheduled));
    clock.advance_seconds(1.9);
    EXPECT_FALSE(delay->isFinished());
    // 1.9 seconds are short of the 2 set above; with 0.2 more the clock stands at 2.1 and the
    // delay is over.
    clock.advance_seconds(0.2);
    ASSERT_TRUE(await(finished));
    delay->waitUntilFinished();
    EXPECT_FALSE(delay->result());
    EXPECT_FALSE(delay->error());
}

} // namespace
