/*
 * Turns a file into formatted note text, the way chosen by its extension. HTML, RTF, DOCX, DOC and
 * ODT take a detour: a platform reader gives attributed text, util_markdown_from_rich_text writes
 * it as Markdown and collects its files in an assets folder, and util_import_markdown formats that
 * Markdown as a note's. Item levels do not survive the detour, so nest_list_items puts them back
 * from the tabs in the same Markdown. Text and Markdown files skip the detour, and a kind not
 * known here goes in as an attachment. Tags are marked last, in util_import_path, whatever the
 * kind.
 */
#include "Orvane/Core/Export/KLPImportHelper.h"

#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Export/KLPTextExportSupport.h"
#include "Orvane/Core/Export/KLPTextbundleExporter.h"
#include "Orvane/Core/Formatting/KLPListHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Protocols/KLPAttachmentProtocols.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/Font.h"
#include "Platform/Text/Image.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/RichTextReader.h"
#include "Platform/Text/TextAttachment.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace {

namespace Key = plat::AttributeKey;

// 32 MiB, or 33,554,432 bytes; a file of exactly this size still passes. It bounds files read
// singly, while packages have a limit of their own in read_path.
constexpr qint64 MaxTextBytes = 32LL * 1024 * 1024;

// The look of a stretch of text that Markdown can write.
struct Marks {
    bool bold = false;
    bool italic = false;
    bool strike = false;
    std::optional<QUrl> link;
    // inline_markdown joins neighbouring runs whose marks are equal. A field added here takes part
    // in that comparison by itself, but needs its own step where the pieces are written.
    bool operator==(const Marks&) const = default;
};

Marks marks_of(const plat::AttributeDictionary& attributes) {
    Marks marks;
    if (const auto font = plat::font_of(attributes.value(Key::Font))) {
        marks.bold = font->is_bold();
        marks.italic = font->is_italic();
    }
    marks.strike = attributes.value(Key::StrikethroughStyle).to_integer() > 0;
    if (attributes.contains(Key::Link))
        marks.link = plat::link_url(attributes.value(Key::Link));
    return marks;
}

// A backslash goes before each character that inline Markdown could take for a mark: "a_b" becomes
// "a\_b". Marks that count only at the start of a line are dealt with in
// util_markdown_from_rich_text, which knows where lines start.
QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'*' || c == u'_' || c == u'`' || c == u'[' || c == u']' || c == u'\\')
            out += u'\\';
        out += c;
    }
    return out;
}

// `text` wrapped in `mark`, its white space at both ends left outside.
QString wrapped(const QString& text, const QString& mark) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text.at(from).isSpace())
        ++from;
    while (to > from && text.at(to - 1).isSpace())
        --to;
    // Text of white space alone comes back unmarked, since a pair of marks with nothing between
    // them would be read as literal characters.
    if (from == to)
        return text;
    // Marks must touch the text they enclose: " bold " with "**" gives " **bold** ", where "**
    // bold **" would not be read as bold.
    return text.left(from) + mark + text.mid(from, to - from) + mark + text.mid(to);
}

// An asset name that a Markdown address carries as it is.
QString address_safe(const QString& name) {
    // Each character other than an ASCII letter, digit, dot, hyphen or underscore turns into an
    // underscore, so spaces and brackets cannot end the address early: "my photo (1).png" becomes
    // "my_photo__1_.png". Leading dots go, and a name with nothing left is called "file".
    QString out;
    for (QChar c : name)
        out += (c.isLetterOrNumber() && c.unicode() < 0x80) || c == u'.' || c == u'-' || c == u'_' ? c : u'_';
    while (out.startsWith(u'.'))
        out.remove(0, 1);
    return out.isEmpty() ? QStringLiteral("file") : out;
}

