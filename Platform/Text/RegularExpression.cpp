/*
 * Runs ICU regular expressions over UTF-16 text, compiling a pattern once and reusing matchers per
 * thread. compile() fills a Compiled that copies of the expression share. A search borrows a
 * matcher through MatcherLease, points it at the text, sets its region, bounds and time limit, and
 * hands each match to a visitor. The other search methods are visitors over enumerate_matches, so
 * they share its treatment of ranges and failures. The matcher cache is thread-local and needs no
 * lock.
 */
#include "Platform/Text/RegularExpression.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <algorithm>

namespace plat {

// Filled in by compile() and only read afterwards, which lets several threads share one.
struct RegularExpression::Compiled {
    QString pattern;
    Options options = 0;
    std::unique_ptr<icu::RegexPattern> icu;
    int groups = 0;
};

namespace {

// Matchers are cheap to reuse and costly to make, and a RegexMatcher must not
// be shared between threads: each thread keeps the matchers of the
// expressions it used last. An entry holds its expression alive, since the
// matcher points into the compiled pattern.
struct CachedMatcher {
    // Compared by identity, so two compilations of one pattern have separate matchers. While the
    // entry holds it, no later Compiled can take its address.
    std::shared_ptr<const RegularExpression::Compiled> owner;
    std::unique_ptr<icu::RegexMatcher> matcher;
    bool busy = false;
};

constexpr std::size_t kMatchersPerThread = 64;
thread_local std::vector<CachedMatcher> t_matchers;

// A matcher for one search, taken from the thread's cache and handed back
// when the search ends. A search nested inside a search of the same
// expression gets a second matcher, so the outer one is never disturbed.
class MatcherLease {
public:
    explicit MatcherLease(const std::shared_ptr<const RegularExpression::Compiled>& compiled) {
        for (CachedMatcher& c : t_matchers)
            if (c.owner == compiled && !c.busy) {
                c.busy = true;
                m_matcher = c.matcher.get();
                return;
            }
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(compiled->icu->matcher(status));
        // get() stays null here, and the caller has to check for it.
        if (U_FAILURE(status) || !matcher)
            return;
        if (t_matchers.size() >= kMatchersPerThread) {
            // Entries stand in the order they were added and a hit does not move them, so this
            // drops the oldest idle one, not the least recently used.
            const auto idle = std::find_if(t_matchers.begin(), t_matchers.end(),
                                           [](const CachedMatcher& c) { return !c.busy; });
            if (idle == t_matchers.end()) {
                // With all 64 entries busy, the lease owns the matcher itself and frees it at its
                // end, so the cache does not grow.
                m_private = std::move(matcher);
                m_matcher = m_private.get();
                return;
            }
            t_matchers.erase(idle); // the matchers live on the heap: busy ones do not move
        }
        // Read before the move empties `matcher`. The lease keeps this pointer, not a reference to
        // the entry, because a nested search may reallocate the vector or shift its entries.
        m_matcher = matcher.get();
        t_matchers.push_back({compiled, std::move(matcher), true});
    }
    ~MatcherLease() {
        if (m_private)
            return;
        for (CachedMatcher& c : t_matchers)
            if (c.matcher.get() == m_matcher)
                c.busy = false;
    }
    MatcherLease(const MatcherLease&) = delete;
    MatcherLease& operator=(const MatcherLease&) = delete;

