/*
 * Checks how operations move from ready to executing to finished, and how a queue orders, limits
 * and cancels them. Small operation subclasses make the timing controllable: one logs its body,
 * one stays executing until told to finish, one keeps its own state and one decides its own
 * readiness. Tests wait on a semaphore released in start() before they look at a running
 * operation, then finish it by hand and wait for the queue to drain. Bodies may run on other
 * threads, so shared results go through a mutex or atomics.
 */
#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Dispatch/Operation.h"

#include "tests/Platform/Dispatch/DispatchTestSupport.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using dispatch_test::await;

namespace {

// waitUntilFinished(), guarded: a broken build fails here instead of hanging.
bool finishes(const std::shared_ptr<plat::Operation>& op) {
    // The semaphore is shared with the detached thread, which may still be waiting after await()
    // has given up and this function has returned. The thread holds the operation for the same
    // reason.
    auto done = std::make_shared<std::counting_semaphore<>>(0);
    std::thread([op, done] {
        op->waitUntilFinished();
        done->release();
    }).detach();
    return await(*done);
}

// Records what the queue does, in order, across threads.
struct Log {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // adding.
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// A synchronous operation whose body records itself and measures how many
// bodies of its group run at once.
class BodyOp : public plat::Operation {
public:
    // The two counters go together: main() uses max_seen whenever in_flight is given. Without them
    // the body only logs.
    BodyOp(std::string name, Log& log, std::atomic<int>* in_flight = nullptr,
           std::atomic<int>* max_seen = nullptr)
        : m_name(std::move(name)), m_log(log), m_in_flight(in_flight), m_max_seen(max_seen) {}

    void main() override {
        if (m_in_flight) {
            // fetch_add returns the value before the addition, so the + 1 counts this body too.
            const int now = m_in_flight->fetch_add(1) + 1;
            int seen = m_max_seen->load();
            // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends
            // once the stored value is at least now. With now 2 and seen 1 it stores 2, unless
            // another body has stored 2 or more first.
            while (now > seen && !m_max_seen->compare_exchange_weak(seen, now)) {
            }
            for (int i = 0; i < 50; ++i) // give another body the chance to overlap
                std::this_thread::yield();
        }
        m_log.add("run " + m_name);
        if (m_in_flight)
            m_in_flight->fetch_sub(1);
    }

private:
    std::string m_name;
    // Held by reference, so the log must outlive the operation.
    Log& m_log;
    std::atomic<int>* m_in_flight;
    std::atomic<int>* m_max_seen;
};

// An asynchronous operation: start() returns while it is still executing; it
// finishes when finish() is called, from any thread.
class AsyncOp : public plat::Operation {
public:
    std::counting_semaphore<> started{0};
    std::atomic<int> starts{0};

