#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace plat::test {

// Runs the event loop until `done` holds, for `limit_ms` at most: false when
// it never did.
template <typename Done> bool run_events_until(Done done, int limit_ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

} // namespace plat::test
