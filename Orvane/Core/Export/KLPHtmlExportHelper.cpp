/*
 * Turns a note's rich text into an HTML page by letting the rich-text writer convert the plain
 * part and carrying the rest through it as marked text. Each attachment of the framework is first
 * replaced by a start mark, a payload and an end mark, and quotes and code blocks are bracketed
 * with block marks. Once the writer has made the page, string passes find those marks and put
 * lists, pictures, links, tables and blockquotes in their place. Tagging and post passes must
 * share one KLPHtmlMarkers object, since its nonce is part of every mark. The list pass has to run
 * before the general attachment pass, which would otherwise use up the list marks.
 */
#include "Orvane/Core/Export/KLPHtmlExportHelper.h"

#include "Orvane/Core/Attachments/KLPBaseTextAttachment.h"
#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPLineTextAttachment.h"
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Export/KLPRichTextWriter.h"
#include "Orvane/Core/Export/KLPTextExportSupport.h"
#include "Orvane/Core/Export/KLPTextbundleExporter.h"
#include "Orvane/Core/Formatting/KLPListHelper.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Utils/CollectionUtilities.h"
#include "Orvane/Core/Utils/FileUtilities.h"
#include "Orvane/Core/Utils/KLPColorManager.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextAttachment.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

namespace Key = plat::AttributeKey;

// The words a payload starts with, or consists of. Each holds an underscore, which standard Base64
// does not use, so is_base64 never takes one of them for the bare PNG data of an embedded picture.
// The last two words name blocks and follow a block start mark.
const QString kLine = QStringLiteral("convert_image_line");
const QString kNote = QStringLiteral("convert_image_note");
const QString kOrdered = QStringLiteral("convert_image_ordered_list");
const QString kUnordered = QStringLiteral("convert_image_unordered_list");
const QString kCheckboxOn = QStringLiteral("convert_image_checkbox_on");
const QString kCheckboxOff = QStringLiteral("convert_image_checkbox_off");
const QString kImageAsset = QStringLiteral("convert_image_textbundle");
const QString kFileAsset = QStringLiteral("convert_file_textbundle");
const QString kTable = QStringLiteral("convert_simple_table");
const QString kQuote = QStringLiteral("convert_quote");
const QString kCodeBlock = QStringLiteral("convert_code_block");
const QString kSpace = QStringLiteral("<span class=\"Apple-converted-space\">\u00a0</span>");
// A list symbol's payload carries its item's level after this sign, for the
// pass that builds the page's lists (util_post_lists).
const QChar kLevelSign = u'@';

// A list payload split into its symbol's payload and its level; the level
// is -1 when the payload carries none.
std::pair<QStringView, int> list_payload_level(QStringView payload) {
    // "convert_image_ordered_list3@2" splits into "convert_image_ordered_list3" and 2. Base64 has
    // no "@", so encoded payloads come back whole with -1. The returned view points into the
    // caller's string, which must outlive it.
    const qsizetype sign = payload.lastIndexOf(kLevelSign);
    if (sign < 0)
        return {payload, -1};
    bool ok = false;
    const int level = payload.mid(sign + 1).toInt(&ok);
    // The bounds match the clamp in util_tag_images_to_base64. With any other level the payload is
    // returned whole, sign included, and then counts as having none.
    if (!ok || level < 0 || level > 8)
        return {payload, -1};
    return {payload.left(sign), level};
}

// Expects the level to be split off already: "convert_image_unordered_list@0" would fail the
// equality test. Ordered items are matched by their start because the number follows the word.
bool is_list_payload(QStringView payload) {
    return payload == kUnordered || payload == kCheckboxOn || payload == kCheckboxOff ||
           payload.startsWith(kOrdered);
}

// Encoding keeps free text such as names and cells intact between the marks: the result has no
// line feed, colon, ampersand or angle bracket that the writer or the later passes could trip
// over.
QString base64(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// The text a Base64 argument carries; none unless it is strictly Base64.
std::optional<QString> from_base64(QStringView text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return QString::fromUtf8(*decoded);
}

bool is_base64(QStringView text) {
    // Refused up front, because an empty string would decode without an error and count as a
    // picture.
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
              c == u'/' || c == u'='))
            return false;
    // The characters alone do not settle it: padding in the wrong place passes the loop and is
    // only caught by decoding.
    return from_base64(text).has_value();
}

