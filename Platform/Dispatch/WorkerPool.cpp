#include "Platform/Dispatch/WorkerPool.h"

#include "Platform/Foundation/SignalStack.h"

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace plat::detail {

namespace {

constexpr int max_threads = 64;
// Real time, not the injectable clock: this is about releasing threads, and a
// manual clock would keep idle threads forever.
constexpr auto idle_timeout = std::chrono::seconds(10);

struct PoolState {
    std::mutex mutex;
    std::condition_variable work_available;
    std::deque<std::function<void()>> tasks;
    int threads = 0;
    int idle = 0; // threads waiting for a task
};

PoolState& state() {
    // Never destroyed: detached workers may still be waiting on it while the
    // program exits.
    static PoolState* s = new PoolState;
    return *s;
}

} // namespace

WorkerPool& WorkerPool::shared() {
    static WorkerPool* pool = new WorkerPool;
    return *pool;
}

void WorkerPool::submit(std::function<void()> task) {
    PoolState& s = state();
    bool spawn = false;
    {
        std::lock_guard lock(s.mutex);
        s.tasks.push_back(std::move(task));
        // Every waiting task needs a thread of its own, idle or new.
        if (static_cast<int>(s.tasks.size()) > s.idle && s.threads < max_threads) {
            ++s.threads;
            spawn = true;
        }
    }
    if (spawn)
        std::thread([this] {
            ensure_signal_stack();
            worker_loop();
        }).detach();
    else
        s.work_available.notify_one();
}

void WorkerPool::worker_loop() {
    PoolState& s = state();
    std::unique_lock lock(s.mutex);
    for (;;) {
        ++s.idle;
        const bool got = s.work_available.wait_for(lock, idle_timeout, [&] { return !s.tasks.empty(); });
        --s.idle;
        if (!got) {
            --s.threads;
            return;
        }
        std::function<void()> task = std::move(s.tasks.front());
        s.tasks.pop_front();
        lock.unlock();
        run_work(task);
        task = nullptr; // release captures outside the lock
        lock.lock();
    }
}

void run_work(const std::function<void()>& work) noexcept {
    try {
        work();
    } catch (const std::exception& e) {
        qCritical("Exception escaped queued work: %s", e.what());
    } catch (...) {
        qCritical("Exception escaped queued work");
    }
}

} // namespace plat::detail
