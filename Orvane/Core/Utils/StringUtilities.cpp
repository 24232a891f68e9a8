/*
 * Works on text as positions and lengths in UTF-16 units, the way QString indexes it. The line
 * helpers build on util_str_line_range: the previous and next lookups step from its result, and
 * the wider ones join those lines into one range or a list. The character-set helpers and the
 * file-name cleaner read through code_point instead, so that a surrogate pair is tested and copied
 * whole. Nearly all of it depends on the arguments alone; util_goodpath also asks the file system,
 * and utilCleanTagTillClosure writes to the log when its pattern fails.
 */
#include "Orvane/Core/Utils/StringUtilities.h"

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/Hash.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/Font.h"
#include "Platform/Text/ParagraphLayout.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

using plat::Index;
using plat::Range;

namespace {

// Code point at `i` and how many UTF-16 units it takes.
char32_t code_point(QStringView str, Index i, int* units) {
    const QChar c = str[i];
    // The bounds test comes before the look at the next unit, so a high surrogate at the very end
    // is not read past. An unpaired surrogate falls through and is returned as its own value with
    // one unit, which keeps callers' loops moving.
    if (c.isHighSurrogate() && i + 1 < str.size() && str[i + 1].isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, str[i + 1]);
    }
    *units = 1;
    return c.unicode();
}

bool is_newline(QChar c) {
    return plat::is_line_terminator(c.unicode());
}

} // namespace

Range util_str_full_range(QStringView str) {
    return {0, str.size()};
}

Range util_str_cap_range(QStringView str, Range range) {
    return util_length_cap_range(str.size(), range);
}

// The location is clamped first, then the length is measured against what remains. With a length
// of 10, {8, 5} has only 2 left and becomes {8, 2}, while {12, 1} becomes {10, 0}. A negative
// length counts as zero.
Range util_length_cap_range(Index length, Range range) {
    const Index location = std::clamp<Index>(range.location, 0, length);
    // Saturating: a huge length (or location) must not wrap around.
    const Index end = range.length > length - location ? length : location + std::max<Index>(range.length, 0);
    return {location, std::max<Index>(end - location, 0)};
}

Range util_str_line_range(QStringView str, Range range) {
    // The inner cap gives the platform call a range inside the text. The outer one holds its
    // answer to the same limits, which lets callers index with line.max() - 1 once they know the
    // line isn't empty.
    return util_str_cap_range(str, plat::line_range(str, util_str_cap_range(str, range)));
}

Range util_line_before_new_line(QStringView str, Range range) {
    const Range line = util_str_line_range(str, range);
    // The last line of a text that ends with a line feed has one too.
    if (line.length > 0 && plat::is_line_terminator(str[line.max() - 1].unicode()))
        return {line.max() - 1, 0};
    return {line.max(), 0};
}

bool util_prev_line_range(QStringView str, Range range, Range* prev_range) {
    const Range line = util_str_line_range(str, range);
    // A line at position 0 has nothing before it, and stepping back would give -1. On false the
    // output is left untouched; a null pointer merely asks whether such a line exists.
    if (line.location == 0)
        return false;
    // One position before this line is the last character of the previous line's terminator, which
    // belongs to that previous line.
    if (prev_range)
        *prev_range = util_str_line_range(str, Range{line.location - 1, 0});
    return true;
}

bool util_next_line_range(QStringView str, Range range, Range* next_range) {
    const Range line = util_str_line_range(str, range);
    if (line.max() >= str.size())
        return false;
    if (next_range)
        *next_range = util_str_line_range(str, Range{line.max(), 0});
    return true;
}

Range util_line_rage_with_prev(QStringView str, int prev, int next, Range range) {
    const Range line = util_str_line_range(str, range);
    // The result grows while step walks away from the covering line. For "a\nb\nc\n" at {2, 0}
    // with one line each way, the line is {2, 2}; joining {0, 2} gives {0, 4}, and joining {4, 2}
    // gives {0, 6}.
    Range result = line;
    Range step = line;
    for (int i = 0; i < prev; ++i) {
        Range before;
        if (!util_prev_line_range(str, step, &before))
            break;
        result = plat::range_union(result, before);
        step = before;
    }
    // The second walk has to start from the covering line again, since step now stands at the
    // earliest line reached.
    step = line;
    for (int i = 0; i < next; ++i) {
        Range after;
        if (!util_next_line_range(str, step, &after))
            break;
        result = plat::range_union(result, after);
        step = after;
    }
    return result;
}

