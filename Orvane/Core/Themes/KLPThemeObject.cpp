/*
 * Keeps a theme's colours and text styles, and fills a new theme with the "Classic" look. The
 * constructor runs default_attributes(), which builds body text and headings 1–3 from the shared
 * VDLStyleSettings and gives headings 4–6 fixed fonts. Later, klp_refresh_styles() compares the
 * recorded generation with that of the settings to decide whether to build again. Readers such as
 * h1_attributes() fetch the KLPAttributedText of a level and ask it for its light or dark
 * attributes. Equality goes by the identifier, not by the look.
 */
#include "Orvane/Core/Themes/KLPThemeObject.h"

#include "Orvane/Core/Themes/KLPAttributedText.h"
#include "Orvane/Core/Themes/KLPFontsManager.h"
#include "Orvane/Core/Themes/VDLStyleSettings.h"

namespace {

const QString kClassic = QStringLiteral("Classic");
const QString kThemeGuid = QStringLiteral("theme_guid");

// The same text as class_name() answers; change the two together.
const KLPModelClassRegistration<KLPThemeObject> registration(QStringLiteral("KLPThemeObject"));

plat::Color classic_grey() {
    return plat::Color::hsb(0, 0, 0.25);
}

} // namespace

// The setters reached from here are virtual, but during construction they run this class's
// versions, so an override in a subclass does not see the defaults being set.
KLPThemeObject::KLPThemeObject() {
    default_attributes();
}

// Each call answers a separate object, so changing one default theme leaves the others as they
// are.
std::shared_ptr<KLPThemeObject> KLPThemeObject::default_theme() {
    return std::make_shared<KLPThemeObject>();
}

// MARK: Building

std::shared_ptr<KLPAttributedText> KLPThemeObject::classic_text(const plat::Font& font) {
    return std::make_shared<KLPAttributedText>(font, classic_grey(),
                                               plat::Color::named(plat::NamedColor::White));
}

void KLPThemeObject::default_attributes() {
    setTheme_name(kClassic);
    // klp_refresh_styles() tests this identifier: a theme that keeps it follows the style
    // settings, and setting another one ends that.
    setTheme_guid(kClassic);
    setAttachment_dark_mode_color(plat::Color::named(plat::NamedColor::White));
    setCode_block_white(plat::Color::named(plat::NamedColor::LightGray).with_alpha(0.5));
    setCode_block_dark(plat::Color::named(plat::NamedColor::DarkGray).with_alpha(0.5));
    build_style_attributes();
    KLPFontsManager& fonts = KLPFontsManager::shared();
    const QString light = QStringLiteral("Avenir-Light");
    // Set here and not in build_style_attributes(), so a refresh leaves these three headings as
    // they are.
    setH4_attributes_text(classic_text(fonts.fontWithName(light, 17)));
    setH5_attributes_text(classic_text(fonts.fontWithName(light, 15)));
    setH6_attributes_text(classic_text(fonts.fontWithName(light, 13)));
}

// Puts new text objects in place instead of changing the old ones, so code still holding an old
// one keeps its font. Fonts that update_heading_font_for_all() gave to levels 1–3 go with the old
// objects; those of levels 4–6 stay.
void KLPThemeObject::build_style_attributes() {
    const VDLStyleSettings& settings = VDLStyleSettings::shared();
    // The generation first: should the settings change while the fonts are
    // read, the recorded generation is the older one and the next refresh
    // builds again.
    setStyles_generation(settings.generation());
    setH1_attributes_text(classic_text(settings.font(VDLStyleElementTitle)));
    setH2_attributes_text(classic_text(settings.font(VDLStyleElementHeading2)));
    setH3_attributes_text(classic_text(settings.font(VDLStyleElementHeading3)));
    setTyping_attributes_text(classic_text(settings.font(VDLStyleElementParagraph)));
}

