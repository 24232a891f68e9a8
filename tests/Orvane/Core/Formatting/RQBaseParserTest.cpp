/*
 * Checks how a base parser runs its rules over a range of mutable text. A rule pairs a regular
 * expression with an action that may edit the text at its match and may return a result; results
 * already found are moved so that their ranges fit the text after later edits. The tests add rules
 * in the order they are to run, start a pass, then compare the text and the results. Some also
 * look at what an action reads in mid-pass, at two threads sharing one parser, and at passes that
 * drop their results.
 */
#include "Orvane/Core/Formatting/RQBaseParser.h"

#include "Orvane/Core/Formatting/KLPMarkdownDummyTextView.h"
#include "Orvane/Core/Formatting/RQMarkdownParser.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

using plat::MutableAttributedString;
using plat::Range;

namespace {

// A result flattened to type and range, so that lists compare by value and a failed check prints
// numbers.
struct Found {
    unsigned type;
    Range range;
    friend bool operator==(const Found&, const Found&) = default;
};

// Sits in the same unnamed namespace as Found, so that argument-dependent lookup finds it when
// gtest prints a mismatch, for example as {8, 0+2}.
std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << "{" << f.type << ", " << f.range.location << "+" << f.range.length << "}";
}

// Keeps the list's own order, so the comparisons also check that order: rule by rule, and in text
// order within one rule.
std::vector<Found> found(const KLPMarkdownResultList& results) {
    std::vector<Found> out;
    for (const auto& r : results)
        out.push_back({r->md_parsed_type(), r->match_range()});
    return out;
}

// Headings, links, strong and emphasis, in that order; each drops its marks.
std::unique_ptr<RQMarkdownParser> marks_parser() {
    // The order matters: strong comes before emphasis, so "**a**" has lost its double stars before
    // the single-star rule looks. In the expected results below these rules show up as types 1, 7,
    // 8 and 9.
    auto parser = std::make_unique<RQMarkdownParser>();
    // The heading rule leaves its lead to this block; "# Title" loses two characters, the mark and
    // the space.
    parser->addHeaderParsingWithMaxLevel(
        6, [](MutableAttributedString& s, Range lead, unsigned) { s.deleteCharactersInRange(lead); },
        nullptr);
    // A null block adds no formatting of its own; the rule still drops the marks and returns a
    // result.
    parser->addLinkParsingWithFormattingBlock(nullptr);
    parser->addStrongParsingWithFormattingBlock(nullptr);
    parser->addEmphasisParsingWithFormattingBlock(nullptr);
    return parser;
}

} // namespace

