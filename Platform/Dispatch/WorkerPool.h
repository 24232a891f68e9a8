#pragma once

#include <functional>

namespace plat::detail {

// The threads under every background queue. Private to Platform/Dispatch.
//
// A task never waits for a free thread while fewer than `max_threads` exist:
// work on our queues may block on other queued work (a sync call, a group or
// operation wait), and a fixed small pool would then deadlock. Threads that
// stay idle for a while end.
class WorkerPool {
public:
    static WorkerPool& shared();

    // Runs `task` on some worker thread, in submission order as threads free up.
    void submit(std::function<void()> task);

private:
    WorkerPool() = default;
    void worker_loop();
};

// Runs queued work so that no exception escapes a queue: one that does is
// reported as a bug and dropped.
void run_work(const std::function<void()>& work) noexcept;

} // namespace plat::detail