// Costs one comparison while nothing has changed. With 4 recorded and the settings at 6, "Classic"
// builds once and records the generation that the build itself reads.
void KLPThemeObject::klp_refresh_styles() {
    const std::uint64_t generation = VDLStyleSettings::shared().generation();
    if (generation == styles_generation())
        return;
    if (theme_guid() == kClassic)
        build_style_attributes();
    else
        setStyles_generation(generation);
}

// MARK: Styles

plat::Color KLPThemeObject::code_block_color(bool dark) const {
    return dark ? code_block_dark() : code_block_white();
}

// A theme without body text answers an empty map; heading_attributes() does the same for a missing
// level.
plat::ValueMap KLPThemeObject::typing_attributes(bool dark) const {
    const auto text = typing_attributes_text();
    return text ? text->attributes(dark) : plat::ValueMap();
}

// heading() copies the pointer under the lock and releases it, so the text computes its attributes
// without this theme's lock being held.
plat::ValueMap KLPThemeObject::heading_attributes(int level, bool dark) const {
    const auto text = heading(level);
    return text ? text->attributes(dark) : plat::ValueMap();
}

plat::ValueMap KLPThemeObject::h1_attributes(bool dark) const {
    return heading_attributes(1, dark);
}
plat::ValueMap KLPThemeObject::h2_attributes(bool dark) const {
    return heading_attributes(2, dark);
}
plat::ValueMap KLPThemeObject::h3_attributes(bool dark) const {
    return heading_attributes(3, dark);
}
plat::ValueMap KLPThemeObject::h4_attributes(bool dark) const {
    return heading_attributes(4, dark);
}
plat::ValueMap KLPThemeObject::h5_attributes(bool dark) const {
    return heading_attributes(5, dark);
}
plat::ValueMap KLPThemeObject::h6_attributes(bool dark) const {
    return heading_attributes(6, dark);
}

// Changes the text objects in place, so whoever shares one sees the new font too. Levels without a
// text are skipped, and the body text keeps its font.
void KLPThemeObject::update_heading_font_for_all(const plat::Font& font) {
    for (int level = 1; level <= 6; ++level)
        if (const auto text = heading(level)) {
            text->setWhite_font(font);
            text->setDark_font(font);
        }
}

// MARK: Fields

std::shared_ptr<KLPAttributedText> KLPThemeObject::heading(int level) const {
    std::lock_guard lock(m_mutex);
    // The level must be 1 to 6: level 1 is slot 0 and level 6 is slot 5, and operator[] does not
    // check the range.
    return m_headings[level - 1];
}
void KLPThemeObject::setHeading(int level, std::shared_ptr<KLPAttributedText> text) {
    std::lock_guard lock(m_mutex);
    m_headings[level - 1] = std::move(text);
}

