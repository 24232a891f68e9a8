#include "Platform/Text/RegularExpression.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using plat::Range;
using plat::RegexMatch;
using plat::RegularExpression;

namespace {

RegularExpression rx(const QString& pattern, RegularExpression::Options options = 0) {
    auto compiled = RegularExpression::compile(pattern, options);
    EXPECT_TRUE(compiled.ok()) << pattern.toStdString();
    return std::move(compiled).value();
}

constexpr auto kLines = RegularExpression::AnchorsMatchLines;
constexpr auto kDotAll = RegularExpression::DotMatchesLineSeparators;
constexpr auto kNoAnchors = RegularExpression::WithoutAnchoringBounds;
constexpr auto kTransparent = RegularExpression::WithTransparentBounds;

Range whole(const QString& text) {
    return {0, text.size()};
}

} // namespace

TEST(RegularExpressionTest, InvalidPatternIsAnErrorWithItsPosition) {
    const auto bad = RegularExpression::compile(QStringLiteral("(ab"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().domain, RegularExpression::ErrorDomain);
    EXPECT_NE(bad.error().code, 0);
    EXPECT_EQ(bad.error().user_info.value(QStringLiteral("pattern")), QStringLiteral("(ab"));
    EXPECT_FALSE(RegularExpression::compile(QStringLiteral("a{2,1}")).ok());
}

// The constructs the Markdown rules use, one row each.
TEST(RegularExpressionTest, SyntaxTheRulesNeed) {
    struct Row {
        const char* name;
        QString pattern;
        RegularExpression::Options options;
        QString text;
        Range want; // first match; {NotFound, 0} for none
    } rows[] = {
        {"back-reference closes the same mark",
         QStringLiteral("(\\*\\*|__)(.+?)(\\1)"),
         kLines,
         QStringLiteral("a **b__ c** d"),
         {2, 9}},
        {"possessive run of escaped backslashes",
         QStringLiteral("(?<!\\\\)(?:\\\\\\\\)*+(`+)(.*?[^`].*?)(\\1)(?!`)"),
         kDotAll,
         QStringLiteral("\\`x \\\\`b`"),
         {4, 5}},
        {"possessive quantifier gives nothing back",
         QStringLiteral("^((-|\\*|_)[ \t]*){3,}+$"),
         kLines,
         QStringLiteral("* * *"),
         {0, 5}},
        {"\\u escape", QStringLiteral("\\u2022 (.+)"), 0, QStringLiteral("x \u2022 item"), {2, 6}},
        {"literal tab in the pattern", QStringLiteral("#[ \t]+x"), 0, QStringLiteral("#\tx"), {0, 3}},
        {"literal newline in the pattern",
         QStringLiteral("^(.+)\n((-|=){2,})\n?$"),
         kLines,
         QStringLiteral("Title\n===\n"),
         {0, 10}},
        {"case-insensitive option",
         QStringLiteral("<thead[^>]*display:\\s*none"),
         RegularExpression::CaseInsensitive,
         QStringLiteral("<THEAD style=\"DISPLAY: none\">"),
         {0, 27}},
        {"dot stops at a line break without dot-all",
         QStringLiteral("(~~)(.+?)(~~)"),
         0,
         QStringLiteral("~~a\nb~~"),
         {}},
        {"dot-all crosses it", QStringLiteral("(~~)(.+?)(~~)"), kDotAll, QStringLiteral("~~a\nb~~"), {0, 7}},
        {"$ at a line end with the lines option",
         QStringLiteral("^(#{1,})\\s+(.+)$"),
         kLines,
         QStringLiteral("x\n## Two\ny"),
         {2, 6}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto m = rx(r.pattern, r.options).first_match(r.text, whole(r.text));
        if (!r.want.found()) {
            EXPECT_FALSE(m);
            continue;
        }
        ASSERT_TRUE(m);
        EXPECT_EQ(m->range(), r.want);
    }
}

TEST(RegularExpressionTest, CaptureGroupsInUtf16Units) {
    // The emoji is two UTF-16 units; ranges count them both.
    const QString text = QStringLiteral("\U0001F600 **b** [l](u)");
    const auto strong = rx(QStringLiteral("(\\*\\*|__)(.+?)(\\1)")).first_match(text, whole(text));
    ASSERT_TRUE(strong);
    ASSERT_EQ(strong->number_of_ranges(), 4u);
    EXPECT_EQ(strong->range_at(0), Range(3, 5));
    EXPECT_EQ(strong->range_at(1), Range(3, 2));
    EXPECT_EQ(strong->range_at(2), Range(5, 1));
    EXPECT_EQ(strong->range_at(3), Range(6, 2));
    EXPECT_FALSE(strong->range_at(9).found());

    // A group that took no part has no location.
    const auto optional_group = rx(QStringLiteral("a(x)?b")).first_match(u"ab", {0, 2});
    ASSERT_TRUE(optional_group);
    EXPECT_FALSE(optional_group->range_at(1).found());
    EXPECT_EQ(rx(QStringLiteral("a(x)?(b)")).capture_group_count(), 2);
}

TEST(RegionTest, WithoutAnchoringBoundsTheEdgesAreNotLineStarts) {
    // The window starts in the middle of "ab": only a real line start counts.
    const QString text = QStringLiteral("ab\ncd");
    const auto lead = rx(QStringLiteral("^."), kLines);
    EXPECT_EQ(lead.first_match(text, {1, 4})->range(), Range(1, 1));
    EXPECT_EQ(lead.first_match(text, {1, 4}, kNoAnchors)->range(), Range(3, 1));
    // The same at the window's end for $.
    const auto tail = rx(QStringLiteral(".$"), kLines);
    EXPECT_EQ(tail.first_match(text, {3, 1})->range(), Range(3, 1));
    EXPECT_FALSE(tail.first_match(text, {3, 1}, kNoAnchors));
}

TEST(RegionTest, LookBehindSeesBeforeTheWindowLookAheadStopsAtItsEnd) {
    // The window begins right after a backslash that escapes the first mark.
    // A plain engine searching the window's substring cannot see the
    // backslash and takes the escaped mark; the region search sees it.
    const QString text = QStringLiteral("\\*a* b*");
    const auto mark = rx(QStringLiteral("(?<!\\\\)\\*"));
    const Range window{1, text.size() - 1};

    const QRegularExpression plain(QStringLiteral("(?<!\\\\)\\*"));
    EXPECT_EQ(plain.match(text.mid(1)).capturedStart() + 1, 1); // the escaped mark: wrong

    EXPECT_EQ(mark.first_match(text, window, kNoAnchors)->range(), Range(3, 1));
    EXPECT_EQ(mark.first_match(text, window, kNoAnchors | kTransparent)->range(), Range(3, 1));

    // Look-ahead past the window's end needs transparent bounds.
    const auto before_b = rx(QStringLiteral("a(?=b)"));
    EXPECT_FALSE(before_b.first_match(u"ab", {0, 1}, kNoAnchors));
    EXPECT_EQ(before_b.first_match(u"ab", {0, 1}, kNoAnchors | kTransparent)->range(), Range(0, 1));
}

TEST(RegionTest, EndOfTextAtTheWindowEnd) {
    // An item body runs on until a look-ahead sees a new item, or \z.
    const QString text = QStringLiteral("- one\nmore\n- two");
    const auto item =
        rx(QStringLiteral("^([ \t]*[+|*|-]{1})\\s+((.|\n)+?)(?=((^[ \t]*[+|*|-]{1})|(\\z)))"), kLines);
    const Range first_lines{0, 11}; // "- one\nmore\n"

    // With anchoring bounds the window's end counts as the end of the text.
    const auto anchored = item.first_match(text, first_lines);
    ASSERT_TRUE(anchored);
    EXPECT_EQ(anchored->range(), Range(0, 11));
    // Without them \z is only the real end, and the opaque bounds hide the
    // next item from the look-ahead: nothing matches.
    EXPECT_FALSE(item.first_match(text, first_lines, kNoAnchors));
    // Transparent bounds let the look-ahead see the next item.
    const auto transparent = item.first_match(text, first_lines, kNoAnchors | kTransparent);
    ASSERT_TRUE(transparent);
    EXPECT_EQ(transparent->range(), Range(0, 11));
    // At the real end \z matches either way.
    const auto last = item.first_match(text, {11, 5}, kNoAnchors);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->range(), Range(11, 5));

    // A plain engine on the substring always takes its end for \z.
    const QRegularExpression plain(QStringLiteral("one\\z"));
    EXPECT_TRUE(plain.match(text.left(5)).hasMatch());
    EXPECT_FALSE(rx(QStringLiteral("one\\z")).first_match(text, {0, 5}, kNoAnchors));
    EXPECT_TRUE(rx(QStringLiteral("one\\z")).first_match(text, {0, 5}));
}

TEST(RegionTest, MatchesStayInsideTheWindowAndOutOfRangeIsCapped) {
    const QString text = QStringLiteral("xab ab");
    const auto ab = rx(QStringLiteral("ab"));
    EXPECT_FALSE(ab.first_match(text, {0, 2}));                      // would end past the window
    EXPECT_EQ(ab.first_match(text, {2, 100})->range(), Range(4, 2)); // capped to the text
    EXPECT_FALSE(ab.first_match(text, {7, 1}));                      // starts past the end
    EXPECT_FALSE(ab.first_match(text, Range{}));                     // not found
    EXPECT_EQ(ab.number_of_matches(text, whole(text)), 2u);
}

TEST(RegularExpressionTest, EnumerationOrderEmptyMatchesAndStopping) {
    const QString text = QStringLiteral("**a** and **b**");
    const auto strong = rx(QStringLiteral("(\\*\\*|__)(.+?)(\\1)"), kLines);
    const auto all = strong.matches_in(text, whole(text), kNoAnchors);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].range_at(2), Range(2, 1));
    EXPECT_EQ(all[1].range_at(2), Range(12, 1));

    // x* matches empty at every position, once each.
    EXPECT_EQ(rx(QStringLiteral("x*")).number_of_matches(u"abc", {0, 3}), 4u);

    int seen = 0;
    strong.enumerate_matches(text, whole(text), 0, [&seen](const RegexMatch&) {
        ++seen;
        return false;
    });
    EXPECT_EQ(seen, 1);
}

