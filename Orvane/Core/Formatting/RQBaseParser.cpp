#include "Orvane/Core/Formatting/RQBaseParser.h"

#include "Orvane/Core/Formatting/KLPMarkdownScanners.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Text/LinkDetector.h"
#include "Platform/Text/MutableAttributedString.h"

#include <algorithm>
#include <array>
#include <vector>

using plat::Index;
using plat::MutableAttributedString;
using plat::Range;

namespace {

// Whether the pass running on this thread drops its results as they are
// made (RQBaseParser::result_for_action).
thread_local bool t_drops_results = false;

// Where the characters at `offsets` (ascending) of `before` stand in
// `after`, when `after` is `before` with some characters taken out (how rules
// drop their marks), in one reading of both however many offsets there are;
// nothing when `after` holds anything else.
std::optional<std::vector<Index>> offsets_after_deletions(QStringView before, QStringView after,
                                                          const std::vector<Index>& offsets) {
    std::vector<Index> mapped(offsets.size(), 0);
    std::size_t next = 0;
    Index kept = 0;
    for (Index i = 0; i < before.size(); ++i) {
        while (next < offsets.size() && offsets[next] <= i) {
            // An offset in front of the text maps as its start does.
            mapped[next++] = kept;
        }
        if (kept < after.size() && before[i] == after[kept])
            ++kept;
    }
    if (kept != after.size())
        return std::nullopt;
    for (; next < offsets.size(); ++next)
        mapped[next] = kept;
    return mapped;
}

// Runs one rule over the text from `window` on: each match's action, then
// `after_action` with the match, its result and the change in length.
// `before_action` sees each match first. With `to_text_end` every search
// reaches the end of the text, else the window's end moved by the changes.
void run_rule(const RQExpressionBlockPair& pair, MutableAttributedString& string, Range window,
              bool to_text_end, bool scan,
              const std::function<void(const RQTextCheckingResult&)>& before_action,
              const std::function<void(const RQTextCheckingResult&, const std::shared_ptr<KLPMarkdownResult>&,
                                       Index)>& after_action) {
    Index start = window.location;
    Index end = window.max();
    KLPMarkdownScanners::BackQuoteRuns runs;
    while (start <= end) {
        const Range capped = util_cap_range(string, {start, end - start});
        const std::optional<RQTextCheckingResult> match =
            pair.first_match(string.string(), capped, scan, &runs);
        if (!match)
            return;
        const Range found = match->range();
        if (before_action)
            before_action(*match);
        const Index old_length = string.length();
        std::shared_ptr<KLPMarkdownResult> result = pair.block ? pair.block(*match, string) : nullptr;
        const Index delta = string.length() - old_length;
        runs.matched(found, old_length);
        after_action(*match, result, delta);

        // Go on after the rewritten match. An action that took out its whole
        // match (or more) goes on where the match began; an empty match left
        // as it was goes on one further, so every rule ends.
        start = found.location + std::max<Index>(found.length + delta, 0);
        if (found.length == 0 && delta == 0)
            ++start;
        end = to_text_end ? string.length() : end + delta;
    }
}

} // namespace

// The results recorded before a rule began, in location order, kept in step
// with the rule's changes lazily. A rule's matches go from left to right, and
// a change of length moves every result after its match by the same amount:
// the results no match has reached yet owe one common shift, and each result
// is brought up to date once, when a match reaches it (or an action asks for
// the results). A pass over a long text thus follows its changes in time
// proportional to the results, not to results times changes.
class RQBaseParser::PendingResults {
public:
    using Entry = ResultLocation;

    // Works on the parser's locations in place; finish() adds the rule's
    // own results to them. The vectors keep their room from rule to rule.
    explicit PendingResults(RQBaseParser& parser)
        : m_entries(parser.m_locations), m_added(parser.m_added_locations),
          m_merged(parser.m_merged_locations) {
        m_added.clear();
    }

    // A result of the running rule, where its action left it: later
    // matches of the rule lie after it and don't move it.
    void add(Range range, KLPMarkdownResult* result) {
        m_added.push_back({range.location, range.length, result, false});
    }

