/*
 * Translates between a note's attributed text and what commands read and write: paragraphs with a
 * kind, and Markdown in both directions. script_paragraphs cuts the string at line ends and has
 * paragraph_kind sort each piece, which in turn relies on attachments_in and attachment_kind.
 * Export works on a copy in which checkboxes and pictures are exchanged before the exporter sees
 * it. Import goes through normalized_markdown first, so that the parser meets one kind of line end
 * and one form of checkbox. No text or result is kept between calls.
 */
#include "Vardelle/ExternalControl/VDLScriptText.h"

#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPLineTextAttachment.h"
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextAttachment.h"

#include <QRegularExpression>

namespace {

using plat::Range;

// paragraph_at cuts with this test and script_paragraphs strips line ends with it, so a
// paragraph's range and content agree on what a line end is.
bool is_paragraph_end(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
}

// The paragraph that holds `location`: to past its line end (CRLF is one).
Range paragraph_at(const QString& s, qsizetype location) {
    // The location may lie inside the paragraph, but not between CR and LF: there the LF would
    // count as a paragraph of its own. script_paragraphs keeps to this by moving on a whole range
    // at a time.
    qsizetype start = location;
    while (start > 0 && !is_paragraph_end(s.at(start - 1)))
        --start;
    qsizetype end = location;
    while (end < s.size() && !is_paragraph_end(s.at(end)))
        ++end;
    // A last line without a line end adds nothing here. For "ab\r\ncd" and location 0, end stops
    // at 2 and moves to 4, giving {0, 4}; location 4 gives {4, 2}.
    if (end < s.size()) {
        if (s.at(end) == u'\r' && end + 1 < s.size() && s.at(end + 1) == u'\n')
            end += 2;
        else
            end += 1;
    }
    return {start, end - start};
}

// Removing comes before trimming, so the blank between a list symbol and its words goes too. A
// paragraph of attachments and blanks alone becomes empty, which paragraph_kind uses to tell it
// from one with words.
QString without_attachment_characters(QString text) {
    text.remove(QChar(plat::AttachmentCharacter));
    return text.trimmed();
}

// The symbol a checkbox line exports as a Markdown task item.
class VDLScriptCheckboxSymbol : public KLPCheckboxTextAttachment {
public:
    // Takes over state and indent into a new object, so the exporter's symbol can differ without a
    // change to the note's own checkbox.
    explicit VDLScriptCheckboxSymbol(const KLPCheckboxTextAttachment& box) {
        setCheck_status(box.check_status());
        setIndent(box.indent());
    }
    QString export_symbol() const override {
        return check_status() ? QStringLiteral("- [x]") : QStringLiteral("- [ ]");
    }
};

} // namespace

// The first cast that fits decides, so a class derived from one tested here needs its own test
// above that base. What fits none becomes Other, which still gets a listing word and a placeholder
// in the Markdown.
VDLAttachmentKind attachment_kind(const plat::TextAttachment& attachment) {
    if (dynamic_cast<const KLPListSymbolTextAttachment*>(&attachment))
        return VDLAttachmentKind::ListSymbol;
    if (dynamic_cast<const KLPLineTextAttachment*>(&attachment))
        return VDLAttachmentKind::Rule;
    if (dynamic_cast<const KLPSimpleTableViewTextAttachment*>(&attachment))
        return VDLAttachmentKind::Table;
    if (dynamic_cast<const KLPNoteTextAttachment*>(&attachment))
        return VDLAttachmentKind::Note;
    // A drawing is a kind of image: tested first.
    if (dynamic_cast<const KLPJotDrawTextAttachment*>(&attachment))
        return VDLAttachmentKind::Drawing;
    if (dynamic_cast<const KLPImageTextAttachment*>(&attachment))
        return VDLAttachmentKind::Image;
    if (dynamic_cast<const KLPFileTextAttachment*>(&attachment))
        return VDLAttachmentKind::File;
    return VDLAttachmentKind::Other;
}

