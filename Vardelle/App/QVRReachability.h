#pragma once

#include "Platform/Dispatch/WeakMulticast.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

// What a reachability monitor reports for its host.
enum class QVRNetworkStatus { unknown, not_reachable, reachable_ethernet_or_wifi, reachable_cellular };
QString status_text(QVRNetworkStatus status);

// The platform's reachability of one host. Reports arrive on the monitor's
// own thread.
class QVRReachabilityMonitor {
public:
    virtual ~QVRReachabilityMonitor() = default;
    virtual bool is_reachable() const = 0;
    virtual void set_listener(std::function<void(QVRNetworkStatus)> listener) = 0;
    virtual void start_listening() = 0;
    virtual void stop_listening() = 0;
};

class QVRReachabilityProtocol {
public:
    virtual ~QVRReachabilityProtocol() = default;
    virtual void network_status_changed(QVRNetworkStatus status) = 0;
};

// Watches whether the network reaches a public host, logs every change and
// tells its listeners. Start and stop may be called repeatedly (sleep, wake,
// quitting); a start that only confirms the reachability known when it
// began is not logged.
class QVRReachability {
public:
    static QVRReachability& shared();
    // A watcher over `monitor` (none: the platform couldn't make one).
    explicit QVRReachability(std::shared_ptr<QVRReachabilityMonitor> monitor);

    plat::WeakMulticast<QVRReachabilityProtocol> multi_delegate;

    bool listening() const;
    bool was_reachable() const;
    void start();
    void stop();
    // The monitor of shared(); installed before the first start.
    void set_manager(std::shared_ptr<QVRReachabilityMonitor> monitor);

private:
    struct FirstReport {
        std::mutex mutex;
        bool pending = true;
    };
    void status_changed(QVRNetworkStatus status, FirstReport& first);

    mutable std::mutex m_mutex;
    bool m_listening = false;
    bool m_was_reachable = true;
    std::shared_ptr<QVRReachabilityMonitor> m_manager;
};
