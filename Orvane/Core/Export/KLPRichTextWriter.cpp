/*
 * Writes attributed text as an HTML or an RTF document. Both writers walk the text paragraph by
 * paragraph and then run by run, reduce each run's attributes to a RunStyle, and leave attachments
 * to the caller's callback, except that the RTF writer handles tables itself. RTF takes two passes
 * over the same paragraphs: the first groups list items into lists, the second writes the body and
 * collects the fonts. The header with the font and list tables is put together last, because only
 * then are its contents known.
 */
#include "Orvane/Core/Export/KLPRichTextWriter.h"

#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Formatting/KLPListHelper.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/Font.h"
#include "Platform/Text/TextAttachment.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <array>
#include <cmath>
#include <optional>

namespace klp_rich_text {

namespace {

namespace Key = plat::AttributeKey;

// The look of one run that the writers keep.
struct RunStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    // Inline code: a background outside code blocks and tags.
    bool code = false;
    // In points; 0 when the run has no font, and then no size is written.
    double size = 0;
    QString family;
    // Set only for the schemes style_of accepts.
    std::optional<QUrl> link;
};

// Reduces a run's attributes to what the writers can express. Without a font, the run counts as
// neither bold nor italic and has an empty family, which rtf_document maps to its default font.
RunStyle style_of(const plat::AttributeDictionary& attributes) {
    RunStyle style;
    if (const auto font = plat::font_of(attributes.value(Key::Font))) {
        style.bold = font->is_bold();
        style.italic = font->is_italic();
        style.size = font->point_size();
        style.family = font->family();
    }
    style.underline = attributes.value(Key::UnderlineStyle).to_integer() > 0;
    style.strike = attributes.value(Key::StrikethroughStyle).to_integer() > 0;
    // Tags and code blocks may have a background too, so they are excluded here, code blocks both
    // by their attribute and by their paragraph style.
    style.code =
        attributes.contains(Key::BackgroundColor) && !attributes.contains(KLPAttributeKey::custom_tag) &&
        !attributes.contains(KLPAttributeKey::custom_code_block) &&
        KLPBaseParagraphStyle::list_type_of(attributes.value(Key::ParagraphStyle)) != KLPListTypeCodeBlock;
    if (attributes.contains(Key::Link)) {
        const std::optional<QUrl> url = plat::link_url(attributes.value(Key::Link));
        static const QStringList schemes{QStringLiteral("http"), QStringLiteral("https"),
                                         QStringLiteral("mailto")};
        // A link with another scheme is dropped, but its text is still written.
        if (url && schemes.contains(url->scheme().toLower()))
            style.link = url;
    }
    return style;
}

// Calls `visit(paragraph start, end without its line end)` for each
// paragraph; a text ending with a line end has an empty last paragraph only
// when it is empty.
template <class Visit> void for_each_paragraph(const QString& s, Visit visit) {
    // Both Unicode separators end a paragraph here just as "\n" does. rtf_document walks the text
    // twice and matches the paragraphs by their count, so the same text must always give the same
    // sequence of calls.
    qsizetype start = 0;
    while (start <= s.size()) {
        qsizetype end = start;
        while (end < s.size() && s.at(end) != u'\n' && s.at(end) != QChar(0x2029) &&
               s.at(end) != QChar(0x2028))
            ++end;
        // "a\n" gives one call, (0, 1), and "a\n\nb" gives (0, 1), (2, 2) and (3, 4). An empty
        // text still gets its one call, (0, 0), because start is 0.
        if (end == s.size() && start == end && start > 0)
            break;
        visit(start, end);
        start = end + 1;
    }
}

// The runs of [from, to) with their styles, one callback per run.
template <class Visit>
void for_each_run(const plat::AttributedString& text, qsizetype from, qsizetype to, Visit visit) {
    // Empty paragraphs come through here, as do list items with nothing after their symbol.
    if (to <= from)
        return;
    text.enumerateAttributesInRange({from, to - from}, 0,
                                    [&](const plat::AttributeDictionary& attributes, plat::Range range,
                                        bool&) { visit(attributes, range); });
}

// Used when there is nothing to call for attachments: their placeholder characters are removed so
// that they don't show up in the page.
QString html_run_text(const QString& run) {
    QString out = html_escaped(run);
    out.remove(plat::AttachmentCharacter);
    return out;
}

} // namespace

