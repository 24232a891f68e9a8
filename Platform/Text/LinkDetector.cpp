#include "Platform/Text/LinkDetector.h"

#include "Platform/Text/RegularExpression.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

namespace plat {

namespace {

// Groups: 1 scheme address, 2 mailto address, 3 e-mail address, 4 www. host,
// 5 bare host. Alternatives are tried in this order at each position.
// Only the scheme, "mailto:" and "www." ignore case. Letters and digits
// are named as sets that already hold both cases, plus U+0345 (a combining
// mark that folds to a Greek letter, so a case-insensitive letter set holds
// it): asking the engine to close these large sets over case took about a
// tenth of a second when the expression was first built.
const RegularExpression& link_pattern() {
    static const RegularExpression pattern = [] {
        const QString alnum = QStringLiteral("\\p{L}\\p{N}\\x{0345}");
        const QString label = QStringLiteral("[") + alnum + QStringLiteral("](?:[") + alnum +
                              QStringLiteral("\\-]*[") + alnum + QStringLiteral("])?");
        const QString host = label + QStringLiteral("(?:\\.") + label + QStringLiteral(")+");
        const QString tail = QStringLiteral("(?::\\d{1,5})?(?:[/?#][^\\s<>\"]*)?");
        const QString p = QStringLiteral("(?<![") + alnum + QStringLiteral("@._%+\\-/])(?:") +
                          QStringLiteral("((?i:[a-z][a-z0-9+.\\-]*://)[^\\s<>\"]+)") +
                          QStringLiteral("|((?i:mailto:)[^\\s<>\"@]+@[^\\s<>\"]+)") + QStringLiteral("|([") +
                          alnum + QStringLiteral("._%+\\-]+@") + host + QStringLiteral(")") +
                          QStringLiteral("|((?i:www\\.)") + host + tail + QStringLiteral(")") +
                          QStringLiteral("|(") + host + tail + QStringLiteral("))");
        return RegularExpression::compile(p).value();
    }();
    return pattern;
}

// Top-level domains that a bare host or an e-mail address may end in.
// Country codes that read as common file extensions (md, py, sh, rs, pl, ps,
// cc, so) are left out on purpose.
bool known_top_level_domain(QStringView tld) {
    // Sorted once; looked up without making a string (the pass asks for
    // every bare link it finds).
    static const std::vector<std::string_view> known = [] {
        static const char* const list[] = {
            "com",    "net",    "org",  "edu",  "gov",    "mil",  "int",   "info",  "biz",  "io",    "co",
            "ai",     "app",    "dev",  "me",   "tv",     "us",   "uk",    "de",    "fr",   "it",    "es",
            "nl",     "be",     "ch",   "at",   "se",     "no",   "dk",    "fi",    "cz",   "ru",    "ua",
            "jp",     "cn",     "kr",   "in",   "au",     "nz",   "ca",    "br",    "mx",   "ar",    "cl",
            "za",     "eu",     "asia", "xyz",  "online", "site", "tech",  "store", "blog", "cloud", "news",
            "shop",   "art",    "page", "club", "design", "ie",   "pt",    "gr",    "hu",   "ro",    "sk",
            "si",     "hr",     "rs",   "bg",   "lt",     "lv",   "ee",    "is",    "lu",   "li",    "tr",
            "il",     "ae",     "sa",   "pk",   "id",     "my",   "sg",    "hk",    "tw",   "th",    "vn",
            "ph",     "ly",     "gl",   "gg",   "to",     "fm",   "mobi",  "name",  "pro",  "aero",  "coop",
            "museum", "travel", "jobs", "tel",  "email",  "link", "social"};
        std::vector<std::string_view> sorted(std::begin(list), std::end(list));
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }();
    if (tld.startsWith(u"xn--", Qt::CaseInsensitive))
        return tld.size() > 4;
    bool ascii = true;
    for (QChar c : tld) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            if (!c.isLetter() && !c.isMark())
                return false;
        }
    }
    if (!ascii)
        return tld.size() >= 2; // an internationalised top-level domain
    char lower[8];
    if (tld.size() > qsizetype(sizeof lower))
        return false; // longer than any known one
    for (qsizetype i = 0; i < tld.size(); ++i) {
        const char16_t c = tld[i].unicode();
        lower[i] = char(c >= u'A' && c <= u'Z' ? c + 32 : c);
    }
    return std::binary_search(known.begin(), known.end(), std::string_view(lower, std::size_t(tld.size())));
}