// Gives an empty string when the image cannot be written as PNG; payload_for turns that into
// nullopt, so the attachment stays in the text.
QString png_base64(const plat::Image& image) {
    const std::optional<QByteArray> png = util_data_image(image);
    return png && !png->isEmpty() ? QString::fromLatin1(png->toBase64()) : QString();
}

// The payload that stands for one framework attachment; empty removes it,
// nullopt leaves it in the text.
std::optional<QString> payload_for(const plat::TextAttachment& attachment, int mode) {
    if (dynamic_cast<const KLPLineTextAttachment*>(&attachment))
        return kLine;
    // The brackets are encoded together with the note's text; escaping for HTML waits until
    // html_for_payload has decoded it.
    if (const auto* note = dynamic_cast<const KLPNoteTextAttachment*>(&attachment))
        return kNote + base64(u'[' + klp_export::note_plain_text(*note) + u']');
    if (const auto* number = dynamic_cast<const KLPNumberTextAttachment*>(&attachment))
        return kOrdered + QString::number(number->number());
    if (const auto* box = dynamic_cast<const KLPCheckboxTextAttachment*>(&attachment))
        return box->check_status() ? kCheckboxOn : kCheckboxOff;
    // Numbers and checkboxes have been answered above, so whatever list symbol gets here counts as
    // a bullet. Moving this test up would turn them into bullets too.
    if (dynamic_cast<const KLPListSymbolTextAttachment*>(&attachment))
        return kUnordered;
    // Asked before the image case, so that a page's picture is embedded even in mode 0, where
    // ordinary pictures stay behind. In mode 2 without a file wrapper it also falls back to the
    // embedded PNG.
    if (const auto* snapshot = dynamic_cast<const KLPSnapshotWebAttachment*>(&attachment)) {
        if (mode == 2 && snapshot->klp_file_wrapper())
            return kImageAsset +
                   base64(KLPTextbundleExporter::util_asset_name(*snapshot->klp_file_wrapper()));
        const QString png = png_base64(snapshot->klp_image());
        return png.isEmpty() ? std::nullopt : std::optional<QString>(png);
    }
    if (const auto* image = dynamic_cast<const KLPImageTextAttachment*>(&attachment)) {
        // Mode 0 leaves the picture's character for the writer, mode 1 carries the PNG itself, and
        // mode 2 carries just the asset's name. A picture that cannot be encoded in mode 1 stays
        // in the text, while one without a file wrapper in mode 2 is removed.
        switch (mode) {
        case 0:
            return std::nullopt;
        case 1: {
            const QString png = png_base64(image->klp_image());
            return png.isEmpty() ? std::nullopt : std::optional<QString>(png);
        }
        case 2:
            if (image->klp_file_wrapper())
                return kImageAsset +
                       base64(KLPTextbundleExporter::util_asset_name(*image->klp_file_wrapper()));
            return QString();
        default:
            return QString();
        }
    }
    // A file can only be pointed to where the package holds it as an asset, which is mode 2; in
    // the other modes its character is removed.
    if (const auto* file = dynamic_cast<const KLPFileTextAttachment*>(&attachment)) {
        if (mode == 2 && file->klp_file_wrapper())
            return kFileAsset + base64(KLPTextbundleExporter::util_asset_name(*file->klp_file_wrapper()));
        return QString();
    }
    if (const auto* table = dynamic_cast<const KLPSimpleTableViewTextAttachment*>(&attachment)) {
        // A table whose content cannot be read is removed rather than written as an empty table.
        const std::optional<plat::ValueMap> json = table->json_table();
        if (!json)
            return QString();
        return kTable + base64(KLPHtmlExportHelper::util_table_html(plat::Value(*json)));
    }
    // Framework attachments of any other kind are removed.
    return QString();
}

