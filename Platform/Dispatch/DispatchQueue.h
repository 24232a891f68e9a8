#pragma once

#include "Platform/Foundation/Clock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace plat {

// How urgent a queue's work is. Recorded for the queue; every background
// queue shares one pool of threads, which does not order work by it.
enum class QualityOfService { background, utility, standard, user_initiated, user_interactive };

inline Clock::Duration duration_from_seconds(double seconds) {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

// A queue of work. Serial queues and the main queue run their work one item
// at a time, strictly in the order it was added; global queues run it
// concurrently. Every queue is owned by a shared_ptr, and queued or delayed
// work keeps its queue alive until it has run.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    using Work = std::function<void()>;

    virtual ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    // Adds `work` and returns at once. Callable from any thread.
    virtual void async(Work work) = 0;
    // Runs `work` on this queue and waits until it has run. Never call it on
    // a serial queue from that queue's own work: that deadlocks (asserted).
    virtual void sync(Work work);
    // Adds `work` once `delay` has passed on the current clock's monotonic
    // time; a delay of zero or less adds it at once. Delayed work with equal
    // deadlines is added in the order of these calls.
    void after(Clock::Duration delay, Work work);
    void after_seconds(double seconds, Work work) { after(duration_from_seconds(seconds), std::move(work)); }

    // Whether the calling thread is running work of this queue.
    virtual bool is_current() const = 0;
    const std::string& label() const { return m_label; }
    QualityOfService quality_of_service() const { return m_qos; }

    // A new serial queue; its work runs on the shared worker threads.
    static std::shared_ptr<DispatchQueue> make_serial(std::string label,
                                                      QualityOfService qos = QualityOfService::standard);
    // The concurrent queue of a quality of service; lives for the whole run.
    static DispatchQueue& global(QualityOfService qos = QualityOfService::standard);

protected:
    DispatchQueue(std::string label, QualityOfService qos) : m_label(std::move(label)), m_qos(qos) {}

private:
    std::string m_label;
    QualityOfService m_qos;
};

// Wraps `fn(T&)` into work that runs only while `owner` still exists, holding
// it for the call: callbacks of objects that may be gone by the time they run.
template <class T, class F> DispatchQueue::Work guarded(std::weak_ptr<T> owner, F fn) {
    return [owner = std::move(owner), fn = std::move(fn)]() mutable {
        if (const auto strong = owner.lock())
            fn(*strong);
    };
}

} // namespace plat
