/*
 * Turns a copy of a note's text into the bytes or package of one format and hands it to an
 * exporter through export_interface. The format functions take attributed text and return a
 * result; the road functions around them add the copy, the title, the colours and the answer.
 * Attachments are the main work: each format first writes them as text or pictures, and the order
 * of those steps matters, because a later step drops or restyles what an earlier one left. Text,
 * Markdown, doc, RTF, HTML and TextBundle answer within the call, while docx, odt, PDF and
 * printing first wait for attachments to be drawn as pictures and go on in a callback. The state
 * kept between calls is the maker of the print layout manager.
 */
#include "Orvane/Core/Export/KLPExportHelper.h"

#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPLineTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Export/KLPExportProtocol.h"
#include "Orvane/Core/Export/KLPHtmlExportHelper.h"
#include "Orvane/Core/Export/KLPMarkdownExportHelper.h"
#include "Orvane/Core/Export/KLPRTFExporter.h"
#include "Orvane/Core/Export/KLPTextExportSupport.h"
#include "Orvane/Core/Export/KLPTextbundleExporter.h"
#include "Orvane/Core/Export/KLPWordDocument.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPAttachmentProtocols.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/PrintOperation.h"

#include <QStringList>

#include <limits>

namespace {

using plat::AttributeKey::Attachment;

// Replaces every attachment of type T, from the start, by what `replacement`
// makes of it.
template <class T, class Make>
void replace_attachments(plat::MutableAttributedString& text, Make replacement) {
    // The length is read again on each turn because a replacement changes it. The text put in is
    // stepped over, not searched: "[ab]" written at 5 moves i to 8, and the loop goes on at 9. An
    // empty replacement moves i back by one, so the character that slid into its place is still
    // looked at.
    for (plat::Index i = 0; i < text.length(); ++i) {
        auto attachment = std::dynamic_pointer_cast<T>(klp_export::attachment_at(text, i));
        // The cast gives null both for a plain character and for an attachment of another type, so
        // either is left for another pass.
        if (!attachment)
            continue;
        const plat::AttributedString written = replacement(*attachment);
        text.replaceCharactersInRange({i, 1}, written);
        i += written.length() - 1;
    }
}

} // namespace

// Calls itself through util_doc_prepare_text_export_attr, which unrolls the notes inside this
// note, so a note within a note comes out as brackets within brackets. Without a text the result
// is empty, and util_unroll_note then writes "[]". White space at both ends is trimmed so the
// brackets close around the words.
QString klp_export::note_plain_text(const KLPNoteTextAttachment& note) {
    if (!note.note_text())
        return {};
    plat::MutableAttributedString prepared =
        KLPExportHelper::util_doc_prepare_text_export_attr(*note.note_text(), {});
    // Tables must become text before the attachment characters are dropped on the next line, or
    // they would vanish from the note.
    KLPExportHelper::util_unroll_text_tables(prepared, {});
    return util_trim(without_attachment_characters(prepared.string()));
}

// Runs in three steps: symbols, rules and notes become text, then tables do, and whatever
// attachments remain, such as pictures, are removed with their placeholder characters. The
// preparation leaves tables alone because the RTF roads share it and need them as attachments.
QByteArray KLPExportHelper::util_export_text(const plat::AttributedString& text,
                                             const plat::AttributeDictionary& typing_attributes) {
    plat::MutableAttributedString prepared = util_doc_prepare_text_export_attr(text, typing_attributes);
    util_unroll_text_tables(prepared, typing_attributes);
    return klp_export::without_attachment_characters(prepared.string()).toUtf8();
}

// The Markdown writer gets the text unprepared and deals with the attachments itself; a
// placeholder character it leaves behind is removed here, so none reaches the file.
QByteArray KLPExportHelper::util_export_markdown(const plat::AttributedString& text) {
    return klp_export::without_attachment_characters(
               KLPMarkdownExportHelper::util_markdown_from_attributed_string(text).string())
        .toUtf8();
}