// What one attachment payload becomes in the page; nullopt for a payload
// that is none of the known forms.
std::optional<QString> html_for_payload(QStringView payload, const QString& asset_key) {
    const QString folder = klp_rich_text::html_escaped(asset_key);
    // util_post_lists has already used up the symbols that open a paragraph. One found elsewhere
    // in a line still carries its level, which is dropped here so that the comparisons below match
    // and the symbol is written as plain text.
    if (const auto [symbol, level] = list_payload_level(payload); level >= 0 && is_list_payload(symbol))
        payload = symbol;
    if (payload == kLine)
        return QStringLiteral("<hr>");
    if (payload == kCheckboxOn)
        return QStringLiteral("<input type=\"checkbox\" checked>") + kSpace;
    if (payload == kCheckboxOff)
        return QStringLiteral("<input type=\"checkbox\">") + kSpace;
    if (payload == kUnordered)
        return u'-' + kSpace;
    if (payload.startsWith(kOrdered)) {
        const QStringView digits = payload.mid(kOrdered.size());
        bool ok = false;
        const qlonglong number = digits.toLongLong(&ok);
        // A payload ending in 3 is written as "3." and a space; one whose rest is not a number is
        // reported as unknown.
        return ok ? std::optional<QString>(QString::number(number) + u'.' + kSpace) : std::nullopt;
    }
    if (payload.startsWith(kNote)) {
        const auto text = from_base64(payload.mid(kNote.size()));
        return text ? std::optional<QString>(klp_rich_text::html_escaped(*text)) : std::nullopt;
    }
    if (payload.startsWith(kImageAsset)) {
        const auto name = from_base64(payload.mid(kImageAsset.size()));
        if (!name)
            return std::nullopt;
        const QString escaped = klp_rich_text::html_escaped(*name);
        // Both values go into one arg call, which fills the places in a single pass: a file name
        // that itself contains "%2" is not filled in again.
        return QStringLiteral("<img src=\"%1/%2\" />").arg(folder, escaped);
    }
    if (payload.startsWith(kFileAsset)) {
        const auto name = from_base64(payload.mid(kFileAsset.size()));
        if (!name)
            return std::nullopt;
        const QString escaped = klp_rich_text::html_escaped(*name);
        return QStringLiteral("<a href=\"%1/%2\" />%3</a>").arg(folder, escaped, escaped);
    }
    if (payload.startsWith(kTable)) {
        // The table's HTML was made here, from its cells, with every cell
        // escaped; only that comes back.
        return from_base64(payload.mid(kTable.size()));
    }
    // Tested last, because an embedded picture has no word of its own and is known only by being
    // pure Base64.
    if (is_base64(payload))
        return QStringLiteral("<img src=\"data:image/png;base64,%1\" />").arg(payload);
    return std::nullopt;
}

// Only logs, with the call stack; the calling pass decides how to go on.
void log_fatal(const char* function, int line) {
    KLPLogger::shared().WQMLogError("%s [Line %d] %@ fatal export html error",
                                    {function, line, KLPLogger::call_stack_symbols()});
}

// A table is a block of its own: the paragraph it was written in ends
// before it and goes on after it, and a paragraph left empty goes.
QString tables_out_of_paragraphs(const QString& page) {
    // Works line by line, relying on a paragraph and its table sharing a line. A paragraph with
    // "a", a table and "b" becomes a paragraph "a", the table and a paragraph "b"; a table alone
    // in its paragraph leaves two empty ones, which are removed.
    QStringList lines = page.split(u'\n');
    for (QString& line : lines) {
        if (!line.startsWith(QStringLiteral("<p>")) || !line.contains(QStringLiteral("<table>")))
            continue;
        line.replace(QStringLiteral("<table>"), QStringLiteral("</p><table>"));
        line.replace(QStringLiteral("</table>"), QStringLiteral("</table><p>"));
        line.remove(QStringLiteral("<p></p>"));
    }
    return lines.join(u'\n');
}

// Inserts `insert` at the start of the last line of `r`.
void insert_at_last_line(QString& r, const QString& insert) {
    // Without a line feed lastIndexOf gives -1, so the insertion lands at position 0, the start of
    // the only line.
    const qsizetype newline = r.lastIndexOf(u'\n');
    r.insert(newline + 1, insert);
}

} // namespace

// Four random 32-bit words make a nonce of 32 hexadecimal digits, each word padded to 8, so 0x2a
// gives "0000002a". A fresh nonce per export keeps note text that happens to spell out a mark's
// fixed words from being taken for a mark.
KLPHtmlMarkers KLPHtmlMarkers::random() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString nonce;
    for (quint32 w : words)
        nonce += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    return KLPHtmlMarkers{nonce};
}

