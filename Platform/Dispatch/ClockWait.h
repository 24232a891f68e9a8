#pragma once

#include "Platform/Dispatch/Timekeeper.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace plat::detail {

// What a blocking wait with a time-out waits on. Held by shared_ptr so that a
// time-out firing late never touches a waiter that has gone.
struct Waitable {
    std::mutex mutex;
    std::condition_variable cv;
};

// Waits on `w` (its mutex held through `lock`) until `done()` holds or
// `timeout` has passed on the current clock; no time-out waits for ever.
// Returns done(). With a manual clock the time-out passes only when a test
// advances the clock.
template <class Done>
bool wait_on(const std::shared_ptr<Waitable>& w, std::unique_lock<std::mutex>& lock,
             std::optional<Clock::Duration> timeout, Done done) {
    if (done())
        return true;
    if (!timeout) {
        w->cv.wait(lock, done);
        return true;
    }
    auto expired = std::make_shared<bool>(false); // guarded by w->mutex
    Timekeeper& keeper = Timekeeper::shared();
    const auto id = keeper.schedule(Clock::current().monotonic() + *timeout, [w, expired] {
        std::lock_guard guard(w->mutex);
        *expired = true;
        w->cv.notify_all();
    });
    lock.unlock();
    keeper.fire_due(); // a time-out of zero (or less) is due already
    lock.lock();
    w->cv.wait(lock, [&] { return *expired || done(); });
    const bool result = done();
    if (!*expired) {
        lock.unlock();
        keeper.cancel(id);
        lock.lock();
    }
    return result;
}

} // namespace plat::detail
