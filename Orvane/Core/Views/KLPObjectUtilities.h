#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace plat {
class DispatchQueue;
class Responder;
class Timer;
class Window;
} // namespace plat

// Timers, the hand-off to the main thread and the responder chain: what the
// framework's objects reach for from anywhere.

// A timer on `queue` that fires at once and then every `interval_ns`
// nanoseconds, running `block`. Our timers keep their phase exactly; the
// leeway (nanoseconds the system may delay a firing) is accepted and unused.
// Returned started; null without a queue, a block or a positive interval.
std::shared_ptr<plat::Timer> utilCreateDispatchTimer(std::uint64_t interval_ns, std::uint64_t leeway_ns,
                                                     plat::DispatchQueue* queue, std::function<void()> block);
// Cancels a timer made above (nothing for a null one).
void utilCancelTimer(const std::shared_ptr<plat::Timer>& timer);

// Runs `block` on the main thread: at once when called there, else queued.
void utilMT(std::function<void()> block);
// The same, but from another thread waits (without a time limit) until the
// block has run: never call it from a thread the main thread waits for.
void utilMTWait(std::function<void()> block);

// The application's key window, else its main window; null when neither.
plat::Window* util_first_responder_window();
// That window's first responder, or null.
plat::Responder* util_first_responder();
// The responder chain after the first responder (see below).
std::vector<plat::Responder*> util_responder_chain();
// The responders after `responder`, following the next-responder links to
// the end (`responder` itself not included); empty for null.
std::vector<plat::Responder*> util_responder_chain(plat::Responder* responder);
