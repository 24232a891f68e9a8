#pragma once

#include "Platform/Text/Font.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace plat {

// What fonts are installed. The FontManager asks nothing else, so a test
// pins its fonts by handing it a MemoryFontDatabase. Implementations are
// safe to call from any thread.
class FontDatabase {
public:
    virtual ~FontDatabase() = default;

    // Installed family names, as the database spells them, in any order.
    virtual QStringList families() const = 0;
    // The faces of one family (name compared ignoring case); empty when the
    // family is not installed. Their vertical metrics may still be the
    // defaults: choosing a face needs none, and reading them costs a font
    // file each. with_metrics gives the chosen face's.
    virtual std::vector<FontFace> faces_of_family(const QString& family) const = 0;
    // The face with that PostScript name (compared ignoring case), with its
    // metrics.
    virtual std::optional<FontFace> face_named(const QString& postscript_name) const = 0;
    // The face (one this database handed out) with its vertical metrics.
    virtual FontFace with_metrics(const FontFace& face) const { return face; }
    // The family of the desktop's user-interface font.
    virtual QString system_family() const = 0;

    // The installed fonts, through fontconfig; metrics come from the font
    // files. Needs no QGuiApplication. Made once, on first use; it asks
    // fontconfig for each name when first looked up and lists every font
    // only when all families are asked for.
    static std::shared_ptr<const FontDatabase> installed();
    // A database of the installed fonts apart from the shared one, with
    // nothing looked up yet.
    static std::shared_ptr<const FontDatabase> read_installed();
};

// A fixed list of faces, for tests and for running without fontconfig.
class MemoryFontDatabase final : public FontDatabase {
public:
    MemoryFontDatabase(std::vector<FontFace> faces, QString system_family);

    QStringList families() const override;
    std::vector<FontFace> faces_of_family(const QString& family) const override;
    std::optional<FontFace> face_named(const QString& postscript_name) const override;
    QString system_family() const override { return m_system_family; }

private:
    std::vector<FontFace> m_faces;
    QString m_system_family;
};

} // namespace plat
