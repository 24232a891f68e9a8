#include "Orvane/Core/Formatting/KLPMarkdownScanners.h"

#include "Platform/Text/LinkDetector.h"
#include "Platform/Text/RegularExpression.h"

#include <QChar>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

using plat::Index;
using plat::Range;
using plat::RegexMatch;

namespace KLPMarkdownScanners {

namespace {

// What `.` stops at without "dot all", `^` follows and `$` precedes.
bool is_line_end(char16_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// `\s`: the Unicode white space property.
bool is_space(char16_t c) {
    return QChar::isSpace(char32_t(c));
}

bool is_high(char16_t c) {
    return c >= 0xD800 && c < 0xDC00;
}
bool is_low(char16_t c) {
    return c >= 0xDC00 && c < 0xE000;
}

RegexMatch match_of(std::initializer_list<Range> ranges) {
    return RegexMatch{std::vector<Range>(ranges)};
}

// The first unit of [from, end) of `t` that `one` accepts, else `end`.
// Most of a note is plain text that no rule looks at twice: the units are
// tested eight at a time where the processor can (`eight` answers a lane
// mask of the same test), one at a time for the rest.
template <class Eight, class One>
Index first_unit(const char16_t* t, Index from, Index end, Eight eight, One one) {
    Index i = from;
#if defined(__SSE2__)
    for (; i + 8 <= end; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        if (const int lanes = _mm_movemask_epi8(eight(units)))
            return i + (__builtin_ctz(unsigned(lanes)) >> 1);
    }
#else
    (void)eight;
#endif
    for (; i < end; ++i)
        if (one(t[i]))
            return i;
    return std::max(i, end);
}

#if defined(__SSE2__)
// Lanes of `units` equal to `c`.
__m128i lanes_equal(__m128i units, char16_t c) {
    return _mm_cmpeq_epi16(units, _mm_set1_epi16(short(c)));
}
// Lanes of `units` in [low, low + span].
__m128i lanes_within(__m128i units, char16_t low, char16_t span) {
    const __m128i offset = _mm_sub_epi16(units, _mm_set1_epi16(short(low)));
    return _mm_cmpeq_epi16(_mm_subs_epu16(offset, _mm_set1_epi16(short(span))), _mm_setzero_si128());
}
#define KLP_EIGHT(body) [&](__m128i units) { return body; }
#else
#define KLP_EIGHT(body) 0
#endif

// The first of [from, end) that is `a` or `b`; `end` when none is.
Index first_of(const char16_t* t, Index from, Index end, char16_t a, char16_t b) {
    return first_unit(t, from, end, KLP_EIGHT(_mm_or_si128(lanes_equal(units, a), lanes_equal(units, b))),
                      [=](char16_t c) { return c == a || c == b; });
}

// The first of [from, end) that is `a`, `b` or `c`; `end` when none is.
Index first_of(const char16_t* t, Index from, Index end, char16_t a, char16_t b, char16_t c) {
    return first_unit(t, from, end,
                      KLP_EIGHT(_mm_or_si128(_mm_or_si128(lanes_equal(units, a), lanes_equal(units, b)),
                                             lanes_equal(units, c))),
                      [=](char16_t u) { return u == a || u == b || u == c; });
}

// The first line end of [from, end); `end` when none is. Line rules ask
// for every line of the note, and nearly every unit of a line is printable
// ASCII (U+000E to U+007F), which no line end is: eight units are first
// tested for that alone, and only where one is not are they tested
// exactly.
Index first_line_end(const char16_t* t, Index from, Index end) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; from + 8 <= end; from += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + from));
        const __m128i printable = _mm_cmpeq_epi16(
            _mm_subs_epu16(_mm_sub_epi16(units, _mm_set1_epi16(0x0E)), _mm_set1_epi16(0x71)), zero);
        if (_mm_movemask_epi8(printable) == 0xFFFF)
            continue;
        const __m128i ends =
            _mm_or_si128(_mm_or_si128(lanes_within(units, 0x0A, 3), lanes_equal(units, 0x85)),
                         lanes_within(units, 0x2028, 1));
        if (const int lanes = _mm_movemask_epi8(ends))
            return from + (__builtin_ctz(unsigned(lanes)) >> 1);
    }
#endif
    for (; from < end; ++from)
        if (is_line_end(t[from]))
            return from;
    return std::max(from, end);
}

// The first of [from, end) that is `a`, `b` or a private-use stand-in of
// an escape (U+E000 to U+E07F); `end` when none is.
Index first_of_or_stand_in(const char16_t* t, Index from, Index end, char16_t a, char16_t b) {
    return first_unit(t, from, end,
                      KLP_EIGHT(_mm_or_si128(_mm_or_si128(lanes_equal(units, a), lanes_equal(units, b)),
                                             lanes_within(units, 0xE000, 0x7F))),
                      [=](char16_t c) { return c == a || c == b || (c >= 0xE000 && c <= 0xE07F); });
}

#undef KLP_EIGHT

// The text of a search: its units, the window's ends, the text's length.
struct Searched {
    const char16_t* t;
    Index b;
    Index e;
    Index size;

    Searched(QStringView text, Range window)
        : t(text.utf16()), b(window.location), e(window.max()), size(text.size()) {}

    char16_t at(Index i) const { return t[i]; }
    bool is(Index i, char16_t c) const { return i < e && t[i] == c; }

    // `$` with lines: at the real end of the text, or before a line end that
    // is not the line feed of a "\r\n". It reads past the window's end.
    bool line_end_at(Index i) const {
        if (i >= size)
            return true;
        return is_line_end(t[i]) && !(t[i] == u'\n' && i > 0 && t[i - 1] == u'\r');
    }