// markdown_of_text puts the same words in brackets as placeholders, so a changed word also changes
// the exported Markdown. The switch has no default, which lets a compiler warn about a new
// enumerator.
QString attachment_listing_word(VDLAttachmentKind kind) {
    switch (kind) {
    case VDLAttachmentKind::ListSymbol:
    case VDLAttachmentKind::Rule:
    case VDLAttachmentKind::Table:
        return {};
    case VDLAttachmentKind::Note:
        return QStringLiteral("note");
    case VDLAttachmentKind::Drawing:
        return QStringLiteral("drawing");
    case VDLAttachmentKind::Image:
        return QStringLiteral("image");
    case VDLAttachmentKind::File:
        return QStringLiteral("file");
    case VDLAttachmentKind::Other:
        return QStringLiteral("attachment");
    }
    return {};
}

// A nested note shares the word "attachment" with Other here, whereas attachment_listing_word
// calls it "note".
QString attachment_paragraph_kind(VDLAttachmentKind kind) {
    switch (kind) {
    case VDLAttachmentKind::ListSymbol:
        return {};
    case VDLAttachmentKind::Rule:
        return QStringLiteral("rule");
    case VDLAttachmentKind::Table:
        return QStringLiteral("table");
    case VDLAttachmentKind::Note:
    case VDLAttachmentKind::Other:
        return QStringLiteral("attachment");
    case VDLAttachmentKind::Drawing:
        return QStringLiteral("drawing");
    case VDLAttachmentKind::Image:
        return QStringLiteral("image");
    case VDLAttachmentKind::File:
        return QStringLiteral("file");
    }
    return {};
}

// Each entry covers exactly one character, which lets markdown_of_text exchange them one by one.
// The pointer is read a second time and can be null as far as this function checks, so callers
// allow for that.
std::vector<std::pair<Range, std::shared_ptr<plat::TextAttachment>>>
attachments_in(const plat::AttributedString& text, Range range) {
    std::vector<std::pair<Range, std::shared_ptr<plat::TextAttachment>>> found;
    text.enumerateAttribute(plat::AttributeKey::Attachment, range, 0,
                            [&](const plat::Value& value, Range at, bool&) {
                                // A run of length 3 at 5 gives the entries {5, 1}, {6, 1} and {7,
                                // 1}.
                                if (auto attachment = value.to_object_as<plat::TextAttachment>())
                                    // Each attachment stands on one character.
                                    for (qsizetype i = 0; i < at.length; ++i)
                                        found.emplace_back(Range{at.location + i, 1}, attachment);
                            });
    // Neighbouring equal values share a run: read each character's own.
    for (auto& [at, attachment] : found)
        attachment =
            text.attribute(plat::AttributeKey::Attachment, at.location).to_object_as<plat::TextAttachment>();
    return found;
}

std::pair<QString, std::optional<bool>> paragraph_kind(const plat::AttributedString& text, Range content) {
    if (content.length == 0)
        return {QStringLiteral("empty"), std::nullopt};
    // The first run with an outline type decides, even if the heading attribute covers only part
    // of the paragraph. A heading is answered before the list style is looked at.
    std::optional<int> outline;
    text.enumerateAttribute(KLPAttributeKey::custom_heading, content, 0,
                            [&](const plat::Value& value, Range, bool& stop) {
                                const plat::Value type = value.value(QStringLiteral("outline_type"));
                                if (!type.is_null()) {
                                    outline = type.to_int();
                                    stop = true;
                                }
                            });
    // Types 10 to 15 become h1 to h6: 12 gives 12 - 9 = 3, so "h3". The clamp holds other values
    // in range: 4 gives "h1" and 20 gives "h6".
    if (outline)
        return {QStringLiteral("h") + QString::number(std::clamp(*outline - 9, 1, 6)), std::nullopt};

    const auto attachments = attachments_in(text, content);
    // The list style is asked for at the first character only. That index exists, because empty
    // content was answered above.
    if (const auto style = KLPListTabHelper::util_get_list_tab(text, content.location)) {
        switch (style->list_type()) {
        case KLPListTypeCheckbox: {
            // The state is held by the attachment, not by the list style. The first checkbox
            // counts, and a checkbox line that has lost its symbol is reported as unchecked.
            bool checked = false;
            for (const auto& [at, attachment] : attachments)
                if (const auto* box = dynamic_cast<const KLPCheckboxTextAttachment*>(attachment.get())) {
                    checked = box->check_status();
                    break;
                }
            return {QStringLiteral("checkbox"), checked};
        }
        case KLPListTypeOrdered:
            return {QStringLiteral("numbered"), std::nullopt};
        case KLPListTypeUnordered:
            return {QStringLiteral("bullet"), std::nullopt};
        case KLPListTypeQuote:
            return {QStringLiteral("quote"), std::nullopt};
        case KLPListTypeCodeBlock:
            return {QStringLiteral("code"), std::nullopt};
        default:
            break;
        }
    }
    // Words beat attachments: a line with an image and a caption is "p". Only a line without words
    // takes its kind from what it holds.
    if (!without_attachment_characters(text.string().mid(content.location, content.length)).isEmpty())
        return {QStringLiteral("p"), std::nullopt};
    // The first attachment that has a kind word names the paragraph, so an image followed by a
    // file gives "image". List symbols have no word and are passed over.
    for (const auto& [at, attachment] : attachments) {
        const QString kind = attachment ? attachment_paragraph_kind(attachment_kind(*attachment)) : QString();
        if (!kind.isEmpty())
            return {kind, std::nullopt};
    }
    // Content of blanks or list symbols alone ends here, so "empty" does not mean that the content
    // has length zero.
    return {QStringLiteral("empty"), std::nullopt};
}