// The preparation shared by plain text, RTF, RTFD and the text of inner notes. It works on its own
// copy in three passes: list symbols and ruled lines, then notes, then the leading tabs of quote
// and code lines. Tables and pictures are still attachments in what it returns.
plat::MutableAttributedString
KLPExportHelper::util_doc_prepare_text_export_attr(const plat::AttributedString& text,
                                                   const plat::AttributeDictionary& typing_attributes) {
    plat::MutableAttributedString copy(text);
    for (plat::Index i = 0; i < copy.length(); ++i) {
        const auto attachment = klp_export::attachment_at(copy, i);
        if (!attachment)
            continue;
        // The tab after the symbol is changed first, while the symbol is still one character and
        // the tab is surely at i + 1. Once "[x]" stood there, the tab would be at i + 3.
        if (const auto* symbol = dynamic_cast<const KLPListSymbolTextAttachmentProtocol*>(attachment.get())) {
            if (i + 1 < copy.length() && copy.string().at(i + 1) == u'\t')
                copy.replaceCharactersInRange({i + 1, 1}, QStringLiteral(" "));
            // The symbol keeps the rest of its character's attributes, so it
            // reads in the line's own font wherever fonts are written.
            plat::AttributeDictionary attributes = copy.attributesAtIndex(i);
            // With the attachment left in the attributes, the characters written here would still
            // count as attachments for the later passes.
            attributes.remove(Attachment);
            const QString exported = symbol->export_symbol();
            copy.replaceCharactersInRange({i, 1}, plat::AttributedString(exported, attributes));
            // Lands on the last character written, and the loop's own step goes past it: "[x]" at
            // 10 gives 12, then 13.
            i += exported.size() - 1;
        } else if (dynamic_cast<const KLPLineTextAttachment*>(attachment.get())) {
            copy.replaceCharactersInRange({i, 1},
                                          plat::AttributedString(QString(40, u'-'), typing_attributes));
            // One character became 40 dashes, so 39 more positions are skipped; this number has to
            // follow the length of the dashes above.
            i += 39;
        }
    }

    // This pass handles notes in the outer text. Symbols and lines inside a note are prepared by
    // note_plain_text on the note's own text, so the loop above need not reach into it.
    util_unroll_note(copy, typing_attributes);

    // Quote and code lines begin with the tab the editor indents them by.
    copy.enumerateAttribute(plat::AttributeKey::ParagraphStyle, {0, copy.length()}, 0,
                            [&copy](const plat::Value& style, plat::Range range, bool&) {
                                // The type is read from the paragraph style of the run, so tabs at
                                // the start of ordinary lines and list lines are kept.
                                const unsigned type = KLPBaseParagraphStyle::list_type_of(style);
                                if (type != KLPListTypeQuote && type != KLPListTypeCodeBlock)
                                    return;
                                // A tab and a space are both one character, so the run's range and
                                // the enumeration around it stay valid while the text is changed.
                                for (plat::Index i = range.location; i < range.location + range.length; ++i) {
                                    const QString& s = copy.string();
                                    // Just the first tab of a line is changed: in "\t\tx" the
                                    // second tab follows a space by the time it is looked at,
                                    // which is no line end, and stays.
                                    const bool line_start = i == 0 || klp_export::is_line_end(s.at(i - 1));
                                    if (line_start && s.at(i) == u'\t')
                                        copy.replaceCharactersInRange({i, 1}, QStringLiteral(" "));
                                }
                            });
    return copy;
}

// Replaces each note by its plain text in square brackets. The brackets take the typing
// attributes, while the words between them are put in without attributes. Printing and PDF call
// this directly, without the rest of the text preparation, since they draw list symbols in their
// own way.
void KLPExportHelper::util_unroll_note(plat::MutableAttributedString& text,
                                       const plat::AttributeDictionary& typing_attributes) {
    replace_attachments<KLPNoteTextAttachment>(text, [&](const KLPNoteTextAttachment& note) {
        plat::MutableAttributedString written(QStringLiteral("["), typing_attributes);
        written.appendAttributedString(plat::AttributedString(klp_export::note_plain_text(note)));
        written.appendAttributedString(plat::AttributedString(QStringLiteral("]"), typing_attributes));
        return plat::AttributedString(written);
    });
}

