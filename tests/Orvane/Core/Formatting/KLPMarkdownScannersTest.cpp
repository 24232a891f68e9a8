// The rules' scanners against the expressions they stand for: every rule of
// both parsers (and of the rule library) that has a scanner is searched both
// ways over random texts of the marks and characters the rules turn on, and
// over random windows of them, as the rule machine searches them (without
// anchoring bounds). The whole match and every group must agree.

#include "FormattingFixture.h"

#include "Orvane/Core/Formatting/KLPMarkdownIntergatedParser.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Orvane/Core/Formatting/KLPMarkdownScanners.h"
#include "Orvane/Core/Formatting/RQMarkdownParser.h"
#include "Platform/Text/LinkDetector.h"
#include "Platform/Text/RegularExpression.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using plat::Index;
using plat::Range;
using plat::RegularExpression;

std::string visible(const QString& text) {
    QString out;
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            out += QStringLiteral("<%1>").arg(c.unicode(), 0, 16);
        else
            out += c;
    }
    return out.toStdString();
}

// Pieces of Markdown and the characters that sit at the edges of the
// rules: every kind of line end, white space that is and isn't a line
// end, the escapes' private-use stand-ins, surrogate pairs; a third of them
// the marks of the rule under test.
QString random_text(std::mt19937& random, const QStringList& marks = {}) {
    static const char16_t* const pieces[] = {
        u"*",          u"**",     u"_",      u"__",         u"~",     u"~~",     u"`",      u"``",
        u"```",        u"````",   u"#",      u"## ",        u">",     u"> ",     u" ",      u" ",
        u"\t",         u"\n",     u"\n",     u"\r",         u"\r\n",  u"\u2028", u"\u000B", u"\u0085",
        u"\u00A0",     u"a",      u"bc",     u"\\",         u"\\*",   u"\\\\",   u"!",      u"\uE000",
        u"\uE021",     u"\uE05C", u"\uE07F", u"\U0001F600", u"-",     u"+",      u"- ",     u"|",
        u"[",          u"]",      u"[ ]",    u"[x] ",       u"x",     u"1",      u"12. ",   u"\u0663",
        u"\U0001D7CE", u".",      u"\uFFFC", u"\n- ",       u"\n1. ", u"=",      u"==",     u"--",
        u"\n---",      u"- - -",  u"![",     u"](",         u"(",     u")",      u"[t](a)", u"![p](b c)",
        u"![p](q)",    u"(x)"};
    std::uniform_int_distribution<int> pick(0, int(std::size(pieces)) - 1);
    QString text;
    for (int n = int(random() % 16); n > 0; --n)
        text += !marks.isEmpty() && random() % 3 == 0 ? marks[int(random() % marks.size())]
                                                      : QString::fromUtf16(pieces[pick(random)]);
    return text;
}

Range random_window(const QString& text, std::mt19937& random) {
    if (random() % 3 != 0)
        return {0, text.size()};
    const Index start = Index(random() % (text.size() + 1));
    return {start, Index(random() % (text.size() - start + 1))};
}

struct Scanned {
    std::string name;
    std::shared_ptr<RQExpressionBlockPair> rule;
};

// Every rule with a scanner, named by its expression.
std::vector<Scanned> scanned_rules() {
    static RQMarkdownParser library;
    static const bool made = [] {
        library.addCodeEscapingParsing();
        library.addMonospacedParsingWithFormattingBlock(nullptr);
        return true;
    }();
    (void)made;
    std::vector<Scanned> rules;
    std::map<QString, int> seen;
    for (RQBaseParser* parser :
         {static_cast<RQBaseParser*>(&KLPMarkdownParserUtilities::markdown_integrated_parser_standard()),
          static_cast<RQBaseParser*>(&KLPMarkdownParserUtilities::markdown_integrated_parser_editing()),
          static_cast<RQBaseParser*>(&library)})
        for (const std::shared_ptr<RQExpressionBlockPair>& pair : parser->parsingPairs())
            if (pair->scanner && pair->regularExpression &&
                !seen[pair->regularExpression->pattern() +
                      QString::number(pair->regularExpression->options())]++)
                rules.push_back({pair->regularExpression->pattern().toStdString(), pair});
    return rules;
}

class KLPMarkdownScannersTest : public ::testing::Test {
protected:
    plat::ScopedFontDatabase fonts{formatting_test::lato()};
};

} // namespace