// A search that backtracks without bound gives up as if nothing matched
// when asked to, ends its enumeration there, and leaves the reused matcher
// without a limit for the next search. (Without the limit this search runs
// for longer than the universe has existed.)
TEST(RegularExpressionTest, TimeLimitEndsRunawaySearches) {
    const auto runaway = rx(QStringLiteral("(a+)+b"));
    const QString text = QString(60, u'a') + u'c';
    EXPECT_FALSE(runaway.first_match(text, whole(text), RegularExpression::WithTimeLimit));
    EXPECT_EQ(runaway.number_of_matches(text, whole(text), RegularExpression::WithTimeLimit), 0u);
    const QString fine = QStringLiteral("aab aaab");
    EXPECT_EQ(runaway.number_of_matches(fine, whole(fine), RegularExpression::WithTimeLimit), 2u);
    EXPECT_EQ(runaway.number_of_matches(fine, whole(fine)), 2u);
}

TEST(RegularExpressionTest, NestedSearchWithTheSameExpression) {
    const QString text = QStringLiteral("a1 b2 c3");
    const auto word = rx(QStringLiteral("[a-z]\\d"));
    std::vector<Range> outer;
    word.enumerate_matches(text, whole(text), 0, [&](const RegexMatch& m) {
        outer.push_back(m.range());
        EXPECT_EQ(word.number_of_matches(text, whole(text)), 3u); // must not disturb the outer search
        return true;
    });
    EXPECT_EQ(outer, (std::vector<Range>{{0, 2}, {3, 2}, {6, 2}}));
}