// Works character by character, so the "&" of an entity it has written is not escaped again.
// Quotes are escaped because the result is also used inside the href attribute.
QString html_escaped(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        case u'"':
            out += QStringLiteral("&quot;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Returns 0 for no heading, else 1 to 6. The first heading attribute found in [from, to) decides
// for the whole paragraph.
int heading_level(const plat::AttributedString& text, qsizetype from, qsizetype to) {
    for (qsizetype i = from; i < to; ++i) {
        plat::Range range;
        const plat::Value heading = text.attribute(KLPAttributeKey::custom_heading, i, &range);
        if (!heading.is_null()) {
            const auto type = heading.to_dictionary().value(QStringLiteral("outline_type")).to_integer();
            // Types 10 to 15 map to levels 1 to 6, so 12 gives 3. Any other value still marks a
            // heading and counts as level 1.
            if (type >= 10 && type <= 15)
                return int(type - 9);
            return 1;
        }
        // Jumps to the last character of the stretch without a heading, and the loop's increment
        // then moves past it. The max keeps i from going backwards.
        if (range.length > 0)
            i = std::max<qsizetype>(i, range.location + range.length - 1);
    }
    return 0;
}

// Each paragraph becomes an h1 to h6 or a p element. List items are ordinary paragraphs here, with
// their symbols as plain text.
QString html_document(const plat::AttributedString& text, const AttachmentWriter& attachments) {
    QString out = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                                 "<title></title>\n</head>\n<body>\n");
    const QString& s = text.string();
    for_each_paragraph(s, [&](qsizetype start, qsizetype end) {
        const int level = heading_level(text, start, end);
        const QString tag = level > 0 ? QStringLiteral("h%1").arg(level) : QStringLiteral("p");
        QString line = u'<' + tag + u'>';
        for_each_run(text, start, end, [&](const plat::AttributeDictionary& attributes, plat::Range range) {
            const RunStyle style = style_of(attributes);
            QString inner;
            const QString run = s.mid(range.location, range.length);
            if (attachments && run.contains(plat::AttachmentCharacter)) {
                for (qsizetype i = 0; i < run.size(); ++i) {
                    if (run.at(i) != plat::AttachmentCharacter) {
                        inner += html_escaped(run.at(i));
                        continue;
                    }
                    // A placeholder character without an attachment object is dropped.
                    const auto attachment =
                        attributes.value(Key::Attachment).to_object_as<plat::TextAttachment>();
                    if (attachment)
                        inner += attachments(*attachment);
                }
            } else {
                inner = html_run_text(run);
            }
            // Returning before any tag is added keeps empty elements out and leaves `line`
            // untouched for the length test below.
            if (inner.isEmpty())
                return;
            // A heading's own boldness is its element's; only more is written.
            if (style.code)
                inner = QStringLiteral("<code>") + inner + QStringLiteral("</code>");
            // The tags nest from the inside out in the order of these steps, with code innermost
            // and the link outermost: bold inline code "x" becomes <b><code>x</code></b>.
            if (style.strike)
                inner = QStringLiteral("<s>") + inner + QStringLiteral("</s>");
            // Browsers underline links themselves, so a link's own underline is left out.
            if (style.underline && !style.link)
                inner = QStringLiteral("<u>") + inner + QStringLiteral("</u>");
            if (style.italic)
                inner = QStringLiteral("<i>") + inner + QStringLiteral("</i>");
            if (style.bold && level == 0)
                inner = QStringLiteral("<b>") + inner + QStringLiteral("</b>");
            // The URL is percent-encoded first and then escaped for the attribute, so an "&"
            // between query parameters becomes "&amp;".
            if (style.link)
                inner = QStringLiteral("<a href=\"") +
                        html_escaped(QString::fromUtf8(style.link->toEncoded())) + QStringLiteral("\">") +
                        inner + QStringLiteral("</a>");
            line += inner;
        });
        // The opening tag is two characters longer than its name, 3 for <p> and 4 for <h2>. A line
        // of just that length has no content, and the break keeps the empty paragraph from
        // collapsing.
        if (line.size() == tag.size() + 2)
            line += QStringLiteral("<br>");
        out += line + QStringLiteral("</") + tag + QStringLiteral(">\n");
    });
    out += QStringLiteral("</body>\n</html>\n");
    return out;
}

// Gives pure ASCII. The order of the tests matters: tab comes before the control characters, which
// are dropped, and the attachment character before the general case, which would write it as a
// number.
QString rtf_escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'{' || u == u'}') {
            out += u'\\';
            out += c;
        } else if (u == u'\t') {
            out += QStringLiteral("\\tab ");
        } else if (u == plat::AttachmentCharacter) {
            continue;
        } else if (u < 0x20) {
            continue;
        } else if (u < 0x80) {
            out += c;
        } else {
            // A signed 16-bit number, then one fallback character.
            out += QStringLiteral("\\u%1?").arg(int(std::int16_t(u)));
        }
    }
    return out;
}