bool host_has_known_tld(QStringView host) {
    const qsizetype dot = host.lastIndexOf(u'.');
    return dot >= 0 && known_top_level_domain(host.mid(dot + 1));
}

// The link without trailing punctuation and unbalanced closing brackets.
qsizetype trimmed_length(QStringView link) {
    qsizetype end = link.size();
    while (end > 0) {
        const QChar c = link[end - 1];
        if (QStringView(u".,:;!?'\"*_~").contains(c)) {
            --end;
            continue;
        }
        const QChar open = c == u')' ? u'(' : c == u']' ? u'[' : c == u'}' ? u'{' : QChar();
        if (!open.isNull() && link.first(end).count(open) < link.first(end).count(c)) {
            --end;
            continue;
        }
        break;
    }
    return end;
}

QStringView host_of(QStringView address) {
    qsizetype end = 0;
    while (end < address.size() && !QStringView(u":/?#").contains(address[end]))
        ++end;
    return address.first(end);
}

// A candidate of the expression: its whole range and the alternative (1 to
// 5, the group) that matched.
struct Candidate {
    Range range;
    int group = 0;
};

std::optional<DetectedLink> accept(QStringView text, const Candidate& c) {
    const QStringView found = text.mid(c.range.location, c.range.length);
    const qsizetype length = trimmed_length(found);
    const QStringView link = found.first(length);
    DetectedLink out;
    out.range = {c.range.location, length};
    switch (c.group) {
    case 1: {
        const qsizetype sep = link.indexOf(u"://");
        if (sep < 0 || sep + 3 >= link.size())
            return std::nullopt;
        out.url = link.toString();
        break;
    }
    case 2:
        if (link.indexOf(u'@') + 1 >= link.size())
            return std::nullopt;
        out.url = link.toString();
        out.kind = DetectedLink::Kind::Email;
        break;
    case 3:
        if (!host_has_known_tld(link.mid(link.indexOf(u'@') + 1)))
            return std::nullopt;
        out.url = QStringLiteral("mailto:") + link.toString();
        out.kind = DetectedLink::Kind::Email;
        break;
    case 4:
    case 5:
        if (!host_has_known_tld(host_of(link)))
            return std::nullopt;
        out.url = QStringLiteral("http://") + link.toString();
        break;
    default:
        return std::nullopt;
    }
    return out;
}

std::optional<Candidate> expression_candidate(QStringView text, Range range) {
    const auto m = link_pattern().first_match(text, range, RegularExpression::WithoutAnchoringBounds);
    if (!m)
        return std::nullopt;
    int group = 1;
    while (group <= 5 && !m->range_at(group).found())
        ++group;
    return Candidate{m->range(), group};
}

// The same search by hand. The expression's alternatives barely backtrack:
// each run it takes is the longest one, so one pass over the characters
// finds what the engine finds. Characters are read as code points (a lone
// surrogate is one), as the engine reads them, and their classes come from
// the same Unicode data the engine uses.
class HandSearch {
public:
    // Searches up to `end` of `text`.
    HandSearch(QStringView text, Index end) : t(text.utf16()), e(end) {}

    // The first candidate that begins in [from, e), whose look-behind may
    // read the text before `from`.
    std::optional<Candidate> first_from(Index from) const {
        for (Index p = from; p < e; p += width_at(p)) {
            const char16_t c = t[p];
            // Every alternative begins with a letter, a digit, U+0345 or one
            // of "._%+-".
            if (c < 0x80 && !is_ascii_start(c))
                continue;
            if (!free_behind(p))
                continue;
            if (std::optional<Candidate> found = at(p))
                return found;
        }
        return std::nullopt;
    }

private:
    struct Unit {
        char32_t code = 0;
        Index width = 1;
    };

