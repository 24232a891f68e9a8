/*
 * Keeps one process-wide list of work for the main thread, run either from Qt's event loop or by
 * explicit pumping. async() appends an item, wakes run_until() and, when an application object
 * exists, posts a call to its loop; that call runs one batch and posts again if items remain.
 * Delayed requests sit in a second list with its own mutex, so that they can be cancelled until
 * their work is taken.
 */
#include "Platform/Dispatch/MainQueue.h"

#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Foundation/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

struct PerformRequest {
    const void* target;
    std::string selector;
    DispatchQueue::Work work; // emptied when the request runs or is cancelled
};

struct MainState {
    std::mutex mutex;
    std::condition_variable work_added;
    std::deque<DispatchQueue::Work> items;
    // The application a wake-up event is pending in, if any.
    std::atomic<QCoreApplication*> wake_posted_to{nullptr};

    std::mutex requests_mutex;
    std::vector<std::shared_ptr<PerformRequest>> requests;
};

MainState& state() {
    static MainState* s = new MainState; // never destroyed: other threads may post while the program exits
    return *s;
}

// Takes the next item, if any.
bool take(DispatchQueue::Work& out) {
    MainState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.items.empty())
        return false;
    out = std::move(s.items.front());
    s.items.pop_front();
    return true;
}

// The mutex is free while an item runs, so work may call async() itself. Emptying `work` inside
// the loop destroys an item's captures before the next item is taken.
std::size_t run_items(std::size_t limit) {
    std::size_t ran = 0;
    DispatchQueue::Work work;
    while (ran < limit && take(work)) {
        detail::run_work(work);
        work = nullptr;
        ++ran;
    }
    return ran;
}

// Work queued before the application object existed runs once its event
// loop starts: an empty item wakes the loop for the rest.
void wake_for_new_application() {
    bool pending;
    {
        MainState& s = state();
        std::lock_guard lock(s.mutex);
        pending = !s.items.empty();
    }
    if (pending)
        MainQueue::shared().async([] {});
}
// Qt calls the function when a QCoreApplication is constructed. Items queued earlier posted no
// event, because wake_event_loop() returns early without an application.
Q_COREAPP_STARTUP_FUNCTION(wake_for_new_application)

} // namespace

MainQueue::MainQueue() : DispatchQueue("main", QualityOfService::user_interactive) {}

MainQueue& MainQueue::shared() {
    // after() calls shared_from_this(), so the queue needs a shared_ptr owner; make_shared could
    // not reach the private constructor. Neither object is deleted.
    static auto* queue = new std::shared_ptr<MainQueue>(new MainQueue);
    return **queue;
}

bool MainQueue::is_main_thread() {
    return plat::is_main_thread();
}

void MainQueue::async(Work work) {
    MainState& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.items.push_back(std::move(work));
    }
    s.work_added.notify_all();
    wake_event_loop();
}

void MainQueue::wake_event_loop() {
    QCoreApplication* app = QCoreApplication::instance();
    // exchange() returns the previous value: if that is already `app`, an event is pending and a
    // second one is not posted.
    if (!app || state().wake_posted_to.exchange(app) == app)
        return;
    QMetaObject::invokeMethod(
        app, [] { shared().event_loop_turn(); }, Qt::QueuedConnection);
}

void MainQueue::event_loop_turn() {
    MainState& s = state();
    // Cleared before any item runs: an item may open a nested event loop, which needs a fresh
    // event to run work queued meanwhile.
    s.wake_posted_to.store(nullptr);
    // One turn at a time, so that input and painting get their share of the
    // loop even while work keeps queueing more work.
    run_one_turn();
    bool more;
    {
        std::lock_guard lock(s.mutex);
        more = !s.items.empty();
    }
    if (more)
        wake_event_loop();
}

void MainQueue::sync(Work work) {
    // Waiting here would block the very thread that has to run the item.
    if (is_main_thread()) {
        detail::run_work(work);
        return;
    }
    DispatchQueue::sync(std::move(work));
}

void MainQueue::run_on_main(Work work) {
    if (is_main_thread())
        detail::run_work(work);
    else
        async(std::move(work));
}

std::size_t MainQueue::pump() {
    assert(is_main_thread() && "the main queue runs on the main thread");
    // -1 converts to the largest std::size_t, so in practice only an empty queue ends the run.
    return run_items(static_cast<std::size_t>(-1));
}

std::size_t MainQueue::run_one_turn() {
    assert(is_main_thread() && "the main queue runs on the main thread");
    MainState& s = state();
    std::size_t queued;
    {
        std::lock_guard lock(s.mutex);
        // The limit is fixed before anything runs: with 3 items queued, the first of which adds a
        // fourth, 3 run and the fourth stays for the next turn.
        queued = s.items.size();
    }
    return run_items(queued);
}

bool MainQueue::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    MainState& s = state();
    for (;;) {
        pump();
        if (done())
            return true;
        std::unique_lock lock(s.mutex);
        // The predicate is tested under the mutex, so an item added since pump() is not missed.
        // False means that the time ran out with the queue empty; the lock must go before the last
        // pump(), which takes the same mutex.
        if (!s.work_added.wait_until(lock, give_up, [&] { return !s.items.empty(); })) {
            lock.unlock();
            pump();
            return done();
        }
    }
}

void MainQueue::perform_after(const void* target, std::string_view selector, Clock::Duration delay,
                              Work work) {
    MainState& s = state();
    auto request =
        std::make_shared<PerformRequest>(PerformRequest{target, std::string(selector), std::move(work)});
    {
        std::lock_guard lock(s.requests_mutex);
        // Listed before the call is scheduled, so that a cancel can find the request however soon
        // it comes due.
        s.requests.push_back(request);
    }
    after(delay, [request] {
        MainState& st = state();
        Work work;
        {
            std::lock_guard lock(st.requests_mutex);
            // Whoever takes the work, this run or a cancel, decides its fate.
            work = std::move(request->work);
            // A moved-from std::function has an unspecified value, so it is emptied explicitly.
            request->work = nullptr;
            std::erase(st.requests, request);
        }
        // Called directly, since run_items() already runs this lambda through detail::run_work().
        if (work)
            work();
    });
}

namespace {

// A null `selector` matches every request of `target`. The delayed call of a cancelled request
// still comes due, but finds its work empty and does nothing.
void cancel_requests(const void* target, const std::string_view* selector) {
    MainState& s = state();
    std::vector<DispatchQueue::Work> dropped; // destroyed outside the lock
    std::lock_guard lock(s.requests_mutex);
    std::erase_if(s.requests, [&](const std::shared_ptr<PerformRequest>& r) {
        if (r->target != target || (selector && r->selector != *selector))
            return false;
        dropped.push_back(std::move(r->work));
        r->work = nullptr;
        return true;
    });
}

} // namespace

void MainQueue::cancel_previous_perform_requests(const void* target) {
    cancel_requests(target, nullptr);
}

void MainQueue::cancel_previous_perform_requests(const void* target, std::string_view selector) {
    cancel_requests(target, &selector);
}

} // namespace plat
