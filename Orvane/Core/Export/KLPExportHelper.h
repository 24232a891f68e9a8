#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/MutableAttributedString.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class KLPSimpleTableViewTextAttachment;
class KLPExportProtocol;
struct KLPHtmlExportInfo;
namespace plat {
class FileWrapper;
}

// The plain conversions of a note's rich text into export formats. Stateless;
// the note's own text is never changed: every operation works on a copy or on
// the mutable text it is handed.
//
// `typing_attributes` are the note's body text attributes: text that takes
// the place of an attachment (a rule, a nested note, a table) is written in
// them.
class KLPExportHelper {
public:
    // The plain-text export as UTF-8: the prepared text with tables as text.
    // Attachments no step replaces (pictures, files, web attachments) stay as
    // object-replacement characters.
    static QByteArray util_export_text(const plat::AttributedString& text,
                                       const plat::AttributeDictionary& typing_attributes);
    // The Markdown export as UTF-8 (KLPMarkdownExportHelper).
    static QByteArray util_export_markdown(const plat::AttributedString& text);

    // A copy prepared for the text formats: each list symbol becomes its
    // export symbol ("-", the number, "[ ]" or "[x]") and the tab after it a
    // space; a horizontal line becomes 40 "-"; nested notes are unrolled; a
    // tab at the start of a quote or code-block line becomes a space.
    static plat::MutableAttributedString
    util_doc_prepare_text_export_attr(const plat::AttributedString& text,
                                      const plat::AttributeDictionary& typing_attributes);
    // Every nested note becomes "[" + its text trimmed of white space and
    // line ends + "]"; the brackets in `typing_attributes`, the note's text
    // without attributes.
    static void util_unroll_note(plat::MutableAttributedString& text,
                                 const plat::AttributeDictionary& typing_attributes);
    // Every simple table becomes util_text_table of it, in `typing_attributes`.
    static void util_unroll_text_tables(plat::MutableAttributedString& text,
                                        const plat::AttributeDictionary& typing_attributes);
    // The table as pipe rows, each line ending with a line feed:
    //   "| A | B |\n| --- | --- |\n| 1 | 2 |\n"
    // The outer "| " and " |" are written only when the table has headers,
    // so a table without headers starts with two empty lines. A table whose
    // content cannot be read has neither headers nor rows.
    static QString util_text_table(const KLPSimpleTableViewTextAttachment& table);

    // MARK: RTF, RTFD, HTML and TextBundle

    // The RTF export as UTF-8: the prepared text with tables as text,
    // pictures embedded as PNG (KLPRTFExporter).
    static QByteArray util_export_rtf(const plat::AttributedString& text,
                                      const plat::AttributeDictionary& typing_attributes);
    // The same as an RTFD package named "file.rtfd".
    static std::shared_ptr<plat::FileWrapper> util_export_rtfd(const plat::AttributedString& text,
                                                               const plat::AttributeDictionary& typing_attributes);
    // The HTML page (KLPHtmlExportHelper); none with the error.
    static std::optional<QByteArray> util_export_html(const KLPHtmlExportInfo& info, plat::Error* error);
    // A TextBundle package (KLPTextbundleExporter), mode 0 Markdown, 1 HTML;
    // none with the error.
    static std::shared_ptr<plat::FileWrapper>
    util_export_textbundle(const plat::AttributedString& text, const QString& title,
                           const std::optional<plat::Color>& color, int text_bundle_export, plat::Error* error);

    // The exporter roads: each works on a copy of `text_storage` and ends
    // with the exporter's export_interface. The HTML road renders the copy
    // on its own; the editor's text is never swapped out.
    static void util_doc_export_rtf(const plat::AttributedString& text_storage, KLPExportProtocol& exporter);
    static void util_doc_export_rtfd(const plat::AttributedString& text_storage, KLPExportProtocol& exporter);
    static void util_doc_export_html(const plat::AttributedString& text_storage, KLPExportProtocol& exporter,
                                     int html_attachment_embed);
    static void util_doc_export_textbundle(const plat::AttributedString& text_storage, int text_bundle_export,
                                           KLPExportProtocol& exporter);
};
