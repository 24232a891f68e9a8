#include "Orvane/Core/Formatting/RQBaseParser.h"

#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Platform/Text/LinkDetector.h"
#include "Platform/Text/MutableAttributedString.h"

#include <algorithm>

using plat::Index;
using plat::MutableAttributedString;
using plat::Range;

namespace {

// Where the character at `offset` of `before` stands in `after`, when
// `after` is `before` with some characters taken out (how rules drop their
// marks); nothing when `after` holds anything else.
std::optional<Index> offset_after_deletions(QStringView before, QStringView after, Index offset) {
    Index kept = 0;
    Index mapped = 0;
    for (Index i = 0; i < before.size(); ++i) {
        if (i == offset)
            mapped = kept;
        if (kept < after.size() && before[i] == after[kept])
            ++kept;
    }
    if (kept != after.size())
        return std::nullopt;
    return offset >= before.size() ? kept : mapped;
}

// Runs one rule over the text from `window` on: each match's action, then
// `after_action` with the match, its result and the change in length.
// `before_action` sees each match first. With `to_text_end` every search
// reaches the end of the text, else the window's end moved by the changes.
void run_rule(const RQExpressionBlockPair& pair, MutableAttributedString& string, Range window,
              bool to_text_end, const std::function<void(const RQTextCheckingResult&)>& before_action,
              const std::function<void(const RQTextCheckingResult&, const std::shared_ptr<KLPMarkdownResult>&,
                                       Index)>& after_action) {
    Index start = window.location;
    Index end = window.max();
    while (start <= end) {
        const Range capped = util_cap_range(string, {start, end - start});
        const std::optional<RQTextCheckingResult> match = pair.first_match(string.string(), capped);
        if (!match)
            return;
        const Range found = match->range();
        if (before_action)
            before_action(*match);
        const Index old_length = string.length();
        std::shared_ptr<KLPMarkdownResult> result = pair.block ? pair.block(*match, string) : nullptr;
        const Index delta = string.length() - old_length;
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

std::optional<RQTextCheckingResult> RQExpressionBlockPair::first_match(QStringView text, Range window) const {
    if (regularExpression) {
        std::optional<plat::RegexMatch> match =
            regularExpression->first_match(text, window, plat::RegularExpression::WithoutAnchoringBounds);
        if (!match)
            return std::nullopt;
        return RQTextCheckingResult{std::move(*match), {}};
    }
    std::optional<plat::DetectedLink> link = plat::LinkDetector::first_link(text, window);
    if (!link)
        return std::nullopt;
    return RQTextCheckingResult{plat::RegexMatch{{link->range}}, link->url};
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

KLPMarkdownResultList RQBaseParser::klp_current_results() const {
    return results();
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
    std::lock_guard lock(m_results_mutex);
    m_results.append(result);
}

void RQBaseParser::follow_change(const MutableAttributedString& string, Range match, Index delta,
                                 const QString& before) {
    const Index new_length = std::max<Index>(match.length + delta, 0);
    for (const std::shared_ptr<KLPMarkdownResult>& result : results()) {
        const Range range = result->match_range();
        if (range.location <= match.location)
            continue;
        Index location = range.location + delta;
        if (range.location < match.max()) {
            // Inside the rewritten match: it moves by what the action took out
            // in front of it, which only the text itself can tell.
            const Index offset = range.location - match.location;
            const QStringView after = QStringView(string.string()).mid(match.location, new_length);
            const std::optional<Index> mapped = offset_after_deletions(before, after, offset);
            location = match.location + (mapped ? *mapped : std::clamp<Index>(offset + delta, 0, new_length));
        }
        result->setMatch_range({std::max<Index>(location, 0), range.length});
    }
}

KLPMarkdownResultList RQBaseParser::klp_parseAttributedMarkdownString(MutableAttributedString& string,
                                                                      Range range) {
    std::lock_guard lock(m_lock);
    setResults({});
    for (const std::shared_ptr<RQExpressionBlockPair>& pair : m_parsing_pairs) {
        // Each rule starts again from the whole range: after earlier rules
        // shortened the text it may reach into the text that follows.
        QString before;
        const auto keep_text_under_results = [&](const RQTextCheckingResult& match) {
            const Range found = match.range();
            before.clear();
            for (const std::shared_ptr<KLPMarkdownResult>& result : results()) {
                const Index location = result->match_range().location;
                if (location > found.location && location < found.max()) {
                    before = string.string().mid(found.location, found.length);
                    break;
                }
            }
        };
        const auto record = [&](const RQTextCheckingResult& match,
                                const std::shared_ptr<KLPMarkdownResult>& result, Index delta) {
            const Range found = match.range();
            if (result) {
                result->setMatch_range({found.location, found.length + delta});
                append_result(result);
            }
            if (delta != 0)
                follow_change(string, found, delta, before);
        };
        run_rule(*pair, string, util_cap_range(string, range), false, keep_text_under_results, record);
    }
    return results();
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
    MutableAttributedString copy(string);
    for (const std::shared_ptr<RQExpressionBlockPair>& pair : m_parsing_pairs)
        run_rule(*pair, copy, util_attr_full_range(copy), true, nullptr,
                 [](const RQTextCheckingResult&, const std::shared_ptr<KLPMarkdownResult>&, Index) {});
    return copy;
}
