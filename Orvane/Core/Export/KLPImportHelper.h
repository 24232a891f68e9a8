#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace plat {
class AttributedString;
class FileWrapper;
class MutableAttributedString;
} // namespace plat

// Turns files into a note's formatted text for the import. Stateless.
//
// Rich text (HTML, RTF, RTFD) is read with the text system's readers and
// then written as Markdown and formatted by the standard Markdown parser,
// so that an imported heading, list, emphasis or link is the note's own
// (what the editor makes of the same text typed), and pictures and files
// become the note's attachments. Nothing named by a file is fetched or
// opened, except the files a package (RTFD, TextBundle) holds itself.
class KLPImportHelper {
public:
    // The file at `path`, chosen by its lower-case extension: "txt" plain
    // text; "md", "markdown" Markdown; "rtf"; "rtfd" and "textbundle"
    // packages (folders); "html", "htm", "xhtml"; "docx"; "doc"; "odt"; anything
    // else the file intake (a picture, or a file attachment). Its #tags are
    // marked as typed ones are (KLPTagHelper::util_mark_tags_text). None
    // with the error when the file cannot be read.
    static std::optional<plat::MutableAttributedString>
    util_import_path(const QString& path, const plat::ValueMap& typing_attributes, plat::Error* error);

    // Markdown formatted headlessly; "assets/<name>" addresses find the
    // children of `assets` (may be null). Task items ("- [x] done") are
    // check items, and a fence's info string ("```python") is no line of
    // its code.
    static plat::MutableAttributedString
    util_import_markdown(const QString& markdown, const std::shared_ptr<plat::FileWrapper>& assets,
                         const plat::ValueMap& typing_attributes);
    // HTML; an image address "assets/<name>" finds the child of `assets`
    // (may be null) under exactly that name; "data:" pictures are kept.
    static plat::Result<plat::MutableAttributedString>
    util_import_html(const QByteArray& html, const plat::FileWrapper* assets,
                     const plat::ValueMap& typing_attributes);
    // RTF; the pictures an RTFD package names are the children of `package`
    // (may be null) under exactly those names.
    static plat::Result<plat::MutableAttributedString>
    util_import_rtf(const QByteArray& rtf, const plat::FileWrapper* package,
                    const plat::ValueMap& typing_attributes);

    // Word documents (.docx) and OpenDocument text (.odt): read as documents
    // (Platform/Text: read_docx, read_odt), their pictures the archive's own.
    static plat::Result<plat::MutableAttributedString>
    util_import_docx(const QByteArray& docx, const plat::ValueMap& typing_attributes);
    static plat::Result<plat::MutableAttributedString>
    util_import_odt(const QByteArray& odt, const plat::ValueMap& typing_attributes);
    // Word 97 documents (.doc, Platform/Text: read_doc).
    static plat::Result<plat::MutableAttributedString>
    util_import_doc(const QByteArray& doc, const plat::ValueMap& typing_attributes);

    // The Markdown of text read from rich text: paragraphs with a heading
    // level as headings, list paragraphs (and lines that read as list
    // items: "- ", "• ", "– ", "1. ", "[x] ") as list items, bold, italic,
    // strikethrough and web links as their marks, lines of code between
    // fences as they stand, other characters that
    // Markdown would read as marks escaped. Each attachment holding a file
    // is added to `assets` (a folder) and referred to as "assets/<name>".
    static QString util_markdown_from_rich_text(const plat::AttributedString& rich,
                                                plat::FileWrapper& assets);
};
