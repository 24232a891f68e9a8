#include "Platform/Text/FontDatabase.h"

#include <QHash>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <mutex>

namespace plat {

MemoryFontDatabase::MemoryFontDatabase(std::vector<FontFace> faces, QString system_family)
    : m_faces(std::move(faces)), m_system_family(std::move(system_family)) {}

QStringList MemoryFontDatabase::families() const {
    QStringList out;
    for (const FontFace& f : m_faces)
        if (!out.contains(f.family))
            out.append(f.family);
    return out;
}

std::vector<FontFace> MemoryFontDatabase::faces_of_family(const QString& family) const {
    std::vector<FontFace> out;
    for (const FontFace& f : m_faces)
        if (f.family.compare(family, Qt::CaseInsensitive) == 0)
            out.push_back(f);
    return out;
}

std::optional<FontFace> MemoryFontDatabase::face_named(const QString& postscript_name) const {
    for (const FontFace& f : m_faces)
        if (f.postscript_name.compare(postscript_name, Qt::CaseInsensitive) == 0)
            return f;
    return std::nullopt;
}

namespace {

QString fc_string(FcPattern* pattern, const char* object) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(value));
}

int fc_int(FcPattern* pattern, const char* object, int fallback) {
    int value = 0;
    return FcPatternGetInteger(pattern, object, 0, &value) == FcResultMatch ? value : fallback;
}

double fc_double_weight(FcPattern* pattern) {
    double value = FC_WEIGHT_REGULAR;
    if (FcPatternGetDouble(pattern, FC_WEIGHT, 0, &value) != FcResultMatch) {
        int i = FC_WEIGHT_REGULAR;
        FcPatternGetInteger(pattern, FC_WEIGHT, 0, &i);
        value = i;
    }
    return value;
}

// Installed outline fonts, listed once through fontconfig. Vertical metrics
// are read from the font file the first time a face is handed out.
class FontconfigDatabase final : public FontDatabase {
public:
    FontconfigDatabase();
    ~FontconfigDatabase() override;

    QStringList families() const override { return m_families; }
    std::vector<FontFace> faces_of_family(const QString& family) const override;
    std::optional<FontFace> face_named(const QString& postscript_name) const override;
    QString system_family() const override { return m_system_family; }

private:
    struct Record {
        FontFace face;
        QByteArray file;
        int index = 0;
        bool measured = false;
    };
    const FontFace& measured(std::size_t i) const;

    mutable std::mutex m_mutex; // guards the records' metrics and the FreeType library
    mutable std::vector<Record> m_records;
    QHash<QString, std::size_t> m_by_postscript;          // lower-cased name
    QHash<QString, std::vector<std::size_t>> m_by_family; // lower-cased name
    QStringList m_families;
    QString m_system_family;
    mutable FT_Library m_freetype = nullptr;
};

FontconfigDatabase::FontconfigDatabase() {
    FcInit();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT,
                                            FC_WIDTH, FC_FILE, FC_INDEX, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcPattern* p = set->fonts[i];
            Record r;
            r.face.family = fc_string(p, FC_FAMILY);
            r.face.face = fc_string(p, FC_STYLE);
            r.face.postscript_name = fc_string(p, FC_POSTSCRIPT_NAME);
            if (r.face.family.isEmpty() || r.face.postscript_name.isEmpty())
                continue;
            const QString key = r.face.postscript_name.toLower();
            if (m_by_postscript.contains(key))
                continue; // the same face installed twice
            r.face.weight = weight_class_from_opentype(int(FcWeightToOpenTypeDouble(fc_double_weight(p))));
            r.face.stretch = fc_int(p, FC_WIDTH, FC_WIDTH_NORMAL);
            if (fc_int(p, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN)
                r.face.traits |= ItalicTrait;
            if (is_bold_weight_class(r.face.weight))
                r.face.traits |= BoldTrait;
            r.file = fc_string(p, FC_FILE).toUtf8();
            r.index = fc_int(p, FC_INDEX, 0);
            const std::size_t at = m_records.size();
            m_by_postscript.insert(key, at);
            auto& family = m_by_family[r.face.family.toLower()];
            if (family.empty())
                m_families.append(r.face.family);
            family.push_back(at);
            m_records.push_back(std::move(r));
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);

    // The desktop's sans-serif choice stands for the system font.
    FcPattern* ui = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    FcConfigSubstitute(nullptr, ui, FcMatchPattern);
    FcDefaultSubstitute(ui);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, ui, &result)) {
        m_system_family = fc_string(match, FC_FAMILY);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(ui);
    if (!m_by_family.contains(m_system_family.toLower()))
        m_system_family = m_families.value(0);
}

FontconfigDatabase::~FontconfigDatabase() {
    if (m_freetype)
        FT_Done_FreeType(m_freetype);
}

const FontFace& FontconfigDatabase::measured(std::size_t i) const {
    std::lock_guard lock(m_mutex);
    Record& r = m_records[i];
    if (r.measured)
        return r.face;
    r.measured = true;
    if (!m_freetype && FT_Init_FreeType(&m_freetype) != 0)
        return r.face;
    FT_Face face = nullptr;
    if (FT_New_Face(m_freetype, r.file.constData(), r.index, &face) != 0)
        return r.face;
    double em = face->units_per_EM > 0 ? face->units_per_EM : 1000;
    double ascender = face->ascender;
    double descender = face->descender;
    double height = face->height;
    // Fonts that ask for their typographic metrics get them, as text layout does.
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && (os2->fsSelection & (1u << 7))) {
        ascender = os2->sTypoAscender;
        descender = os2->sTypoDescender;
        height = os2->sTypoAscender - os2->sTypoDescender + os2->sTypoLineGap;
    }
    if (ascender > 0) {
        r.face.ascender = ascender / em;
        r.face.descender = descender / em;
        r.face.leading = std::max(0.0, (height - (ascender - descender)) / em);
    }
    FT_Done_Face(face);
    return r.face;
}

std::vector<FontFace> FontconfigDatabase::faces_of_family(const QString& family) const {
    std::vector<FontFace> out;
    const auto it = m_by_family.constFind(family.toLower());
    if (it == m_by_family.constEnd())
        return out;
    for (std::size_t i : *it)
        out.push_back(measured(i));
    return out;
}

std::optional<FontFace> FontconfigDatabase::face_named(const QString& postscript_name) const {
    const auto it = m_by_postscript.constFind(postscript_name.toLower());
    if (it == m_by_postscript.constEnd())
        return std::nullopt;
    return measured(*it);
}

} // namespace

std::shared_ptr<const FontDatabase> FontDatabase::installed() {
    static const std::shared_ptr<const FontDatabase> db = std::make_shared<FontconfigDatabase>();
    return db;
}

} // namespace plat