TEST_F(KLPMarkdownScannersTest, ScannersFindWhatTheirExpressionsFind) {
    const std::vector<Scanned> rules = scanned_rules();
    // The inline marks, code, fences, escapes, headings (with underlined
    // ones), rules, quotes, list items (pasted and typed), links and
    // pictures, and the rule library's two back-quote rules.
    EXPECT_GE(rules.size(), 21u);
    for (const Scanned& scanned : rules) {
        SCOPED_TRACE(scanned.name);
        const RQExpressionBlockPair& rule = *scanned.rule;
        std::mt19937 random(54);
        int matched = 0;
        for (int i = 0; i < 60000; ++i) {
            // Every fourth text is longer: the searches test units eight at
            // a time, and a match must be found in any lane of a block, in
            // the units after the last whole block, and across blocks.
            QString text = random_text(random, rule.markers);
            if (i % 4 == 0)
                for (int more = 0; more < 3; ++more)
                    text += random_text(random, rule.markers);
            const Range window = random_window(text, random);
            const std::optional<plat::RegexMatch> expected =
                rule.regularExpression->first_match(text, window, RegularExpression::WithoutAnchoringBounds);
            const std::optional<plat::RegexMatch> found = rule.scanner(text, window);
            ASSERT_EQ(found.has_value(), expected.has_value())
                << visible(text) << " in " << window.location << "+" << window.length;
            if (!expected)
                continue;
            ++matched;
            ASSERT_EQ(found->ranges, expected->ranges)
                << visible(text) << " in " << window.location << "+" << window.length;
        }
        // The random texts reach the rule's matches, not only its misses.
        EXPECT_GT(matched, 300);
    }
}

// A rule skips a range without its markers: whether a marker occurs wholly
// inside a window, against a plain search of the window, for every rule's
// markers (some begin with a line end, which the check steps over) over
// random texts and windows, and at the window's edges.
TEST_F(KLPMarkdownScannersTest, MarkerCheckAgreesWithAPlainSearch) {
    QStringList markers;
    for (RQBaseParser* parser :
         {static_cast<RQBaseParser*>(&KLPMarkdownParserUtilities::markdown_integrated_parser_standard()),
          static_cast<RQBaseParser*>(&KLPMarkdownParserUtilities::markdown_integrated_parser_editing())})
        for (const std::shared_ptr<RQExpressionBlockPair>& pair : parser->parsingPairs())
            for (const QString& marker : pair->markers)
                if (!markers.contains(marker))
                    markers += marker;
    ASSERT_TRUE(markers.contains(QStringLiteral("\n-")));
    ASSERT_TRUE(markers.contains(QStringLiteral("![")));
    std::mt19937 random(5454);
    int held = 0;
    int missed = 0;
    for (int i = 0; i < 20000; ++i) {
        const QString marker = markers[int(random() % markers.size())];
        RQExpressionBlockPair rule;
        rule.markers = {marker};
        const QString text = random_text(random, {marker.left(1), marker.mid(1)});
        const Range window = random_window(text, random);
        const bool expected = QStringView(text).mid(window.location, window.length).contains(marker);
        ASSERT_EQ(rule.may_match(text, window), expected)
            << visible(marker) << " in " << visible(text) << " at " << window.location << "+"
            << window.length;
        ++(expected ? held : missed);
    }
    EXPECT_GT(held, 2000);
    EXPECT_GT(missed, 2000);

    // A marker cut by either edge of the window is not in it.
    RQExpressionBlockPair picture;
    picture.markers = {QStringLiteral("!["), QStringLiteral("\n=")};
    const QString text = QStringLiteral("a![b\n=c");
    const struct {
        Range window;
        bool holds;
    } cases[] = {{{0, 7}, true},  {{1, 2}, true}, {{2, 5}, true},  {{0, 2}, false}, {{2, 3}, false},
                 {{5, 2}, false}, {{4, 2}, true}, {{3, 2}, false}, {{7, 0}, false}};
    for (const auto& c : cases)
        EXPECT_EQ(picture.may_match(text, c.window), c.holds) << c.window.location << "+" << c.window.length;
    // No markers: every range may match.
    EXPECT_TRUE(RQExpressionBlockPair{}.may_match(text, {0, 0}));
}

