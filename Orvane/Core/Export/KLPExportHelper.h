#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/MutableAttributedString.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plat {
class LayoutManager;
class PrintOperation;
class TextStorage;
} // namespace plat
class KLPExportProtocol;
class KLPSimpleTableViewTextAttachment;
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
    // Attachments no step replaces (pictures, files, web attachments) have
    // no text: their characters are left out.
    static QByteArray util_export_text(const plat::AttributedString& text,
                                       const plat::AttributeDictionary& typing_attributes);
    // The Markdown export as UTF-8 (KLPMarkdownExportHelper), without the
    // characters of the attachments it leaves in the text.
    static QByteArray util_export_markdown(const plat::AttributedString& text);

    // A copy prepared for the text formats: each list symbol becomes its
    // export symbol ("-", the number, "[ ]" or "[x]") and the tab after it a
    // space; a horizontal line becomes 40 "-"; nested notes are unrolled; a
    // tab at the start of a quote or code-block line becomes a space.
    static plat::MutableAttributedString
    util_doc_prepare_text_export_attr(const plat::AttributedString& text,
                                      const plat::AttributeDictionary& typing_attributes);
    // Every nested note becomes "[" + its text as this export writes it,
    // trimmed of white space and line ends, + "]"; the brackets in
    // `typing_attributes`, the note's text without attributes.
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

    // MARK: Web attachments as pictures

    // How long one page may take to show its content before its text
    // stands in for it: 15 s unless set otherwise (tests on a loaded
    // machine give pages longer).
    static int snapshot_timeout_ms();
    static void set_snapshot_timeout_ms(int milliseconds);
    // How wide the pictures of an HTML page are drawn, in points.
    static constexpr double kHtmlPictureWidth = 640;
    // A copy of `text` in which every web-drawn attachment (charts,
    // formulas, code blocks, tables of the earlier format; simple tables
    // only with `include_tables`) is a picture of its page, `width` points
    // wide and as high as the page: a KLPSnapshotWebAttachment that keeps
    // the attachment as its original. Pages are loaded off screen one at a
    // time, in light colours, and given the attachment's content; the note's
    // attachments and pages are left as they are. A page that fails to load
    // or to be drawn, or has not shown its content within `timeout_ms`
    // (else `snapshot_timeout_ms()`),
    // gives way to the attachment's text in the attributes of its
    // character. `block` gets the copy on the main thread, always after the
    // call returned. Main thread.
    static void util_unroll_attachment_web_view(const plat::AttributedString& text, bool include_tables,
                                                double width,
                                                std::function<void(plat::MutableAttributedString)> block,
                                                std::optional<int> timeout_ms = std::nullopt);

    // MARK: Word processors, PDF and printing

    // The word-processor files (KLPWordDocument): headings, lists, quotes,
    // code, emphasis, links, pictures and tables as the format's own
    // structures. DOCX and ODT fail only when their archive can't be made.
    static plat::Result<QByteArray> util_export_docx(const plat::AttributedString& text,
                                                     const QString& title = {});
    static plat::Result<QByteArray> util_export_odt(const plat::AttributedString& text,
                                                    const QString& title = {});
    // A .doc file: the Word 97 binary document (KLPWordWriter::doc).
    static QByteArray util_export_doc(const plat::AttributedString& text, const QString& title = {});

    // The text as it is printed: nested notes unrolled, and every link run
    // reduced to the single attribute foreground colour `link_color` (black
    // without one).
    static plat::MutableAttributedString
    util_prepare_print_text(const plat::AttributedString& text,
                            const plat::AttributeDictionary& typing_attributes,
                            const std::optional<plat::Color>& link_color);
    // What the editor shows of attachments, as a page without views can show
    // it: list symbols as their markers ("•", the number and ".", a ballot
    // box), tables as text in a grid (util_print_tables), pictures as plain
    // pictures at their proportions, no wider than `width` points.
    static void util_print_attachments(plat::MutableAttributedString& text,
                                       const plat::AttributeDictionary& typing_attributes, double width);
    // Every simple table becomes its cells as text in a grid: one paragraph,
    // a line per row (more where a cell wraps), cells at the tab stops of
    // columns fitted into `width` points, the header row bold. Each row's
    // characters carry KLPAttributeKey::custom_table_row, from which the
    // print layout manager draws the grid.
    static void util_print_tables(plat::MutableAttributedString& text,
                                  const plat::AttributeDictionary& typing_attributes, double width);
    static constexpr double kPrintTableCellPadding = 4;
    // What pages are laid out and drawn with: the editor's layout manager
    // (quote bars, code-block backgrounds, table grids), which the layout
    // folder installs when the framework loads; a plain one without it.
    using LayoutManagerMaker = std::function<std::shared_ptr<plat::LayoutManager>()>;
    static void set_print_layout_manager(LayoutManagerMaker make);
    static const LayoutManagerMaker& print_layout_manager();
    // Each link run keeps only a foreground colour: `color`, else black.
    static void util_check_hyperlink_color(plat::MutableAttributedString& text,
                                           const std::optional<plat::Color>& color);
    // A PDF of the printed text, laid out off screen at the page's width.
    static plat::Result<QByteArray> util_export_pdf(const plat::AttributedString& text,
                                                    const plat::AttributeDictionary& typing_attributes,
                                                    const std::optional<plat::Color>& link_color,
                                                    const QString& title = {});

    // MARK: Exporter roads
    //
    // Each copies the note's text when it is called and works on the copy
    // only: the editor keeps showing (and the user keeps editing) the note's
    // own text, and nothing an export makes can reach the note's file. Each
    // ends with export_interface on the exporter. Main thread.

    using Exporter = std::shared_ptr<KLPExportProtocol>;
    static void util_doc_export_text(const std::shared_ptr<plat::TextStorage>& storage,
                                     const Exporter& exporter);
    static void util_doc_export_markdown(const std::shared_ptr<plat::TextStorage>& storage,
                                         const Exporter& exporter);
    static void util_doc_export_doc(const std::shared_ptr<plat::TextStorage>& storage,
                                    const Exporter& exporter);
    // DOCX and ODT: charts, formulas and code blocks of the copy become
    // pictures of their pages (util_unroll_attachment_web_view), as wide as
    // a page's text; the road answers after the call returns.
    static void util_doc_export_docx(const std::shared_ptr<plat::TextStorage>& storage,
                                     const Exporter& exporter);
    static void util_doc_export_odt(const std::shared_ptr<plat::TextStorage>& storage,
                                    const Exporter& exporter);
    // The Office Open XML road.
    static void util_doc_export_open_office(const std::shared_ptr<plat::TextStorage>& storage,
                                            const Exporter& exporter);
    // PDF (util_export_mac_pdf): charts, formulas and code blocks of the copy
    // become pictures of their pages (util_unroll_attachment_web_view; tables
    // are text in a grid), then the copy is drawn as the editor draws it;
    // the road answers after the call returns, on the main queue. A PDF that
    // can't be made answers the error "Filesystem Error" (code 3) with
    // "Cannot generate pdf".
    static void util_doc_export_pdf(const std::shared_ptr<plat::TextStorage>& storage,
                                    const Exporter& exporter);
    static void util_export_mac_pdf(const std::shared_ptr<plat::TextStorage>& storage,
                                    const Exporter& exporter);
    // Printing: begin_export, then `printed_block` gets a print operation of
    // the copy (margins of 10 points, laid out at the page's width) for the
    // caller to run, and `print_op_block` the completion to call when the
    // run ended, which calls end_export.
    static void
    util_doc_print(const std::shared_ptr<plat::TextStorage>& storage, const Exporter& exporter,
                   const std::function<void(std::shared_ptr<plat::PrintOperation>)>& printed_block,
                   const std::function<void(std::function<void()> completion)>& print_op_block);

    // MARK: RTF, RTFD, HTML and TextBundle

    // The RTF export as UTF-8: the prepared text with lists, links and
    // tables as RTF's own, pictures embedded as PNG (KLPRTFExporter).
    static QByteArray util_export_rtf(const plat::AttributedString& text,
                                      const plat::AttributeDictionary& typing_attributes);
    // The same as an RTFD package named "file.rtfd".
    static std::shared_ptr<plat::FileWrapper>
    util_export_rtfd(const plat::AttributedString& text, const plat::AttributeDictionary& typing_attributes);
    // The HTML page (KLPHtmlExportHelper); none with the error.
    static std::optional<QByteArray> util_export_html(const KLPHtmlExportInfo& info, plat::Error* error);
    // A TextBundle package (KLPTextbundleExporter), mode 0 Markdown, 1 HTML;
    // none with the error.
    static std::shared_ptr<plat::FileWrapper> util_export_textbundle(const plat::AttributedString& text,
                                                                     const QString& title,
                                                                     const std::optional<plat::Color>& color,
                                                                     int text_bundle_export,
                                                                     plat::Error* error);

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