QString attachment_markdown(const plat::TextAttachment& attachment, plat::FileWrapper& assets) {
    // A table is written as text, not as a file, and needs the newline in front so that its first
    // row starts a line even when text comes before the attachment.
    if (const auto* table = dynamic_cast<const KLPSimpleTableViewTextAttachment*>(&attachment))
        return u'\n' + KLPExportHelper::util_text_table(*table);
    const std::shared_ptr<plat::FileWrapper>& file = attachment.fileWrapper();
    // An attachment with no regular file behind it leaves no trace in the Markdown.
    if (!file || !file->is_regular_file())
        return {};
    // The address is built from the name that add_regular_file returns, not from the one asked
    // for, so it matches the entry in the folder.
    const QString name = assets.add_regular_file(file->regular_file_contents(),
                                                 address_safe(KLPTextbundleExporter::util_asset_name(*file)));
    // The file's bytes decide between a picture and a plain file link, not its extension.
    const bool image = bool(plat::Image::from_data(file->regular_file_contents()));
    return QString(image ? QStringLiteral("![](assets/%1)") : QStringLiteral("[](assets/%1)")).arg(name);
}

// The inline Markdown of [from, to) of `rich`.
QString inline_markdown(const plat::AttributedString& rich, qsizetype from, qsizetype to, bool heading,
                        plat::FileWrapper& assets) {
    struct Piece {
        QString text;
        Marks marks;
    };
    std::vector<Piece> pieces;
    QString out;
    const QString& s = rich.string();
    if (to <= from)
        return out;
    // Runs are split at each change of any attribute, also of ones Markdown cannot write, such as
    // colour. Joining those with equal marks keeps one bold word from becoming "**a****b**".
    rich.enumerateAttributesInRange(
        {from, to - from}, 0, [&](const plat::AttributeDictionary& attributes, plat::Range range, bool&) {
            const Marks marks = marks_of(attributes);
            QString text;
            for (qsizetype i = range.location; i < range.location + range.length; ++i) {
                if (s.at(i) != plat::AttachmentCharacter) {
                    text += escaped(s.at(i));
                    continue;
                }
                // The attachment character itself is never written: it is replaced by the
                // attachment's Markdown, or dropped when the run holds no attachment.
                if (const auto attachment =
                        attributes.value(Key::Attachment).to_object_as<plat::TextAttachment>())
                    text += attachment_markdown(*attachment, assets);
            }
            if (!pieces.empty() && pieces.back().marks == marks)
                pieces.back().text += text;
            else
                pieces.push_back({text, marks});
        });
    // The marks nest in a fixed order, strike innermost and the link outermost: a struck, italic
    // and bold "x" becomes "***~~x~~***", and with a link that whole text stands between the
    // brackets.
    for (Piece& piece : pieces) {
        QString text = piece.text;
        if (piece.marks.strike)
            text = wrapped(text, QStringLiteral("~~"));
        if (piece.marks.italic)
            text = wrapped(text, QStringLiteral("*"));
        // A heading's own level already carries its weight, so bold is left out there; italic,
        // strike and links stay.
        if (piece.marks.bold && !heading)
            text = wrapped(text, QStringLiteral("**"));
        // A link over white space alone is dropped, as it would have no visible text; the white
        // space itself is kept.
        if (piece.marks.link && !piece.text.trimmed().isEmpty())
            text =
                u'[' + text + QStringLiteral("](") + QString::fromUtf8(piece.marks.link->toEncoded()) + u')';
        out += text;
    }
    return out;
}

} // namespace

namespace {

// Whether a match of the check-item pattern is a ticked item.
bool is_ticked(const QRegularExpressionMatch& box) {
    // Only one of the two captures is filled, the typed letter or the ballot box. A crossed box
    // counts as ticked, just as a checked one does.
    return box.captured(1) == u"x" || box.captured(1) == u"X" || box.captured(2) == QChar(0x2611) ||
           box.captured(2) == QChar(0x2612);
}

} // namespace

