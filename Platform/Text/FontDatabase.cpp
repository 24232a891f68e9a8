/*
 * Answers which font faces are installed, either from a list given up front or by asking
 * fontconfig, with vertical metrics read through FreeType. In the fontconfig case a lookup builds
 * a search pattern, list() turns the matches into records, and the name tables refer to those
 * records by index. Metrics are filled in later, record by record, by measured(). The public
 * methods of that class take the mutex and hand out copies; its private helpers take no lock, so a
 * public method must call those and not another public one, which would deadlock.
 */
#include "Platform/Text/FontDatabase.h"

#include <QHash>
#include <QSet>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <functional>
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

// When two faces share a name, the first in the list wins.
std::optional<FontFace> MemoryFontDatabase::face_named(const QString& postscript_name) const {
    for (const FontFace& f : m_faces)
        if (f.postscript_name.compare(postscript_name, Qt::CaseInsensitive) == 0)
            return f;
    return std::nullopt;
}

namespace {

// The string belongs to the pattern, so it is copied into a QString that outlives
// FcPatternDestroy. A missing property reads as empty.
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

// Tries the weight as a double, then as an integer; when neither can be read, the defaults leave
// it at regular.
double fc_double_weight(FcPattern* pattern) {
    double value = FC_WEIGHT_REGULAR;
    if (FcPatternGetDouble(pattern, FC_WEIGHT, 0, &value) != FcResultMatch) {
        int i = FC_WEIGHT_REGULAR;
        FcPatternGetInteger(pattern, FC_WEIGHT, 0, &i);
        value = i;
    }
    return value;
}

// Installed outline fonts, through fontconfig. A launch asks for a handful of
// faces by name, so each name is looked up on its own when first asked and
// remembered; the whole list is read only when someone wants every family (a
// font menu). A face's vertical metrics are read from its font file the first
// time they are asked for (face_named, with_metrics).
class FontconfigDatabase final : public FontDatabase {
public:
    FontconfigDatabase();
    ~FontconfigDatabase() override;

    QStringList families() const override;
    std::vector<FontFace> faces_of_family(const QString& family) const override;
    std::optional<FontFace> face_named(const QString& postscript_name) const override;
    FontFace with_metrics(const FontFace& face) const override;
    QString system_family() const override;

private:
    // A face together with what FreeType needs to open it: the file and the face's index inside
    // it. Records are only appended, so an index into m_records stays valid, where a pointer would
    // not survive the vector growing.
    struct Record {
        FontFace face;
        QByteArray file;
        int index = 0;
        // Set at the first attempt to read the metrics, whether or not it succeeds.
        bool measured = false;
    };
    // All below run with m_mutex held.
    const FontFace& measured(std::size_t i) const;
    // Adds the outline faces that fontconfig lists for the pattern; `keep`
    // says which of them the lookup asked for.
    void list(FcPattern* pattern, const std::function<void(std::size_t)>& keep) const;
    // The reference points into m_by_family or at a shared empty vector, so use it before that
    // table changes and before m_mutex is released.
    const std::vector<std::size_t>& family_records(const QString& family) const;
    void list_all() const;

