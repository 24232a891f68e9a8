/*
 * Changes case, compares, segments, trims, searches and percent-codes UTF-16 text. Text goes into
 * ICU through the alias of to_icu() and comes out as a copy, so the caller's buffer stays
 * unchanged. Case mapping and break finding use the root locale, which keeps results the same
 * whatever the user's language. The scanning functions step through code_point_at(), so a
 * surrogate pair is tested as one character while positions stay in UTF-16 units. An ICU status
 * that reports failure becomes an empty walk, a false or a null string.
 */
#include "Platform/Foundation/StringOps.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <QByteArray>

#include <algorithm>
#include <memory>

namespace plat {

namespace {

icu::UnicodeString to_icu(QStringView text) {
    // Read-only alias; the QStringView must outlive the returned string.
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

// Copies the units, so the result may outlive `s`.
QString from_icu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

// An unpaired surrogate comes back as its own value with one unit, so a scan that adds `units`
// moves on even through malformed text.
char32_t code_point_at(QStringView text, Index i, int* units) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    *units = 1;
    return c.unicode();
}

void enumerate_breaks(QStringView text, bool words, const std::function<bool(Range)>& visit) {
    if (text.isEmpty())
        return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        words ? icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status)
              : icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        return;
    // The iterator reads from this string while it walks, so it must be a named local and not a
    // temporary.
    const icu::UnicodeString s = to_icu(text);
    it->setText(s);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        // The rule status describes the segment that ends at the current boundary. For "a, b" the
        // comma and the space are skipped, and the visits are {0, 1} and {3, 1}.
        if (words && it->getRuleStatus() == UBRK_WORD_NONE)
            continue;
        if (!visit(Range{start, end - start}))
            return;
    }
}

} // namespace

// The full mapping may lengthen the text: "ß" becomes "SS".
QString to_upper(QStringView text) {
    icu::UnicodeString s(to_icu(text));
    s.toUpper(icu::Locale::getRoot());
    return from_icu(s);
}

namespace {

// Lowers a text a line at a time: lines of ASCII alone (most of a long note,
// whose whole text the search index lowers at every save) go to `ascii` as
// they are, for the caller to lower, and only the others through ICU, to
// `other` lowered. A line feed is neither cased nor case-ignorable, so no
// mapping's context (a final sigma's) reaches across it: line by line gives
// what the whole text gives.
template <class Ascii, class Other> void lower_by_lines(QStringView text, Ascii&& ascii, Other&& other) {
    for (qsizetype line = 0; line < text.size();) {
        const qsizetype feed = text.indexOf(u'\n', line);
        // The slice keeps its line feed, so the callbacks copy it along with the line; a last line
        // without one runs to the end of the text.
        const qsizetype end = feed < 0 ? text.size() : feed + 1;
        const QStringView part = text.sliced(line, end - line);
        const char16_t* units = part.utf16();
        if (std::all_of(units, units + part.size(), [](char16_t c) { return c < 0x80; })) {
            ascii(part, text.size() - end);
        } else {
            icu::UnicodeString s(to_icu(part));
            s.toLower(icu::Locale::getRoot());
            // The view points into `s`, which dies after this call, so `other` must copy what it
            // needs. The second argument is the number of input units still to come.
            other(QStringView(reinterpret_cast<const char16_t*>(s.getBuffer()), s.length()),
                  text.size() - end);
        }
        line = end;
    }
}

char16_t lower_ascii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

} // namespace

QString to_lower(QStringView text) {
    // The answer is made once; a line that a mapping lengthens (İ gives two
    // units) makes room for itself and the rest.
    QString out(text.size(), Qt::Uninitialized);
    qsizetype written = 0;
    lower_by_lines(
        text,
        [&](QStringView line, qsizetype) {
            // `out` has room for what is written plus one unit per unread input unit, and ASCII
            // maps unit for unit, so this line fits without a check.
            char16_t* to = reinterpret_cast<char16_t*>(out.data()) + written;
            std::transform(line.utf16(), line.utf16() + line.size(), to, lower_ascii);
            written += line.size();
        },
        [&](QStringView lowered, qsizetype rest) {
            // For "İ\nA" the answer starts with 3 units; the first line lowers to 3 with 1 still
            // to come, so it grows to 4. Leaving out `rest` would let a following ASCII line write
            // past the end.
            if (written + lowered.size() + rest > out.size())
                out.resize(written + lowered.size() + rest);
            std::copy_n(lowered.utf16(), lowered.size(), reinterpret_cast<char16_t*>(out.data()) + written);
            written += lowered.size();
        });
    out.truncate(written);
    return out;
}