    bool isAsynchronous() const override { return true; }
    void start() override {
        // Counted before the cancel check, so a start of a cancelled operation shows up in starts
        // although started is not released.
        ++starts;
        // A cancelled operation must still finish itself here, or whoever waits for it would wait
        // forever.
        if (isCancelled()) {
            mark_finished();
            return;
        }
        // The state changes before the semaphore is released, so a test woken by started already
        // sees isExecuting() as true.
        mark_executing();
        started.release();
    }
    void finish() { mark_finished(); }
};

TEST(Operation, DependantBecomesReadyWhenItsDependencyFinishesOrIsCancelled) {
    enum class End { finished, cancelled };
    for (End end : {End::finished, End::cancelled}) {
        SCOPED_TRACE(end == End::finished ? "finished" : "cancelled");
        Log log;
        auto dependency = std::make_shared<AsyncOp>(); // in no queue: the test drives it
        auto dependant = std::make_shared<BodyOp>("dependant", log);
        // The dependency is set before the operation enters the queue. Added the other way round,
        // the operation could start before it had anything to wait for.
        dependant->addDependency(dependency);
        plat::OperationQueue queue("test.deps");
        queue.add_operation(dependant);
        EXPECT_FALSE(dependant->isReady());
        EXPECT_EQ(queue.operation_count(), 1u);

        if (end == End::finished) {
            dependency->start();
            EXPECT_FALSE(dependant->isReady()); // executing is not enough
            dependency->finish();
        } else {
            dependency->cancel(); // never started, never finished
            EXPECT_FALSE(dependency->isFinished());
        }
        EXPECT_TRUE(dependant->isReady());
        ASSERT_TRUE(finishes(dependant));
        EXPECT_EQ(log.get(), std::vector<std::string>({"run dependant"}));
        // Cancelling a dependency releases the dependant but does not cancel it, so its body still
        // runs.
        EXPECT_FALSE(dependant->isCancelled());
    }
}

// The chain is gate, then a, then b, with b alone in the second queue. b is added first, so its
// place in the log comes from the dependency and not from the order of adding.
TEST(Operation, DependenciesWorkAcrossQueues) {
    Log log;
    plat::OperationQueue first("test.first"), second("test.second");
    auto gate = std::make_shared<AsyncOp>();
    auto a = std::make_shared<BodyOp>("a", log);
    auto b = std::make_shared<BodyOp>("b", log);
    a->addDependency(gate);
    b->addDependency(a);
    second.add_operation(b);
    // With false the call returns without waiting. Waiting here would hang, because gate finishes
    // only when the test says so.
    first.add_operations({gate, a}, false);
    ASSERT_TRUE(await(gate->started));
    EXPECT_TRUE(log.get().empty());
    gate->finish();
    ASSERT_TRUE(finishes(b));
    EXPECT_EQ(log.get(), std::vector<std::string>({"run a", "run b"}));
}

TEST(Operation, CancelledOperationIsStillStartedAndOnlyFinishes) {
    Log log;
    plat::OperationQueue queue("test.cancelled");
    auto op = std::make_shared<BodyOp>("body", log);
    std::atomic<int> completions{0};
    op->setCompletionBlock([&] { ++completions; });
    // Cancelling before the queue has the operation sets only the cancelled flag. It becomes
    // finished when the queue starts it, and its completion block still runs once.
    op->cancel();
    EXPECT_TRUE(op->isCancelled());
    EXPECT_FALSE(op->isFinished());
    queue.add_operation(op);
    ASSERT_TRUE(finishes(op));
    EXPECT_TRUE(op->isFinished());
    EXPECT_TRUE(log.get().empty()); // main() never ran
    EXPECT_EQ(completions.load(), 1);

    auto async = std::make_shared<AsyncOp>();
    async->cancel();
    queue.add_operation(async);
    ASSERT_TRUE(finishes(async));
    EXPECT_EQ(async->starts.load(), 1); // the queue called start() on the cancelled operation
}

TEST(OperationQueue, MaxConcurrencyOneRunsStrictlyOneAtATimeInOrder) {
    Log log;
    std::atomic<int> in_flight{0}, max_seen{0};
    plat::OperationQueue queue("test.serial");
    queue.set_max_concurrent_operation_count(1);
    std::vector<std::shared_ptr<plat::Operation>> ops;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        ops.push_back(std::make_shared<BodyOp>(std::to_string(i), log, &in_flight, &max_seen));
        expected.push_back("run " + std::to_string(i));
    }
    // With true the call returns after all 40 have finished, so the log and the maximum can be
    // read straight away.
    queue.add_operations(ops, true);
    EXPECT_EQ(max_seen.load(), 1);
    EXPECT_EQ(log.get(), expected);
    EXPECT_EQ(queue.operation_count(), 0u);
}

// Adds `count` asynchronous operations to `queue`, one by one.
std::vector<std::shared_ptr<AsyncOp>> add_async_ops(plat::OperationQueue& queue, int count) {
    std::vector<std::shared_ptr<AsyncOp>> ops;
    for (int i = 0; i < count; ++i) {
        ops.push_back(std::make_shared<AsyncOp>());
        queue.add_operation(ops.back());
    }
    return ops;
}

TEST(OperationQueue, AsynchronousOperationHoldsItsPlaceUntilItFinishes) {
    plat::OperationQueue queue("test.async");
    queue.set_max_concurrent_operation_count(1);
    const auto ops = add_async_ops(queue, 3);
    // operations() lists the running operation along with the waiting ones, in the order added.
    // The expected vector is rebuilt with base pointers so that the types compare.
    EXPECT_EQ(queue.operations(), std::vector<std::shared_ptr<plat::Operation>>(ops.begin(), ops.end()));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(await(ops[i]->started));
        EXPECT_TRUE(ops[i]->isExecuting());
        for (int j = i + 1; j < 3; ++j)
            EXPECT_EQ(ops[j]->starts.load(), 0) << "operation " << j << " started while " << i << " runs";
        // The running operation still counts: 3 while the first runs, then 2, then 1.
        EXPECT_EQ(queue.operation_count(), static_cast<size_t>(3 - i));
        std::thread([op = ops[i]] { op->finish(); }).join(); // finished from another thread
    }
    queue.wait_until_all_operations_are_finished();
    EXPECT_TRUE(queue.operations().empty());
}