// Works line by line, because a paragraph's first character decides what the line is: code,
// heading, list item, quote or plain text. Each line gets a prefix and a count of characters to
// skip, the marker already in the text, and inline_markdown writes what follows. Items are
// indented by one tab per level below the outermost, a form that item_levels counts again.
QString KLPImportHelper::util_markdown_from_rich_text(const plat::AttributedString& rich,
                                                      plat::FileWrapper& assets) {
    // Bullets as word processors write them in text: hyphen, asterisk,
    // plus, bullet, white bullet, en dash, small square, triangular bullet.
    static const QRegularExpression bullet(
        QStringLiteral(u"^[ \\t]*[-*+\u2022\u25e6\u2013\u25aa\u2023][ \\t\u00a0]+"));
    static const QRegularExpression number(QStringLiteral(u"^[ \\t]*(\\d{1,9})[.)][ \\t\u00a0]+"));
    // "[x] " as typed, or a ballot box as word processors show a check item
    // (after a bullet of its own list paragraph, too).
    static const QRegularExpression box(QStringLiteral(
        u"^[ \\t]*(?:[-*+\u2022][ \\t]+)?(?:\\[([ xX])\\]|([\u2610\u2611\u2612]))[ \\t\u00a0]+"));
    // The marker as a list paragraph holds it in its text, between two tabs: "\t3.\t". The
    // 16-character limit keeps ordinary text between two tabs from being taken for one.
    static const QRegularExpression item(QStringLiteral(u"^\\t([^\\t]{1,16})\\t"));
    // The asterisk is not listed, as escaped() has already put a backslash before it.
    static const QRegularExpression line_start_mark(QStringLiteral(u"^([#>+-]|\\d+[.)])"));

    const QString& s = rich.string();
    QStringList lines;
    // Lines of code go between fences as they are, their spaces kept.
    bool in_code = false;
    qsizetype start = 0;
    // The comparison includes the end of the text, so a final newline gives one last empty line
    // and survives the join: "a\n" becomes the lines "a" and "". That line has no character to ask
    // for attributes, hence the checks of start against the size below.
    while (start <= s.size()) {
        qsizetype end = s.indexOf(u'\n', start);
        if (end < 0)
            end = s.size();
        const bool code =
            start < s.size() && rich.attributesAtIndex(start).value(plat::RichTextCodeAttribute).to_bool();
        // A fence is written at each change between code and other text, so neighbouring code
        // lines share one block. A blank line inside the block is judged by the attribute on its
        // newline.
        if (code != in_code)
            lines << QStringLiteral("```");
        in_code = code;
        if (code) {
            // Nothing is escaped between fences, where a backslash would show as text. Attachments
            // cannot be written there, so their characters are removed.
            lines << s.mid(start, end - start).remove(plat::AttachmentCharacter);
            if (end >= s.size())
                break;
            start = end + 1;
            continue;
        }
        const auto paragraph = start < s.size() ? rich.attributesAtIndex(start)
                                                      .value(Key::ParagraphStyle)
                                                      .to_object_as<plat::ParagraphStyle>()
                                                : nullptr;
        const int level = paragraph ? paragraph->headerLevel() : 0;
        const QString text = s.mid(start, end - start);
        QString prefix;
        qsizetype skip = 0;
        if (paragraph && !paragraph->textLists().empty()) {
            // With two text lists on the paragraph, "\t3.\tMilk" becomes "\t3. Milk": the depth
            // minus one gives the tabs, and the number is kept without its own punctuation.
            const QRegularExpressionMatch m = item.match(text);
            if (m.hasMatch()) {
                skip = m.capturedEnd(0);
                const QString marker = m.captured(1).trimmed();
                const QString indent(qsizetype(paragraph->textLists().size()) - 1, u'\t');
                static const QRegularExpression numbered(QStringLiteral(R"(^(\d{1,9})[.)]?$)"));
                if (const auto n = numbered.match(marker); n.hasMatch())
                    prefix = indent + n.captured(1) + QStringLiteral(". ");
                else if (marker.contains(QChar(0x2611)) || marker.contains(QChar(0x2612)))
                    prefix = indent + QStringLiteral("[x] ");
                else if (marker.contains(QChar(0x2610)))
                    prefix = indent + QStringLiteral("[ ] ");
                else
                    prefix = indent + QStringLiteral("- ");
                // A bullet item whose text starts with a ballot box is a
                // check item.
                if (const auto b = box.match(text.mid(skip)); b.hasMatch() && prefix.endsWith(u"- ")) {
                    prefix = indent + (is_ticked(b) ? QStringLiteral("[x] ") : QStringLiteral("[ ] "));
                    // The box was matched in the text after the marker, so its end is counted from
                    // there and has to be added to the skip, not put in its place.
                    skip += b.capturedEnd(0);
                }
            }
        }
        // Headings are left out, so a heading "1. Scope" keeps its number as text and does not
        // turn into a list item.
        if (prefix.isEmpty() && level == 0) {
            // A list paragraph whose marker is not in its text (RTF's list
            // text) still has its level.
            const QString indent(
                paragraph ? std::max<qsizetype>(0, qsizetype(paragraph->textLists().size()) - 1) : 0, u'\t');
            // The check-item pattern allows a bullet in front and so must be tried before the
            // bullet pattern, which would take the "- " of "- [x] done" and leave the box as
            // escaped text. Paragraphs without any text list come through here as well: a typed
            // "2) Eggs" becomes "2. Eggs".
            if (const auto m = box.match(text); m.hasMatch()) {
                prefix = indent + (is_ticked(m) ? QStringLiteral("[x] ") : QStringLiteral("[ ] "));
                skip = m.capturedEnd(0);
            } else if (const auto n = number.match(text); n.hasMatch()) {
                prefix = indent + n.captured(1) + QStringLiteral(". ");
                skip = n.capturedEnd(0);
            } else if (const auto b = bullet.match(text); b.hasMatch()) {
                prefix = indent + QStringLiteral("- ");
                skip = b.capturedEnd(0);
            }
        }
        // An empty line, a heading or a list item is not written as a quote, even when it carries
        // the attribute.
        const bool quote = prefix.isEmpty() && level == 0 && start < end &&
                           rich.attributesAtIndex(start).value(plat::RichTextQuoteAttribute).to_bool();
        QString body = inline_markdown(rich, start + skip, end, level > 0, assets);
        // The heading text is trimmed so that exactly one space follows the number signs. A plain
        // line that happens to start like a block mark gets a backslash: "-5 degrees", which the
        // bullet pattern leaves alone for want of a space, becomes "\-5 degrees".
        if (level > 0)
            body = QString(level, u'#') + u' ' + body.trimmed();
        else if (prefix.isEmpty() && line_start_mark.match(body).hasMatch())
            body.prepend(u'\\');
        // Set only after the test above, which needs the prefix still empty to escape a mark at
        // the start of the quoted text.
        if (quote)
            prefix = QStringLiteral("> ");
        lines << prefix + body;
        if (end >= s.size())
            break;
        start = end + 1;
    }
    // Code that runs up to the last character, with no newline after it, still has its fence open
    // here.
    if (in_code)
        lines << QStringLiteral("```");
    return lines.join(u'\n');
}

