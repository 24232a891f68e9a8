#include "Platform/Dispatch/DispatchQueue.h"

#include "Platform/Dispatch/Timekeeper.h"
#include "Platform/Dispatch/WorkerPool.h"

#include <array>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace plat {

namespace {

thread_local const DispatchQueue* t_current = nullptr;

class CurrentQueueScope {
public:
    explicit CurrentQueueScope(const DispatchQueue* queue) : m_saved(t_current) { t_current = queue; }
    ~CurrentQueueScope() { t_current = m_saved; }
    CurrentQueueScope(const CurrentQueueScope&) = delete;
    CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

private:
    const DispatchQueue* m_saved;
};

class SerialQueue final : public DispatchQueue {
public:
    SerialQueue(std::string label, QualityOfService qos) : DispatchQueue(std::move(label), qos) {}

    void async(Work work) override {
        bool start;
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(work));
            start = !m_draining;
            m_draining = true;
        }
        if (start)
            submit_drain();
    }

    bool is_current() const override { return t_current == this; }

private:
    void submit_drain() {
        auto self = std::static_pointer_cast<SerialQueue>(shared_from_this());
        detail::WorkerPool::shared().submit([self] { self->drain(); });
    }

    // Only one drain runs at a time (m_draining), which makes the queue
    // serial. It takes the items queued so far in one go, runs them, and
    // then yields its thread to other queues' work if more has come.
    void drain() {
        CurrentQueueScope scope(this);
        std::deque<Work> batch;
        {
            std::lock_guard lock(m_mutex);
            batch.swap(m_items);
        }
        for (Work& work : batch) {
            detail::run_work(work);
            work = nullptr;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_items.empty()) {
                m_draining = false;
                return;
            }
        }
        submit_drain();
    }

    std::mutex m_mutex;
    std::deque<Work> m_items;
    bool m_draining = false;
};

class GlobalQueue final : public DispatchQueue {
public:
    GlobalQueue(std::string label, QualityOfService qos) : DispatchQueue(std::move(label), qos) {}

    void async(Work work) override {
        detail::WorkerPool::shared().submit([this, work = std::move(work)] {
            CurrentQueueScope scope(this);
            detail::run_work(work);
        });
    }

    // Concurrent: the work may as well run on the calling thread.
    void sync(Work work) override {
        CurrentQueueScope scope(this);
        detail::run_work(work);
    }

    bool is_current() const override { return t_current == this; }
};

} // namespace

DispatchQueue::~DispatchQueue() = default;

void DispatchQueue::sync(Work work) {
    assert(!is_current() && "sync onto the queue that is running the caller deadlocks");
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    } done;
    async([&] {
        detail::run_work(work);
        std::lock_guard lock(done.mutex);
        done.done = true;
        done.cv.notify_one();
    });
    std::unique_lock lock(done.mutex);
    done.cv.wait(lock, [&] { return done.done; });
}

void DispatchQueue::after(Clock::Duration delay, Work work) {
    if (delay <= Clock::Duration::zero()) {
        async(std::move(work));
        return;
    }
    auto self = shared_from_this();
    detail::Timekeeper& keeper = detail::Timekeeper::shared();
    keeper.schedule(Clock::current().monotonic() + delay,
                    [self, work = std::move(work)]() mutable { self->async(std::move(work)); });
    // Another thread may have moved a manual clock past the deadline while it
    // was being scheduled; its move would then have come too early to fire it.
    keeper.fire_due();
}

std::shared_ptr<DispatchQueue> DispatchQueue::make_serial(std::string label, QualityOfService qos) {
    return std::make_shared<SerialQueue>(std::move(label), qos);
}

DispatchQueue& DispatchQueue::global(QualityOfService qos) {
    // Never destroyed: work may still run on them while the program exits.
    static const auto* queues = [] {
        auto* all = new std::array<std::shared_ptr<DispatchQueue>, 5>;
        const char* labels[] = {"global.background", "global.utility", "global.standard",
                                "global.user_initiated", "global.user_interactive"};
        for (int i = 0; i < 5; ++i)
            (*all)[i] = std::make_shared<GlobalQueue>(labels[i], static_cast<QualityOfService>(i));
        return all;
    }();
    return *(*queues)[static_cast<int>(qos)];
}

} // namespace plat
