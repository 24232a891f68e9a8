/*
 * Carries an operation from pending through executing to finished, with a separate cancel flag and
 * links to the operations it depends on and those that depend on it. Changes go through
 * did_change_value_for_key() to state_changed(), which handles the first finish once: it runs the
 * completion block, then tells the queue, the waiters and the dependants, in that order. The mutex
 * guards the links, the completion block, the queue pointer and the finish flags; the state and
 * the cancel flag are atomics.
 */
#include "Platform/Dispatch/Operation.h"

#include "Platform/Dispatch/OperationQueueCore.h"
#include "Platform/Dispatch/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <mutex>

namespace plat {

namespace {
enum class BaseState { pending, executing, finished };
}

struct Operation::Private {
    mutable std::mutex mutex;
    std::condition_variable finish_reported_cv;
    std::vector<std::shared_ptr<Operation>> dependencies;
    // Weak, because a dependant already owns this operation through its `dependencies`; strong
    // links both ways would keep the two alive for ever.
    std::vector<std::weak_ptr<Operation>> dependants;
    std::function<void()> completion;
    std::shared_ptr<detail::OperationQueueCore> queue; // while the operation is in one
    bool finish_handled = false;                       // the first "finished" was seen
    bool finish_reported = false;                      // ...and its completion block ran

    std::atomic<BaseState> state{BaseState::pending};
    std::atomic<bool> cancelled{false};
};

Operation::Operation() : d(std::make_unique<Private>()) {}

Operation::~Operation() = default;

void Operation::start() {
    // A cancelled operation skips main() but still finishes, so its waiters are released and its
    // completion block runs.
    if (isCancelled()) {
        mark_finished();
        return;
    }
    mark_executing();
    main();
    mark_finished();
}

void Operation::main() {}

void Operation::cancel() {
    // exchange() returns the old flag, so of several calls at once only the first reports the
    // change. After the finish a cancel leaves the flag as it is.
    if (isFinished() || d->cancelled.exchange(true))
        return;
    did_change_value_for_key("isCancelled");
}

bool Operation::isReady() const {
    // Loops over a copy, so the mutex is not held while other operations are asked. A cancelled
    // dependency no longer holds this one back: one finished and one cancelled give true, as does
    // an empty list.
    for (const auto& dep : dependencies())
        if (!dep->isFinished() && !dep->isCancelled())
            return false;
    return true;
}

bool Operation::isExecuting() const {
    return d->state.load() == BaseState::executing;
}

bool Operation::isFinished() const {
    return d->state.load() == BaseState::finished;
}

bool Operation::isCancelled() const {
    return d->cancelled.load();
}

void Operation::addDependency(const std::shared_ptr<Operation>& op) {
    assert(op && op.get() != this && "an operation cannot depend on itself");
    const std::weak_ptr<Operation> self = weak_from_this();
    assert(!self.expired() && "operations are owned by shared_ptr");
    {
        std::lock_guard lock(d->mutex);
        if (std::find(d->dependencies.begin(), d->dependencies.end(), op) != d->dependencies.end())
            return;
        d->dependencies.push_back(op);
    }
    // The first mutex is released before the second is taken. Holding both could deadlock when two
    // threads link operations in opposite directions.
    std::lock_guard lock(op->d->mutex);
    op->d->dependants.push_back(self);
}

void Operation::removeDependency(const std::shared_ptr<Operation>& op) {
    {
        std::lock_guard lock(d->mutex);
        const auto it = std::find(d->dependencies.begin(), d->dependencies.end(), op);
        if (it == d->dependencies.end())
            return;
        d->dependencies.erase(it);
    }
    {
        std::lock_guard lock(op->d->mutex);
        // Entries whose operation no longer exists are swept out along with this one.
        std::erase_if(op->d->dependants, [this](const std::weak_ptr<Operation>& w) {
            const auto p = w.lock();
            return !p || p.get() == this;
        });
    }
    reschedule(); // may be ready now
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
    std::lock_guard lock(d->mutex);
    return d->dependencies;
}

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(d->mutex);
    d->completion = std::move(block);
}

