#pragma once

#include "Platform/Dispatch/WeakMulticast.h"

// Told of the system's power-off, sleep and wake, on the thread that
// reported them.
class QVRAppLifeCycleProtocol {
public:
    virtual ~QVRAppLifeCycleProtocol() = default;
    virtual void system_will_power_off() {}
    virtual void system_will_sleep() {}
    virtual void system_did_wake() {}
};

// Watches the system's power-off, sleep and wake and tells its listeners.
// The desktop's session manager reports the three events through the
// system_* entry points once start() has run; before that they are ignored.
class QVRAppLifeCycle {
public:
    static QVRAppLifeCycle& shared();

    // Held weakly; a listener that goes away drops out.
    plat::WeakMulticast<QVRAppLifeCycleProtocol> life_cycle_multi_delegatex;

    // Installs the observers of the three events; once per launch.
    void start();
    bool started() const { return m_started; }

    // The system's reports.
    void system_will_power_off();
    void system_will_sleep();
    void system_did_wake();

private:
    QVRAppLifeCycle() = default;
    bool m_started = false;
};