Range util_line_rage_with_previous_and_next(QStringView str, Range range) {
    Range result = util_str_line_range(str, range);
    if (result.location != 0)
        result = plat::range_union(result, util_str_line_range(str, Range{result.location - 1, 0}));
    // Two characters further reach into the next line even past a \r\n.
    const Range extended = util_str_cap_range(str, Range{result.location, result.length + 2});
    const Index last = extended.length > 0 ? extended.max() - 1 : extended.location;
    result = plat::range_union(extended, util_str_line_range(str, Range{last, 0}));
    return util_str_cap_range(str, result);
}

std::vector<Range> util_ranges_with_previous_and_next(QStringView str, Range range) {
    return util_line_ranges(str, util_line_rage_with_previous_and_next(str, range));
}

std::vector<Range> util_line_ranges(QStringView str, Range range) {
    std::vector<Range> lines;
    const Range capped = util_str_cap_range(str, range);
    Index pos = capped.location;
    // The body runs before the test, so an empty range still yields the line it sits in. For
    // "a\nb\nc" and {1, 2} the lines are {0, 2} and {2, 2}; the position is then 4, past the
    // range's end at 3.
    do {
        const Range line = util_str_line_range(str, Range{pos, 0});
        lines.push_back(line);
        // An empty line can't move the position forward, so the loop has to stop here.
        if (line.length == 0)
            break;
        pos = line.max();
    } while (pos < capped.max());
    return lines;
}

QStringList util_lines(QStringView str) {
    QStringList lines;
    plat::enumerate_lines(str, [&](Range r) {
        lines << str.mid(r.location, r.length).toString();
        return true;
    });
    return lines;
}

Index util_number_of_lines(QStringView str) {
    Index count = 0;
    plat::enumerate_lines(str, [&](Range) {
        ++count;
        return true;
    });
    return count;
}

Range util_range_without_new_line(QStringView str, Range range) {
    Range r = util_str_cap_range(str, range);
    if (r.length > 0 && is_newline(str[r.max() - 1]))
        --r.length;
    return r;
}

bool util_end_in_newline(QStringView str) {
    return !str.isEmpty() && is_newline(str.back());
}

std::vector<Range> util_ranges_of_string(QStringView str, QStringView find) {
    std::vector<Range> ranges;
    // An empty search text would match without advancing, and the loop below would never end.
    if (find.isEmpty())
        return ranges;
    // The search resumes after the whole match, so "aa" in "aaaa" is found at 0 and 2, not at 1.
    for (qsizetype at = str.indexOf(find); at >= 0; at = str.indexOf(find, at + find.size()))
        ranges.push_back({at, find.size()});
    return ranges;
}

std::vector<Range> util_split_by_charset(QStringView str, const plat::CharacterSet& set) {
    std::vector<Range> runs;
    Index start = 0;
    for (Index i = 0; i < str.size();) {
        int units = 1;
        if (set.contains(code_point(str, i, &units))) {
            // A run is stored only if something lies between two separators. Splitting ",a,,b" on
            // the comma gives {1, 1} and {4, 1}; the last run has no separator after it and is
            // added after the loop.
            if (i > start)
                runs.push_back({start, i - start});
            start = i + units;
        }
        i += units;
    }
    if (str.size() > start)
        runs.push_back({start, str.size() - start});
    return runs;
}

Index util_trim_start_charset(QStringView str, const plat::CharacterSet& set) {
    Index i = 0;
    while (i < str.size()) {
        int units = 1;
        if (!set.contains(code_point(str, i, &units)))
            break;
        i += units;
    }
    return i;
}

