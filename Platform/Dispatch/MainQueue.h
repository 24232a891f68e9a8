#pragma once

#include "Platform/Dispatch/DispatchQueue.h"

#include <chrono>
#include <cstddef>
#include <string_view>

namespace plat {

// The queue of the main thread: a serial queue whose work runs on the thread
// that runs the application's event loop.
//
// In the application (a QCoreApplication exists) the work runs inside the
// event loop, also in nested loops such as modal dialogs. Without one (tests)
// the work waits until the main thread pumps it with pump() or run_until().
class MainQueue final : public DispatchQueue {
public:
    static MainQueue& shared();
    // Whether the caller runs on the process's main thread.
    static bool is_main_thread();

    void async(Work work) override;
    // On the main thread: runs `work` at once. Elsewhere: queues it and waits
    // until the main thread has run it.
    void sync(Work work) override;
    bool is_current() const override { return is_main_thread(); }

    // At once when called on the main thread, otherwise queued (async).
    void run_on_main(Work work);

    // Delayed calls that their requester can cancel: runs `work` on the main
    // queue after `delay`. `target` names the requester (usually `this`) and
    // `selector` optionally tells its kinds of request apart. `work` should
    // hold its owner weakly (see guarded()).
    void perform_after(const void* target, std::string_view selector, Clock::Duration delay, Work work);
    // Drops the pending requests of `target` (only those of `selector`, when
    // given); other targets' requests stay. A request that is already queued
    // but has not started yet is dropped too.
    void cancel_previous_perform_requests(const void* target);
    void cancel_previous_perform_requests(const void* target, std::string_view selector);

    // Pumping without an event loop; main thread only.
    // Runs queued work, including work that it queues, until none is left.
    // Returns how many items ran.
    std::size_t pump();
    // Runs only the work queued before the call: one turn of the loop.
    std::size_t run_one_turn();
    // Pumps until `done()` holds, waiting for work from other threads in
    // between. done() is looked at after each pump, so what it waits for
    // must arrive through the main queue. Gives up after `timeout` of real
    // time (a guard against a test that would hang; it does not move a
    // manual clock). Returns done().
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    MainQueue();
    void wake_event_loop();
    void event_loop_turn();
};

} // namespace plat
