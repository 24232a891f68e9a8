/*
 * Turns font names, weights and trait changes into Font values, using whichever FontDatabase is
 * installed. A name is tried as a PostScript name, then as a family, then through the substitution
 * table, and nearest_face makes the choice among a family's faces. Named lookups and system fonts
 * are remembered under one mutex. The database itself is queried outside that mutex through a
 * shared pointer copied under it, and a result is remembered only if that database is still the
 * current one.
 */
#include "Platform/Text/FontManager.h"

#include "Platform/Foundation/StringOps.h"
#include "Platform/Text/FontDatabase.h"
#include "Platform/Text/FontSubstitutions.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>

Q_LOGGING_CATEGORY(lcFonts, "larkspan.text.fonts")

namespace plat {

namespace {

using FacePredicate = std::function<bool(const FontFace&)>;

// The face nearest in weight, then in width; on a weight tie the heavier for
// a target of regular or more, the lighter below; then by PostScript name so
// that the answer never depends on the database's order.
const FontFace* nearest_face(const std::vector<FontFace>& faces, int weight, int stretch,
                             const FacePredicate& accept) {
    // Stays null when no face is accepted. The result points into the caller's vector, which must
    // outlive it.
    const FontFace* best = nullptr;
    // The smallest key wins, and width is compared before the side. For target 5 at width 100,
    // classes 4 and 6 give (1, 0, true) and (1, 0, false), so 6 wins; were the 6 condensed to 75,
    // its key (1, 25, false) would lose to the 4.
    auto key = [&](const FontFace& f) {
        const int dw = std::abs(f.weight - weight);
        const int ds = std::abs(f.stretch - stretch);
        const bool wrong_side = weight >= 5 ? f.weight < weight : f.weight > weight;
        return std::make_tuple(dw, ds, wrong_side);
    };
    for (const FontFace& f : faces) {
        if (!accept(f))
            continue;
        if (!best || key(f) < key(*best) ||
            (key(f) == key(*best) && f.postscript_name < best->postscript_name))
            best = &f;
    }
    return best;
}

bool is_italic(const FontFace& f) {
    return f.traits & ItalicTrait;
}
bool is_bold(const FontFace& f) {
    return f.traits & BoldTrait;
}

// Picks the face a name's face part asks for ("demibold", "italic", "") in a
// family's faces; italic only where the family has an italic face.
const FontFace* face_for_request(const std::vector<FontFace>& faces, const QString& request) {
    QString rest = request.toLower();
    const bool italic = rest.contains(u"italic") || rest.contains(u"oblique");
    // The slant words must go before the weight is read, because "demi" counts only as an exact
    // match: "demiitalic" becomes "demi", class 8, where the full string would give 5.
    rest.remove(QStringLiteral("italic")).remove(QStringLiteral("oblique"));
    const int weight = weight_class_from_face_name(rest);
    if (italic)
        if (const FontFace* f = nearest_face(faces, weight, 100, is_italic))
            return f;
    // Also reached when italic was asked for but the family has none. An empty family gives null,
    // as does one with only italic faces when upright was asked for.
    return nearest_face(faces, weight, 100, [](const FontFace& f) { return !is_italic(f); });
}

} // namespace

struct FontManager::Impl {
    mutable std::mutex mutex;
    std::shared_ptr<const FontDatabase> database;
    // An empty optional is a remembered miss. The size is not part of the key, so one lookup
    // serves all sizes.
    mutable QHash<QString, std::optional<FontFace>> resolved; // by the name as asked
    mutable QSet<QString> warned;
    // The system font by weight class: views ask for it at every label.
    mutable QHash<int, Font> system_fonts;

    // The returned pointer keeps the database alive even if install_database replaces it
    // meanwhile. The mutex is not recursive, so do not call this while holding it.
    std::shared_ptr<const FontDatabase> db() const {
        std::lock_guard lock(mutex);
        return database;
    }

    // The family's own faces come first, then those of the first replacement that has any; the
    // result is empty when none does.
    std::vector<FontFace> family_faces(const FontDatabase& db, const QString& family) const {
        std::vector<FontFace> faces = db.faces_of_family(family);
        if (!faces.empty())
            return faces;
        if (const FontSubstitution* sub = find_font_substitution(family))
            for (const QString& replacement : sub->replacements) {
                faces = db.faces_of_family(replacement);
                if (!faces.empty())
                    break;
            }
        return faces;
    }

