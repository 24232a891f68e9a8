#include "Orvane/Core/Export/KLPMarkdownExportHelper.h"

#include "Orvane/Core/Attachments/KLPLineTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Export/KLPTextExportSupport.h"
#include "Orvane/Core/Formatting/KLPListHelper.h"
#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPAttachmentProtocols.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/LinkDetector.h"
#include "Platform/Text/MutableAttributedString.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <map>
#include <optional>
#include <type_traits>
#include <vector>

namespace {

using plat::Index;
using plat::Range;
namespace Key = plat::AttributeKey;

// The copy the walk changes. It keeps the visited run's bounds in step with
// every change of characters the rules make: text put in at the run's start
// goes before it, text put in at its end stays after it.
class WalkText final : public plat::MutableAttributedString {
public:
    explicit WalkText(const plat::AttributedString& text) : MutableAttributedString(text) {}

    Index start = 0;
    Index end = 0;
    // Where the last range of each inline attribute that a rule wrote ends:
    // marks written inside such a range split it, and what follows them is
    // the same range, already written, not one of its own.
    std::map<QString, Index> written_until;

protected:
    void edited(unsigned mask, Range range, Index delta) override {
        if (!(mask & plat::TextStorageEditedCharacters))
            return;
        const Index changed_end = range.location + range.length;
        // Text put in inside a written range stays in it; text that replaced
        // the range's end is not written yet.
        for (auto& [key, until] : written_until)
            if (until > changed_end)
                until += delta;
            else if (until > range.location)
                until = range.location;
        if (start >= changed_end)
            start += delta;
        else if (start > range.location)
            start = range.location;
        if (end > range.location)
            end = end >= changed_end ? end + delta : changed_end + delta;
    }
};

// The range less its last character when that is a line end.
Range trimmed_range(const plat::AttributedString& text, Range range) {
    if (range.length > 0 && klp_export::is_line_end(text.string().at(range.location + range.length - 1)))
        --range.length;
    return range;
}

// The lines of `range`, each with its line end ("\r\n" is one).
std::vector<Range> lines_of(const QString& s, Range range) {
    std::vector<Range> lines;
    const Index stop = range.location + range.length;
    Index begin = range.location;
    for (Index i = range.location; i < stop; ++i) {
        if (!klp_export::is_line_end(s.at(i)))
            continue;
        if (s.at(i) == u'\r' && i + 1 < stop && s.at(i + 1) == u'\n')
            ++i;
        lines.push_back({begin, i + 1 - begin});
        begin = i + 1;
    }
    if (begin < stop)
        lines.push_back({begin, stop - begin});
    return lines;
}

Index line_end_length(const QString& s, Range line) {
    const Index last = line.location + line.length - 1;
    if (line.length == 0 || !klp_export::is_line_end(s.at(last)))
        return 0;
    return line.length > 1 && s.at(last) == u'\n' && s.at(last - 1) == u'\r' ? 2 : 1;
}

// Takes the white space off both ends of the characters of `text` from
// `start` on.
void trim_written_item(plat::MutableAttributedString& text, Index start) {
    Index end = text.length();
    while (end > start && text.characterAtIndex(end - 1).isSpace())
        --end;
    if (end < text.length())
        text.deleteCharactersInRange({end, text.length() - end});
    Index first = start;
    while (first < end && text.characterAtIndex(first).isSpace())
        ++first;
    if (first > start)
        text.deleteCharactersInRange({start, first - start});
}

// The quote's own face (the traits of the font its line starts with) is
// no emphasis: it goes from the fonts of `text`, and a font left with no
// trait of its own goes altogether. Bold and italic beyond the face stay,
// for the inline rules to write.
void without_face(plat::MutableAttributedString& text, plat::FontTraits face) {
    for (Index at = 0; at < text.length();) {
        Range run;
        const auto font = plat::font_of(text.attribute(Key::Font, at, &run));
        at = run.location + run.length;
        if (!font)
            continue;
        const plat::FontTraits own = font->traits() & (plat::BoldTrait | plat::ItalicTrait) & ~face;
        if (own == 0) {
            text.removeAttribute(Key::Font, run);
            continue;
        }
        if ((font->traits() & face) != 0)
            if (const auto plain = plat::FontManager::shared().convert_font_to_not_have_trait(*font, face))
                text.addAttribute(Key::Font, plat::font_value(*plain), run);
    }
}

// Whether "---" right under `line` would make it a level-1 heading: a list
// item or quote line is never underlined, and a level-1 heading stays one.
bool could_be_underlined(QStringView line) {
    static const QRegularExpression block(QStringLiteral(R"(^(# |[ \t]*([-+*]|\d+\.|>|\[[ x]?\])[ \t]))"));
    return !block.match(line).hasMatch();
}

// Whether the lines written for a line of a list or quote end with a line
// end: where the line had one, and where text other than a line end
// follows the last line of the block.
bool write_line_end(const QString& s, Range line, Index line_end, Index block_end) {
    if (line_end > 0)
        return true;
    const Index after = line.location + line.length;
    return after == block_end && after < s.size() && !klp_export::is_line_end(s.at(after));
}

// One pair of marks around a stretch of text, as the inline rules write them.
struct Wrap {
    Index from;
    Index to;
    QString open;
    QString close;
};

// The wraps of an emphasis marker around the trimmed range, one for each
// of its lines (no mark pairs across a line end), white space left
// outside; none where a line holds white space alone.
std::vector<Wrap> emphasis_wrap(const plat::AttributedString& text, Range range, const QString& marker) {
    range = trimmed_range(text, range);
    const QString& s = text.string();
    std::vector<Wrap> wraps;
    for (const Range line : lines_of(s, range)) {
        const Index length = line.length - line_end_length(s, line);
        Index a = 0, b = 0;
        while (a < length && s.at(line.location + a).isSpace())
            ++a;
        while (b < length - a && s.at(line.location + length - 1 - b).isSpace())
            ++b;
        if (a + b < length)
            wraps.push_back(Wrap{line.location + a, line.location + length - b, marker, marker});
    }
    return wraps;
}

bool names_picture(const QUrl& url) {
    static const QSet<QString> suffixes{"png", "jpg",  "jpeg", "gif",  "bmp", "webp",
                                        "tif", "tiff", "heic", "heif", "svg"};
    return suffixes.contains(QFileInfo(url.path()).suffix().toLower());
}

// Whether every parenthesis of `address` is part of a pair with nothing
// between its two halves but other characters ("Name_(kind)"): the form a
// link's address may hold bare.
bool holds_simple_pairs(QStringView address) {
    bool open = false;
    for (const QChar c : address) {
        if (c == u'(') {
            if (open)
                return false;
            open = true;
        } else if (c == u')') {
            if (!open)
                return false;
            open = false;
        }
    }
    return !open;
}

// A link's address as Markdown writes it between its parentheses. Any other
// parenthesis would end the address early on reading: each is escaped.
QString written_address(const QUrl& url) {
    QString address = url.toString(QUrl::FullyEncoded);
    if (holds_simple_pairs(address))
        return address;
    address.replace(u'(', QStringLiteral("\\("));
    address.replace(u')', QStringLiteral("\\)"));
    return address;
}

Wrap link_wrap(const plat::AttributedString& text, Range range, const QUrl& url, bool image) {
    range = trimmed_range(text, range);
    return {range.location, range.location + range.length, image ? QStringLiteral("![") : QStringLiteral("["),
            QStringLiteral("](") + written_address(url) + u')'};
}

// Writes the marks of several wraps in one pass, the first wrap outermost:
// at one place, the closing marks of the inner wraps come before those of
// the outer ones, then the opening marks, outer first. The marks carry no
// attributes.
void apply_wraps(plat::MutableAttributedString& text, const std::vector<Wrap>& wraps) {
    std::map<Index, QString, std::greater<>> closing, opening;
    for (const Wrap& wrap : wraps) {
        closing[wrap.to].prepend(wrap.close);
        opening[wrap.from].append(wrap.open);
    }
    std::map<Index, QString, std::greater<>> marks = closing;
    for (const auto& [at, open] : opening)
        marks[at] += open;
    for (const auto& [at, mark] : marks) // from the end, so the places stay valid
        text.insertAttributedString(plat::AttributedString(mark), at);
}

void apply_wrap(plat::MutableAttributedString& text, const std::optional<Wrap>& wrap) {
    if (wrap)
        apply_wraps(text, {*wrap});
}

bool has_block_key(const plat::AttributeDictionary& attributes) {
    return attributes.contains(KLPAttributeKey::custom_blockquote) ||
           attributes.contains(KLPAttributeKey::custom_code_block) ||
           attributes.contains(KLPAttributeKey::custom_heading);
}

// Fonts and inline code are left alone in headings, quotes and code blocks:
// there the font is the block's own, not emphasis.
bool in_block(const plat::AttributedString& text, const plat::AttributeDictionary& run, Range longest) {
    const unsigned type = KLPBaseParagraphStyle::list_type_of(run.value(Key::ParagraphStyle));
    return has_block_key(run) || has_block_key(text.attributesAtIndex(longest.location)) ||
           type == KLPListTypeQuote || type == KLPListTypeCodeBlock;
}

bool is_code_block(const plat::AttributeDictionary& attributes) {
    return attributes.contains(KLPAttributeKey::custom_code_block) ||
           KLPBaseParagraphStyle::list_type_of(attributes.value(Key::ParagraphStyle)) == KLPListTypeCodeBlock;
}

// Code keeps its characters as they are: code blocks, and inline code (a
// background outside code blocks and tags).
bool is_code(const plat::AttributeDictionary& attributes) {
    if (is_code_block(attributes))
        return true;
    return attributes.contains(Key::BackgroundColor) && !attributes.contains(KLPAttributeKey::custom_tag);
}

// The longest number the parser reads as a list item's number, in digits.
constexpr Index kListNumberDigits = 9;

bool is_ascii_punctuation(QChar c) {
    return (c.unicode() < 0x80 && c.isPunct()) || c == u'`' || c == u'^' || c == u'$' || c == u'+' ||
           c == u'<' || c == u'=' || c == u'>' || c == u'|' || c == u'~';
}

// Whether the character at `i` stands alone on its line (white space
// aside before it). A lone "*" is read as the character it is, and kept
// apart from a list item above it, where "\*" would run on in that item.
bool alone_on_line(const QString& s, Index i) {
    if (i + 1 < s.size() && !klp_export::is_line_end(s.at(i + 1)))
        return false;
    Index start = i;
    while (start > 0 && (s.at(start - 1) == u' ' || s.at(start - 1) == u'\t'))
        --start;
    return start == 0 || klp_export::is_line_end(s.at(start - 1));
}

// Whether the character at `i` would be read as a mark where the text
// shows it as a character: emphasis, code and link marks anywhere, block
// marks at the start of a line. `next_escaped`: a backslash is written
// before the character after it, and is what follows this one.
bool needs_escape(const plat::AttributedString& text, Index i, bool next_escaped) {
    const QString& s = text.string();
    const QChar c = s.at(i);
    const QChar next = next_escaped ? QChar(u'\\') : i + 1 < s.size() ? s.at(i + 1) : QChar();
    switch (c.unicode()) {
    case u'*':
        return !alone_on_line(s, i);
    case u'_':
    case u'`':
    case u'[':
    case u']':
        return true;
    case u'\\':
        // Before punctuation, or where a mark may come to stand after it.
        return i + 1 < s.size() &&
               (is_ascii_punctuation(next) || text.attributesAtIndex(i) != text.attributesAtIndex(i + 1));
    case u'~':
        return next == u'~' || (i > 0 && s.at(i - 1) == u'~');
    case u'<':
        // Where it would open an element, a comment, a declaration or an
        // address in angle brackets: readers of Markdown pass that through
        // as live HTML.
        return (next.unicode() < 0x80 && next.isLetter()) || next == u'/' || next == u'!' || next == u'?';
    case u'!':
        // Before a link's text it would make the link an image.
        return next == u'[' || (i + 1 < s.size() && !text.attribute(Key::Link, i + 1).is_null());
    case u'#':
        // A heading's closing marks go on reading: a "#" that ends a
        // heading's text is escaped, and stays.
        if (!text.attribute(KLPAttributeKey::custom_heading, i).is_null() &&
            (i + 1 == s.size() || klp_export::is_line_end(s.at(i + 1))))
            return true;
        break;
    default:
        break;
    }
    Index start = i;
    while (start > 0 && (s.at(start - 1) == u' ' || s.at(start - 1) == u'\t'))
        --start;
    if (start > 0 && !klp_export::is_line_end(s.at(start - 1)))
        return c == u'.' && start > 0 && s.at(start - 1).isDigit() && (next == u' ' || next == u'\t') && [&] {
            Index digits = start;
            while (digits > 0 && s.at(digits - 1).isDigit())
                --digits;
            // A longer number is no list number: the parser leaves it as text.
            if (start - digits > kListNumberDigits)
                return false;
            while (digits > 0 && (s.at(digits - 1) == u' ' || s.at(digits - 1) == u'\t'))
                --digits;
            return digits == 0 || klp_export::is_line_end(s.at(digits - 1));
        }();
    switch (c.unicode()) {
    case u'#': {
        // Marks followed by white space make a heading; "#tag" stays.
        Index end = i;
        while (end < s.size() && s.at(end) == u'#')
            ++end;
        return end < s.size() && (s.at(end) == u' ' || s.at(end) == u'\t');
    }
    case u'>':
        // Alone on its line, too: an empty quote line, which takes what
        // follows (a fence) into the quote.
        return next == u'>' || next == u' ' || next == u'\t' || next.isNull() ||
               klp_export::is_line_end(next);
    case u'-':
    case u'+':
        return next == u' ' || next == u'\t' || next == c;
    default:
        return false;
    }
}

// Text that the parser would take for a bare address (a web address, a
// host, an e-mail address) where the note shows no link: a backslash inside
// keeps it text. It goes before the "://" or "mailto:" colon of an address
// with a scheme, else before the last dot of the host, which leaves nothing
// that reads as an address either.
QSet<Index> address_breaks(const plat::AttributedString& text) {
    QSet<Index> breaks;
    const QString& s = text.string();
    if (!s.contains(u'.'))
        return breaks;
    for (const plat::DetectedLink& link : plat::LinkDetector::links_in(s, {0, s.size()})) {
        const plat::AttributeDictionary attributes = text.attributesAtIndex(link.range.location);
        if (attributes.contains(Key::Link) || is_code(attributes))
            continue;
        const QStringView address = QStringView(s).mid(link.range.location, link.range.length);
        Index at = -1;
        if (const qsizetype scheme = address.indexOf(u"://"); scheme > 0)
            at = scheme;
        else if (address.startsWith(u"mailto:", Qt::CaseInsensitive))
            at = 6;
        else {
            qsizetype host_end = address.size();
            for (const QChar c : {u'/', u'?', u'#', u':'})
                if (const qsizetype found = address.indexOf(c, address.indexOf(u'@') + 1); found >= 0)
                    host_end = std::min(host_end, found);
            at = address.left(host_end).lastIndexOf(u'.');
        }
        if (at >= 0)
            breaks.insert(link.range.location + at);
    }
    return breaks;
}

// A backslash before each character of the text that Markdown would read
// as a mark, or that keeps an address text (address_breaks); the backslash takes the character's attributes,
// so that it stays inside the character's run.
//
// Each character is judged with the backslashes already chosen after it in
// view ("~~" becomes "~\\~"), and the text is then built once: putting each
// backslash in place would move all that follows it every time.
void escape_literal_marks(plat::MutableAttributedString& text) {
    const QString& s = text.string();
    const QSet<Index> breaks = address_breaks(text);
    std::vector<Index> escaped; // from the end
    bool next_escaped = false;
    for (Index i = s.size() - 1; i >= 0; --i) {
        next_escaped = s.at(i) != QChar(plat::AttachmentCharacter) &&
                       (needs_escape(text, i, next_escaped) || breaks.contains(i)) &&
                       !is_code(text.attributesAtIndex(i));
        if (next_escaped)
            escaped.push_back(i);
    }
    if (escaped.empty())
        return;
    plat::MutableAttributedString written;
    Index from = 0;
    for (auto at = escaped.rbegin(); at != escaped.rend(); ++at) {
        written.appendAttributedString(text.attributedSubstringFromRange({from, *at - from}));
        written.appendAttributedString(
            plat::AttributedString(QStringLiteral("\\"), text.attributesAtIndex(*at)));
        from = *at;
    }
    written.appendAttributedString(text.attributedSubstringFromRange({from, text.length() - from}));
    text.takeAttributedString(std::move(written));
}

// A paragraph style holds over whole paragraphs. One that stops inside a
// line (notes whose tags were stored without their list's style) is taken
// on to the line's end, so the line is written whole, as its first
// character's style says.
Range through_line_end(const plat::AttributedString& text, Range range) {
    const Index end = range.location + range.length;
    if (range.length == 0 || end >= text.length() || klp_export::is_line_end(text.characterAtIndex(end - 1)))
        return range;
    const Range paragraph = text.paragraphRange({end - 1, 0});
    return {range.location, paragraph.location + paragraph.length - range.location};
}

// Visits the run that begins at t.start (its attributes `run`) and answers
// where the walk goes on.
Index visit(WalkText& t, const plat::AttributeDictionary& run) {
    // The longest range of `key` around the run's start, when it begins there
    // (else the attribute was handled at its first run) and is still present.
    const auto first_at_run = [&t](const QString& key, Range* longest) {
        const plat::Value value = t.attribute_longestEffectiveRange(key, t.start, longest, {0, t.length()});
        return longest->location >= t.start && !value.is_null() ? value : plat::Value();
    };
    Range longest;

    if (run.contains(Key::ParagraphStyle)) {
        const plat::Value style = first_at_run(Key::ParagraphStyle, &longest);
        switch (KLPBaseParagraphStyle::list_type_of(style)) {
        case KLPListTypeUnordered:
        case KLPListTypeOrdered:
        case KLPListTypeCheckbox:
            // The written lines keep their inline formatting: walk them again.
            KLPMarkdownExportHelper::list_md(through_line_end(t, longest), style, t);
            return longest.location;
        case KLPListTypeQuote:
            KLPMarkdownExportHelper::quote_md(through_line_end(t, longest), style, t);
            return longest.location;
        case KLPListTypeCodeBlock:
            t.end = longest.location + longest.length;
            KLPMarkdownExportHelper::code_block_md(longest, style, t);
            return t.end;
        default:
            break;
        }
    }

    if (run.contains(KLPAttributeKey::custom_heading)) {
        const plat::Value heading = first_at_run(KLPAttributeKey::custom_heading, &longest);
        if (!heading.is_null())
            KLPMarkdownExportHelper::heading_md(longest, heading, t);
    }

    if (run.contains(Key::Attachment)) {
        const auto attachment = first_at_run(Key::Attachment, &longest).to_object();
        if (dynamic_cast<const KLPLineTextAttachment*>(attachment.get()))
            KLPMarkdownExportHelper::line_md(longest, t);
        else if (const auto* note = dynamic_cast<const KLPNoteTextAttachment*>(attachment.get()))
            KLPMarkdownExportHelper::note_md(longest, *note, t);
        else if (const auto* table = dynamic_cast<const KLPSimpleTableViewTextAttachment*>(attachment.get()))
            KLPMarkdownExportHelper::simple_table(longest, *table, t);
    }

    // The inline rules, outermost first, are planned on the same text and
    // written together, so that marks sharing a place nest.
    std::vector<Wrap> wraps;
    const auto add = [&wraps](const auto& more) {
        if constexpr (std::is_same_v<std::decay_t<decltype(more)>, std::vector<Wrap>>)
            wraps.insert(wraps.end(), more.begin(), more.end());
        else
            wraps.push_back(more);
    };
    // An inline attribute's range, once: the first time the walk reaches
    // it, and not again after marks split it.
    const auto first_inline_at_run = [&t, &first_at_run](const QString& key, Range* range) {
        const auto written = t.written_until.find(key);
        if (written != t.written_until.end() && t.start < written->second)
            return plat::Value();
        const plat::Value value = first_at_run(key, range);
        if (!value.is_null())
            t.written_until[key] = range->location + range->length;
        return value;
    };
    if (run.contains(Key::Font)) {
        const auto font = plat::font_of(first_inline_at_run(Key::Font, &longest));
        if (font && !in_block(t, run, longest)) {
            if (font->is_bold())
                add(emphasis_wrap(t, longest, QStringLiteral("**")));
            if (font->is_italic())
                add(emphasis_wrap(t, longest, QStringLiteral("*")));
        }
    }
    if (run.contains(Key::BackgroundColor)) {
        const plat::Value color = first_inline_at_run(Key::BackgroundColor, &longest);
        // Inline code is written in headings and quotes too; a code block's
        // background is the block's own.
        if (!color.is_null() && !is_code_block(run) && !run.contains(KLPAttributeKey::custom_tag))
            add(emphasis_wrap(t, longest, QStringLiteral("`")));
    }
    if (run.contains(Key::StrikethroughStyle) &&
        first_inline_at_run(Key::StrikethroughStyle, &longest).to_integer() > 0)
        add(emphasis_wrap(t, longest, QStringLiteral("~~")));
    if (run.contains(Key::Link)) {
        const plat::Value link = first_inline_at_run(Key::Link, &longest);
        if (const auto url = plat::link_url(link)) {
            t.removeAttribute(Key::Link, longest);
            add(link_wrap(t, longest, *url, names_picture(*url)));
        }
    }
    apply_wraps(t, wraps);
    return t.end;
}

// Where the line before the one holding `at` begins; 0 when there is none.
Index previous_line_start(const QString& s, Index at) {
    Index i = std::min<Index>(at, s.size());
    for (int lines = 0; lines < 2 && i > 0; ++lines) {
        if (lines == 1)
            --i; // onto the line end of the line before
        while (i > 0 && !klp_export::is_line_end(s.at(i - 1)))
            --i;
    }
    return i;
}

// The Markdown of `text`. Every rule edits the text at the run the walk
// stands on and reads no further back than the line above it, or than
// where the attribute it writes began, which it only needs to know lies
// before the run. So, every `step` characters (plat::NotFound: never), the
// text in front of the line above the walk is done: it moves to the
// written text, and the rules' edits no longer move it along.
plat::AttributedString markdown_of_part(const plat::AttributedString& text, Index step) {
    WalkText t(text);
    escape_literal_marks(t);
    plat::MutableAttributedString done;
    Index next_set_aside = step == plat::NotFound ? plat::NotFound : std::max<Index>(step, 1);
    Index at = 0;
    while (at < t.length()) {
        Range run;
        const plat::AttributeDictionary attributes = t.attributesAtIndex(at, &run);
        t.start = at;
        t.end = run.location + run.length;
        at = visit(t, attributes);
        if (next_set_aside == plat::NotFound || at < next_set_aside)
            continue;
        // Strictly in front of the walk: an attribute that began before
        // the cut still begins before the run.
        const Index cut = previous_line_start(t.string(), at);
        if (cut > 0) {
            done.appendAttributedString(t.attributedSubstringFromRange({0, cut}));
            t.deleteCharactersInRange({0, cut});
            at -= cut;
        }
        next_set_aside = at + std::max<Index>(step, 1);
    }
    if (done.length() == 0)
        return t;
    done.appendAttributedString(t);
    return done;
}

// The keys whose longest ranges the rules read.
const QStringList& range_keys() {
    static const QStringList keys{KLPAttributeKey::custom_heading,
                                  KLPAttributeKey::custom_blockquote,
                                  KLPAttributeKey::custom_code_block,
                                  Key::ParagraphStyle,
                                  Key::Attachment,
                                  Key::BackgroundColor,
                                  Key::StrikethroughStyle,
                                  Key::Link};
    return keys;
}

// Whether the parts before and after `at` are written as they would be in
// one piece. The line before `at` is blank and in no block: the rules that
// look at the line above (a rule under text) or at the character after a
// block (a code fence's line end) read the same there and in a part of
// its own, and escapes only look along their line. No range a rule reads
// runs across `at`, except a font that adds no emphasis (the body font
// runs through everything).
bool can_cut_at(const plat::AttributedString& text, Index at) {
    const QString& s = text.string();
    if (at < 2 || at >= s.size() || s.at(at - 1) != u'\n' || s.at(at - 2) != u'\n')
        return false;
    const plat::AttributeDictionary before = text.attributesAtIndex(at - 1);
    if (has_block_key(before) || KLPBaseParagraphStyle::list_type_of(before.value(Key::ParagraphStyle)) != 0)
        return false;
    const plat::AttributeDictionary after = text.attributesAtIndex(at);
    for (const QString& key : range_keys())
        if (before.contains(key) && before.value(key) == after.value(key))
            return false;
    if (before.contains(Key::Font) && before.value(Key::Font) == after.value(Key::Font))
        if (const auto font = plat::font_of(before.value(Key::Font));
            font && (font->is_bold() || font->is_italic()))
            return false;
    return true;
}

// The first place at or after `from` where the text may be cut; its length
// when there is none.
Index next_cut(const plat::AttributedString& text, Index from) {
    const QString& s = text.string();
    for (Index at = s.indexOf(QStringLiteral("\n\n"), std::max<Index>(from - 2, 0)); at >= 0;
         at = s.indexOf(QStringLiteral("\n\n"), at + 1))
        if (can_cut_at(text, at + 2))
            return at + 2;
    return s.size();
}

} // namespace

