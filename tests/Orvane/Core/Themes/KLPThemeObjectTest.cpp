// Themes, the theme manager and the presets, over the shared style settings
// (in a temporary home) and pinned fonts.
#include "Orvane/Core/Themes/KLPThemeObject.h"

#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Objects/KLPThemeLookup.h"
#include "Orvane/Core/Themes/KLPAttributedText.h"
#include "Orvane/Core/Themes/KLPSettings.h"
#include "Orvane/Core/Themes/KLPThemeManager.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "tests/Orvane/Core/Themes/ThemesTestSupport.h"

#include <gtest/gtest.h>

namespace {

using plat::Color;
using plat::NamedColor;

// Falls back to a default-constructed font when the map has none, so a missing font shows up as a
// failed comparison and not as a read of an empty optional.
plat::Font font_in(const plat::ValueMap& attributes) {
    return plat::font_of(attributes.value(plat::AttributeKey::Font)).value_or(plat::Font());
}
Color color_in(const plat::ValueMap& attributes) {
    return plat::color_of(attributes.value(plat::AttributeKey::ForegroundColor)).value_or(Color());
}
// Name and size in one text, such as "Lato-Semibold 30", so a failure prints both.
QString described(const plat::Font& font) {
    return font.postscript_name() + u' ' + QString::number(font.point_size());
}

// Each test starts from default styles over the pinned fonts. The theme manager is process-wide
// and not part of this reset, so tests that register themes empty it again themselves.
class ThemeTest : public themes_test::SharedStyleSettings {};

TEST_F(ThemeTest, DefaultThemeIsClassic) {
    const auto theme = KLPThemeObject::default_theme();
    EXPECT_EQ(theme->theme_name(), "Classic");
    EXPECT_EQ(theme->theme_guid(), "Classic");
    EXPECT_EQ(theme->name(), "Classic");
    EXPECT_EQ(theme->attachment_dark_mode_color(), Color::named(NamedColor::White));
    EXPECT_EQ(theme->code_block_color(false), Color::named(NamedColor::LightGray).with_alpha(0.5));
    EXPECT_EQ(theme->code_block_color(true), Color::named(NamedColor::DarkGray).with_alpha(0.5));
    // A new theme is stamped with the generation it was built from, so a refresh right after has
    // nothing to rebuild.
    EXPECT_EQ(theme->styles_generation(), VDLStyleSettings::shared().generation());

    // Headings 1–3 and body text from the style settings, 4–6 fixed.
    const std::pair<std::shared_ptr<KLPAttributedText>, const char*> pairs[] = {
        {theme->h1_attributes_text(), "Lato-Semibold 30"},
        {theme->h2_attributes_text(), "Lato-Semibold 22"},
        {theme->h3_attributes_text(), "Lato-Semibold 18"},
        {theme->h4_attributes_text(), "Lato-Light 17"},
        {theme->h5_attributes_text(), "Lato-Light 15"},
        {theme->h6_attributes_text(), "Lato-Light 13"},
        {theme->typing_attributes_text(), "Lato-Regular 17"},
    };
    for (const auto& [pair, font] : pairs) {
        SCOPED_TRACE(font);
        EXPECT_EQ(described(pair->font(false)), font);
        // The two halves differ in colour alone; a font is the same in both.
        EXPECT_EQ(pair->font(true), pair->font(false));
        EXPECT_EQ(pair->color(false), Color::hsb(0, 0, 0.25));
        EXPECT_EQ(pair->color(true), Color::named(NamedColor::White));
    }
    // The dictionaries are built from the pairs, so they must show the same fonts and colours as
    // checked above.
    EXPECT_EQ(described(font_in(theme->h2_attributes(true))), "Lato-Semibold 22");
    EXPECT_EQ(color_in(theme->typing_attributes(true)), Color::named(NamedColor::White));
    EXPECT_EQ(color_in(theme->h6_attributes(false)), Color::hsb(0, 0, 0.25));
}

TEST_F(ThemeTest, OnlyClassicFollowsTheStyleSettings) {
    const auto classic = KLPThemeObject::default_theme();
    const auto other = KLPThemeObject::default_theme();
    // Both themes start with the same fonts; the identifier is the sole difference when the styles
    // change below.
    other->setTheme_guid("modern");

    VDLStyleSettings::shared().set_family("DejaVu Sans", "Bold", VDLStyleElementTitle);
    VDLStyleSettings::shared().set_size(20, VDLStyleElementParagraph);
    // Read after both setters, because each of them raises the number by one.
    const std::uint64_t generation = VDLStyleSettings::shared().generation();
    for (const auto& theme : {classic, other})
        theme->klp_refresh_styles();

    // A new face keeps the element's size: heading 1 was 30 points and still is.
    EXPECT_EQ(described(classic->h1_attributes_text()->font(false)), "DejaVuSans-Bold 30");
    // A new size keeps the face, and heading 2, which no setter touched, keeps both.
    EXPECT_EQ(described(font_in(classic->typing_attributes(false))), "Lato-Regular 20");
    EXPECT_EQ(described(classic->h2_attributes_text()->font(true)), "Lato-Semibold 22");
    EXPECT_EQ(classic->styles_generation(), generation);

    EXPECT_EQ(described(other->h1_attributes_text()->font(false)), "Lato-Semibold 30");
    EXPECT_EQ(described(font_in(other->typing_attributes(false))), "Lato-Regular 17");
    // The stamp moves on even where the fonts stay: it says which generation was considered, not
    // which one the fonts come from.
    EXPECT_EQ(other->styles_generation(), generation);

    // Up to date: nothing is rebuilt.
    const auto pair = classic->h1_attributes_text();
    classic->klp_refresh_styles();
    // The same pointer means the pair object itself was kept, not replaced by an equal one.
    EXPECT_EQ(classic->h1_attributes_text(), pair);
}

TEST_F(ThemeTest, HeadingFontForAllKeepsColoursAndBuiltDictionaries) {
    const auto theme = KLPThemeObject::default_theme();
    // This read builds and stores heading 2's light dictionary before the font changes; the dark
    // one is left unbuilt. The two halves are compared on that difference at the end.
    const plat::ValueMap before = theme->h2_attributes(false);
    // The size comes along with the font, so headings 1 to 6 all end up at 12 points.
    const plat::Font font = plat::FontManager::shared().font_named("LiberationMono", 12).value();
    theme->update_heading_font_for_all(font);

    for (const auto& pair :
         {theme->h1_attributes_text(), theme->h2_attributes_text(), theme->h3_attributes_text(),
          theme->h4_attributes_text(), theme->h5_attributes_text(), theme->h6_attributes_text()}) {
        EXPECT_EQ(pair->font(false), font);
        EXPECT_EQ(pair->font(true), font);
        EXPECT_EQ(pair->color(false), Color::hsb(0, 0, 0.25));
    }
    // Body text is not a heading and keeps its font.
    EXPECT_NE(theme->typing_attributes_text()->font(false), font);
    // Already handed out, so kept; the dark half is built now, from the new font.
    EXPECT_EQ(theme->h2_attributes(false), before);
    EXPECT_EQ(font_in(theme->h2_attributes(true)), font);
}

TEST_F(ThemeTest, EqualByIdentifier) {
    const auto a = KLPThemeObject::default_theme();
    const auto b = KLPThemeObject::default_theme();
    EXPECT_TRUE(a->isEqual(a.get()));
    EXPECT_TRUE(a->isEqual(b.get())); // two objects, one identifier
    EXPECT_TRUE(a->is_equal(*b));
    b->setTheme_guid("modern");
    EXPECT_FALSE(a->isEqual(b.get()));
    EXPECT_FALSE(a->isEqual(nullptr));

    const auto tag = std::make_shared<KLPTagObject>();
    // Sharing a uuid is not enough: the other object must be a theme as well.
    tag->oSetUuid(a->ouuid()); // same uuid, not a theme
    EXPECT_FALSE(a->isEqual(tag.get()));

    // Loaded without identifier: equal to itself only.
    const auto loaded = std::dynamic_pointer_cast<KLPThemeObject>(KLPObject::CreateObject(
        plat::ValueMap{{"class", "KLPThemeObject"}, {"uuid", plat::new_uuid_string()}}));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqual(loaded.get()));
    EXPECT_FALSE(loaded->isEqual(a.get()));
    const auto also_loaded = std::dynamic_pointer_cast<KLPThemeObject>(loaded->oClone());
    ASSERT_TRUE(also_loaded);
    // The clone has no identifier either, and two missing identifiers do not make a match.
    EXPECT_FALSE(loaded->isEqual(also_loaded.get()));
}

