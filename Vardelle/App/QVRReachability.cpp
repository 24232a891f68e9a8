/*
 * Turns the reports of a network monitor into log lines and calls on multi_delegate. start() notes
 * whether the monitor sees the network, then installs a listener and starts the monitor; its
 * reports run through status_changed until stop() ends the monitoring and clears the listener.
 * m_mutex guards the two flags and the monitor pointer. It is released before the listener is set
 * or the monitor started or stopped, so a report arriving during such a call can take it in
 * was_reachable().
 */
#include "Vardelle/App/QVRReachability.h"

#include "Vardelle/Shell/QVRLogger.h"

#include <utility>

QString status_text(QVRNetworkStatus status) {
    switch (status) {
    case QVRNetworkStatus::unknown:
        return QStringLiteral("unknown");
    case QVRNetworkStatus::not_reachable:
        return QStringLiteral("notReachable");
    case QVRNetworkStatus::reachable_ethernet_or_wifi:
        return QStringLiteral("reachable(ethernetOrWiFi)");
    case QVRNetworkStatus::reachable_cellular:
        return QStringLiteral("reachable(cellular)");
    }
    return {};
}

QVRReachability& QVRReachability::shared() {
    // No monitor of its own yet: the desktop gives one through set_manager.
    static QVRReachability reachability(nullptr);
    return reachability;
}

QVRReachability::QVRReachability(std::shared_ptr<QVRReachabilityMonitor> monitor)
    : m_manager(std::move(monitor)) {}

void QVRReachability::set_manager(std::shared_ptr<QVRReachabilityMonitor> monitor) {
    std::lock_guard lock(m_mutex);
    m_manager = std::move(monitor);
}

bool QVRReachability::listening() const {
    std::lock_guard lock(m_mutex);
    return m_listening;
}

bool QVRReachability::was_reachable() const {
    std::lock_guard lock(m_mutex);
    return m_was_reachable;
}

void QVRReachability::start() {
    std::shared_ptr<QVRReachabilityMonitor> manager;
    {
        std::lock_guard lock(m_mutex);
        if (m_listening)
            return;
        // Set under the same lock as the test above, so of two simultaneous starts one goes on. It
        // is set without a monitor too: one installed afterwards takes effect after stop() and a
        // new start().
        m_listening = true;
        manager = m_manager;
        m_was_reachable = manager && manager->is_reachable();
    }
    if (!manager)
        return;
    // Each start has its own first-report flag: a report of an earlier start
    // that arrives late can't clear this one's.
    auto first = std::make_shared<FirstReport>();
    manager->set_listener([this, first](QVRNetworkStatus status) { status_changed(status, *first); });
    manager->start_listening();
}

void QVRReachability::status_changed(QVRNetworkStatus status, FirstReport& first) {
    const bool reachable_now = status == QVRNetworkStatus::reachable_ethernet_or_wifi ||
                               status == QVRNetworkStatus::reachable_cellular;
    {
        std::lock_guard lock(first.mutex);
        const bool was_first = std::exchange(first.pending, false);
        // With the network reachable at the start, a first report of reachable_cellular is
        // dropped, while a first not_reachable, or a second reachable_cellular, is passed on.
        if (was_first && was_reachable() && reachable_now)
            return;
    }
    QVRLogger::app_log().verbose(QStringLiteral("Network Status Changed: ") + status_text(status));
    multi_delegate.for_each([status](QVRReachabilityProtocol& l) { l.network_status_changed(status); });
}

void QVRReachability::stop() {
    std::shared_ptr<QVRReachabilityMonitor> manager;
    {
        std::lock_guard lock(m_mutex);
        if (!m_listening)
            return;
        m_listening = false;
        manager = m_manager;
    }
    if (manager) {
        manager->stop_listening();
        manager->set_listener({});
    }
}
