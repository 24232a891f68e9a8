#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace plat {

// Where the store runs its work: one serial store queue (transactions and
// set-up, with the store's write connection), the main queue (results,
// monitors, the main context) and a background queue (removing erased
// files). Tests put ManualStoreQueues in its place to decide when each runs.
class StoreQueues {
public:
    using Work = std::function<void()>;

    virtual ~StoreQueues();

    virtual void store_async(Work work) = 0;
    // Runs `work` on the store queue after what is queued there, and returns
    // when it has run. Never called from the store queue itself.
    virtual void store_sync(Work work) = 0;
    virtual bool on_store_queue() const = 0;
    virtual void main_async(Work work) = 0;
    virtual bool on_main_thread() const = 0;
    virtual void background_async(Work work) = 0;

    // A serial dispatch queue of its own for the store, the platform's main
    // queue, and the global background queue.
    static std::shared_ptr<StoreQueues> make_default();
};

// Queues that run nothing until told to, all on the calling thread: tests
// decide when the store queue runs and when results reach the main queue.
class ManualStoreQueues final : public StoreQueues {
public:
    void store_async(Work work) override;
    void store_sync(Work work) override;
    bool on_store_queue() const override { return m_on_store; }
    void main_async(Work work) override;
    bool on_main_thread() const override { return !m_on_store; }
    void background_async(Work work) override;

    // Runs the queued store work (and what it queues there), nothing else.
    void run_store();
    // Runs the queued main-queue work (and what it queues there).
    void run_main();
    // Runs store, background and main work until all three are empty.
    void drain();
    std::size_t pending_store() const;
    std::size_t pending_main() const;
    std::size_t pending_background() const;

private:
    bool run_one(std::deque<Work>& queue, bool store);

    mutable std::mutex m_mutex;
    std::deque<Work> m_store;
    std::deque<Work> m_main;
    std::deque<Work> m_background;
    bool m_on_store = false;
};

} // namespace plat