// The colon here and the one opening the end mark part the payload from the nonce and the fixed
// words.
QString KLPHtmlMarkers::attachment_start() const {
    return QStringLiteral("convert_image_base64_start") + nonce + u':';
}
QString KLPHtmlMarkers::attachment_end() const {
    return u':' + QStringLiteral("convert_image_base64_end") + nonce;
}
// Has no colon: the word for the kind of block comes straight after the nonce, and
// util_post_quote_and_code_block expects it as the first thing after the mark.
QString KLPHtmlMarkers::block_start() const {
    return QStringLiteral("convert_paragraph_start") + nonce;
}
QString KLPHtmlMarkers::block_end() const {
    return QStringLiteral("convert_paragraph_end") + nonce;
}

const QString& KLPHtmlExportHelper::css_style() {
    // Read once, on the first call, and kept for the life of the process. That holds for a failure
    // as well: the style is then empty for every later export, and the file is not tried again.
    static const QString style = [] {
        // The framework's bundle once its constants are set up; its
        // resources where they are found before that.
        const plat::Bundle& bundle = KLPConst::fmwk_bundle() ? *KLPConst::fmwk_bundle()
                                                             : plat::Bundle::named(QStringLiteral("Orvane"));
        const QString path = bundle.path_for_resource(QStringLiteral("style"), QStringLiteral("css"));
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            KLPLogger::shared().WQMLogError(
                "%s [Line %d] %@ style %@",
                {__func__, __LINE__, QStringLiteral("style.css"),
                 path.isEmpty() ? QStringLiteral("not found") : file.errorString()});
            return QString();
        }
        return QString::fromUtf8(file.readAll());
    }();
    return style;
}

// Headers A and B with the row 1, 2 give a head row of two th cells and a body row of two td
// cells. Without headers the head is left out, while the body element is written even when there
// are no rows.
QString KLPHtmlExportHelper::util_table_html(const plat::Value& json_table) {
    const plat::ValueMap json = json_table.to_dictionary();
    const auto cells = [](const plat::Value& list, const QString& tag) {
        QString row = QStringLiteral("<tr>");
        // Cells are escaped here because html_for_payload later puts the decoded table into the
        // page as it is.
        for (const plat::Value& cell : list.to_array())
            row += u'<' + tag + u'>' + klp_rich_text::html_escaped(cell.to_string()) + QStringLiteral("</") +
                   tag + u'>';
        return row + QStringLiteral("</tr>");
    };
    QString html = QStringLiteral("<table>");
    const plat::Value headers = json.value(QStringLiteral("headers"));
    if (!headers.to_array().isEmpty())
        html += QStringLiteral("<thead>") + cells(headers, QStringLiteral("th")) + QStringLiteral("</thead>");
    html += QStringLiteral("<tbody>");
    for (const plat::Value& row : json.value(QStringLiteral("rows")).to_array())
        html += cells(row, QStringLiteral("td"));
    return html + QStringLiteral("</tbody></table>");
}

void KLPHtmlExportHelper::util_tag_images_to_base64(plat::MutableAttributedString& text,
                                                    int html_attachment_embed,
                                                    const KLPHtmlMarkers& markers) {
    // The length is asked anew in each round, since replacements and deletions change it while the
    // loop runs.
    for (plat::Index i = 0; i < text.length(); ++i) {
        const auto attachment = klp_export::attachment_at(text, i);
        if (!attachment || !dynamic_cast<const KLPBaseTextAttachment*>(attachment.get()))
            continue;
        const std::optional<QString> payload = payload_for(*attachment, html_attachment_embed);
        if (!payload)
            continue;
        // The tab after a list symbol goes with it; otherwise it would stand between the item's
        // tag and its text.
        plat::Index length = 1;
        if (dynamic_cast<const KLPListSymbolTextAttachment*>(attachment.get()) && i + 1 < text.length() &&
            text.string().at(i + 1) == u'\t')
            length = 2;
        if (payload->isEmpty()) {
            text.deleteCharactersInRange({i, length});
            // The next character has moved to this index, so the step back lets the loop look at
            // it instead of skipping it.
            --i;
            continue;
        }
        plat::AttributeDictionary attributes = text.attributesAtIndex(i);
        // The marked text must not count as an attachment again, and without the link the writer
        // has no reason to wrap the mark in an anchor.
        attributes.remove(Key::Attachment);
        attributes.remove(Key::Link);
        QString tagged = *payload;
        const bool symbol = dynamic_cast<const KLPListSymbolTextAttachment*>(attachment.get());
        if (symbol || dynamic_cast<const KLPSimpleTableViewTextAttachment*>(attachment.get())) {
            // Their marks stand alone, outside any face the writer would
            // wrap them in: the list and table passes look for them at the
            // start of their paragraph's element.
            plat::AttributeDictionary plain;
            // The paragraph style is kept: the item's level is read from it below, and
            // util_pre_quote_and_code_block finds its blocks by it.
            if (attributes.contains(Key::ParagraphStyle))
                plain.insert(Key::ParagraphStyle, attributes.value(Key::ParagraphStyle));
            attributes = plain;
        }
        if (symbol) {
            const auto* paragraph =
                dynamic_cast<const KLPBaseParagraphStyle*>(attributes.value(Key::ParagraphStyle).object_if());
            // Without a paragraph style of the framework the item is at level 0. Number 3 at level
            // 1 is tagged "convert_image_ordered_list3@1"; a level above 8 would not be read back,
            // hence the clamp.
            const int level = paragraph ? std::clamp(KLPListHelper::util_list_indent(*paragraph), 0, 8) : 0;
            tagged += kLevelSign + QString::number(level);
        }
        const QString marked = markers.attachment_start() + tagged + markers.attachment_end();
        text.replaceCharactersInRange({i, length}, plat::AttributedString(marked, attributes));
        // Together with the loop's own step this moves past the whole mark, so its characters are
        // not visited one by one.
        i += marked.size() - 1;
    }
}