namespace {

// What other programs' Markdown writes where a note's Markdown writes
// otherwise: a task item ("- [ ] task", "* [x] done") is a note's check item
// ("[ ] task"), and a fence's info string ("```python") names the code's
// language, which a code block does not keep: the fence stands alone. Lines
// of code are left as they are.
QString note_markdown(const QString& markdown) {
    // The box must be followed by white space or the line's end, so "- [x](page)" stays a list
    // item holding a link. "- [X] done" becomes "[x] done", its indent kept.
    static const QRegularExpression task(QStringLiteral(R"(^([ \t]*)[-*+][ \t]+\[([ xX])\](?=[ \t]|$))"));
    static const QRegularExpression opening(QStringLiteral(R"(^( {0,3})```[^`]+$)"));
    // Each change made below needs a fence or a square bracket, so other text returns as it came,
    // line endings included.
    if (!markdown.contains(QStringLiteral("```")) && !markdown.contains(u'['))
        return markdown;
    QString text = markdown;
    // The pair is replaced first; the other way round, each "\r\n" would become two newlines.
    // Without the second step a text with bare carriage returns would be a single line to the
    // loop.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    bool in_code = false;
    for (QString& line : lines) {
        if (in_code) {
            // Any line with three backticks closes the block, and it is kept as it stands. An info
            // string is looked for only outside a block, so a closing fence is never taken for an
            // opening one.
            in_code = !line.contains(QStringLiteral("```"));
            continue;
        }
        if (const QRegularExpressionMatch fence = opening.match(line); fence.hasMatch()) {
            line = fence.captured(1) + QStringLiteral("```");
            in_code = true;
            continue;
        }
        if (line.trimmed() == QStringLiteral("```")) {
            in_code = true;
            continue;
        }
        if (const QRegularExpressionMatch item = task.match(line); item.hasMatch())
            line = item.captured(1) +
                   (item.captured(2) == u" " ? QStringLiteral("[ ]") : QStringLiteral("[x]")) +
                   line.mid(item.capturedEnd(0));
    }
    return lines.join(u'\n');
}

} // namespace

