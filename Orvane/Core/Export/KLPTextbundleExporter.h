#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Text/Color.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace plat {
class AttributedString;
class FileWrapper;
class MutableAttributedString;
} // namespace plat

// Writes a note as a TextBundle (a folder with "info.json", the text in
// Markdown or HTML, and an "assets" folder of its pictures and files) and
// reads one back for the import. Stateless.
//
// Asset names come from the note's attachments, or from the bundle being
// read: each is reduced to one safe path component, and a text's reference
// to an asset finds only a file the assets folder holds under exactly that
// name, so nothing is written or read outside the bundle.
class KLPTextbundleExporter {
public:
    // The uniform type identifier of Markdown text.
    static const QString& markdown_type();

    // The name an attachment's file takes in "assets": its name with every
    // space as "_", made one safe path component.
    static QString util_asset_name(const plat::FileWrapper& wrapper);

    // `text_bundle_export`: 0 Markdown, 1 HTML. The package, or none with
    // the error of the JSON writer or the HTML page. Pictures that the
    // export drew of charts, formulas and code blocks go into "assets" as
    // PNG files named by their kind and number ("chart_1.png", then
    // "chart_2.png" when the note already has a file of that name).
    static std::shared_ptr<plat::FileWrapper>
    util_export_textbundle_attr(const plat::AttributedString& attr, const QString& title,
                                const std::optional<plat::Color>& color, int text_bundle_export,
                                plat::Error* error);
    // The package of a text already made: "info.json", the text file
    // ("text.md", "text.html", else "text") and "assets".
    static std::shared_ptr<plat::FileWrapper>
    util_export_textbundle_data(const QByteArray& data, int text_bundle_export,
                                const QMap<QString, std::shared_ptr<plat::FileWrapper>>& assets_wrappers,
                                plat::Error* error);
    // The package's text formatted, its pictures and files from its own
    // "assets" folder only; none with the error when "info.json" cannot be
    // read. A missing text file gives an empty text.
    static std::optional<plat::MutableAttributedString>
    util_import_textbundle(const plat::FileWrapper& package, const plat::ValueMap& typing_attributes,
                           plat::Error* error);
};
