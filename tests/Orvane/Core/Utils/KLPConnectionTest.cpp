/*
 * Drives KLPConnection against a loopback HTTP server, and KLPAsyncOperation on a bare operation
 * queue. Each request is an operation on the connection's queue, which runs at most four at once,
 * and an operation keeps its place until its work reports completion. Completions arrive while the
 * test thread is blocked, so results come back through semaphores. Tests that start work drain the
 * queue or wait for the operation before their locals go away.
 */
#include "Orvane/Core/Utils/KLPConnection.h"

#include "Orvane/Core/Utils/KLPAsyncOperation.h"
#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Foundation/Clock.h"
#include "tests/Support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

namespace {

using net_test::LoopbackHttpServer;

// Returns as soon as the signal comes and gives false only after 30 seconds. Callers wrap it in
// ASSERT_TRUE so that a missing signal ends the test before unset results are read.
bool await(std::counting_semaphore<>& signal) {
    return signal.try_acquire_for(std::chrono::seconds(30)); // a guard against hangs, not a wait
}

// Collects the arguments of one completion. The handler captures this object's address, so an
// Outcome must outlive its request; the semaphore member also keeps it from being copied or moved.
struct Outcome {
    std::optional<QByteArray> data;
    std::optional<plat::URLResponse> response;
    std::optional<plat::Error> error;
    std::counting_semaphore<> done{0};

    KLPConnection::Completion handler() {
        return [this](const auto& d, const auto& r, const auto& e) {
            data = d;
            response = r;
            error = e;
            // Released last: acquiring the semaphore makes the three writes above visible to the
            // test thread, so the fields need no mutex.
            done.release();
        };
    }
};

std::vector<std::shared_ptr<plat::Operation>> executing(const KLPConnection& connection) {
    auto ops = connection.queue().operations();
    // Filters a local copy, leaving the queue untouched. The result is a snapshot, and an
    // operation may change state right after it.
    std::erase_if(ops, [](const auto& op) { return !op->isExecuting(); });
    return ops;
}

TEST(KLPConnectionTest, OneQueueOfFourOverASessionWithThirtySecondTimeOuts) {
    KLPConnection& connection = KLPConnection::shared();
    EXPECT_EQ(&connection, &KLPConnection::shared());
    EXPECT_EQ(connection.queue().max_concurrent_operation_count(), 4);
    EXPECT_EQ(connection.mySession()->configuration().timeout_interval_for_request, 30);
    EXPECT_EQ(connection.mySession()->configuration().timeout_interval_for_resource, 30);
}

TEST(KLPConnectionTest, SuccessAndServerErrorReachTheCompletion) {
    LoopbackHttpServer server;
    KLPConnection connection;
    Outcome ok, failed;
    connection.klp_queue_connection_url(QUrl(server.url("/ok")), ok.handler());
    connection.klp_queue_connection_url(QUrl(server.url("/status/500")), failed.handler());
    ASSERT_TRUE(await(ok.done));
    ASSERT_TRUE(await(failed.done));
    EXPECT_EQ(ok.data, QByteArray("hello"));
    EXPECT_EQ(ok.response->status_code, 200);
    EXPECT_FALSE(ok.error);
    // A 500 is still a complete HTTP exchange, so it arrives as a response; the error stays unset.
    EXPECT_EQ(failed.response->status_code, 500);
    EXPECT_FALSE(failed.error);
    // The outcomes are declared after the connection and therefore destroyed before it, so the
    // operations have to finish first.
    connection.queue().wait_until_all_operations_are_finished();
}

TEST(KLPConnectionTest, UnreachableHostGivesAnErrorAndTheOperationFinishes) {
    KLPConnection connection;
    Outcome outcome;
    // Nothing listens on this port, so the connection attempt is refused.
    connection.klp_queue_connection_url(
        QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(net_test::closed_loopback_port())),
        outcome.handler());
    ASSERT_TRUE(await(outcome.done));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, int(plat::URLError::CannotConnectToHost));
    EXPECT_FALSE(outcome.data);
    connection.queue().wait_until_all_operations_are_finished();
    // A failed request must leave the queue as well, otherwise it would hold one of the four
    // places for good.
    EXPECT_EQ(connection.queue().operation_count(), 0u);
}

TEST(KLPConnectionTest, SilentServerTimesOutAfterThirtySeconds) {
    // Time is moved by hand, so the time-out is reached without a real half-minute wait.
    plat::ManualClock clock;
    plat::ScopedClock scope(clock);
    LoopbackHttpServer server;
    KLPConnection connection;
    Outcome outcome;
    // The bare-URL request asks for 60 s; the connection's 30 s apply.
    connection.klp_queue_connection_url(QUrl(server.url("/silent")), outcome.handler());
    // The request has to be under way before the clock jumps; one that started after the jump
    // would count its 30 seconds from the later time.
    ASSERT_TRUE(server.wait_for_arrivals(1));
    // 31 seconds is past the 30 second limit but short of 60, so a time-out here shows which of
    // the two applied.
    clock.advance_seconds(31);
    ASSERT_TRUE(await(outcome.done));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, int(plat::URLError::TimedOut));
    connection.queue().wait_until_all_operations_are_finished();
}

