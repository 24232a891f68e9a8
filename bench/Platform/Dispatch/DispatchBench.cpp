// Baseline (same blocks): a mutex and condition variable in front of one consumer thread.
//
// Posting small blocks to a serial queue: the store, sync and editor queues
// all hand work along this path. Baseline: the simplest thread-safe queue, a
// mutex and a condition variable in front of one consumer thread, measured
// the same way (post a batch, then wait until the consumer has run it all).
#include "Platform/Dispatch/DispatchQueue.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace {

constexpr int batch = 1000;

void BM_SerialQueuePost(benchmark::State& state) {
    auto queue = plat::DispatchQueue::make_serial("bench.serial");
    long sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            queue->async([&sum, i] { sum += i; });
        queue->sync([] {});
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SerialQueuePost)->UseRealTime();

class MutexQueue {
public:
    MutexQueue() : m_thread([this] { run(); }) {}
    ~MutexQueue() {
        post(nullptr);
        m_thread.join();
    }

    void post(std::function<void()> work) {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(work));
        }
        m_cv.notify_one();
    }

    void drain() {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        post([&] {
            std::lock_guard lock(m);
            done = true;
            cv.notify_one();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }

private:
    void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [&] { return !m_items.empty(); });
                work = std::move(m_items.front());
                m_items.pop_front();
            }
            if (!work)
                return;
            work();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_items;
    std::thread m_thread;
};

void BM_MutexQueuePostBaseline(benchmark::State& state) {
    MutexQueue queue;
    long sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            queue.post([&sum, i] { sum += i; });
        queue.drain();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_MutexQueuePostBaseline)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
