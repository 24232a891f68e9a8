#include "Platform/Net/NetworkPathMonitor.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/MainQueue.h"

#include <QCoreApplication>
#include <QNetworkInformation>

#include <atomic>
#include <mutex>

namespace plat {

void NetworkPathMonitor::set_update_handler(UpdateHandler handler) {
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

// Disconnected is the only state that says there is no path: Unknown (no
// backend, or one that can't tell) and the local and site states still let
// a request try its luck.
bool is_satisfied(QNetworkInformation::Reachability reachability) {
    return reachability != QNetworkInformation::Reachability::Disconnected;
}

class SystemNetworkPathMonitor final : public NetworkPathMonitor,
                                       public std::enable_shared_from_this<SystemNetworkPathMonitor> {
public:
    void start(DispatchQueue& queue) override {
        {
            std::lock_guard lock(m_mutex);
            if (m_queue || m_cancelled)
                return;
            m_queue = queue.shared_from_this();
        }
        // Qt's network information lives on the main thread (run at once
        // when called there, so outside the lock).
        MainQueue::shared().run_on_main([weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->connect_on_main();
        });
    }

    void cancel() override {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        m_queue.reset();
    }

    ~SystemNetworkPathMonitor() override {
        if (m_connection)
            QObject::disconnect(m_connection);
    }

private:
    void connect_on_main() {
        QNetworkInformation* information = nullptr;
        if (QCoreApplication::instance() && QNetworkInformation::loadDefaultBackend())
            information = QNetworkInformation::instance();
        if (!information) {
            deliver(true);
            return;
        }
        m_connection = QObject::connect(information, &QNetworkInformation::reachabilityChanged,
                                        [weak = weak_from_this()](QNetworkInformation::Reachability r) {
                                            if (const auto self = weak.lock())
                                                self->deliver(is_satisfied(r));
                                        });
        deliver(is_satisfied(information->reachability()));
    }

    void deliver(bool satisfied) {
        std::shared_ptr<DispatchQueue> queue;
        {
            std::lock_guard lock(m_mutex);
            if (m_cancelled)
                return;
            queue = m_queue;
        }
        if (queue)
            report(*queue, satisfied);
    }

    std::mutex m_mutex;
    std::shared_ptr<DispatchQueue> m_queue;
    bool m_cancelled = false;
    QMetaObject::Connection m_connection;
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