TEST_F(ThemeTest, DictionaryFormCarriesOnlyTheIdentifier) {
    const auto theme = KLPThemeObject::default_theme();
    theme->setTheme_guid("modern");
    theme->setTheme_name("Modern");
    theme->setCode_block_white(Color::named(NamedColor::Red));
    const plat::ValueMap dict = theme->okey_value();
    EXPECT_EQ(dict.value("class"), "KLPThemeObject");
    EXPECT_EQ(dict.value("theme_guid"), "modern");
    EXPECT_EQ(dict.value("name"), "Modern");

    const auto loaded = std::dynamic_pointer_cast<KLPThemeObject>(KLPObject::CreateObject(dict));
    ASSERT_TRUE(loaded);
    // The uuid survives the round trip as well as the identifier.
    EXPECT_EQ(loaded->ouuid(), theme->ouuid());
    EXPECT_EQ(loaded->theme_guid(), "modern");
    // The dictionary does hold "Modern" under "name", yet loading leaves the theme name at a new
    // theme's value. The red code block colour is not restored either.
    EXPECT_EQ(loaded->theme_name(), "Classic");
    EXPECT_EQ(loaded->code_block_white(), Color::named(NamedColor::LightGray).with_alpha(0.5));
    // Equal although name and colour differ, because the identifiers match.
    EXPECT_TRUE(loaded->isEqual(theme.get()));
}