TEST(RegularExpressionTest, ManyExpressionsInOneThread) {
    // More expressions than a thread keeps matchers for.
    std::vector<RegularExpression> all;
    for (int i = 0; i < 100; ++i)
        all.push_back(rx(QStringLiteral("k%1\\b").arg(i)));
    const QString text = QStringLiteral("k7 k42 k99 k100");
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(all[i].number_of_matches(text, whole(text)), (i == 7 || i == 42 || i == 99) ? 1u : 0u)
                << i;
}

TEST(RegularExpressionTest, OneCompiledExpressionSearchedFromManyThreads) {
    const auto strong = rx(QStringLiteral("(\\*\\*|__)(.+?)(\\1)"), kLines);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            QString text;
            for (int i = 0; i < 50 + t; ++i)
                text += QStringLiteral("word **bold** __x__ ");
            for (int round = 0; round < 50; ++round)
                if (strong.number_of_matches(text, whole(text), kNoAnchors) != std::size_t(2 * (50 + t)))
                    ++wrong;
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(RegularExpressionTest, EscapedPatternMatchesLiterally) {
    const QString literal = QStringLiteral("a.b*(c)[d]{e}^$|?+\\/-");
    const auto exact = rx(RegularExpression::escaped_pattern(literal));
    const QString text = QStringLiteral("xx") + literal + QStringLiteral("yy axb");
    EXPECT_EQ(exact.first_match(text, whole(text))->range(), Range(2, literal.size()));
    EXPECT_EQ(exact.number_of_matches(text, whole(text)), 1u);
}