// The link rule searches only the words that can hold a link, and finds
// the same first link as the detector searching everywhere.
TEST_F(KLPMarkdownScannersTest, LinkSearchFindsWhatTheDetectorFinds) {
    static const char16_t* const pieces[] = {u"http",
                                             u"://",
                                             u"https://a.b/c",
                                             u"mailto:",
                                             u"someone",
                                             u"@",
                                             u"example",
                                             u".",
                                             u".com",
                                             u".org",
                                             u".md",
                                             u"www.",
                                             u"www.example.org",
                                             u"x.io/a_(b)",
                                             u" ",
                                             u" ",
                                             u"\n",
                                             u"\t",
                                             u"\u00A0",
                                             u"(",
                                             u")",
                                             u"<",
                                             u">",
                                             u"\"",
                                             u"-",
                                             u"_",
                                             u"/",
                                             u"?q=1",
                                             u"#",
                                             u":",
                                             u"\u00e9t\u00e9",
                                             u"\U0001F600",
                                             u"3.14",
                                             u"MAILTO:",
                                             u"e.g.",
                                             u"end. ",
                                             u"a:b",
                                             u"x:",
                                             u"\u0663",
                                             u"\U0001D400"};
    std::uniform_int_distribution<int> pick(0, int(std::size(pieces)) - 1);
    std::mt19937 random(54);
    int found_links = 0;
    for (int i = 0; i < 20000; ++i) {
        QString text;
        for (int n = int(random() % 12); n > 0; --n)
            text += QString::fromUtf16(pieces[pick(random)]);
        const Range window = random_window(text, random);
        const std::optional<plat::DetectedLink> expected = plat::LinkDetector::first_link(text, window);
        const std::optional<plat::DetectedLink> found = KLPMarkdownScanners::detected_link(text, window);
        ASSERT_EQ(found.has_value(), expected.has_value()) << visible(text);
        if (!expected)
            continue;
        ++found_links;
        ASSERT_EQ(found->range, expected->range) << visible(text);
        ASSERT_EQ(found->url, expected->url) << visible(text);
        ASSERT_EQ(found->kind, expected->kind) << visible(text);
    }
    EXPECT_GT(found_links, 1000);
}

// One long back-quote run followed by runs of other lengths kept the
// back-quote expressions trying every length of the opening run against
// the whole rest of the text. The scanners settle a search in one pass over
// the runs; these searches and passes have no time limit, so a regression
// hangs the test.
TEST_F(KLPMarkdownScannersTest, BackQuoteRulesFinishOnLongRunsOfOtherLengths) {
    // A run of 20,000, then runs of 1 to 300 between letters: the opening
    // keeps as many back-quotes as the longest later run, which closes it.
    QString text = QString(20000, u'`') + u'a';
    Index longest = 0;
    for (int length = 1; length <= 300; ++length) {
        if (length == 300)
            longest = text.size();
        text += QString(length, u'`') + u'b';
    }
    const plat::RegexMatch expected{{{0, longest + 300}, {0, 300}, {300, longest - 300}, {longest, 300}}};
    for (const KLPMarkdownScanners::Scanner scanner : std::initializer_list<KLPMarkdownScanners::Scanner>{
             KLPMarkdownScanners::code_escaping, KLPMarkdownScanners::monospace}) {
        const std::optional<plat::RegexMatch> found = scanner(text, {0, text.size()});
        ASSERT_TRUE(found);
        EXPECT_EQ(found->ranges, expected.ranges);
    }

    // Text that is one run, with and without escaping backslashes in front:
    // every start inside the run reaches the text's end, so no search finds
    // a closing (each start read on to the end once, in the square of the
    // run's length).
    const QString run(1'000'000, u'`');
    for (const QString& lonely : {run, QStringLiteral("\\\\") + run, QStringLiteral("a\\") + run}) {
        for (const KLPMarkdownScanners::Scanner scanner : std::initializer_list<KLPMarkdownScanners::Scanner>{
                 KLPMarkdownScanners::code_escaping, KLPMarkdownScanners::monospace})
            EXPECT_FALSE(scanner(lonely, {0, lonely.size()}));
    }

    // Runs of falling lengths: each opening run is closed by the next one,
    // which is the longest after it; every search reads on to the text's end.
    QString falling;
    const int runs = 600;
    for (int length = runs; length > 0; --length)
        falling += QString(length, u'`') + u'x';
    for (void (*add)(RQMarkdownParser&) :
         {+[](RQMarkdownParser& parser) { parser.addCodeEscapingParsing(); },
          +[](RQMarkdownParser& parser) { parser.addMonospacedParsingWithFormattingBlock(nullptr); }}) {
        RQMarkdownParser parser;
        add(parser);
        plat::MutableAttributedString formatted(falling);
        EXPECT_EQ(parser.klp_parseAttributedMarkdownString(formatted, {0, formatted.length()}).size(),
                  runs / 2);
    }

    // Over the whole pass, the searches learn the runs once: what they
    // read to do so is in proportion to the text, not to the text times
    // the number of matches.
    for (const auto scanner : {+[](QStringView t, Range w, KLPMarkdownScanners::BackQuoteRuns*r) {
                                   return KLPMarkdownScanners::code_escaping(t, w, r);
                               },
                               +[](QStringView t, Range w, KLPMarkdownScanners::BackQuoteRuns*r) {
                                   return KLPMarkdownScanners::monospace(t, w, r);
                               }}) {
        KLPMarkdownScanners::BackQuoteRuns learnt;
        int matches = 0;
        for (Index start = 0; start < falling.size();) {
            const std::optional<plat::RegexMatch> found =
                scanner(falling, {start, falling.size() - start}, &learnt);
            if (!found)
                break;
            ++matches;
            start = found->range().max();
        }
        EXPECT_EQ(matches, runs / 2);
        EXPECT_LE(learnt.steps(), 2 * falling.size());
    }
}