void KLPExportHelper::util_unroll_text_tables(plat::MutableAttributedString& text,
                                              const plat::AttributeDictionary& typing_attributes) {
    replace_attachments<KLPSimpleTableViewTextAttachment>(
        text, [&](const KLPSimpleTableViewTextAttachment& table) {
            return plat::AttributedString(util_text_table(table), typing_attributes);
        });
}

// Writes a table as lines of text with bars between the cells. Headers A and B with one row 1, 2
// give "| A | B |", "| --- | --- |" and "| 1 | 2 |", each ending in a line break. Without headers
// the outer bars are left out, so the row reads "1 | 2".
QString KLPExportHelper::util_text_table(const KLPSimpleTableViewTextAttachment& table) {
    // A table without JSON is treated as an empty map, so the code below needs no case of its own
    // for it.
    const plat::ValueMap json = table.json_table().value_or(plat::ValueMap{});
    const auto cells = [](const plat::Value& list) {
        QStringList texts;
        for (const plat::Value& cell : list.to_array())
            texts << cell.to_string();
        return texts;
    };
    const QStringList headers = cells(json.value(QStringLiteral("headers")));
    const bool framed = !headers.isEmpty();
    const auto line = [framed](const QStringList& texts) {
        return (framed ? QStringLiteral("| ") : QString()) + texts.join(QStringLiteral(" | ")) +
               (framed ? QStringLiteral(" |") : QString()) + u'\n';
    };

    QString written = line(headers);
    // One "---" for each header, joined by the same function as the cells, so the rule has as many
    // columns as the header line.
    written += line(QStringList(headers.size(), QStringLiteral("---")));
    // Rows are written with the cells they have; a row shorter than the headers is not filled up.
    for (const plat::Value& row : json.value(QStringLiteral("rows")).to_array())
        written += line(cells(row));
    return written;
}

// MARK: Word processors, PDF and printing

namespace {

// The copy an exporter road works on, taken when the road is called.
plat::AttributedString copy_of(const std::shared_ptr<plat::TextStorage>& storage) {
    // A missing storage counts as an empty text, so the road still runs and still answers.
    return storage ? plat::AttributedString(*storage) : plat::AttributedString();
}

// For formats that cannot fail. Without an exporter the result is dropped, which lets the roads be
// called with a null one.
void answer(const KLPExportHelper::Exporter& exporter, const QByteArray& data) {
    if (exporter)
        exporter->export_interface(KLPExportResult{data, nullptr}, std::nullopt);
}

// For formats that can fail: the exporter gets either the data with no error or an empty result
// with the error, never both.
void answer(const KLPExportHelper::Exporter& exporter, const plat::Result<QByteArray>& result) {
    if (!exporter)
        return;
    if (result)
        exporter->export_interface(KLPExportResult{result.value(), nullptr}, std::nullopt);
    else
        exporter->export_interface({}, result.error());
}

// The page of an exported PDF: the text stands inside half-inch margins, as
// it stands inside the editor's insets.
plat::PrintInfo pdf_page() {
    plat::PrintInfo info;
    info.top_margin = info.bottom_margin = info.left_margin = info.right_margin = 36;
    // The maker is fetched each time a page is described, so one set by set_print_layout_manager
    // counts from the next page on.
    info.make_layout_manager = KLPExportHelper::print_layout_manager();
    return info;
}

// Margins of 10 points against the 36 of the PDF page leave a wider line, so a printed note can
// break its lines and scale its pictures differently from its PDF.
plat::PrintInfo print_page() {
    plat::PrintInfo info;
    info.top_margin = info.bottom_margin = info.left_margin = info.right_margin = 10;
    info.make_layout_manager = KLPExportHelper::print_layout_manager();
    return info;
}

std::optional<plat::Color> document_color(const KLPExportHelper::Exporter& exporter) {
    return exporter ? exporter->color() : std::nullopt;
}

} // namespace

plat::Result<QByteArray> KLPExportHelper::util_export_docx(const plat::AttributedString& text,
                                                           const QString& title) {
    // The three word formats go through the same KLPWordDocument, so a change in how the text is
    // read there shows in docx, odt and doc alike.
    return KLPWordWriter::docx(KLPWordDocument::from_text(text, title));
}

