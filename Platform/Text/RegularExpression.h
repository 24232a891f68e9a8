#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Range.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plat {

// One match: the range of the whole match and of each capture group, in
// UTF-16 units of the searched text. A group that took no part in the match
// has the range {NotFound, 0}.
struct RegexMatch {
    std::vector<Range> ranges; // [0] is the whole match

    Range range() const { return ranges.empty() ? Range{} : ranges[0]; }
    std::size_t number_of_ranges() const { return ranges.size(); }
    Range range_at(std::size_t group) const { return group < ranges.size() ? ranges[group] : Range{}; }
};

// A compiled regular expression in ICU syntax (look-behind, possessive
// quantifiers, back-references, \z, \uXXXX) over UTF-16 text. The pattern is
// taken exactly as written: literal line breaks and tabs in it match
// themselves. Compiled once; copies share the compiled form, and any number
// of threads may search with it at once (each thread reuses its own matcher).
class RegularExpression {
public:
    enum Option : std::uint32_t {
        CaseInsensitive = 1u << 0,
        AnchorsMatchLines = 1u << 1,        // ^ and $ also match at line breaks
        DotMatchesLineSeparators = 1u << 2, // . also matches line breaks
    };
    using Options = std::uint32_t;

    // How a search treats the edges of the range it is given. By default the
    // edges count as the text's start and end for ^, $, \A and \z (anchoring
    // bounds), and look-ahead stops at the range's end (opaque bounds).
    // Look-behind always sees the text before the range, whatever the bounds:
    // an escape just before a window still escapes.
    enum MatchingOption : std::uint32_t {
        WithoutAnchoringBounds = 1u << 0, // anchors match only at the real text edges
        WithTransparentBounds = 1u << 1,  // look-ahead sees the text after the range
        // Gives up a search that backtracks past a time limit (ICU's, about
        // kTimeLimitTicks × 10,000 steps; some 0.1 to 0.5 s) as if
        // nothing matched, and ends an enumeration there: for text from
        // outside, where finding nothing beats hanging.
        WithTimeLimit = 1u << 2,
    };
    using MatchingOptions = std::uint32_t;
    static constexpr std::int32_t kTimeLimitTicks = 500; // ICU ticks of 10,000 steps

    static inline const QString ErrorDomain = QStringLiteral("plat.RegularExpression");

    // The compiled pattern, or an error naming the position of the fault.
    static Result<RegularExpression> compile(const QString& pattern, Options options = 0);
    // `text` with every metacharacter escaped, as a pattern that matches it literally.
    static QString escaped_pattern(QStringView text);

    const QString& pattern() const;
    Options options() const;
    int capture_group_count() const;

    // The first match that lies inside `range` (capped to the text).
    std::optional<RegexMatch> first_match(QStringView text, Range range, MatchingOptions matching = 0) const;
    // Every match inside `range`, in order; an empty match after a match is
    // found at the next position, never twice at one.
    std::vector<RegexMatch> matches_in(QStringView text, Range range, MatchingOptions matching = 0) const;
    // Calls `visit` with each match in order until it returns false. `visit`
    // may search with this expression again (it gets a matcher of its own).
    void enumerate_matches(QStringView text, Range range, MatchingOptions matching,
                           const std::function<bool(const RegexMatch&)>& visit) const;
    std::size_t number_of_matches(QStringView text, Range range, MatchingOptions matching = 0) const;

    struct Compiled;

private:
    explicit RegularExpression(std::shared_ptr<const Compiled> compiled) : m_compiled(std::move(compiled)) {}
    std::shared_ptr<const Compiled> m_compiled;
};

} // namespace plat