// The ranges follow each other without gaps and cover the whole string. "a\n\nb" gives {0, 2}, {2,
// 1} and {3, 1}; "a\n" gives one paragraph, with no empty one after it.
std::vector<VDLScriptParagraph> script_paragraphs(const plat::AttributedString& text) {
    std::vector<VDLScriptParagraph> paragraphs;
    const QString& s = text.string();
    qsizetype location = 0;
    while (location < s.size()) {
        VDLScriptParagraph paragraph;
        paragraph.range = paragraph_at(s, location);
        // An empty range would leave the location where it is and the loop would never end.
        if (paragraph.range.length == 0)
            break;
        // The range holds at most one line end, so this takes off one unit, or two for CRLF.
        qsizetype length = paragraph.range.length;
        while (length > 0 && is_paragraph_end(s.at(paragraph.range.location + length - 1)))
            --length;
        paragraph.content = {paragraph.range.location, length};
        auto [type, checked] = paragraph_kind(text, paragraph.content);
        paragraph.type = type;
        paragraph.checked = checked;
        paragraph.text =
            without_attachment_characters(s.mid(paragraph.content.location, paragraph.content.length));
        paragraph.index = qsizetype(paragraphs.size());
        paragraphs.push_back(std::move(paragraph));
        // The local paragraph has been moved from, so its range is read from the stored entry.
        location = paragraphs.back().range.location + paragraphs.back().range.length;
    }
    return paragraphs;
}

// Places are collected before the copy is changed. The checkbox exchange only sets an attribute
// and moves no character, so the placeholder ranges still hold when their turn comes.
QString markdown_of_text(const plat::AttributedString& text) {
    plat::MutableAttributedString copy(text);
    struct Placeholder {
        Range at;
        QString word;
    };
    std::vector<Placeholder> placeholders;
    std::vector<std::pair<Range, std::shared_ptr<plat::TextAttachment>>> boxes;
    for (const auto& [at, attachment] : attachments_in(copy, {0, copy.length()})) {
        if (!attachment)
            continue;
        if (const auto* box = dynamic_cast<const KLPCheckboxTextAttachment*>(attachment.get())) {
            boxes.emplace_back(at, std::make_shared<VDLScriptCheckboxSymbol>(*box));
            continue;
        }
        switch (const VDLAttachmentKind kind = attachment_kind(*attachment)) {
        case VDLAttachmentKind::Drawing:
        case VDLAttachmentKind::Image:
        case VDLAttachmentKind::File:
        case VDLAttachmentKind::Other:
            placeholders.push_back({at, QLatin1Char('[') + attachment_listing_word(kind) + QLatin1Char(']')});
            break;
        case VDLAttachmentKind::ListSymbol:
        case VDLAttachmentKind::Rule:
        case VDLAttachmentKind::Table:
        case VDLAttachmentKind::Note:
            break; // the exporter writes these itself
        }
    }
    // The copy gets symbols of its own: the note's attachments stay untouched.
    for (const auto& [at, symbol] : boxes)
        copy.addAttribute(plat::AttributeKey::Attachment, plat::Value(std::shared_ptr<plat::Object>(symbol)),
                          at);
    // Back to front, since a word is longer than the one character it replaces. With images at 2
    // and 5, "[image]" put in at 2 first would push the second to 11; starting with 5 leaves 2
    // where it was.
    for (auto it = placeholders.rbegin(); it != placeholders.rend(); ++it) {
        plat::AttributeDictionary attributes = copy.attributesAtIndex(it->at.location);
        // The word takes the formatting of its place, such as a list style, but must not carry the
        // attachment on.
        attributes.remove(plat::AttributeKey::Attachment);
        copy.replaceCharactersInRange(it->at, plat::AttributedString(it->word, attributes));
    }
    const QByteArray utf8 = KLPExportHelper::util_export_markdown(copy);
    // An invalid byte decodes to a replacement character, so encoding again gives other bytes and
    // the comparison fails. The caller then gets a null string instead of damaged text.
    const QString markdown = QString::fromUtf8(utf8);
    // Text that is not valid UTF-8 never reaches a client.
    if (markdown.toUtf8() != utf8)
        return {};
    return markdown;
}