namespace {

// A list item of a prepared text: a paragraph in a list style that starts
// with its export symbol ("-", the number with or without its point, "[ ]"
// or "[x]") and a space.
struct RtfListItem {
    unsigned type = 0; // KLPListTypeUnordered, KLPListTypeOrdered or KLPListTypeCheckbox
    // From 0 to 8, the nine levels of an RTF list.
    int level = 0;
    // 0 unless the item is numbered.
    int number = 0;
    bool checked = false;
    qsizetype skip = 0; // the symbol and its space
};

// Reads a paragraph as a list item, or gives nullopt when its style or its symbol says otherwise.
// Both passes of rtf_document call it with the same bounds and so agree on every paragraph.
std::optional<RtfListItem> rtf_list_item(const plat::AttributedString& text, qsizetype start, qsizetype end) {
    // An empty paragraph may lie at the very end of the text, where there is no character to ask
    // for attributes.
    if (start >= end)
        return std::nullopt;
    const plat::Value style = text.attributesAtIndex(start).value(Key::ParagraphStyle);
    RtfListItem item;
    item.type = KLPBaseParagraphStyle::list_type_of(style);
    if (item.type != KLPListTypeUnordered && item.type != KLPListTypeOrdered &&
        item.type != KLPListTypeCheckbox)
        return std::nullopt;
    // The groups are the dash, the number and the checkbox mark. Nine digits at most always fit an
    // int. "12. milk" gives number 12 and skip 4.
    static const QRegularExpression symbol(QStringLiteral(R"(^(?:(-)|(\d{1,9})\.?|\[([ xX])\])[ \t])"));
    const QRegularExpressionMatch m =
        symbol.match(QStringView(text.string()).mid(start, std::min<qsizetype>(end - start, 16)));
    if (!m.hasMatch())
        return std::nullopt;
    // The symbol has to match the kind of the style. A bulleted paragraph that starts with "3
    // eggs" is no item and is written as ordinary text, its number kept.
    const bool fits = item.type == KLPListTypeUnordered ? m.hasCaptured(1)
                      : item.type == KLPListTypeOrdered ? m.hasCaptured(2)
                                                        : m.hasCaptured(3);
    if (!fits)
        return std::nullopt;
    // With any other style object the level stays 0. Deeper indents are clamped because the level
    // indexes arrays of nine.
    if (const auto* paragraph = dynamic_cast<const KLPBaseParagraphStyle*>(style.object_if()))
        item.level = std::clamp(KLPListHelper::util_list_indent(*paragraph), 0, 8);
    item.number = m.captured(2).toInt();
    item.checked = m.captured(3).compare(u"x", Qt::CaseInsensitive) == 0;
    item.skip = m.capturedLength(0);
    return item;
}

// One list of the document: a run of list paragraphs. Each level takes the
// kind (and a numbered level its first number) of its first item.
struct RtfList {
    // A level without a value has had no bullet or numbered item yet.
    std::array<std::optional<std::pair<bool, int>>, 9> levels; // numbered, start
};

// Defines all nine levels whether they are used or not. `id` serves as the list's id and is the
// number the override table refers to.
QString rtf_list_definition(const RtfList& list, int id) {
    QString out = QStringLiteral("{\\list\\listtemplateid%1\\listhybrid").arg(id);
    for (int level = 0; level < 9; ++level) {
        // Unused levels are defined as bullets.
        const auto [numbered, start] = list.levels[std::size_t(level)].value_or(std::pair{false, 1});
        // In twips, 1440 to the inch: each level moves in by half an inch, and \fi-360 hangs the
        // symbol a quarter inch to the left of the text.
        const int indent = 720 * (level + 1);
        // Number format 0 is decimal digits, 23 is a bullet.
        out += QStringLiteral("{\\listlevel\\levelnfc%1\\levelnfcn%1\\leveljc0\\leveljcn0\\levelfollow0"
                              "\\levelstartat%2")
                   .arg(numbered ? 0 : 23)
                   .arg(start);
        // The level text starts with its length. For level 3, \'02\'03. means two characters, the
        // placeholder for that level's number and a point, and \'01 in levelnumbers says that the
        // placeholder comes first. A bullet is one character without a placeholder.
        out += numbered ? QStringLiteral("{\\leveltext\\'02\\'%1.;}{\\levelnumbers\\'01;}")
                              .arg(level, 2, 10, QLatin1Char('0'))
                        : QStringLiteral("{\\leveltext\\'01\\u8226 ?;}{\\levelnumbers;}");
        out += QStringLiteral("\\fi-360\\li%1\\lin%1}").arg(indent);
    }
    return out + QStringLiteral("{\\listname ;}\\listid%1}").arg(id);
}

QStringList table_cells(const plat::Value& list) {
    QStringList texts;
    for (const plat::Value& cell : list.to_array())
        texts << cell.to_string();
    return texts;
}

// A table as RTF rows over the text's width (6.25 inches), the header row
// bold and repeated on each page.
QString rtf_table(const KLPSimpleTableViewTextAttachment& table, qsizetype font) {
    const plat::ValueMap json = table.json_table().value_or(plat::ValueMap{});
    const QStringList headers = table_cells(json.value(QStringLiteral("headers")));
    std::vector<QStringList> rows;
    for (const plat::Value& row : json.value(QStringLiteral("rows")).to_array())
        rows.push_back(table_cells(row));
    qsizetype columns = headers.size();
    for (const QStringList& row : rows)
        columns = std::max(columns, row.size());
    if (columns == 0)
        return {};
    // 6.25 inches are 9000 twips, so four columns get 2250 each. The divisor stops at 63, which
    // keeps every column at 142 twips or more; a table with more columns grows wider than the
    // text.
    const int width = 9000 / int(std::min<qsizetype>(columns, 63));
    const auto row_rtf = [&](const QStringList& cells, bool header) {
        QString out = QStringLiteral("\\trowd\\trgaph108\\trleft0");
        if (header)
            out += QStringLiteral("\\trhdr");
        // \cellx gives a cell's right edge, measured from the row's left, not its width: 2250,
        // 4500, 6750 and 9000 for four columns. All the cell definitions have to come before the
        // row's contents.
        for (qsizetype c = 0; c < columns; ++c)
            out +=
                QStringLiteral("\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10"
                               "\\clbrdrr\\brdrs\\brdrw10\\cellx%1")
                    .arg(width * int(c + 1));
        out += u'\n';
        // A short row is filled with empty cells, so that there are as many \cell as \cellx. The
        // cell text goes in with the last arg(), where a "%1" inside it can't be taken for a
        // placeholder.
        for (qsizetype c = 0; c < columns; ++c)
            out += QStringLiteral("\\pard\\plain\\intbl {\\f%1%2 %3}\\cell ")
                       .arg(font)
                       .arg(header ? QStringLiteral("\\b") : QString())
                       .arg(rtf_escaped(cells.value(c)));
        return out + QStringLiteral("\\row\n");
    };
    QString out;
    if (!headers.isEmpty())
        out += row_rtf(headers, true);
    for (const QStringList& row : rows)
        out += row_rtf(row, false);
    return out;
}

// The table standing alone in [start, end) (white space aside), or nullptr.
std::shared_ptr<KLPSimpleTableViewTextAttachment> lone_table(const plat::AttributedString& text,
                                                             qsizetype start, qsizetype end) {
    // Stays null for a blank paragraph. Other text, a second table or another kind of attachment
    // also gives nullptr, and the paragraph is then written run by run.
    std::shared_ptr<KLPSimpleTableViewTextAttachment> table;
    const QString& s = text.string();
    for (qsizetype i = start; i < end; ++i) {
        if (s.at(i).isSpace())
            continue;
        if (table || s.at(i) != plat::AttachmentCharacter)
            return nullptr;
        table = text.attribute(Key::Attachment, i).to_object_as<KLPSimpleTableViewTextAttachment>();
        if (!table)
            return nullptr;
    }
    return table;
}

} // namespace

