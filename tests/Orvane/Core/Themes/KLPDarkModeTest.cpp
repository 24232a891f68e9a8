/*
 * Checks the dark mode observer and its change notification, the failure sound, and text width
 * measurement. The application object, the observer and the notification center are shared across
 * tests, so the first test sets a known appearance and undoes its changes at the end.
 */
#include "Orvane/Core/Themes/KLPDarkMode.h"
#include "Orvane/Core/Utils/KLPAudioManager.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Text/Font.h"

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

    // The argument asks for white, so false switches to dark.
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
    // The callback refers to the local counter, so it has to be removed before the test returns.
    plat::NotificationCenter::shared().remove_observer(token);
    // Drops the forced appearance so that later tests do not inherit it.
    app.setAppearance(std::nullopt);
}

TEST(KLPAudioManagerTest, FailureSoundBeepsOnce) {
    // The count is shared by the whole process, so the difference is tested and not the total.
    const int before = plat::Application::shared().beepCount();
    KLPAudioManager::util_failed_sound();
    EXPECT_EQ(plat::Application::shared().beepCount(), before + 1);
}

// Text measurement needs the application object this folder's tests have.
TEST(StringWidthTest, WidthGrowsWithTheTextAndTheSize) {
    const plat::Font font = plat::Font::system(12);
    ASSERT_FALSE(font.is_null());
    EXPECT_EQ(utilWidthOfString("", font), 0);
    const double one = utilWidthOfString("m", font);
    EXPECT_GT(one, 0);
    // Half a letter of tolerance leaves room for rounding and spacing between letters.
    EXPECT_NEAR(utilWidthOfString("mmmm", font), 4 * one, one * 0.5);
    EXPECT_GT(utilWidthOfString("mmmm", plat::Font::system(24)), utilWidthOfString("mmmm", font));
}