void KLPHtmlExportHelper::util_pre_quote_and_code_block(plat::MutableAttributedString& text,
                                                        const KLPHtmlMarkers& markers) {
    struct Block {
        plat::Range range;
        bool code;
    };
    std::vector<Block> blocks;
    // Blocks are only collected here and edited afterwards, so the text does not change while it
    // is being enumerated.
    text.enumerateAttribute(Key::ParagraphStyle, {0, text.length()}, 0,
                            [&](const plat::Value& style, plat::Range range, bool&) {
                                const unsigned type = KLPBaseParagraphStyle::list_type_of(style);
                                if (type == KLPListTypeQuote || type == KLPListTypeCodeBlock)
                                    blocks.push_back({range, type == KLPListTypeCodeBlock});
                            });
    // From the end, so that the ranges before stay where they are.
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
        // This reference is used only until the first deletion; from then on the string is asked
        // for again.
        const QString& s = text.string();
        // The run is widened to whole lines. In "ab", "cd", "ef" on three lines with only the "d"
        // (index 4) styled, first moves from 4 to 3 and end from 5 to 6, so the block is "cd" with
        // its line end and the end mark will open the line "ef".
        plat::Index first = block->range.location;
        while (first > 0 && !klp_export::is_line_end(s.at(first - 1)))
            --first;
        plat::Index end = std::min<plat::Index>(block->range.location + block->range.length, s.size());
        if (end > first && klp_export::is_line_end(s.at(end - 1))) {
            // the run ends with its line end
        } else {
            while (end < s.size() && !klp_export::is_line_end(s.at(end)))
                ++end;
            if (end < s.size())
                ++end;
        }
        // The tab each line starts with, from the last line up.
        for (plat::Index i = end - 1; i >= first; --i) {
            const bool line_start = i == first || klp_export::is_line_end(text.string().at(i - 1));
            if (line_start && text.string().at(i) == u'\t') {
                text.deleteCharactersInRange({i, 1});
                --end;
            }
        }
        QString closing = markers.block_end();
        // An empty block, or a last line without a line end, gets a line feed so that the end mark
        // starts a paragraph of its own. The later pass drops the last piece from the code's
        // lines, and would lose real code if the mark shared its line.
        if (end == first || !klp_export::is_line_end(text.string().at(end - 1)))
            closing.prepend(u'\n');
        // The closing mark goes in first: inserting the opening one would shift end.
        text.insertAttributedString(plat::AttributedString(closing), end);
        text.insertAttributedString(
            plat::AttributedString(markers.block_start() + (block->code ? kCodeBlock : kQuote)), first);
    }
}

