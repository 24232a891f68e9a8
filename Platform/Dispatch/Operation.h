#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace plat {

namespace detail {
class OperationQueueCore;
}

// A unit of work run by an OperationQueue. Operations are owned by shared_ptr.
//
// Life: ready -> executing -> finished. The queue calls start() once, when
// isReady() holds; the default start() runs main() between marking the
// operation executing and finished, and only marks it finished when it was
// cancelled before it started. A cancelled operation is still started by its
// queue: cancelling only sets a flag that start() and main() look at.
//
// Subclasses may keep their own state, overriding start, main, isReady,
// isExecuting, isFinished and cancel. Whenever one of those flags changes they
// announce it with did_change_value_for_key(), which tells the queue and the
// operations depending on this one. Asynchronous operations return from
// start() while still executing and finish later, from any thread.
//
// However often "isFinished" is announced, the first announcement that finds
// isFinished() true is the only one that counts: the completion block runs
// once, the queue releases the operation once, waiters wake once.
class Operation : public std::enable_shared_from_this<Operation> {
public:
    Operation();
    virtual ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    virtual void start();
    // The body; does nothing here.
    virtual void main();
    // Sets the cancelled flag (not on a finished operation) and announces it.
    // Does not stop a running body.
    virtual void cancel();

    // True when every dependency has finished or was cancelled.
    virtual bool isReady() const;
    virtual bool isExecuting() const;
    virtual bool isFinished() const;
    virtual bool isAsynchronous() const { return false; }
    bool isCancelled() const;

    // This operation becomes ready only after `op` has finished or was
    // cancelled. Add dependencies before adding the operation to a queue. The
    // operations may live on different queues.
    void addDependency(const std::shared_ptr<Operation>& op);
    void removeDependency(const std::shared_ptr<Operation>& op);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    // Runs once, on the thread that finishes the operation, before waiters
    // wake; dropped after it ran.
    void setCompletionBlock(std::function<void()> block);
    std::function<void()> completionBlock() const;

    // Blocks until the operation has finished, its completion block has run
    // and its queue has let it go.
    void waitUntilFinished();

protected:
    // Announces that the flag named by `key` ("isReady", "isExecuting",
    // "isFinished" or "isCancelled") may have changed. Call it without
    // holding any lock that the flags' getters take: the queue reads them on
    // this thread, and the completion block may run here.
    void did_change_value_for_key(std::string_view key);

    // The state kept here for operations that do not keep their own: each
    // marks and announces. Marking finished a second time does nothing.
    void mark_executing();
    void mark_finished();

private:
    friend class detail::OperationQueueCore;
    void joined_queue(std::shared_ptr<detail::OperationQueueCore> queue);
    void left_queue();
    void state_changed();
    void report_finished();
    void reschedule();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace plat