QByteArray to_lower_utf8(QStringView text) {
    QByteArray out(text.size(), Qt::Uninitialized);
    qsizetype written = 0;
    lower_by_lines(
        text,
        [&](QStringView line, qsizetype) {
            char* to = out.data() + written;
            for (qsizetype i = 0; i < line.size(); ++i)
                to[i] = char(lower_ascii(line[i].unicode()));
            written += line.size();
        },
        [&](QStringView lowered, qsizetype rest) {
            // `rest` counts UTF-16 units, which is enough for ASCII lines at one byte a unit;
            // other lines grow the buffer again here. "é\n" is 2 units but 3 bytes, so 2 becomes
            // 3.
            const QByteArray bytes = lowered.toUtf8();
            if (written + bytes.size() + rest > out.size())
                out.resize(written + bytes.size() + rest);
            std::copy_n(bytes.constData(), bytes.size(), out.data() + written);
            written += bytes.size();
        });
    out.truncate(written);
    return out;
}

QString capitalized(QStringView text) {
    const CharacterSet separators = CharacterSet::whitespace_and_newline();
    QString out;
    out.reserve(text.size());
    bool word_start = true;
    for (Index i = 0; i < text.size();) {
        int units = 1;
        const char32_t c = code_point_at(text, i, &units);
        const QStringView one = text.mid(i, units);
        if (separators.contains(c)) {
            out += one;
            word_start = true;
        } else {
            out += word_start ? to_upper(one) : to_lower(one);
            // Any character outside the separators uses up the word start, so "(ABC)" gives
            // "(abc)" and "o'neil" gives "O'neil".
            word_start = false;
        }
        i += units;
    }
    return out;
}

bool canonically_equal(QStringView a, QStringView b) {
    if (a == b)
        return true;
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be deleted.
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return false;
    const icu::UnicodeString na = nfd->normalize(to_icu(a), status);
    const icu::UnicodeString nb = nfd->normalize(to_icu(b), status);
    // Both calls share one status, so a failure in either makes the answer false before the
    // strings are compared.
    return U_SUCCESS(status) && na == nb;
}

// Negative, zero or positive, as for a sort. "ß" and "SS" both fold to "ss" and give 0.
int compare_case_insensitive(QStringView a, QStringView b) {
    return to_icu(a).caseCompare(to_icu(b), U_FOLD_CASE_DEFAULT);
}

bool begins_with(QStringView text, QStringView prefix, bool case_insensitive) {
    if (!case_insensitive)
        return text.startsWith(prefix);
    // Both strings are folded whole because folding can change the length: cutting the text to the
    // prefix's length first would miss "STRASS" for "straß", which is 5 units before folding and 6
    // after.
    icu::UnicodeString folded_text = to_icu(text);
    icu::UnicodeString folded_prefix = to_icu(prefix);
    folded_text.foldCase(U_FOLD_CASE_DEFAULT);
    folded_prefix.foldCase(U_FOLD_CASE_DEFAULT);
    return folded_text.startsWith(folded_prefix);
}

void enumerate_words(QStringView text, const std::function<bool(Range)>& visit) {
    enumerate_breaks(text, true, visit);
}

void enumerate_graphemes(QStringView text, const std::function<bool(Range)>& visit) {
    enumerate_breaks(text, false, visit);
}

Index grapheme_count(QStringView text) {
    Index n = 0;
    enumerate_graphemes(text, [&](Range) {
        ++n;
        return true;
    });
    return n;
}