// One pass from left to right into a new string, so HTML put in for a payload is not searched for
// marks again.
QString KLPHtmlExportHelper::util_tagged_images_to_html(const QString& html, const QString& custom_asset_key,
                                                        const KLPHtmlMarkers& markers) {
    const QString start = markers.attachment_start();
    const QString end = markers.attachment_end();
    QString out;
    out.reserve(html.size());
    qsizetype from = 0;
    while (true) {
        const qsizetype at = html.indexOf(start, from, Qt::CaseInsensitive);
        if (at < 0) {
            out += QStringView(html).mid(from);
            break;
        }
        out += QStringView(html).mid(from, at - from);
        const qsizetype payload_at = at + start.size();
        const qsizetype stop = html.indexOf(end, payload_at);
        // A start mark without an end mark stops the pass, and the page ends with what has been
        // written so far.
        if (stop < 0) {
            log_fatal(__func__, __LINE__);
            break;
        }
        const QStringView payload = QStringView(html).mid(payload_at, stop - payload_at);
        // A payload of no known form is left out: nothing of it reaches the page.
        out += html_for_payload(payload, custom_asset_key).value_or(QString());
        from = stop + end.size();
    }
    return out;
}

// Rebuilds nested lists from paragraphs that open with a list mark, taking each line as one
// paragraph. The open lists form a stack whose index is the level. An item stays open after it is
// written, so that a deeper list following it can go inside; it is closed when its next sibling
// comes or its list ends.
QString KLPHtmlExportHelper::util_post_lists(const QString& html, const KLPHtmlMarkers& markers) {
    const QString start = QStringLiteral("<p>") + markers.attachment_start();
    const QString end = markers.attachment_end();
    struct Open {
        QString tag; // "ul" or "ol"
        // Views one of the file's constants or a literal, not the current line, so it stays valid
        // as the loop moves on.
        QStringView kind;
        qlonglong next = 0; // the number an ordered list's next item gets
    };
    std::vector<Open> open;
    QStringList out;
    // Closes the open lists from the one at index `depth` inwards, each with
    // its open item; the tags go at the end of the last line written.
    const auto close_to = [&](size_t depth) {
        if (open.size() <= depth || out.isEmpty())
            return;
        while (open.size() > depth) {
            out.last() += QStringLiteral("</li></") + open.back().tag + u'>';
            open.pop_back();
        }
    };
    for (const QString& line : html.split(u'\n')) {
        const qsizetype stop = line.startsWith(start) && line.endsWith(QStringLiteral("</p>"))
                                   ? line.indexOf(end, start.size())
                                   : -1;
        const auto [payload, level] = list_payload_level(
            stop < 0 ? QStringView() : QStringView(line).mid(start.size(), stop - start.size()));
        // Any line that is not an item ends all open lists. Items 1 and 2, a paragraph and then
        // item 3 give two lists, the second starting at 3.
        if (level < 0 || !is_list_payload(payload)) {
            close_to(0);
            out << line;
            continue;
        }
        // Checked and unchecked boxes are one kind, so they can share a list.
        const QStringView kind = payload.startsWith(kOrdered) ? QStringView(kOrdered)
                                 : payload == kUnordered      ? QStringView(kUnordered)
                                                              : QStringView(u"checkbox");
        const qlonglong number = payload.startsWith(kOrdered) ? payload.mid(kOrdered.size()).toLongLong() : 0;
        // An item under a list of another kind at its level ends that list.
        if (open.size() > size_t(level) && open[level].kind != kind)
            close_to(size_t(level));
        QString written;
        // Coming back from a deeper level closes the lists below this one; their tags end the
        // previous line, before this item begins.
        if (open.size() > size_t(level) + 1)
            close_to(size_t(level) + 1);
        if (open.size() == size_t(level) + 1) {
            // The list for this level is already open, so only its previous item is closed. An
            // open list means a line has been written, so there is a last one.
            out.last() += QStringLiteral("</li>");
        } else {
            // A level deeper than the next one down hangs in items of its own.
            while (open.size() < size_t(level) + 1) {
                // An item at level 2 with nothing open gets two outer lists, each with an item to
                // hold the next, and then its own list. Outer lists have a kind no item has, so a
                // later item at level 1 closes that one and opens a list of its own kind.
                const bool outer = open.size() < size_t(level);
                const bool ordered = kind == kOrdered && !outer;
                // Starting next at the item's own number means the first item needs no value of
                // its own: the list's start attribute carries it.
                Open list{ordered ? QStringLiteral("ol") : QStringLiteral("ul"),
                          outer ? QStringView(u"outer") : kind, number};
                written += ordered && number != 1          ? QStringLiteral("<ol start=\"%1\">").arg(number)
                           : ordered                       ? QStringLiteral("<ol>")
                           : kind == u"checkbox" && !outer ? QStringLiteral("<ul class=\"checklist\">")
                                                           : QStringLiteral("<ul>");
                if (outer)
                    written += QStringLiteral("<li>");
                open.push_back(list);
            }
        }
        Open& list = open.back();
        // Only a break in the count is written out. With the numbers 3, 4 and 7 the list starts at
        // 3, the item 4 follows by itself and the last one gets the value 7.
        written += kind == kOrdered && number != list.next ? QStringLiteral("<li value=\"%1\">").arg(number)
                                                           : QStringLiteral("<li>");
        list.next = number + 1;
        if (payload == kCheckboxOn)
            written += QStringLiteral("<input type=\"checkbox\" checked disabled>") + kSpace;
        else if (payload == kCheckboxOff)
            written += QStringLiteral("<input type=\"checkbox\" disabled>") + kSpace;
        const qsizetype text_at = stop + end.size();
        // The 4 characters left off are the closing p tag, which stop being set has shown to be
        // there.
        written += QStringView(line).mid(text_at, line.size() - text_at - 4);
        out << written;
    }
    // Closes lists that run up to the last line.
    close_to(0);
    return out.join(u'\n');
}