    mutable std::mutex m_mutex; // guards everything below and the FreeType library
    mutable std::vector<Record> m_records;
    mutable QHash<QString, std::size_t> m_by_postscript;          // lower-cased name
    mutable QHash<QString, std::vector<std::size_t>> m_by_family; // lower-cased name, looked up so far
    mutable QSet<QString> m_missing_postscript;                   // lower-cased names not installed
    mutable QStringList m_families;                               // in the order first seen
    mutable bool m_listed_all = false;
    // Unset means not asked yet; an empty string is a remembered answer too.
    mutable std::optional<QString> m_system_family;
    mutable FT_Library m_freetype = nullptr;
};

FontconfigDatabase::FontconfigDatabase() {
    FcInit();
}

FontconfigDatabase::~FontconfigDatabase() {
    if (m_freetype)
        FT_Done_FreeType(m_freetype);
}

void FontconfigDatabase::list(FcPattern* pattern, const std::function<void(std::size_t)>& keep) const {
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // The listed patterns carry only the properties named here, so a property read in the loop
    // must also be in this set.
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT,
                                            FC_WIDTH, FC_FILE, FC_INDEX, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    FcObjectSetDestroy(objects);
    if (!set)
        return;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        Record r;
        r.face.family = fc_string(p, FC_FAMILY);
        r.face.face = fc_string(p, FC_STYLE);
        r.face.postscript_name = fc_string(p, FC_POSTSCRIPT_NAME);
        // Both names serve as lookup keys, so a face lacking either could not be found again.
        if (r.face.family.isEmpty() || r.face.postscript_name.isEmpty())
            continue;
        const QString key = r.face.postscript_name.toLower();
        // A known face is still passed to keep: face_named records faces without filing them under
        // their family, and a later family lookup has to pick them up.
        if (const auto known = m_by_postscript.constFind(key); known != m_by_postscript.constEnd()) {
            keep(*known); // the same face installed twice, or listed before
            continue;
        }
        // Fontconfig has its own weight scale, so the value goes through OpenType first: bold is
        // 200 there, becomes 700, and ends as class 9, which also earns BoldTrait below.
        r.face.weight = weight_class_from_opentype(int(FcWeightToOpenTypeDouble(fc_double_weight(p))));
        r.face.stretch = fc_int(p, FC_WIDTH, FC_WIDTH_NORMAL);
        // Oblique counts as italic, as does any other slant that is not roman.
        if (fc_int(p, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN)
            r.face.traits |= ItalicTrait;
        if (is_bold_weight_class(r.face.weight))
            r.face.traits |= BoldTrait;
        r.file = fc_string(p, FC_FILE).toUtf8();
        r.index = fc_int(p, FC_INDEX, 0);
        const std::size_t at = m_records.size();
        m_by_postscript.insert(key, at);
        m_records.push_back(std::move(r));
        // The record must already be stored here, because the callbacks read m_records at this
        // index.
        keep(at);
    }
    // This frees the matched patterns as well; the records hold copies of their strings.
    FcFontSetDestroy(set);
}

// A family is the faces whose first family name is that name: fontconfig
// also lists a face under its other names ("Lato Medium" beside "Lato"),
// which are no families of their own.
const std::vector<std::size_t>& FontconfigDatabase::family_records(const QString& family) const {
    const QString key = family.toLower();
    if (const auto it = m_by_family.constFind(key); it != m_by_family.constEnd())
        return *it;
    static const std::vector<std::size_t> none;
    // After a full listing each recorded family is in m_by_family, so a miss is final and needs no
    // query.
    if (m_listed_all || family.isEmpty())
        return none;
    std::vector<std::size_t> found;
    const QByteArray name = family.toUtf8();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    list(pattern, [&](std::size_t i) {
        // The index may come twice when a face is installed twice, hence the search before adding.
        if (m_records[i].face.family.compare(family, Qt::CaseInsensitive) == 0 &&
            std::find(found.begin(), found.end(), i) == found.end())
            found.push_back(i);
    });
    FcPatternDestroy(pattern);
    if (!found.empty())
        m_families.append(m_records[found.front()].face.family);
    // An empty result is stored as well, so a family that is not installed is queried only once.
    return *m_by_family.insert(key, std::move(found));
}

void FontconfigDatabase::list_all() const {
    if (m_listed_all)
        return;
    // A pattern without a name matches every font; list() narrows it to outline faces.
    FcPattern* pattern = FcPatternCreate();
    list(pattern, [&](std::size_t i) {
        const QString& family = m_records[i].face.family;
        // The entry may already be filled by an earlier family lookup, which also put the name in
        // m_families. Only an empty entry adds the name, so no family is listed twice.
        auto& members = m_by_family[family.toLower()];
        if (members.empty())
            m_families.append(family);
        if (std::find(members.begin(), members.end(), i) == members.end())
            members.push_back(i);
    });
    FcPatternDestroy(pattern);
    m_listed_all = true;
}

QStringList FontconfigDatabase::families() const {
    std::lock_guard lock(m_mutex);
    list_all();
    return m_families;
}

QString FontconfigDatabase::system_family() const {
    std::lock_guard lock(m_mutex);
    if (m_system_family)
        return *m_system_family;
    // The desktop's sans-serif choice stands for the system font.
    QString family;
    FcPattern* ui = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    // FcFontMatch expects the configuration's rules and the defaults to be applied to the pattern
    // first.
    FcConfigSubstitute(nullptr, ui, FcMatchPattern);
    FcDefaultSubstitute(ui);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, ui, &result)) {
        family = fc_string(match, FC_FAMILY);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(ui);
    // The matched family may have no usable outline face. The first family seen then stands in, or
    // an empty name when there is none.
    if (family_records(family).empty()) {
        list_all();
        family = m_families.value(0);
    }
    m_system_family = family;
    return family;
}