// A worked row: in "**a** [x](u)" the link rule runs first and leaves "**a** x" with a result at
// {6, 1}. The strong rule then drops four marks in front of that result, so it ends at {2, 1}. It
// stays first in the list because the order follows the rules, not the text.
TEST(RQBaseParserTest, RangePassRewritesMatchesAndReportsWhereTheyEndUp) {
    struct Row {
        const char* why;
        QString text;
        // Where the pass may look, in positions of the unchanged text. While a rule runs, the end
        // moves with its edits: in "[a](u) [b](v)" with {0, 9} the first link drops 5 characters,
        // so the end goes to 4, inside "[b](v)", and the second link is not found.
        Range range;
        QString expected;
        // The next rule begins again from the full range: "**a** *b* *c*" with {0, 9} shrinks to 9
        // characters, so the emphasis rule reaches "*c*", which first lay past the end.
        std::vector<Found> results;
    } rows[] = {
        {"nothing matches", "plain text", {0, 10}, "plain text", {}},
        {"heading lead dropped", "# Title\nnext", {0, 12}, "Title\nnext", {{1, {0, 5}}}},
        {"two strong runs, in text order, each as long as its word",
         "**ab** and **cd**",
         {0, 17},
         "ab and cd",
         {{8, {0, 2}}, {8, {7, 2}}}},
        // Regression: the earlier result used to move by a fixed 2 and then
        // covered the space before the link text.
        {"strong shortens the text before an earlier link result: it moves by 4",
         "**a** [x](u)",
         {0, 12},
         "a x",
         {{7, {2, 1}}, {8, {0, 1}}}},
        {"a result inside a later match moves by the marks dropped in front of it",
         "**see [x](u)**",
         {0, 14},
         "see x",
         {{7, {4, 1}}, {8, {0, 5}}}},
        {"the window ends where the range ended, moved by the change",
         "[a](u) [b](v)",
         {0, 9},
         "a [b](v)",
         {{7, {0, 1}}}},
        {"each rule starts again from the range, reaching further after shortening",
         "**a** *b* *c*",
         {0, 9},
         "a b c",
         {{8, {0, 1}}, {9, {2, 1}}, {9, {4, 1}}}},
        {"a rule whose results fall between earlier ones; a later change moves only those after it",
         "[x](u) **a** *e* [y](v) **b**",
         {0, 29},
         "x a e y b",
         {{7, {0, 1}}, {7, {6, 1}}, {8, {2, 1}}, {8, {8, 1}}, {9, {4, 1}}}},
        {"the window's start is no line start", "x# Title", {1, 7}, "x# Title", {}},
        {"an empty range finds nothing", "**a**", {0, 0}, "**a**", {}},
        {"a range past the end is capped", "**a**", {0, 100}, "a", {{8, {0, 1}}}},
    };
    // Over the text storage of a headless view, as the framework's passes run.
    auto parser = marks_parser();
    // One parser and one view serve the rows in turn, so a row also shows that the results of the
    // row before are gone.
    KLPMarkdownDummyTextView view;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // The pass edits the storage in place, so each row needs a new one; the view's string is
        // read back from it below.
        view.setStorage(std::make_shared<plat::TextStorage>(row.text));
        const KLPMarkdownResultList results =
            parser->klp_parseAttributedMarkdownString(*view.klp_textStorage(), row.range);
        EXPECT_EQ(view.klp_string(), row.expected);
        EXPECT_EQ(found(results), row.results);
        EXPECT_EQ(found(parser->results()), row.results) << "the results stay until the next pass";
    }
}

TEST(RQBaseParserTest, ActionsWithoutResultAndActionsThatReadResults) {
    RQBaseParser parser;
    std::vector<Range> seen;
    std::vector<qsizetype> results_seen;
    // Reports every other match only; the search goes on after each.
    parser.addParsingRuleWithRegularExpression(
        plat::RegularExpression::compile(QStringLiteral("x+")).value(),
        [&](const RQTextCheckingResult& match,
            MutableAttributedString&) -> std::shared_ptr<KLPMarkdownResult> {
            seen.push_back(match.range());
            // Read before this match has a result of its own: the four matches see 0, 1, 1 and 2,
            // since only the first and third return one.
            results_seen.push_back(parser.klp_current_results().size());
            // The size already counts this match, so matches 2 and 4 return null, which leaves the
            // list as it is.
            if (seen.size() % 2 == 0)
                return nullptr;
            // Only the type is given; the pass takes the range from the match, {0, 1} for "x" and
            // {5, 3} for "xxx".
            return std::make_shared<KLPMarkdownResult>(KLPMarkdownParsedTypeStrong);
        });
    MutableAttributedString text(QStringLiteral("x xx xxx xxxx"));
    const KLPMarkdownResultList results = parser.klp_parseAttributedMarkdownString(text, {0, 13});
    EXPECT_EQ(seen, (std::vector<Range>{{0, 1}, {2, 2}, {5, 3}, {9, 4}}));
    EXPECT_EQ(results_seen, (std::vector<qsizetype>{0, 1, 1, 2})) << "actions see the results found so far";
    EXPECT_EQ(found(results), (std::vector<Found>{{8, {0, 1}}, {8, {5, 3}}}));

    // The first pass left two results in the parser; a text without a match must leave an empty
    // list, not those two.
    MutableAttributedString none(QStringLiteral("yyy"));
    EXPECT_TRUE(parser.klp_parseAttributedMarkdownString(none, {0, 3}).isEmpty());
    EXPECT_TRUE(parser.results().isEmpty()) << "a new pass starts with no results";
}