    // How many `c` follow from `i` inside the window, up to `most`.
    Index run(Index i, char16_t c, Index most = plat::NotFound) const {
        Index n = 0;
        while (i + n < e && n < most && t[i + n] == c)
            ++n;
        return n;
    }

    // Where a match that must begin at `at` begins when the expression may
    // take one character ([^`]??) in front of it: that character when there
    // is one in the window (a whole surrogate pair), else `at`.
    Index with_lead(Index at) const {
        if (at <= b)
            return at;
        if (is_low(t[at - 1]) && at - 2 >= b && is_high(t[at - 2]))
            return at - 2;
        return at - 1;
    }

    // Whether `p`, a place of the window, is a line start a search with
    // `^` (and lines) tries: the text's start, or a place after a line end
    // other than between the two units of a "\r\n". It reads the unit in
    // front of the window.
    bool is_line_start(Index p) const {
        if (p == 0)
            return true;
        const char16_t c = t[p - 1];
        return is_line_end(c) && !(c == u'\r' && t[p] == u'\n');
    }

    // The first of [from, end) that is `a` or `b`; `end` when none is.
    Index find(Index from, Index end, char16_t a, char16_t b) const { return first_of(t, from, end, a, b); }
    // The first line end of [from, the window's end); the window's end when none is.
    Index line_end_from(Index from) const { return first_line_end(t, from, e); }
};

// A pair of marks of `mark_length` characters `c` around text on one line
// (lines) or on any lines (dot all): the closing pair nearest the opening
// one. Answers the match from an opening at `s`, or the place where the
// search for its closing pair gave up.
struct Enclosed {
    std::optional<RegexMatch> match;
    Index gave_up = 0;
};

Enclosed enclosed_at(const Searched& x, Index s, Index mark_length, bool any_lines) {
    const char16_t c = x.at(s);
    const Index body = s + mark_length;
    if (body >= x.e || (!any_lines && is_line_end(x.at(body))))
        return {std::nullopt, body};
    for (Index q = body + 1;; ++q) {
        if (q + mark_length > x.e)
            return {std::nullopt, x.e};
        if (x.at(q) == c && (mark_length == 1 || x.at(q + 1) == c))
            return {
                match_of({{s, q + mark_length - s}, {s, mark_length}, {body, q - body}, {q, mark_length}}),
                q};
        if (!any_lines && is_line_end(x.at(q)))
            return {std::nullopt, q};
    }
}

// (\*\*|__)(.+?)(\1) and (\*|_)(.+?)(\1) with lines. Once an opening mark
// finds no closing one before its line ends, no later opening of the same
// mark on that line can: those are skipped.
std::optional<RegexMatch> star_or_underscore(QStringView text, Range window, Index mark_length) {
    const Searched x(text, window);
    Index dead_star = 0;
    Index dead_underscore = 0;
    const Index last = x.e - mark_length; // openings stand in front of it
    for (Index s = x.find(x.b, last, u'*', u'_'); s < last; s = x.find(s + 1, last, u'*', u'_')) {
        const char16_t c = x.at(s);
        if (mark_length == 2 && x.at(s + 1) != c)
            continue;
        Index& dead = c == u'*' ? dead_star : dead_underscore;
        if (s < dead)
            continue;
        Enclosed found = enclosed_at(x, s, mark_length, false);
        if (found.match)
            return found.match;
        if (found.gave_up > s + mark_length)
            dead = found.gave_up;
    }
    return std::nullopt;
}

// A back-quoted text that begins at `t`: `open` back-quotes (the run
// there must hold exactly `open`, or for inline code one or two), a body
// without back-quotes (nor line ends, for inline code), and the same marks.
// Answers the groups and the place where the body ended.
struct Quoted {
    std::optional<RegexMatch> groups; // [1] opening, [2] body, [3] closing
    Index body_end = 0;
};

// (`{1,2})([^\n\r`]+)(\1): one or two back-quotes, greedy.
Quoted inline_code_at(const Searched& x, Index t) {
    const Index k = x.run(t, u'`', 3);
    if (k == 0 || k == 3)
        return {std::nullopt, t + k};
    Index p = t + k;
    while (p < x.e && x.at(p) != u'`' && x.at(p) != u'\n' && x.at(p) != u'\r')
        ++p;
    if (p == t + k || x.run(p, u'`', k) != k)
        return {std::nullopt, p};
    return {match_of({{}, {t, k}, {t + k, p - t - k}, {p, k}}), p};
}

// (`{3})([^`]+)(\1): exactly three back-quotes, a body over any lines.
Quoted fence_at(const Searched& x, Index t) {
    if (x.run(t, u'`', 3) != 3)
        return {std::nullopt, t};
    Index p = t + 3;
    while (p < x.e && x.at(p) != u'`')
        ++p;
    if (p == t + 3 || x.run(p, u'`', 3) != 3)
        return {std::nullopt, p};
    return {match_of({{}, {t, 3}, {t + 3, p - t - 3}, {p, 3}}), p};
}

// [^`]??(quoted)[^`]??: the lazy characters around take one in front only
// where the quoted text can't begin at the search's position, and none
// after it.
template <typename At>
std::optional<RegexMatch> quoted_with_lead(QStringView text, Range window, At quoted_at) {
    const Searched x(text, window);
    for (Index t = x.find(x.b, x.e, u'`', u'`'); t < x.e; t = x.find(t + 1, x.e, u'`', u'`')) {
        Quoted found = quoted_at(x, t);
        if (!found.groups) {
            // A body that ran to the window's end holds no closing mark
            // for any later opening either.
            if (found.body_end >= x.e)
                return std::nullopt;
            continue;
        }
        const Range close = found.groups->ranges[3];
        const Index start = t > x.b && x.at(t - 1) != u'`' ? x.with_lead(t) : t;
        found.groups->ranges[0] = {start, close.max() - start};
        return found.groups;
    }
    return std::nullopt;
}

