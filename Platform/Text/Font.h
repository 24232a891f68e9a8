#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace plat {

// Symbolic traits, as bits.
enum FontTrait : std::uint32_t {
    ItalicTrait = 1u << 0,
    BoldTrait = 1u << 1,
};
using FontTraits = std::uint32_t;

// The named weights of the system font.
enum class FontWeight : std::uint8_t {
    UltraLight,
    Thin,
    Light,
    Regular,
    Medium,
    Semibold,
    Bold,
    Heavy,
    Black
};

// Weight classes run from 0 to 15: 5 is regular (book), 9 bold. These map
// them to and from OpenType weights (100–900, as fontconfig and Qt report
// them) through one table: 100→1, 200→2, 300→3, 350→4, 400→5, 500→6,
// 600→8, 700→9, 800→10, 900→11, 950→12; in between, the nearest (the lighter
// on a tie).
int weight_class_from_opentype(int opentype_weight);
int opentype_weight_from_class(int weight_class);
int weight_class_of(FontWeight weight);
// The weight class a face name stands for ("Demi Bold" → 8, "Heavy" → 10,
// "Book" → 5), tested in this order on the lower-cased name without spaces:
// ultralight/extralight/hairline 2; thin or light 3; semibold/demibold or
// exactly "demi" 8; extrabold/ultrabold/heavy 10; black 11; bold 9; medium 6;
// anything else 5.
int weight_class_from_face_name(QStringView face_name);
// Whether a face of that weight carries the bold trait (700 and heavier).
inline bool is_bold_weight_class(int weight_class) {
    return weight_class >= 9;
}

// One installed face, as a font database describes it.
struct FontFace {
    QString postscript_name;
    QString family;
    QString face;   // style name within the family ("Regular", "Demi Bold")
    int weight = 5; // 0–15
    FontTraits traits = 0;
    int stretch = 100; // width in percent of normal (condensed faces are below 100)
    // Vertical metrics of the face at 1 point, in points; the descender is
    // negative (below the baseline).
    double ascender = 0.8;
    double descender = -0.2;
    double leading = 0;

    friend bool operator==(const FontFace&, const FontFace&) = default;
};

// A face at a size: an immutable, cheap value (one shared pointer and the
// size). Equal when face and size are equal. Made by the FontManager, or
// directly from a FontFace. A default-constructed font is null.
class Font {
public:
    Font() = default;
    Font(FontFace face, double point_size);

    // Through the shared FontManager: the font of a PostScript or family name
    // (the default families resolve through the substitution table), nothing
    // when none is installed.
    static std::optional<Font> named(const QString& name, double point_size);
    static Font system(double point_size, FontWeight weight = FontWeight::Regular);
    static Font bold_system(double point_size);

    bool is_null() const { return !m_face; }
    const QString& postscript_name() const;
    const QString& family() const;
    const QString& face_name() const;
    double point_size() const { return m_size; }
    FontTraits traits() const { return m_face ? m_face->traits : 0; }
    bool is_bold() const { return traits() & BoldTrait; }
    bool is_italic() const { return traits() & ItalicTrait; }
    int weight() const { return m_face ? m_face->weight : 5; }

    // Metrics at this size, in points.
    double ascender() const { return m_face ? m_face->ascender * m_size : 0; }
    double descender() const { return m_face ? m_face->descender * m_size : 0; }
    double leading() const { return m_face ? m_face->leading * m_size : 0; }
    // Ascender − descender + leading: the height of one line of this font.
    double default_line_height() const { return ascender() - descender() + leading(); }

    Font with_size(double point_size) const;
    const FontFace& face() const;
    // "Lato-Regular 17" (the PostScript name and the size in shortest form).
    QString description() const;

    std::size_t hash() const;
    friend bool operator==(const Font& a, const Font& b);

private:
    std::shared_ptr<const FontFace> m_face;
    double m_size = 0;
};

inline std::size_t qHash(const Font& f, std::size_t seed = 0) {
    return f.hash() ^ seed;
}

} // namespace plat

template <> struct std::hash<plat::Font> {
    std::size_t operator()(const plat::Font& f) const { return f.hash(); }
};
