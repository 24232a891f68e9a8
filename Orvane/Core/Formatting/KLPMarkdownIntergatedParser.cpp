#include "Orvane/Core/Formatting/KLPMarkdownIntergatedParser.h"

#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Formatting/KLPBlockQuoteHelper.h"
#include "Orvane/Core/Formatting/KLPCodeBlockHelper.h"
#include "Orvane/Core/Formatting/KLPEmphasisHelper.h"
#include "Orvane/Core/Formatting/KLPHeadingHelper.h"
#include "Orvane/Core/Formatting/KLPLinkAddress.h"
#include "Orvane/Core/Formatting/KLPListHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownPatterns.h"
#include "Orvane/Core/Formatting/KLPMarkdownScanners.h"
#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Themes/KLPOrvaneEngine.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/FileUtilities.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/ImageCatalog.h"
#include "Platform/Text/LinkDetector.h"
#include "Platform/Text/MutableAttributedString.h"

#include <QRegularExpression>
#include <QUrl>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cassert>
#include <functional>

using plat::Index;
using plat::MutableAttributedString;
using plat::Range;
using plat::RegularExpression;

namespace {

constexpr RegularExpression::Options kLines = RegularExpression::AnchorsMatchLines;
constexpr RegularExpression::Options kDotAll = RegularExpression::DotMatchesLineSeparators;

std::shared_ptr<KLPMarkdownResult> result_of(unsigned type) {
    return RQBaseParser::result_for_action(type);
}

bool is_line_end(QChar c) {
    return c == u'\n' || c == u'\r';
}

// The length of the line end at `at` ("\r\n" is one), 0 when none is there.
Index line_end_length(const QString& text, Index at) {
    if (at >= text.size() || !is_line_end(text.at(at)))
        return 0;
    return text.at(at) == u'\r' && at + 1 < text.size() && text.at(at + 1) == u'\n' ? 2 : 1;
}

// The same read in a text, leaving its gap where it is.
Index line_end_length_in(const plat::AttributedString& text, Index at) {
    if (at >= text.length() || !is_line_end(text.characterAtIndex(at)))
        return 0;
    return text.characterAtIndex(at) == u'\r' && at + 1 < text.length() &&
                   text.characterAtIndex(at + 1) == u'\n'
               ? 2
               : 1;
}

QString text_of(const plat::AttributedString& string, Range range) {
    return string.string().mid(range.location, range.length);
}

// What util_trim_start_charset and util_trim_end_charset count with the
// whitespace-and-newline set, ASCII settled without the character tables
// (its only blanks are the space, the tab and the line ends).
bool is_ascii_blank(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

Index blank_lead(QStringView s) {
    static const plat::CharacterSet blank = plat::CharacterSet::whitespace_and_newline();
    for (Index i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c >= 0x80)
            return i + util_trim_start_charset(s.sliced(i), blank);
        if (!is_ascii_blank(c))
            return i;
    }
    return s.size();
}

Index blank_trail(QStringView s) {
    static const plat::CharacterSet blank = plat::CharacterSet::whitespace_and_newline();
    for (Index end = s.size(); end > 0; --end) {
        const char16_t c = s[end - 1].unicode();
        if (c >= 0x80)
            return s.size() - end + util_trim_end_charset(s.first(end), blank);
        if (!is_ascii_blank(c))
            return s.size() - end;
    }
    return s.size();
}

// Escaped characters while the rules run: U+E000 plus the character's
// code (all escapable characters are ASCII punctuation).
constexpr char16_t kEscapedBase = 0xE000;

// The characters a backslash escapes: ASCII punctuation.
bool is_escapable(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'!' && u <= u'/') || (u >= u':' && u <= u'@') || (u >= u'[' && u <= u'`') ||
           (u >= u'{' && u <= u'~');
}

bool is_stand_in_range(QChar c) {
    return c.unicode() >= kEscapedBase && c.unicode() < kEscapedBase + 0x80;
}