    icu::RegexMatcher* get() const { return m_matcher; }

private:
    icu::RegexMatcher* m_matcher = nullptr;
    std::unique_ptr<icu::RegexMatcher> m_private;
};

RegexMatch read_match(icu::RegexMatcher& m, int groups) {
    RegexMatch match;
    match.ranges.reserve(static_cast<std::size_t>(groups) + 1);
    for (int g = 0; g <= groups; ++g) {
        UErrorCode status = U_ZERO_ERROR;
        const int64_t start = m.start64(g, status);
        const int64_t end = m.end64(g, status);
        // ICU gives -1 as the start of a group that took no part. It still gets an entry, so
        // indexes stay group numbers: (a)|(b) on "b" gives {0, 1}, {NotFound, 0}, {0, 1}.
        if (U_FAILURE(status) || start < 0)
            match.ranges.emplace_back();
        else
            match.ranges.emplace_back(start, end - start);
    }
    return match;
}

} // namespace

Result<RegularExpression> RegularExpression::compile(const QString& pattern, Options options) {
    uint32_t flags = 0;
    if (options & CaseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options & AnchorsMatchLines)
        flags |= UREGEX_MULTILINE;
    if (options & DotMatchesLineSeparators)
        flags |= UREGEX_DOTALL;
    UParseError parse_error{};
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source(false, reinterpret_cast<const UChar*>(pattern.utf16()),
                                    static_cast<int32_t>(pattern.size()));
    std::unique_ptr<icu::RegexPattern> icu(icu::RegexPattern::compile(source, flags, parse_error, status));
    if (U_FAILURE(status) || !icu) {
        plat::Error error(ErrorDomain, static_cast<int>(status),
                          QStringLiteral("The regular expression is not valid at offset %1: %2")
                              .arg(parse_error.offset)
                              .arg(QString::fromLatin1(u_errorName(status))));
        error.user_info.insert(QStringLiteral("pattern"), pattern);
        return error;
    }
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern = pattern;
    compiled->options = options;
    {
        UErrorCode group_status = U_ZERO_ERROR;
        // ICU counts groups on a matcher, so one is made just for this. Without it the count is 0
        // and matches report only their whole range.
        std::unique_ptr<icu::RegexMatcher> probe(icu->matcher(group_status));
        compiled->groups = probe ? probe->groupCount() : 0;
    }
    compiled->icu = std::move(icu);
    return RegularExpression(std::move(compiled));
}

QString RegularExpression::escaped_pattern(QStringView text) {
    static const QString meta = QStringLiteral("\\^$.|?*+()[]{}/-#&~");
    QString out;
    // Room for a backslash before every unit. The metacharacters are all ASCII, so surrogate
    // halves pass through unchanged.
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        if (meta.contains(c))
            out.append(u'\\');
        out.append(c);
    }
    return out;
}

const QString& RegularExpression::pattern() const {
    return m_compiled->pattern;
}
RegularExpression::Options RegularExpression::options() const {
    return m_compiled->options;
}
int RegularExpression::capture_group_count() const {
    return m_compiled->groups;
}

void RegularExpression::enumerate_matches(QStringView text, Range range, MatchingOptions matching,
                                          const std::function<bool(const RegexMatch&)>& visit) const {
    const Index length = text.size();
    // A location equal to the length is let through, so an empty match at the very end can still
    // be found.
    if (!range.found() || range.location > length || range.length < 0)
        return;
    const Range window = range_capped(range, length);

    MatcherLease lease(m_compiled);
    icu::RegexMatcher* m = lease.get();
    if (!m)
        return;
    UErrorCode status = U_ZERO_ERROR;
    UText input = UTEXT_INITIALIZER;
    utext_openUChars(&input, reinterpret_cast<const UChar*>(text.utf16()), length, &status);
    m->reset(&input); // a shallow clone: the matcher reads `text` in place
    // Has to follow reset(), which sets the region back to the whole input. In a text of 10 units,
    // the range {8, 5} searches 8 to 10.
    m->region(window.location, window.max(), status);
    // Bounds outlast a reset, so both are set every time, or the previous search's choice would
    // carry over.
    m->useAnchoringBounds(!(matching & WithoutAnchoringBounds));
    m->useTransparentBounds(matching & WithTransparentBounds);
    // Matchers are reused: every search sets its own limit (0: none).
    m->setTimeLimit((matching & WithTimeLimit) ? kTimeLimitTicks : 0, status);
    // A timeout or other ICU failure makes find() return false, ending the walk as if no match
    // were left; matches already visited stand.
    while (U_SUCCESS(status) && m->find(status)) {
        if (U_FAILURE(status) || !visit(read_match(*m, m_compiled->groups)))
            break;
    }
    utext_close(&input);
}

std::optional<RegexMatch> RegularExpression::first_match(QStringView text, Range range,
                                                         MatchingOptions matching) const {
    std::optional<RegexMatch> first;
    enumerate_matches(text, range, matching, [&first](const RegexMatch& m) {
        first = m;
        // Stops the walk, so the text after the first match is not searched.
        return false;
    });
    return first;
}

std::vector<RegexMatch> RegularExpression::matches_in(QStringView text, Range range,
                                                      MatchingOptions matching) const {
    std::vector<RegexMatch> all;
    enumerate_matches(text, range, matching, [&all](const RegexMatch& m) {
        all.push_back(m);
        return true;
    });
    return all;
}

std::size_t RegularExpression::number_of_matches(QStringView text, Range range,
                                                 MatchingOptions matching) const {
    std::size_t n = 0;
    // Each match's ranges are still read, but none are kept.
    enumerate_matches(text, range, matching, [&n](const RegexMatch&) {
        ++n;
        return true;
    });
    return n;
}

} // namespace plat