std::function<void()> Operation::completionBlock() const {
    std::lock_guard lock(d->mutex);
    return d->completion;
}

void Operation::waitUntilFinished() {
    // Waits for the report, not for the finished state, so it returns only after the completion
    // block has run and the queue has been told. Calling it from the operation's own completion
    // block would therefore never return.
    std::unique_lock lock(d->mutex);
    d->finish_reported_cv.wait(lock, [&] { return d->finish_reported; });
}

void Operation::did_change_value_for_key(std::string_view key) {
    assert((key == "isReady" || key == "isExecuting" || key == "isFinished" || key == "isCancelled") &&
           "unknown operation key");
    (void)key;
    state_changed();
}

void Operation::mark_executing() {
    d->state.store(BaseState::executing);
    did_change_value_for_key("isExecuting");
}

void Operation::mark_finished() {
    // Only the call that changes the state reports it; a repeated finish does nothing.
    if (d->state.exchange(BaseState::finished) == BaseState::finished)
        return;
    did_change_value_for_key("isFinished");
}

void Operation::state_changed() {
    // Held for the whole call: the completion block or the queue may drop
    // the last other reference.
    const std::shared_ptr<Operation> self = weak_from_this().lock();

    bool finished_now = false;
    std::function<void()> completion;
    // Several threads may report changes at once. Testing and setting finish_handled under the
    // mutex lets just one of them take the completion block.
    if (isFinished()) {
        std::lock_guard lock(d->mutex);
        if (!d->finish_handled) {
            d->finish_handled = true;
            finished_now = true;
            completion = std::move(d->completion);
            d->completion = nullptr;
        }
    }
    if (finished_now) {
        // Run with the mutex free, so the block may call methods that lock it, such as
        // dependencies().
        if (completion)
            detail::run_work(completion);
        completion = nullptr; // its captures go before anyone is told
    }
    if (!self) {
        // Not owned by a shared_ptr: in no queue, no dependants.
        if (finished_now)
            report_finished();
        return;
    }

    std::shared_ptr<detail::OperationQueueCore> queue;
    std::vector<std::weak_ptr<Operation>> dependants;
    {
        // Both are copied so that the calls below run without the mutex; code they reach may need
        // to lock it again, as left_queue() does.
        std::lock_guard lock(d->mutex);
        queue = d->queue;
        dependants = d->dependants;
    }
    // The queue lets go first, so that a waiter that wakes finds it gone.
    if (queue)
        queue->operation_changed(self, finished_now);
    if (finished_now)
        report_finished();
    // A dependant's readiness follows this operation's finished and cancelled flags.
    for (const auto& weak : dependants)
        if (const auto dependant = weak.lock())
            dependant->reschedule();
}

void Operation::report_finished() {
    // Notifying under the mutex keeps a woken waiter from returning, and perhaps destroying the
    // operation, before notify_all() is done.
    std::lock_guard lock(d->mutex);
    d->finish_reported = true;
    d->finish_reported_cv.notify_all();
}

// The local shared_ptr keeps the queue's core alive through schedule(), even if the operation
// leaves the queue meanwhile. Outside a queue this does nothing.
void Operation::reschedule() {
    std::shared_ptr<detail::OperationQueueCore> queue;
    {
        std::lock_guard lock(d->mutex);
        queue = d->queue;
    }
    if (queue)
        queue->schedule();
}

void Operation::joined_queue(std::shared_ptr<detail::OperationQueueCore> queue) {
    std::lock_guard lock(d->mutex);
    assert(!d->queue && "an operation belongs to one queue");
    d->queue = std::move(queue);
}

// Leaves the queue pointer null, so later changes reach no queue and joined_queue() may be called
// again.
void Operation::left_queue() {
    std::shared_ptr<detail::OperationQueueCore> queue; // released outside the lock
    std::lock_guard lock(d->mutex);
    queue = std::move(d->queue);
}

} // namespace plat