// An empty match must push the search on by one position, or the pass would never end. On the 8
// characters of "ababx-ab" that gives matches at 0 to 8, nine calls.
TEST(RQBaseParserTest, EmptyMatchesAndWholeMatchDeletionsEnd) {
    RQBaseParser parser;
    int calls = 0;
    // Matches empty strings and leaves them; then deletes whole matches.
    parser.addParsingRuleWithRegularExpression(plat::RegularExpression::compile(QStringLiteral("z*")).value(),
                                               [&](const RQTextCheckingResult&, MutableAttributedString&) {
                                                   ++calls;
                                                   // No result from this rule, so the three in the list
                                                   // come from the deleting rule alone.
                                                   return nullptr;
                                               });
    parser.addParsingRuleWithRegularExpression(
        plat::RegularExpression::compile(QStringLiteral("ab")).value(),
        [](const RQTextCheckingResult& match, MutableAttributedString& s) {
            // Deleting the whole match leaves its result with length 0. "ababx-ab" becomes
            // "abx-ab" and the search goes on at 0, where the second "ab" now stands; once that
            // goes too, "x-ab" gives the last match at 2.
            s.deleteCharactersInRange(match.range());
            return std::make_shared<KLPMarkdownResult>(KLPMarkdownParsedTypeEscaping);
        });
    MutableAttributedString text(QStringLiteral("ababx-ab"));
    const KLPMarkdownResultList results = parser.klp_parseAttributedMarkdownString(text, {0, 8});
    EXPECT_EQ(calls, 9) << "once at each position, the end included";
    EXPECT_EQ(text.string(), "x-") << "after a deleted match the search goes on where it began";
    EXPECT_EQ(found(results), (std::vector<Found>{{15, {0, 0}}, {15, {0, 0}}, {15, {2, 0}}}));
}

TEST(RQBaseParserTest, WholeTextPassesKeepTheResultsOfTheLastRangePass) {
    auto parser = marks_parser();
    MutableAttributedString text(QStringLiteral("**a**"));
    parser->klp_parseAttributedMarkdownString(text, {0, 5});
    // Holds the one strong result of the range pass. The whole-text pass below has matches of its
    // own, a heading, a strong and an emphasis, and none of them may get into the parser's list.
    const KLPMarkdownResultList before = parser->results();

    const plat::AttributedString whole = parser->attributedStringFromAttributedMarkdownString(
        plat::AttributedString(QStringLiteral("# T\n**b** *c*")));
    EXPECT_EQ(whole.string(), "T\nb c");
    EXPECT_EQ(parser->results(), before);

    // Plain text starts out with the parser's default attributes. The strong rule has a null
    // block, so the word still carries exactly those once its marks are gone.
    const plat::AttributedString plain = parser->attributedStringFromMarkdown(QStringLiteral("**x**"));
    EXPECT_EQ(plain.string(), "x");
    EXPECT_EQ(plain.attributesAtIndex(0), parser->defaultAttributes());

    // The caller's dictionary takes the place of the defaults instead of being merged with them.
    const plat::AttributeDictionary kern{{plat::AttributeKey::Kern, 1.0}};
    EXPECT_EQ(
        parser->attributedStringFromMarkdown_attributes(QStringLiteral("*y*"), kern).attributesAtIndex(0),
        kern);
    // With no dictionary the text carries no attributes at all; the defaults do not step in.
    EXPECT_TRUE(parser->attributedStringFromMarkdown_attributes(QStringLiteral("*y*"), std::nullopt)
                    .attributesAtIndex(0)
                    .isEmpty());
}

