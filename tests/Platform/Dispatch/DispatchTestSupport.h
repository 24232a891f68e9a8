#pragma once

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <semaphore>

namespace dispatch_test {

// Every test here runs on a manual clock: time moves only when the test
// moves it, and moving it queues what fell due before advance() returns.
class ManualTime : public ::testing::Test {
protected:
    void advance(double seconds) { clock.advance_seconds(seconds); }

    plat::ManualClock clock;
    plat::ScopedClock scope{clock};
};

// Blocks until another thread signals. The limit is real time and only keeps
// a broken build from hanging the run; nothing waits for it to pass.
inline bool await(std::counting_semaphore<>& signal) {
    return signal.try_acquire_for(std::chrono::seconds(30));
}

inline plat::MainQueue& main_queue() {
    return plat::MainQueue::shared();
}

} // namespace dispatch_test