// One line of many short spans: each search reads on only to the closing
// it needs, never to the line's end (which made the rule take time in the
// square of the line's length; bench/Orvane/Core/Formatting times it).
TEST_F(KLPMarkdownScannersTest, ALongLineOfShortSpansClosesEachAtTheNextRun) {
    const int spans = 20000;
    RQMarkdownParser parser;
    parser.addMonospacedParsingWithFormattingBlock(nullptr);
    plat::MutableAttributedString text(QStringLiteral("`a\u001c` e").repeated(spans));
    const KLPMarkdownResultList results = parser.klp_parseAttributedMarkdownString(text, {0, text.length()});
    EXPECT_EQ(results.size(), spans);
    EXPECT_EQ(text.string(), QStringLiteral("a\u001c e").repeated(spans));
}

// A pass keeps one BackQuoteRuns over all the searches of a rule while the
// actions rewrite their matches: every search, from after or inside the
// text rewritten last, finds what a search that knows nothing finds, over
// random texts and windows.
TEST_F(KLPMarkdownScannersTest, BackQuoteSearchesKeepTheirRunsOverAPass) {
    using Searches =
        std::optional<plat::RegexMatch> (*)(QStringView, Range, KLPMarkdownScanners::BackQuoteRuns*);
    const struct {
        const char* name;
        Searches search;
    } rules[] = {
        {"code escaping", KLPMarkdownScanners::code_escaping},
        {"monospace", KLPMarkdownScanners::monospace},
    };
    const QStringList marks{QStringLiteral("`"),     QStringLiteral("``"), QStringLiteral("```"),
                            QStringLiteral("`````"), QStringLiteral(" `"), QStringLiteral("\n`")};
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.name);
        std::mt19937 random(5455);
        int matched = 0;
        for (int i = 0; i < 20000; ++i) {
            QString text = random_text(random, marks) + random_text(random, marks);
            const Range window = random_window(text, random);
            const Index tail = text.size() - window.max(); // the window's end stays this far from the text's
            KLPMarkdownScanners::BackQuoteRuns runs;
            for (Index start = window.location; start <= text.size() - tail;) {
                const Range searched{start, text.size() - tail - start};
                const std::optional<plat::RegexMatch> expected = rule.search(text, searched, nullptr);
                const std::optional<plat::RegexMatch> found = rule.search(text, searched, &runs);
                ASSERT_EQ(found.has_value(), expected.has_value()) << visible(text) << " from " << start;
                if (!found)
                    break;
                ASSERT_EQ(found->ranges, expected->ranges) << visible(text) << " from " << start;
                ++matched;
                // As the actions do: the marks go, the text between them
                // may change its length.
                const Range whole = found->range();
                const Index old_length = text.size();
                const Range inner = found->range_at(2);
                QString rewritten = text.mid(inner.location, inner.length);
                if (random() % 2)
                    rewritten += u'x';
                text.replace(whole.location, whole.length, rewritten);
                runs.matched(whole, old_length);
                // The next search starts after the rewritten text, or (as
                // after an action that takes out its whole match) inside it.
                start = whole.location + (random() % 3 == 0 ? Index(random() % (rewritten.size() + 1))
                                                            : Index(rewritten.size()));
            }
        }
        EXPECT_GT(matched, 2000);
    }
}