    // After the rule: every result up to date, in location order, back
    // with the parser.
    void finish() {
        settle_all();
        const auto before = [](const Entry& a, const Entry& b) { return a.location < b.location; };
        // Moves keep the order; should an action have left it otherwise,
        // order afresh as each rule once did.
        if (!std::is_sorted(m_entries.begin(), m_entries.end(), before))
            std::stable_sort(m_entries.begin(), m_entries.end(), before);
        if (m_added.empty())
            return;
        m_merged.clear();
        m_merged.reserve(m_entries.size() + m_added.size());
        // On equal locations the earlier results come first.
        std::merge(m_entries.begin(), m_entries.end(), m_added.begin(), m_added.end(),
                   std::back_inserter(m_merged), before);
        m_entries.swap(m_merged);
        m_added.clear();
    }

    // The results that lie inside `range`, as they stand now, in location
    // order. The results before a match's end are settled when the match
    // is reached; those of the running rule lie in front of its match.
    void inside(Range range, std::vector<FoundResult>& found) {
        settle_before(range.max());
        std::size_t first = m_next;
        while (first > 0 && m_entries[first - 1].location >= range.location)
            --first;
        for (std::size_t i = first; i < m_next; ++i) {
            const Entry& entry = m_entries[i];
            const Range at{entry.location, entry.length};
            if (range.contains(at))
                found.push_back({at, entry.result->md_parsed_type()});
        }
    }

    // Writes the moved results (after settle_all).
    void write_back() {
        for (Entry& entry : m_entries)
            write_back(entry);
    }
    static void write_back(Entry& entry) {
        if (entry.moved)
            entry.result->setMatch_range({entry.location, entry.length});
        entry.moved = false;
    }

    // Brings up to date every result that begins before `limit`.
    void settle_before(Index limit) {
        while (m_next < m_entries.size() && m_entries[m_next].location + m_pending < limit)
            settle_next();
    }
    void settle_all() {
        while (m_next < m_entries.size())
            settle_next();
    }

    // Before an action at `match`: the results in front of the match's end
    // are brought up to date, and those strictly inside the match are noted.
    bool reach(Range match) {
        const Index end = std::max(match.max(), match.location + 1);
        settle_before(end);
        // An action that read every result settled those after the match
        // as well: they stay out of it.
        m_inside_end = m_next;
        while (m_inside_end > 0 && m_entries[m_inside_end - 1].location >= end)
            --m_inside_end;
        m_inside_begin = m_next;
        while (m_inside_begin > 0 && m_entries[m_inside_begin - 1].location > match.location)
            --m_inside_begin;
        return m_inside_begin < m_inside_end;
    }

    // After the action changed the text's length by `delta`: the results
    // inside the match move by what the action took out in front of them,
    // those after it by `delta`. `before` is the match's text before the
    // action.
    // `after` is the match's text after the action.
    void follow(QStringView after, Range match, Index delta, const QString& before) {
        const Index new_length = std::max<Index>(match.length + delta, 0);
        if (m_inside_begin < m_inside_end) {
            // Only the text itself can tell where a result inside the
            // rewritten match went.
            std::vector<Index> offsets;
            offsets.reserve(m_inside_end - m_inside_begin);
            for (std::size_t i = m_inside_begin; i < m_inside_end; ++i)
                offsets.push_back(m_entries[i].location - match.location);
            std::vector<std::size_t> order(offsets.size());
            for (std::size_t k = 0; k < order.size(); ++k)
                order[k] = k;
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });
            std::vector<Index> sorted;
            sorted.reserve(offsets.size());
            for (const std::size_t k : order)
                sorted.push_back(offsets[k]);
            const std::optional<std::vector<Index>> mapped = offsets_after_deletions(before, after, sorted);
            for (std::size_t k = 0; k < order.size(); ++k) {
                const Index offset = sorted[k];
                move_to(m_entries[m_inside_begin + order[k]],
                        match.location +
                            (mapped ? (*mapped)[k] : std::clamp<Index>(offset + delta, 0, new_length)));
            }
        }
        // Brought up to date during the action: they lay after the match.
        for (std::size_t i = m_inside_end; i < m_next; ++i)
            move_to(m_entries[i], m_entries[i].location + delta);
        m_pending += delta;
    }

private:
    void settle_next() {
        Entry& entry = m_entries[m_next++];
        move_to(entry, entry.location + m_pending);
    }

    static void move_to(Entry& entry, Index location) {
        location = std::max<Index>(location, 0);
        entry.moved |= location != entry.location;
        entry.location = location;
    }

    std::vector<Entry>& m_entries;
    std::vector<Entry>& m_added;
    std::vector<Entry>& m_merged;
    std::size_t m_next = 0; // m_entries[m_next...] owe m_pending
    Index m_pending = 0;
    std::size_t m_inside_begin = 0;
    std::size_t m_inside_end = 0;
};