bool escapable_ascii(char16_t c) {
    return (c >= u'!' && c <= u'/') || (c >= u':' && c <= u'@') || (c >= u'[' && c <= u'`') ||
           (c >= u'{' && c <= u'~');
}

// (#{1,}?[ \t]+)(.+) from `p`, then \n??$: the groups 1 to 3.
std::optional<RegexMatch> heading_at(const Searched& x, Index p) {
    const Index marks = x.run(p, u'#');
    if (marks == 0)
        return std::nullopt;
    const Index blank = p + marks;
    Index w = blank;
    while (w < x.e && (x.at(w) == u' ' || x.at(w) == u'\t'))
        ++w;
    if (w == blank)
        return std::nullopt;
    const Index end = x.line_end_from(w);
    Index text = w;
    if (end == w) {
        // Nothing after the blanks: the last blank is the text.
        if (w - 1 == blank)
            return std::nullopt;
        text = w - 1;
    }
    if (!x.line_end_at(end))
        return std::nullopt;
    return match_of({{p, end - p}, {p, end - p}, {p, text - p}, {text, end - text}});
}

// The back-quote runs of the window from `from` on, each as its start and
// length (a run the window's end cuts ends there).
template <typename Visit> void visit_runs(const Searched& x, Index from, Visit visit) {
    for (Index i = from; i < x.e;) {
        if (x.at(i) != u'`') {
            ++i;
            continue;
        }
        const Index n = x.run(i, u'`');
        if (!visit(i, n))
            return;
        i += n;
    }
}

// The first back-quote run after `from` that could close an opening run of
// `open`: the first one at least as long, else the first of the longest
// (the closing takes as many of its last back-quotes as the opening keeps).
// Answers the run's start and length; length 0 when there is none.
Range closing_run(const Searched& x, Index from, Index open) {
    Range best{0, 0};
    visit_runs(x, from, [&](Index start, Index length) {
        if (length > best.length)
            best = {start, length};
        return length < open;
    });
    return best;
}

} // namespace

std::optional<RegexMatch> code_escaping(QStringView text, Range window) {
    return code_escaping(text, window, nullptr);
}

std::optional<RegexMatch> code_escaping(QStringView text, Range window, BackQuoteRuns* runs) {
    // Every match starts at an opening run with text that is no back-quote
    // after it and a back-quote further on; it holds as many back-quotes as
    // the opening run and the closing run share, the closing run being the
    // first long enough. The search never goes back, and one pass over the
    // runs after the opening one settles the match; with `runs`, a closing
    // shorter than the opening (the longest that follows) is known at once.
    const Searched x(text, window);
    for (Index s = x.b; s < x.e; ++s) {
        if (s > 0 && x.at(s - 1) == u'\\')
            continue;
        // (?:\\\\)*+
        Index r = s;
        while (r + 1 < x.e && x.at(r) == u'\\' && x.at(r + 1) == u'\\')
            r += 2;
        const Index open = x.run(r, u'`');
        if (open == 0)
            continue;
        const Index f = r + open;
        // Every later start inside this run ends where it does, so none
        // finds text after it either.
        if (f >= x.e)
            return std::nullopt;
        Range close;
        const BackQuoteRuns::Longest longest =
            runs ? runs->window_longest(text, window, f) : BackQuoteRuns::Longest{};
        if (runs && longest.length < open)
            close = {x.size - longest.from_end, longest.length};
        else
            close = closing_run(x, f, open);
        if (close.length == 0)
            return std::nullopt; // no back-quote after any later opening either
        const Index kept = std::min(open, close.length);
        const Index q = close.max() - kept;
        return match_of({{s, q + kept - s}, {r, kept}, {r + kept, q - r - kept}, {q, kept}});
    }
    return std::nullopt;
}

namespace {

// The places where a monospaced text can end: after each character `c`
// that is no back-quote, from `from` on up to the first line end (which
// counts), the white space after `c` is skipped; a back-quote run of some
// length there closes an opening run of the same length. Visits each `c`
// with that length (0 where no back-quote follows), in order, until
// `visit` answers false.
template <typename Visit> void visit_closings(const Searched& x, Index from, Visit visit) {
    Index blank_from = -1; // [blank_from, blank_to) is white space
    Index blank_to = -1;
    for (Index c = from; c < x.e;) {
        const char16_t unit = x.at(c);
        const Index width = is_high(unit) && c + 1 < x.e && is_low(x.at(c + 1)) ? 2 : 1;
        if (unit != u'`') {
            Index d = c + width;
            if (d >= blank_from && d <= blank_to) {
                d = blank_to;
            } else {
                blank_from = d;
                while (d < x.e && is_space(x.at(d)))
                    ++d;
                blank_to = d;
            }
            if (!visit(c, x.run(d, u'`'), d))
                return;
        }
        if (is_line_end(unit))
            return;
        c += width;
    }
}

} // namespace

std::optional<RegexMatch> monospace(QStringView text, Range window) {
    return monospace(text, window, nullptr);
}

