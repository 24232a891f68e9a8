/*
 * Makes the ready-made themes. Each preset is a small table of names, fonts, sizes and colours;
 * make starts from a default theme and writes the table over it, using set_style for each of the
 * three heading levels and the body text. Whatever a table leaves out stays as the default theme
 * has it. The presets are built at each call and not kept here.
 */
#include "Orvane/Core/Themes/KLPSettings.h"

#include "Orvane/Core/Themes/KLPAttributedText.h"
#include "Orvane/Core/Themes/KLPFontsManager.h"
#include "Orvane/Core/Themes/KLPThemeObject.h"
#include "Orvane/Core/Utils/KLPLocalization.h"

#include <optional>

namespace {

struct Style {
    const char* font;
    double size;
    // Colours the preset sets; the others keep those of a new theme.
    std::optional<plat::NamedColor> white = std::nullopt;
    // Both colours default to nothing, so an entry may stop after the size; {} in the tables skips
    // the light colour to reach the dark one.
    std::optional<plat::NamedColor> dark = std::nullopt;
};

struct Preset {
    const char* name;
    const char* guid;
    // There is no entry for heading levels four to six, so a preset leaves these as the default
    // theme sets them.
    Style h1, h2, h3, body;
};

// One style pair of a new theme, given the preset's font in both
// appearances and the preset's colours.
void set_style(const std::shared_ptr<KLPAttributedText>& text, const Style& style) {
    // A font that is not installed comes back as the system font of the same size, so the preset
    // keeps its sizes even then.
    const plat::Font font =
        KLPFontsManager::shared().fontWithName(QString::fromLatin1(style.font), style.size);
    // Changes the theme's own pair in place. This has to happen before the pair builds its
    // attribute dictionaries, since these keep the font and colour they were built with.
    text->setWhite_font(font);
    text->setDark_font(font);
    if (style.white)
        text->setWhite_color(plat::Color::named(*style.white));
    if (style.dark)
        text->setDark_color(plat::Color::named(*style.dark));
}

std::shared_ptr<KLPThemeObject> make(const Preset& preset) {
    auto theme = KLPThemeObject::default_theme();
    theme->setTheme_name(KLPLocalizedString(QString::fromLatin1(preset.name)));
    // The identifier is not localised, unlike the name, so it stays the same in every language.
    // update_theme compares themes by it, so two presets must not share one.
    theme->setTheme_guid(QString::fromLatin1(preset.guid));
    set_style(theme->h1_attributes_text(), preset.h1);
    set_style(theme->h2_attributes_text(), preset.h2);
    set_style(theme->h3_attributes_text(), preset.h3);
    set_style(theme->typing_attributes_text(), preset.body);
    return theme;
}

constexpr auto LightGray = plat::NamedColor::LightGray;
constexpr auto White = plat::NamedColor::White;

} // namespace

KLPThemeList KLPSettings::create_themes() {
    // The list holds just the default theme; the presets below are not in it and are reached
    // through their own functions.
    return {KLPThemeObject::default_theme()};
}

std::shared_ptr<KLPThemeObject> KLPSettings::debug_theme() {
    // The first heading sets no colours and keeps both defaults. The body text is the one style
    // among the presets that sets a light colour: blue on light, yellow on dark.
    return make({"Debug",
                 "debug",
                 {"Akkurat-Mono", 47},
                 {"Akkurat-Mono", 29, {}, LightGray},
                 {"Akkurat-Mono", 25, {}, LightGray},
                 {"Akkurat-Mono", 14, plat::NamedColor::Blue, plat::NamedColor::Yellow}});
}

std::shared_ptr<KLPThemeObject> KLPSettings::monospace_theme() {
    // One family in all four styles, told apart by size: 47, 29 and 25 points for the headings, 14
    // for the body. On light all of them keep the default colours.
    return make({"MonoSpace",
                 "monospace",
                 {"SpaceMono-Regular", 47, {}, LightGray},
                 {"SpaceMono-Regular", 29, {}, LightGray},
                 {"SpaceMono-Regular", 25, {}, LightGray},
                 {"SpaceMono-Regular", 14, {}, White}});
}

std::shared_ptr<KLPThemeObject> KLPSettings::modern_theme() {
    // Headings and body use two different font names, so one can be missing and fall back to the
    // system font while the other is found.
    return make({"Modern",
                 "modern",
                 {"SFProDisplay-Medium", 47, {}, LightGray},
                 {"SFProDisplay-Medium", 34, {}, LightGray},
                 {"SFProDisplay-Medium", 19, {}, LightGray},
                 {"SFProText-Light", 14, {}, White}});
}

std::shared_ptr<KLPThemeObject> KLPSettings::compact_theme() {
    // The body text takes another family than the headings, and at 16 points it is larger than the
    // 14 of the modern and monospace presets.
    return make({"Compact",
                 "compact",
                 {"BarlowSemiCondensed-Light", 47, {}, LightGray},
                 {"BarlowSemiCondensed-Light", 31, {}, LightGray},
                 {"BarlowSemiCondensed-Light", 25, {}, LightGray},
                 {"Avenir", 16, {}, White}});
}

std::shared_ptr<KLPThemeObject> KLPSettings::antique_theme() {
    // Here the body text is light grey on dark like the headings, where the other presets give it
    // a colour of its own.
    return make({"Antique",
                 "antique",
                 {"Didot", 47, {}, LightGray},
                 {"Didot", 31, {}, LightGray},
                 {"Didot", 25, {}, LightGray},
                 {"Avenir", 16, {}, LightGray}});
}

std::shared_ptr<KLPThemeObject> KLPSettings::Optima_theme() {
    // The identifier is written with a capital here and in the handwriting preset; code that looks
    // a theme up by it has to match the case.
    return make({"Optima",
                 "Optima",
                 {"Optima-Regular", 47, {}, LightGray},
                 {"Optima-Regular", 31, {}, LightGray},
                 {"Optima-Regular", 25, {}, LightGray},
                 {"Optima-Regular", 16, {}, White}});
}

std::shared_ptr<KLPThemeObject> KLPSettings::handwriting_theme() {
    // Headings take the bold face and the body the light one by font name, so the weight comes
    // from the font itself and not from a trait added later.
    return make({"Handwriting",
                 "Handwriting",
                 {"ChalkboardSE-Bold", 50, {}, LightGray},
                 {"ChalkboardSE-Bold", 35, {}, LightGray},
                 {"ChalkboardSE-Bold", 27, {}, LightGray},
                 {"ChalkboardSE-Light", 16, {}, White}});
}