plat::MutableAttributedString
KLPImportHelper::util_import_markdown(const QString& markdown,
                                      const std::shared_ptr<plat::FileWrapper>& assets,
                                      const plat::ValueMap& typing_attributes) {
    // Markdown from files and Markdown written from rich text both pass here. The latter writes
    // check items without a bullet already, so the task rewrite finds nothing to do in them.
    return KLPMarkdownParserUtilities::attributed_string_integrated_assets(note_markdown(markdown), assets,
                                                                           typing_attributes);
}

namespace {

// Reader options whose pictures are files: bytes the input holds when they
// are a picture, or a child of `source` under exactly the name given after
// `prefix`. Nothing else is ever opened.
plat::RichTextReadOptions read_options(const plat::ValueMap& typing_attributes,
                                       const plat::FileWrapper* source, const QString& prefix) {
    plat::RichTextReadOptions options;
    options.mark_quotes = true;
    if (const auto font = plat::font_of(typing_attributes.value(Key::Font)))
        options.base_font = *font;
    options.table_attachment = [](const plat::RichTextTable& table) -> std::shared_ptr<plat::TextAttachment> {
        return KLPSimpleTableViewTextAttachment::with_cells(table.headers, table.rows);
    };
    // The function keeps `source` as a plain pointer, so the folder must live until the reader has
    // finished with these options. Null means that just the pictures held in the input itself can
    // be used.
    options.picture_attachment =
        [source, prefix](const plat::RichTextPicture& picture) -> std::shared_ptr<plat::TextAttachment> {
        if (!picture.data.isEmpty()) {
            // Bytes that do not decode as a picture give no attachment, whatever the input calls
            // them.
            if (!plat::Image::from_data(picture.data))
                return nullptr;
            return std::make_shared<plat::TextAttachment>(
                plat::FileWrapper::regular_file(picture.data, QStringLiteral("image.png")));
        }
        if (!source || !picture.name.startsWith(prefix))
            return nullptr;
        // With the prefix "assets/", the name "assets/my%20cat.png" is looked up as "my cat.png".
        // The decoded name serves only as a key among the folder's direct children, so one with
        // slashes or ".." is not followed as a path.
        const QString name = QUrl::fromPercentEncoding(picture.name.mid(prefix.size()).toUtf8());
        const std::shared_ptr<plat::FileWrapper> child = source->file_wrappers().value(name);
        if (!child || !child->is_regular_file())
            return nullptr;
        return std::make_shared<plat::TextAttachment>(child);
    };
    return options;
}

// The level of each list item of Markdown written by
// util_markdown_from_rich_text, in order: the tabs before its mark.
std::vector<int> item_levels(const QString& markdown) {
    // Must agree with the prefixes that util_markdown_from_rich_text writes; a new kind of item
    // there needs its form added here, or the counts differ and the nesting is given up. "\t\t- x"
    // has level 2.
    static const QRegularExpression item(QStringLiteral(R"(^(\t*)(?:- |\d{1,9}\. |\[[ xX]\] ))"),
                                         QRegularExpression::MultilineOption);
    std::vector<int> levels;
    for (auto it = item.globalMatch(markdown); it.hasNext();)
        levels.push_back(int(it.next().capturedLength(1)));
    return levels;
}

// The Markdown formatting makes every item an item of the outermost level:
// the items of `text` take the levels the rich text gave them (the head
// indent that a level has in the editor). Nothing changes when the items
// are not the ones the levels were counted from.
void nest_list_items(plat::MutableAttributedString& text, const std::vector<int>& levels) {
    const QString& s = text.string();
    std::vector<std::pair<plat::Range, std::shared_ptr<const KLPBaseParagraphStyle>>> items;
    for (plat::Index start = 0; start < s.size();) {
        plat::Index end = start;
        while (end < s.size() && !klp_export::is_line_end(s.at(end)))
            ++end;
        const auto symbol = klp_export::attachment_at(text, start);
        // A line counts as an item when its first character is a list symbol's attachment, which
        // is how the formatted text shows what was "- " or "[ ] " in the Markdown.
        if (std::dynamic_pointer_cast<KLPListSymbolTextAttachmentProtocol>(symbol)) {
            const auto style = text.attributesAtIndex(start)
                                   .value(Key::ParagraphStyle)
                                   .to_object_as<KLPBaseParagraphStyle>();
            // The range takes in the line end, as the paragraph style belongs to the whole
            // paragraph; the last line may have none, hence the limit.
            items.emplace_back(plat::Range{start, std::min<plat::Index>(end + 1, s.size()) - start}, style);
        }
        start = end + 1;
    }
    // Levels and items are paired by position alone, so with different counts a level could land
    // on the wrong item.
    if (items.size() != levels.size())
        return;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& [line, style] = items[i];
        if (levels[i] <= 0 || !style || style->list_type() == 0)
            continue;
        // The style object may be shared by other paragraphs, so a copy is changed and set on this
        // line only.
        auto nested = style->copy();
        // Level 1 gets twice the base indent and level 2 three times. Deeper levels stop at 8,
        // which is nine times the base.
        nested->setHeadIndent(KLPListHelper::util_base_list_indent() * double(std::min(levels[i], 8) + 1));
        text.addAttribute(Key::ParagraphStyle, plat::Value(std::shared_ptr<plat::Object>(nested)), line);
    }
}