plat::Result<QByteArray> KLPExportHelper::util_export_odt(const plat::AttributedString& text,
                                                          const QString& title) {
    return KLPWordWriter::odt(KLPWordDocument::from_text(text, title));
}

// Returns plain bytes instead of a Result, so its road picks the answer that has no error case,
// and it does not fit the function pointer export_word_file takes.
QByteArray KLPExportHelper::util_export_doc(const plat::AttributedString& text, const QString& title) {
    return KLPWordWriter::doc(KLPWordDocument::from_text(text, title));
}

void KLPExportHelper::util_check_hyperlink_color(plat::MutableAttributedString& text,
                                                 const std::optional<plat::Color>& color) {
    // The ranges are gathered first and coloured afterwards, so the attributes are not changed
    // while they are being enumerated.
    QList<plat::Range> links;
    text.enumerateAttribute(plat::AttributeKey::Link, {0, text.length()}, 0,
                            [&links](const plat::Value& link, plat::Range range, bool&) {
                                if (!link.is_null())
                                    links << range;
                            });
    // When the exporter has no colour, or there is no exporter, links take Color::white(0).
    const plat::Value foreground = plat::color_value(color.value_or(plat::Color::white(0)));
    for (const plat::Range range : links)
        text.setAttributes({{plat::AttributeKey::ForegroundColor, foreground}}, range);
}

plat::MutableAttributedString
KLPExportHelper::util_prepare_print_text(const plat::AttributedString& text,
                                         const plat::AttributeDictionary& typing_attributes,
                                         const std::optional<plat::Color>& link_color) {
    // Covers what does not depend on the page: notes become bracketed text and links get their
    // colour. List symbols, tables and pictures are still attachments here and are settled by
    // util_print_attachments, which knows the width.
    plat::MutableAttributedString copy(text);
    util_unroll_note(copy, typing_attributes);
    util_check_hyperlink_color(copy, link_color);
    return copy;
}

namespace {

// Text readers take a ligature's glyph for one character ("exercitation"
// would read "exercita on"): a page draws every letter on its own. Letter
// spacing keeps the shaper from joining letters; this much moves a line of
// a hundred letters by two points.
void letters_apart(plat::MutableAttributedString& text) {
    constexpr double kSpacing = 0.02;
    std::vector<plat::Range> plain;
    text.enumerateAttribute(plat::AttributeKey::Kern, {0, text.length()}, 0,
                            [&](const plat::Value& kern, plat::Range range, bool&) {
                                // Runs that already have a letter spacing keep it; the loop below
                                // adds the small spacing to the others, after the enumeration has
                                // ended.
                                if (kern.to_real() == 0)
                                    plain.push_back(range);
                            });
    for (const plat::Range& range : plain)
        text.addAttribute(plat::AttributeKey::Kern, plat::Value(kSpacing), range);
}

KLPExportHelper::LayoutManagerMaker& print_layout_maker() {
    // Made at the first call, so the maker can be set at any time, even while other static objects
    // are being set up. Every later print or PDF page shares it.
    static KLPExportHelper::LayoutManagerMaker make;
    return make;
}

} // namespace

void KLPExportHelper::set_print_layout_manager(LayoutManagerMaker make) {
    print_layout_maker() = std::move(make);
}

const KLPExportHelper::LayoutManagerMaker& KLPExportHelper::print_layout_manager() {
    return print_layout_maker();
}