TEST_F(ThemeTest, ManagerFindsByIdentifierAndFallsBackToANewClassic) {
    KLPThemeManager& manager = KLPThemeManager::shared();
    const auto first = KLPThemeObject::default_theme();
    first->setTheme_guid("a");
    const auto second = KLPThemeObject::default_theme();
    // Two themes now share the identifier "a": both stay in the list, and a lookup answers the
    // first.
    second->setTheme_guid("a");
    KLPThemeList list{first, second};
    manager.InitializeThemes(list);
    list.clear(); // the manager keeps its own copy
    ASSERT_EQ(manager.themes().size(), 2);

    EXPECT_EQ(manager.theme("a"), first);
    const auto unknown = manager.theme("modern");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->theme_guid(), "Classic");
    // theme() gives a new Classic for an unknown identifier, so a caller that changes its answer
    // does not change another caller's. known_theme() gives null instead, which is how to tell the
    // two cases apart.
    EXPECT_NE(manager.theme("modern"), unknown); // a fresh one each time
    EXPECT_FALSE(manager.known_theme("modern"));

    // Model objects reach the manager through the lookup it installed.
    const auto lookup = KLPThemeLookup::installed();
    ASSERT_TRUE(lookup);
    // The lookup answers the manager's own object, not a copy.
    EXPECT_EQ(lookup->known_theme("a"), first);
    EXPECT_FALSE(lookup->known_theme("modern"));
    EXPECT_EQ(lookup->default_theme()->theme_guid(), "Classic");

    // Empties the shared manager for later tests; the next line shows that an empty list still
    // yields Classic.
    manager.InitializeThemes({});
    EXPECT_EQ(manager.theme("a")->theme_guid(), "Classic");
}

TEST_F(ThemeTest, OnlyTheDefaultThemeIsRegistered) {
    const KLPThemeList themes = KLPSettings::create_themes();
    ASSERT_EQ(themes.size(), 1);
    EXPECT_EQ(themes.first()->theme_guid(), "Classic");

    KLPThemeManager::shared().InitializeThemes(themes);
    // No preset is registered: a note asking for "modern" gets the default.
    const auto shown = KLPThemeManager::shared().theme("modern");
    EXPECT_EQ(shown->theme_guid(), "Classic");
    // A registered Classic is answered as itself, unlike the fresh one that an empty list gives.
    EXPECT_EQ(KLPThemeManager::shared().theme("Classic"), themes.first());
    // The same for a note's preference record read from its file.
    const auto preference = std::dynamic_pointer_cast<KLPPreferenceObject>(
        KLPObject::CreateObject(plat::ValueMap{{"class", "KLPPreferenceObject"}, {"theme_guid", "modern"}}));
    ASSERT_TRUE(preference);
    ASSERT_TRUE(preference->theme());
    EXPECT_EQ(preference->theme()->theme_guid(), "Classic");
    // The record reports the identifier of the theme it got, not the "modern" it was read with.
    EXPECT_EQ(preference->theme_guid(), "Classic");
    KLPThemeManager::shared().InitializeThemes({});
}

