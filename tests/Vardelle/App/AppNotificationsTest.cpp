/*
 * Checks how a device token and the permission flag reach the configuration, and what a click does
 * to a notice on screen. The first test calls the static functions directly; the second installs
 * the handler on a notification centre wired to the test's own service and works through that.
 * Both write to the shared QVRConfig, so each holds a ConfigFields from before its first write.
 */
#include "Vardelle/App/VDLAppNotifications.h"

#include "Vardelle/Shell/QVRConfig.h"
#include "tests/Support/PrivateNotificationService.h"
#include "tests/Support/ResultAssertions.h"

#include <gtest/gtest.h>

namespace app_notifications_test {

// The configuration's two fields, put back as they were at the end.
struct ConfigFields {
    // Declared first: members are initialised in declaration order, and the two copies below read
    // through this reference.
    QVRConfig& config = QVRConfig::shared();
    QString token = config.apn_token;
    bool enabled = config.notification_user_permission_enabled;
    ~ConfigFields() {
        config.apn_token = token;
        config.notification_user_permission_enabled = enabled;
    }
};

TEST(AppNotificationsTest, TheTokenIsKeptAsLowerCaseHex) {
    EXPECT_EQ(VDLAppNotifications::token_text(QByteArray::fromHex("0aff00")), "0aff00");
    EXPECT_EQ(VDLAppNotifications::token_text(QByteArray()), "");
    ConfigFields kept;
    QVRConfig& config = kept.config;
    config.apn_token = "old";
    // The bytes 0A, FF and 00 give six digits: the leading zero of 0A and the whole zero byte must
    // both survive.
    VDLAppNotifications::did_register(QByteArray::fromHex("0AFF00"), true, config);
    EXPECT_EQ(config.apn_token, "0aff00");
    EXPECT_TRUE(config.notification_user_permission_enabled);
    VDLAppNotifications::did_fail_to_register(plat::Error("test", 1, "no service"), false, config);
    EXPECT_EQ(config.apn_token, "0aff00") << "a failure leaves the token";
    EXPECT_FALSE(config.notification_user_permission_enabled);
}

// Against a notification service of the test's own on a private bus.
TEST(AppNotificationsTest, ANoticeIsShownAndRemovedWhenClickedAndTheRegistrationIsKept) {
    PrivateNotificationService service;
    if (!service.error().isEmpty())
        GTEST_SKIP() << service.error().toStdString();
    plat::UserNotificationCenter center(service.bus_address());
    const auto app = VDLAppNotifications::install(center);

    auto shown = center.deliver({"Shared with you", "Ada shares Plans", 0});
    ASSERT_OK(shown);
    ASSERT_EQ(service.notices().size(), 1);
    EXPECT_FALSE(service.notices()[0].closed) << "delivery alone changes nothing";
    // The click travels over the bus, so its effect is awaited by processing events, not checked
    // at once.
    service.click(shown.value().identifier);
    ASSERT_TRUE(PrivateNotificationService::process_until([&] { return service.notices()[0].closed; }));
    EXPECT_TRUE(center.delivered_notifications().isEmpty());

    ConfigFields kept;
    QVRConfig& config = kept.config;
    config.apn_token = "old";
    app->register_for_notifications(config);
    EXPECT_TRUE(config.notification_user_permission_enabled);
    EXPECT_EQ(config.apn_token, "");

    // The flag is still true from the registration above, so reading false below shows that this
    // one cleared it.
    plat::UserNotificationCenter nowhere(QString{});
    const auto lost = VDLAppNotifications::install(nowhere);
    lost->register_for_notifications(config);
    EXPECT_FALSE(config.notification_user_permission_enabled);
}

} // namespace app_notifications_test