plat::AttributedString
KLPMarkdownExportHelper::util_markdown_from_attributed_string(const plat::AttributedString& text,
                                                              Index part_length) {
    const std::vector<Index> ends = util_markdown_part_ends(text, part_length);
    if (ends.size() <= 1)
        return markdown_of_part(text, part_length);
    // Every rule edits the text where the walk stands, moving all that
    // follows: written in one piece, a long text would cost its length
    // squared.
    plat::MutableAttributedString written;
    Index begin = 0;
    for (const Index end : ends) {
        written.appendAttributedString(
            markdown_of_part(text.attributedSubstringFromRange({begin, end - begin}), part_length));
        begin = end;
    }
    return written;
}

std::vector<Index> KLPMarkdownExportHelper::util_markdown_part_ends(const plat::AttributedString& text,
                                                                    Index part_length) {
    if (part_length == plat::NotFound)
        return {text.length()};
    std::vector<Index> ends;
    for (Index begin = 0; begin < text.length();) {
        begin = next_cut(text, begin + std::max<Index>(part_length, 1));
        ends.push_back(begin);
    }
    if (ends.empty())
        ends.push_back(0);
    return ends;
}

void KLPMarkdownExportHelper::heading_md(Range range, const plat::Value& heading_attributes,
                                         plat::MutableAttributedString& basic) {
    basic.removeAttribute(KLPAttributeKey::custom_heading, range);
    const auto type = heading_attributes.to_dictionary().value(QStringLiteral("outline_type")).to_integer();
    if (type >= 10)
        basic.insertAttributedString(plat::AttributedString(QString(type - 9, u'#') + u' '), range.location);
}

