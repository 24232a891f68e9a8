/*
 * Checks the colour value type: how each kind of colour is built, read back as red, green, blue
 * and alpha, converted between spaces, described, compared and hashed. Table rows go through
 * expect_rgba, which compares with a small tolerance, while conversion and equality checks compare
 * exactly. System colours depend on a process-wide light or dark setting, so the test that
 * switches it runs in a fixture that puts light back. Patterns stand for the case without an RGB
 * value, where the optional results come back empty.
 */
#include "Platform/Text/Color.h"
#include "Platform/Text/QtConversions.h"

#include <gtest/gtest.h>

#include <unordered_set>

using plat::Color;
using plat::Rgba;

namespace {

// The ASSERT leaves just this helper, not the calling test, and keeps the lines below from reading
// an empty optional. The 1e-4 tolerance lets tables write 5/6 as 0.8333.
void expect_rgba(const std::optional<Rgba>& got, Rgba want) {
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(got->red, want.red, 1e-4);
    EXPECT_NEAR(got->green, want.green, 1e-4);
    EXPECT_NEAR(got->blue, want.blue, 1e-4);
    EXPECT_NEAR(got->alpha, want.alpha, 1e-4);
}

// Resets the process-wide appearance whatever a test did.
struct ColorAppearanceTest : ::testing::Test {
    void SetUp() override { Color::set_dark_appearance(false); }
    // Runs even when an ASSERT ends the test body while dark is still set.
    void TearDown() override { Color::set_dark_appearance(false); }
};

} // namespace