// Two threads share one parser, each with its own texts. Passes must run one after the other
// because the results live in the parser, where mixed passes would disturb each other's list.
TEST(RQBaseParserTest, OneParserRunsOnePassAtATime) {
    RQBaseParser parser;
    std::atomic<int> inside{0};
    // Set on either sign of mixing: two threads in the action at once, or a pass that does not
    // return its 4 results. Atomic, since both threads may write it.
    std::atomic<bool> overlapped{false};
    parser.addParsingRuleWithRegularExpression(plat::RegularExpression::compile(QStringLiteral("a")).value(),
                                               [&](const RQTextCheckingResult&, MutableAttributedString&) {
                                                   // fetch_add returns the count before the addition,
                                                   // so anything but 0 means the other thread is still
                                                   // in the action.
                                                   if (inside.fetch_add(1) != 0)
                                                       overlapped = true;
                                                   // Offers the processor to the other thread while the
                                                   // count is raised, which makes an overlap more
                                                   // likely to show.
                                                   std::this_thread::yield();
                                                   inside.fetch_sub(1);
                                                   return std::make_shared<KLPMarkdownResult>(1);
                                               });
    const auto run = [&] {
        for (int i = 0; i < 200; ++i) {
            MutableAttributedString text(QStringLiteral("aaaa"));
            if (parser.klp_parseAttributedMarkdownString(text, {0, 4}).size() != 4)
                overlapped = true;
        }
    };
    // The main thread runs the same loop, so 400 passes compete. The join comes before the flag is
    // read and before the parser, which the lambda holds by reference, goes out of scope.
    std::thread other(run);
    run();
    other.join();
    EXPECT_FALSE(overlapped);
}

// A later rule moves the results of an earlier one: an action that asks for
// the results mid-rule sees them where they stand then, and the pass
// answers them where they end up, windowed or not, over several rules.
TEST(RQBaseParserTest, ResultsOfEarlierRulesFollowLaterRulesAndReadsMidRule) {
    // The text has ten characters, far below the first length and above the second, so the same
    // expectations hold on both sides.
    for (const plat::Index windowed : {plat::Index(16384), plat::Index(1)}) {
        SCOPED_TRACE(windowed);
        RQBaseParser parser;
        parser.setWindowedLength(windowed);
        std::vector<std::vector<Range>> seen;
        const auto regex = [](const char* pattern) {
            return plat::RegularExpression::compile(QString::fromLatin1(pattern)).value();
        };
        // Each "a" is a result; "#" marks go, in two rules, the second
        // reading the results at every match.
        parser.addParsingRuleWithRegularExpression(
            regex("a"), [](const RQTextCheckingResult&, MutableAttributedString&) {
                return std::make_shared<KLPMarkdownResult>(KLPMarkdownParsedTypeStrong);
            });
        parser.addParsingRuleWithRegularExpression(
            regex("##"), [](const RQTextCheckingResult& match, MutableAttributedString& s) {
                // Removes two characters at a time and reports nothing, so it only moves the "a"
                // results: from 2, 4, 7 and 9 to 0, 2, 3 and 5.
                s.deleteCharactersInRange(match.range());
                return std::shared_ptr<KLPMarkdownResult>();
            });
        parser.addParsingRuleWithRegularExpression(
            regex("#"), [&](const RQTextCheckingResult& match, MutableAttributedString& s) {
                std::vector<Range> ranges;
                for (const auto& result : parser.klp_current_results())
                    ranges.push_back(result->match_range());
                // Taken before this match's own deletion. The second read shows the effect of the
                // first: with the "#" at 1 gone, the later results stand at 1, 2 and 4 instead of
                // 2, 3 and 5.
                seen.push_back(ranges);
                s.deleteCharactersInRange(match.range());
                return std::shared_ptr<KLPMarkdownResult>();
            });
        MutableAttributedString text(QStringLiteral("##a#a##a#a"));
        const KLPMarkdownResultList results =
            parser.klp_parseAttributedMarkdownString(text, {0, text.length()});
        EXPECT_EQ(text.string(), QStringLiteral("aaaa"));
        // After "##" went: "a#aa#a", results at 0, 2, 3 and 5.
        EXPECT_EQ(seen, (std::vector<std::vector<Range>>{{{0, 1}, {2, 1}, {3, 1}, {5, 1}},
                                                         {{0, 1}, {1, 1}, {2, 1}, {4, 1}}}));
        EXPECT_EQ(found(results), (std::vector<Found>{{8, {0, 1}}, {8, {1, 1}}, {8, {2, 1}}, {8, {3, 1}}}));
    }
}