void KLPMarkdownExportHelper::quote_md(Range range, const plat::Value& paragraph,
                                       plat::MutableAttributedString& basic) {
    (void)paragraph;
    const QString& s = basic.string();
    plat::MutableAttributedString written;
    for (const Range line : lines_of(s, range)) {
        const Index end = line_end_length(s, line);
        plat::MutableAttributedString text(
            basic.attributedSubstringFromRange({line.location, line.length - end}));
        KLPListTabHelper::util_list_tab_clean_attributes(text);
        plat::FontTraits face = 0;
        if (text.length() > 0 && text.string().at(0) == u'\t') {
            if (const auto font = plat::font_of(text.attribute(Key::Font, 0)))
                face = font->traits() & (plat::BoldTrait | plat::ItalicTrait);
            text.deleteCharactersInRange({0, 1});
        }
        without_face(text, face);
        written.appendAttributedString(plat::AttributedString(QStringLiteral("> ")));
        written.appendAttributedString(text);
        // The quote's line ends are written as they were; a last line
        // without one gets none, or the text after the quote would move a
        // line down on every export.
        written.appendAttributedString(plat::AttributedString(
            write_line_end(s, line, end, range.location + range.length) ? QStringLiteral("  \n")
                                                                        : QStringLiteral("  ")));
    }
    basic.replaceCharactersInRange(range, written);
}