// Makes the remaining attachments fit for a page of the given width, in place: tables become
// grids, list symbols become marker characters and pictures get a fixed size. Attachments of other
// kinds stay as they are, which is why the roads have charts and formulas turned into pictures
// before.
void KLPExportHelper::util_print_attachments(plat::MutableAttributedString& text,
                                             const plat::AttributeDictionary& typing_attributes,
                                             double width) {
    // The padding stands at both ends of a line, so it is taken off twice to keep the grid within
    // the width the text really has.
    util_print_tables(text, typing_attributes, width - 2 * plat::PrintInfo().line_fragment_padding);
    // Goes from the end to the start, so a marker longer than one character moves only text
    // already handled: "12." written at 5 shifts what follows 5, and positions 0 to 4 still hold.
    for (plat::Index i = text.length() - 1; i >= 0; --i) {
        const auto attachment = klp_export::attachment_at(text, i);
        if (!attachment)
            continue;
        plat::AttributeDictionary attributes = text.attributesAtIndex(i);
        // Both cases below need this: a marker must not count as an attachment, and a picture gets
        // a new one put in its place.
        attributes.remove(plat::AttributeKey::Attachment);
        if (const auto symbol = std::dynamic_pointer_cast<KLPListSymbolTextAttachmentProtocol>(attachment)) {
            const QString exported = symbol->export_symbol();
            // Type 2 adds a full stop, so "3" becomes "3."; type 3 turns "[x]" into the ticked box
            // and any other symbol into the empty box; the remaining types share the bullet.
            const QString marker = symbol->list_type() == 2 ? exported + u'.'
                                   : symbol->list_type() == 3
                                       ? QString(exported == u"[x]" ? QChar(0x2611) : QChar(0x2610))
                                       : QStringLiteral("\u2022");
            text.replaceCharactersInRange({i, 1}, plat::AttributedString(marker, attributes));
            continue;
        }
        const auto* image = dynamic_cast<const KLPImageTextAttachment*>(attachment.get());
        // A picture attachment whose image is null has no size to scale, so it is left untouched.
        if (!image || image->klp_image().is_null())
            continue;
        // The editor scales a picture inside a view as wide as the line; a
        // page has no view, so the picture itself takes its scaled size.
        plat::Size size;
        KLPImageTextAttachment::balanced_scale_size(width, image->klp_image().size(), &size,
                                                    std::numeric_limits<double>::max());
        // The size goes on a new attachment, so the picture attachment found in the text is read
        // and not altered.
        auto drawn = std::make_shared<plat::TextAttachment>();
        drawn->setImage(image->klp_image());
        drawn->setBounds({0, 0, size.width, size.height});
        attributes.insert(plat::AttributeKey::Attachment, plat::Value(std::shared_ptr<plat::Object>(drawn)));
        // The character itself stays and its other attributes are kept, so the length does not
        // change and the walk goes on undisturbed.
        text.setAttributes(attributes, {i, 1});
    }
}

// Expects a text whose charts, formulas and code are already pictures; util_export_mac_pdf sees to
// that. The width for the attachments comes from the same pdf_page that lays out the text, so the
// two agree.
plat::Result<QByteArray> KLPExportHelper::util_export_pdf(const plat::AttributedString& text,
                                                          const plat::AttributeDictionary& typing_attributes,
                                                          const std::optional<plat::Color>& link_color,
                                                          const QString& title) {
    plat::MutableAttributedString prepared = util_prepare_print_text(text, typing_attributes, link_color);
    util_print_attachments(prepared, typing_attributes, pdf_page().printable_width());
    // Comes last so that the markers and table text put in by the step before are spaced as well.
    letters_apart(prepared);
    auto pdf = plat::pdf_data_for_text(prepared, pdf_page(), title);
    // Whatever reason the platform gave is replaced by one localized message, which is what the
    // exporter presents.
    if (!pdf)
        return KLPErrorUtilities::KLPError(3, KLPLocalizedString(QStringLiteral("Cannot generate pdf")));
    return pdf;
}

void KLPExportHelper::util_doc_export_text(const std::shared_ptr<plat::TextStorage>& storage,
                                           const Exporter& exporter) {
    answer(exporter, util_export_text(copy_of(storage), exporter ? exporter->typing_attributes()
                                                                 : plat::AttributeDictionary()));
}

void KLPExportHelper::util_doc_export_markdown(const std::shared_ptr<plat::TextStorage>& storage,
                                               const Exporter& exporter) {
    answer(exporter, util_export_markdown(copy_of(storage)));
}

void KLPExportHelper::util_doc_export_doc(const std::shared_ptr<plat::TextStorage>& storage,
                                          const Exporter& exporter) {
    answer(exporter, util_export_doc(copy_of(storage), exporter ? exporter->title() : QString()));
}

