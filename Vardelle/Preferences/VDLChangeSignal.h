#pragma once

#include "Platform/Foundation/MainThread.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The change announcements of the preferences' observable objects: a list
// of callbacks, each kept as long as the subscription that connect() gives
// back lives. Callbacks run in the order they were connected; one may drop
// its own or another subscription while it runs. Main thread only.
class VDLChangeSignal {
public:
    using Slot = std::function<void()>;

    // Ends the connection when it is destroyed or reset.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept {
            reset();
            m_slots = std::move(other.m_slots);
            m_id = other.m_id;
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { reset(); }

        void reset() {
            if (const auto list = m_slots.lock())
                std::erase_if(*list, [this](const Entry& entry) { return entry.first == m_id; });
            m_slots.reset();
        }
        bool connected() const { return !m_slots.expired(); }

    private:
        friend class VDLChangeSignal;
        std::weak_ptr<std::vector<std::pair<std::uint64_t, Slot>>> m_slots;
        std::uint64_t m_id = 0;
    };

    [[nodiscard]] Subscription connect(Slot slot) {
        PLAT_ASSERT_MAIN_THREAD("the preferences announce their changes on the main thread");
        Subscription subscription;
        subscription.m_id = ++m_next_id;
        subscription.m_slots = m_slots;
        m_slots->emplace_back(subscription.m_id, std::move(slot));
        return subscription;
    }

    void notify() const {
        PLAT_ASSERT_MAIN_THREAD("the preferences announce their changes on the main thread");
        // A copy: a callback may connect or disconnect; one disconnected
        // during the round is skipped.
        const auto round = *m_slots;
        for (const auto& [id, slot] : round) {
            const bool still = std::any_of(m_slots->begin(), m_slots->end(),
                                           [id = id](const Entry& entry) { return entry.first == id; });
            if (still)
                slot();
        }
    }

    std::size_t size() const { return m_slots->size(); }

private:
    using Entry = std::pair<std::uint64_t, Slot>;
    std::shared_ptr<std::vector<Entry>> m_slots = std::make_shared<std::vector<Entry>>();
    std::uint64_t m_next_id = 0;
};