void KLPMarkdownExportHelper::code_block_md(Range range, const plat::Value& paragraph,
                                            plat::MutableAttributedString& basic) {
    (void)paragraph;
    const QString& s = basic.string();
    QString code;
    for (const Range line : lines_of(s, range)) {
        const bool tab = s.at(line.location) == u'\t';
        code += s.mid(line.location + (tab ? 1 : 0), line.length - (tab ? 1 : 0));
    }
    // The block's last line end closes the closing fence's line: the
    // opening fence's line end is the fence's own, so a block that ends
    // with a line end gives that line end back after the fence.
    const bool ends_line = !code.isEmpty() && klp_export::is_line_end(code.back());
    // A block of one empty line is an empty block: its line end is the
    // one after the closing fence (an empty line between the fences would
    // come back as a line of code).
    const bool empty_line = code == u"\n" || code == u"\r\n" || code == u"\r";
    if (empty_line)
        code.clear();
    // A fence opens a line: a block that starts inside one (made by the
    // typed fence after text) starts on the next.
    QString written = range.location > 0 && !klp_export::is_line_end(s.at(range.location - 1))
                          ? QStringLiteral("\n```\n")
                          : QStringLiteral("```\n");
    written += code;
    if (!ends_line && !code.isEmpty())
        written += u'\n';
    written += QStringLiteral("```");
    Index after = range.location + range.length;
    // A line end that ends the text right after a block whose last line has
    // none is the block's: read back, the closing fence takes it.
    if (!ends_line && !code.isEmpty()) {
        const QStringView rest = QStringView(s).mid(after);
        if (rest == u"\n" || rest == u"\r\n" || rest == u"\r") {
            range.length = basic.length() - range.location;
            after = basic.length();
        }
    }
    if (empty_line || (after < basic.length() && (ends_line || !klp_export::is_line_end(s.at(after)))))
        written += u'\n';
    basic.replaceCharactersInRange(range, plat::AttributedString(written));
}