    // The order matters: an installed font always wins over a substitute. Faces from
    // faces_of_family may still carry default metrics, so the chosen one goes through
    // with_metrics, while face_named already delivers them.
    std::optional<FontFace> resolve(const FontDatabase& db, const QString& name) const {
        if (auto face = db.face_named(name))
            return face;
        const std::vector<FontFace> family = db.faces_of_family(name);
        if (const FontFace* f = face_for_request(family, QString()))
            return db.with_metrics(*f);
        // Carries the face part of the name over to the replacement family: "demibold" looks for
        // the face nearest class 8 there.
        QString request;
        if (const FontSubstitution* sub = find_font_substitution(name, &request))
            for (const QString& replacement : sub->replacements) {
                const std::vector<FontFace> faces = db.faces_of_family(replacement);
                if (const FontFace* f = face_for_request(faces, request))
                    return db.with_metrics(*f);
            }
        return std::nullopt;
    }
};

FontManager::FontManager(std::shared_ptr<const FontDatabase> database) : m_impl(std::make_unique<Impl>()) {
    m_impl->database = std::move(database);
}

FontManager::~FontManager() = default;

FontManager& FontManager::shared() {
    static FontManager manager(FontDatabase::installed());
    return manager;
}

void FontManager::install_database(std::shared_ptr<const FontDatabase> database) {
    FontManager& m = shared();
    std::lock_guard lock(m.m_impl->mutex);
    // The swap and the clearing share one lock, so no caller can meet the new database with old
    // answers. Fonts already handed out hold their own face and stay valid.
    m.m_impl->database = database ? std::move(database) : FontDatabase::installed();
    m.m_impl->resolved.clear();
    m.m_impl->warned.clear();
    m.m_impl->system_fonts.clear();
}

std::shared_ptr<const FontDatabase> FontManager::database() const {
    return m_impl->db();
}

std::optional<Font> FontManager::font_named(const QString& name, double point_size) const {
    const auto db = m_impl->db();
    {
        // The lock covers only the table lookup and is released before the slower search below.
        std::lock_guard lock(m_impl->mutex);
        const auto it = m_impl->resolved.constFind(name);
        if (it != m_impl->resolved.constEnd()) {
            // A remembered miss returns here, without a second warning.
            if (!*it)
                return std::nullopt;
            return Font(**it, point_size);
        }
    }
    std::optional<FontFace> face = m_impl->resolve(*db, name);
    bool warn = false;
    {
        std::lock_guard lock(m_impl->mutex);
        // If the database was replaced during the search, this answer belongs to the old one and
        // must not enter the cleared table.
        if (m_impl->database == db)
            m_impl->resolved.insert(name, face);
        // Several threads may miss the same name at once; checking and inserting under the lock
        // lets just one of them log it.
        if (!face && !m_impl->warned.contains(name)) {
            m_impl->warned.insert(name);
            warn = true;
        }
    }
    // Logged after the lock is released, so a message handler that asks for a font does not
    // deadlock.
    if (warn)
        qCWarning(lcFonts).noquote() << "cannot find font" << name << "- using the system font";
    if (!face)
        return std::nullopt;
    return Font(std::move(*face), point_size);
}

Font FontManager::font_named_or_system(const QString& name, double point_size) const {
    if (auto font = font_named(name, point_size))
        return *font;
    return system_font(point_size);
}

Font FontManager::system_font(double point_size, FontWeight weight) const {
    const int weight_class = weight_class_of(weight);
    {
        std::lock_guard lock(m_impl->mutex);
        // The stored font has the size of the call that put it there, so the size is set anew on
        // each hit.
        if (const auto it = m_impl->system_fonts.constFind(weight_class);
            it != m_impl->system_fonts.constEnd())
            return it->with_size(point_size);
    }
    const auto db = m_impl->db();
    std::vector<FontFace> faces = db->faces_of_family(db->system_family());
    // When the system family has no faces, the first listed family takes its place. With no
    // families at all the null font is returned without being remembered, so a later call asks
    // again.
    if (faces.empty()) {
        const QStringList families = db->families();
        if (families.isEmpty())
            return Font();
        faces = db->faces_of_family(families.first());
    }
    const FontFace* f =
        nearest_face(faces, weight_class, 100, [](const FontFace& face) { return !is_italic(face); });
    // A family with only italic faces yields its first face.
    if (!f)
        f = &faces.front();
    Font font(db->with_metrics(*f), point_size);
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->database == db)
        m_impl->system_fonts.insert(weight_class, font);
    return font;
}