namespace {

// The word-processor roads: charts, formulas and code blocks go in as
// pictures of their pages, as wide as a page's text; tables are the
// format's own tables. The file is written on a later turn.
void export_word_file(const std::shared_ptr<plat::TextStorage>& storage,
                      const KLPExportHelper::Exporter& exporter,
                      plat::Result<QByteArray> (*write)(const plat::AttributedString&, const QString&)) {
    // The title is read now, while the file is written later. The callback holds the exporter by
    // shared pointer, so it is still there to take the answer.
    const QString title = exporter ? exporter->title() : QString();
    KLPExportHelper::util_unroll_attachment_web_view(
        copy_of(storage), false, KLPWordDocument::kPictureWidth,
        [exporter, title, write](plat::MutableAttributedString pictured) {
            answer(exporter, write(pictured, title));
        });
}

} // namespace

void KLPExportHelper::util_doc_export_docx(const std::shared_ptr<plat::TextStorage>& storage,
                                           const Exporter& exporter) {
    export_word_file(storage, exporter, util_export_docx);
}

void KLPExportHelper::util_doc_export_odt(const std::shared_ptr<plat::TextStorage>& storage,
                                          const Exporter& exporter) {
    export_word_file(storage, exporter, util_export_odt);
}

// Hands over docx bytes; odt has its own road above.
void KLPExportHelper::util_doc_export_open_office(const std::shared_ptr<plat::TextStorage>& storage,
                                                  const Exporter& exporter) {
    util_doc_export_docx(storage, exporter);
}

void KLPExportHelper::util_doc_export_pdf(const std::shared_ptr<plat::TextStorage>& storage,
                                          const Exporter& exporter) {
    util_export_mac_pdf(storage, exporter);
}

void KLPExportHelper::util_export_mac_pdf(const std::shared_ptr<plat::TextStorage>& storage,
                                          const Exporter& exporter) {
    // The text, typing attributes, colour and title are all taken before the pictures are drawn,
    // so an edit made in the meantime does not mix into the PDF.
    const plat::AttributedString copy = copy_of(storage);
    const plat::AttributeDictionary typing =
        exporter ? exporter->typing_attributes() : plat::AttributeDictionary();
    const std::optional<plat::Color> color = document_color(exporter);
    const QString title = exporter ? exporter->title() : QString();
    // Charts, formulas and code are drawn by their pages; tables are text
    // in a drawn grid, which readers of the file can find and copy.
    util_unroll_attachment_web_view(copy, false, pdf_page().printable_width(),
                                    [typing, color, title, exporter](plat::MutableAttributedString pictured) {
                                        answer(exporter, util_export_pdf(pictured, typing, color, title));
                                    });
}

// Prepares the text as for a PDF but on the print page, gives the operation to printed_block and
// then a completion to print_op_block. The caller has to run that completion when printing is
// over, since it is what ends the export begun here; without a print_op_block the export ends at
// once.
void KLPExportHelper::util_doc_print(
    const std::shared_ptr<plat::TextStorage>& storage, const Exporter& exporter,
    const std::function<void(std::shared_ptr<plat::PrintOperation>)>& printed_block,
    const std::function<void(std::function<void()> completion)>& print_op_block) {
    // Must come before the typing attributes, the colour and the copy are taken, because it is
    // what puts a dark editor into light colours.
    if (exporter)
        exporter->begin_export();
    const plat::AttributeDictionary typing =
        exporter ? exporter->typing_attributes() : plat::AttributeDictionary();
    const std::optional<plat::Color> color = document_color(exporter);
    const QString title = exporter ? exporter->title() : QString();
    // Charts, formulas and code blocks are printed as pictures of their
    // pages, tables as text in a grid; the operation comes on a later turn.
    util_unroll_attachment_web_view(
        copy_of(storage), false, print_page().printable_width(),
        [exporter, typing, color, title, printed_block,
         print_op_block](plat::MutableAttributedString pictured) {
            plat::MutableAttributedString prepared = util_prepare_print_text(pictured, typing, color);
            util_print_attachments(prepared, typing, print_page().printable_width());
            letters_apart(prepared);
            if (printed_block)
                printed_block(plat::PrintOperation::make(prepared, print_page(), title));
            // The completion may be kept for as long as a print dialog is open; a weak pointer
            // keeps it from holding the exporter alive, and it does nothing once the exporter is
            // gone.
            std::weak_ptr<KLPExportProtocol> weak = exporter;
            const auto completion = [weak] {
                if (const auto live = weak.lock())
                    live->end_export();
            };
            if (print_op_block)
                print_op_block(completion);
            else
                completion();
        });
}

