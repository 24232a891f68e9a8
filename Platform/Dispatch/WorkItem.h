#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace plat {

// Work that can be cancelled until it starts. Queue it by handing a queue
// `[item] { item->perform(); }`; replacing an item with a new one does not
// cancel the old one.
class WorkItem {
public:
    explicit WorkItem(std::function<void()> work) : m_work(std::move(work)) {}

    // Runs the work unless the item was cancelled. Calls on several threads
    // at once are the caller's to avoid.
    void perform() {
        if (!m_cancelled.load())
            m_work();
    }
    // Keeps the work from starting; a run in progress finishes.
    void cancel() { m_cancelled.store(true); }
    bool is_cancelled() const { return m_cancelled.load(); }

private:
    std::function<void()> m_work;
    std::atomic<bool> m_cancelled{false};
};

} // namespace plat