// `text` with its escaped characters back (an address read while the
// stand-ins are still in the text).
QString unescaped(const QString& text) {
    const char16_t* t = reinterpret_cast<const char16_t*>(text.utf16());
    const Index n = text.size();
    Index i = 0;
    while (i < n && !is_stand_in_range(QChar(t[i])))
        ++i;
    // Nearly every address holds no stand-in: it is its own result.
    if (i == n)
        return text;
    QString result(n, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    std::copy(t, t + i, out);
    Index written = i;
    for (; i < n; ++i) {
        const char16_t c = t[i];
        if (c == kEscapedBase && i + 1 < n && is_stand_in_range(QChar(t[i + 1])))
            out[written++] = t[++i];
        else if (is_stand_in_range(QChar(c)) && c > kEscapedBase + 0x20)
            out[written++] = char16_t(c - kEscapedBase);
        else
            out[written++] = c;
    }
    result.truncate(written);
    return result;
}

// The address of a link or image as written between its parentheses:
// without the angle brackets that may enclose it and without a title after
// it ("url "title""); escaped characters are themselves.
QString markdown_address(const QString& written) {
    static const plat::CharacterSet blank = plat::CharacterSet::whitespace_and_newline();
    QString address = written;
    // No white space is outside the basic plane: ends that are no blank
    // units leave nothing to trim.
    if (!address.isEmpty() && (blank.contains(char32_t(address.front().unicode())) ||
                               blank.contains(char32_t(address.back().unicode()))))
        address = util_trim(address);
    // The title is found while escaped characters still stand in for
    // themselves: an escaped quote inside it is no end of it.
    static const QRegularExpression titled(QStringLiteral(R"(^(\S+)\s+("[^"]*"|'[^']*'|\([^()]*\))$)"));
    // A title stands after white space: an address without any (nearly
    // every one) needs no expression.
    const bool spaced = std::any_of(address.cbegin(), address.cend(), [](QChar c) { return c.isSpace(); });
    if (spaced)
        if (const QRegularExpressionMatch match = titled.match(address); match.hasMatch())
            address = match.captured(1);
    if (address.size() >= 2 && address.startsWith(u'<') && address.endsWith(u'>'))
        address = address.mid(1, address.size() - 2);
    return unescaped(address);
}

// Link and image addresses as URLs (see KLPLinkAddress::url).
std::optional<QUrl> address_url(const QString& address) {
    return KLPLinkAddress::url(address);
}

// Puts back the marks of a link or image whose address makes no URL, as
// they were written around its text at `text` ("[" or "![" before it,
// "](address)" after it), so that neither its text nor its address is
// lost.
void put_back_marks(MutableAttributedString& string, Range text, const QString& written, bool image) {
    const plat::ValueMap attributes =
        string.length() == 0 ? plat::ValueMap()
                             : string.attributesAtIndex(std::min(text.location, string.length() - 1));
    const QString lead = image ? QStringLiteral("![") : QStringLiteral("[");
    string.insertAttributedString(plat::AttributedString(QStringLiteral("](") + written + u')', attributes),
                                  text.max());
    string.insertAttributedString(plat::AttributedString(lead, attributes), text.location);
}

// What links a detected address already carries.
enum class LinksOnAddress {
    None,
    // One link over all of it, to the address detected.
    Whole,
    // One link over part of it, made by detection from the characters it
    // covers: the address was linked while it was shorter.
    Partial,
    // Anything else: a link someone chose, or one that reaches past the
    // address. It is left as it is.
    Other,
};

LinksOnAddress links_on_address(const plat::AttributedString& string, Range address, const QUrl& url) {
    QString linked;
    std::optional<QUrl> linked_url;
    bool other = false;
    string.enumerateAttribute(plat::AttributeKey::Link, address, 0,
                              [&](const plat::Value& value, Range run, bool& stop) {
                                  if (value.is_null())
                                      return;
                                  Range whole;
                                  string.attribute_longestEffectiveRange(
                                      plat::AttributeKey::Link, run.location, &whole, {0, string.length()});
                                  const std::optional<QUrl> run_url = plat::link_url(value);
                                  if (!run_url || (linked_url && *linked_url != *run_url) ||
                                      whole.location < address.location || whole.max() > address.max()) {
                                      other = true;
                                      stop = true;
                                      return;
                                  }
                                  linked_url = run_url;
                                  linked += QStringView(string.string()).mid(run.location, run.length);
                              });
    if (other)
        return LinksOnAddress::Other;
    if (!linked_url)
        return LinksOnAddress::None;
    if (linked.size() == address.length)
        return *linked_url == url ? LinksOnAddress::Whole : LinksOnAddress::Other;
    const std::optional<plat::DetectedLink> found =
        plat::LinkDetector::first_link(linked, {0, linked.size()});
    if (found && found->range == Range{0, linked.size()} && address_url(found->url) == linked_url)
        return LinksOnAddress::Partial;
    return LinksOnAddress::Other;
}

// The configuration of the view's content controller; the default one
// without a view or a configuration (whole texts formatted without an editor).
std::shared_ptr<KLPOrvaneEngineConfiguration> configuration_of(KLPTextViewProtocol* text_view) {
    if (text_view)
        if (const std::shared_ptr<KLPContentViewControllerProtocol> controller =
                text_view->content_controller())
            if (std::shared_ptr<KLPOrvaneEngineConfiguration> configuration =
                    controller->orvane_configuration())
                return configuration;
    return KLPOrvaneEngineConfiguration::default_configuration();
}

// The item body of the standard parser's list rules: the text runs on over
// following lines until a line that starts another block (a backquote, ">",
// a list mark, a box, a number and point, "#", white space, an empty line,
// an attachment such as the rule an earlier rule made of "---") or the end
// of the text.
const QString kStandardItemBody = QStringLiteral("[ \t]+((.|\n)+?)");
const QString kStandardItemEnd = QStringLiteral(
    R"((?=((^`)|(^>)|(^[ \t]*([+|*|-]{1})|(^[ \t]*\[[ |x]{0,1}\]{1})|(^[ \t]*\d+\.))|(^#)|(^[ \t]+)|(^\n)|(^\x{FFFC})|(\z))))");

// A table line split into its cells. The bars at the two ends delimit the
// row; they open and close no cell of their own.
QStringList table_cells(QString line) {
    line = util_trim(line);
    if (line.startsWith(u'|'))
        line.remove(0, 1);
    if (line.endsWith(u'|'))
        line.chop(1);
    QStringList cells;
    for (const QString& piece : line.split(u'|'))
        cells << util_trim(piece);
    return cells;
}

QString wrap_for_table(unsigned kind, const QString& text) {
    switch (kind) {
    case KLPMarkdownParsedTypeStrong:
        return QStringLiteral("<strong>%1</strong>").arg(text);
    case KLPMarkdownParsedTypeEmphasis:
        return QStringLiteral("<i>%1</i>").arg(text);
    case KLPMarkdownParsedTypeStrikethrough:
        return QStringLiteral("<strike>%1</strike>").arg(text);
    case KLPMarkdownParsedTypeInlineCode:
        return QStringLiteral("<div style=\"background-color:lightgray\" >%1</div>").arg(text);
    default:
        return text;
    }
}

// The outline type of a heading of `level` "#": 11 to 15 for levels 2 to 6,
// level 1 for any other count.
unsigned heading_outline_type(unsigned level) {
    return level >= 2 && level <= 6 ? 9 + level : 10;
}

// A heading's text without its surrounding white space and closing marks.
QString heading_title(QStringView text) {
    QString title = util_trim(text);
    if (!title.endsWith(u'#'))
        return title;
    while (title.endsWith(u'#'))
        title.chop(1);
    return util_trim(title);
}

// The longest number a list item's lead may hold, in digits: a longer one
// ("1234567890. ...") is the text of its line, never a list number.
constexpr Index kListNumberDigits = 9;

// The digits of an ordered item's lead ("14." before the item's text at
// `text`); an empty range when there are none.
Range written_digits(const plat::AttributedString& string, Range text) {
    const QString& s = string.string();
    Index end = text.location;
    while (end > 0 && s.at(end - 1).isSpace() && !is_line_end(s.at(end - 1)))
        --end;
    if (end == 0 || s.at(end - 1) != u'.')
        return {end, 0};
    Index start = --end;
    while (start > 0 && s.at(start - 1).isDigit())
        --start;
    return {start, end - start};
}

// The number an ordered item's lead was written with; nothing when there is
// none or it is too long to be a list number.
std::optional<std::int64_t> written_number(const plat::AttributedString& string, Range text) {
    const Range digits = written_digits(string, text);
    if (digits.length == 0 || digits.length > kListNumberDigits)
        return std::nullopt;
    // ASCII digits (nearly every number) read here; others as the string
    // reads them.
    const QStringView written = QStringView(string.string()).mid(digits.location, digits.length);
    std::int64_t number = 0;
    for (const QChar c : written) {
        if (c < u'0' || c > u'9')
            return written.toLongLong();
        number = number * 10 + (c.unicode() - u'0');
    }
    return number;
}

// Whether the line before the one holding `range` starts with a number.
bool follows_number(const plat::AttributedString& string, Range range) {
    const QString& s = string.string();
    const Range line = util_str_line_range(s, range);
    Range previous;
    if (line.location == 0 || !util_prev_line_range(s, line, &previous) || previous.length == 0)
        return false;
    return KLPNumberTextAttachment::of(
               string.attribute(plat::AttributeKey::Attachment, previous.location).to_object()) != nullptr;
}

// The lines of `range` cut to it, each with its line end: read inside the
// range only, however long the lines around it are. (A "\r\n" makes two
// parts here; the second holds only the line feed.)
std::vector<Range> lines_inside(QStringView s, Range range) {
    std::vector<Range> lines;
    Index from = range.location;
    for (Index i = range.location; i < range.max(); ++i)
        if (plat::is_line_terminator(s[i].unicode())) {
            lines.push_back({from, i + 1 - from});
            from = i + 1;
        }
    if (from < range.max() || lines.empty())
        lines.push_back({from, range.max() - from});
    return lines;
}

// Spaces and tabs that end the lines of a pasted item or quote: Markdown's
// hard line-break marks ("text  \n"), not text. Answers the range shortened
// by what went.
Range drop_trailing_blanks(MutableAttributedString& string, Range range) {
    QStringView s(string.string());
    for (Index end = range.max(); end > range.location;) {
        Index line_end = end;
        if (s[end - 1] == u'\n')
            --line_end;
        Index blank = line_end;
        while (blank > range.location && (s[blank - 1] == u' ' || s[blank - 1] == u'\t'))
            --blank;
        if (blank < line_end) {
            string.deleteCharactersInRange({blank, line_end - blank});
            range.length -= line_end - blank;
            s = QStringView(string.string());
        }
        // On to the line before: past the line feed that ends it.
        const qsizetype feed = s.sliced(range.location, blank - range.location).lastIndexOf(u'\n');
        end = feed < 0 ? range.location : range.location + feed + 1;
    }
    return range;
}

// Whether a run of `range` holds `key` (as util_has_attributes answers for
// one key), read run by run in place.
bool holds_key(const plat::AttributedString& string, const QString& key, Range range) {
    range = util_cap_range(string, range);
    for (Index at = range.location; at < range.max();) {
        Range run;
        if (string.attributesAtIndex(at, &run).contains(key))
            return true;
        at = std::max(run.max(), at + 1);
    }
    return false;
}

// Whether any character of `range` carries a heading's mark: most list
// text holds none, and then no heading test can answer yes.
bool may_hold_heading(const plat::AttributedString& string, Range range) {
    range = util_cap_range(string, range);
    for (Index at = range.location; at < range.max();) {
        Range run;
        if (string.attribute(KLPAttributeKey::custom_heading, at, &run).dictionary_if())
            return true;
        at = run.max();
    }
    return false;
}

// Where the first heading line that starts inside `range` (after its first
// character) starts, if any. Lines end at the platform's terminators, a
// "\r\n" making one.
std::optional<Index> first_heading_line_inside(const plat::AttributedString& string, Range range) {
    range = util_cap_range(string, range);
    for (Index i = range.location; i + 1 < range.max(); ++i) {
        const QChar c = string.characterAtIndex(i);
        if (!plat::is_line_terminator(c.unicode()))
            continue;
        if (c == u'\r' && string.characterAtIndex(i + 1) == u'\n')
            continue; // the line starts after the pair's line feed
        if (KLPHeadingHelper::is_heading(string, {i + 1, 1}))
            return i + 1;
    }
    return std::nullopt;
}

bool is_ascii_letter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Whether `at` lies inside an autolink: "<", a scheme and ":", then
// neither white space nor "<" up to the closing ">".
bool in_autolink(QStringView s, Index at) {
    Index open = at;
    for (; open > 0 && s[open - 1] != u'<'; --open)
        if (s[open - 1].isSpace() || s[open - 1] == u'>')
            return false;
    if (open == 0 || open >= at || !is_ascii_letter(s[open]))
        return false;
    Index colon = open + 1;
    while (colon < at && colon - open < 32 &&
           (is_ascii_letter(s[colon]) || (s[colon] >= u'0' && s[colon] <= u'9') || s[colon] == u'+' ||
            s[colon] == u'.' || s[colon] == u'-'))
        ++colon;
    if (colon - open < 2 || colon >= at || s[colon] != u':')
        return false;
    for (Index i = at + 1; i < s.size(); ++i) {
        if (s[i] == u'>')
            return true;
        if (s[i].isSpace() || s[i] == u'<')
            return false;
    }
    return false;
}

// What stands before a code fence on its line, when it is a block's lead
// alone: a list line's symbol and tab, or a quote's tab, made by the rules
// before the code rule.
enum class BlockLead { None, Item, Quote };

BlockLead block_lead(const plat::AttributedString& string, Range before) {
    if (before.length == 0 || before.length > 2)
        return BlockLead::None;
    const unsigned kind = string.attribute(KLPAttributeKey::custom_list, before.location).to_int();
    if (kind < KLPListTypeUnordered || kind > KLPListTypeQuote)
        return BlockLead::None;
    const QString& s = string.string();
    if (s.at(before.max() - 1) != u'\t' ||
        (before.length == 2 && s.at(before.location) != QChar(plat::AttachmentCharacter)))
        return BlockLead::None;
    return kind == KLPListTypeQuote ? BlockLead::Quote : BlockLead::Item;
}

// Takes the quote marks (">" and one blank after it) off the lines of
// `code` after its first; answers how many characters went. A mark may
// stand hidden as an escaped character.
Index drop_quote_marks(MutableAttributedString& string, Range code) {
    std::vector<Range> marks;
    const QString& s = string.string();
    for (Index i = code.location; i < code.max(); ++i) {
        if (!is_line_end(s.at(i)) || i + 1 >= code.max() || is_line_end(s.at(i + 1)))
            continue;
        const QChar c = s.at(i + 1);
        if (c != u'>' && c.unicode() != kEscapedBase + u'>')
            continue;
        const bool blank = i + 2 < code.max() && (s.at(i + 2) == u' ' || s.at(i + 2) == u'\t');
        marks.push_back({i + 1, blank ? 2 : 1});
    }
    Index removed = 0;
    for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
        string.deleteCharactersInRange(*it);
        removed += it->length;
    }
    return removed;
}

// The line of a code fence that opens at `open`: where the line starts,
// where the blanks before the fence start, and the block lead alone before
// it, if any.
struct FenceLine {
    Index start = 0;
    Index before = 0;
    BlockLead lead = BlockLead::None;
};

FenceLine fence_line(const plat::AttributedString& string, Index open) {
    FenceLine line{open, open, BlockLead::None};
    while (line.start > 0 && !is_line_end(string.characterAtIndex(line.start - 1)))
        --line.start;
    while (line.before > line.start && (string.characterAtIndex(line.before - 1) == u' ' ||
                                        string.characterAtIndex(line.before - 1) == u'\t'))
        --line.before;
    line.lead = block_lead(string, {line.start, open - line.start});
    return line;
}

// The lines from `from` on that go on with a list item without a symbol of
// their own: under a code block their item is above the block, and they are
// plain text, as Markdown reads them there.
void end_item_lines(MutableAttributedString& string, Index from) {
    const QString& s = string.string();
    while (from < s.size() && s.at(from) != QChar(plat::AttachmentCharacter)) {
        const unsigned kind = string.attribute(KLPAttributeKey::custom_list, from).to_int();
        if (kind < KLPListTypeUnordered || kind > KLPListTypeCheckbox)
            return;
        Index end = from;
        while (end < s.size() && !is_line_end(s.at(end)))
            ++end;
        end += line_end_length(s, end);
        string.removeAttribute(plat::AttributeKey::ParagraphStyle, {from, end - from});
        string.removeAttribute(KLPAttributeKey::custom_list, {from, end - from});
        from = end;
    }
}

// A block is lines of its own. Answers where `block`, which replaces its
// fences, starts: at the start of the fence's line when only a list item's
// or quote's lead (which the block takes the place of) or blanks stand
// before the fence; else the text before keeps its line, without the blanks
// before the fence, and `block` starts a new one.
// Code lines next to each other are one block: a block right under another
// starts after an empty line (in `plain` attributes) that keeps the two
// apart, or the code typed into it would go on the block above.
Index block_start(const plat::AttributedString& string, const FenceLine& line,
                  plat::MutableAttributedString& block, const plat::ValueMap& plain) {
    if (line.lead != BlockLead::None || line.before == line.start) {
        if (line.start > 0 &&
            string.attributesAtIndex(line.start - 1).contains(KLPAttributeKey::custom_code_block))
            block.insertAttributedString(plat::AttributedString(QStringLiteral("\n"), plain), 0);
        return line.start;
    }
    // The line before keeps its own attributes on its end.
    plat::ValueMap attributes = string.attributesAtIndex(line.before - 1);
    attributes.remove(plat::AttributeKey::Attachment);
    block.insertAttributedString(plat::AttributedString(QStringLiteral("\n"), attributes), 0);
    return line.before;
}

} // namespace

KLPMarkdownIntergatedParser::KLPMarkdownIntergatedParser()
    : m_font_conversions(std::make_unique<KLPFontConversions>()) {}
KLPMarkdownIntergatedParser::~KLPMarkdownIntergatedParser() = default;

plat::ValueMap KLPMarkdownIntergatedParser::typing_attributes() const {
    std::lock_guard lock(m_mutex);
    return m_typing_attributes;
}

void KLPMarkdownIntergatedParser::setTyping_attributes(const plat::ValueMap& attributes) {
    std::lock_guard lock(m_mutex);
    m_typing_attributes = attributes;
}

std::shared_ptr<KLPTextViewProtocol> KLPMarkdownIntergatedParser::text_view() const {
    std::lock_guard lock(m_mutex);
    return m_text_view.lock();
}

void KLPMarkdownIntergatedParser::setText_view(const std::weak_ptr<KLPTextViewProtocol>& text_view) {
    std::lock_guard lock(m_mutex);
    m_text_view = text_view;
}

std::shared_ptr<plat::FileWrapper> KLPMarkdownIntergatedParser::assets_file_wrapper() const {
    std::lock_guard lock(m_mutex);
    return m_assets_file_wrapper.lock();
}

void KLPMarkdownIntergatedParser::setAssets_file_wrapper(const std::weak_ptr<plat::FileWrapper>& wrapper) {
    std::lock_guard lock(m_mutex);
    m_assets_file_wrapper = wrapper;
}

bool KLPMarkdownIntergatedParser::can_list(const plat::AttributedString& string, Range range) {
    return !KLPHeadingHelper::is_heading(string, range);
}

bool KLPMarkdownIntergatedParser::can_emphasise(const plat::AttributedString& string, Range range) {
    // Most marks stand in text without tags: a look at the runs' keys
    // settles those without building tag objects.
    range = util_cap_range(string, range);
    bool tagged = false;
    for (Index at = range.location; at < range.max() && !tagged;) {
        Range run;
        tagged = !string.attribute(KLPAttributeKey::custom_tag, at, &run).is_null();
        at = std::max(run.max(), at + 1);
    }
    return !tagged || !KLPTagHelper::is_tag(string, range);
}

void KLPMarkdownIntergatedParser::create_parsers(bool editing) {
    // The order is part of the behaviour: each rule sees the text as the
    // rules before it left it.
    m_escapes = !editing;
    if (!editing)
        add_escaping_rule();
    add_heading_rules(editing);
    add_list_rules(editing);
    // Quotes, any number of ">" (group 1) before white space and the text
    // (group 2): the text becomes a quote line and the marks go.
    add_rule(QStringLiteral(R"(^(\>{1,})\s+(.+)$)"), kLines,
             [this, editing](const RQTextCheckingResult& match, MutableAttributedString& string) {
                 const Range marks = match.rangeAtIndex(1);
                 const Range text = match.rangeAtIndex(2);
                 quote_text(string, {marks.location, text.location - marks.location}, text,
                            unsigned(marks.length), editing);
                 return result_of(KLPMarkdownParsedTypeQuote);
             });
    setLastRuleMarkers({QStringLiteral(">")});
    setLastRuleScanner(KLPMarkdownScanners::quote);
    add_link_rules(editing);
    add_enclosed_rules();
    add_block_rules(editing);
    if (!editing)
        add_unescaping_rule();
}

// Backslash escapes of pasted and imported Markdown ("\*" is an asterisk,
// never a mark). While the rules run, an escaped character stands in the
// text as a private-use stand-in that no rule reads as a mark, and the last
// rule turns it back. A private-use character the text already holds in the
// stand-ins' range is kept apart by a marker before it, so that it comes
// back as itself. Code keeps every character: its backslashes are text.
void KLPMarkdownIntergatedParser::add_escaping_rule() {
    // Code as the code rules below take it: a fenced block, or inline code
    // on one line.
    add_rule(QStringLiteral(R"(```[^`]+```|(`{1,2})[^\n\r`]+\1|\\[!-/:-@\[-`{-~]|[\x{E000}-\x{E07F}])"), 0,
             [](const RQTextCheckingResult& match,
                MutableAttributedString& string) -> std::shared_ptr<KLPMarkdownResult> {
                 const Range found = match.range();
                 const QStringView text = QStringView(string.string()).mid(found.location, found.length);
                 QString written;
                 if (text.at(0) == u'\\') {
                     // Inside an autolink a backslash is a character of the
                     // address.
                     if (in_autolink(string.string(), found.location))
                         return nullptr;
                     written = QChar(kEscapedBase + text.at(1).unicode());
                 } else {
                     // Code: its marks are characters, hidden from the rules
                     // after this one as escaped characters are.
                     Index fence = 0;
                     while (fence < 3 && fence < text.size() && text.at(fence) == u'`')
                         ++fence;
                     const auto hidden = [&](Index i) {
                         const QChar c = text.at(i);
                         const bool inside = i >= fence && i < text.size() - fence;
                         return inside && c.unicode() < 0x80 && c != u'`' && is_escapable(c);
                     };
                     // Most code holds neither marks nor stand-ins: it stays
                     // as it is, and nothing is built for it.
                     Index hidden_count = 0;
                     Index stand_ins = 0;
                     for (Index i = 0; i < text.size(); ++i) {
                         if (hidden(i))
                             ++hidden_count;
                         else if (is_stand_in_range(text.at(i)))
                             ++stand_ins;
                     }
                     if (hidden_count == 0 && stand_ins == 0)
                         return nullptr;
                     written.resize(text.size() + stand_ins);
                     QChar* out = written.data();
                     for (Index i = 0; i < text.size(); ++i) {
                         const QChar c = text.at(i);
                         if (hidden(i)) {
                             *out++ = QChar(kEscapedBase + c.unicode());
                             continue;
                         }
                         if (is_stand_in_range(c))
                             *out++ = QChar(kEscapedBase);
                         *out++ = c;
                     }
                 }
                 string.replaceCharactersInRange(found, written);
                 return result_of(KLPMarkdownParsedTypeEscaping);
             });
    setLastRuleScanner(KLPMarkdownScanners::escapes);
    markLastRuleLocal();
}

namespace {

// The one-character texts the unescaping rule writes, made once rather than
// for each character it gives back; only read once made.
struct Singles {
    static const Singles& shared() {
        static const Singles singles;
        return singles;
    }
    Singles() {
        for (char16_t i = 0; i < 0x80; ++i) {
            ascii[i] = QString(QChar(i));
            stand_ins[i] = QString(QChar(char16_t(kEscapedBase + i)));
        }
    }
    std::array<QString, 0x80> ascii;
    std::array<QString, 0x80> stand_ins;
};

} // namespace

void KLPMarkdownIntergatedParser::add_unescaping_rule() {
    add_rule(QStringLiteral(R"(\x{E000}[\x{E000}-\x{E07F}]|[\x{E021}-\x{E07E}])"), 0,
             [](const RQTextCheckingResult& match,
                MutableAttributedString& string) -> std::shared_ptr<KLPMarkdownResult> {
                 const Range found = match.range();
                 const QChar c = string.string().at(found.location + found.length - 1);
                 // A match ends in a stand-in: a kept one after its marker
                 // (two characters), else an escaped character.
                 if (!is_stand_in_range(c)) {
                     assert(false && "an unescaping match ends in a stand-in");
                     return nullptr;
                 }
                 const Singles& singles = Singles::shared();
                 const std::size_t at = c.unicode() - kEscapedBase;
                 string.replaceCharactersInRange(found, found.length == 2 ? singles.stand_ins[at]
                                                                          : singles.ascii[at]);
                 return result_of(KLPMarkdownParsedTypeUnescaping);
             });
    setLastRuleScanner(KLPMarkdownScanners::unescapes);
    markLastRuleLocal();
}

void KLPMarkdownIntergatedParser::passWillBegin() {
    // The view or its configuration may have changed since the last pass.
    m_heading_styles.clear();
    m_code_color.reset();
    m_list_line_attributes.clear();
    m_quote_line_attributes.reset();
    m_code_block_attributes.reset();
    *m_font_conversions = KLPFontConversions();
}

plat::ValueMap KLPMarkdownIntergatedParser::heading_attributes(unsigned outline_type) const {
    auto maker = m_heading_styles.find(outline_type);
    if (maker == m_heading_styles.end()) {
        const std::shared_ptr<KLPTextViewProtocol> view = text_view();
        maker = m_heading_styles
                    .emplace(outline_type, std::make_unique<KLPHeadingAttributesMaker>(
                                               outline_type, KLPHeadingHelper::heading_style_attributes(
                                                                 outline_type, configuration_of(view.get()))))
                    .first;
    }
    return maker->second->next();
}

const plat::Color& KLPMarkdownIntergatedParser::code_color() const {
    if (!m_code_color) {
        const std::shared_ptr<KLPTextViewProtocol> view = text_view();
        m_code_color = configuration_of(view.get())->code_block_color();
    }
    return *m_code_color;
}

void KLPMarkdownIntergatedParser::add_heading_rules(bool editing) {
    // "#" headings: the marks and any closing marks go; seven or more "#"
    // make a level-1 heading.
    add_rule(QStringLiteral("^\n?"
                            "?((#{1,}?[ \t]+)(.+))\n?"
                            "?$"),
             kLines, [this](const RQTextCheckingResult& match, MutableAttributedString& string) {
                 const Range whole = match.rangeAtIndex(1);
                 const Range marks = match.rangeAtIndex(2);
                 const Range title = match.rangeAtIndex(3);
                 const QStringView text(string.string());
                 const auto level = unsigned(text.mid(marks.location, marks.length).count(u'#'));
                 // The title goes in with its attributes, without a text
                 // of its own built for it.
                 const QString heading = heading_title(text.mid(title.location, title.length));
                 string.replaceCharactersInRange(whole, heading,
                                                 heading_attributes(heading_outline_type(level)));
                 return result_of(KLPMarkdownParsedTypeHeading);
             });
    setLastRuleMarkers({QStringLiteral("#")});
    setLastRuleScanner(KLPMarkdownScanners::heading);
    if (editing)
        return;
    // A line underlined with "=" or "-": a level-1 heading over a rule.
    add_rule(
        QStringLiteral("^(.+)\n((-|=){2,})\n?$"), kLines,
        [this](const RQTextCheckingResult& match,
               MutableAttributedString& string) -> std::shared_ptr<KLPMarkdownResult> {
            // A list item or a quote is no title: the line under it is
            // a rule.
            static const QRegularExpression block(QStringLiteral(R"(^[ \t]*([-+*]|\d+\.|>|\[[ x]?\])[ \t])"));
            if (block.match(text_of(string, match.rangeAtIndex(1))).hasMatch())
                return nullptr;
            string.replaceCharactersInRange(match.rangeAtIndex(2),
                                            KLPTextAttachmentHelper::attributedStringLine({}));
            // The title without the white space around it, as a "#"
            // heading has it.
            const Range line = match.rangeAtIndex(1);
            const QString title = util_trim(text_of(string, line));
            if (title.isEmpty())
                string.setAttributes(heading_attributes(10), line);
            else
                string.replaceCharactersInRange(line, plat::AttributedString(title, heading_attributes(10)));
            return result_of(KLPMarkdownParsedTypeUnderlinedHeading);
        });
    setLastRuleMarkers({QStringLiteral("\n-"), QStringLiteral("\n=")});
    setLastRuleScanner(KLPMarkdownScanners::underlined_heading);
}

bool KLPMarkdownIntergatedParser::list_text(MutableAttributedString& string, Range lead, Range range,
                                            unsigned list_type, unsigned level, bool editing) const {
    // A number too long to be a list number keeps its line as text: the
    // lead would go and its digits with it.
    if (list_type == KLPListTypeOrdered && written_digits(string, range).length > kListNumberDigits)
        return false;
    // Only an item that holds a heading's mark needs the heading tests.
    const bool marked = may_hold_heading(string, {lead.location, range.max() - lead.location});
    if (marked) {
        // A pasted item runs on over the lines after it, but never into a
        // heading an earlier rule made of a "#" line.
        if (!editing)
            if (const std::optional<Index> heading = first_heading_line_inside(string, range))
                range.length = *heading - range.location;
        if (!can_list(string, range))
            return false;
    }
    // While typing, a trailing space is where the next word begins.
    if (!editing)
        range = drop_trailing_blanks(string, range);
    const std::optional<std::int64_t> written =
        list_type == KLPListTypeOrdered ? written_number(string, range) : std::nullopt;
    auto shared = m_list_line_attributes.find(list_type);
    if (shared == m_list_line_attributes.end()) {
        plat::ValueMap line_attributes =
            KLPListHelper::util_list_line_attributes(list_type, typing_attributes());
        plat::ValueMap symbol_attributes = KLPListHelper::util_list_symbol_attributes(line_attributes);
        shared = m_list_line_attributes
                     .emplace(list_type, std::pair(std::move(line_attributes), std::move(symbol_attributes)))
                     .first;
    }
    const auto& [line_attributes, symbol_attributes] = shared->second;
    // A numbered item that does not continue a numbered line starts its list
    // at the number it was written with ("14. ..." is item 14); items after
    // it count on from there, as in any Markdown reader.
    const bool restarts = written && !follows_number(string, range);
    const auto restart = [&](const std::shared_ptr<KLPListSymbolTextAttachment>& symbol) {
        if (restarts)
            if (const auto number = KLPNumberTextAttachment::of(symbol))
                number->setNumber(*written);
    };
    // The lead goes only where its text became a list line: a refused item
    // keeps its mark.
    const bool drops_lead = !marked || can_list(string, lead);
    // Mostly the item is plain text, made a list line in place.
    if (const std::shared_ptr<KLPListSymbolTextAttachment> symbol =
            KLPListHelper::util_make_plain_markdown_list(
                string, list_type,
                drops_lead ? Range{lead.location, range.location - lead.location} : Range{range.location, 0},
                range, line_attributes, symbol_attributes)) {
        restart(symbol);
        return true;
    }
    plat::MutableAttributedString line = KLPListHelper::util_create_markdown_list(
        string, list_type, int(level), line_attributes, editing, range, &line_attributes, &symbol_attributes);
    restart(line.attribute(plat::AttributeKey::Attachment, 0).to_object_as<KLPListSymbolTextAttachment>());
    if (drops_lead)
        range = {lead.location, range.max() - lead.location};
    string.replaceCharactersInRange(range, std::move(line));
    return true;
}

void KLPMarkdownIntergatedParser::quote_text(MutableAttributedString& string, Range lead, Range range,
                                             unsigned level, bool editing) const {
    if (!editing)
        range = drop_trailing_blanks(string, range);
    if (!m_quote_line_attributes)
        m_quote_line_attributes = KLPBlockQuoteHelper::util_quote_line_attributes(typing_attributes());
    const plat::ValueMap& line_attributes = *m_quote_line_attributes;
    // Mostly the quoted text is one run with no key of its own beyond the
    // line's: it (and the line end a pasted quote takes along) is restyled
    // in place and the tab put in front, rather than the line made anew.
    if (range.length > 0 && string.characterAtIndex(range.location) != u'#') {
        Range run;
        const plat::ValueMap own = string.attributesAtIndex(range.location, &run);
        bool plain = run.max() >= range.max();
        for (auto it = own.cbegin(); plain && it != own.cend(); ++it)
            plain = line_attributes.contains(it.key());
        if (plain) {
            // The tab, the text and its line end in place of the marks and
            // the text, in one edit.
            const Index end = editing ? 0 : line_end_length_in(string, range.max());
            QVarLengthArray<char16_t, 256> line;
            line.append(u'\t');
            const QStringView characters =
                QStringView(string.string()).mid(range.location, range.length + end);
            line.append(characters.utf16(), characters.size());
            string.replaceCharactersInRange({lead.location, range.max() + end - lead.location},
                                            QStringView(line.data(), line.size()), line_attributes);
            return;
        }
    }
    plat::MutableAttributedString quote = KLPBlockQuoteHelper::util_create_markdown_quote(
        string, int(level), line_attributes, range, &line_attributes);
    // A quoted "#" line is a heading inside the quote.
    if (range.length > 0 && string.characterAtIndex(range.location) == u'#') {
        static const QRegularExpression quoted_heading(QStringLiteral("^(#+)[ \t]+(.+)$"));
        const QRegularExpressionMatch heading = quoted_heading.match(text_of(string, range));
        if (heading.hasMatch()) {
            const QString title = heading_title(heading.captured(2));
            if (!title.isEmpty()) {
                quote = plat::MutableAttributedString(QStringLiteral("\t") + title, line_attributes);
                quote.addAttributes(
                    heading_attributes(heading_outline_type(unsigned(heading.capturedLength(1)))),
                    {1, title.size()});
                quote.addAttributes(KLPBlockQuoteHelper::quote_attributes(), util_attr_full_range(quote));
            }
        }
    }
    // Pasted and imported quotes take their line end along, as list items
    // do: the lines of one quote make one run, and the quote's paragraph
    // ends where its line does.
    if (!editing) {
        const Index end = line_end_length_in(string, range.max());
        if (end > 0)
            quote.appendString(string.substring({range.max(), end}), quote.attributesAtIndex(0));
        range.length += end;
    }
    string.replaceCharactersInRange(range, std::move(quote));
    string.deleteCharactersInRange(lead);
}

void KLPMarkdownIntergatedParser::add_list_rules(bool editing) {
    // Horizontal rules first: "***" and "- - -" are no list lines.
    add_rule(QStringLiteral("^(( ?(-|\\*|_)[ \t]*){3,}+[ \t]*)$"), kLines,
             [](const RQTextCheckingResult& match, MutableAttributedString& string) {
                 string.replaceCharactersInRange(match.rangeAtIndex(1),
                                                 KLPTextAttachmentHelper::attributedStringLine({}));
                 return result_of(KLPMarkdownParsedTypeHorizontalRule);
             });
    setLastRuleMarkers({QStringLiteral("-"), QStringLiteral("*"), QStringLiteral("_")});
    setLastRuleScanner(KLPMarkdownScanners::horizontal_rule);

    // The list rules of the lead family (group 1 the lead, group 2 the
    // item's text, the level the lead's length), each made one edit.
    const auto add_item_rule =
        [this, editing](const QString& pattern,
                        std::function<unsigned(const MutableAttributedString&, Range)> type) {
            add_rule(pattern, kLines,
                     [this, editing, type = std::move(type)](const RQTextCheckingResult& match,
                                                             MutableAttributedString& string) {
                         const Range lead = match.rangeAtIndex(1);
                         const Range text = match.rangeAtIndex(2);
                         if (!list_text(string, {lead.location, text.location - lead.location}, text,
                                        type(string, text), unsigned(lead.length), editing))
                             return std::shared_ptr<KLPMarkdownResult>();
                         return result_of(KLPMarkdownParsedTypeList);
                     });
        };
    const auto of_type = [](unsigned list_type) {
        return [list_type](const MutableAttributedString&, Range) { return list_type; };
    };
    if (editing) {
        // While typing, "- " and "+ " (and an indented "*") start a checkbox
        // line; only a "*" at the very start of the line starts a bullet.
        add_item_rule(QStringLiteral(R"(^([ \t]*[\*\+\-]{1})[ \t]+(.+)$)"),
                      [](const MutableAttributedString& string, Range range) -> unsigned {
                          const Index line_start = util_str_line_range(string.string(), range).location;
                          return string.string().at(line_start) == u'*' ? KLPListTypeUnordered
                                                                        : KLPListTypeCheckbox;
                      });
        setLastRuleScanner(KLPMarkdownScanners::bullet_line);
        add_item_rule(QStringLiteral(R"(^([ \t]*\d+)\.[ \t]+(.+)$)"), of_type(KLPListTypeOrdered));
        setLastRuleScanner(KLPMarkdownScanners::numbered_line);
        add_item_rule(QStringLiteral(R"(^([ \t]*\[[ |x]{0,1}\]{1})[ \t]+(.+)$)"),
                      of_type(KLPListTypeCheckbox));
        setLastRuleScanner(KLPMarkdownScanners::checkbox_line);
        return;
    }
    const auto item = [](const QString& lead) { return lead + kStandardItemBody + kStandardItemEnd; };
    // The bullet marks are "+", "*" and "-"; a line that begins with a bar
    // is a table row, never a bullet.
    add_item_rule(item(QStringLiteral(R"(^([ \t]*[+*-]{1}))")), of_type(KLPListTypeUnordered));
    setLastRuleScanner(KLPMarkdownScanners::bullet_item);
    add_item_rule(item(QStringLiteral(R"(^([ \t]*\[[ |x]{0,1}\]{1}))")), of_type(KLPListTypeCheckbox));
    setLastRuleScanner(KLPMarkdownScanners::checkbox_item);
    add_item_rule(item(QStringLiteral(R"(^([ \t]*\d+)\.)")), of_type(KLPListTypeOrdered));
    setLastRuleScanner(KLPMarkdownScanners::numbered_item);
}

QString KLPMarkdownIntergatedParser::as_text(const QString& text) const {
    if (!m_escapes)
        return text;
    QString hidden;
    hidden.reserve(text.size());
    for (QChar c : text)
        hidden += is_escapable(c) ? QChar(kEscapedBase + c.unicode()) : c;
    return hidden;
}

void KLPMarkdownIntergatedParser::link(MutableAttributedString& string, Range range, const QUrl& url) const {
    // A link around a linked picture ("[![alt](picture)](page)") cannot
    // hold both addresses on one text: the picture keeps its own, and the
    // outer address follows it as a link of its own.
    if (range.length > 0 && holds_key(string, plat::AttributeKey::Link, range)) {
        const QString address = as_text(url.toString());
        plat::ValueMap attributes = string.attributesAtIndex(range.max() - 1);
        attributes.remove(plat::AttributeKey::Link);
        string.insertAttributedString(plat::AttributedString(u' ' + address, attributes), range.max());
        range = {range.max() + 1, address.size()};
    }
    string.addAttribute(plat::AttributeKey::Link, plat::url_value(url), range);
}

std::optional<plat::AttributedString>
KLPMarkdownIntergatedParser::assets_attachment(const QString& address) const {
    static const QString prefix = QStringLiteral("assets/");
    if (!address.startsWith(prefix))
        return std::nullopt;
    const std::shared_ptr<plat::FileWrapper> assets = assets_file_wrapper();
    if (!assets)
        return std::nullopt;
    // Only a child the folder itself holds under exactly that name: the
    // address never becomes a path of its own.
    const std::shared_ptr<plat::FileWrapper> child =
        assets->file_wrappers().value(address.mid(prefix.size()));
    if (!child)
        return std::nullopt;
    const QString path = util_url_for_filewrapper(*child);
    if (path.isEmpty())
        return std::nullopt;
    plat::Error error;
    plat::AttributedString attachment =
        KLPTextAttachmentHelper::attributedString({QUrl::fromLocalFile(path)}, typing_attributes(), &error);
    if (attachment.length() == 0)
        return std::nullopt;
    return attachment;
}

// The text a link shows: its own, or, when it has none, its address, so
// that the link stays in the text.
Range KLPMarkdownIntergatedParser::link_text(MutableAttributedString& string, Range range,
                                             const QString& address) const {
    if (range.length > 0 || address.isEmpty())
        return range;
    // The address takes the attributes of the text it stands in: those
    // before it on its line, else those after it.
    const QString& s = string.string();
    plat::ValueMap attributes = typing_attributes();
    if (range.location > 0 && !is_line_end(s.at(range.location - 1)))
        attributes = string.attributesAtIndex(range.location - 1);
    else if (range.location < s.size() && !is_line_end(s.at(range.location)))
        attributes = string.attributesAtIndex(range.location);
    attributes.remove(plat::AttributeKey::Link);
    const QString shown = as_text(address);
    string.insertAttributedString(plat::AttributedString(shown, attributes), range.location);
    return {range.location, shown.size()};
}

void KLPMarkdownIntergatedParser::add_link_rules(bool editing) {
    addImageParsingWithLinkFormattingBlock(
        [this](MutableAttributedString& string, Range range, const QString& written) {
            const QString address = markdown_address(written);
            if (plat::ImageCatalog::shared().image_named(address)) {
                plat::Error error;
                const plat::AttributedString image =
                    KLPTextAttachmentHelper::attributedString_paths({address}, typing_attributes(), &error);
                if (image.length() > 0) {
                    string.replaceCharactersInRange(range, image);
                    return;
                }
            }
            if (const std::optional<plat::AttributedString> attachment = assets_attachment(address)) {
                string.replaceCharactersInRange(range, *attachment);
                return;
            }
            // A picture that cannot be shown keeps its address as the link of
            // its alternative text, whether the address is absolute or not.
            if (const std::optional<QUrl> url = address_url(address))
                link(string, link_text(string, range, address), *url);
            else if (!address.isEmpty())
                put_back_marks(string, range, written, true);
        });
    setLastRuleMarkers({QStringLiteral("![")});
    markLastRuleLocal();
    addLinkParsingWithLinkFormattingBlock_inPlaceBlock(
        [this](MutableAttributedString& string, Range range, const QString& written) {
            const QString address = markdown_address(written);
            if (const std::optional<plat::AttributedString> attachment = assets_attachment(address)) {
                string.replaceCharactersInRange(range, *attachment);
                return;
            }
            if (const std::optional<QUrl> url = address_url(address))
                link(string, link_text(string, range, address), *url);
            else if (!address.isEmpty())
                put_back_marks(string, range, written, false);
        },
        [this](MutableAttributedString& string, Range match, Range text, const QString& written) {
            // Mostly a link is a text with an address that is no asset,
            // lying in one run with its marks, and with no link of its own:
            // its text takes the run's attributes and the link in place of
            // the whole match, in one edit.
            if (text.length == 0)
                return false;
            Range run;
            plat::ValueMap attributes = string.attributesAtIndex(match.location, &run);
            if (run.max() < match.max() || attributes.contains(plat::AttributeKey::Link))
                return false;
            const QString address = markdown_address(written);
            if (assets_file_wrapper() && address.startsWith(QStringLiteral("assets/")))
                return false;
            const std::optional<QUrl> url = address_url(address);
            if (!url)
                return false;
            attributes.insert(plat::AttributeKey::Link, plat::url_value(*url));
            string.replaceCharactersInRange(
                match, QStringView(string.string()).mid(text.location, text.length), attributes);
            return true;
        });
    setLastRuleMarkers({QStringLiteral("](")});
    markLastRuleLocal();
    // Bare addresses. A link that is already there is no new find: typing
    // on a line that holds one must not make an empty undo step each time.
    addParsingRuleWithLinkDetector(
        [this, editing](const RQTextCheckingResult& match,
                        MutableAttributedString& string) -> std::shared_ptr<KLPMarkdownResult> {
            if (!KLPOrvaneEngine::shared().automatic_link_detection())
                return nullptr;
            const Range range = match.range();
            const std::optional<QUrl> url = address_url(unescaped(match.link));
            if (!url)
                return nullptr;
            switch (links_on_address(string, range, *url)) {
            case LinksOnAddress::None:
                // While the caret ends the word that holds the address, its next
                // key may lengthen it: "https://e" and "https://example." are
                // where "https://example.org" passes on its way. The link is
                // made once the word is left behind (a space, a line end), so
                // typing an address makes one undo step rather than one per key.
                if (editing && caret_ends_word_of(string, range))
                    return nullptr;
                break;
            case LinksOnAddress::Partial:
                // Made from what the address was before it grew (typed on at its
                // end, or in its middle): made again over all of it.
                string.removeAttribute(plat::AttributeKey::Link, range);
                break;
            case LinksOnAddress::Whole:
            case LinksOnAddress::Other:
                return nullptr;
            }
            string.addAttribute(plat::AttributeKey::Link, plat::url_value(*url), range);
            return result_of(KLPMarkdownParsedTypeLink);
        });
    markLastRuleLocal();
    markLastRuleKeepsCharacters();
}

bool KLPMarkdownIntergatedParser::caret_ends_word_of(const plat::AttributedString& string,
                                                     Range address) const {
    const std::shared_ptr<KLPTextViewProtocol> view = text_view();
    if (!view)
        return false;
    const Range selection = view->klp_selected_range();
    if (selection.length != 0 || selection.location < address.max() || selection.location > string.length())
        return false;
    const QStringView after =
        QStringView(string.string()).mid(address.max(), selection.location - address.max());
    return std::none_of(after.begin(), after.end(), [](QChar c) { return c.isSpace(); });
}

std::shared_ptr<KLPMarkdownResult>
KLPMarkdownIntergatedParser::enclosed_word(const RQTextCheckingResult& match, MutableAttributedString& string,
                                           KLPTextViewProtocol* text_view, const QString& md_key) {
    return enclosed_word(match, string, configuration_of(text_view)->code_block_color(), md_key, nullptr);
}

namespace {

// What enclosed_word does, answering nothing: a pass's enclosed rules tell
// from the text whether it changed, and make a result only then.
void enclose_word(const RQTextCheckingResult& match, MutableAttributedString& string,
                  const plat::Color& code_color, const QString& md_key, KLPFontConversions* conversions) {
    const Range open = match.rangeAtIndex(1);
    const Range text = match.rangeAtIndex(2);
    const Range close = match.rangeAtIndex(3);
    const QStringView all = QStringView(string.string()).mid(text.location, text.length);
    const bool one_line = std::none_of(all.begin(), all.end(), [](QChar c) {
        return c.unicode() < 0x80 ? c == u'\n' || c == u'\r' : plat::is_line_terminator(c.unicode());
    });
    // A blank text, or one with a blank line inside it, keeps its marks.
    const Index lead = blank_lead(all);
    if (lead >= all.size())
        return;
    const Index trail = blank_trail(all);
    if (!one_line) {
        // (One line that is not blank as a whole has no blank line.)
        const QStringView trimmed = all.mid(lead, all.size() - lead - trail);
        for (const QStringView line : trimmed.tokenize(u'\n'))
            if (blank_lead(line) >= line.size())
                return;
    }

    // The common case, one line without white space at its ends that lies
    // in one run with its marks: the marks go and the text takes its new
    // dictionary in one edit, which splits the run in place.
    if (one_line && lead == 0 && trail == 0 && conversions) {
        Range run;
        const plat::ValueMap own = string.attributesAtIndex(open.location, &run);
        if (run.max() >= close.max()) {
            plat::ValueMap to = own;
            if (md_key == md_strong)
                to = conversions->toggled_attributes(own, plat::BoldTrait);
            else if (md_key == md_emph)
                to = conversions->toggled_attributes(own, plat::ItalicTrait);
            else if (md_key == md_strike)
                to = conversions->with_attribute(own, plat::AttributeKey::StrikethroughStyle, 1);
            else if (md_key == md_code_word)
                to = conversions->with_attribute(own, plat::AttributeKey::BackgroundColor,
                                                 conversions->color_value(code_color));
            string.replaceCharactersInRange({open.location, close.max() - open.location}, all, to);
            return;
        }
    }

    // The formatting covers the text of each line, not the white space at
    // its ends nor the line ends: that is where the marks go back on export.
    const auto format = [&](Range line) {
        const QStringView part = QStringView(string.string()).mid(line.location, line.length);
        const Index part_lead = blank_lead(part);
        const Index part_trail = blank_trail(part);
        if (part_lead + part_trail >= line.length)
            return;
        const Range run{line.location + part_lead, line.length - part_lead - part_trail};
        if (md_key == md_strong)
            KLPEmphasisHelper::util_emphasis_bold_range(string, run, conversions);
        else if (md_key == md_emph)
            KLPEmphasisHelper::util_emphasis_italic_range(string, run, conversions);
        else if (md_key == md_strike)
            KLPEmphasisHelper::util_emphasis_strike_range(string, run, conversions);
        else if (md_key == md_code_word)
            KLPEmphasisHelper::util_emphasis_code_word_color(string, code_color, run, conversions);
    };
    // Most texts are one line; the lines of others are all found before the
    // first of them changes.
    if (one_line) {
        format(text);
    } else {
        for (const Range line : lines_inside(all, {0, text.length}))
            format({text.location + line.location, line.length});
    }
    string.deleteCharactersInRange(open);
    string.deleteCharactersInRange({close.location - open.length, close.length});
}

// Underscores with a letter or digit on their outer side ("max_retry_count")
// are part of a word, not emphasis: names typed in a note keep them. Stars
// emphasise inside words as before.
bool underscores_inside_a_word(const QString& text, const RQTextCheckingResult& match) {
    const Range open = match.rangeAtIndex(1);
    const Range close = match.rangeAtIndex(3);
    if (open.length == 0 || text.at(open.location) != u'_')
        return false;
    const auto word_character = [&text](Index at) {
        return at >= 0 && at < text.size() && text.at(at).isLetterOrNumber();
    };
    return word_character(open.location - 1) || word_character(close.max());
}

} // namespace

std::shared_ptr<KLPMarkdownResult>
KLPMarkdownIntergatedParser::enclosed_word(const RQTextCheckingResult& match, MutableAttributedString& string,
                                           const plat::Color& code_color, const QString& md_key,
                                           KLPFontConversions* conversions) {
    enclose_word(match, string, code_color, md_key, conversions);
    return std::make_shared<KLPMarkdownResult>();
}

void KLPMarkdownIntergatedParser::add_enclosed_rules() {
    // A run formatted with its marks gone yields a result of `kind`; a run
    // left alone yields none, so a pass that changed nothing records nothing.
    const auto enclosed = [this](const QString& md_key, unsigned kind, bool check_tag) -> RQParsingBlock {
        return [this, md_key, kind,
                check_tag](const RQTextCheckingResult& match,
                           MutableAttributedString& string) -> std::shared_ptr<KLPMarkdownResult> {
            if (check_tag && !can_emphasise(string, match.range()))
                return nullptr;
            // Marks with white space on their inner side ("5 * 3 * 2") are
            // characters, not emphasis.
            if (md_key != md_code_word) {
                const Range inner = match.rangeAtIndex(2);
                if (string.string().at(inner.location).isSpace() ||
                    string.string().at(inner.max() - 1).isSpace())
                    return nullptr;
                if (underscores_inside_a_word(string.string(), match))
                    return nullptr;
            }
            const Index before = string.length();
            enclose_word(match, string, code_color(), md_key, m_font_conversions.get());
            if (string.length() == before)
                return nullptr;
            return result_of(kind);
        };
    };
    add_rule(QStringLiteral(R"((\*\*|__)(.+?)(\1))"), kLines,
             enclosed(md_strong, KLPMarkdownParsedTypeStrong, true));
    setLastRuleMarkers({QStringLiteral("**"), QStringLiteral("__")});
    setLastRuleScanner(KLPMarkdownScanners::strong);
    markLastRuleLocal();
    const RQParsingBlock emphasis = enclosed(md_emph, KLPMarkdownParsedTypeEmphasis, true);
    add_rule(QStringLiteral(R"((\*|_)(.+?)(\1))"), kLines,
             [emphasis](const RQTextCheckingResult& match,
                        MutableAttributedString& string) -> std::shared_ptr<KLPMarkdownResult> {
                 const QStringView found =
                     QStringView(string.string()).mid(match.range().location, match.range().length);
                 if (found.startsWith(u"**") || found.startsWith(u"__"))
                     return nullptr;
                 return emphasis(match, string);
             });
    setLastRuleMarkers({QStringLiteral("*"), QStringLiteral("_")});
    setLastRuleScanner(KLPMarkdownScanners::emphasis);
    markLastRuleLocal();
    add_rule(QStringLiteral(R"((~~)(.+?)(~~))"), kLines | kDotAll,
             enclosed(md_strike, KLPMarkdownParsedTypeStrikethrough, true));
    setLastRuleMarkers({QStringLiteral("~~")});
    setLastRuleScanner(KLPMarkdownScanners::strike);
    markLastRuleLocal();
    // Inline code is code even inside a tag.
    add_rule(QStringLiteral(R"([^`]??(`{1,2})([^\n\r`]+)(\1)[^`]??)"), kLines | kDotAll,
             enclosed(md_code_word, KLPMarkdownParsedTypeInlineCode, false));
    setLastRuleMarkers({QStringLiteral("`")});
    setLastRuleScanner(KLPMarkdownScanners::inline_code);
    markLastRuleLocal();
}

void KLPMarkdownIntergatedParser::add_block_rules(bool editing) {
    // A fenced code block on one match. The expression may take in the
    // character before the opening fence or after the closing one: only the
    // fences and what lies between them become the block, so the line before
    // keeps its end. The line end after the opening fence belongs to that
    // fence (the block builder drops it); the one after a closing fence on a
    // line of its own belongs to the block's last line, so that the block
    // ends with exactly one line end and the line after it keeps its place.
    //
    // A block is lines of its own. An opening fence after text on its line
    // starts a new line; one after a list item's or quote's lead (an item or
    // quote holding nothing else) takes the place of that lead, and the
    // quote marks in front of the code's lines go, as they are the quote's.
    // Text after the closing fence goes on on the next line.
    add_rule(QStringLiteral(R"([^`]??(`{3})([^`]+)(\1)[^`]??)"), kLines | kDotAll,
             [this](const RQTextCheckingResult& match, MutableAttributedString& string) {
                 const Range open = match.rangeAtIndex(1);
                 Range code = match.rangeAtIndex(2);
                 Range close = match.rangeAtIndex(3);
                 const FenceLine line = fence_line(string, open.location);
                 if (line.lead == BlockLead::Quote) {
                     const Index removed = drop_quote_marks(string, code);
                     code.length -= removed;
                     close.location -= removed;
                 }
                 const QString& text = string.string();
                 if (!m_code_block_attributes)
                     m_code_block_attributes =
                         KLPCodeBlockHelper::util_code_block_line_attributes(typing_attributes());
                 // The typing attributes are in the block's attributes.
                 plat::MutableAttributedString block = KLPCodeBlockHelper::util_create_markdown_code_block(
                     string, {}, code, &*m_code_block_attributes);
                 const Index start = block_start(string, line, block, typing_attributes());
                 Range replaced{start, close.max() - start};
                 const bool fence_alone = is_line_end(text.at(close.location - 1));
                 Index after = close.max();
                 while (after < text.size() && (text.at(after) == u' ' || text.at(after) == u'\t'))
                     ++after;
                 const Index end_length = line_end_length(text, after);
                 if (fence_alone && end_length > 0) {
                     if (!is_line_end(block.string().back()))
                         block.appendString(QStringView(text).mid(after, end_length),
                                            block.attributesAtIndex(block.length() - 1));
                     replaced.length = after + end_length - replaced.location;
                 } else if (after < text.size() && end_length == 0) {
                     if (!is_line_end(block.string().back()))
                         block.appendString(u"\n", block.attributesAtIndex(block.length() - 1));
                     replaced.length = after - replaced.location;
                 }
                 string.replaceCharactersInRange(replaced, std::move(block));
                 return result_of(KLPMarkdownParsedTypeCodeBlock);
             });
    setLastRuleMarkers({QStringLiteral("```")});
    setLastRuleScanner(KLPMarkdownScanners::fenced_code);
    markLastRuleLocal();
    add_rule(KLPMarkdownPatterns::table(), kLines,
             [this](const RQTextCheckingResult& match, MutableAttributedString& string) {
                 parse_table(*this, match, string);
                 return result_of(KLPMarkdownParsedTypeTable);
             });
    // A table reads what the rules before it found inside it.
    markLastRuleWholeText();
    setLastRuleMarkers({QStringLiteral("---")});
    // Its rows hold bars, which no rule before it writes.
    setLastRuleRequiredMarkers({QStringLiteral("|")});
    // The opening fence of a code block being typed: an empty block, which
    // the code typed next fills. It too is a line of its own, or Markdown
    // could not write it back: it takes the place of a list item's or
    // quote's lead alone, and starts a new line after text. Blanks after the
    // fence go, and text after it goes on on the next line; while typing,
    // what follows the fence stays as it is, so that the insertion point
    // right after the fence stays in the block.
    add_rule(
        QStringLiteral("(```)"), kLines | kDotAll,
        [this, editing](const RQTextCheckingResult& match, MutableAttributedString& string) {
            const Range fence = match.rangeAtIndex(1);
            const FenceLine line = fence_line(string, fence.location);
            plat::MutableAttributedString block = KLPCodeBlockHelper::util_create_markdown_code_block_instant(
                string, typing_attributes(), fence);
            const Index start = block_start(string, line, block, typing_attributes());
            const QString& text = string.string();
            Index after = fence.max();
            while (!editing && after < text.size() && (text.at(after) == u' ' || text.at(after) == u'\t'))
                ++after;
            if (!editing && after < text.size() && line_end_length(text, after) == 0)
                block.appendString(u"\n", block.attributesAtIndex(block.length() - 1));
            const bool own_line_end = after < text.size() && line_end_length(text, after) > 0;
            const plat::ValueMap block_attributes = block.attributesAtIndex(block.length() - 1);
            const Index end = start + block.length();
            string.replaceCharactersInRange({start, after - start}, std::move(block));
            // The line end is the block's now: a list item's or quote's
            // style on it would make the block's line part of them.
            Index next_line = end;
            if (own_line_end) {
                const Index end_length = line_end_length(string.string(), end);
                string.setAttributes(block_attributes, {end, end_length});
                next_line += end_length;
            }
            if (!editing)
                end_item_lines(string, next_line);
            return result_of(KLPMarkdownParsedTypeCodeBlock);
        });
    setLastRuleMarkers({QStringLiteral("```")});
    markLastRuleLocal();
}

void KLPMarkdownIntergatedParser::parse_table(KLPMarkdownIntergatedParser& parser,
                                              const RQTextCheckingResult& match,
                                              MutableAttributedString& string) {
    const Range found = match.range();
    const std::vector<FoundResult> inside = parser.klp_results_inside(found);

    plat::ValueList headers;
    plat::ValueList rows;
    int number = 0;
    // The lines and the results inside are both in order, so one walk over
    // the results serves every line: a result that starts before a line
    // lies in no later line either.
    std::size_t next = 0;
    for (const Range line : util_line_ranges(string.string(), found)) {
        ++number;
        const QString text = text_of(string, line);
        if (number == 1) {
            for (const QString& cell : table_cells(text))
                headers << plat::Value(cell);
            continue;
        }
        if (number == 2)
            continue;
        QString copy = text;
        while (next < inside.size() && inside[next].range.location < line.location)
            ++next;
        for (std::size_t i = next; i < inside.size(); ++i) {
            const Range run = inside[i].range;
            if (run.location >= line.max())
                break;
            if (!line.contains(run))
                continue;
            // White space at the run's ends (the inline-code rule takes in the
            // character before its marks) stays outside the tags.
            const QString found_text = text_of(string, run);
            const Index lead =
                util_trim_start_charset(found_text, plat::CharacterSet::whitespace_and_newline());
            const Index trail =
                util_trim_end_charset(found_text, plat::CharacterSet::whitespace_and_newline());
            if (lead + trail >= run.length)
                continue;
            const Index at = run.location + lead - line.location + (copy.size() - text.size());
            const Index length = run.length - lead - trail;
            copy.replace(at, length, wrap_for_table(inside[i].type, copy.mid(at, length)));
        }
        plat::ValueList cells;
        for (const QString& cell : table_cells(copy))
            cells << plat::Value(cell);
        rows << plat::Value(cells);
    }

    auto table = std::make_shared<KLPSimpleTableViewTextAttachment>();
    table->populate_josn({{QStringLiteral("headers"), headers}, {QStringLiteral("rows"), rows}});
    string.replaceCharactersInRange(found, plat::AttributedString::attributedStringWithAttachment(table));
}
