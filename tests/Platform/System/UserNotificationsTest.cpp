/*
 * Sends notices through a notification center to a private service and follows them from there
 * back to a delegate. The center asks the delegate first, sends the notice if allowed, then
 * reports delivery and later clicks. Each test gets a new service and center, with the delegate
 * set before anything is delivered, and is skipped if the service reports an error.
 */
#include "Platform/System/UserNotifications.h"

#include "tests/Support/PrivateNotificationService.h"
#include "tests/Support/ResultAssertions.h"

#include <gtest/gtest.h>

namespace user_notifications_test {

void ensure_notifications_application() {
    static int argc = 1;
    static char name[] = "test_Platform_System";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Writes every callback into one list, so a test can check the order of the calls as well as their
// content. Setting present to false makes it decline notices.
struct RecordingDelegate : plat::UserNotificationCenterDelegate {
    bool present = true;
    QStringList calls;
    bool should_present(const plat::UserNotification& n) override {
        calls << "present " + n.title;
        return present;
    }
    void did_deliver(const plat::UserNotification& n) override {
        calls << QString("deliver %1").arg(n.identifier);
    }
    void did_activate(const plat::UserNotification& n) override {
        calls << QString("activate %1").arg(n.identifier);
    }
};

// Notices go to a real notification service on a bus of the test's own.
class UserNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_notifications_application();
        service = std::make_unique<PrivateNotificationService>();
        if (!service->error().isEmpty())
            GTEST_SKIP() << service->error().toStdString();
        center = std::make_unique<plat::UserNotificationCenter>(service->bus_address());
        center->set_delegate(delegate);
    }
    std::unique_ptr<PrivateNotificationService> service;
    // Declared after the service and so destroyed before it: the center goes while the bus it was
    // given is still there.
    std::unique_ptr<plat::UserNotificationCenter> center;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(UserNotificationsTest, ANoticeIsShownHeardWhenClickedAndRemoved) {
    auto shown = center->deliver({"Shared with you", "Ada shares Plans", 0});
    ASSERT_OK(shown);
    const quint32 id = shown.value().identifier;
    EXPECT_NE(id, 0u);
    ASSERT_EQ(service->notices().size(), 1);
    EXPECT_EQ(service->notices()[0].summary, "Shared with you");
    EXPECT_EQ(service->notices()[0].body, "Ada shares Plans");
    EXPECT_TRUE(service->notices()[0].actions.contains("default")) << "a click on the notice is heard";
    EXPECT_EQ(center->delivered_notifications().size(), 1);

    service->click(id);
    // The click comes back through the bus, so events are processed until the third call is
    // recorded: present, deliver, activate.
    ASSERT_TRUE(PrivateNotificationService::process_until([&] { return delegate->calls.size() == 3; }));
    EXPECT_EQ(delegate->calls, (QStringList{"present Shared with you", QString("deliver %1").arg(id),
                                            QString("activate %1").arg(id)}));

    center->remove_delivered_notification(id);
    // The service keeps a removed notice in its list and marks it closed, while the center drops
    // it from its own.
    EXPECT_TRUE(service->notices()[0].closed);
    EXPECT_TRUE(center->delivered_notifications().isEmpty());
    // A click on a notice of another program is not ours.
    service->click(id + 100);
    // Gives a wrongly accepted click the chance to reach the delegate before the count is checked
    // again.
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate->calls.size(), 3);
}

TEST_F(UserNotificationsTest, ADeclinedNoticeIsNotSentAndAMissingServiceSaysSo) {
    delegate->present = false;
    // A refusal by the delegate comes back to the caller as an error, not as a silent success.
    EXPECT_FALSE(center->deliver({"Hidden", "", 0}).ok());
    EXPECT_TRUE(service->notices().isEmpty());

    // Declining notices affects delivery only; the center can still ask the service what it
    // supports.
    auto capabilities = center->capabilities();
    ASSERT_OK(capabilities);
    EXPECT_TRUE(capabilities.value().contains("body"));

    plat::UserNotificationCenter nowhere(QString{});
    EXPECT_FALSE(nowhere.deliver({"Lost", "", 0}).ok());
    EXPECT_FALSE(nowhere.capabilities().ok());
}

} // namespace user_notifications_test
