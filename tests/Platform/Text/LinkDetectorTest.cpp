/*
 * Checks the link detector in two ways. Fixed tables state the exact text and address expected for
 * each sample, and go through found(), which searches a whole text and turns the ranges back into
 * characters. Two further tests hold no expected links: they take what links_by_expression returns
 * as the truth and compare links_in with it, first over random texts and windows from
 * random_link_text(), then over chosen rows with a moving window start. Positions and lengths are
 * UTF-16 units, as QString counts them, so a character outside the basic plane takes two and a
 * window can begin in the middle of one.
 */
#include "Platform/Text/LinkDetector.h"

#include "Platform/Text/RegularExpression.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>

namespace plat {
// Failures name the link, not its bytes.
void PrintTo(const DetectedLink& link, std::ostream* os) {
    *os << "{" << link.range.location << "+" << link.range.length << " " << link.url.toStdString() << " "
        << int(link.kind) << "}";
}
} // namespace plat

using plat::DetectedLink;
using plat::LinkDetector;
using plat::Range;

namespace {

// A link reduced to what the tables compare. Holding the covered characters instead of a range
// lets a row be written without counting positions; the link's kind is dropped, so it has to be
// checked elsewhere.
struct Found {
    QString text;
    QString url;
};

// Searches the whole text and keeps the detector's order, because the tables compare their entries
// by index. The range is in UTF-16 units, which is also what mid() takes, so no conversion is
// needed.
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
        // The sizes must match before the loop, which indexes both lists by the same i and would
        // otherwise read past the end of the shorter one. A mismatch leaves the whole test, so
        // later rows don't run until it is resolved.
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
    // The window starts at 21, on the space after the address, yet the range is still counted from
    // the start of the text: 27, not 6.
    EXPECT_EQ(second->range, Range(27, 15));
    EXPECT_EQ(second->kind, DetectedLink::Kind::Url);
    // A window that cuts the host short leaves no top-level domain: no link.
    EXPECT_FALSE(LinkDetector::first_link(text, {27, 11}));
    // A window that starts beyond the end of the text is allowed as input and gives no link.
    EXPECT_FALSE(LinkDetector::first_link(text, {text.size() + 1, 3}));
}

