#pragma once

#include "Orvane/Core/Formatting/KLPMarkdownResult.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/RegularExpression.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace plat {
class MutableAttributedString;
}
namespace KLPMarkdownScanners {
class BackQuoteRuns;
}

// What a rule found: the ranges of an expression's match and of its capture
// groups, or the range of a detected link with its address.
struct RQTextCheckingResult {
    plat::RegexMatch match;
    // The address of a detected link ("http://" or "mailto:" added where the
    // text has no scheme); empty for an expression's match.
    QString link;

    plat::Range range() const { return match.range(); }
    plat::Range rangeAtIndex(std::size_t group) const { return match.range_at(group); }
};

// A rule's action: rewrites the text of its match in place and reports what
// it recognised, or nothing.
using RQParsingBlock = std::function<std::shared_ptr<KLPMarkdownResult>(
    const RQTextCheckingResult& match, plat::MutableAttributedString& string)>;

// A hand-written search that finds exactly what a rule's expression finds
// in a window of a text (see KLPMarkdownScanners), faster.
using RQScanner = std::optional<plat::RegexMatch> (*)(QStringView text, plat::Range window);
// A scanner that keeps what it learns of the text over one rule's run.
using RQRunsScanner = std::optional<plat::RegexMatch> (*)(QStringView text, plat::Range window,
                                                          KLPMarkdownScanners::BackQuoteRuns* runs);

// One rule: an expression and its action. A rule without an expression finds
// links with the platform's link detector instead.
struct RQExpressionBlockPair {
    std::optional<plat::RegularExpression> regularExpression;
    RQParsingBlock block;
    // The action reads the text further back than the line before its
    // match, or the results of the pass: the rule always runs over the
    // whole text, never over a window (see setWindowedLength).
    bool whole_text = false;
    // The action reads and changes nothing in front of its match but the
    // character before it, and the search reads back no further: a window
    // may set aside the text in front of the search in the middle of a
    // line, so that a very long line costs as much as as many short ones.
    bool local = false;
    // The action changes attributes only, never a character: its edits
    // move no text, so the rule runs over the whole text rather than a
    // window, which would move every character out and back for nothing.
    bool keeps_characters = false;
    // Texts of which every match holds one: a range holding none of them
    // can't match, and the rule doesn't search it. Empty: always search.
    QStringList markers = {};
    // Texts every match holds all of: a range that lacks one of them can't
    // match either.
    QStringList required_markers = {};
    // Searches in place of the expression when the parser uses scanners.
    RQScanner scanner = nullptr;
    // Searches in place of `scanner` during a pass, keeping `runs` over
    // the rule's run (see KLPMarkdownScanners::BackQuoteRuns).
    RQRunsScanner runs_scanner = nullptr;

    // Whether the rule may match inside `window` of `text`.
    bool may_match(QStringView text, plat::Range window) const;

    // The first match inside `window`; anchors match only at the text's real
    // edges, never merely at the window's. `scan`: by the scanner, where the
    // rule has one.
    std::optional<RQTextCheckingResult> first_match(QStringView text, plat::Range window, bool scan = true,
                                                    KLPMarkdownScanners::BackQuoteRuns* runs = nullptr) const;
};

// The Markdown rule machine: an ordered list of rules run over a mutable
// attributed string. Each rule searches the range given to the pass, runs its
// action on every match in turn, and sees the text as the rules before it
// left it, so the order of the rules is part of what a parser does.
//
// The parser is its own lock: adding a rule and each pass hold it throughout,
// so one parser runs one pass at a time; actions run inside it on the
// calling thread.
class RQBaseParser {
public:
    RQBaseParser();
    virtual ~RQBaseParser();
    RQBaseParser(const RQBaseParser&) = delete;
    RQBaseParser& operator=(const RQBaseParser&) = delete;

    // The attributes of a plain string given to attributedStringFromMarkdown.
    plat::AttributeDictionary defaultAttributes() const;
    void setDefaultAttributes(const plat::AttributeDictionary& attributes);
    QList<std::shared_ptr<RQExpressionBlockPair>> parsingPairs() const;
    // The results of the pass in progress, else of the last range pass.
    KLPMarkdownResultList results() const;
    void setResults(const KLPMarkdownResultList& results);

    void addParsingRuleWithRegularExpression(const plat::RegularExpression& regularExpression,
                                             RQParsingBlock block);

    // A pass over a range at least this long runs each rule over a window
    // that starts at the line before the rule's next search and holds the
    // rest of the text: the text the rule is done with is set aside, back
    // into the text in front of the window, and the window follows when the
    // rule ends (one editing batch). An edit then moves only the
    // window's head, never the text in front of it, and a pass grows with
    // the length of the text rather than with its square. Actions see the
    // window as their text; a rule marked `whole_text` runs over the whole
    // text. NotFound: never, and every rule searches even a range without
    // its markers: the pass as it ran before either, which tests compare
    // against; 1: every range.
    plat::Index windowedLength() const;
    void setWindowedLength(plat::Index length);
    // Whether rules with a scanner search with it (the default) or with
    // their expression, which tests compare against.
    bool usesScanners() const;
    void setUsesScanners(bool uses);
    // How much text lay in front of the matches of the last pass in the text
    // their actions were given, summed over its matches: what the edits and
    // the readers of those texts pay beside the matches themselves. A pass
    // that stays linear keeps it in proportion to the text's length. A rule
    // that changes no characters adds none: its edits move nothing.
    plat::Index lastPassLeadCharacters() const;