std::optional<RQTextCheckingResult>
RQExpressionBlockPair::first_match(QStringView text, Range window, bool scan,
                                   KLPMarkdownScanners::BackQuoteRuns* runs) const {
    if (scan && runs && runs_scanner) {
        std::optional<plat::RegexMatch> match = runs_scanner(text, window, runs);
        if (!match)
            return std::nullopt;
        return RQTextCheckingResult{std::move(*match), {}};
    }
    if (scan && scanner) {
        std::optional<plat::RegexMatch> match = scanner(text, window);
        if (!match)
            return std::nullopt;
        return RQTextCheckingResult{std::move(*match), {}};
    }
    if (regularExpression) {
        // Notes come from anywhere: a rule that backtracks past the time
        // limit finds nothing, and its text stays unformatted.
        std::optional<plat::RegexMatch> match = regularExpression->first_match(
            text, window,
            plat::RegularExpression::WithoutAnchoringBounds | plat::RegularExpression::WithTimeLimit);
        if (!match)
            return std::nullopt;
        return RQTextCheckingResult{std::move(*match), {}};
    }
    std::optional<plat::DetectedLink> link = scan ? KLPMarkdownScanners::detected_link(text, window)
                                                  : plat::LinkDetector::first_link(text, window);
    if (!link)
        return std::nullopt;
    return RQTextCheckingResult{plat::RegexMatch{{link->range}}, link->url};
}

namespace {

// Whether `marker` occurs in `text`. Markers are short and most texts hold
// few of their characters: one character of the marker is looked for with
// the library's vectorised search of a single character, and the marker is
// compared only where that character stands. The character chosen is the
// first that is neither a line end nor a blank, which every line holds.
bool text_holds_marker(QStringView text, QStringView marker) {
    if (marker.isEmpty())
        return true;
    if (marker.size() > text.size())
        return false;
    qsizetype anchor = 0;
    while (anchor < marker.size() - 1 && (marker[anchor] == u'\n' || marker[anchor] == u'\r' ||
                                          marker[anchor] == u' ' || marker[anchor] == u'\t'))
        ++anchor;
    const QChar c = marker[anchor];
    const qsizetype last = text.size() - marker.size() + anchor; // the last place c may stand
    for (qsizetype at = text.indexOf(c, anchor); at >= 0 && at <= last; at = text.indexOf(c, at + 1))
        if (text.mid(at - anchor, marker.size()) == marker)
            return true;
    return false;
}

} // namespace

bool RQExpressionBlockPair::may_match(QStringView text, Range window) const {
    if (markers.isEmpty() && required_markers.isEmpty())
        return true;
    const QStringView searched = text.mid(window.location, window.length);
    const auto holds = [searched](const QString& marker) { return text_holds_marker(searched, marker); };
    return std::all_of(required_markers.cbegin(), required_markers.cend(), holds) &&
           (markers.isEmpty() || std::any_of(markers.cbegin(), markers.cend(), holds));
}

RQBaseParser::RQBaseParser() = default;
RQBaseParser::~RQBaseParser() = default;

plat::AttributeDictionary RQBaseParser::defaultAttributes() const {
    std::lock_guard lock(m_lock);
    return m_default_attributes;
}

void RQBaseParser::setDefaultAttributes(const plat::AttributeDictionary& attributes) {
    std::lock_guard lock(m_lock);
    m_default_attributes = attributes;
}

QList<std::shared_ptr<RQExpressionBlockPair>> RQBaseParser::parsingPairs() const {
    std::lock_guard lock(m_lock);
    return m_parsing_pairs;
}

KLPMarkdownResultList RQBaseParser::results() const {
    std::lock_guard lock(m_results_mutex);
    return m_results;
}

void RQBaseParser::setResults(const KLPMarkdownResultList& results) {
    std::lock_guard lock(m_results_mutex);
    m_results = results;
}

std::shared_ptr<KLPMarkdownResult> RQBaseParser::result_for_action(unsigned type) {
    static const std::array<std::shared_ptr<KLPMarkdownResult>, KLPMarkdownParsedTypeTable + 1> shared = [] {
        std::array<std::shared_ptr<KLPMarkdownResult>, KLPMarkdownParsedTypeTable + 1> made;
        for (unsigned t = 0; t < made.size(); ++t)
            made[t] = std::make_shared<KLPMarkdownResult>(t);
        return made;
    }();
    if (t_drops_results && type < shared.size())
        return shared[type];
    return std::make_shared<KLPMarkdownResult>(type);
}

