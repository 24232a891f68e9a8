#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace plat {

// Listeners of one kind, held weakly and called in the order they were
// added. Listeners that have gone are skipped and pruned. Adding or removing
// listeners from inside a call is allowed: a listener removed during a round
// is not called later in that round; one added is called from the next round.
template <class Listener> class WeakMulticast {
public:
    // Adding a listener that is already there changes nothing.
    void add(const std::shared_ptr<Listener>& listener) {
        std::lock_guard lock(m_mutex);
        prune();
        for (const auto& w : m_listeners)
            if (w.lock() == listener)
                return;
        m_listeners.push_back(listener);
    }

    void remove(const Listener* listener) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_listeners, [&](const std::weak_ptr<Listener>& w) {
            const auto p = w.lock();
            return !p || p.get() == listener;
        });
    }

    // Calls fn(Listener&) for each listener that is still there.
    template <class F> void for_each(F&& fn) {
        std::vector<std::weak_ptr<Listener>> round;
        {
            std::lock_guard lock(m_mutex);
            prune();
            round = m_listeners;
        }
        for (const auto& weak : round) {
            const auto listener = weak.lock();
            if (listener && contains(listener.get()))
                fn(*listener);
        }
    }

    std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::count_if(m_listeners.begin(), m_listeners.end(),
                                                      [](const auto& w) { return !w.expired(); }));
    }

private:
    void prune() {
        std::erase_if(m_listeners, [](const std::weak_ptr<Listener>& w) { return w.expired(); });
    }

    bool contains(const Listener* listener) const {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_listeners.begin(), m_listeners.end(),
                           [&](const std::weak_ptr<Listener>& w) { return w.lock().get() == listener; });
    }

    mutable std::mutex m_mutex;
    std::vector<std::weak_ptr<Listener>> m_listeners;
};

} // namespace plat