QString KLPThemeObject::theme_name() const {
    return locked_get(m_theme_name);
}
void KLPThemeObject::setTheme_name(const QString& name) {
    locked_set(m_theme_name, name);
}
QString KLPThemeObject::theme_guid() const {
    return locked_get(m_theme_guid);
}
void KLPThemeObject::setTheme_guid(const QString& guid) {
    locked_set(m_theme_guid, guid);
}
std::shared_ptr<KLPAttributedText> KLPThemeObject::h1_attributes_text() const {
    return heading(1);
}
void KLPThemeObject::setH1_attributes_text(std::shared_ptr<KLPAttributedText> text) {
    setHeading(1, std::move(text));
}
std::shared_ptr<KLPAttributedText> KLPThemeObject::h2_attributes_text() const {
    return heading(2);
}
void KLPThemeObject::setH2_attributes_text(std::shared_ptr<KLPAttributedText> text) {
    setHeading(2, std::move(text));
}
std::shared_ptr<KLPAttributedText> KLPThemeObject::h3_attributes_text() const {
    return heading(3);
}
void KLPThemeObject::setH3_attributes_text(std::shared_ptr<KLPAttributedText> text) {
    setHeading(3, std::move(text));
}
std::shared_ptr<KLPAttributedText> KLPThemeObject::h4_attributes_text() const {
    return heading(4);
}
void KLPThemeObject::setH4_attributes_text(std::shared_ptr<KLPAttributedText> text) {
    setHeading(4, std::move(text));
}
std::shared_ptr<KLPAttributedText> KLPThemeObject::h5_attributes_text() const {
    return heading(5);
}
void KLPThemeObject::setH5_attributes_text(std::shared_ptr<KLPAttributedText> text) {
    setHeading(5, std::move(text));
}
std::shared_ptr<KLPAttributedText> KLPThemeObject::h6_attributes_text() const {
    return heading(6);
}
void KLPThemeObject::setH6_attributes_text(std::shared_ptr<KLPAttributedText> text) {
    setHeading(6, std::move(text));
}
std::shared_ptr<KLPAttributedText> KLPThemeObject::typing_attributes_text() const {
    return locked_get(m_typing);
}
void KLPThemeObject::setTyping_attributes_text(std::shared_ptr<KLPAttributedText> text) {
    locked_set(m_typing, std::move(text));
}
plat::Color KLPThemeObject::attachment_dark_mode_color() const {
    return locked_get(m_attachment_dark_mode_color);
}
void KLPThemeObject::setAttachment_dark_mode_color(const plat::Color& color) {
    locked_set(m_attachment_dark_mode_color, color);
}
plat::Color KLPThemeObject::code_block_white() const {
    return locked_get(m_code_block_white);
}
void KLPThemeObject::setCode_block_white(const plat::Color& color) {
    locked_set(m_code_block_white, color);
}
plat::Color KLPThemeObject::code_block_dark() const {
    return locked_get(m_code_block_dark);
}
void KLPThemeObject::setCode_block_dark(const plat::Color& color) {
    locked_set(m_code_block_dark, color);
}
std::uint64_t KLPThemeObject::styles_generation() const {
    return locked_get(m_styles_generation);
}
void KLPThemeObject::setStyles_generation(std::uint64_t generation) {
    locked_set(m_styles_generation, generation);
}

// MARK: Identity and dictionary form

bool KLPThemeObject::isEqual(const KLPObject* other) const {
    // The same object is equal even without an identifier, which the comparison below would deny.
    if (other == this)
        return true;
    // A null pointer or an object of another class casts to null, for which isEqualToThemeObject()
    // answers false.
    return isEqualToThemeObject(dynamic_cast<const KLPThemeObject*>(other));
}

bool KLPThemeObject::isEqualToThemeObject(const KLPThemeObject* other) const {
    // A theme without identifier (loaded from a dictionary that lacks one)
    // equals no other theme.
    const QString guid = theme_guid();
    // Without the isNull() test, two themes that both lack an identifier would compare equal.
    return other && !guid.isNull() && guid == other->theme_guid();
}

bool KLPThemeObject::is_equal(const plat::Object& other) const {
    return isEqual(dynamic_cast<const KLPObject*>(&other));
}

QString KLPThemeObject::name() const {
    return theme_name();
}

// Adds the identifier to what the base writes; this class puts neither colours nor text styles
// into the dictionary, so a theme loaded from it starts with those of its constructor.
plat::ValueMap KLPThemeObject::okey_value() const {
    plat::ValueMap dict = KLPGenericObject::okey_value();
    fold_object(theme_guid(), kThemeGuid, dict);
    return dict;
}

void KLPThemeObject::oload_key_value(const plat::ValueMap& dict) {
    // The base reads the uuid (and a name that the theme does not show).
    KLPGenericObject::oload_key_value(dict);
    // Replaces the "Classic" identifier that the constructor gave a new object.
    setTheme_guid(dict.value(kThemeGuid).to_string());
}

QString KLPThemeObject::class_name() const {
    return QStringLiteral("KLPThemeObject");
}
