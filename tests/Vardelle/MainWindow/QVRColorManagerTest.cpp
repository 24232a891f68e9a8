/*
 * Checks which fields of the shared colour palette are written at launch and which at a later
 * change of appearance. The fixture's flag answers the palette's question whether it is dark, and
 * switch_to() changes the flag before it posts the notification that makes the palette ask again.
 * The palette is one object for the whole process, so each test starts and ends with a reset.
 */
#include "Vardelle/MainWindow/QVRColorManager.h"

#include "Platform/Foundation/NotificationCenter.h"

#include <gtest/gtest.h>

namespace {

class QVRColorManagerTest : public ::testing::Test {
protected:
    void SetUp() override { QVRColorManager::shared().reset(); }
    void TearDown() override {
        QVRColorManager::shared().reset();
        // The function installed by a test captures the fixture, so it must not stay behind once
        // the fixture is gone.
        QVRColorManager::shared().dark = nullptr;
    }
    void switch_to(bool is_dark) {
        dark = is_dark;
        plat::NotificationCenter::shared().post(QStringLiteral("dark_mode_changed_noty"));
    }
    bool dark = false;
};

TEST_F(QVRColorManagerTest, ALightLaunchWritesTheLightSet) {
    auto& palette = QVRColorManager::shared();
    palette.install([this] { return dark; });
    EXPECT_EQ(palette.subject, plat::Color::hsb(0.5, 0, 0.25));
    EXPECT_EQ(palette.accent, plat::Color::srgb(0.99609375, 0.77734375, 0.01171875));
    EXPECT_EQ(palette.search_higlight, plat::Color::hsb(1.0 / 6.0, 1, 1, 0.7));
    EXPECT_EQ(palette.subjectUnselected, plat::Color::hsb(0.975, 0, 0.6)) << "never changes";
}

TEST_F(QVRColorManagerTest, ADarkLaunchLeavesTheFieldsTheDarkSetDoesNotWrite) {
    auto& palette = QVRColorManager::shared();
    dark = true;
    palette.install([this] { return dark; });
    EXPECT_EQ(palette.subject, plat::Color::named(plat::NamedColor::White));
    EXPECT_EQ(palette.lightGray, plat::Color::named(plat::NamedColor::LightGray));
    EXPECT_EQ(palette.accent, plat::Color::srgb(0.9375, 0.77734375, 0.01171875));
    EXPECT_EQ(palette.subjectRead, plat::Color::named(plat::NamedColor::White));
    // White is what the field holds after the reset; a launch in the dark does not write it.
    EXPECT_EQ(palette.search_higlight, plat::Color::named(plat::NamedColor::White));
}

TEST_F(QVRColorManagerTest, SwitchingFollowsTheAppearanceNotification) {
    auto& palette = QVRColorManager::shared();
    palette.install([this] { return dark; });
    const plat::Color light_read = palette.subjectRead;
    const plat::Color light_highlight = palette.search_higlight;

    // Light to dark: only subject, lightGray and accent change.
    switch_to(true);
    // The second post reports no change, and the light values kept in the two fields must survive
    // it as well.
    switch_to(true);
    EXPECT_EQ(palette.subject, plat::Color::named(plat::NamedColor::White));
    EXPECT_EQ(palette.accent, plat::Color::srgb(0.9375, 0.77734375, 0.01171875));
    EXPECT_EQ(palette.subjectRead, light_read);
    EXPECT_EQ(palette.search_higlight, light_highlight);

    switch_to(false);
    EXPECT_EQ(palette.subject, plat::Color::hsb(0.5, 0, 0.25));
    EXPECT_EQ(palette.lightGray, plat::Color::hsb(0.5, 0, 0.6));
    EXPECT_EQ(palette.accent, plat::Color::srgb(0.99609375, 0.77734375, 0.01171875));
}

} // namespace
