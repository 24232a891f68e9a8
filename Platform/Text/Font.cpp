/*
 * Converts font weights between OpenType numbers, weight classes, FontWeight values and face
 * names, and implements Font as a point size plus a shared, immutable FontFace. The numeric
 * conversions read one table in opposite directions, while enum values and face names map straight
 * to classes. Lookups by name and requests for system fonts go to the shared FontManager.
 * Accessors read through face(), which also covers a Font that holds no face.
 */
#include "Platform/Text/Font.h"

#include "Platform/Foundation/Format.h"
#include "Platform/Text/FontManager.h"

#include <QHashFunctions>

#include <cstdlib>

namespace plat {

namespace {

struct WeightRow {
    int opentype;
    int weight_class;
};

// The one table between OpenType weights and weight classes; ascending.
constexpr WeightRow kWeights[] = {{100, 1}, {200, 2}, {300, 3},  {350, 4},  {400, 5}, {500, 6},
                                  {600, 8}, {700, 9}, {800, 10}, {900, 11}, {950, 12}};

// Static storage lets the Font accessors return references even when there is no face to refer to.
const FontFace& empty_face() {
    static const FontFace face{};
    return face;
}

} // namespace

int weight_class_from_opentype(int opentype_weight) {
    const WeightRow* best = &kWeights[0];
    // The strict comparison keeps the earlier row on a tie, so 325, equally far from 300 and 350,
    // gives class 3.
    for (const WeightRow& row : kWeights)
        if (std::abs(row.opentype - opentype_weight) < std::abs(best->opentype - opentype_weight))
            best = &row;
    return best->weight_class;
}

int opentype_weight_from_class(int weight_class) {
    if (weight_class <= kWeights[0].weight_class)
        return kWeights[0].opentype;
    for (std::size_t i = 1; i < std::size(kWeights); ++i) {
        const WeightRow& lo = kWeights[i - 1];
        const WeightRow& hi = kWeights[i];
        // Classes missing from the table are interpolated in integer arithmetic: 7 lies between 6
        // and 8, giving 500 + 100 * 1 / 2 = 550.
        if (weight_class <= hi.weight_class)
            return lo.opentype + (hi.opentype - lo.opentype) * (weight_class - lo.weight_class) /
                                     (hi.weight_class - lo.weight_class);
    }
    // Reached only for classes above the last row, 12.
    return 1000;
}

int weight_class_of(FontWeight weight) {
    switch (weight) {
    case FontWeight::UltraLight:
        return 1;
    case FontWeight::Thin:
        return 2;
    case FontWeight::Light:
        return 3;
    case FontWeight::Regular:
        return 5;
    case FontWeight::Medium:
        return 6;
    case FontWeight::Semibold:
        return 8;
    case FontWeight::Bold:
        return 9;
    case FontWeight::Heavy:
        return 10;
    case FontWeight::Black:
        return 11;
    }
    return 5;
}

int weight_class_from_face_name(QStringView face_name) {
    // Dropping case and spaces makes "Semi Bold" match "semibold".
    const QString n = face_name.toString().toLower().remove(u' ');
    auto has = [&n](const char* word) { return n.contains(QLatin1String(word)); };
    // Compound names must be tested before their parts: "ultralight" contains "light", and
    // "semibold" and "extrabold" contain "bold".
    if (has("ultralight") || has("extralight") || has("hairline"))
        return 2;
    if (has("thin") || has("light"))
        return 3;
    if (has("semibold") || has("demibold") || n == u"demi")
        return 8;
    if (has("extrabold") || has("ultrabold") || has("heavy"))
        return 10;
    if (has("black"))
        return 11;
    if (has("bold"))
        return 9;
    if (has("medium"))
        return 6;
    return 5;
}

Font::Font(FontFace face, double point_size)
    : m_face(std::make_shared<const FontFace>(std::move(face))), m_size(point_size) {}

std::optional<Font> Font::named(const QString& name, double point_size) {
    return FontManager::shared().font_named(name, point_size);
}

Font Font::system(double point_size, FontWeight weight) {
    return FontManager::shared().system_font(point_size, weight);
}

Font Font::bold_system(double point_size) {
    return FontManager::shared().bold_system_font(point_size);
}

const QString& Font::postscript_name() const {
    return face().postscript_name;
}
const QString& Font::family() const {
    return face().family;
}
const QString& Font::face_name() const {
    return face().face;
}
const FontFace& Font::face() const {
    return m_face ? *m_face : empty_face();
}

Font Font::with_size(double point_size) const {
    // The copy shares the same face object; only the size differs.
    Font f = *this;
    f.m_size = point_size;
    return f;
}

QString Font::description() const {
    return format("%@ %g", {postscript_name(), m_size});
}

std::size_t Font::hash() const {
    return qHash(postscript_name()) ^ (std::hash<double>{}(m_size)*0x9E3779B97F4A7C15ull);
}

bool operator==(const Font& a, const Font& b) {
    if (a.m_size != b.m_size)
        return false;
    // Also makes two fonts without a face equal when their sizes match.
    if (a.m_face == b.m_face)
        return true;
    // Separately loaded faces compare by value; a missing face never equals a present one.
    return a.m_face && b.m_face && *a.m_face == *b.m_face;
}

} // namespace plat
