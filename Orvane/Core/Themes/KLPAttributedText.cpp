/*
 * Keeps a font, a colour and an attribute dictionary for each of the two appearances, all behind
 * one mutex. The plain getters and setters go through the locked helpers, and font and color
 * choose between them by the dark flag. A dictionary is built from the fields as they are at its
 * first request, so fonts and colours have to be set before that.
 */
#include "Orvane/Core/Themes/KLPAttributedText.h"

#include "Orvane/Core/Themes/KLPFontsManager.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"

KLPAttributedText::KLPAttributedText()
    : KLPAttributedText(KLPFontsManager::shared().fontWithName(QStringLiteral("Avenir-Light"), 13),
                        plat::Color::named(plat::NamedColor::Black),
                        plat::Color::named(plat::NamedColor::White)) {}

// The font is copied into the light field first and then moved into the dark one. Members are
// initialised in the order of their declaration, so declaring m_dark_font ahead of m_white_font
// would copy from a moved-from font.
KLPAttributedText::KLPAttributedText(plat::Font font, plat::Color white_color, plat::Color dark_color)
    : m_white_font(font), m_white_color(white_color), m_dark_font(std::move(font)), m_dark_color(dark_color) {
}

plat::Font KLPAttributedText::white_font() const {
    return locked_get(m_white_font);
}
void KLPAttributedText::setWhite_font(const plat::Font& font) {
    locked_set(m_white_font, font);
}
plat::Color KLPAttributedText::white_color() const {
    return locked_get(m_white_color);
}
void KLPAttributedText::setWhite_color(const plat::Color& color) {
    locked_set(m_white_color, color);
}
plat::Font KLPAttributedText::dark_font() const {
    return locked_get(m_dark_font);
}
void KLPAttributedText::setDark_font(const plat::Font& font) {
    locked_set(m_dark_font, font);
}
plat::Color KLPAttributedText::dark_color() const {
    return locked_get(m_dark_color);
}
void KLPAttributedText::setDark_color(const plat::Color& color) {
    locked_set(m_dark_color, color);
}
std::optional<plat::ValueMap> KLPAttributedText::white_attributes() const {
    return locked_get(m_white_attributes);
}
// Setting nothing drops the stored dictionary, and the next attributes(false) builds one from the
// current font and colour.
void KLPAttributedText::setWhite_attributes(const std::optional<plat::ValueMap>& attributes) {
    locked_set(m_white_attributes, attributes);
}
std::optional<plat::ValueMap> KLPAttributedText::dark_attributes() const {
    return locked_get(m_dark_attributes);
}
void KLPAttributedText::setDark_attributes(const std::optional<plat::ValueMap>& attributes) {
    locked_set(m_dark_attributes, attributes);
}

plat::Font KLPAttributedText::font(bool dark) const {
    return dark ? dark_font() : white_font();
}

plat::Color KLPAttributedText::color(bool dark) const {
    return dark ? dark_color() : white_color();
}

plat::ValueMap KLPAttributedText::attributes(bool dark) {
    // Held over both the test and the build, so two threads asking at once get the same
    // dictionary. The fields are read directly because dark_font() and the other getters would
    // lock this non-recursive mutex a second time.
    std::lock_guard lock(m_mutex);
    std::optional<plat::ValueMap>& built = dark ? m_dark_attributes : m_white_attributes;
    if (!built)
        built = plat::ValueMap{
            {plat::AttributeKey::Font, plat::font_value(dark ? m_dark_font : m_white_font)},
            {plat::AttributeKey::ForegroundColor, plat::color_value(dark ? m_dark_color : m_white_color)},
        };
    return *built;
}