std::optional<Font> FontManager::convert_font_to_have_trait(const Font& font, FontTraits traits) const {
    if (font.is_null())
        return std::nullopt;
    // Covers a request for no traits as well, since the comparison is then 0 == 0.
    if ((font.traits() & traits) == traits)
        return font;
    const auto db = m_impl->db();
    const std::vector<FontFace> faces = db->faces_of_family(font.family());
    FontFace current = font.face();
    // Bold is settled first, with the slant kept, and the italic step then starts from the face
    // found. Regular asked for both goes to Bold at class 9, then to the italic face nearest 9.
    if ((traits & BoldTrait) && !is_bold(current)) {
        const bool italic = is_italic(current);
        const FontFace* f = nearest_face(faces, 9, current.stretch, [italic](const FontFace& x) {
            return is_bold(x) && is_italic(x) == italic;
        });
        if (!f)
            return std::nullopt;
        current = *f;
    }
    if ((traits & ItalicTrait) && !is_italic(current)) {
        const FontFace* f = nearest_face(faces, current.weight, current.stretch, is_italic);
        if (!f)
            return std::nullopt;
        current = *f;
    }
    // Metrics are read only for the final face, not for the intermediate one.
    return Font(db->with_metrics(current), font.point_size());
}

std::optional<Font> FontManager::convert_font_to_not_have_trait(const Font& font, FontTraits traits) const {
    if (font.is_null())
        return std::nullopt;
    // Unlike the opposite conversion, a single matching trait is enough to go on; each step below
    // then skips a trait the face lacks.
    if ((font.traits() & traits) == 0)
        return font;
    const auto db = m_impl->db();
    const std::vector<FontFace> faces = db->faces_of_family(font.family());
    FontFace current = font.face();
    // Not bold means below class 9, so a semibold face at 8 qualifies when nothing is nearer to 5.
    // Bold Italic stripped of both traits goes to Italic at 5, then to the upright face nearest 5.
    if ((traits & BoldTrait) && is_bold(current)) {
        const bool italic = is_italic(current);
        const FontFace* f = nearest_face(faces, 5, current.stretch, [italic](const FontFace& x) {
            return !is_bold(x) && is_italic(x) == italic;
        });
        if (!f)
            return std::nullopt;
        current = *f;
    }
    if ((traits & ItalicTrait) && is_italic(current)) {
        const FontFace* f = nearest_face(faces, current.weight, current.stretch,
                                         [](const FontFace& x) { return !is_italic(x); });
        if (!f)
            return std::nullopt;
        current = *f;
    }
    return Font(db->with_metrics(current), font.point_size());
}

QStringList FontManager::available_font_families() const {
    QStringList families = m_impl->db()->families();
    families.removeIf([](const QString& f) { return f.startsWith(u'.'); });
    std::sort(families.begin(), families.end(),
              [](const QString& a, const QString& b) { return compare_case_insensitive(a, b) < 0; });
    return families;
}

std::vector<FontMember> FontManager::available_members_of_font_family(const QString& family) const {
    // The temporary pointer from db() lives until the end of this statement, and the faces are
    // copies, so nothing below depends on the database.
    std::vector<FontFace> faces = m_impl->family_faces(*m_impl->db(), family);
    // Upright sorts first because false is less than true; then come the faces closest to normal
    // width, so 100 precedes 75. The name settles what remains, keeping the order independent of
    // the database's.
    std::sort(faces.begin(), faces.end(), [](const FontFace& a, const FontFace& b) {
        return std::make_tuple(a.weight, is_italic(a), std::abs(a.stretch - 100), a.postscript_name) <
               std::make_tuple(b.weight, is_italic(b), std::abs(b.stretch - 100), b.postscript_name);
    });
    std::vector<FontMember> members;
    members.reserve(faces.size());
    for (const FontFace& f : faces)
        members.push_back({f.postscript_name, f.face, f.weight, f.traits});
    return members;
}

} // namespace plat
