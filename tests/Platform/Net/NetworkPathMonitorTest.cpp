// Network path monitors report on the queue they were started on: the
// state at the start, then each change, and nothing after a cancel.

#include "Platform/Net/NetworkPathMonitor.h"

#include "Platform/Dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <semaphore>
#include <vector>

namespace {

struct Reports {
    std::mutex mutex;
    std::vector<bool> states;
    std::counting_semaphore<64> arrived{0};
    bool on_queue = true;

    void attach(plat::NetworkPathMonitor& monitor, const std::shared_ptr<plat::DispatchQueue>& queue) {
        monitor.set_update_handler([this, queue](bool satisfied) {
            {
                std::lock_guard lock(mutex);
                states.push_back(satisfied);
                on_queue = on_queue && queue->is_current();
            }
            arrived.release();
        });
    }
    bool wait() { return arrived.try_acquire_for(std::chrono::seconds(30)); }
    std::vector<bool> seen() {
        std::lock_guard lock(mutex);
        return states;
    }
};

bool mapped(const char* library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

} // namespace

TEST(NetworkPathMonitorTest, AManualPathReportsItsStartAndEachChange) {
    const auto queue = plat::DispatchQueue::make_serial("path");
    plat::ManualNetworkPathMonitor monitor(false);
    Reports reports;
    reports.attach(monitor, queue);
    monitor.set_satisfied(true); // before the start: only remembered
    monitor.set_satisfied(false);
    monitor.start(*queue);
    ASSERT_TRUE(reports.wait());
    monitor.set_satisfied(false); // no change
    monitor.set_satisfied(true);
    ASSERT_TRUE(reports.wait());
    monitor.cancel();
    monitor.set_satisfied(false);
    queue->sync([] {});
    EXPECT_EQ(reports.seen(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(reports.on_queue);
}

TEST(NetworkPathMonitorTest, TheDesktopPathReportsOnceStarted) {
    // Without an application object (or a network service) it stays satisfied.
    const auto queue = plat::DispatchQueue::make_serial("path");
    const auto monitor = plat::NetworkPathMonitor::make_system();
    Reports reports;
    reports.attach(*monitor, queue);
    monitor->start(*queue);
    ASSERT_TRUE(reports.wait());
    EXPECT_EQ(reports.seen(), std::vector<bool>{true});
    EXPECT_TRUE(reports.on_queue);
    monitor->cancel();
}

// Qt Network (and the Kerberos and proxy libraries it needs) comes with the
// first desktop monitor that starts, through a module beside libPlatform,
// not with every program that links the platform.
TEST(NetworkPathMonitorTest, TheDesktopPathLoadsQtNetworkWhenStarted) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    EXPECT_FALSE(mapped("libQt6Network")) << "Qt Network was loaded with the platform library";

    const auto queue = plat::DispatchQueue::make_serial("path");
    const auto monitor = plat::NetworkPathMonitor::make_system();
    Reports reports;
    reports.attach(*monitor, queue);
    monitor->start(*queue); // on the main thread: asks the desktop at once
    ASSERT_TRUE(reports.wait());
    EXPECT_EQ(reports.seen().size(), 1u);
    EXPECT_TRUE(reports.on_queue);
    EXPECT_TRUE(mapped("libPlatformNetworkInfo")) << "the module was not loaded";
    EXPECT_TRUE(mapped("libQt6Network"));
    monitor->cancel();
}
