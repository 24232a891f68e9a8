#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace plat::test {

// Runs the event loop until `done` holds, for `limit_ms` at most: false when
// it never did. `done` is looked at after each batch of events; it may also
// do a turn of work of its own (pump a queue, draw a window) before answering.
//
// The loop sleeps while no event comes in, so a waiting test leaves the
// processor to the tests that run beside it. What `done` waits for may be set
// by another thread without posting an event: a short repeating timer wakes
// the loop to look again.
template <typename Done> bool run_events_until(Done done, int limit_ms = 5000) {
    const QDeadlineTimer deadline(limit_ms);
    QTimer recheck;
    recheck.start(5);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop for `ms`, sleeping while no event comes in; `turn`
// runs after each batch of events.
template <typename Turn> void run_events_for(int ms, Turn turn) {
    run_events_until(
        [&] {
            turn();
            return false;
        },
        ms);
}

inline void run_events_for(int ms) {
    run_events_for(ms, [] {});
}

} // namespace plat::test