std::optional<RegexMatch> monospace(QStringView text, Range window, BackQuoteRuns* runs) {
    const Searched x(text, window);
    for (Index s = x.b; s < x.e; ++s) {
        const Index open = x.run(s, u'`');
        if (open == 0)
            continue;
        const Index f = s + open;
        // (?=`++[^`]++`)
        Index g = f;
        while (g < x.e && x.at(g) != u'`')
            ++g;
        if (g == f) {
            s = f; // the run reaches the window's end
            continue;
        }
        if (g >= x.e)
            return std::nullopt;
        // With all of the run as the opening, the text starts with the
        // white space after the run; it may give that white space back, up
        // to its last character, before a closing run right after it.
        Index blank_end = f;
        while (blank_end < x.e && is_space(x.at(blank_end)))
            ++blank_end;
        // The first closing of each length, read when a search needs it and
        // only as far as it needs: from every opening of a long line of
        // short runs, reading to the line's end took time in the square of
        // the line's length. With `runs`, a line whose runs are all shorter
        // than the opening has none of its length, and its longest is known
        // at once.
        std::vector<Index> first_end;
        Index read_from = blank_end; // where reading the closings goes on
        bool read_all = false;
        const auto first_end_of = [&](Index length) {
            if (first_end.empty())
                first_end.assign(std::size_t(open) + 1, -1);
            if (first_end[std::size_t(length)] < 0 && !read_all) {
                read_all = true;
                visit_closings(x, read_from, [&](Index c, Index run, Index d) {
                    if (run > 0 && run <= open && first_end[std::size_t(run)] < 0)
                        first_end[std::size_t(run)] = d;
                    if (first_end[std::size_t(length)] < 0 || is_line_end(x.at(c)))
                        return true;
                    // Stopped at c: the next reading goes on after it (a
                    // second visit of a pair's low half finds the same end).
                    read_from = c + 1;
                    read_all = false;
                    return false;
                });
            }
            return first_end[std::size_t(length)];
        };
        const bool none_as_long = runs && runs->line_longest(text, window, blank_end).length < open;
        const auto whole_opening = [&](Index length) -> std::optional<RegexMatch> {
            Index q = length == open && none_as_long ? -1 : first_end_of(length);
            if (q < 0 && blank_end > f && x.run(blank_end, u'`') == length)
                q = blank_end;
            if (q < 0)
                return std::nullopt;
            const Index start = f - length;
            return match_of({{start, q + length - start}, {start, length}, {f, q - f}, {q, length}});
        };
        if (std::optional<RegexMatch> whole = whole_opening(open))
            return whole;
        // A shorter opening leaves back-quotes at the text's start: the
        // text takes no white space first and ends on the run's line. The
        // longest that closes wins, at its first closing.
        Index shorter = 0;
        Index shorter_end = 0;
        const BackQuoteRuns::Longest longest =
            runs ? runs->line_longest(text, window, f) : BackQuoteRuns::Longest{};
        if (runs && longest.length < open) {
            shorter = longest.length;
            shorter_end = x.size - longest.from_end;
        } else {
            visit_closings(x, f, [&](Index, Index run, Index d) {
                if (run < open && run > shorter) {
                    shorter = run;
                    shorter_end = d;
                }
                return true;
            });
        }
        if (shorter > 0)
            return match_of({{s, shorter_end + shorter - s},
                             {s, shorter},
                             {s + shorter, shorter_end - s - shorter},
                             {shorter_end, shorter}});
        // Later starts inside the run: each has fewer back-quotes as its
        // whole opening; its shorter openings all failed above.
        for (Index length = open - 1; length > 0; --length)
            if (std::optional<RegexMatch> found = whole_opening(length))
                return found;
        s = f - 1;
    }
    return std::nullopt;
}

void BackQuoteRuns::matched(Range match, Index old_length) {
    m_known = std::min(m_known, old_length - match.max());
}

BackQuoteRuns::Longest BackQuoteRuns::window_longest(QStringView text, Range window, Index from) {
    return (*table(text, window, from, Kind::Window))[std::size_t(window.max() - from)];
}

BackQuoteRuns::Longest BackQuoteRuns::line_longest(QStringView text, Range window, Index from) {
    return (*table(text, window, from, Kind::Line))[std::size_t(window.max() - from)];
}

const std::vector<BackQuoteRuns::Longest>* BackQuoteRuns::table(QStringView text, Range window, Index from,
                                                                Kind kind) {
    const Index size = text.size();
    // Built from the window's start: a search asks from several places
    // after it, and the searches after it start later.
    if (kind != m_kind || size - window.max() != m_window_end || size - from > m_known)
        build(text, window, std::min(window.location, from), kind);
    return &m_longest;
}

void BackQuoteRuns::build(QStringView text, Range window, Index from, Kind kind) {
    const Searched x(text, window);
    const Index count = x.e - from + 1;
    m_kind = kind;
    m_window_end = x.size - x.e;
    m_known = x.size - from;
    m_steps += count;
    // Entry i stands for the place x.e - i; run[i] is the back-quote run
    // that begins there, blank_end[i] where the white space from there ends.
    m_longest.assign(std::size_t(count), Longest{});
    std::vector<std::int32_t> run(std::size_t(count), 0);
    std::vector<std::int32_t> blank_end;
    if (kind == Kind::Line)
        blank_end.assign(std::size_t(count), std::int32_t(x.e));
    const auto entry = [&](Index p) { return std::size_t(x.e - p); };
    const auto own = [&](Index length, Index p) {
        return Longest{std::int32_t(length), std::int32_t(x.size - p)};
    };
    for (Index p = x.e - 1; p >= from; --p) {
        const char16_t u = x.at(p);
        const std::size_t i = entry(p);
        run[i] = u == u'`' ? run[i - 1] + 1 : 0;
        if (kind == Kind::Window) {
            // The runs met from p on: the one beginning here, then those
            // after its end; the first of the longest.
            if (u != u'`') {
                m_longest[i] = m_longest[i - 1];
                continue;
            }
            const Longest& after = m_longest[entry(p + run[i])];
            m_longest[i] = run[i] >= after.length ? own(run[i], p) : after;
            continue;
        }
        blank_end[i] = is_space(u) ? blank_end[i - 1] : std::int32_t(p);
        if (u == u'`') {
            m_longest[i] = m_longest[i - 1];
            continue;
        }
        // As visit_closings: the run past the white space after this
        // character, then (unless it ends the line) those from the next one.
        const Index width = is_high(u) && p + 1 < x.e && is_low(x.at(p + 1)) ? 2 : 1;
        const Index d = blank_end[entry(p + width)];
        const Index length = d < x.e ? run[entry(d)] : 0;
        if (is_line_end(u)) {
            m_longest[i] = length > 0 ? own(length, d) : Longest{};
            continue;
        }
        const Longest& rest = m_longest[entry(p + width)];
        m_longest[i] = length > 0 && length >= rest.length ? own(length, d) : rest;
    }
}

