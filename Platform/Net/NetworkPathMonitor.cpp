/*
 * Tells a handler whether the network can be reached, and delivers each answer on the dispatch
 * queue given to start(). The system monitor goes to the main thread, loads the network module
 * there and passes the first state and later changes through deliver(). The manual one reports
 * what set_satisfied() is told. A started monitor lets go of its queue on cancel(), so later
 * changes are not reported, and it can't be started again.
 */
#include "Platform/Net/NetworkPathMonitor.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/PlatformModule.h"
#include "Platform/Net/internal/Reachability.h"

#include <QCoreApplication>

#include <atomic>
#include <mutex>

namespace plat {

void NetworkPathMonitor::set_update_handler(UpdateHandler handler) {
    // A new shared object each time, so a report already queued keeps the handler it was made
    // with.
    m_handler = std::make_shared<UpdateHandler>(std::move(handler));
}

void NetworkPathMonitor::report(DispatchQueue& queue, bool satisfied) {
    queue.async([handler = m_handler, satisfied] {
        if (*handler)
            (*handler)(satisfied);
    });
}

// MARK: the desktop's network state

namespace {

// The module's entry point, loaded once; null when it can't be loaded.
net::WatchReachability reachability_watcher() {
    // The result is kept whatever it is, so a failed load warns once and is not tried again.
    static const net::WatchReachability watcher = [] {
        const ModuleSymbol found =
            resolve_module_symbol(net::kNetworkInfoModuleName, net::kWatchReachabilitySymbol);
        if (!found.address)
            qWarning("The network information could not be loaded: %s", qPrintable(found.failure));
        return reinterpret_cast<net::WatchReachability>(found.address);
    }();
    return watcher;
}

class SystemNetworkPathMonitor final : public NetworkPathMonitor,
                                       public std::enable_shared_from_this<SystemNetworkPathMonitor> {
public:
    void start(DispatchQueue& queue) override {
        {
            std::lock_guard lock(m_mutex);
            // Only the first start() counts, and none does after cancel().
            if (m_queue || m_cancelled)
                return;
            m_queue = queue.shared_from_this();
        }
        // Qt's network information lives on the main thread (run at once
        // when called there, so outside the lock).
        MainQueue::shared().run_on_main([weak = weak_from_this()] {
            // The monitor may be gone before the main thread gets here; the weak pointer then
            // makes this do nothing.
            if (const auto self = weak.lock())
                self->connect_on_main();
        });
    }

    void cancel() override {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        m_queue.reset();
    }

private:
    void connect_on_main() {
        const net::WatchReachability watch = QCoreApplication::instance() ? reachability_watcher() : nullptr;
        if (watch)
            m_watch.reset(watch([weak = weak_from_this()](bool satisfied) {
                if (const auto self = weak.lock())
                    self->deliver(satisfied);
            }));
        // With no watch to ask, the network is taken to be reachable, so callers are not held up
        // for want of the module.
        deliver(!m_watch || m_watch->satisfied());
    }

    void deliver(bool satisfied) {
        std::shared_ptr<DispatchQueue> queue;
        {
            std::lock_guard lock(m_mutex);
            if (m_cancelled)
                return;
            // The queue is copied under the lock and used outside it, so cancel() on another
            // thread can't free it midway.
            queue = m_queue;
        }
        if (queue)
            report(*queue, satisfied);
    }

    std::mutex m_mutex;
    std::shared_ptr<DispatchQueue> m_queue;
    bool m_cancelled = false;
    std::unique_ptr<net::ReachabilityWatch> m_watch; // set on the main thread
};

} // namespace

std::shared_ptr<NetworkPathMonitor> NetworkPathMonitor::make_system() {
    return std::make_shared<SystemNetworkPathMonitor>();
}

// MARK: a path set by hand

struct ManualNetworkPathMonitor::State {
    std::mutex mutex;
    std::shared_ptr<DispatchQueue> queue;
};

void ManualNetworkPathMonitor::start(DispatchQueue& queue) {
    // The state outlives cancel(), which is what rules out a second start.
    if (m_state)
        return;
    m_state = std::make_shared<State>();
    m_state->queue = queue.shared_from_this();
    report(queue, m_satisfied);
}

void ManualNetworkPathMonitor::cancel() {
    if (!m_state)
        return;
    std::lock_guard lock(m_state->mutex);
    m_state->queue.reset();
}

void ManualNetworkPathMonitor::set_satisfied(bool satisfied) {
    // Repeating the current value reports nothing. A value set before start() is stored, and
    // start() reports it.
    if (satisfied == m_satisfied)
        return;
    m_satisfied = satisfied;
    if (!m_state)
        return;
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(m_state->mutex);
        queue = m_state->queue;
    }
    if (queue)
        report(*queue, satisfied);
}

} // namespace plat