// The detector names letters and digits as case-sensitive sets and lets
// only its scheme, "mailto:" and "www." ignore case. Its finds are those of
// an expression that ignores case throughout: a case-insensitive set of
// letters and digits holds exactly one more code point, U+0345.
TEST(LinkDetectorTest, CaseIsIgnoredWhereItWasAndLettersStayTheSame) {
    using plat::RegularExpression;
    // The anchors make the set match the whole one-character string. Ignoring case adds code
    // points that fold to a member: U+0345 is a combining mark, neither letter nor digit, but it
    // folds to the Greek iota, which is a letter.
    const auto folded =
        RegularExpression::compile(QStringLiteral("^[\\p{L}\\p{N}]$"), RegularExpression::CaseInsensitive)
            .value();
    // The same set with case respected and U+0345 added by name. If the two expressions differ on
    // a code point, the detector's case-sensitive sets no longer stand for the case-insensitive
    // ones.
    const auto named = RegularExpression::compile(QStringLiteral("^[\\p{L}\\p{N}\\x{0345}]$")).value();
    for (char32_t u = 0; u < 0x110000; ++u) {
        // Surrogates are not characters by themselves, only halves of a UTF-16 pair, so they are
        // left out of the walk over all code points.
        if (u >= 0xD800 && u < 0xE000)
            continue;
        const QString s = QString::fromUcs4(&u, 1);
        // Code points from U+10000 up make a string of two units, hence s.size() rather than 1.
        // Asserting stops at the first difference instead of reporting up to a million.
        ASSERT_EQ(folded.first_match(s, {0, s.size()}).has_value(),
                  named.first_match(s, {0, s.size()}).has_value())
            << "U+" << std::hex << unsigned(u);
    }

    struct Row {
        QString text;
        std::vector<Found> want;
    } rows[] = {
        {QStringLiteral("HTTPS://X.COM/A"),
         {{QStringLiteral("HTTPS://X.COM/A"), QStringLiteral("HTTPS://X.COM/A")}}},
        {QStringLiteral("WWW.Example.ORG"),
         {{QStringLiteral("WWW.Example.ORG"), QStringLiteral("http://WWW.Example.ORG")}}},
        {QStringLiteral("MailTo:a@b"), {{QStringLiteral("MailTo:a@b"), QStringLiteral("MailTo:a@b")}}},
        {QStringLiteral("Example.COM"),
         {{QStringLiteral("Example.COM"), QStringLiteral("http://Example.COM")}}},
        // A long s and a Kelvin sign fold to s and k: they may begin a scheme.
        {QString::fromUtf16(u"\u017Ftp://x"),
         {{QString::fromUtf16(u"\u017Ftp://x"), QString::fromUtf16(u"\u017Ftp://x")}}},
        {QString::fromUtf16(u"\u212A://x"),
         {{QString::fromUtf16(u"\u212A://x"), QString::fromUtf16(u"\u212A://x")}}},
        // U+0345 counts as a letter of a host, even its first.
        {QString::fromUtf16(u"a\u0345b.com"),
         {{QString::fromUtf16(u"a\u0345b.com"), QString::fromUtf16(u"http://a\u0345b.com")}}},
        {QString::fromUtf16(u"\u0345www.example.com"),
         {{QString::fromUtf16(u"\u0345www.example.com"),
           QString::fromUtf16(u"http://\u0345www.example.com")}}},
        {QString::fromUtf16(u"x@\u0345b.com"),
         {{QString::fromUtf16(u"x@\u0345b.com"), QString::fromUtf16(u"mailto:x@\u0345b.com")}}},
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

namespace {

// Random texts made of the fragments links are built from and the
// characters that trip a hand-written search: letters of several scripts
// (and outside the basic plane), digits that are not ASCII, every mark the
// trimming and the look-behind care about, white space beyond the space,
// case variants that fold into a scheme, lone surrogates.
QString random_link_text(std::mt19937& rng) {
    static const char16_t* const fragments[] = {
        u"http://",
        u"HTTPS://",
        u"Ftp+x.y-z://",
        u"\u017Ftp://",
        u"\u212A://",
        u"h\u0130tp://",
        u"9ab://",
        u"mailto:",
        u"MAILTO:",
        u"MailTo:",
        u"ma\u0130lto:",
        u"www.",
        u"WWW.",
        u"Www.",
        u"ww.",
        u"w\u0345ww.",
        u".com",
        u".COM",
        u".org",
        u".io",
        u".md",
        u".txt",
        u".\u0440\u0444",
        u".xn--p1ai",
        u".xn--",
        u".de",
        u"example",
        u"b\u00FCcher",
        u"\u4F8B\u3048",
        u"\u043F\u0440\u0438\u043C\u0435\u0440",
        u"\u0645\u062B\u0627\u0644",
        u"\u0915\u093F",
        u"\U0001D400\U0001D401",
        u"\U00010400",
        u"a-b",
        u"x--y",
        u"-",
        u"--",
        u"john.doe+notes",
        u"a_b%c",
        u"x@",
        u"x.y@",
        u"mailto:a@",
        u"@",
        u"@@",
        u"\u0345",
        u"\u212A",
        u"\u017F",
        u"\u00DF",
        u"\u0130",
        u"0",
        u"42",
        u"8080",
        u"123456",
        u"\u0661\u0662",
        u"\uFF11",
        u"\U0001D7CE",
        u"\u00B2",
        u"\u2163",
        u".",
        u",",
        u":",
        u";",
        u"!",
        u"?",
        u"'",
        u"\"",
        u"*",
        u"_",
        u"~",
        u"(",
        u")",
        u"[",
        u"]",
        u"{",
        u"}",
        u"<",
        u">",
        u"%",
        u"+",
        u"/",
        u"#",
        u"?q=1",
        u"#frag",
        u"/path",
        u"/a_(b)",
        u"\\",
        u"`",
        u" ",
        u"  ",
        u"\t",
        u"\n",
        u"\r\n",
        u"\u00A0",
        u"\u2028",
        u"\u3000",
        u"\u0085",
        u"\u200B",
        u"\uFFFC",
        u"\xD800",
        u"\xDC00",
        u"\xDBFF\xDFFF",
        u"\U0001F600",
    };
    constexpr std::size_t count = sizeof(fragments) / sizeof(fragments[0]);
    // Both bounds of this distribution are included, hence count - 1; count itself would index one
    // past the last fragment.
    std::uniform_int_distribution<std::size_t> pick(0, count - 1);
    // Zero pieces is a possible draw, so the empty text is tested as well.
    std::uniform_int_distribution<int> pieces(0, 24);
    QString text;
    for (int n = pieces(rng); n > 0; --n)
        text += QString::fromUtf16(fragments[pick(rng)]);
    return text;
}

} // namespace

// The hand-written search finds what the expression finds: over random
// texts and windows (edges anywhere, splitting surrogate pairs too), every
// link, its range, kind and address, and the first link alone.
TEST(LinkDetectorTest, HandSearchFindsWhatTheExpressionFinds) {
    // The fixed seed repeats the same rounds on each run with the same standard library; the
    // distributions may give other values under another one. Texts and windows draw from this one
    // generator, so an added draw or fragment changes the texts that follow.
    std::mt19937 rng(20261215);
    int urls = 0;
    int addresses = 0;
    for (int round = 0; round < 20000; ++round) {
        const QString text = random_link_text(rng);
        Range window{0, text.size()};
        // Every third round searches the whole text, and so does an empty text; the others get a
        // random window.
        if (round % 3 != 0 && !text.isEmpty()) {
            std::uniform_int_distribution<plat::Index> at(0, text.size());
            const plat::Index a = at(rng);
            // The length may reach two units beyond the end, so windows that overrun the text are
            // compared too. With 10 units and a start of 7, lengths run from 0 to 5 and the window
            // may end at 12.
            window = {a, std::uniform_int_distribution<plat::Index>(0, text.size() - a + 2)(rng)};
        }
        const auto want = LinkDetector::links_by_expression(text, window);
        const auto got = LinkDetector::links_in(text, window);
        // Counts the expression's links, by kind, so the totals checked after the loop describe
        // the texts and not the search under test.
        for (const DetectedLink& l : want)
            ++(l.kind == DetectedLink::Kind::Email ? addresses : urls);
        ASSERT_EQ(got, want) << "text: " << text.toStdString() << " window " << window.location << "+"
                             << window.length;
        const auto first = LinkDetector::first_link(text, window);
        // Checked before the links are compared, since front() on an empty list is undefined: once
        // this holds, a found first link means that want has one.
        ASSERT_EQ(first.has_value(), !want.empty());
        if (first) {
            ASSERT_EQ(*first, want.front());
        }
    }
    // The texts must hold many links of both kinds for the comparison to mean anything.
    EXPECT_GT(urls, 1000);
    EXPECT_GT(addresses, 300);
}

// Shapes at the edges of each alternative, compared with the expression.
TEST(LinkDetectorTest, HandSearchEdgeCases) {
    // Each row packs several near misses and near hits, split by spaces or other separators. A new
    // row needs only its text, as the expression supplies the expected links.
    const QString rows[] = {
        QStringLiteral("a-.com b-c.com -a.com a.-b.com a.b-.com a..com .a.com"),
        QStringLiteral("www.com www.a.com www.a www..a.com WWW.A.COM:"),
        QStringLiteral("x.com:123456/p x.com:1/p x.com: x.com:/p x.com?a x.com#b x.com/<a>"),
        QString::fromUtf16(u"x.com:\u0661\u0662\u0663/p x.com:\U0001D7CE\U0001D7CF x.com:\uFF11"),
        QStringLiteral("mailto:@a.com mailto:a@ mailto:a b@c.com mailto:a@b@c mailto:"),
        QStringLiteral("a@b a@b.c a@b.com. a.@b.com @a.com a@@b.com a@-b.com a@b-.com"),
        QStringLiteral("http://x http:/x http:// http://\"x\" h+.-1://x 1h://x ://x"),
        QString::fromUtf16(
            u"\U0001D400.com \U0001D400\U0001D400@\U0001D400.de x\U0001F600.com \U0001F600x.com"),
        QString::fromUtf16(u"\xD800.com a\xD800.com a.c\xDC00om a.com\xDBFF a.\xDBFF\xDFFF.com"),
        QString::fromUtf16(u"\u0345.com a.\u0345 \u212A.com \u017Fx.com \u0130.com \u00DF.de"),
        QString::fromUtf16(u"a.com\u00A0b.com\u3000c.com\u2028d.com\u0085e.com\u200Bf.com"),
        QStringLiteral("(x.com) [x.com] {x.com/a(b)c)} x.com/(a)) x.com/a_(b)_ 'x.com' x.com*_~"),
        QStringLiteral("/x.com @x.com _x.com %x.com +x.com .x.com -x.com x/y.com"),
    };
    for (const QString& text : rows) {
        // Moves the window start one unit at a time up to and including the end, where the window
        // is empty. Each shape is thus also searched from its middle, and pairs such as U+1D400
        // from their second half.
        for (plat::Index from = 0; from <= text.size(); ++from) {
            const Range window{from, text.size() - from};
            ASSERT_EQ(LinkDetector::links_in(text, window), LinkDetector::links_by_expression(text, window))
                << text.toStdString() << " from " << from;
        }
    }
}