TEST_F(ThemeTest, Presets) {
    const Color grey = Color::hsb(0, 0, 0.25);
    const Color white = Color::named(NamedColor::White);
    const Color light_grey = Color::named(NamedColor::LightGray);
    struct Row {
        // A function pointer, so the theme is built inside the loop, under the trace of its row.
        std::shared_ptr<KLPThemeObject> (*make)();
        const char* name;
        const char* guid;
        // Fonts as they resolve here (the substitution table), heading 1–3 and body.
        const char* fonts[4];
        // Dark colours in the order of `fonts`: heading 1, 2, 3, body.
        Color dark[4];
        Color light_body;
    };
    // Debug is the one row with a light body colour other than grey.
    const Row rows[] = {
        {&KLPSettings::debug_theme,
         "Debug",
         "debug",
         {"LiberationMono 47", "LiberationMono 29", "LiberationMono 25", "LiberationMono 14"},
         {white, light_grey, light_grey, Color::named(NamedColor::Yellow)},
         Color::named(NamedColor::Blue)},
        {&KLPSettings::monospace_theme,
         "MonoSpace",
         "monospace",
         {"LiberationMono 47", "LiberationMono 29", "LiberationMono 25", "LiberationMono 14"},
         {light_grey, light_grey, light_grey, white},
         grey},
        {&KLPSettings::modern_theme,
         "Modern",
         "modern",
         {"Lato-Medium 47", "Lato-Medium 34", "Lato-Medium 19", "Lato-Light 14"},
         {light_grey, light_grey, light_grey, white},
         grey},
        {&KLPSettings::compact_theme,
         "Compact",
         "compact",
         {"Lato-Light 47", "Lato-Light 31", "Lato-Light 25", "Lato-Regular 16"},
         {light_grey, light_grey, light_grey, white},
         grey},
        {&KLPSettings::antique_theme,
         "Antique",
         "antique",
         {"LiberationSerif 47", "LiberationSerif 31", "LiberationSerif 25", "Lato-Regular 16"},
         {light_grey, light_grey, light_grey, light_grey},
         grey},
        {&KLPSettings::Optima_theme,
         "Optima",
         "Optima",
         {"Lato-Regular 47", "Lato-Regular 31", "Lato-Regular 25", "Lato-Regular 16"},
         {light_grey, light_grey, light_grey, white},
         grey},
        {&KLPSettings::handwriting_theme,
         "Handwriting",
         "Handwriting",
         {"ComicNeue-Bold 50", "ComicNeue-Bold 35", "ComicNeue-Bold 27", "ComicNeue-Light 16"},
         {light_grey, light_grey, light_grey, white},
         grey},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.guid);
        const auto theme = row.make();
        EXPECT_EQ(theme->theme_name(), row.name);
        EXPECT_EQ(theme->theme_guid(), row.guid);
        // Same order as the arrays in Row, since one index runs through both.
        const std::shared_ptr<KLPAttributedText> pairs[] = {
            theme->h1_attributes_text(), theme->h2_attributes_text(), theme->h3_attributes_text(),
            theme->typing_attributes_text()};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(described(pairs[i]->font(false)), row.fonts[i]);
            EXPECT_EQ(pairs[i]->font(true), pairs[i]->font(false));
            EXPECT_EQ(pairs[i]->color(true), row.dark[i]);
        }
        // For the light half, heading 1 and the body are checked; headings 2 and 3 are compared in
        // the dark half alone.
        EXPECT_EQ(pairs[0]->color(false), grey);
        EXPECT_EQ(pairs[3]->color(false), row.light_body);
        // What a preset leaves alone is a new theme's.
        EXPECT_EQ(described(theme->h4_attributes_text()->font(false)), "Lato-Light 17");
        EXPECT_EQ(theme->code_block_dark(), Color::named(NamedColor::DarkGray).with_alpha(0.5));
    }
}

TEST_F(ThemeTest, EachPresetCallAnswersItsOwnTheme) {
    const auto first = KLPSettings::modern_theme();
    // Changes the first theme before the second is made. Were the pairs shared between calls, the
    // second would come out with red body text.
    first->typing_attributes_text()->setDark_color(Color::named(NamedColor::Red));
    first->setTheme_name("Changed");
    const auto second = KLPSettings::modern_theme();
    EXPECT_NE(first, second);
    EXPECT_NE(first->typing_attributes_text(), second->typing_attributes_text());
    EXPECT_EQ(second->typing_attributes_text()->dark_color(), Color::named(NamedColor::White));
    EXPECT_EQ(second->theme_name(), "Modern");
}

} // namespace