const FontFace& FontconfigDatabase::measured(std::size_t i) const {
    Record& r = m_records[i];
    if (r.measured)
        return r.face;
    // Marked before the file is opened, so a font that cannot be read is tried once and keeps the
    // default metrics.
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
    // Bit 7 of fsSelection is the font's request for typographic metrics; version 0xFFFF is
    // FreeType's mark for a missing OS/2 table.
    if (os2 && os2->version != 0xFFFF && (os2->fsSelection & (1u << 7))) {
        ascender = os2->sTypoAscender;
        descender = os2->sTypoDescender;
        height = os2->sTypoAscender - os2->sTypoDescender + os2->sTypoLineGap;
    }
    // Without a positive ascender the defaults stay. Otherwise font units become fractions of the
    // em: with em 2000, ascender 1900, descender -500 and height 2600, the results are 0.95, -0.25
    // and (2600 - 2400) / 2000 = 0.1 leading.
    if (ascender > 0) {
        r.face.ascender = ascender / em;
        r.face.descender = descender / em;
        r.face.leading = std::max(0.0, (height - (ascender - descender)) / em);
    }
    FT_Done_Face(face);
    return r.face;
}

std::vector<FontFace> FontconfigDatabase::faces_of_family(const QString& family) const {
    std::lock_guard lock(m_mutex);
    std::vector<FontFace> out;
    for (std::size_t i : family_records(family))
        out.push_back(m_records[i].face);
    return out;
}

FontFace FontconfigDatabase::with_metrics(const FontFace& face) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_by_postscript.constFind(face.postscript_name.toLower());
    // Either branch is copied into the return value while the lock is still held. A face this
    // database has not recorded comes back unchanged.
    return it == m_by_postscript.constEnd() ? face : measured(*it);
}

std::optional<FontFace> FontconfigDatabase::face_named(const QString& postscript_name) const {
    std::lock_guard lock(m_mutex);
    const QString key = postscript_name.toLower();
    auto it = m_by_postscript.constFind(key);
    // Fontconfig is asked only when the answer is still open: not recorded, not known to be
    // missing, and not settled by a full listing.
    if (it == m_by_postscript.constEnd() && !m_listed_all && !postscript_name.isEmpty() &&
        !m_missing_postscript.contains(key)) {
        const QByteArray name = postscript_name.toUtf8();
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(name.constData()));
        // The callback has nothing to do, since list() itself enters each new face in
        // m_by_postscript.
        list(pattern, [](std::size_t) {});
        FcPatternDestroy(pattern);
        // The table may have grown, which invalidates the old iterator, so the name is looked up
        // afresh.
        it = m_by_postscript.constFind(key);
        if (it == m_by_postscript.constEnd())
            m_missing_postscript.insert(key);
    }
    if (it == m_by_postscript.constEnd())
        return std::nullopt;
    return measured(*it);
}

} // namespace

// Initialization of a local static is thread-safe, so simultaneous first calls still share one
// database.
std::shared_ptr<const FontDatabase> FontDatabase::installed() {
    static const std::shared_ptr<const FontDatabase> db = read_installed();
    return db;
}

std::shared_ptr<const FontDatabase> FontDatabase::read_installed() {
    return std::make_shared<FontconfigDatabase>();
}

} // namespace plat
