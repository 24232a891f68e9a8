/*
 * Tests a pair of font and colour settings, one for the light appearance and one for the dark, and
 * the attribute dictionaries made from them. A dictionary is built when first asked for and then
 * kept, so the order of setters and attributes() calls decides what it holds. A pinned font
 * database keeps the expected font names the same on any machine.
 */
#include "Orvane/Core/Themes/KLPAttributedText.h"

#include "Orvane/Core/Themes/KLPFontsManager.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "tests/Orvane/Core/Themes/ThemesTestSupport.h"

#include <gtest/gtest.h>

namespace {

using plat::Color;
using plat::NamedColor;

class KLPAttributedTextTest : public ::testing::Test {
protected:
    // The fonts member is constructed before this body runs, so the shared manager starts afresh
    // with the pinned database already in place.
    KLPAttributedTextTest() { KLPFontsManager::shared().InitializeFonts(); } // drop fonts of other databases

    plat::ScopedFontDatabase fonts{themes_test::pinned_fonts()};
};

TEST_F(KLPAttributedTextTest, NewPairIsAvenirLightBlackOnLightWhiteOnDark) {
    KLPAttributedText pair;
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        // "Avenir-Light" stands in through the substitution table.
        EXPECT_EQ(pair.font(dark).postscript_name(), "Lato-Light");
        EXPECT_EQ(pair.font(dark).point_size(), 13);
        EXPECT_EQ(pair.color(dark), Color::named(dark ? NamedColor::White : NamedColor::Black));
    }
    // Reading fonts and colours builds no dictionary; both are still unset.
    EXPECT_FALSE(pair.white_attributes());
    EXPECT_FALSE(pair.dark_attributes());
}

TEST_F(KLPAttributedTextTest, AttributesHoldFontAndColourOfTheAppearanceAndStayOnceBuilt) {
    const plat::Font body = plat::FontManager::shared().font_named("Lato-Regular", 17).value();
    const plat::Font heading = plat::FontManager::shared().font_named("Lato-Bold", 30).value();
    KLPAttributedText pair(body, Color::named(NamedColor::DarkGray), Color::named(NamedColor::White));

    const plat::ValueMap light = pair.attributes(false);
    EXPECT_EQ(light.size(), 2);
    EXPECT_EQ(plat::font_of(light.value(plat::AttributeKey::Font)), body);
    EXPECT_EQ(plat::color_of(light.value(plat::AttributeKey::ForegroundColor)),
              Color::named(NamedColor::DarkGray));
    // The light dictionary is now stored, which is why the setters below cannot alter it.
    EXPECT_EQ(pair.white_attributes(), light);

    // A font set later reaches only dictionaries not yet built.
    pair.setWhite_font(heading);
    pair.setDark_font(heading);
    pair.setWhite_color(Color::named(NamedColor::Red));
    EXPECT_EQ(pair.attributes(false), light);
    // First request for the dark dictionary, so it takes the new heading font; its colour is still
    // the constructor's white.
    const plat::ValueMap dark = pair.attributes(true);
    EXPECT_EQ(plat::font_of(dark.value(plat::AttributeKey::Font)), heading);
    EXPECT_EQ(plat::color_of(dark.value(plat::AttributeKey::ForegroundColor)),
              Color::named(NamedColor::White));
    // The getter returns the new font at once, though the stored dictionary keeps the old one.
    EXPECT_EQ(pair.font(false), heading);
}

} // namespace
