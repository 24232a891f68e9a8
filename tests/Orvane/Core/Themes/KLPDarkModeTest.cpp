#include "Orvane/Core/Themes/KLPDarkMode.h"
#include "Orvane/Core/Utils/KLPAudioManager.h"

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Application.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

TEST(KLPDarkModeTest, FollowsTheAppearanceAndAnnouncesOnlyChanges) {
    auto& app = plat::Application::shared();
    app.setAppearance(plat::Appearance::Light);
    auto& observer = KLPDarkMode::shared();
    EXPECT_FALSE(observer.dark_mode());

    int posts = 0;
    const auto token = plat::NotificationCenter::shared().add_observer(
        "xdark_mode_changed", [&](const plat::Notification&) { ++posts; });

    observer.force_white_appearance(false);
    EXPECT_TRUE(observer.dark_mode());
    EXPECT_EQ(posts, 1);
    observer.force_white_appearance(false); // no change: nothing posted
    EXPECT_EQ(posts, 1);
    observer.force_white_appearance(true);
    EXPECT_FALSE(observer.dark_mode());
    EXPECT_EQ(posts, 2);

    observer.set_dark_mode(true); // overwritten without looking
    EXPECT_TRUE(observer.dark_mode());
    observer.set_dark_mode(false);
    plat::NotificationCenter::shared().remove_observer(token);
    app.setAppearance(std::nullopt);
}

TEST(KLPAudioManagerTest, FailureSoundBeepsOnce) {
    const int before = plat::Application::shared().beepCount();
    KLPAudioManager::util_failed_sound();
    EXPECT_EQ(plat::Application::shared().beepCount(), before + 1);
}