// Runs after the attachment marks have been replaced, so pictures and links within a block are
// already HTML. A quote wraps the writer's paragraphs; a code block replaces them with one
// preformatted element.
QString KLPHtmlExportHelper::util_post_quote_and_code_block(const QString& html,
                                                            const KLPHtmlMarkers& markers) {
    const QString start = markers.block_start();
    const QString end = markers.block_end();
    QString r;
    r.reserve(html.size());
    qsizetype from = 0;
    while (true) {
        const qsizetype at = html.indexOf(start, from, Qt::CaseInsensitive);
        if (at < 0) {
            r += QStringView(html).mid(from);
            break;
        }
        r += QStringView(html).mid(from, at - from);
        const qsizetype inner = at + start.size();
        const qsizetype stop = html.indexOf(end, inner);
        if (stop < 0) {
            log_fatal(__func__, __LINE__);
            break;
        }
        QString x = html.mid(inner, stop - inner);
        // Stays empty when neither word follows the mark, and the text between the marks is then
        // left out.
        QString opening;
        if (x.startsWith(kQuote)) {
            opening = QStringLiteral("<blockquote type=\"cite\" class=\"kelpin_quote\">");
            x.remove(0, kQuote.size());
        } else if (x.startsWith(kCodeBlock)) {
            opening = QStringLiteral("<blockquote class=\"kelpin_code_block\">");
            x.remove(0, kCodeBlock.size());
        }
        if (!opening.isEmpty() && opening.contains(QStringLiteral("kelpin_code_block"))) {
            // Code keeps its lines and spaces: one preformatted element of
            // the lines' text, out of the paragraphs the writer made of them.
            // The start mark stood first in its line's paragraph: that
            // paragraph's opening tag is the last thing written.
            if (r.endsWith(QStringLiteral("<p>")))
                r.chop(3);
            // For the code lines "a" and "b" the pieces are "a" with a closing p tag, "b" in a
            // full paragraph, and a lone opening p tag. Split gives at least one piece, so
            // takeLast has something to take.
            QStringList lines = x.split(u'\n');
            // The last piece opens the paragraph the end mark stood in.
            const QString after = lines.takeLast();
            for (QString& line : lines) {
                if (line.startsWith(QStringLiteral("<p>")))
                    line.remove(0, 3);
                if (line.endsWith(QStringLiteral("</p>")))
                    line.chop(4);
                // An empty line arrives as a paragraph holding just a line break, which inside
                // preformatted text would count as one line too many.
                if (line == u"<br>")
                    line.clear();
            }
            r += opening + QStringLiteral("<pre><code>") + lines.join(u'\n') +
                 QStringLiteral("</code></pre>\n</blockquote><br>") + after;
        } else if (!opening.isEmpty()) {
            // The last line written so far is the opening of the paragraph that held the start
            // mark, so the blockquote opens before that paragraph and not inside it.
            insert_at_last_line(r, opening);
            r += x;
            // After the quote's text is added, the last line is the opening of the paragraph that
            // held the end mark; the blockquote closes before it, leaving that paragraph outside.
            insert_at_last_line(r, QStringLiteral("</blockquote><br>"));
        }
        from = stop + end.size();
    }
    return r;
}