QString rtf_document(const plat::AttributedString& text, const AttachmentWriter& attachments) {
    QStringList fonts;
    QString body;
    const QString& s = text.string();
    // Gives a family its number in the font table, adding it on first use. Families are only ever
    // appended, so numbers already written into the body stay right.
    const auto font_index = [&fonts](const QString& family) {
        const QString name = family.isEmpty() ? QStringLiteral("Helvetica") : family;
        qsizetype i = fonts.indexOf(name);
        if (i < 0) {
            fonts << name;
            i = fonts.size() - 1;
        }
        return i;
    };

    // The lists first. A run of list paragraphs is one list until an item
    // would read otherwise in it: readers number a list's items themselves
    // by its levels' kinds, so a level whose kind changes (bullets, then
    // numbers) or whose numbers do not count on starts a list of its own.
    std::vector<RtfList> lists;
    std::vector<int> list_of_paragraph; // index into `lists`, -1 outside lists
    // Not reset for a new list: a level's entry is read only after an item of the current list has
    // given that level its numbered format, and that item has set the entry too.
    std::array<int, 9> last_number{};
    bool in_list = false;
    for_each_paragraph(s, [&](qsizetype start, qsizetype end) {
        const std::optional<RtfListItem> item = rtf_list_item(text, start, end);
        if (!item) {
            in_list = false;
            list_of_paragraph.push_back(-1);
            return;
        }
        const auto level = std::size_t(item->level);
        const bool numbered = item->type == KLPListTypeOrdered;
        // After items 1 and 2, a 5 starts a new list because 3 was due. The same happens when a
        // nested level begins again at 1 under the next item. A following outer item 3 then joins
        // that new list, where its level starts at 3. Checkboxes are written without list
        // numbering, so they never split a list.
        if (in_list && item->type != KLPListTypeCheckbox) {
            const auto& format = lists.back().levels[level];
            if (format && (format->first != numbered || (numbered && item->number != last_number[level] + 1)))
                in_list = false;
        }
        if (!in_list)
            lists.emplace_back();
        in_list = true;
        auto& format = lists.back().levels[level];
        if (!format && item->type != KLPListTypeCheckbox)
            format = std::pair{numbered, std::max(0, item->number)};
        if (numbered)
            last_number[level] = item->number;
        // Each paragraph adds exactly one entry, here or in the branch above, since the second
        // pass reads the entries by paragraph count.
        list_of_paragraph.push_back(int(lists.size()) - 1);
    });

    // The second pass. The counter moves on before the early return for tables, which keeps it in
    // step with list_of_paragraph.
    std::size_t paragraph = 0;
    for_each_paragraph(s, [&](qsizetype start, qsizetype end) {
        const int list_index = list_of_paragraph[paragraph++];
        // A table alone in its paragraph becomes real RTF rows. They end with \row, so no \par is
        // written after them.
        if (const auto table = lone_table(text, start, end)) {
            QString family;
            if (const auto font = plat::font_of(text.attributesAtIndex(start).value(Key::Font)))
                family = font->family();
            body += rtf_table(*table, font_index(family));
            return;
        }
        const int level = heading_level(text, start, end);
        // Resets paragraph and character formatting, which would otherwise carry over from the
        // paragraph before.
        body += QStringLiteral("\\pard\\plain ");
        const std::optional<RtfListItem> item = rtf_list_item(text, start, end);
        if (item) {
            const int indent = 720 * (item->level + 1);
            if (item->type == KLPListTypeCheckbox) {
                // No list numbers a checkbox: the box is the item's first
                // character, as word processors show a check item, and a
                // no-break space parts it from the words.
                body += QStringLiteral("\\li%1 {\\f%2 %3\\~}")
                            .arg(indent)
                            .arg(font_index({}))
                            .arg(rtf_escaped(item->checked ? QStringLiteral("\u2611")
                                                           : QStringLiteral("\u2610")));
            } else {
                const auto& format = lists[std::size_t(list_index)].levels[std::size_t(item->level)];
                const bool numbered = format && format->first;
                // \ls counts from 1, like the ids in the tables below. Readers that know lists
                // build the symbol from the list table and skip \listtext; the others show its
                // text instead.
                body +=
                    QStringLiteral("\\ls%1\\ilvl%2\\fi-360\\li%3 {\\listtext\\pard\\plain %4\\tab}")
                        .arg(list_index + 1)
                        .arg(item->level)
                        .arg(indent)
                        .arg(numbered ? QString::number(item->number) + u'.' : QStringLiteral("\\u8226 ?"));
            }
            // The symbol has been written above, so the runs start behind it. Without this it
            // would appear twice.
            start += item->skip;
        } else if (level > 0) {
            body += QStringLiteral("\\outlinelevel%1 ").arg(level - 1);
        }
        // Within a run, plain stretches and attachments alternate. Each one adds to `inner`, and
        // the run's formatting is then put around the whole.
        for_each_run(text, start, end, [&](const plat::AttributeDictionary& attributes, plat::Range range) {
            const RunStyle style = style_of(attributes);
            const QString run = s.mid(range.location, range.length);
            QString inner;
            for (qsizetype i = 0; i < run.size(); ++i) {
                if (run.at(i) == plat::AttachmentCharacter) {
                    const auto attachment =
                        attributes.value(Key::Attachment).to_object_as<plat::TextAttachment>();
                    if (const auto* table =
                            dynamic_cast<const KLPSimpleTableViewTextAttachment*>(attachment.get())) {
                        // A table amid text: its rows as lines.
                        QStringList lines = table->klp_plain_text().split(u'\n');
                        // Splitting comes before escaping because rtf_escaped drops line ends, and
                        // \line is added afterwards because its backslash would be escaped.
                        for (QString& line : lines)
                            line = rtf_escaped(line);
                        inner += lines.join(QStringLiteral("\\line "));
                    } else if (attachment && attachments) {
                        inner += attachments(*attachment);
                    }
                    continue;
                }
                // Takes the text up to the next attachment character in one piece. i stops one
                // short of j because the loop increments it.
                qsizetype j = i;
                while (j < run.size() && run.at(j) != plat::AttachmentCharacter)
                    ++j;
                inner += rtf_escaped(run.mid(i, j - i));
                i = j - 1;
            }
            if (inner.isEmpty())
                return;
            // The braces end the formatting together with the run. Inline code gets no mark of its
            // own in RTF.
            QString group = QStringLiteral("{\\f%1").arg(font_index(style.family));
            // \fs counts half points: 12 points give \fs24, 10.5 give \fs21.
            if (style.size > 0)
                group += QStringLiteral("\\fs%1").arg(std::lround(style.size * 2));
            if (style.bold)
                group += QStringLiteral("\\b");
            if (style.italic)
                group += QStringLiteral("\\i");
            if (style.underline)
                group += QStringLiteral("\\ul");
            if (style.strike)
                group += QStringLiteral("\\strike");
            // The space ends the last control word, and readers don't show it. Without it, the
            // text's first letters or digits would be read as part of that word.
            group += u' ' + inner + u'}';
            // The address stands between quotes in the field instruction, so a quote inside it
            // would end it early and is removed.
            if (style.link)
                group = QStringLiteral("{\\field{\\*\\fldinst{HYPERLINK \"") +
                        rtf_escaped(QString::fromUtf8(style.link->toEncoded()).remove(u'"')) +
                        QStringLiteral("\"}}{\\fldrslt ") + group + QStringLiteral("}}");
            body += group;
        });
        // \par is written only where the paragraph has a line end, so text without a final one
        // gains no empty paragraph.
        body += end < s.size() ? QStringLiteral("\\par\n") : QStringLiteral("\n");
    });
    QString out = QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl");
    // \deff0 names font 0, so the table needs an entry even when no run asked for a font.
    if (fonts.isEmpty())
        fonts << QStringLiteral("Helvetica");
    // A semicolon ends a font's entry, so it can't stay in the name.
    for (qsizetype i = 0; i < fonts.size(); ++i)
        out += QStringLiteral("{\\f%1\\fnil %2;}").arg(i).arg(rtf_escaped(fonts.at(i)).remove(u';'));
    out += QStringLiteral("}\n");
    if (!lists.empty()) {
        out += QStringLiteral("{\\*\\listtable");
        // A list's id is its index plus one, in its definition, in its override and in the \ls of
        // its paragraphs. All three have to change together.
        for (std::size_t i = 0; i < lists.size(); ++i)
            out += rtf_list_definition(lists[i], int(i + 1));
        out += QStringLiteral("}\n{\\*\\listoverridetable");
        for (std::size_t i = 0; i < lists.size(); ++i)
            out += QStringLiteral("{\\listoverride\\listid%1\\listoverridecount0\\ls%1}").arg(i + 1);
        out += QStringLiteral("}\n");
    }
    out += body + u'}';
    return out;
}

} // namespace klp_rich_text
