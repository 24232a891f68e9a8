#include "Platform/Dispatch/Timekeeper.h"

#include "Platform/Foundation/SignalStack.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plat::detail {

namespace {

struct Entry {
    Timekeeper::Action action;
    const Clock* clock;
};

using Key = std::pair<Clock::Duration, Timekeeper::Id>;

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool dirty = false; // something the sleeping thread must look at
    std::map<Key, Entry> entries;
    std::unordered_map<Timekeeper::Id, Clock::Duration> deadlines;
    Timekeeper::Id next_id = 1;
    const Clock* clock_seen = nullptr;

    // Serialises firing so that due actions run in deadline order even when
    // the timekeeper's thread and a thread moving the clock fire at once.
    std::mutex fire_mutex;
};

State& state() {
    static State* s = new State; // never destroyed: its thread outlives main()
    return *s;
}

thread_local bool t_firing = false;

} // namespace

Timekeeper& Timekeeper::shared() {
    static Timekeeper* keeper = new Timekeeper;
    return *keeper;
}

Timekeeper::Timekeeper() {
    Clock::add_change_listener(&Timekeeper::clock_changed);
    std::thread([this] {
        ensure_signal_stack();
        thread_loop();
    }).detach();
}

Timekeeper::Id Timekeeper::schedule(Clock::Duration deadline, Action action) {
    State& s = state();
    const Clock* clock = &Clock::current();
    std::lock_guard lock(s.mutex);
    const Id id = s.next_id++;
    const bool earliest = s.entries.empty() || Key{deadline, id} < s.entries.begin()->first;
    s.entries.emplace(Key{deadline, id}, Entry{std::move(action), clock});
    s.deadlines.emplace(id, deadline);
    if (earliest) {
        s.dirty = true;
        s.changed.notify_one();
    }
    return id;
}

void Timekeeper::cancel(Id id) {
    State& s = state();
    Action dropped; // destroyed outside the lock: it may hold the last reference to a queue
    std::lock_guard lock(s.mutex);
    const auto it = s.deadlines.find(id);
    if (it == s.deadlines.end())
        return;
    const auto entry = s.entries.find(Key{it->second, id});
    dropped = std::move(entry->second.action);
    s.entries.erase(entry);
    s.deadlines.erase(it);
}

void Timekeeper::fire_due() {
    fire_due_on(Clock::current());
}

void Timekeeper::fire_due_on(const Clock& clock) {
    if (t_firing)
        return;
    State& s = state();
    std::lock_guard fire(s.fire_mutex);
    t_firing = true;
    for (;;) {
        std::vector<Action> due;
        std::vector<Action> dropped; // destroyed outside the lock, unrun
        {
            const Clock::Duration now = clock.monotonic();
            std::lock_guard lock(s.mutex);
            // Another clock was installed since `clock` was chosen: its mover fires.
            if (&Clock::current() != &clock)
                break;
            if (s.clock_seen != &clock) {
                s.clock_seen = &clock;
                for (auto it = s.entries.begin(); it != s.entries.end();) {
                    if (it->second.clock != &clock) {
                        dropped.push_back(std::move(it->second.action));
                        s.deadlines.erase(it->first.second);
                        it = s.entries.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            while (!s.entries.empty() && s.entries.begin()->first.first <= now) {
                auto node = s.entries.extract(s.entries.begin());
                s.deadlines.erase(node.key().second);
                due.push_back(std::move(node.mapped().action));
            }
        }
        dropped.clear();
        if (due.empty())
            break;
        for (Action& action : due) {
            action();
            action = nullptr;
        }
    }
    t_firing = false;
}

void Timekeeper::clock_changed() {
    Timekeeper& keeper = shared();
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.dirty = true;
    }
    state().changed.notify_one();
    keeper.fire_due();
}

void Timekeeper::thread_loop() {
    State& s = state();
    const SystemClock& system_clock = SystemClock::shared();
    for (;;) {
        // Only the system clock moves by itself. Any other clock is a test's,
        // which fires on the thread that moves it; this thread never reads it,
        // as it may be destroyed at any moment after it is uninstalled.
        const bool system = &Clock::current() == &system_clock;
        if (system)
            fire_due_on(system_clock);
        std::unique_lock lock(s.mutex);
        if (s.dirty) {
            s.dirty = false;
            continue;
        }
        if (system && !s.entries.empty()) {
            // SystemClock's monotonic time is the steady clock's.
            const std::chrono::steady_clock::time_point deadline(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    s.entries.begin()->first.first));
            s.changed.wait_until(lock, deadline, [&] { return s.dirty; });
        } else {
            s.changed.wait(lock, [&] { return s.dirty; });
        }
        s.dirty = false;
    }
}

} // namespace plat::detail
