/*
 * Sends store, main and background work either to real dispatch queues or to three deques that run
 * only on request. In the manual form the deques are filled under m_mutex, and run_one takes out
 * one item at a time and runs it on the calling thread. m_on_store tells that item, through
 * on_store_queue and on_main_thread, which queue it counts as running on.
 */
#include "Platform/Store/StoreQueues.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/MainQueue.h"

#include <cassert>

namespace plat {

StoreQueues::~StoreQueues() = default;

namespace {

// The platform's queues: a serial queue of its own for the store, the main
// queue, and the global background queue.
class DispatchStoreQueues final : public StoreQueues {
public:
    DispatchStoreQueues() : m_store(DispatchQueue::make_serial("larkspan.store")) {}

    void store_async(Work work) override { m_store->async(std::move(work)); }
    void store_sync(Work work) override { m_store->sync(std::move(work)); }
    bool on_store_queue() const override { return m_store->is_current(); }
    void main_async(Work work) override { MainQueue::shared().async(std::move(work)); }
    bool on_main_thread() const override { return MainQueue::is_main_thread(); }
    void background_async(Work work) override {
        DispatchQueue::global(QualityOfService::background).async(std::move(work));
    }

private:
    std::shared_ptr<DispatchQueue> m_store;
};

} // namespace

std::shared_ptr<StoreQueues> StoreQueues::make_default() {
    return std::make_shared<DispatchStoreQueues>();
}

void ManualStoreQueues::store_async(Work work) {
    std::lock_guard lock(m_mutex);
    m_store.push_back(std::move(work));
}

void ManualStoreQueues::store_sync(Work work) {
    assert(!m_on_store && "store_sync on the store queue would wait for itself");
    // Work already queued goes first, which keeps the order a serial queue would give.
    run_store();
    m_on_store = true;
    work();
    m_on_store = false;
}

void ManualStoreQueues::main_async(Work work) {
    std::lock_guard lock(m_mutex);
    m_main.push_back(std::move(work));
}

void ManualStoreQueues::background_async(Work work) {
    std::lock_guard lock(m_mutex);
    m_background.push_back(std::move(work));
}

bool ManualStoreQueues::run_one(std::deque<Work>& queue, bool store) {
    Work next;
    {
        std::lock_guard lock(m_mutex);
        if (queue.empty())
            return false;
        // The item leaves the deque before it runs, and the lock ends with this block: work may
        // queue more work, and m_mutex is not recursive, so calling it under the lock would
        // deadlock.
        next = std::move(queue.front());
        queue.pop_front();
    }
    m_on_store = store;
    next();
    m_on_store = false;
    return true;
}

void ManualStoreQueues::run_store() {
    while (run_one(m_store, true)) {
    }
}

void ManualStoreQueues::run_main() {
    while (run_one(m_main, false)) {
    }
}

// Each round empties the store queue, then runs at most one background and one main item, so store
// work those two queue runs before the next round. Work that keeps queuing more work keeps this
// from returning.
void ManualStoreQueues::drain() {
    for (;;) {
        run_store();
        const bool background = run_one(m_background, false);
        const bool main = run_one(m_main, false);
        if (!background && !main && pending_store() == 0)
            return;
    }
}

std::size_t ManualStoreQueues::pending_store() const {
    std::lock_guard lock(m_mutex);
    return m_store.size();
}

std::size_t ManualStoreQueues::pending_main() const {
    std::lock_guard lock(m_mutex);
    return m_main.size();
}

std::size_t ManualStoreQueues::pending_background() const {
    std::lock_guard lock(m_mutex);
    return m_background.size();
}

} // namespace plat