void KLPMarkdownExportHelper::list_md(Range range, const plat::Value& paragraph,
                                      plat::MutableAttributedString& basic) {
    const auto* style = dynamic_cast<const KLPBaseParagraphStyle*>(paragraph.object_if());
    const int level = style ? KLPListHelper::util_list_indent(*style) : 0;
    const QString& s = basic.string();
    plat::MutableAttributedString written;
    KLPListTabHelper::CleanListLines clean_lines;
    for (const Range line : lines_of(s, range)) {
        const auto* symbol = line.length > 1 ? dynamic_cast<const KLPListSymbolTextAttachmentProtocol*>(
                                                   klp_export::attachment_at(basic, line.location).get())
                                             : nullptr;
        if (symbol) {
            // A number alone ("1 one") is no list item in Markdown: it takes
            // the point the ordered-list mark needs.
            const QString mark =
                symbol->export_symbol() + (symbol->list_type() == 2 ? QStringLiteral(".") : QString());
            written.appendAttributedString(plat::AttributedString(QString(level, u'\t') + mark + u' '));
        }
        // The line's words, cleaned and trimmed where they are written.
        const Index item_start = written.length();
        clean_lines.append(basic, line, written);
        trim_written_item(written, item_start);
        // A line without a symbol keeps its words, without a symbol or
        // indent of its own (tabs alone would make it code).
        if (!symbol && written.length() == item_start)
            continue;
        written.appendAttributedString(plat::AttributedString(
            write_line_end(s, line, line_end_length(s, line), range.location + range.length)
                ? QStringLiteral("  \n")
                : QStringLiteral("  ")));
    }
    basic.replaceCharactersInRange(range, written);
}