KLPMarkdownResultList RQBaseParser::klp_current_results() const {
    // Asked from an action: the results the rule has not reached yet are
    // brought up to date first. Another thread waits for the pass to end.
    std::lock_guard lock(m_lock);
    if (m_pending) {
        m_pending->settle_all();
        m_pending->write_back();
    }
    publish_results();
    return results();
}

std::vector<RQBaseParser::FoundResult> RQBaseParser::klp_results_inside(Range range) const {
    std::lock_guard lock(m_lock);
    std::vector<FoundResult> found;
    if (m_pending) {
        m_pending->inside(range, found);
    } else {
        for (const std::shared_ptr<KLPMarkdownResult>& result : results())
            if (range.contains(result->match_range()))
                found.push_back({result->match_range(), result->md_parsed_type()});
    }
    std::stable_sort(found.begin(), found.end(), [](const FoundResult& a, const FoundResult& b) {
        return a.range.location < b.range.location;
    });
    return found;
}

plat::Index RQBaseParser::windowedLength() const {
    std::lock_guard lock(m_lock);
    return m_windowed_length;
}

void RQBaseParser::setWindowedLength(plat::Index length) {
    std::lock_guard lock(m_lock);
    m_windowed_length = length;
}

bool RQBaseParser::usesScanners() const {
    std::lock_guard lock(m_lock);
    return m_uses_scanners;
}

void RQBaseParser::setUsesScanners(bool uses) {
    std::lock_guard lock(m_lock);
    m_uses_scanners = uses;
}

void RQBaseParser::setLastRuleScanner(RQScanner scanner) {
    std::lock_guard lock(m_lock);
    if (!m_parsing_pairs.isEmpty())
        m_parsing_pairs.last()->scanner = scanner;
}

void RQBaseParser::setLastRuleRunsScanner(RQRunsScanner scanner) {
    std::lock_guard lock(m_lock);
    if (!m_parsing_pairs.isEmpty())
        m_parsing_pairs.last()->runs_scanner = scanner;
}

plat::Index RQBaseParser::lastPassLeadCharacters() const {
    std::lock_guard lock(m_lock);
    return m_lead_characters;
}

void RQBaseParser::markLastRuleLocal() {
    std::lock_guard lock(m_lock);
    if (!m_parsing_pairs.isEmpty())
        m_parsing_pairs.last()->local = true;
}

void RQBaseParser::markLastRuleKeepsCharacters() {
    std::lock_guard lock(m_lock);
    if (!m_parsing_pairs.isEmpty())
        m_parsing_pairs.last()->keeps_characters = true;
}

void RQBaseParser::markLastRuleWholeText() {
    std::lock_guard lock(m_lock);
    if (!m_parsing_pairs.isEmpty())
        m_parsing_pairs.last()->whole_text = true;
}

void RQBaseParser::setLastRuleMarkers(const QStringList& markers) {
    std::lock_guard lock(m_lock);
    if (!m_parsing_pairs.isEmpty())
        m_parsing_pairs.last()->markers = markers;
}

void RQBaseParser::setLastRuleRequiredMarkers(const QStringList& markers) {
    std::lock_guard lock(m_lock);
    if (!m_parsing_pairs.isEmpty())
        m_parsing_pairs.last()->required_markers = markers;
}

void RQBaseParser::add_pair(std::shared_ptr<RQExpressionBlockPair> pair) {
    std::lock_guard lock(m_lock);
    m_parsing_pairs.append(std::move(pair));
}

void RQBaseParser::addParsingRuleWithRegularExpression(const plat::RegularExpression& regularExpression,
                                                       RQParsingBlock block) {
    add_pair(
        std::make_shared<RQExpressionBlockPair>(RQExpressionBlockPair{regularExpression, std::move(block)}));
}

void RQBaseParser::addParsingRuleWithLinkDetector(RQParsingBlock block) {
    add_pair(std::make_shared<RQExpressionBlockPair>(RQExpressionBlockPair{std::nullopt, std::move(block)}));
}

void RQBaseParser::append_result(const std::shared_ptr<KLPMarkdownResult>& result) {
    m_unpublished.push_back(result);
}