Index util_trim_end_charset(QStringView str, const plat::CharacterSet& set) {
    Index end = str.size();
    while (end > 0) {
        Index i = end - 1;
        // Going backwards, the low half of a pair comes first. Stepping onto the high half lets
        // code_point see the full character. The result counts UTF-16 units, so a trimmed pair
        // adds 2.
        if (str[i].isLowSurrogate() && i > 0 && str[i - 1].isHighSurrogate())
            --i;
        int units = 1;
        if (!set.contains(code_point(str, i, &units)))
            break;
        end = i;
    }
    return str.size() - end;
}

QString utilUUID() {
    return plat::new_uuid_string();
}

QString util_trim(QStringView str) {
    return plat::trimmed(str, plat::CharacterSet::whitespace_and_newline());
}

QString utilTrimNewLine(QStringView str) {
    return plat::trimmed(str, plat::CharacterSet::newline());
}

QStringList utilSplit(const QString& str, const QString& separator) {
    // Neighbouring separators leave empty strings in the list, unlike util_split_by_charset, which
    // drops empty runs.
    return str.split(separator);
}

QString utilClean(const QString& str, const QString& remove) {
    if (remove.isEmpty())
        return str;
    // QString::remove edits in place, so it is given a copy and the caller's text stays as it was.
    return QString(str).remove(remove);
}

bool utilIsGood(const QString* str) {
    return str && !str->isEmpty();
}

QString utilCleanTagTillClosure(const QString& str, const QString& tag) {
    // The tag name is text, not pattern: escape it.
    const QString name = QRegularExpression::escape(tag);
    const QRegularExpression re(QStringLiteral("<%1[^>]*>.+?</%1>").arg(name),
                                QRegularExpression::CaseInsensitiveOption |
                                    QRegularExpression::DotMatchesEverythingOption);
    if (!re.isValid()) {
        KLPLogger::shared().WQMLogError("%s [Line %d] %@  %@ %@", {__func__, __LINE__, tag, re.errorString(),
                                                                   KLPLogger::call_stack_symbols()});
        return str;
    }
    return QString(str).remove(re);
}

QString utilMD5Hash(const QString& str) {
    return plat::md5_hex(str.toUtf8());
}

const plat::CharacterSet& illegalFileNameCharacters() {
    // Built on the first call and kept until the program ends, so the returned reference can be
    // held.
    static const plat::CharacterSet set = plat::CharacterSet::of(u"/\\?%*|\"<>");
    return set;
}

QString utilSanitizeFileName(const QString& str) {
    const plat::CharacterSet& illegal = illegalFileNameCharacters();
    QString out;
    out.reserve(str.size());
    bool leading = true;
    for (Index i = 0; i < str.size();) {
        int units = 1;
        const char32_t c = code_point(str, i, &units);
        if (illegal.contains(c) || (leading && c == U'.'))
            out += u'_';
        else
            out += QStringView(str).mid(i, units);
        // Stays true only while nothing but dots has been seen. "..a/b" becomes "__a_b", whereas
        // in "/.a" the slash ends the leading part and the result is "_.a".
        leading = leading && c == U'.';
        i += units;
    }
    return out;
}

QString util_goodpath(const QString& name, const QString& folder) {
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    QString candidate = base + name;
    if (!QFileInfo::exists(candidate))
        return candidate;
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at position 0 does not start an extension: ".profile" is tried next as ".profile_1".
    // Only the last dot counts, so "a.tar.gz" becomes "a.tar_1.gz".
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (long n = 1;; ++n) {
        candidate = base + stem + QStringLiteral("_%1").arg(n) + ext;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

double utilWidthOfString(const QString& str, const plat::Font& font) {
    return plat::width_of_string(str, font);
}

bool util_is_valid_url_string(const QString& str) {
    return str.contains(QLatin1String("://")) || str.startsWith(QLatin1String("http://"));
}

QString util_validate_http_url_string(const QString& str) {
    // Text that already passes the check comes back unchanged, so applying this twice adds the
    // prefix only once.
    return util_is_valid_url_string(str) ? str : QStringLiteral("http://") + str;
}