TEST(OperationQueue, FifthOperationWaitsForOneOfFourToFinish) {
    plat::OperationQueue queue("test.four");
    queue.set_max_concurrent_operation_count(4);
    const auto ops = add_async_ops(queue, 5);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(await(ops[i]->started));
    // All four places are held by operations that have started and not finished, so the fifth
    // cannot have been started.
    EXPECT_EQ(ops[4]->starts.load(), 0);
    ops[2]->finish();
    ASSERT_TRUE(await(ops[4]->started));
    // Operation 2 has finished already. The other four must finish too, or the wait below would
    // not return.
    for (int i : {0, 1, 3, 4})
        ops[i]->finish();
    queue.wait_until_all_operations_are_finished();
}

TEST(OperationQueue, CancelAllCancelsEveryOperationYetEachIsStarted) {
    plat::OperationQueue queue("test.cancel_all");
    queue.set_max_concurrent_operation_count(1);
    Log log;
    auto running = std::make_shared<AsyncOp>();
    auto waiting = std::make_shared<BodyOp>("waiting", log);
    std::atomic<int> completions{0};
    for (auto op : std::vector<std::shared_ptr<plat::Operation>>{running, waiting}) {
        op->setCompletionBlock([&] { ++completions; });
        queue.add_operation(op);
    }
    // The cancel must hit an operation that is already executing. Had it not started yet, its
    // start() would see the flag and finish at once, and the checks below would fail.
    ASSERT_TRUE(await(running->started));
    queue.cancel_all();
    EXPECT_TRUE(running->isCancelled());
    EXPECT_TRUE(waiting->isCancelled());
    // Cancelling does not end a running asynchronous operation.
    EXPECT_TRUE(running->isExecuting());
    // The cancelled waiting operation stays in the queue, because the single place is still taken.
    // It is started once running finishes, and then finishes without running its body.
    EXPECT_EQ(queue.operation_count(), 2u);
    running->finish();
    queue.wait_until_all_operations_are_finished();
    EXPECT_TRUE(waiting->isFinished());
    EXPECT_TRUE(log.get().empty());
    EXPECT_EQ(completions.load(), 2);
}

// Keeps its own state and reports it, as an operation kit does. Its cancel()
// finishes an executing operation at once, like finish() does; the two may
// race from different threads, and the operation announces "finished" twice.
class OwnStateOp : public plat::Operation {
public:
    enum class State { ready, executing, finished };

    bool isAsynchronous() const override { return true; }
    bool isExecuting() const override { return m_state.load() == State::executing; }
    bool isFinished() const override { return m_state.load() == State::finished; }
    void start() override {
        // The new state is stored before it is announced, so whoever reacts to the announcement by
        // asking isExecuting() gets the new answer. finish() keeps the same order.
        m_state.store(State::executing);
        did_change_value_for_key("isExecuting");
        started.release();
    }
    // The base call records the cancellation first. An operation that is not executing gets no
    // more than that, while an executing one is finished here on the cancelling thread.
    void cancel() override {
        plat::Operation::cancel();
        if (isExecuting())
            finish();
    }
    void finish() {
        m_state.store(State::finished);
        did_change_value_for_key("isExecuting");
        did_change_value_for_key("isFinished");
    }

