#pragma once

#include "Platform/Text/Font.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace plat {

class FontDatabase;

// One member of a font family.
struct FontMember {
    QString postscript_name;
    QString face_name;
    int weight = 5; // 0–15
    FontTraits traits = 0;
    friend bool operator==(const FontMember&, const FontMember&) = default;
};

// Finds fonts by name, converts them between traits and lists families,
// over an injectable FontDatabase. Thread-safe.
//
// Names that are not installed but appear in the substitution table
// (FontSubstitutions.h) resolve to the table's free family, with the face
// their name asks for ("AvenirNext-DemiBold" → the semibold face). A name
// that resolves to nothing is looked up once: the outcome is remembered and
// a warning is logged once per name.
class FontManager {
public:
    explicit FontManager(std::shared_ptr<const FontDatabase> database);
    ~FontManager();
    FontManager(const FontManager&) = delete;
    FontManager& operator=(const FontManager&) = delete;

    // The manager of the installed fonts, unless a test installed another
    // database (install_database).
    static FontManager& shared();
    // Replaces the shared manager's database (nullptr: the installed fonts).
    // Forgets every remembered lookup.
    static void install_database(std::shared_ptr<const FontDatabase> database);
    std::shared_ptr<const FontDatabase> database() const;

    // The font of a PostScript name or a family name (its regular face), by
    // way of the substitution table; nothing when no face answers.
    std::optional<Font> font_named(const QString& name, double point_size) const;
    // font_named, else the system font of that size.
    Font font_named_or_system(const QString& name, double point_size) const;

    // The desktop's user-interface family at the face nearest the weight. A
    // null font only when no font is installed at all.
    Font system_font(double point_size, FontWeight weight = FontWeight::Regular) const;
    Font bold_system_font(double point_size) const { return system_font(point_size, FontWeight::Bold); }

    // The face of the same family with (or without) the traits, nearest in
    // weight and width; the font itself when it already is so; nothing when
    // the family has no such face. Bold goes to the face nearest weight 9,
    // not bold to the face nearest 5; italic keeps the weight.
    std::optional<Font> convert_font_to_have_trait(const Font& font, FontTraits traits) const;
    std::optional<Font> convert_font_to_not_have_trait(const Font& font, FontTraits traits) const;
    int weight_of_font(const Font& font) const { return font.weight(); }

    // Installed families without those whose names begin with ".", sorted
    // ignoring case.
    QStringList available_font_families() const;
    // The faces of a family (through the substitution table when it is not
    // installed), by weight, upright before italic.
    std::vector<FontMember> available_members_of_font_family(const QString& family) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Installs a font database into the shared manager for a scope (tests).
class ScopedFontDatabase {
public:
    explicit ScopedFontDatabase(std::shared_ptr<const FontDatabase> database) {
        FontManager::install_database(std::move(database));
    }
    ~ScopedFontDatabase() { FontManager::install_database(nullptr); }
    ScopedFontDatabase(const ScopedFontDatabase&) = delete;
    ScopedFontDatabase& operator=(const ScopedFontDatabase&) = delete;
};

} // namespace plat
