#include "Orvane/Core/Formatting/KLPMarkdownPatterns.h"
#include "Platform/Text/RegularExpression.h"
#include "tests/Support/ResultAssertions.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using plat::RegularExpression;

RegularExpression rx(const QString& pattern, RegularExpression::Options options) {
    auto compiled = RegularExpression::compile(pattern, options);
    EXPECT_OK(compiled) << pattern.toStdString();
    return std::move(compiled).value();
}

struct Pattern {
    const char* name;
    QString plain; // the straightforward form, which backtracks without bound
    QString bounded;
    RegularExpression::Options options;
    bool groups;     // whether the rule reads the capture groups
    int min_matches; // of the random texts, so that they reach the interesting cases
};

std::vector<Pattern> patterns() {
    return {
        {"table", QStringLiteral(R"(^\|?(.+?\|).+?\n.+?-{3,}[^\|]+.+?\n(\|?(.+?\|).+?(\n|\z))+)"),
         KLPMarkdownPatterns::table(), RegularExpression::AnchorsMatchLines, false, 150},
        {"code escaping", QStringLiteral(R"((?<!\\)(?:\\\\)*+(`+)(.*?[^`].*?)(\1)(?!`))"),
         KLPMarkdownPatterns::code_escaping(), RegularExpression::DotMatchesLineSeparators, true, 5000},
        {"monospace", QStringLiteral(R"((`+)(\s*.*?[^`]\s*)(\1)(?!`))"), KLPMarkdownPatterns::monospace(), 0,
         true, 5000},
    };
}

// Short random texts of the characters each pattern turns on (tables as
// lines of bars, dashes and text with every kind of line break).
QString random_text(const Pattern& p, std::mt19937& rng) {
    QString s;
    if (QLatin1String(p.name) == QLatin1String("table")) {
        static const char16_t* cells[] = {u"|", u"a", u"-", u"---", u"----", u" ", u"|", u"--"};
        static const char16_t* breaks[] = {u"\n", u"\n", u"\n", u"\n", u"\r", u"\r\n", u"\u2028", u"\n\n"};
        const int lines = 2 + int(rng() % 4);
        for (int line = 0; line < lines; ++line) {
            for (int k = 1 + int(rng() % 5); k > 0; --k)
                s += QString::fromUtf16(cells[rng() % 8]);
            if (line + 1 < lines || rng() % 2)
                s += QString::fromUtf16(breaks[rng() % 8]);
        }
        return s;
    }
    static const QString alphabet = QStringLiteral("```a \\\n\r\t");
    for (int n = int(rng() % 14); n > 0; --n)
        s += alphabet[int(rng() % alphabet.size())];
    return s;
}

} // namespace

// The bounded forms give exactly the matches of the plain ones (the whole
// match, and the groups where the rule reads them), over whole texts and
// over windows of them, as the rule machine searches.
TEST(KLPMarkdownPatternsTest, BoundedFormsMatchWhatThePlainFormsMatch) {
    for (const Pattern& p : patterns()) {
        SCOPED_TRACE(p.name);
        const RegularExpression plain = rx(p.plain, p.options);
        const RegularExpression bounded = rx(p.bounded, p.options);
        std::mt19937 rng(55);
        int matched = 0;
        for (int i = 0; i < 40000; ++i) {
            const QString text = random_text(p, rng);
            plat::Range window{0, text.size()};
            if (rng() % 3 == 0) {
                window.location = plat::Index(rng() % (text.size() + 1));
                window.length = plat::Index(rng() % (text.size() - window.location + 1));
            }
            const auto expected = plain.first_match(text, window, RegularExpression::WithoutAnchoringBounds);
            const auto found = bounded.first_match(text, window, RegularExpression::WithoutAnchoringBounds);
            ASSERT_EQ(expected.has_value(), found.has_value()) << text.toStdString();
            if (!expected)
                continue;
            ++matched;
            if (p.groups)
                ASSERT_EQ(expected->ranges, found->ranges) << text.toStdString();
            else
                ASSERT_EQ(expected->range(), found->range()) << text.toStdString();
        }
        EXPECT_GT(matched, p.min_matches);
    }
}

// Texts that kept the plain forms busy for minutes finish (there is no time
// limit on these searches: a regression hangs the test).
TEST(KLPMarkdownPatternsTest, PathologicalTextsFinish) {
    const auto table = rx(KLPMarkdownPatterns::table(), RegularExpression::AnchorsMatchLines);
    for (const QString& text : {QStringLiteral("|a|\n") + QString(20000, u'-') + u'|',
                                QStringLiteral("|a|\n") + QStringLiteral("---x").repeated(5000) + u'\n',
                                QStringLiteral("a|").repeated(20000)})
        EXPECT_FALSE(table.first_match(text, {0, text.size()}, RegularExpression::WithoutAnchoringBounds));
    const QString table_text =
        QStringLiteral("|a|b|\n| --- | --- |\n") + QStringLiteral("|c|d|\n").repeated(5000);
    EXPECT_EQ(table.first_match(table_text, {0, table_text.size()}, RegularExpression::WithoutAnchoringBounds)
                  .value_or(plat::RegexMatch{})
                  .range(),
              plat::Range(0, table_text.size()));

    const auto code = rx(KLPMarkdownPatterns::code_escaping(), RegularExpression::DotMatchesLineSeparators);
    const auto mono = rx(KLPMarkdownPatterns::monospace(), 0);
    for (const QString& text : {QString(1000, u'`'), QString(1000, u'`') + u'a'}) {
        EXPECT_FALSE(code.first_match(text, {0, text.size()}, RegularExpression::WithoutAnchoringBounds));
        EXPECT_FALSE(mono.first_match(text, {0, text.size()}, RegularExpression::WithoutAnchoringBounds));
    }
}