    // Runs every rule over `range` of `string`, changing it in place, and
    // answers the results of the pass (empty when nothing matched).
    //
    // Each rule searches from the start of `range` (capped to the text as it
    // is then) to its end. After an action changed the length of the text by
    // D, the search goes on after the rewritten match, to the old end + D, and
    // the results recorded so far follow the change: those after the match
    // move by D, those inside it move by what the action took out in front of
    // them.
    KLPMarkdownResultList klp_parseAttributedMarkdownString(plat::MutableAttributedString& string,
                                                            plat::Range range);
    // The same pass for a caller that has no use for its results (a whole
    // text formatted on import or paste): the text comes out exactly as
    // klp_parseAttributedMarkdownString leaves it, but the pass follows
    // where its results go only while a rule may read them (a rule marked
    // `whole_text` whose markers the text holds), which in a long text
    // costs as much as some of the rules themselves. `results` is empty
    // afterwards.
    void klp_formatAttributedMarkdownString(plat::MutableAttributedString& string, plat::Range range);
    // For actions that look at what the pass found so far.
    KLPMarkdownResultList klp_current_results() const;
    // What the pass found so far inside `range` (an action's own match),
    // in location order: the range and type of each result. Unlike
    // klp_current_results, it brings only those results up to date, so a
    // rule whose every match asks for them stays linear.
    struct FoundResult {
        plat::Range range;
        unsigned type;
        bool operator==(const FoundResult&) const = default;
    };
    std::vector<FoundResult> klp_results_inside(plat::Range range) const;
    // A result of `type` for an action to answer. During a pass on this
    // thread that drops its results as they are made (see
    // klp_formatAttributedMarkdownString) one result shared by every such
    // pass, which no one changes, so that the pass allocates none; else a
    // new one.
    static std::shared_ptr<KLPMarkdownResult> result_for_action(unsigned type);

    plat::AttributedString attributedStringFromMarkdown(const QString& string);
    // The string (with the attributes when given) parsed whole.
    plat::AttributedString
    attributedStringFromMarkdown_attributes(const QString& string,
                                            const std::optional<plat::AttributeDictionary>& attributes);
    // A parsed copy of the whole text; the actions' results are dropped and
    // `results` is left as it was.
    plat::AttributedString attributedStringFromAttributedMarkdownString(const plat::AttributedString& string);

protected:
    // Called as each pass begins, under the parser's lock: what a parser
    // keeps for its actions over one pass starts afresh here.
    virtual void passWillBegin() {}
    // A rule that finds links with the platform's link detector.
    void addParsingRuleWithLinkDetector(RQParsingBlock block);
    // Marks the rule added last as one that reads the whole text.
    void markLastRuleWholeText();
    // Marks the rule added last as local (RQExpressionBlockPair::local).
    void markLastRuleLocal();
    // Marks the rule added last as one whose action changes no character
    // (RQExpressionBlockPair::keeps_characters).
    void markLastRuleKeepsCharacters();
    // Gives the rule added last its markers (RQExpressionBlockPair::markers).
    void setLastRuleMarkers(const QStringList& markers);
    // Gives the rule added last its required markers.
    void setLastRuleRequiredMarkers(const QStringList& markers);
    // Gives the rule added last a scanner that finds what its expression finds.
    void setLastRuleScanner(RQScanner scanner);
    // Gives the rule added last a scanner that keeps its runs over a pass,
    // and finds what `scanner` finds.
    void setLastRuleRunsScanner(RQRunsScanner scanner);

private:
    void add_pair(std::shared_ptr<RQExpressionBlockPair> pair);
    // A pass over `range`; `keep_results`: the results are followed to
    // where the pass leaves them and answered (else, when no rule that
    // reads results may run, they are dropped as the actions make them).
    KLPMarkdownResultList run_pass(plat::MutableAttributedString& string, plat::Range range,
                                   bool keep_results);
    // Whether a rule that reads the results of the pass may match in
    // `range` of `text`.
    bool may_read_results(QStringView text, plat::Range range) const;
    // The running rule's results gather here (under m_lock) and join the
    // results others can read when the rule ends or an action asks for them:
    // one lock per rule rather than per result.
    void append_result(const std::shared_ptr<KLPMarkdownResult>& result);
    void publish_results() const;
    mutable std::vector<std::shared_ptr<KLPMarkdownResult>> m_unpublished;
    // `window`, empty before and after, lends its room to the rule's window.
    void run_windowed(const RQExpressionBlockPair& pair, plat::MutableAttributedString& string,
                      plat::Range range, plat::MutableAttributedString& window);

    // The results of earlier rules as the running rule moves them.
    class PendingResults;
    PendingResults* m_pending = nullptr; // during a pass, under m_lock
    // Where a result of the pass in progress stands. The pass keeps these
    // in location order rather than reading every result back for each
    // rule, and writes a moved result once, when the pass ends or an
    // action asks for the results.
    struct ResultLocation {
        plat::Index location;
        plat::Index length;
        KLPMarkdownResult* result; // held by m_results (or m_unpublished) throughout the pass
        bool moved;
    };
    std::vector<ResultLocation> m_locations; // between the rules of a pass, under m_lock
    // Room the rules of a pass reuse: a rule's own results, and its merge.
    std::vector<ResultLocation> m_added_locations;
    std::vector<ResultLocation> m_merged_locations;
    void write_back_locations();

    mutable std::recursive_mutex m_lock;
    plat::AttributeDictionary m_default_attributes;
    plat::Index m_windowed_length = 16384;
    plat::Index m_lead_characters = 0; // over the last pass, under m_lock
    // The pass in progress follows its results (under m_lock).
    bool m_keeps_results = true;
    bool m_uses_scanners = true;
    QList<std::shared_ptr<RQExpressionBlockPair>> m_parsing_pairs;
    mutable std::mutex m_results_mutex;
    mutable KLPMarkdownResultList m_results;
};