// MARK: RTF, RTFD, HTML and TextBundle

namespace {

// Either the result or the error is passed on; the error is looked at when there is no result, so
// callers can hand in an untouched one after success.
void hand_back(KLPExportProtocol& exporter, std::optional<KLPExportResult> result, const plat::Error& error) {
    if (result)
        exporter.export_interface(*result, std::nullopt);
    else
        exporter.export_interface({}, error);
}

} // namespace

// RTF and RTFD write tables as tables (KLPRichTextWriter), so tables stay
// attachments in their prepared text.
QByteArray KLPExportHelper::util_export_rtf(const plat::AttributedString& text,
                                            const plat::AttributeDictionary& typing_attributes) {
    return KLPRTFExporter::util_export_advanced_rtf(
               util_doc_prepare_text_export_attr(text, typing_attributes))
        .toUtf8();
}

std::shared_ptr<plat::FileWrapper>
KLPExportHelper::util_export_rtfd(const plat::AttributedString& text,
                                  const plat::AttributeDictionary& typing_attributes) {
    return KLPRTFExporter::util_export_advanced_rtfd(
        util_doc_prepare_text_export_attr(text, typing_attributes));
}

std::optional<QByteArray> KLPExportHelper::util_export_html(const KLPHtmlExportInfo& info,
                                                            plat::Error* error) {
    return KLPHtmlExportHelper::util_generate_html(info, error);
}

std::shared_ptr<plat::FileWrapper>
KLPExportHelper::util_export_textbundle(const plat::AttributedString& text, const QString& title,
                                        const std::optional<plat::Color>& color, int text_bundle_export,
                                        plat::Error* error) {
    return KLPTextbundleExporter::util_export_textbundle_attr(text, title, color, text_bundle_export, error);
}

// This road and the three below take the exporter by reference because they answer before
// returning, so nothing has to keep it alive.
void KLPExportHelper::util_doc_export_rtf(const plat::AttributedString& text_storage,
                                          KLPExportProtocol& exporter) {
    exporter.export_interface(
        KLPExportResult{util_export_rtf(text_storage, exporter.typing_attributes()), nullptr}, std::nullopt);
}

void KLPExportHelper::util_doc_export_rtfd(const plat::AttributedString& text_storage,
                                           KLPExportProtocol& exporter) {
    // A package travels in the second field of the result and the data stays empty; single files
    // do the reverse.
    exporter.export_interface(
        KLPExportResult{{}, util_export_rtfd(text_storage, exporter.typing_attributes())}, std::nullopt);
}

void KLPExportHelper::util_doc_export_html(const plat::AttributedString& text_storage,
                                           KLPExportProtocol& exporter, int html_attachment_embed) {
    KLPHtmlExportInfo info;
    info.attr = text_storage;
    info.title = exporter.title();
    info.color = exporter.color();
    info.html_attachment_embed = html_attachment_embed;
    plat::Error error;
    // An empty optional means failure, so a page of zero bytes would still be handed over as a
    // result.
    const std::optional<QByteArray> page = util_export_html(info, &error);
    hand_back(exporter, page ? std::optional<KLPExportResult>(KLPExportResult{*page, nullptr}) : std::nullopt,
              error);
}

void KLPExportHelper::util_doc_export_textbundle(const plat::AttributedString& text_storage,
                                                 int text_bundle_export, KLPExportProtocol& exporter) {
    plat::Error error;
    auto package =
        util_export_textbundle(text_storage, exporter.title(), exporter.color(), text_bundle_export, &error);
    // The package gets a fixed name whatever the note is called; the note's title was passed to
    // the exporter above. On failure there is no package to name, and the error goes on alone.
    if (package) {
        package->set_preferred_filename(QStringLiteral("file.textbundle"));
        package->set_filename(QStringLiteral("file.textbundle"));
    }
    hand_back(exporter, package ? std::optional<KLPExportResult>(KLPExportResult{{}, package}) : std::nullopt,
              error);
}
