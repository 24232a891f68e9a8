#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace plat {

class Operation;
namespace detail {
class OperationQueueCore;
}

// Runs operations on the shared worker threads: each one once it is ready,
// in the order they were added, at most max_concurrent_operation_count at a
// time. An operation occupies its place from start() until it announces that
// it has finished, so an asynchronous operation holds it while it waits.
//
// The queue holds each operation until it finishes; pending operations keep
// the queue's work going after this handle is destroyed.
class OperationQueue {
public:
    static constexpr int default_max_concurrent_operation_count = -1; // no limit of its own

    explicit OperationQueue(std::string name = {});
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // Adding an operation that is already in a queue, executing or finished
    // is a bug (asserted).
    void add_operation(std::shared_ptr<Operation> op);
    // Adds all at once; with `wait_until_finished`, returns when all have
    // finished.
    void add_operations(const std::vector<std::shared_ptr<Operation>>& ops, bool wait_until_finished);

    // The operations that have not finished, in the order they were added.
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operation_count() const;

    // 1 makes the queue serial. Raising it starts waiting operations.
    void set_max_concurrent_operation_count(int count);
    int max_concurrent_operation_count() const;

    // Calls cancel() on every operation of the queue, in queue order.
    void cancel_all();
    // Blocks until the queue has no operation left.
    void wait_until_all_operations_are_finished();

    const std::string& name() const;

private:
    std::shared_ptr<detail::OperationQueueCore> m_core;
};

} // namespace plat