    static bool is_ascii_start(char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'.' || c == u'_' || c == u'%' || c == u'+' || c == u'-';
    }
    static bool is_high(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
    static bool is_low(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

    // \p{L}, \p{N} or U+0345.
    static bool is_alnum(char32_t c) {
        if (c < 0x80)
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        return c == 0x345 || (U_GET_GC_MASK(UChar32(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
    }
    // [^\s<>"]
    static bool is_address(char32_t c) {
        if (c < 0x80)
            return c != u'<' && c != u'>' && c != u'"' && c != u' ' && !(c >= 0x09 && c <= 0x0D);
        return !u_isUWhiteSpace(UChar32(c));
    }
    // [a-z] and [a-z0-9+.\-] ignoring case: a long s and a Kelvin sign fold
    // into them.
    static bool is_scheme_first(char32_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == 0x17F || c == 0x212A;
    }
    static bool is_scheme(char32_t c) {
        return is_scheme_first(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'.' || c == u'-';
    }

    Index width_at(Index i) const { return is_high(t[i]) && i + 1 < e && is_low(t[i + 1]) ? 2 : 1; }
    Unit unit(Index i) const {
        const char16_t c = t[i];
        if (is_high(c) && i + 1 < e && is_low(t[i + 1]))
            return {QChar::surrogateToUcs4(c, t[i + 1]), 2};
        return {c, 1};
    }

    // (?<![\p{L}\p{N}\x{0345}@._%+\-/]) at `p`.
    bool free_behind(Index p) const {
        if (p == 0)
            return true;
        char32_t c = t[p - 1];
        if (is_low(char16_t(c)) && p >= 2 && is_high(t[p - 2]))
            c = QChar::surrogateToUcs4(t[p - 2], char16_t(c));
        if (c < 0x80 &&
            (c == u'@' || c == u'.' || c == u'_' || c == u'%' || c == u'+' || c == u'-' || c == u'/'))
            return false;
        return !is_alnum(c);
    }

    // The end of the longest run from `i` of code points `accepts` takes.
    template <class Accepts> Index run(Index i, Accepts accepts) const {
        while (i < e) {
            const Unit u = unit(i);
            if (!accepts(u.code))
                break;
            i += u.width;
        }
        return i;
    }

    // Whether [i, i + word.size()) spells `word` (ASCII, lower case)
    // ignoring case.
    bool spells(Index i, std::u16string_view word) const {
        if (i + Index(word.size()) > e)
            return false;
        for (std::size_t k = 0; k < word.size(); ++k) {
            char16_t c = t[i + Index(k)];
            if (c >= u'A' && c <= u'Z')
                c = char16_t(c + 32);
            if (c != word[k])
                return false;
        }
        return true;
    }

    // [alnum]([alnum\-]*[alnum])? from `i`: where it ends, else NotFound.
    Index label(Index i) const {
        if (i >= e)
            return plat::NotFound;
        const Unit first = unit(i);
        if (!is_alnum(first.code))
            return plat::NotFound;
        Index end = i + first.width;
        for (Index j = end; j < e;) {
            const Unit u = unit(j);
            if (u.code == u'-') {
                j += 1;
                continue;
            }
            if (!is_alnum(u.code))
                break;
            j += u.width;
            end = j;
        }
        return end;
    }

    // label(\.label)+ from `i`: where it ends, else NotFound. A shorter
    // label is always followed by a letter, a digit or "-", never by the dot
    // another label needs: the longest labels are the engine's.
    Index host(Index i) const {
        Index end = label(i);
        if (end == plat::NotFound)
            return plat::NotFound;
        Index labels = 1;
        while (end < e && t[end] == u'.') {
            const Index next = label(end + 1);
            if (next == plat::NotFound)
                break;
            end = next;
            ++labels;
        }
        return labels >= 2 ? end : plat::NotFound;
    }

    // (?::\d{1,5})?(?:[/?#][^\s<>"]*)? from `i`: where it ends.
    Index tail(Index i) const {
        if (i < e && t[i] == u':') {
            Index j = i + 1;
            int digits = 0;
            while (digits < 5 && j < e) {
                const Unit u = unit(j);
                if (u_charType(UChar32(u.code)) != U_DECIMAL_DIGIT_NUMBER)
                    break;
                j += u.width;
                ++digits;
            }
            if (digits > 0)
                i = j;
        }
        if (i < e && (t[i] == u'/' || t[i] == u'?' || t[i] == u'#'))
            i = run(i + 1, is_address);
        return i;
    }

    // The alternatives in their order at `p`, after the look-behind held.
    std::optional<Candidate> at(Index p) const {
        const Unit first = unit(p);
        // 1: (?i:[a-z][a-z0-9+.\-]*://)[^\s<>"]+ — the scheme's run never
        // holds ":", so it must stop right at "://".
        if (is_scheme_first(first.code)) {
            const Index q = run(p + first.width, is_scheme);
            if (q + 3 <= e && t[q] == u':' && t[q + 1] == u'/' && t[q + 2] == u'/') {
                const Index end = run(q + 3, is_address);
                if (end > q + 3)
                    return Candidate{{p, end - p}, 1};
            }
        }
        // 2: (?i:mailto:)[^\s<>"@]+@[^\s<>"]+
        if (spells(p, u"mailto:")) {
            const Index at_sign = run(p + 7, [](char32_t c) { return c != u'@' && is_address(c); });
            if (at_sign > p + 7 && at_sign < e && t[at_sign] == u'@') {
                const Index end = run(at_sign + 1, is_address);
                if (end > at_sign + 1)
                    return Candidate{{p, end - p}, 2};
            }
        }
        // 3: [alnum._%+\-]+@host — the run never holds "@".
        {
            const Index at_sign = run(p, [](char32_t c) {
                return is_alnum(c) || c == u'.' || c == u'_' || c == u'%' || c == u'+' || c == u'-';
            });
            if (at_sign > p && at_sign < e && t[at_sign] == u'@') {
                const Index end = host(at_sign + 1);
                if (end != plat::NotFound)
                    return Candidate{{p, end - p}, 3};
            }
        }
        // 4: (?i:www\.)host tail
        if (spells(p, u"www.")) {
            const Index end = host(p + 4);
            if (end != plat::NotFound) {
                const Index full = tail(end);
                return Candidate{{p, full - p}, 4};
            }
        }
        // 5: host tail
        const Index end = host(p);
        if (end != plat::NotFound)
            return Candidate{{p, tail(end) - p}, 5};
        return std::nullopt;
    }

    const char16_t* t;
    Index e;
};

// The expression's first candidate in `range`. A range whose edge splits a
// surrogate pair is left to the engine, which moves such an edge in ways
// not worth copying.
std::optional<Candidate> first_candidate(QStringView text, Range range) {
    const char16_t* t = text.utf16();
    const auto splits = [&](Index i) {
        return i > 0 && i < text.size() && t[i - 1] >= 0xD800 && t[i - 1] < 0xDC00 && t[i] >= 0xDC00 &&
               t[i] < 0xE000;
    };
    if (splits(range.location) || splits(range.max()))
        return expression_candidate(text, range);
    return HandSearch(text, range.max()).first_from(range.location);
}

// Walks the candidates in order; a rejected candidate moves the search on by
// one position only, since a shorter link may start inside it.
template <class Search, class Visit>
void walk_links(QStringView text, Range range, Search search, Visit visit) {
    if (!range.found() || range.location > text.size() || range.length < 0)
        return;
    const Range window = range_capped(range, text.size());
    Index position = window.location;
    while (position < window.max()) {
        const std::optional<Candidate> c = search(text, Range{position, window.max() - position});
        if (!c)
            return;
        if (auto link = accept(text, *c)) {
            position = link->range.max();
            if (!visit(std::move(*link)))
                return;
        } else {
            position = c->range.location + 1;
        }
    }
}

} // namespace

std::vector<DetectedLink> LinkDetector::links_in(QStringView text, Range range) {
    std::vector<DetectedLink> links;
    walk_links(text, range, first_candidate, [&links](DetectedLink&& link) {
        links.push_back(std::move(link));
        return true;
    });
    return links;
}

std::optional<DetectedLink> LinkDetector::first_link(QStringView text, Range range) {
    std::optional<DetectedLink> first;
    walk_links(text, range, first_candidate, [&first](DetectedLink&& link) {
        first = std::move(link);
        return false;
    });
    return first;
}

std::vector<DetectedLink> LinkDetector::links_by_expression(QStringView text, Range range) {
    std::vector<DetectedLink> links;
    walk_links(text, range, expression_candidate, [&links](DetectedLink&& link) {
        links.push_back(std::move(link));
        return true;
    });
    return links;
}

} // namespace plat