// The hue rows follow from six sectors of 60 degrees. 50/360 lies 0.8333 of the way from red to
// yellow, so green is 0.8333. 130/360 lies 0.1667 past pure green, and at brightness 0.8 blue
// becomes 0.1333.
TEST(ColorTest, ConstructorsGiveTheirRgbForm) {
    struct Row {
        const char* name;
        Color color;
        Rgba rgb;
    } rows[] = {
        {"device rgb", Color::device_rgb(0.25, 0.5, 1, 0.75), {0.25, 0.5, 1, 0.75}},
        {"srgb", Color::srgb(0.95, 0.54, 0.55), {0.95, 0.54, 0.55, 1}},
        {"white level", Color::white(0.5, 0.35), {0.5, 0.5, 0.5, 0.35}},
        {"hsb yellow note colour", Color::hsb(50.0f / 360.0f, 1, 1), {1, 0.8333, 0, 1}},
        {"hsb blue note colour", Color::hsb(210.0f / 360.0f, 1, 1), {0, 0.5, 1, 1}},
        {"hsb green note colour", Color::hsb(130.0f / 360.0f, 1, 0.8), {0, 0.8, 0.1333, 1}},
        {"hsb grey (no saturation)", Color::hsb(0.75, 0, 0.4), {0.4, 0.4, 0.4, 1}},
        {"hsb hue 1 is red", Color::hsb(1, 1, 1), {1, 0, 0, 1}},
        {"light grey", Color::named(plat::NamedColor::LightGray), {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}},
        {"clear", Color::named(plat::NamedColor::Clear), {0, 0, 0, 0}},
        {"default is clear", Color(), {0, 0, 0, 0}},
        {"values outside 0-1 kept", Color::device_rgb(1.5, -0.5, 0), {1.5, -0.5, 0, 1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        expect_rgba(r.color.rgba(), r.rgb);
    }
}

TEST(ColorTest, HueSaturationBrightnessReadBack) {
    // 360 is left out because hue 1 is red again and could not be told from 0.
    for (int degrees : {0, 35, 50, 130, 190, 210, 270, 307, 359}) {
        SCOPED_TRACE(degrees);
        const Color c = Color::hsb(degrees / 360.0, 0.6, 0.9);
        EXPECT_NEAR(c.hue(), degrees / 360.0, 1e-9);
        EXPECT_NEAR(c.saturation(), 0.6, 1e-9);
        EXPECT_NEAR(c.brightness(), 0.9, 1e-9);
    }
    // A grey has no hue of its own; it reads as exactly 0.
    EXPECT_EQ(Color::white(0.5).hue(), 0);
}

TEST(ColorTest, PatternHasNoRgbForm) {
    const Color p = Color::pattern(QStringLiteral("stripes"));
    EXPECT_FALSE(p.rgba());
    EXPECT_FALSE(p.converted_to_device_rgb());
    EXPECT_FALSE(p.converted_to_srgb());
    EXPECT_EQ(p.component_count(), 0u);
    EXPECT_FALSE(plat::to_qcolor(p).isValid());
}

// Conversion does no colour management: the numbers stay the same and the space changes. A grey of
// 0.5 spreads its level over red, green and blue, and the exact comparisons would catch any
// profile arithmetic.
TEST(ColorTest, ConversionRelabelsTheSpaceAndKeepsComponents) {
    const auto rgb = Color::white(0.5, 1).converted_to_device_rgb();
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->space(), Color::Space::DeviceRGB);
    EXPECT_EQ(*rgb, Color::device_rgb(0.5, 0.5, 0.5, 1));
    const auto srgb = Color::device_rgb(0.1, 0.2, 0.3).converted_to_srgb();
    ASSERT_TRUE(srgb);
    EXPECT_EQ(*srgb, Color::srgb(0.1, 0.2, 0.3));
}

TEST(ColorTest, ComponentsAsStoredGreyKeepsTwo) {
    const Color grey = Color::white(0.5, 1);
    EXPECT_EQ(grey.component_count(), 2u);
    // Level first, then alpha. The array has room for four values, so component_count tells how
    // many of them count.
    EXPECT_EQ(grey.components()[0], 0.5);
    EXPECT_EQ(grey.components()[1], 1.0);
    const Color rgb = Color::device_rgb(0.1, 0.2, 0.3, 0.4);
    EXPECT_EQ(rgb.component_count(), 4u);
    EXPECT_EQ(rgb.components(), (std::array<double, 4>{0.1, 0.2, 0.3, 0.4}));
}

TEST_F(ColorAppearanceTest, SystemColoursFollowTheAppearance) {
    // Made once, before the switch: the same object must give two different values, so the
    // appearance is looked up on reading and not on construction.
    const Color label = Color::system(plat::SystemColor::Label);
    const auto light = label.rgba();
    Color::set_dark_appearance(true);
    const auto dark = label.rgba();
    ASSERT_TRUE(light && dark);
    EXPECT_NE(*light, *dark);
    EXPECT_GT(dark->red, light->red); // light text on a dark background
    // A conversion freezes the value of the appearance in force.
    const auto frozen = label.converted_to_srgb();
    // Back to light before the checks, so a converted colour that still followed the appearance
    // would now differ from dark.
    Color::set_dark_appearance(false);
    ASSERT_TRUE(frozen);
    EXPECT_EQ(frozen->rgba(), dark);
    EXPECT_EQ(label.rgba(), light);
    // An explicit argument picks the variant whatever the current appearance is, which is light
    // here.
    EXPECT_EQ(label.rgba(true), dark);
    // Every system colour has both variants.
    for (int i = 0; i <= static_cast<int>(plat::SystemColor::SystemLightGray); ++i) {
        // The casts need enumerators that run from 0 without gaps, and the loop ends at
        // SystemLightGray, so a colour added after it needs a new bound.
        const Color c = Color::system(static_cast<plat::SystemColor>(i));
        EXPECT_TRUE(c.rgba(false) && c.rgba(true)) << i;
        EXPECT_EQ(c.system_name(), static_cast<plat::SystemColor>(i));
    }
}

TEST(ColorTest, DescriptionIsStable) {
    struct Row {
        Color color;
        const char* text;
    } rows[] = {
        {Color::device_rgb(1, 0, 0), "DeviceRGB 1 0 0 1"},
        {Color::srgb(0.95, 0.54, 0.55), "sRGB 0.95 0.54 0.55 1"},
        {Color::white(2.0 / 3, 0.5), "Gray 0.666667 0.5"},
        {Color::system(plat::SystemColor::Link), "System link"},
        {Color::pattern(QStringLiteral("dots")), "Pattern dots"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.color.description(), QString::fromUtf8(r.text));
}

TEST(ColorTest, EqualityAndHashing) {
    EXPECT_EQ(Color::device_rgb(0.2, 0.3, 0.4), Color::device_rgb(0.2, 0.3, 0.4));
    EXPECT_EQ(Color::device_rgb(0.2, 0.3, 0.4).hash(), Color::device_rgb(0.2, 0.3, 0.4).hash());
    EXPECT_NE(Color::device_rgb(0.2, 0.3, 0.4), Color::srgb(0.2, 0.3, 0.4)); // space counts
    EXPECT_NE(Color::white(0), Color::device_rgb(0, 0, 0));
    EXPECT_NE(Color::system(plat::SystemColor::Label), Color::system(plat::SystemColor::Text));
    EXPECT_EQ(Color::named(plat::NamedColor::Red).with_alpha(0.5), Color::device_rgb(1, 0, 0, 0.5));

    std::unordered_set<Color> set{Color::named(plat::NamedColor::Red), Color::device_rgb(1, 0, 0),
                                  Color::system(plat::SystemColor::Link),
                                  Color::pattern(QStringLiteral("a"))};
    // Four colours go in, but named Red equals device RGB 1 0 0, so three remain.
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.count(Color::pattern(QStringLiteral("a"))));
}

TEST(ColorTest, QtRoundTrip) {
    const Color c = Color::device_rgb(0.25, 0.5, 0.75, 1);
    const Color back = plat::from_qcolor(plat::to_qcolor(c));
    // Compared with a tolerance because a QColor channel may be rounded: in 16 bits, 0.25 becomes
    // 16384/65535, about 0.250004.
    expect_rgba(back.rgba(), {0.25, 0.5, 0.75, 1});
}
