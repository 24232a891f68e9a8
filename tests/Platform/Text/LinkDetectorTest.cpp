#include "Platform/Text/LinkDetector.h"

#include "Platform/Text/RegularExpression.h"

#include <gtest/gtest.h>

using plat::DetectedLink;
using plat::LinkDetector;
using plat::Range;

namespace {

struct Found {
    QString text;
    QString url;
};

std::vector<Found> found(const QString& text) {
    std::vector<Found> out;
    for (const DetectedLink& l : LinkDetector::links_in(text, {0, text.size()}))
        out.push_back({text.mid(l.range.location, l.range.length), l.url});
    return out;
}

} // namespace

TEST(LinkDetectorTest, TableOfTexts) {
    struct Row {
        const char* name;
        QString text;
        std::vector<Found> want; // each link's text and address
    } rows[] = {
        {"scheme",
         QStringLiteral("see https://example.com/a?b=1#c now"),
         {{QStringLiteral("https://example.com/a?b=1#c"), QStringLiteral("https://example.com/a?b=1#c")}}},
        {"trailing full stop",
         QStringLiteral("Go to https://example.com."),
         {{QStringLiteral("https://example.com"), QStringLiteral("https://example.com")}}},
        {"trailing punctuation run",
         QStringLiteral("(www.example.org/x)!?"),
         {{QStringLiteral("www.example.org/x"), QStringLiteral("http://www.example.org/x")}}},
        {"balanced brackets kept",
         QStringLiteral("https://en.example.org/wiki/A_(b), more"),
         {{QStringLiteral("https://en.example.org/wiki/A_(b)"),
           QStringLiteral("https://en.example.org/wiki/A_(b)")}}},
        {"quotes and emphasis marks",
         QStringLiteral("\"**www.example.com**\""),
         {{QStringLiteral("www.example.com"), QStringLiteral("http://www.example.com")}}},
        {"www host",
         QStringLiteral("at www.example.co.uk:8080/p today"),
         {{QStringLiteral("www.example.co.uk:8080/p"), QStringLiteral("http://www.example.co.uk:8080/p")}}},
        {"bare domain",
         QStringLiteral("visit example.com or docs.example.io/start"),
         {{QStringLiteral("example.com"), QStringLiteral("http://example.com")},
          {QStringLiteral("docs.example.io/start"), QStringLiteral("http://docs.example.io/start")}}},
        {"e-mail address",
         QStringLiteral("write to john.doe+notes@example.com, please"),
         {{QStringLiteral("john.doe+notes@example.com"),
           QStringLiteral("mailto:john.doe+notes@example.com")}}},
        {"mailto link",
         QStringLiteral("mailto:a@example.org"),
         {{QStringLiteral("mailto:a@example.org"), QStringLiteral("mailto:a@example.org")}}},
        {"e-mail, the word", QStringLiteral("Send an e-mail or E-Mail."), {}},
        {"abbreviations and files", QStringLiteral("e.g. file.txt, 3.14, README.md, node.js, Mr.Smith"), {}},
        {"not inside a word", QStringLiteral("foo/example.com _www.example.com a@@example.com"), {}},
        {"scheme without host", QStringLiteral("http:// and https://."), {}},
        {"address without domain", QStringLiteral("user@localhost"), {}},
        {"IDN host",
         QStringLiteral("bücher.de und www.bücher.de"),
         {{QStringLiteral("bücher.de"), QStringLiteral("http://bücher.de")},
          {QStringLiteral("www.bücher.de"), QStringLiteral("http://www.bücher.de")}}},
        {"IDN host with a scheme",
         QStringLiteral("http://例え.jp/パス。"),
         {{QStringLiteral("http://例え.jp/パス。"), QStringLiteral("http://例え.jp/パス。")}}},
        {"IDN top-level domain",
         QStringLiteral("пример.рф"),
         {{QStringLiteral("пример.рф"), QStringLiteral("http://пример.рф")}}},
        {"punycode",
         QStringLiteral("xn--bcher-kva.xn--p1ai"),
         {{QStringLiteral("xn--bcher-kva.xn--p1ai"), QStringLiteral("http://xn--bcher-kva.xn--p1ai")}}},
        {"several in one line",
         QStringLiteral("a@example.com http://x.example.net b.example.org"),
         {{QStringLiteral("a@example.com"), QStringLiteral("mailto:a@example.com")},
          {QStringLiteral("http://x.example.net"), QStringLiteral("http://x.example.net")},
          {QStringLiteral("b.example.org"), QStringLiteral("http://b.example.org")}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto got = found(r.text);
        ASSERT_EQ(got.size(), r.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, r.want[i].text);
            EXPECT_EQ(got[i].url, r.want[i].url);
        }
    }
}

TEST(LinkDetectorTest, RangesKindsAndWindows) {
    const QString text = QStringLiteral("\U0001F600 mail a@example.com then www.example.com");
    const auto first = LinkDetector::first_link(text, {0, text.size()});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->range, Range(8, 13)); // after a two-unit emoji
    EXPECT_EQ(first->kind, DetectedLink::Kind::Email);

    // Inside a window: the first link there, and nothing cut short by the window.
    const auto second = LinkDetector::first_link(text, {21, text.size() - 21});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->range, Range(27, 15));
    EXPECT_EQ(second->kind, DetectedLink::Kind::Url);
    // A window that cuts the host short leaves no top-level domain: no link.
    EXPECT_FALSE(LinkDetector::first_link(text, {27, 11}));
    EXPECT_FALSE(LinkDetector::first_link(text, {text.size() + 1, 3}));
}