namespace {

// `\d`: a decimal digit, as a whole code point; its width in units, 0 when
// there is none at `i`.
Index digit_width(const Searched& x, Index i) {
    if (i >= x.e)
        return 0;
    const char16_t c = x.at(i);
    if (is_high(c) && i + 1 < x.e && is_low(x.at(i + 1)))
        return QChar::isDigit(QChar::surrogateToUcs4(c, x.at(i + 1))) ? 2 : 0;
    return QChar::isDigit(char32_t(c)) ? 1 : 0;
}

Index digits_end(const Searched& x, Index i) {
    for (Index w = digit_width(x, i); w > 0; w = digit_width(x, i))
        i += w;
    return i;
}

Index blanks_end(const Searched& x, Index i) {
    while (i < x.e && (x.at(i) == u' ' || x.at(i) == u'\t'))
        ++i;
    return i;
}

// \[[ |x]{0,1}\]{1} at `i`: where it ends, or nothing.
std::optional<Index> box_end(const Searched& x, Index i) {
    if (!x.is(i, u'['))
        return std::nullopt;
    if (i + 2 < x.e && (x.at(i + 1) == u' ' || x.at(i + 1) == u'|' || x.at(i + 1) == u'x') &&
        x.at(i + 2) == u']')
        return i + 3;
    if (x.is(i + 1, u']'))
        return i + 2;
    return std::nullopt;
}

enum class ItemLead { Bullet, Checkbox, Numbered };

// Where the lead of an item at line start `p` ends (before its blanks), and
// where its group 1 ends; nothing when none is there.
std::optional<std::pair<Index, Index>> item_lead(const Searched& x, Index p, ItemLead lead) {
    const Index i = blanks_end(x, p);
    switch (lead) {
    case ItemLead::Bullet:
        if (i < x.e && (x.at(i) == u'+' || x.at(i) == u'*' || x.at(i) == u'-'))
            return std::pair{i + 1, i + 1};
        return std::nullopt;
    case ItemLead::Checkbox:
        if (const std::optional<Index> end = box_end(x, i))
            return std::pair{*end, *end};
        return std::nullopt;
    case ItemLead::Numbered: {
        const Index digits = digits_end(x, i);
        if (digits > i && x.is(digits, u'.'))
            return std::pair{digits + 1, digits};
        return std::nullopt;
    }
    }
    return std::nullopt;
}

// The look-ahead that ends an item's text at `z`, right after a line feed of
// the text (or at the text's end): groups 4 to 15 when it holds.
using ItemEndGroups = std::array<Range, 12>; // groups 4 to 15

std::optional<ItemEndGroups> item_end(const Searched& x, Index z) {
    ItemEndGroups groups{};
    const auto set = [&](std::initializer_list<int> numbers, Range range) {
        for (int number : numbers)
            groups[std::size_t(number - 4)] = range;
        return groups;
    };
    if (z >= x.size)
        return set({4, 15}, {z, 0});
    if (z >= x.e)
        return std::nullopt;
    const char16_t c = x.at(z);
    if (c == u'`')
        return set({4, 5}, {z, 1});
    if (c == u'>')
        return set({4, 6}, {z, 1});
    const Index i = blanks_end(x, z);
    if (i < x.e && (x.at(i) == u'+' || x.at(i) == u'|' || x.at(i) == u'*' || x.at(i) == u'-')) {
        set({8}, {i, 1});
        return set({4, 7}, {z, i + 1 - z});
    }
    if (const std::optional<Index> end = box_end(x, i))
        return set({4, 7, 9}, {z, *end - z});
    if (const Index digits = digits_end(x, i); digits > i && x.is(digits, u'.'))
        return set({4, 7, 10}, {z, digits + 1 - z});
    if (c == u'#')
        return set({4, 11}, {z, 1});
    if (i > z)
        return set({4, 12}, {z, i - z});
    if (c == u'\n')
        return set({4, 13}, {z, 1});
    if (c == 0xFFFC)
        return set({4, 14}, {z, 1});
    return std::nullopt;
}

// The item at line start `p`, if one is there.
std::optional<RegexMatch> item_at(const Searched& x, Index p, ItemLead kind) {
    const std::optional<std::pair<Index, Index>> lead = item_lead(x, p, kind);
    if (!lead)
        return std::nullopt;
    const auto [lead_end, group1_end] = *lead;
    Index body = blanks_end(x, lead_end);
    if (body == lead_end)
        return std::nullopt;
    if (body == x.e) {
        // Blanks to the window's end: the last one is the text, at the
        // text's end only.
        if (body - 1 == lead_end || body < x.size)
            return std::nullopt;
        --body;
    }
    // (.|\n)+? ends at the first place after a character of it where the
    // look-ahead holds: after a line feed, or at the text's end. Its
    // characters are any but the line ends other than "\n", so only the
    // line ends are looked at.
    const auto item_of = [&](Index last, Index width, Index z) -> std::optional<RegexMatch> {
        const std::optional<ItemEndGroups> end = item_end(x, z);
        if (!end)
            return std::nullopt;
        std::vector<Range> ranges;
        ranges.reserve(4 + end->size());
        ranges.insert(ranges.end(), {{p, z - p}, {p, group1_end - p}, {body, z - body}, {last, width}});
        ranges.insert(ranges.end(), end->begin(), end->end());
        return RegexMatch{std::move(ranges)};
    };
    for (Index i = body; i < x.e;) {
        const Index q = x.line_end_from(i);
        if (q == x.e) {
            // No line end to the window's end: a match only at the text's
            // end, after the last character (a whole surrogate pair when
            // the pair lies past `i`).
            if (x.e < x.size)
                return std::nullopt;
            const Index last =
                x.e - 2 >= i && is_high(x.at(x.e - 2)) && is_low(x.at(x.e - 1)) ? x.e - 2 : x.e - 1;
            return item_of(last, x.e - last, x.e);
        }
        if (x.at(q) != u'\n')
            return std::nullopt;
        if (std::optional<RegexMatch> found = item_of(q, 1, q + 1))
            return found;
        i = q + 1;
    }
    return std::nullopt;
}

// A typed list line at line start `p`: the lead, blanks, then text to the
// line's end; blanks that end the line give their last one as the text.
std::optional<RegexMatch> line_at(const Searched& x, Index p, ItemLead kind) {
    const std::optional<std::pair<Index, Index>> lead = item_lead(x, p, kind);
    if (!lead)
        return std::nullopt;
    const auto [lead_end, group1_end] = *lead;
    Index body = blanks_end(x, lead_end);
    if (body == lead_end)
        return std::nullopt;
    const Index end = x.line_end_from(body);
    if (end == body) {
        if (body - 1 == lead_end)
            return std::nullopt;
        --body;
    }
    if (!x.line_end_at(end))
        return std::nullopt;
    return match_of({{p, end - p}, {p, group1_end - p}, {body, end - body}});
}

// The line start in front of a lead's first unit at `lead` across the
// blanks before it, when it is one of the window's line starts.
std::optional<Index> line_start_before_blanks(const Searched& x, Index lead) {
    Index p = lead;
    while (p > x.b && (x.at(p - 1) == u' ' || x.at(p - 1) == u'\t'))
        --p;
    if (!x.is_line_start(p))
        return std::nullopt;
    return p;
}

// Calls `at` with each line start of the window whose lead is of `kind`,
// in order, until it answers a match. A line is looked at only where the
// lead's mark stands (a bullet, a "[", the point after a number), never
// read line by line: most lines hold none, and each line start has only
// one place where its mark can be.
template <class At> std::optional<RegexMatch> by_lead(const Searched& x, ItemLead kind, At at) {
    const auto next = [&](Index from) {
        switch (kind) {
        case ItemLead::Bullet:
            return first_of(x.t, from, x.e, u'+', u'*', u'-');
        case ItemLead::Checkbox:
            return x.find(from, x.e, u'[', u'[');
        case ItemLead::Numbered:
            return x.find(from, x.e, u'.', u'.');
        }
        return x.e;
    };
    for (Index h = next(x.b); h < x.e; h = next(h + 1)) {
        Index lead = h;
        if (kind == ItemLead::Numbered) {
            // Back over the number's digits (\d, whole code points).
            for (;;) {
                if (lead - 1 >= x.b && !is_low(x.at(lead - 1)) && QChar::isDigit(char32_t(x.at(lead - 1))))
                    lead -= 1;
                else if (lead - 2 >= x.b && is_low(x.at(lead - 1)) && is_high(x.at(lead - 2)) &&
                         QChar::isDigit(QChar::surrogateToUcs4(x.at(lead - 2), x.at(lead - 1))))
                    lead -= 2;
                else
                    break;
            }
            if (lead == h)
                continue;
        }
        if (const std::optional<Index> p = line_start_before_blanks(x, lead))
            if (std::optional<RegexMatch> found = at(x, *p, kind))
                return found;
    }
    return std::nullopt;
}

std::optional<RegexMatch> line(QStringView text, Range window, ItemLead kind) {
    return by_lead(Searched(text, window), kind, line_at);
}

std::optional<RegexMatch> item(QStringView text, Range window, ItemLead kind) {
    return by_lead(Searched(text, window), kind, item_at);
}

} // namespace

