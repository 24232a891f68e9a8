#pragma once

#include <algorithm>
#include <memory>
#include <vector>

namespace plat {

// Observers held weakly, told in the order they were added. An observer
// added while others are being told waits for the next report; one removed
// (or destroyed) meanwhile is not told again.
template <class Observer> class ObserverList {
public:
    void add(const std::shared_ptr<Observer>& observer) {
        if (observer && !contains(observer.get()))
            m_observers.push_back(observer);
    }
    void remove(const Observer* observer) {
        std::erase_if(m_observers, [&](const std::weak_ptr<Observer>& w) {
            auto live = w.lock();
            return !live || live.get() == observer;
        });
    }
    template <class F> void for_each(F&& f) {
        std::vector<std::shared_ptr<Observer>> snapshot;
        for (const auto& w : m_observers) {
            if (auto live = w.lock())
                snapshot.push_back(std::move(live));
        }
        for (const auto& observer : snapshot) {
            if (contains(observer.get()))
                f(*observer);
        }
    }

private:
    bool contains(const Observer* observer) const {
        return std::any_of(m_observers.begin(), m_observers.end(),
                           [&](const std::weak_ptr<Observer>& w) { return w.lock().get() == observer; });
    }
    std::vector<std::weak_ptr<Observer>> m_observers;
};

} // namespace plat