    std::counting_semaphore<> started{0};

private:
    std::atomic<State> m_state{State::ready};
};

TEST(OperationQueue, FinishingWhileBeingCancelledCompletesExactlyOnce) {
    enum class Kind { base_state, own_state };
    for (Kind kind : {Kind::base_state, Kind::own_state}) {
        SCOPED_TRACE(kind == Kind::base_state ? "state kept by the base" : "state kept by the subclass");
        plat::OperationQueue queue("test.race");
        queue.set_max_concurrent_operation_count(1);
        // The outcome depends on thread timing, so the race is repeated. Both threads and the
        // completion block refer to locals of the round, which is why each round joins and drains
        // before it ends.
        for (int round = 0; round < 200; ++round) {
            std::shared_ptr<plat::Operation> op;
            // A common finisher and semaphore pointer let one loop drive two unrelated subclasses.
            // The semaphore lives inside the operation, which op keeps alive for the round.
            std::function<void()> finish;
            std::counting_semaphore<>* started;
            if (kind == Kind::base_state) {
                auto async = std::make_shared<AsyncOp>();
                // The base's cancel() leaves a running operation alone; this
                // finisher stands in for a cancel that ends it.
                finish = [async] { async->finish(); };
                started = &async->started;
                op = async;
            } else {
                auto own = std::make_shared<OwnStateOp>();
                finish = [own] { own->finish(); };
                started = &own->started;
                op = own;
            }
            std::atomic<int> completions{0};
            op->setCompletionBlock([&] { ++completions; });
            auto next = std::make_shared<AsyncOp>(); // must start exactly once, after op
            queue.add_operations({op, next}, false);
            ASSERT_TRUE(await(*started));

            // Both threads spin on this flag and are let go together, so that finish and cancel
            // overlap as closely as possible.
            std::atomic<bool> go{false};
            std::thread finisher([&] {
                while (!go.load()) {
                }
                finish();
            });
            std::thread canceller([&] {
                while (!go.load()) {
                }
                op->cancel();
                if (kind == Kind::base_state)
                    finish();
            });
            go = true;
            finisher.join();
            canceller.join();

            ASSERT_TRUE(finishes(op));
            // With one place in the queue, next can start only after op has given up its place.
            ASSERT_TRUE(await(next->started));
            EXPECT_EQ(completions.load(), 1);
            next->finish();
            queue.wait_until_all_operations_are_finished();
            // Checked after the queue has drained. A place freed twice by the double finish could
            // have started next a second time.
            EXPECT_EQ(next->starts.load(), 1);
            ASSERT_EQ(queue.operation_count(), 0u);
        }
    }
}

// Readiness decided by the subclass, announced when it changes.
class GatedOp : public plat::Operation {
public:
    // Both conditions must hold: the gate is open and the base finds the operation ready.
    bool isReady() const override { return m_open.load() && plat::Operation::isReady(); }
    void open() {
        // The flag is set before the announcement, because a queue that asks isReady() in response
        // must already see true.
        m_open = true;
        did_change_value_for_key("isReady");
    }
    void main() override { ran = true; }
    std::atomic<bool> ran{false};

private:
    std::atomic<bool> m_open{false};
};

TEST(OperationQueue, SubclassReadinessIsFollowedWhenAnnounced) {
    plat::OperationQueue queue("test.gated");
    auto gated = std::make_shared<GatedOp>();
    auto after = std::make_shared<AsyncOp>();
    queue.add_operations({gated, after}, false);
    ASSERT_TRUE(await(after->started)); // a later ready operation is not held up
    // gated was added first and is still waiting for its gate, which shows that the order of
    // adding does not override readiness.
    EXPECT_FALSE(gated->ran.load());
    gated->open();
    ASSERT_TRUE(finishes(gated));
    EXPECT_TRUE(gated->ran.load());
    after->finish();
    queue.wait_until_all_operations_are_finished();
}

} // namespace