void KLPMarkdownExportHelper::line_md(Range range, plat::MutableAttributedString& basic) {
    basic.removeAttribute(Key::Attachment, range);
    // Right under a line of text, "---" would underline that line into a
    // heading: there the rule is written "***", which underlines nothing
    // and adds no line.
    const QString& s = basic.string();
    Index previous_end = range.location - 1;
    if (previous_end > 0 && s.at(previous_end) == u'\n' && s.at(previous_end - 1) == u'\r')
        --previous_end;
    bool under_text = previous_end > 0 && klp_export::is_line_end(s.at(previous_end)) &&
                      !klp_export::is_line_end(s.at(previous_end - 1));
    if (under_text) {
        Index start = previous_end;
        while (start > 0 && !klp_export::is_line_end(s.at(start - 1)))
            --start;
        under_text = could_be_underlined(QStringView(s).mid(start, previous_end - start));
    }
    basic.replaceCharactersInRange(trimmed_range(basic, range),
                                   under_text ? QStringLiteral("***") : QStringLiteral("---"));
}

void KLPMarkdownExportHelper::note_md(Range range, const KLPNoteTextAttachment& note,
                                      plat::MutableAttributedString& basic) {
    basic.removeAttribute(Key::Attachment, range);
    basic.replaceCharactersInRange(trimmed_range(basic, range),
                                   QStringLiteral("[%1]").arg(klp_export::note_plain_text(note)));
}