void RQBaseParser::publish_results() const {
    if (m_unpublished.empty())
        return;
    std::lock_guard lock(m_results_mutex);
    for (std::shared_ptr<KLPMarkdownResult>& result : m_unpublished)
        m_results.append(std::move(result));
    m_unpublished.clear();
}

KLPMarkdownResultList RQBaseParser::klp_parseAttributedMarkdownString(MutableAttributedString& string,
                                                                      Range range) {
    std::lock_guard lock(m_lock);
    return run_pass(string, range, true);
}

void RQBaseParser::klp_formatAttributedMarkdownString(MutableAttributedString& string, Range range) {
    std::lock_guard lock(m_lock);
    // Without a rule that reads the results, none of them is followed. The
    // rules before such a rule could still make its markers (they delete
    // marks around text): then the text is put back as it was and the pass
    // runs again, following its results.
    if (may_read_results(string.string(), util_cap_range(string, range))) {
        (void)run_pass(string, range, true);
    } else {
        const plat::AttributedString original(string);
        const Range whole = range;
        if (run_pass(string, range, false).isEmpty() && !m_keeps_results) {
            setResults({});
            return;
        }
        string.setAttributedString(original);
        (void)run_pass(string, whole, true);
    }
    setResults({});
}

bool RQBaseParser::may_read_results(QStringView text, Range range) const {
    // The reference pass searches with every rule whatever its markers.
    if (m_windowed_length == plat::NotFound)
        return std::any_of(m_parsing_pairs.cbegin(), m_parsing_pairs.cend(),
                           [](const auto& pair) { return pair->whole_text; });
    return std::any_of(m_parsing_pairs.cbegin(), m_parsing_pairs.cend(),
                       [&](const auto& pair) { return pair->whole_text && pair->may_match(text, range); });
}

KLPMarkdownResultList RQBaseParser::run_pass(MutableAttributedString& string, Range range,
                                             bool keep_results) {
    m_keeps_results = keep_results;
    // The actions' results are made for nothing while the pass drops them
    // (a pass inside an action keeps its own setting).
    const bool outer_drops_results = t_drops_results;
    t_drops_results = !keep_results;
    const plat::ScopeEnd restore_drops([outer_drops_results] { t_drops_results = outer_drops_results; });
    setResults({});
    m_unpublished.clear();
    m_locations.clear();
    // However the pass ends, its results stand where it left them.
    const plat::ScopeEnd write_back([this] { write_back_locations(); });
    m_lead_characters = 0;
    passWillBegin();
    // The windows of the rules take turns with the text in two buffers
    // (characters and runs), kept over the pass.
    MutableAttributedString window;
    // The text behind the range, which no rule edits: when earlier rules
    // lengthened the range's text, the range grows with it, so that its
    // last characters are still read by the rules after them (the escaping
    // rule lengthens the text, and the rule that turns its stand-ins back
    // must reach every one).
    const Index behind = std::max<Index>(string.length() - range.max(), 0);
    for (const std::shared_ptr<RQExpressionBlockPair>& pair : m_parsing_pairs) {
        // Each rule starts again from the whole range: after earlier rules
        // shortened the text it may reach into the text that follows.
        range.length = std::max(range.length, string.length() - behind - range.location);
        const Range capped = util_cap_range(string, range);
        // A rule whose marks the text doesn't hold finds nothing: no search.
        if (m_windowed_length != plat::NotFound && !pair->may_match(string.string(), capped))
            continue;
        if (pair->whole_text && !m_keeps_results) {
            // A rule that reads results, when none were followed: the
            // pass ends here, to run again following them.
            m_keeps_results = true;
            t_drops_results = false;
            m_unpublished.clear();
            return {};
        }
        if (!pair->whole_text && !pair->keeps_characters && m_windowed_length != plat::NotFound &&
            capped.length >= m_windowed_length) {
            run_windowed(*pair, string, capped, window);
            continue;
        }
        PendingResults pending(*this);
        m_pending = &pending;
        QString before;
        const auto keep_text_under_results = [&](const RQTextCheckingResult& match) {
            const Range found = match.range();
            before = m_keeps_results && pending.reach(found)
                         ? string.string().mid(found.location, found.length)
                         : QString();
        };
        const auto record = [&](const RQTextCheckingResult& match,
                                const std::shared_ptr<KLPMarkdownResult>& result, Index delta) {
            const Range found = match.range();
            if (!pair->keeps_characters)
                m_lead_characters += found.location;
            if (!m_keeps_results)
                return;
            if (result) {
                const Range rewritten{found.location, found.length + delta};
                result->setMatch_range(rewritten);
                append_result(result);
                pending.add(rewritten, result.get());
            }
            if (delta != 0)
                pending.follow(QStringView(string.string())
                                   .mid(found.location, std::max<Index>(found.length + delta, 0)),
                               found, delta, before);
        };
        const plat::ScopeEnd settle([&] {
            pending.finish();
            publish_results();
            m_pending = nullptr;
        });
        run_rule(*pair, string, util_cap_range(string, range), false, m_uses_scanners,
                 keep_text_under_results, record);
    }
    return results();
}

