#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plat {
class Operation;
}

namespace plat::detail {

// The shared state behind an OperationQueue handle. Private to
// Platform/Dispatch. Each operation in the queue holds it, so that the queue
// keeps working for its operations after the handle is gone.
class OperationQueueCore : public std::enable_shared_from_this<OperationQueueCore> {
public:
    explicit OperationQueueCore(std::string name) : name(std::move(name)) {}

    void add(const std::vector<std::shared_ptr<Operation>>& ops);
    // Starts every operation that is ready, in queue order, while places are
    // free. Readiness is read outside the queue's lock: an operation's
    // getters may take locks of their own.
    void schedule();
    // One of `op`'s flags changed; `finished_now` for the first "finished".
    void operation_changed(const std::shared_ptr<Operation>& op, bool finished_now);

    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t count() const;
    void set_max(int max);
    int max() const;
    void wait_until_empty();

    const std::string name;

private:
    struct Entry {
        std::shared_ptr<Operation> op;
        bool started = false;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_emptied;
    std::vector<Entry> m_entries; // queue order
    int m_running = 0;            // started and not finished
    int m_max = -1;
};

} // namespace plat::detail
