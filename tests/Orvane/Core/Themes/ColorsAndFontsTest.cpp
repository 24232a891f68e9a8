/*
 * Pins the text forms of colours, the fixed colour list, and the keys and fallback of the font
 * manager. Component texts are checked in both directions, including malformed input, while the
 * CSS form is only written. The font test initializes the shared manager before asking it for
 * fonts.
 */
#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/Themes/KLPFontsManager.h"
#include "Orvane/Core/Utils/KLPColorManager.h"
#include "Platform/Text/FontManager.h"

#include <gtest/gtest.h>

using plat::Color;

TEST(KLPColorManagerTest, ComponentTexts) {
    EXPECT_EQ(KLPColorManager::utilToRGBComponents(Color::device_rgb(1, 0.5, 0, 1)),
              "1.000000;0.500000;0.000000;1.000000");
    const auto red = KLPColorManager::utilColorWithRGBString("1;0;0;1").rgba().value();
    EXPECT_EQ(red, (plat::Rgba{1, 0, 0, 1}));
    // Three components in place of four make the whole text invalid, and black is returned.
    EXPECT_EQ(KLPColorManager::utilColorWithRGBString("1;0;0"), KLPColorManager::black());
    // A component that is not a number reads as 0, and the others keep their values.
    const auto lettered = KLPColorManager::utilColorWithRGBString("x;0.5;0;1").rgba().value();
    EXPECT_EQ(lettered.red, 0);
    EXPECT_EQ(lettered.green, 0.5);
    // Single precision, as the stored texts were read.
    EXPECT_EQ(KLPColorManager::utilColorWithRGBString("0.1;0;0;1").rgba().value().red, double(0.1f));
}

TEST(KLPColorManagerTest, CssText) {
    // Channels are cut, not rounded: 0.5 * 255 = 127.5 gives 127.
    EXPECT_EQ(KLPColorManager::utilRGBColorToStringCss(Color::device_rgb(0.5, 1, 0, 1)),
              "rgba(127,255,0,1.0)");
    // Alpha is written with one decimal, so 0.25 becomes 0.2 and not 0.3.
    EXPECT_EQ(KLPColorManager::utilRGBColorToStringCss(Color::device_rgb(0, 0, 0, 0.25)), "rgba(0,0,0,0.2)");
}

TEST(KLPColorsHelperTest, ElevenColoursInOrder) {
    const auto& list = KLPColorsHelper::util_color_objects();
    // The same address both times: the list is not built anew for each call.
    EXPECT_EQ(&list, &KLPColorsHelper::util_color_objects());
    ASSERT_EQ(list.size(), 11u);
    const char* codes[] = {"yellow",  "red",    "orange", "green", "blue", "cyan",
                           "magenta", "purple", "brown",  "black", "white"};
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(list[i]->code(), codes[i]);
    EXPECT_EQ(list[0]->name(), "Yellow");
    EXPECT_NEAR(list[4]->color().hue(), 210.0 / 360.0, 1e-6);
    EXPECT_NEAR(list[3]->color().brightness(), 0.8, 1e-9);
    EXPECT_NEAR(list[10]->color().brightness(), 0.7, 1e-9);
    EXPECT_EQ(list[10]->color().saturation(), 0);
}

TEST(KLPFontsManagerTest, CacheKeysAndFallback) {
    EXPECT_EQ(KLPFontsManager::cache_key("Avenir-Light", 17), "Avenir-Light_17");
    // A whole size has no decimal part in its key, so 17 and 17.0 share one cache entry.
    EXPECT_EQ(KLPFontsManager::cache_key("Avenir-Light", 17.0),
              KLPFontsManager::cache_key("Avenir-Light", 17));
    EXPECT_EQ(KLPFontsManager::cache_key("Avenir-Light", 13.5), "Avenir-Light_13.5");

    auto& fonts = KLPFontsManager::shared();
    fonts.InitializeFonts();
    const plat::Font missing = fonts.fontWithName("No Such Font Anywhere", 13);
    EXPECT_FALSE(missing.is_null());
    EXPECT_EQ(missing.point_size(), 13);
    // An unknown name gives the system font at the size asked for, never a null font.
    EXPECT_EQ(missing, plat::FontManager::shared().system_font(13));
    EXPECT_EQ(fonts.fontWithFont(missing, 20).point_size(), 20);
}