void RQBaseParser::write_back_locations() {
    for (ResultLocation& location : m_locations)
        PendingResults::write_back(location);
    m_locations.clear();
    // The room stays for the next pass, unless a long text left much.
    constexpr std::size_t kKeptRoom = 1 << 14;
    for (std::vector<ResultLocation>* room : {&m_locations, &m_added_locations, &m_merged_locations})
        if (room->capacity() > kKeptRoom)
            *room = {};
}

namespace {

// Where the line before the one holding `at` begins; 0 when there is none.
// The window of a rule keeps that line: actions look back as far as it (a
// numbered item reads the number of the item above it).
Index previous_line_start(QStringView text, Index at) {
    Index i = std::min<Index>(at, text.size());
    for (int lines = 0; lines < 2 && i > 0; ++lines) {
        if (lines == 1)
            --i; // onto the line end of the line before
        while (i > 0 && text[i - 1] != u'\n')
            --i;
    }
    return i;
}

// How far a rule's search moves on between two attempts to set aside the
// text in front of its window. Every edit of the window moves the text in
// front of it within the window once read whole, so the head is kept
// short; but each setting aside has a price of its own (a run table's
// edit, a batch's report), whatever it moves. Over a long note 1024 runs
// fewer instructions than 512 (which set text aside twice as often) and
// than 4096 (whose edits move four times as much).
constexpr Index kWindowStep = 1024;

// How much of the text in front of its search the window of a local rule
// keeps: more than any look-behind of their searches and than their actions
// read in front of a match (one character).
constexpr Index kLocalLead = 64;

// Where the window of a rule may begin for its next search: the start of
// the line before the one holding the search's position (actions look back
// as far as it), or, for a local rule, a few characters in front of the
// position, wherever they lie. It reads each character of the window once
// over the rule's run: the line ends in front of the position are kept, as
// the actions change the text only from their matches on, never in front
// of a search's position.
class WindowCuts {
public:
    explicit WindowCuts(bool local) : m_local(local) {}

    Index cut_for(QStringView text, Index at) {
        if (m_local)
            return std::max<Index>(at - kLocalLead, 0);
        if (!still_true(text) || at < m_read)
            return forget(text, at);
        // Only the last two line ends in front of `at` matter: read back
        // from it, up to what was read before.
        Index found[2] = {-1, -1};
        int count = 0;
        for (Index i = at - 1; i >= m_read && count < 2; --i)
            if (text[i] == u'\n')
                found[count++] = i;
        if (count == 2) {
            m_last = found[0];
            m_before_last = found[1];
        } else if (count == 1) {
            m_before_last = m_last;
            m_last = found[0];
        }
        m_read = std::max(m_read, at);
        return m_before_last + 1;
    }

    // After the window let go of its first `cut` characters.
    void cut(Index cut) {
        m_read = std::max<Index>(m_read - cut, 0);
        m_last = std::max<Index>(m_last - cut, -1);
        m_before_last = std::max<Index>(m_before_last - cut, -1);
    }

private:
    bool still_true(QStringView text) const {
        const auto line_end_at = [&](Index i) { return i < 0 || (i < text.size() && text[i] == u'\n'); };
        return m_read <= text.size() && line_end_at(m_last) && line_end_at(m_before_last);
    }
    // Reads the line ends in front of `at` afresh.
    Index forget(QStringView text, Index at) {
        m_read = 0;
        m_last = m_before_last = -1;
        return cut_for(text, at);
    }

    bool m_local;
    Index m_read = 0;         // the line ends in front of this place are known
    Index m_last = -1;        // the last of them; -1: none
    Index m_before_last = -1; // the one before it; -1: none
};

} // namespace