QString normalized_markdown(const QString& markdown) {
    QString text = markdown;
    // CRLF has to go first: with the lone CR handled before it, each CRLF would turn into two line
    // feeds.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    // A line that starts with three backticks after its indent flips this and is itself left as it
    // is. After a fence that is never closed, the remaining lines keep their trailing blanks.
    bool fenced = false;
    static const QRegularExpression trailing(QStringLiteral("[ \\t]+$"));
    for (QString& line : lines) {
        qsizetype first = 0;
        while (first < line.size() && (line.at(first) == u' ' || line.at(first) == u'\t' ||
                                       (line.at(first).isSpace() && !is_paragraph_end(line.at(first)))))
            ++first;
        if (line.mid(first).startsWith(QStringLiteral("```"))) {
            fenced = !fenced;
            continue;
        }
        if (!fenced)
            line.remove(trailing);
    }
    text = lines.join(u'\n');
    // "  - [X]  Buy" becomes "  [x] Buy": the indent stays, the marker goes, the letter is lowered
    // and one blank follows. A blank is required after the bracket, so a link such as "-
    // [x](page)" is not touched.
    static const QRegularExpression task(QStringLiteral("^([ \\t]*)[-*+][ \\t]+\\[([ xX])\\][ \\t]+"),
                                         QRegularExpression::MultilineOption);
    std::vector<QRegularExpressionMatch> matches;
    for (auto it = task.globalMatch(text); it.hasNext();)
        matches.push_back(it.next());
    // The captured positions belong to the text before any replacement. "- [x] " shrinks by two
    // units, so going from the front would shift the later matches.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it)
        text.replace(it->capturedStart(), it->capturedLength(),
                     it->captured(1) + QLatin1Char('[') + it->captured(2).toLower() + QStringLiteral("] "));
    return text;
}

plat::MutableAttributedString
attributed_text_from_markdown(const QString& markdown, const plat::ValueMap& typing_attributes,
                              const std::shared_ptr<KLPContentViewControllerProtocol>& content_controller) {
    const QString normalized = normalized_markdown(markdown);
    plat::MutableAttributedString text = KLPMarkdownParserUtilities::attributed_string_integrated_assets(
        normalized, nullptr, typing_attributes, content_controller);
    // When the parser makes nothing of input that is not empty, the normalized input is kept as
    // plain text, so the caller's words are not lost.
    if (text.length() == 0 && !normalized.isEmpty())
        text = plat::MutableAttributedString(normalized, typing_attributes);
    // Runs after the fallback, so it holds for both results. Input of line feeds alone ends as
    // empty text.
    while (text.length() > 0 && text.string().back() == u'\n')
        text.deleteCharactersInRange({text.length() - 1, 1});
    return text;
}

QString cut_at_code_point(const QString& text, qsizetype limit) {
    if (text.size() <= limit)
        return text;
    // With limit 3, "ab" followed by an emoji of two units would end on the emoji's first half;
    // end drops to 2 and "ab" is returned. A limit of 0 gives an empty string.
    qsizetype end = limit;
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}
