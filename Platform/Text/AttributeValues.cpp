/*
 * Carries fonts, colours and addresses through archives and compares them by value. The encode
 * methods write plain strings, numbers and arrays under fixed keys, and the init methods read the
 * same keys back, so the two sides of a class have to change together. Colours also depend on two
 * name lookups, one for the colour space and one for system colours. The free functions at the end
 * unwrap a Value again and answer nothing when it holds another kind of object.
 */
#include "Platform/Text/AttributeValues.h"

#include <QStringList>

#include <typeinfo>

namespace plat {

namespace {

// The registered names equal what class_name() of the three classes answers; a name changed in one
// place only would part the archives from the class that reads them.
const ClassRegistration<FontObject> kFontRegistration(QStringLiteral("plat.Font"));
const ClassRegistration<ColorObject> kColorRegistration(QStringLiteral("plat.Color"));
const ClassRegistration<UrlObject> kUrlRegistration(QStringLiteral("plat.URL"));

const QString kSpaceKey = QStringLiteral("space");
const QString kComponentsKey = QStringLiteral("components");
const QString kNameKey = QStringLiteral("name");

// Colour spaces by their archived names; the order of Color::Space does not
// matter to archives.
struct SpaceName {
    Color::Space space;
    const char* name;
};
// Encoding searches this table, while initWithCoder compares against the same texts written out
// there, so a new space needs an entry here and a branch in both switches of kind.
constexpr SpaceName kSpaces[] = {{Color::Space::Gray, "gray"},
                                 {Color::Space::DeviceRGB, "device_rgb"},
                                 {Color::Space::SRGB, "srgb"},
                                 {Color::Space::System, "system"},
                                 {Color::Space::Pattern, "pattern"}};

// The upper end of the search in system_color_named. A system colour placed behind it in the
// enumeration would be written by name but not found again on reading.
constexpr SystemColor kLastSystemColor = SystemColor::SystemLightGray;

// System colours are archived by the stable name their description carries
// ("System label" → "label").
QString system_color_name(SystemColor c) {
    return Color::system(c).description().section(u' ', 1);
}

// The inverse of system_color_name: tries the enumerators from 0 up to the last and compares the
// name derived from each description. Archives thus hold no enumerator numbers, and the
// enumeration can be reordered as long as the values stay contiguous from 0 and the last one is
// named above.
std::optional<SystemColor> system_color_named(const QString& name) {
    for (int i = 0; i <= int(kLastSystemColor); ++i)
        if (system_color_name(SystemColor(i)) == name)
            return SystemColor(i);
    return std::nullopt;
}

} // namespace

bool FontObject::is_equal(const Object& other) const {
    // The class is final: its exact type says what a cast would, without
    // a search of the other's class tree (runs compare values often).
    if (typeid(other) != typeid(FontObject))
        return false;
    return static_cast<const FontObject&>(other).m_font == m_font;
}

// A null font writes no keys at all. initWithCoder takes the missing postscript_name as the mark
// of a null font, so that key has to be written for any other font, even when the name is empty.
void FontObject::encodeWithCoder(Coder& coder) const {
    if (m_font.is_null())
        return;
    const FontFace& f = m_font.face();
    coder.encode_string(QStringLiteral("postscript_name"), f.postscript_name);
    coder.encode_string(QStringLiteral("family"), f.family);
    coder.encode_string(QStringLiteral("face"), f.face);
    coder.encode_integer(QStringLiteral("weight"), f.weight);
    coder.encode_integer(QStringLiteral("traits"), f.traits);
    coder.encode_integer(QStringLiteral("stretch"), f.stretch);
    coder.encode_real(QStringLiteral("ascender"), f.ascender);
    coder.encode_real(QStringLiteral("descender"), f.descender);
    coder.encode_real(QStringLiteral("leading"), f.leading);
    coder.encode_real(QStringLiteral("size"), m_font.point_size());
}

// Builds the face in a local and assigns m_font only after the checks, so a refused archive leaves
// the object as it was.
bool FontObject::initWithCoder(Coder& coder) {
    if (!coder.contains_value(QStringLiteral("postscript_name"))) {
        m_font = Font();
        return true;
    }
    FontFace f;
    f.postscript_name = coder.decode_string(QStringLiteral("postscript_name"));
    f.family = coder.decode_string(QStringLiteral("family"));
    f.face = coder.decode_string(QStringLiteral("face"));
    f.weight = int(coder.decode_integer(QStringLiteral("weight")));
    f.traits = FontTraits(coder.decode_integer(QStringLiteral("traits")));
    f.stretch = int(coder.decode_integer(QStringLiteral("stretch")));
    f.ascender = coder.decode_real(QStringLiteral("ascender"));
    f.descender = coder.decode_real(QStringLiteral("descender"));
    f.leading = coder.decode_real(QStringLiteral("leading"));
    const double size = coder.decode_real(QStringLiteral("size"));
    // Weights run from 0 to 15. The size test is written as a negation so that NaN, for which
    // every comparison is false, is refused together with negative sizes; 0 passes.
    if (f.weight < 0 || f.weight > 15 || !(size >= 0))
        return false;
    m_font = Font(std::move(f), size);
    return true;
}

bool ColorObject::is_equal(const Object& other) const {
    if (typeid(other) != typeid(ColorObject)) // final, as FontObject
        return false;
    return static_cast<const ColorObject&>(other).m_color == m_color;
}

// Writes the space name first, then either the components or a name, depending on the space. The
// number of components is part of the format: initWithCoder accepts two for gray and four for the
// RGB spaces.
void ColorObject::encodeWithCoder(Coder& coder) const {
    for (const SpaceName& s : kSpaces)
        if (s.space == m_color.space())
            coder.encode_string(kSpaceKey, QString::fromLatin1(s.name));
    switch (m_color.space()) {
    case Color::Space::Gray: {
        const auto c = m_color.components();
        coder.encode_array(kComponentsKey, {c[0], c[1]});
        break;
    }
    case Color::Space::DeviceRGB:
    case Color::Space::SRGB: {
        // Dereferenced without a test: this relies on rgba() having a value for both RGB spaces.
        const Rgba c = *m_color.rgba();
        coder.encode_array(kComponentsKey, {c.red, c.green, c.blue, c.alpha});
        break;
    }
    case Color::Space::System:
        coder.encode_string(kNameKey, system_color_name(*m_color.system_name()));
        break;
    case Color::Space::Pattern:
        // The description is "Pattern <image name>".
        coder.encode_string(kNameKey, m_color.description().section(u' ', 1));
        break;
    }
}

// Reads the space name and picks the matching factory. An unknown space, a wrong number of
// components or an unknown system colour answers false and leaves m_color unchanged; for example
// "gray" with four components falls through all the branches to the end.
bool ColorObject::initWithCoder(Coder& coder) {
    const QString space = coder.decode_string(kSpaceKey);
    const ValueList c = coder.decode_array(kComponentsKey);
    auto component = [&c](qsizetype i) { return c.value(i).to_real(); };
    if (space == QLatin1String("gray") && c.size() == 2) {
        m_color = Color::white(component(0), component(1));
        return true;
    }
    if ((space == QLatin1String("device_rgb") || space == QLatin1String("srgb")) && c.size() == 4) {
        m_color = space == QLatin1String("srgb")
                      ? Color::srgb(component(0), component(1), component(2), component(3))
                      : Color::device_rgb(component(0), component(1), component(2), component(3));
        return true;
    }
    if (space == QLatin1String("system")) {
        const auto name = system_color_named(coder.decode_string(kNameKey));
        if (!name)
            return false;
        m_color = Color::system(*name);
        return true;
    }
    if (space == QLatin1String("pattern")) {
        m_color = Color::pattern(coder.decode_string(kNameKey));
        return true;
    }
    return false;
}

bool UrlObject::is_equal(const Object& other) const {
    if (typeid(other) != typeid(UrlObject)) // final, as FontObject
        return false;
    return static_cast<const UrlObject&>(other).m_url == m_url;
}

// The fully encoded form keeps reserved and non-ASCII characters percent-encoded, which is what
// the strict parsing in initWithCoder expects.
void UrlObject::encodeWithCoder(Coder& coder) const {
    coder.encode_string(QStringLiteral("url"), m_url.toString(QUrl::FullyEncoded));
}

// Does not refuse bad text: a string that strict parsing rejects gives an invalid QUrl, and
// decoding still succeeds.
bool UrlObject::initWithCoder(Coder& coder) {
    m_url = QUrl(coder.decode_string(QStringLiteral("url")), QUrl::StrictMode);
    return true;
}

std::optional<Font> font_of(const Value& value) {
    if (const auto* o = dynamic_cast<const FontObject*>(value.object_if()))
        return o->font();
    return std::nullopt;
}

std::optional<Color> color_of(const Value& value) {
    if (const auto* o = dynamic_cast<const ColorObject*>(value.object_if()))
        return o->color();
    return std::nullopt;
}

// A UrlObject is answered without a validity test, so its address may be invalid; only strings are
// tested. QUrl parses them in its tolerant mode and takes relative references as valid, so
// "notes.html" gives an address too.
std::optional<QUrl> link_url(const Value& value) {
    if (const auto* o = dynamic_cast<const UrlObject*>(value.object_if()))
        return o->url();
    if (const QString* s = value.string_if()) {
        QUrl url(*s);
        if (url.isValid() && !s->isEmpty())
            return url;
    }
    return std::nullopt;
}

} // namespace plat