// An action that asks only for the results inside its match sees them where
// a whole reading of the results puts them, though the pass settles no
// result past the match for it. Two parsers run the same rules over random
// texts: one whose bracket rule reads the results inside, one whose bracket
// rule reads them all and keeps those inside.
TEST(RQBaseParserTest, ResultsInsideAMatchAreThoseAWholeReadingFindsThere) {
    struct Parser : RQBaseParser {
        using RQBaseParser::markLastRuleWholeText;
    };
    const auto regex = [](const char* pattern) {
        return plat::RegularExpression::compile(QString::fromLatin1(pattern)).value();
    };
    using Inside = std::vector<RQBaseParser::FoundResult>;
    // Formats one text with a new parser and returns what became of it; seen gets one list per
    // bracketed span. Only whole_reading differs between the two runs, so a difference in the
    // output comes from the way the results are read.
    const auto run = [&](const QString& original, bool whole_reading, std::vector<Inside>& seen) {
        Parser parser;
        // Each "x" and "yy" is a result, the stars go (moving the results
        // after them), and each bracketed span reads the results inside it
        // and becomes "#" or "##", moving those after it again.
        parser.addParsingRuleWithRegularExpression(
            regex("x"), [](const RQTextCheckingResult&, MutableAttributedString&) {
                return std::make_shared<KLPMarkdownResult>(KLPMarkdownParsedTypeStrong);
            });
        parser.addParsingRuleWithRegularExpression(
            regex("yy"), [](const RQTextCheckingResult&, MutableAttributedString&) {
                return std::make_shared<KLPMarkdownResult>(KLPMarkdownParsedTypeEmphasis);
            });
        parser.addParsingRuleWithRegularExpression(
            regex("\\*+"), [](const RQTextCheckingResult& match, MutableAttributedString& s) {
                s.deleteCharactersInRange(match.range());
                return std::shared_ptr<KLPMarkdownResult>();
            });
        parser.addParsingRuleWithRegularExpression(
            regex("\\[[^\\]]*\\]"), [&](const RQTextCheckingResult& match, MutableAttributedString& s) {
                // The match as it stands now, after earlier stars and spans have been shortened;
                // the results are in the same coordinates. The name hides the found() helper in
                // this scope.
                const Range found = match.range();
                Inside inside;
                if (whole_reading) {
                    for (const auto& result : parser.klp_current_results())
                        if (found.contains(result->match_range()))
                            inside.push_back({result->match_range(), result->md_parsed_type()});
                    // The list has the "x" results before the "yy" ones, while klp_results_inside
                    // is expected to answer in text order. In "[yyx]" the "x" comes first in the
                    // list although "yy" stands before it.
                    std::stable_sort(inside.begin(), inside.end(), [](const auto& a, const auto& b) {
                        return a.range.location < b.range.location;
                    });
                } else {
                    inside = parser.klp_results_inside(found);
                }
                seen.push_back(inside);
                // An odd length becomes one character and an even length two, so the shift differs
                // from span to span: "[x]" loses 2, "[]" loses none, "[xxx]" loses 4.
                s.replaceCharactersInRange(found,
                                           found.length % 2 ? QStringLiteral("#") : QStringLiteral("##"));
                return std::make_shared<KLPMarkdownResult>(KLPMarkdownParsedTypeTable);
            });
        // Applies to the rule added last, so it has to follow the bracket rule.
        parser.markLastRuleWholeText();
        MutableAttributedString text(original);
        (void)parser.klp_parseAttributedMarkdownString(text, {0, text.length()});
        return text.string();
    };
    // The standard defines this generator's output, so a fixed seed brings up the same numbers in
    // each run.
    std::mt19937 random(2029);
    const QString letters = QStringLiteral("xy*[] a");
    int results_inside = 0;
    for (int i = 0; i < 3000; ++i) {
        QString text;
        // The count is drawn once, before the loop, and lies between 0 and 39, so empty texts can
        // come up as well.
        for (int n = int(random() % 40); n > 0; --n)
            text += letters[qsizetype(random() % letters.size())];
        std::vector<Inside> lazily;
        std::vector<Inside> wholly;
        // These two calls also fill lazily and wholly, which the next check compares.
        ASSERT_EQ(run(text, false, lazily), run(text, true, wholly)) << text.toStdString();
        ASSERT_EQ(lazily, wholly) << text.toStdString();
        for (const Inside& inside : lazily)
            results_inside += int(inside.size());
    }
    // Without this, texts whose spans hold no results would let the checks above pass while
    // proving nothing.
    EXPECT_GT(results_inside, 1000);
}

