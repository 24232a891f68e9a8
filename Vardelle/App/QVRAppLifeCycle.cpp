/*
 * Passes the system's power-off, sleep and wake reports on to the registered listeners. Each
 * report passes through a gate that start() opens and nothing closes again; a report that comes
 * earlier is dropped, not kept for later.
 */
#include "Vardelle/App/QVRAppLifeCycle.h"

#include "Vardelle/Shell/QVRLogger.h"

QVRAppLifeCycle& QVRAppLifeCycle::shared() {
    static QVRAppLifeCycle observer;
    return observer;
}

void QVRAppLifeCycle::start() {
    // A second call changes nothing, so repeated starts can't make listeners hear an event twice.
    m_started = true;
}

void QVRAppLifeCycle::system_will_power_off() {
    if (!m_started)
        return;
    QVRLogger::app_log().verbose(QStringLiteral("systemWillPowerOff"));
    life_cycle_multi_delegatex.for_each([](QVRAppLifeCycleProtocol& l) { l.system_will_power_off(); });
}

void QVRAppLifeCycle::system_will_sleep() {
    if (!m_started)
        return;
    QVRLogger::app_log().verbose(QStringLiteral("receiveSleepNote"));
    life_cycle_multi_delegatex.for_each([](QVRAppLifeCycleProtocol& l) { l.system_will_sleep(); });
}

void QVRAppLifeCycle::system_did_wake() {
    if (!m_started)
        return;
    QVRLogger::app_log().verbose(QStringLiteral("receiveWakeNote"));
    life_cycle_multi_delegatex.for_each([](QVRAppLifeCycleProtocol& l) { l.system_did_wake(); });
}