// The detector names letters and digits as case-sensitive sets and lets
// only its scheme, "mailto:" and "www." ignore case. Its finds are those of
// an expression that ignores case throughout: a case-insensitive set of
// letters and digits holds exactly one more code point, U+0345.
TEST(LinkDetectorTest, CaseIsIgnoredWhereItWasAndLettersStayTheSame) {
    using plat::RegularExpression;
    const auto folded = RegularExpression::compile(QStringLiteral("^[\\p{L}\\p{N}]$"),
                                                   RegularExpression::CaseInsensitive).value();
    const auto named = RegularExpression::compile(QStringLiteral("^[\\p{L}\\p{N}\\x{0345}]$")).value();
    for (char32_t u = 0; u < 0x110000; ++u) {
        if (u >= 0xD800 && u < 0xE000)
            continue;
        const QString s = QString::fromUcs4(&u, 1);
        ASSERT_EQ(folded.first_match(s, {0, s.size()}).has_value(), named.first_match(s, {0, s.size()}).has_value())
            << "U+" << std::hex << unsigned(u);
    }

    struct Row {
        QString text;
        std::vector<Found> want;
    } rows[] = {
        {QStringLiteral("HTTPS://X.COM/A"), {{QStringLiteral("HTTPS://X.COM/A"), QStringLiteral("HTTPS://X.COM/A")}}},
        {QStringLiteral("WWW.Example.ORG"), {{QStringLiteral("WWW.Example.ORG"), QStringLiteral("http://WWW.Example.ORG")}}},
        {QStringLiteral("MailTo:a@b"), {{QStringLiteral("MailTo:a@b"), QStringLiteral("MailTo:a@b")}}},
        {QStringLiteral("Example.COM"), {{QStringLiteral("Example.COM"), QStringLiteral("http://Example.COM")}}},
        // A long s and a Kelvin sign fold to s and k: they may begin a scheme.
        {QString::fromUtf16(u"\u017Ftp://x"), {{QString::fromUtf16(u"\u017Ftp://x"), QString::fromUtf16(u"\u017Ftp://x")}}},
        {QString::fromUtf16(u"\u212A://x"), {{QString::fromUtf16(u"\u212A://x"), QString::fromUtf16(u"\u212A://x")}}},
        // U+0345 counts as a letter of a host, even its first.
        {QString::fromUtf16(u"a\u0345b.com"), {{QString::fromUtf16(u"a\u0345b.com"), QString::fromUtf16(u"http://a\u0345b.com")}}},
        {QString::fromUtf16(u"\u0345www.example.com"),
         {{QString::fromUtf16(u"\u0345www.example.com"), QString::fromUtf16(u"http://\u0345www.example.com")}}},
        {QString::fromUtf16(u"x@\u0345b.com"), {{QString::fromUtf16(u"x@\u0345b.com"), QString::fromUtf16(u"mailto:x@\u0345b.com")}}},
    };
    for (const Row& row : rows) {
        const std::vector<Found> got = found(row.text);
        ASSERT_EQ(got.size(), row.want.size()) << row.text.toStdString();
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, row.want[i].text);
            EXPECT_EQ(got[i].url, row.want[i].url);
        }
    }
}