std::optional<plat::DetectedLink> detected_link(QStringView text, Range window) {
    // Every alternative of the detector holds "://", "mailto:" or a host's
    // dot between two letters or digits, and never white space: a link lies
    // inside one word that holds one of them. (A sentence's full stop is
    // none; surrogates count as letters.)
    const Searched x(text, window);
    const auto label_unit = [&](Index i) {
        if (i < 0 || i >= x.size)
            return false;
        const char16_t c = x.at(i);
        return is_high(c) || is_low(c) || QChar::isLetterOrNumber(char32_t(c));
    };
    for (Index i = x.find(x.b, x.e, u'.', u':'); i < x.e; i = x.find(i + 1, x.e, u'.', u':')) {
        const char16_t c = x.at(i);
        const bool host_dot = c == u'.' && label_unit(i - 1) && label_unit(i + 1);
        const bool scheme = c == u':' && ((i + 2 < x.size && x.at(i + 1) == u'/' && x.at(i + 2) == u'/') ||
                                          (i > 0 && (x.at(i - 1) == u'o' || x.at(i - 1) == u'O')));
        if (!host_dot && !scheme)
            continue;
        Index start = i;
        while (start > x.b && !is_space(x.at(start - 1)))
            --start;
        Index end = i + 1;
        while (end < x.e && !is_space(x.at(end)))
            ++end;
        if (std::optional<plat::DetectedLink> link =
                plat::LinkDetector::first_link(text, {start, end - start}))
            return link;
        i = end;
    }
    return std::nullopt;
}