// A page is returned on every path, and the error is left untouched.
std::optional<QByteArray> KLPHtmlExportHelper::util_generate_html(const KLPHtmlExportInfo& info,
                                                                  plat::Error* /*error*/) {
    // One set of marks for the whole export: the passes over the page search for exactly what the
    // tagging wrote.
    const KLPHtmlMarkers markers = KLPHtmlMarkers::random();
    plat::MutableAttributedString copy(info.attr);
    util_tag_images_to_base64(copy, info.html_attachment_embed, markers);
    util_pre_quote_and_code_block(copy, markers);

    // The writer always makes a page; attachments it meets are the ones the
    // tagging kept (other kinds, pictures of mode 0) and are left out.
    QString page = klp_rich_text::html_document(copy);
    // Lists need their marks still in place, right behind the opening p tag; the attachment pass
    // after it would turn them into a plain "-" or "3.". Tables exist as HTML only after that
    // pass, so moving them out of their paragraphs comes later still.
    page = util_post_lists(page, markers);
    page = util_tagged_images_to_html(page, info.custom_asset_key, markers);
    page = util_post_quote_and_code_block(page, markers);
    page = tables_out_of_paragraphs(page);
    page.remove(QStringLiteral("span.s5 {color: #ffffff}"));

    const QString title = klp_rich_text::html_escaped(info.title);
    if (!info.title.isEmpty())
        page.replace(QStringLiteral("<title></title>"), QStringLiteral("<title>%1</title>").arg(title));

    const QString css_color = info.color ? KLPColorManager::utilRGBColorToStringCss(*info.color) : QString();
    QString style = css_style();
    // The link colour follows the stylesheet, so it wins over an earlier rule for links of the
    // same weight.
    if (info.color)
        style = QStringLiteral("%1\na { color: %2;}").arg(style, css_color);
    page.replace(QStringLiteral("</head>"), QStringLiteral("<style>%1</style></head>").arg(style));

    // Opens the container that the replacement of the closing body tag ends, so the two must
    // change together. The coloured header needs both a title and a colour; with only one of them
    // the page starts with the container.
    QString body = QStringLiteral("<body><div class=\"container\">");
    if (!info.title.isEmpty() && !css_color.isEmpty())
        body = QStringLiteral("<body><div class=\"header\" style=\"background-color: %1;\">%2</div>"
                              "<div class=\"container\">")
                   .arg(klp_rich_text::html_escaped(css_color), title);
    page.replace(QStringLiteral("<body>"), body);
    page.replace(QStringLiteral("</body>"), QStringLiteral("</div></body>"));
    return page.toUtf8();
}

// Replaces attachments that are not the framework's own, but have a file, with what
// KLPTextAttachmentHelper makes from the file's path. It works on a copy, and an attachment
// without a path, or from which nothing could be made, stays as it was.
plat::MutableAttributedString
KLPHtmlExportHelper::util_post_process_image_attachments(const plat::AttributedString& text) {
    plat::MutableAttributedString out(text);
    for (plat::Index i = 0; i < out.length(); ++i) {
        const auto attachment = klp_export::attachment_at(out, i);
        if (!attachment || dynamic_cast<const KLPBaseTextAttachment*>(attachment.get()) ||
            !attachment->fileWrapper())
            continue;
        const QString path = util_url_for_filewrapper(*attachment->fileWrapper());
        if (path.isEmpty())
            continue;
        // The surrounding attributes are passed on, but without the old attachment, which must not
        // cling to the new text.
        plat::AttributeDictionary attributes = out.attributesAtIndex(i);
        attributes.remove(Key::Attachment);
        plat::Error error;
        const plat::AttributedString made =
            KLPTextAttachmentHelper::attributedString_paths({path}, attributes, &error);
        // Failure is recognised by the empty result; the error itself is not passed on.
        if (made.length() == 0)
            continue;
        out.replaceCharactersInRange({i, 1}, made);
        // Skips what was just inserted, so it is not examined again.
        i += made.length() - 1;
    }
    return out;
}
