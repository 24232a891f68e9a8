#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace plat {

// A mutual-exclusion lock that must not be re-entered. Locking it again on
// the thread that holds it is a bug, which debug builds report instead of
// deadlocking. Use with std::lock_guard / std::unique_lock.
class Lock {
public:
    void lock();
    bool try_lock();
    void unlock();

private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
};

// A lock that its holder may take again; each lock() needs its unlock().
using RecursiveLock = std::recursive_mutex;

// Runs a function once per flag, however many threads call at once; the
// others wait until the first call has returned.
using OnceFlag = std::once_flag;
template <class F> void once(OnceFlag& flag, F&& fn) {
    std::call_once(flag, std::forward<F>(fn));
}

} // namespace plat