namespace {

// The address of a link or picture from `from` (after "]("), as the
// expression takes it: first characters and simple parenthesised groups
// up to a ")", else anything up to the first ")". `blank_ends`: white space
// ends it (pictures). Answers where the match ends, or nothing.
std::optional<Index> address_end(const Searched& x, Index from, bool blank_ends) {
    const auto plain = [&](char16_t c) { return c != u'(' && c != u')' && !(blank_ends && is_space(c)); };
    for (Index i = from; i < x.e;) {
        const char16_t c = x.at(i);
        if (c == u')')
            return i + 1;
        if (c == u'(') {
            Index j = i + 1;
            while (j < x.e && plain(x.at(j)))
                ++j;
            if (!x.is(j, u')'))
                break;
            i = j + 1;
            continue;
        }
        if (!plain(c))
            break;
        ++i;
    }
    // Else the first ")", with nothing before it that the address can't hold.
    for (Index i = from; i < x.e; ++i) {
        if (x.at(i) == u')')
            return i + 1;
        if (blank_ends && is_space(x.at(i)))
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<RegexMatch> bracketed(QStringView text, Range window, bool picture) {
    const Searched x(text, window);
    const Index lead = picture ? 2 : 1;
    const char16_t opening = picture ? u'!' : u'[';
    for (Index s = x.find(x.b, x.e - lead, opening, opening); s < x.e - lead;
         s = x.find(s + 1, x.e - lead, opening, opening)) {
        if (picture && x.at(s + 1) != u'[')
            continue;
        // The text runs lazily up to a "](" and never over a "[".
        for (Index k = s + lead; k + 1 < x.e && x.at(k) != u'['; ++k) {
            if (x.at(k) != u']' || x.at(k + 1) != u'(')
                continue;
            if (const std::optional<Index> end = address_end(x, k + 2, picture))
                return match_of({{s, *end - s}});
            // A link's address runs to any ")": without one after this
            // "](", no later link has one either.
            if (!picture)
                return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<RegexMatch> link(QStringView text, Range window) {
    return bracketed(text, window, false);
}

std::optional<RegexMatch> image(QStringView text, Range window) {
    return bracketed(text, window, true);
}

std::optional<RegexMatch> underlined_heading(QStringView text, Range window) {
    const Searched x(text, window);
    // Only the "-" and "=" right after a line feed are looked at; the
    // title's line is then read back to its start.
    for (Index m = x.find(x.b, x.e, u'-', u'='); m < x.e; m = x.find(m + 1, x.e, u'-', u'=')) {
        const Index line_end = m - 1;
        if (line_end < x.b || x.at(line_end) != u'\n')
            continue;
        // The line ends before it, down to the one in front of the window.
        Index q = line_end - 1;
        while (q >= std::max<Index>(x.b - 1, 0) && !is_line_end(x.at(q)))
            --q;
        Index p = q + 1;
        if (q < std::max<Index>(x.b - 1, 0) && x.b > 0)
            continue; // the title's line begins in front of the window
        if (p == line_end)
            continue; // an empty line, or the "\n" of a "\r\n"
        const Index marks = line_end + 1;
        Index y = marks;
        while (y < x.e && (x.at(y) == u'-' || x.at(y) == u'='))
            ++y;
        if (y - marks < 2)
            continue;
        Index end = y;
        if (x.is(y, u'\n') && x.line_end_at(y + 1))
            end = y + 1; // the line feed after the marks, where a line end follows
        else if (!x.line_end_at(y))
            continue;
        return match_of({{p, end - p}, {p, line_end - p}, {marks, y - marks}, {y - 1, 1}});
    }
    return std::nullopt;
}

std::optional<RegexMatch> horizontal_rule(QStringView text, Range window) {
    const Searched x(text, window);
    const auto is_mark = [&](Index i) {
        return i < x.e && (x.at(i) == u'-' || x.at(i) == u'*' || x.at(i) == u'_');
    };
    // Only lines that begin with a mark, or a space and a mark, are looked
    // at: each such line start stands at its first mark or just before it.
    const auto next_mark = [&](Index from) { return first_of(x.t, from, x.e, u'-', u'*', u'_'); };
    for (Index h = next_mark(x.b); h < x.e; h = next_mark(h + 1)) {
        Index p = h;
        if (!x.is_line_start(p)) {
            p = h - 1;
            if (p < x.b || x.at(p) != u' ' || !x.is_line_start(p))
                continue;
        }
        // The first mark may follow one space; blanks follow every mark,
        // and the marks are taken whole, never given back.
        Index i = x.is(p, u' ') && is_mark(p + 1) ? p + 1 : p;
        Index marks = 0;
        Index last_start = p;
        Index last_mark = p;
        while (is_mark(i)) {
            last_start = marks == 0 ? p : i;
            last_mark = i;
            ++marks;
            i = blanks_end(x, i + 1);
        }
        if (marks < 3 || !x.line_end_at(i))
            continue;
        return match_of({{p, i - p}, {p, i - p}, {last_start, i - last_start}, {last_mark, 1}});
    }
    return std::nullopt;
}

std::optional<RegexMatch> bullet_item(QStringView text, Range window) {
    return item(text, window, ItemLead::Bullet);
}

std::optional<RegexMatch> checkbox_item(QStringView text, Range window) {
    return item(text, window, ItemLead::Checkbox);
}

std::optional<RegexMatch> numbered_item(QStringView text, Range window) {
    return item(text, window, ItemLead::Numbered);
}

std::optional<RegexMatch> bullet_line(QStringView text, Range window) {
    return line(text, window, ItemLead::Bullet);
}

std::optional<RegexMatch> checkbox_line(QStringView text, Range window) {
    return line(text, window, ItemLead::Checkbox);
}

std::optional<RegexMatch> numbered_line(QStringView text, Range window) {
    return line(text, window, ItemLead::Numbered);
}

std::optional<RegexMatch> strong(QStringView text, Range window) {
    return star_or_underscore(text, window, 2);
}

std::optional<RegexMatch> emphasis(QStringView text, Range window) {
    return star_or_underscore(text, window, 1);
}

std::optional<RegexMatch> strike(QStringView text, Range window) {
    const Searched x(text, window);
    for (Index s = x.find(x.b, x.e - 2, u'~', u'~'); s < x.e - 2; s = x.find(s + 1, x.e - 2, u'~', u'~')) {
        if (x.at(s + 1) != u'~')
            continue;
        Enclosed found = enclosed_at(x, s, 2, true);
        // Without a closing pair after this opening, there is none after
        // a later one either.
        return found.match;
    }
    return std::nullopt;
}

std::optional<RegexMatch> inline_code(QStringView text, Range window) {
    return quoted_with_lead(text, window, inline_code_at);
}

std::optional<RegexMatch> fenced_code(QStringView text, Range window) {
    return quoted_with_lead(text, window, fence_at);
}

std::optional<RegexMatch> escapes(QStringView text, Range window) {
    const Searched x(text, window);
    for (Index s = first_of_or_stand_in(x.t, x.b, x.e, u'`', u'\\'); s < x.e;
         s = first_of_or_stand_in(x.t, s + 1, x.e, u'`', u'\\')) {
        const char16_t c = x.at(s);
        if (c == u'`') {
            if (Quoted fence = fence_at(x, s); fence.groups)
                return match_of({{s, fence.groups->ranges[3].max() - s}, {}});
            if (Quoted code = inline_code_at(x, s); code.groups) {
                const Range open = code.groups->ranges[1];
                return match_of({{s, code.groups->ranges[3].max() - s}, open});
            }
        } else if (c == u'\\') {
            if (s + 1 < x.e && escapable_ascii(x.at(s + 1)))
                return match_of({{s, 2}, {}});
        } else if (c >= 0xE000 && c <= 0xE07F) {
            return match_of({{s, 1}, {}});
        }
    }
    return std::nullopt;
}

std::optional<RegexMatch> unescapes(QStringView text, Range window) {
    const Searched x(text, window);
    // Stand-ins are U+E000 to U+E07F: the search for them looks for one of
    // them and never finds the two other units.
    for (Index s = first_of_or_stand_in(x.t, x.b, x.e, 0xE000, 0xE000); s < x.e;
         s = first_of_or_stand_in(x.t, s + 1, x.e, 0xE000, 0xE000)) {
        const char16_t c = x.at(s);
        if (c == 0xE000 && s + 1 < x.e && x.at(s + 1) >= 0xE000 && x.at(s + 1) <= 0xE07F)
            return match_of({{s, 2}});
        if (c >= 0xE021 && c <= 0xE07E)
            return match_of({{s, 1}});
    }
    return std::nullopt;
}

std::optional<RegexMatch> quote(QStringView text, Range window) {
    const Searched x(text, window);
    // Only lines that begin with ">" are looked at.
    for (Index p = x.find(x.b, x.e, u'>', u'>'); p < x.e; p = x.find(p + 1, x.e, u'>', u'>')) {
        if (!x.is_line_start(p))
            continue;
        const Index marks = x.run(p, u'>');
        const Index blank = p + marks;
        Index w = blank;
        Index last_line_end = plat::NotFound;
        while (w < x.e && is_space(x.at(w))) {
            if (is_line_end(x.at(w)))
                last_line_end = w;
            ++w;
        }
        if (w == blank)
            continue;
        const Index end = x.line_end_from(w);
        if (end > w && x.line_end_at(end))
            return match_of({{p, end - p}, {p, marks}, {w, end - w}});
        // Giving back white space: white space that runs to the window's
        // end gives its last character, when that is no line end and the
        // text ends there.
        if (w == x.e && w - 1 > blank && !is_line_end(x.at(w - 1)) && x.line_end_at(w))
            return match_of({{p, w - p}, {p, marks}, {w - 1, 1}});
        // Else the text is the last blank that is no line end before the
        // last line end among the blanks, on to that line end.
        if (last_line_end == plat::NotFound)
            continue;
        Index text_start = last_line_end;
        while (text_start > blank && is_line_end(x.at(text_start)))
            --text_start;
        if (text_start == blank || is_line_end(x.at(text_start)))
            continue;
        Index text_end = text_start;
        while (!is_line_end(x.at(text_end)))
            ++text_end;
        return match_of({{p, text_end - p}, {p, marks}, {text_start, text_end - text_start}});
    }
    return std::nullopt;
}

std::optional<RegexMatch> heading(QStringView text, Range window) {
    const Searched x(text, window);
    // A heading's marks begin a line, or follow an empty line's line feed
    // that the match takes in front: only the "#" are looked at, the
    // second case first, as the lines come.
    for (Index h = x.find(x.b, x.e, u'#', u'#'); h < x.e; h = x.find(h + 1, x.e, u'#', u'#')) {
        const Index p = h - 1;
        if (p >= x.b && x.at(p) == u'\n' && x.is_line_start(p)) {
            if (std::optional<RegexMatch> found = heading_at(x, h)) {
                found->ranges[0] = {p, found->ranges[0].max() - p};
                return found;
            }
        }
        if (x.is_line_start(h))
            if (std::optional<RegexMatch> found = heading_at(x, h))
                return found;
    }
    return std::nullopt;
}

} // namespace KLPMarkdownScanners