plat::Result<plat::MutableAttributedString> formatted(const plat::Result<plat::MutableAttributedString>& read,
                                                      const plat::ValueMap& typing_attributes) {
    if (!read)
        return read.error();
    // A fresh folder for each import: writing the Markdown fills it, and formatting that Markdown
    // then finds the files by the "assets/" addresses.
    auto assets = plat::FileWrapper::directory();
    const QString markdown = KLPImportHelper::util_markdown_from_rich_text(read.value(), *assets);
    plat::MutableAttributedString text =
        KLPImportHelper::util_import_markdown(markdown, assets, typing_attributes);
    // The levels must come from the very string that was formatted, since both lists are in its
    // order.
    nest_list_items(text, item_levels(markdown));
    return text;
}

// Names the file without its folders; `why` goes into the failure reason, apart from the
// description.
plat::Error read_error(const QString& path, const QString& why) {
    plat::Error error(QStringLiteral("com.error.domain"), 3,
                      QStringLiteral("Cannot import %1").arg(QFileInfo(path).fileName()));
    error.failure_reason = why;
    return error;
}

} // namespace

plat::Result<plat::MutableAttributedString>
KLPImportHelper::util_import_html(const QByteArray& html, const plat::FileWrapper* assets,
                                  const plat::ValueMap& typing_attributes) {
    // Pictures are found by the addresses an HTML page in a TextBundle uses. Without a folder, as
    // for a single HTML file, a picture known just by its address is left out.
    return formatted(
        plat::read_html(html, read_options(typing_attributes, assets, QStringLiteral("assets/"))),
        typing_attributes);
}