QString grapheme_prefix(QStringView text, Index count) {
    Index end = 0;
    Index seen = 0;
    if (count <= 0)
        return {};
    // Every character is at least one code unit: a text no longer than
    // `count` units holds no more than `count` characters.
    if (text.size() <= count)
        return text.toString();
    enumerate_graphemes(text, [&](Range r) {
        end = r.max();
        // Returning false at the last wanted character ends the walk, so a long text isn't
        // segmented to its end. For "e" + combining acute + "x" and a count of 1, the first visit
        // is {0, 2} and two units are returned.
        return ++seen < count;
    });
    return text.left(end).toString();
}

QString trimmed(QStringView text, const CharacterSet& set) {
    Index start = 0;
    Index end = text.size();
    while (start < end) {
        int units = 1;
        if (!set.contains(code_point_at(text, start, &units)))
            break;
        start += units;
    }
    // When the first loop has consumed everything, `start` equals `end`, this loop is skipped and
    // the result is empty.
    while (end > start) {
        Index i = end - 1;
        // Steps back to the high half so that the pair is tested as one code point; `i > start`
        // keeps the look-behind inside the part that is left.
        if (text[i].isLowSurrogate() && i > start && text[i - 1].isHighSurrogate())
            --i;
        int units = 1;
        if (!set.contains(code_point_at(text, i, &units)))
            break;
        end = i;
    }
    return text.mid(start, end - start).toString();
}

Range find_character(QStringView text, const CharacterSet& set, Range range, bool backwards) {
    // A NotFound range becomes an empty one at the end of the text, and nothing is found.
    const Range r = range_capped(range, text.size());
    if (!backwards) {
        for (Index i = r.location; i < r.max();) {
            int units = 1;
            if (set.contains(code_point_at(text, i, &units)))
                return {i, units};
            i += units;
        }
    } else {
        for (Index i = r.max() - 1; i >= r.location; --i) {
            // A pair cut by the start of the range isn't joined: stepping back would return a
            // position before the range.
            if (text[i].isLowSurrogate() && i > r.location && text[i - 1].isHighSurrogate())
                --i;
            int units = 1;
            if (set.contains(code_point_at(text, i, &units)))
                return {i, units};
        }
    }
    return {};
}

// A '%' in the text is escaped only when `allowed` leaves it out, which it must do if
// percent_decoded() is to give the same text back.
QString percent_encoded(QStringView text, const CharacterSet& allowed) {
    static constexpr char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(text.size());
    for (Index i = 0; i < text.size();) {
        int units = 1;
        const char32_t c = code_point_at(text, i, &units);
        if (allowed.contains(c)) {
            out += text.mid(i, units);
        } else {
            const QByteArray utf8 = text.mid(i, units).toUtf8();
            // The bytes must be unsigned, or the shift could give a negative index into `hex`. "é"
            // is C3 A9 in UTF-8 and becomes "%C3%A9".
            for (unsigned char b : utf8) {
                out += QLatin1Char('%');
                out += QLatin1Char(hex[b >> 4]);
                out += QLatin1Char(hex[b & 0xF]);
            }
        }
        i += units;
    }
    return out;
}

QString percent_decoded(QStringView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    // Decoding works on bytes because one character may be spread over several escapes; whether
    // they fit together is checked once all are joined.
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '%' && i + 2 < utf8.size() && isxdigit(uchar(utf8[i + 1])) &&
            isxdigit(uchar(utf8[i + 2]))) {
            // "%41" gives 0x41, which is "A"; the 2 added here and the loop's own step pass all
            // three bytes.
            bytes += char(QByteArray(utf8.constData() + i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else if (utf8[i] == '%') {
            // A '%' without two hex digits after it, as in "100%" or "%4", fails the whole decode.
            return {};
        } else {
            bytes += utf8[i];
        }
    }
    // Refuse sequences that aren't UTF-8 instead of inventing U+FFFD.
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    // A dry run without a destination: valid text that isn't empty reports a buffer overflow, so
    // that status counts as success below, while malformed bytes report another error.
    u_strFromUTF8(nullptr, 0, &needed, bytes.constData(), int32_t(bytes.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return {};
    QString out = QString::fromUtf8(bytes);
    if (out.isNull())
        out = QString(""); // an empty result is still a valid decode
    return out;
}

} // namespace plat