void KLPMarkdownExportHelper::simple_table(Range range, const KLPSimpleTableViewTextAttachment& attach,
                                           plat::MutableAttributedString& basic) {
    basic.removeAttribute(Key::Attachment, range);
    basic.replaceCharactersInRange(range, KLPExportHelper::util_text_table(attach));
}

Index KLPMarkdownExportHelper::strong_md(Range range, plat::MutableAttributedString& basic) {
    const std::vector<Wrap> wraps = emphasis_wrap(basic, range, QStringLiteral("**"));
    apply_wraps(basic, wraps);
    return wraps.empty() ? 0 : wraps.front().from - range.location + 2;
}

void KLPMarkdownExportHelper::emph_md(Range range, plat::MutableAttributedString& basic) {
    apply_wraps(basic, emphasis_wrap(basic, range, QStringLiteral("*")));
}

void KLPMarkdownExportHelper::strike_md(Range range, plat::MutableAttributedString& basic) {
    apply_wraps(basic, emphasis_wrap(basic, range, QStringLiteral("~~")));
}

void KLPMarkdownExportHelper::code_word_md(Range range, plat::MutableAttributedString& basic) {
    apply_wraps(basic, emphasis_wrap(basic, range, QStringLiteral("`")));
}

void KLPMarkdownExportHelper::link_md(Range range, const QUrl& url, plat::MutableAttributedString& basic) {
    if (names_picture(url))
        return link_image(range, url, basic);
    basic.removeAttribute(Key::Link, range);
    apply_wrap(basic, link_wrap(basic, range, url, false));
}

void KLPMarkdownExportHelper::link_image(Range range, const QUrl& url, plat::MutableAttributedString& basic) {
    basic.removeAttribute(Key::Link, range);
    apply_wrap(basic, link_wrap(basic, range, url, true));
}