plat::Result<plat::MutableAttributedString>
KLPImportHelper::util_import_rtf(const QByteArray& rtf, const plat::FileWrapper* package,
                                 const plat::ValueMap& typing_attributes) {
    // `package` is the folder of an RTFD, whose pictures are named directly beside the text; it is
    // null for a single RTF file.
    return formatted(plat::read_rtf(rtf, read_options(typing_attributes, package, QString())),
                     typing_attributes);
}

plat::Result<plat::MutableAttributedString>
KLPImportHelper::util_import_docx(const QByteArray& docx, const plat::ValueMap& typing_attributes) {
    // No folder is given, so pictures come in only as bytes that the reader takes from the
    // document. The DOC and ODT imports do the same.
    return formatted(plat::read_docx(docx, read_options(typing_attributes, nullptr, QString())),
                     typing_attributes);
}

plat::Result<plat::MutableAttributedString>
KLPImportHelper::util_import_doc(const QByteArray& doc, const plat::ValueMap& typing_attributes) {
    return formatted(plat::read_doc(doc, read_options(typing_attributes, nullptr, QString())),
                     typing_attributes);
}

plat::Result<plat::MutableAttributedString>
KLPImportHelper::util_import_odt(const QByteArray& odt, const plat::ValueMap& typing_attributes) {
    return formatted(plat::read_odt(odt, read_options(typing_attributes, nullptr, QString())),
                     typing_attributes);
}

