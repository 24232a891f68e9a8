/*
 * Checks how three observers turn outside events into log lines and calls to their listeners:
 * network reachability, the sleep, wake and power-off events, and the switch between light and
 * dark appearance. The tests play the part of the outside world, through a fake monitor, direct
 * calls or the application's appearance, and then compare what was recorded with the exact
 * expected sequence. The fixture routes the shared app log into a recorder for the length of one
 * test. The life cycle and dark mode objects are shared by the whole process, so their tests must
 * cope with state left from before and take their own observers away again.
 */
#include "Vardelle/App/QVRAppLifeCycle.h"
#include "Vardelle/App/QVRDarkMode.h"
#include "Vardelle/App/QVRReachability.h"

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "tests/Vardelle/Shell/RecordingLogger.h"

#include <gtest/gtest.h>

namespace {

using vardelle_test::RecordingLogger;

// A monitor driven by hand: a status reaches the reachability object only when the test calls
// report, while the counters show how often listening was really started and stopped.
class FakeMonitor final : public QVRReachabilityMonitor {
public:
    bool reachable = true;
    int starts = 0;
    int stops = 0;
    std::function<void(QVRNetworkStatus)> listener;

    bool is_reachable() const override { return reachable; }
    void set_listener(std::function<void(QVRNetworkStatus)> l) override { listener = std::move(l); }
    void start_listening() override { ++starts; }
    void stop_listening() override { ++stops; }
    void report(QVRNetworkStatus status) {
        // The listener is empty before the first start and after a stop; calling an empty
        // std::function would throw.
        if (listener)
            listener(status);
    }
};

class Listener final : public QVRReachabilityProtocol, public QVRAppLifeCycleProtocol {
public:
    QList<QVRNetworkStatus> statuses;
    QStringList events;
    void network_status_changed(QVRNetworkStatus status) override { statuses << status; }
    void system_will_power_off() override { events << "power off"; }
    void system_will_sleep() override { events << "sleep"; }
    void system_did_wake() override { events << "wake"; }
};

class QVRObserversTest : public ::testing::Test {
protected:
    void SetUp() override { QVRLogger::app_log().attach(&log); }
    // Detaches the recorder while it still exists: the shared logger outlives this fixture and
    // must not keep a pointer to its member.
    void TearDown() override { QVRLogger::app_log().attach(nullptr); }
    RecordingLogger log;
};

constexpr auto up = QVRNetworkStatus::reachable_ethernet_or_wifi;
constexpr auto down = QVRNetworkStatus::not_reachable;

TEST_F(QVRObserversTest, ReachabilityLogsChangesButNotTheFirstConfirmation) {
    auto monitor = std::make_shared<FakeMonitor>();
    QVRReachability reachability(monitor);
    auto listener = std::make_shared<Listener>();
    reachability.multi_delegate.add(listener);

    reachability.start();
    reachability.start(); // idempotent
    EXPECT_EQ(monitor->starts, 1);
    // No report has arrived yet, so this value can only come from asking the monitor at the start.
    EXPECT_TRUE(reachability.was_reachable());
    monitor->report(up); // only confirms what was known
    EXPECT_TRUE(log.lines().isEmpty());
    monitor->report(down);
    monitor->report(up);
    EXPECT_EQ(log.lines(), (QStringList{"V Network Status Changed: notReachable",
                                        "V Network Status Changed: reachable(ethernetOrWiFi)"}));
    EXPECT_EQ(listener->statuses, (QList<QVRNetworkStatus>{down, up}));

    // Sleep, then wake while the network is up: the first report after waking isn't logged.
    reachability.stop();
    reachability.stop();
    EXPECT_EQ(monitor->stops, 1);
    EXPECT_FALSE(monitor->listener) << "stopping removes the callback";
    log.clear();
    reachability.start();
    monitor->report(up);
    EXPECT_TRUE(log.lines().isEmpty());
    reachability.stop();

    // Starting while the network is down logs the first report.
    monitor->reachable = false;
    reachability.start();
    EXPECT_FALSE(reachability.was_reachable());
    // This report also agrees with what was known at the start, yet it is logged: only a first
    // report that confirms a working network is left out.
    monitor->report(down);
    EXPECT_EQ(log.lines(), QStringList{"V Network Status Changed: notReachable"});
    reachability.stop();
}

TEST_F(QVRObserversTest, ReachabilityWithoutAMonitorListensButKnowsNothing) {
    QVRReachability reachability(nullptr);
    reachability.start();
    EXPECT_TRUE(reachability.listening());
    EXPECT_FALSE(reachability.was_reachable());
    reachability.stop();
    EXPECT_FALSE(reachability.listening());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(QVRObserversTest, LifeCycleTellsItsListenersOnceStarted) {
    QVRAppLifeCycle& life = QVRAppLifeCycle::shared();
    auto listener = std::make_shared<Listener>();
    life.life_cycle_multi_delegatex.add(listener);
    // The shared object may have been started by an earlier test in the same process, so the
    // silence before the start is checked only when it can still be observed.
    if (!life.started()) {
        life.system_will_sleep();
        EXPECT_TRUE(listener->events.isEmpty()) << "nothing before start";
        life.start();
    }
    life.system_will_sleep();
    life.system_did_wake();
    life.system_will_power_off();
    EXPECT_EQ(listener->events, (QStringList{"sleep", "wake", "power off"}));
    EXPECT_EQ(log.lines(), (QStringList{"V receiveSleepNote", "V receiveWakeNote", "V systemWillPowerOff"}));
    life.life_cycle_multi_delegatex.remove(listener.get());
}

TEST_F(QVRObserversTest, DarkModePostsOncePerSwitch) {
    auto& app = plat::Application::shared();
    app.setAppearance(plat::Appearance::Light);
    QVRDarkMode& dark = QVRDarkMode::shared();
    // The flag may hold a value from earlier in the process. Matching it to the light appearance
    // makes the switch to dark below count as a change.
    dark.darkmode = dark.is_dark_appearance(dark.window().contentView().get());
    EXPECT_FALSE(dark.darkmode);

    int posts = 0;
    const auto token = plat::NotificationCenter::shared().add_observer(
        QVRDarkMode::changed_notification, [&](const plat::Notification&) { ++posts; });
    app.setAppearance(plat::Appearance::Dark);
    EXPECT_TRUE(dark.darkmode);
    // Repeats the current appearance, so the three calls made while observing give two posts and
    // two log lines.
    app.setAppearance(plat::Appearance::Dark);
    app.setAppearance(plat::Appearance::Light);
    EXPECT_FALSE(dark.darkmode);
    // The callback refers to the local counter, so it is removed before the counter goes and
    // before the last line resets the appearance.
    plat::NotificationCenter::shared().remove_observer(token);
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(log.lines(), (QStringList{"V darkmode changed true", "V darkmode changed false"}));
    app.setAppearance(std::nullopt);
}

} // namespace