// A pass for a caller with no use for its results formats the text alike.
// It follows no result while no rule that reads them may run; when the rules
// before such a rule make its markers, the text goes back to what it was and
// the pass runs again, following them.
TEST(RQBaseParserTest, APassWithoutResultsFormatsAlike) {
    struct Parser : RQBaseParser {
        using RQBaseParser::markLastRuleWholeText;
        using RQBaseParser::setLastRuleMarkers;
    };
    const auto regex = [](const char* pattern) {
        return plat::RegularExpression::compile(QString::fromLatin1(pattern)).value();
    };
    // In the first row "a*b" turns into "ab" only when the star rule has run; in the third "ab"
    // never appears, so seen stays empty for both passes.
    const struct {
        const char* why;
        QString text;
    } rows[] = {
        {"the reading rule's markers are made by the rules before it", QStringLiteral("a*b x *a*b x")},
        {"its markers are there from the start", QStringLiteral("ab x *x* ab")},
        {"no rule reads the results", QStringLiteral("x *y* x")},
    };
    for (const plat::Index windowed : {plat::Index(16384), plat::Index(1)}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.why);
            SCOPED_TRACE(windowed);
            // Both arrays are indexed by the bool: 1 for the pass that keeps its results, 0 for
            // the one that drops them.
            QString texts[2];
            std::vector<std::vector<Range>> seen[2];
            for (const bool results : {true, false}) {
                Parser parser;
                parser.setWindowedLength(windowed);
                // Each "x" is a result, made as the engine's rules make
                // theirs (shared while a pass drops them); the stars go;
                // each "ab" reads the results where they stand then.
                parser.addParsingRuleWithRegularExpression(
                    regex("x"), [](const RQTextCheckingResult&, MutableAttributedString&) {
                        return RQBaseParser::result_for_action(KLPMarkdownParsedTypeStrong);
                    });
                parser.addParsingRuleWithRegularExpression(
                    regex("\\*"), [](const RQTextCheckingResult& match, MutableAttributedString& s) {
                        s.deleteCharactersInRange(match.range());
                        return std::shared_ptr<KLPMarkdownResult>();
                    });
                parser.addParsingRuleWithRegularExpression(
                    regex("ab"), [&](const RQTextCheckingResult& match, MutableAttributedString& s) {
                        std::vector<Range> ranges;
                        for (const auto& result : parser.klp_current_results())
                            ranges.push_back(result->match_range());
                        // One entry per "ab". A pass that starts over must do so before this rule
                        // reads, or its list would hold more entries than the other's.
                        seen[results].push_back(ranges);
                        // The capitals take the marker away without changing the length, so the
                        // second "ab" of the first row sees the results at 3 and 8 again.
                        s.replaceCharactersInRange(match.range(), QStringLiteral("AB"));
                        return std::shared_ptr<KLPMarkdownResult>();
                    });
                parser.markLastRuleWholeText();
                // Concerns the rule added last, like the call before it. The marker is text that a
                // match of this rule cannot do without, here the whole pattern.
                parser.setLastRuleMarkers({QStringLiteral("ab")});
                MutableAttributedString text(row.text);
                if (results) {
                    const KLPMarkdownResultList kept =
                        parser.klp_parseAttributedMarkdownString(text, {0, text.length()});
                    EXPECT_FALSE(kept.isEmpty());
                    // Each result is its match's own, also after a pass
                    // that dropped them (the row before).
                    for (qsizetype i = 1; i < kept.size(); ++i)
                        EXPECT_NE(kept[i], kept[i - 1]);
                } else {
                    parser.klp_formatAttributedMarkdownString(text, {0, text.length()});
                    EXPECT_TRUE(parser.results().isEmpty());
                }
                texts[results] = text.string();
            }
            EXPECT_EQ(texts[0], texts[1]);
            EXPECT_EQ(seen[0], seen[1]);
            EXPECT_FALSE(texts[1].contains(u'*'));
        }
    }
}