TEST(KLPConnectionTest, AFifthRequestStartsOnlyWhenOneOfFourHasCompleted) {
    LoopbackHttpServer server;
    KLPConnection connection;
    std::mutex mutex;
    std::vector<std::string> completed;
    std::counting_semaphore<> done(0);
    for (int i = 0; i < 6; ++i) {
        // Captured by value below, because this string is gone at the end of the iteration while
        // the completion runs later.
        const std::string id = std::to_string(i);
        connection.klp_queue_connection_url(QUrl(server.url(QString::fromStdString("/hold/" + id))),
                                            [&, id](const auto& data, const auto&, const auto&) {
                                                // The server answers /hold/3 with "3", which ties
                                                // each completion to its own request.
                                                EXPECT_EQ(data, QByteArray::fromStdString(id));
                                                std::lock_guard lock(mutex);
                                                completed.push_back(id);
                                                done.release();
                                            });
    }
    // Held requests stay unanswered until release() is called with their id, so the four places
    // remain taken during the checks below.
    ASSERT_TRUE(server.wait_for_arrivals(4));
    EXPECT_EQ(executing(connection).size(), 4u) << "four requests in flight, two waiting";
    EXPECT_EQ(connection.queue().operation_count(), 6u);
    EXPECT_EQ(server.arrivals().size(), 4u);

    // Requests sent in parallel may arrive in any order, so the first is not assumed to be 0.
    // Dropping the 6 characters of "/hold/" turns "/hold/2" into "2".
    const std::string first = server.arrivals().front().substr(6);
    server.release(first);
    ASSERT_TRUE(await(done));
    ASSERT_TRUE(server.wait_for_arrivals(5));
    {
        std::lock_guard lock(mutex);
        // The other three are still held, so only the released id can be in the list when the
        // fifth request arrives.
        EXPECT_EQ(completed, std::vector<std::string>{first}) << "the fifth came after the first completion";
    }
    const std::vector<std::string> arrivals = server.arrivals();
    // Counted rather than looked up by position: what matters is that 4 was sent and 5 was not.
    EXPECT_EQ(std::count(arrivals.begin(), arrivals.end(), "/hold/4"), 1) << "the queue keeps its order";
    EXPECT_EQ(std::count(arrivals.begin(), arrivals.end(), "/hold/5"), 0);

    // Covers all six ids, including the one already answered and 5, which may not have arrived
    // yet.
    for (int i = 0; i < 6; ++i)
        server.release(std::to_string(i));
    // Starts at 1 because one of the six signals was already taken above.
    for (int i = 1; i < 6; ++i)
        ASSERT_TRUE(await(done));
    connection.queue().wait_until_all_operations_are_finished();
    EXPECT_EQ(server.arrivals().size(), 6u);
}

TEST(KLPConnectionTest, CancellingStopsWaitingRequestsButNotRunningOnes) {
    LoopbackHttpServer server;
    KLPConnection connection;
    std::counting_semaphore<> done(0);
    std::atomic<int> completions{0};
    for (int i = 0; i < 5; ++i)
        connection.klp_queue_connection_url(QUrl(server.url(QStringLiteral("/hold/%1").arg(i))),
                                            [&](const auto&, const auto&, const auto&) {
                                                ++completions;
                                                done.release();
                                            });
    ASSERT_TRUE(server.wait_for_arrivals(4));
    // Keeps shared pointers to the operations, so their state can still be read after they have
    // left the queue. Index 4 is the fifth request, the one without a place.
    const auto ops = connection.queue().operations();
    ASSERT_EQ(ops.size(), 5u);
    ops[4]->cancel(); // still waiting for a place
    ops[0]->cancel(); // its request is running
    // Cancelling only sets the flag here. The operation must stay executing until its response is
    // in, or the queue would start another request beside the running ones.
    EXPECT_TRUE(ops[0]->isExecuting()) << "a running request keeps its operation executing";
    EXPECT_TRUE(ops[0]->isCancelled());
    EXPECT_FALSE(ops[0]->isFinished());

    // Id 4 is left out because its request is never sent.
    for (int i = 0; i < 4; ++i)
        server.release(std::to_string(i));
    // Four signals, not three: the operation cancelled while running still delivers its
    // completion.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(await(done));
    connection.queue().wait_until_all_operations_are_finished();
    EXPECT_TRUE(ops[0]->isFinished());
    // A cancelled operation that never started must still become finished, or the wait above would
    // not return.
    EXPECT_TRUE(ops[4]->isFinished());
    EXPECT_EQ(completions.load(), 4) << "the cancelled waiting request never ran";
    EXPECT_EQ(server.arrivals().size(), 4u);
}