namespace {

// The file at `path` as formatted text, its tags not yet marked.
std::optional<plat::MutableAttributedString>
read_path(const QString& path, const plat::ValueMap& typing_attributes, plat::Error* error) {
    const QString extension = QFileInfo(path).suffix().toLower();
    // Every failure leaves through here, so it is logged and handed to the caller, when it gave a
    // place for the error, in the same way.
    const auto fail = [&](const plat::Error& e) -> std::optional<plat::MutableAttributedString> {
        KLPLogger::shared().WQMLogWarn("%s [Line %d] %@ import %@",
                                       {__func__, __LINE__, path, e.description});
        if (error)
            *error = e;
        return std::nullopt;
    };
    const auto read_file = [&](const QString& file_path, QByteArray* out) -> std::optional<plat::Error> {
        QFile file(file_path);
        if (!file.open(QIODevice::ReadOnly))
            return read_error(path, file.errorString());
        // The size is checked before reading, so a file over the limit is never loaded into
        // memory.
        if (file.size() > MaxTextBytes)
            return read_error(path, QStringLiteral("The file is too large."));
        *out = file.readAll();
        return std::nullopt;
    };
    const auto result = [&](const plat::Result<plat::MutableAttributedString>& r) {
        return r ? std::optional<plat::MutableAttributedString>(r.value()) : fail(r.error());
    };

    static const QStringList text_kinds{
        QStringLiteral("txt"),  QStringLiteral("md"),  QStringLiteral("markdown"), QStringLiteral("rtf"),
        QStringLiteral("html"), QStringLiteral("htm"), QStringLiteral("xhtml"),    QStringLiteral("docx"),
        QStringLiteral("doc"),  QStringLiteral("odt")};
    // The extension is what follows the last dot, in lower case. A kind added to this list without
    // a branch below would be read as HTML, which is what the last return does for html, htm and
    // xhtml.
    if (text_kinds.contains(extension)) {
        QByteArray data;
        if (const auto e = read_file(path, &data))
            return fail(*e);
        // Plain text is not run through the Markdown formatting: marks typed in it stay as
        // characters.
        if (extension == u"txt")
            return plat::MutableAttributedString(QString::fromUtf8(data), typing_attributes);
        // A single Markdown file brings no assets folder, so files it refers to are not looked up
        // beside it.
        if (extension == u"md" || extension == u"markdown")
            return KLPImportHelper::util_import_markdown(QString::fromUtf8(data), nullptr, typing_attributes);
        if (extension == u"rtf")
            return result(KLPImportHelper::util_import_rtf(data, nullptr, typing_attributes));
        if (extension == u"docx")
            return result(KLPImportHelper::util_import_docx(data, typing_attributes));
        if (extension == u"doc")
            return result(KLPImportHelper::util_import_doc(data, typing_attributes));
        if (extension == u"odt")
            return result(KLPImportHelper::util_import_odt(data, typing_attributes));
        return result(KLPImportHelper::util_import_html(data, nullptr, typing_attributes));
    }
    if (extension == u"rtfd" || extension == u"textbundle") {
        // The whole package is bounded at 512 MiB in total and 8 levels of folders, since a
        // package may hold many files; MaxTextBytes does not apply to the text inside it.
        plat::FileWrapper::ReadLimits limits;
        limits.max_total_bytes = 512LL * 1024 * 1024;
        limits.max_depth = 8;
        const plat::Result<std::shared_ptr<plat::FileWrapper>> package =
            plat::FileWrapper::read(path, limits);
        if (!package)
            return fail(package.error());
        // A single file can carry the extension of a package; it is refused before its children
        // are asked for.
        if (!package.value()->is_directory())
            return fail(read_error(path, QStringLiteral("The package is not a folder.")));
        if (extension == u"textbundle") {
            plat::Error bundle_error;
            auto text = KLPTextbundleExporter::util_import_textbundle(*package.value(), typing_attributes,
                                                                      &bundle_error);
            return text ? text : fail(bundle_error);
        }
        // An RTFD package keeps its text under this fixed name; the other entries are the files
        // that the text refers to. The package stays alive through this call, as the picture
        // reader points into it.
        const std::shared_ptr<plat::FileWrapper> body =
            package.value()->file_wrappers().value(QStringLiteral("TXT.rtf"));
        if (!body || !body->is_regular_file())
            return fail(read_error(path, QStringLiteral("The package holds no text.")));
        return result(KLPImportHelper::util_import_rtf(body->regular_file_contents(), package.value().get(),
                                                       typing_attributes));
    }
    // Any other extension, or none, gets here, and the file goes in as an attachment. An empty
    // result is the sign of failure, and a general reason stands in when the helper gave no
    // description.
    plat::Error intake_error;
    const plat::AttributedString taken =
        KLPTextAttachmentHelper::attributedString_paths({path}, typing_attributes, &intake_error);
    if (taken.length() == 0)
        return fail(intake_error.description.isEmpty() ? read_error(path, QStringLiteral("Unreadable file."))
                                                       : intake_error);
    return plat::MutableAttributedString(taken);
}

} // namespace

std::optional<plat::MutableAttributedString>
KLPImportHelper::util_import_path(const QString& path, const plat::ValueMap& typing_attributes,
                                  plat::Error* error) {
    // On failure the error has been filled in by read_path and the text is empty, so there is
    // nothing to mark. Marking here, after the reading, covers all kinds of files in one place.
    std::optional<plat::MutableAttributedString> text = read_path(path, typing_attributes, error);
    if (text)
        KLPTagHelper::util_mark_tags_text(*text, std::nullopt);
    return text;
}