void RQBaseParser::run_windowed(const RQExpressionBlockPair& pair, MutableAttributedString& string,
                                Range range, MutableAttributedString& window) {
    // A rule that finds nothing costs one search: no window, no copy of the
    // text or of the results.
    KLPMarkdownScanners::BackQuoteRuns runs;
    const std::optional<RQTextCheckingResult> first =
        pair.first_match(string.string(), range, m_uses_scanners, &runs);
    if (!first)
        return;
    // The window begins where the rule's window would be cut at its first
    // match (the text in front of it stays as it is), and the rule searches
    // again from that match.
    const Index first_at = first->range().location;
    const Index origin =
        std::max(previous_line_start(string.string(), range.location),
                 pair.local ? first_at - kLocalLead : previous_line_start(string.string(), first_at));
    PendingResults pending(*this);
    m_pending = &pending;
    // The window takes the text from `origin` on out of `string`, which
    // then holds only the text in front of it: what the rule is done with
    // moves back to its end, and the rest of the window follows when the
    // rule ends. Runs move between the two rather than being copied. The
    // edits make one batch for a text storage.
    const auto end_editing = plat::editing_batch(string);
    string.moveTailFromIndex(origin, window);
    Index base = origin; // where the window begins in the whole text
    const Index step = std::min(kWindowStep, std::max<Index>(m_windowed_length, 1));
    // The text is whole again however the rule ends.
    const plat::ScopeEnd finished([&] {
        string.appendTakingHeadOf(window, window.length());
        pending.finish();
        publish_results();
        m_pending = nullptr;
    });
    Index start = first_at - origin;
    Index end = range.max() - origin;
    Index next_cut = start + step;
    WindowCuts cuts(pair.local);
    while (start <= end) {
        const Range capped = util_cap_range(window, {start, end - start});
        const std::optional<RQTextCheckingResult> match =
            pair.first_match(window.string(), capped, m_uses_scanners, &runs);
        if (!match)
            break;
        const Range found = match->range();
        m_lead_characters += found.location;
        const Range in_text{found.location + base, found.length};
        const QString before = m_keeps_results && pending.reach(in_text)
                                   ? window.string().mid(found.location, found.length)
                                   : QString();
        const Index old_length = window.length();
        const std::shared_ptr<KLPMarkdownResult> result = pair.block ? pair.block(*match, window) : nullptr;
        const Index delta = window.length() - old_length;
        runs.matched(found, old_length);
        const Index new_length = std::max<Index>(found.length + delta, 0);
        if (!m_keeps_results) {
            // Dropped as it was made.
        } else if (result) {
            const Range rewritten{in_text.location, found.length + delta};
            result->setMatch_range(rewritten);
            append_result(result);
            pending.add(rewritten, result.get());
        }
        if (delta != 0 && m_keeps_results)
            pending.follow(QStringView(window.string()).mid(found.location, new_length), in_text, delta,
                           before);

        // As run_rule goes on.
        start = found.location + new_length;
        if (found.length == 0 && delta == 0)
            ++start;
        end += delta;

        if (start >= next_cut) {
            const Index cut = cuts.cut_for(window.string(), start);
            if (cut > 0) {
                string.appendTakingHeadOf(window, cut);
                cuts.cut(cut);
                base += cut;
                start -= cut;
                end -= cut;
            }
            next_cut = start + step;
        }
    }
}

plat::AttributedString RQBaseParser::attributedStringFromMarkdown(const QString& string) {
    return attributedStringFromMarkdown_attributes(string, defaultAttributes());
}

plat::AttributedString RQBaseParser::attributedStringFromMarkdown_attributes(
    const QString& string, const std::optional<plat::AttributeDictionary>& attributes) {
    return attributedStringFromAttributedMarkdownString(
        plat::AttributedString(string, attributes.value_or(plat::AttributeDictionary{})));
}

plat::AttributedString
RQBaseParser::attributedStringFromAttributedMarkdownString(const plat::AttributedString& string) {
    std::lock_guard lock(m_lock);
    // The pass over the whole text, its results dropped afterwards: its
    // windows keep a long text's time in proportion to its length, where
    // rules run over the whole text moved the text after every match.
    const KLPMarkdownResultList kept = results();
    MutableAttributedString copy(string);
    (void)klp_parseAttributedMarkdownString(copy, util_attr_full_range(copy));
    setResults(kept);
    return copy;
}