// The operation on its own: it stays executing until its work completes it.
TEST(KLPAsyncOperationTest, ExecutesUntilCompletedOnce) {
    plat::OperationQueue queue("test");
    std::shared_ptr<KLPAsyncOperation> held;
    std::counting_semaphore<> started(0), finished(0);
    std::atomic<int> completion_blocks{0};
    auto op = KLPAsyncOperation::AsyncOperationWithBlock([&](KLPAsyncOperation& self) {
        // Stores an owning pointer so the test can complete the operation after the work block has
        // returned.
        held = std::static_pointer_cast<KLPAsyncOperation>(self.shared_from_this());
        started.release();
    });
    // Set before the operation is queued, so it is in place whenever the operation finishes.
    op->setCompletionBlock([&] {
        ++completion_blocks;
        finished.release();
    });
    EXPECT_TRUE(op->isAsynchronous());
    queue.add_operation(op);
    ASSERT_TRUE(await(started));
    // The work block only stored a pointer and signalled, so the operation is still waiting for
    // completeOperation().
    EXPECT_TRUE(op->isExecuting());
    EXPECT_FALSE(op->isFinished());
    held->completeOperation();
    // The repeated call must change nothing; the count of completion blocks below stays at 1.
    held->completeOperation();
    ASSERT_TRUE(await(finished));
    EXPECT_FALSE(op->isExecuting());
    EXPECT_TRUE(op->isFinished());
    queue.wait_until_all_operations_are_finished();
    EXPECT_EQ(completion_blocks.load(), 1);
}

TEST(KLPAsyncOperationTest, WorkThatCompletesAtOnceLeavesItFinishedNotExecuting) {
    plat::OperationQueue queue("test");
    auto op =
        KLPAsyncOperation::AsyncOperationWithBlock([](KLPAsyncOperation& self) { self.completeOperation(); });
    queue.add_operation(op);
    op->waitUntilFinished();
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->isExecuting());
}

TEST(KLPAsyncOperationTest, CancelledBeforeStartOnlyFinishes) {
    plat::OperationQueue queue("test");
    std::atomic<bool> ran{false};
    auto op = KLPAsyncOperation::AsyncOperationWithBlock([&](KLPAsyncOperation&) { ran = true; });
    op->cancel();
    queue.add_operation(op);
    // Returns only if the cancelled operation reaches the finished state, although its block is
    // skipped.
    op->waitUntilFinished();
    EXPECT_FALSE(ran.load());
    EXPECT_FALSE(op->isExecuting());
}

TEST(KLPAsyncOperationTest, EventOperationsCompleteRunsTheBlockAfterAll) {
    plat::OperationQueue queue("test");
    // A plain bool is enough, since the block runs before the call returns.
    bool at_once = false;
    eventOperationsComplete(queue, {}, [&] { at_once = true; });
    EXPECT_TRUE(at_once) << "an empty list calls the block before returning";

    std::vector<std::shared_ptr<KLPAsyncOperation>> pending;
    std::mutex mutex;
    std::counting_semaphore<> started(0), block_ran(0);
    std::vector<std::shared_ptr<plat::Operation>> ops;
    for (int i = 0; i < 3; ++i)
        ops.push_back(KLPAsyncOperation::AsyncOperationWithBlock([&](KLPAsyncOperation& self) {
            // The three blocks can run at the same time and share the vector. It fills in the
            // order they start, so pending[0] need not be ops[0].
            std::lock_guard lock(mutex);
            pending.push_back(std::static_pointer_cast<KLPAsyncOperation>(self.shared_from_this()));
            started.release();
        }));
    // Starts at -1 so that a block that never ran differs from one that found no finished
    // operation.
    std::atomic<int> finished_when_block_ran{-1};
    // The operations are not added to the queue separately; this call queues them along with the
    // block.
    eventOperationsComplete(queue, ops, [&] {
        finished_when_block_ran =
            int(std::count_if(ops.begin(), ops.end(), [](auto& op) { return op->isFinished(); }));
        block_ran.release();
    });
    // All three must have started before pending is indexed; after that nothing writes to it, so
    // it is read without the mutex.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(await(started));
    pending[0]->completeOperation();
    pending[1]->completeOperation();
    // With two of three complete the block must not have run; try_acquire() checks this without
    // waiting.
    EXPECT_FALSE(block_ran.try_acquire());
    pending[2]->completeOperation();
    ASSERT_TRUE(await(block_ran));
    // The count was taken inside the block, so 3 shows that every operation was already finished
    // when it ran.
    EXPECT_EQ(finished_when_block_ran.load(), 3);
    queue.wait_until_all_operations_are_finished();
}

} // namespace
