/*
 * Checks the conversions between colours and their text forms, comma-separated components and
 * hexadecimal digits, and to bytes. Reading components is lenient about the pieces but strict
 * about their number, while reading hexadecimal refuses a text with a wrong digit.
 */
#include "Vardelle/Store/ColorUtilities.h"

#include <gtest/gtest.h>

using plat::Color;

namespace {
// Only for colours that have components; the pattern colour is not passed here.
plat::Rgba rgba(const Color& c) {
    return c.rgba().value();
}
} // namespace

TEST(ColorUtilitiesTest, ComponentsTextRoundTrip) {
    // Two decimals are written, so only values that fit them come back unchanged: 0.25 does, 0.125
    // would not.
    const QString text = components_text(Color::device_rgb(0.25, 0.5, 1, 1));
    EXPECT_EQ(text, "0.25,0.50,1.00,1.00");
    const auto back = color_from_components_text(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(rgba(*back), (plat::Rgba{0.25, 0.5, 1, 1}));
    EXPECT_EQ(components_text(Color::named(plat::NamedColor::Red)), "1.00,0.00,0.00,1.00");
    EXPECT_EQ(components_text(Color::pattern("paper")), "1,1,1,1");
}

TEST(ColorUtilitiesTest, ReadingComponentsText) {
    struct Row {
        const char* text;
        bool found;
        plat::Rgba value;
    } rows[] = {
        {"0.1,0.2", false, {}},
        {"1,1,1,1,1", false, {}},
        {"0.5,0.5,0.5", true, {0.5, 0.5, 0.5, 1}},
        {"one,two,three", true, {0, 0, 0, 1}},
        {"1,,0,0,", true, {1, 0, 0, 1}}, // empty pieces are dropped
        {" 0.5x,1,0,0.25", true, {0.5, 1, 0, 0.25}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const auto c = color_from_components_text(QString::fromUtf8(r.text));
        // A missing fourth piece means alpha 1, and a piece that doesn't start with a number reads
        // as 0.
        ASSERT_EQ(c.has_value(), r.found);
        if (c) {
            EXPECT_EQ(rgba(*c), r.value);
        }
    }
    EXPECT_FALSE(color_from_components_text(std::nullopt));
}

TEST(ColorUtilitiesTest, BytesAndHex) {
    // Bytes are cut, not rounded: 0.5 * 255 = 127.5 gives 127, which is the 7F in the next check.
    EXPECT_EQ(rgba_bytes(Color::white(0.5, 1)), (std::array<int, 4>{127, 127, 127, 255}));
    EXPECT_EQ(hex_text(Color::device_rgb(1, 0.5, 0)), "#FF7F00");

    // The alpha of 2 is held to 1.
    const auto white = color_from_hex_text("#fff", 2);
    ASSERT_TRUE(white);
    EXPECT_EQ(rgba(*white), (plat::Rgba{1, 1, 1, 1}));
    const auto blue = color_from_hex_text("0x0000ff", 0.5);
    ASSERT_TRUE(blue);
    EXPECT_EQ(rgba(*blue), (plat::Rgba{0, 0, 1, 0.5}));
    EXPECT_FALSE(color_from_hex_text("0X00ff00", 1)) << "a capital X prefix is not removed";
    EXPECT_FALSE(color_from_hex_text("#", 1));
    EXPECT_FALSE(color_from_hex_text("#12zz45", 1));
    const auto wide = color_from_hex_text("#FF102030", 1); // only the last six digits count
    ASSERT_TRUE(wide);
    // "FF102030" is read as 102030, so red is 0x10, 16 of 255.
    EXPECT_NEAR(rgba(*wide).red, 0x10 / 255.0, 1e-12);
}
