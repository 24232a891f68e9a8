// Markdown formatted, exported and formatted again: the second formatting
// equals the first in text and attributes, and nothing the reader sees of
// the input (its words, literal marks and link addresses) is lost on the
// way. The corpus is generated from every rule of both parsers, nested and
// adjacent, with literal marks, addresses of every shape, numbered lines and
// CRLF line ends; each class of fault found so far has its own table below.

#include "ExportFixtures.h"

#include "Orvane/Core/Export/KLPMarkdownExportHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Platform/Text/FontDatabase.h"
#include "Platform/Text/FontManager.h"
#include "tests/Orvane/Support/MarkdownCorpus.h"
#include "tests/Orvane/Support/MarkdownShape.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <random>

using namespace export_test;
using markdown_corpus::Corpus;
using markdown_corpus::Sample;

namespace {

// Both formattings of a trip go through this one call with the same arguments, so a difference
// between them can only come from the exported Markdown.
plat::MutableAttributedString format(const QString& markdown) {
    return KLPMarkdownParserUtilities::attributed_string_integrated_assets(markdown, nullptr, body());
}

QString markdown_of(const plat::AttributedString& text) {
    return KLPMarkdownExportHelper::util_markdown_from_attributed_string(text).string();
}

// The shape of a formatted text (MarkdownShape.h) with the numbers of its
// numbered items. Line ends carry no attributes a reader can see, nor does
// white space a weight or a slant: they are left out of the comparison.
QString shape(const plat::AttributedString& text) {
    // The changes below are made to a copy and touch attributes only, so the text returned to a
    // caller's other checks keeps its fonts and links.
    plat::MutableAttributedString normal(text);
    QStringList numbers;
    for (plat::Index i = 0; i < normal.length(); ++i) {
        const QChar c = normal.string().at(i);
        // The branches differ in how much they remove. A line end loses every attribute, while a
        // space or tab only has its font replaced by one without traits and keeps a link or
        // strike. White space without a font is left alone, as giving it one would make a
        // difference that was not there.
        if (c == u'\n' || c == u'\r')
            normal.setAttributes({}, {i, 1});
        else if ((c == u' ' || c == u'\t') && !normal.attribute(plat::AttributeKey::Font, i).is_null())
            normal.addAttribute(plat::AttributeKey::Font, plat::font_value(font(0)), {i, 1});
        else if (const auto number = normal.attribute(plat::AttributeKey::Attachment, i)
                                         .to_object_as<KLPNumberTextAttachment>())
            numbers << QString::number(number->number());
    }
    // The shape writes every numbered item as <N>, so a list that came back as 1,2 in place of 3,4
    // would look the same without this tail. For "5. five\n6. six" the tail is " numbers:5,6".
    return markdown_shape::shape(normal) + QStringLiteral(" numbers:") + numbers.join(u',');
}

// A readable form for failure messages.
std::string visible(QString text) {
    // Each line end becomes a visible sign and no real break is left, so a whole document fits on
    // one line of a message and a lost carriage return can be told from a lost line feed.
    text.replace(u'\n', QStringLiteral("⏎"));
    text.replace(u'\r', QStringLiteral("␍"));
    text.replace(u'\t', QStringLiteral("→"));
    return text.toStdString();
}

// The link addresses of a formatted text, as written.
QStringList link_addresses(const plat::AttributedString& text) {
    QStringList found;
    // Steps from run to run instead of by character: the call sets the run to the stretch around i
    // that shares the link value, so a link adds its address once for its stretch and not once for
    // each letter.
    for (plat::Index i = 0; i < text.length();) {
        plat::Range run;
        const plat::Value value = text.attribute(plat::AttributeKey::Link, i, &run);
        if (const std::optional<QUrl> url = plat::link_url(value))
            found << url->toString();
        // Goes on at the end of the run. Counting an empty run as one character keeps the loop
        // moving, where adding a length of 0 could leave it at the same place for good.
        i = run.location + std::max<plat::Index>(run.length, 1);
    }
    return found;
}

// The three stages of one journey: the input formatted, the Markdown exported from that, and that
// Markdown formatted again. The input itself is not kept, so checks against it need the caller's
// own string.
struct Trip {
    plat::MutableAttributedString first;
    QString exported;
    plat::MutableAttributedString second;
};

Trip trip(const QString& markdown) {
    // The order matters: each stage is made from the one before, and the two empty members are
    // only filled by the lines below.
    Trip t{format(markdown), {}, {}};
    t.exported = markdown_of(t.first);
    t.second = format(t.exported);
    return t;
}

} // namespace

TEST(MarkdownStability, AGeneratedCorpusFormatsTheSameAfterExportAndLosesNothing) {
    plat::ScopedFontDatabase fonts{body_fonts()};
    Corpus corpus(20261214);
    for (int n = 0; n < 400; ++n) {
        // A copy that can be changed, because the line ends may be rewritten below. The lists of
        // expected words, numbers and addresses stay as generated and must hold for either kind of
        // line end.
        Sample sample = corpus.document();
        // Every fourth document with CRLF line ends.
        if (n % 4 == 3)
            sample.markdown.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        SCOPED_TRACE(visible(sample.markdown));
        const Trip t = trip(sample.markdown);
        // Ends the test at the first document that changes on the way. The checks below do not
        // stop it, so one document can report all of its losses together.
        ASSERT_EQ(shape(t.second), shape(t.first)) << "exported: " << visible(t.exported);
        // Equal shapes alone do not prove that nothing was lost: a word dropped by the first
        // formatting would be missing from both sides. That is why the words, numbers and
        // addresses of the sample are looked up in the first text.
        const QString& text = t.first.string();
        for (const QString& seen : sample.seen)
            EXPECT_TRUE(text.contains(seen)) << "lost: " << seen.toStdString();
        const QString first_shape = shape(t.first);
        // Takes the part after the last " numbers:", as the document's own text could hold the
        // same words earlier; 9 is the length of that mark with its space and colon. A tail of
        // "3,4" gives the entries 3 and 4, and an empty tail gives one empty entry.
        const QStringList numbers =
            first_shape.mid(first_shape.lastIndexOf(QStringLiteral(" numbers:")) + 9).split(u',');
        for (const QString& number : sample.numbers)
            EXPECT_TRUE(numbers.contains(number)) << "lost number: " << number.toStdString();
        // An address counts as kept in either of two spellings, as written or as QUrl gives it
        // back, because QUrl may encode some characters. A backslash, for one, appears as %5C in
        // the address table below.
        const QStringList links = link_addresses(t.first);
        for (const QString& address : sample.addresses)
            EXPECT_TRUE(links.contains(address) ||
                        links.contains(QUrl(address, QUrl::TolerantMode).toString()))
                << "lost address: " << address.toStdString() << " among " << visible(links.join(u' '));
    }
}

// The Markdown files of the fixtures: formatted, exported, formatted and
// exported again, the two exports are the same.
TEST(MarkdownStability, FixtureFilesExportTheSameTwice) {
    plat::ScopedFontDatabase fonts{body_fonts()};
    // The macro is joined to "/markdown" at compile time, so the build has to define it as a
    // string literal.
    const QDir folder(QStringLiteral(LARKSPAN_FIXTURES_DIR "/markdown"));
    const QStringList files = folder.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
    // A folder that is missing or has no such files gives an empty list, and the loop would then
    // pass without having checked anything.
    ASSERT_FALSE(files.isEmpty()) << folder.path().toStdString();
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const Trip t = trip(QString::fromUtf8(file.readAll()));
        // Compares the Markdown itself, which is stricter than the shapes on the next line: two
        // different spellings can format to the same text, and an export that kept switching
        // between them would fail only here.
        EXPECT_EQ(visible(markdown_of(t.second)), visible(t.exported));
        EXPECT_EQ(shape(t.second), shape(t.first));
    }
}

namespace {

// In the expected shape, bars part the runs and braces hold the attributes of the run before them.
// In the tables below L1 marks a dash item, L2 a numbered one, L4 a quote and L5 code. So "1. x"
// is "<N>\tx{L2} numbers:1".
struct Case {
    const char* name;
    QString markdown;
    QString first; // the shape of the first formatting
};

// Each case: the first formatting has the expected shape, and the export
// formats back to the same shape.
void check(const std::initializer_list<Case>& cases) {
    // The tests that use this function set up no fonts of their own. Their tables hold only
    // strings, so nothing is formatted before this line.
    plat::ScopedFontDatabase fonts{body_fonts()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Trip t = trip(c.markdown);
        EXPECT_EQ(shape(t.first), c.first);
        // Compared with the actual first shape, not with the expected one, so a wrong first
        // formatting and a change made by the export are reported as separate failures.
        EXPECT_EQ(shape(t.second), shape(t.first)) << "exported: " << visible(t.exported);
    }
}

} // namespace

// Every quoted line starts with a tab in the formatted text, and its line break forms a run of its
// own because the shape strips it. A quote of two lines therefore shows as two L4 runs with a bare
// line break between them.
TEST(MarkdownStability, Quotes) {
    check({
        {"two lines make one quote, with no line added", "> one\n> two\nafter",
         "\tone{L4}|\n|\ttwo{L4}|\nafter numbers:"},
        {"bold and italic inside a quote", "> **b** and *i*", "\t{L4}|b{b,L4}| and {L4}|i{i,L4} numbers:"},
        {"a heading inside a quote", "> # Head", "\t{L4}|Head{h1,L4} numbers:"},
        {"a quote at the end keeps no line end", "a\n> q", "a\n|\tq{L4} numbers:"},
    });
}

// A block ends with a line end of its own, and the one right after the closing fence adds no
// second. In the first row two line ends follow the fence and the result also has two, so the
// blank line is kept but not doubled.
TEST(MarkdownStability, CodeBlocks) {
    // A block always stands on lines of its own: text before a fence gets a line end, and text
    // after it starts the next line. An empty block is still a tab with L5, so there is something
    // to export. Without a closing fence the block is empty and what follows is read as usual: in
    // "```demo\nx" both "demo" and "x" end up as plain text below it.
    check({
        {"a blank line after the block stays", "```\nx\n```\n\nafter", "\tx{L5}|\n\nafter numbers:"},
        {"an empty block keeps the next line apart", "```\n```\nnext", "\t{L5}|\nnext numbers:"},
        {"leading spaces of the first line stay", "```\n   x\n  y\n```",
         "\t   x{L5}|\n|\t  y{L5}|\n numbers:"},
        {"the language word is the first code line", "```demo\ncode\n```",
         "\tdemo{L5}|\n|\tcode{L5}|\n numbers:"},
        {"marks inside code are code", "```\n*a* [b] \\c\n```", "\t*a* [b] \\c{L5}|\n numbers:"},
        {"an empty block ending the text keeps its line end", "```\n```\n", "\t{L5}|\n numbers:"},
        {"a fence opened on a quote line: the code without the quote marks", "> ```\n> quoted code\n> ```",
         "\tquoted code{L5}|\n numbers:"},
        {"a fence opened on an item line: the code without the item", "- ```\n  item code\n  ```",
         "\t  item code{L5}|\n numbers:"},
        {"a fence after an item's text: the item, then the code", "1. x ```\ny\n```\nz",
         "<N>\tx{L2}|\n|\ty{L5}|\nz numbers:1"},
        {"a fence in the middle of a line starts the next line", "a ```x\ny``` b",
         "a\n|\tx{L5}|\n|\ty{L5}|\nb numbers:"},
        {"a fence after a heading's text", "# H ```\nc\n```", "H{h1}|\n|\tc{L5}|\n numbers:"},
        // A fence without a closing one makes an empty block, on a line of
        // its own as any block.
        {"an unclosed fence on a quote line: the quote goes on under the block", "> ```\n> quoted code",
         "\t{L5}|\n|\tquoted code{L4} numbers:"},
        {"an unclosed fence in the middle of a line: the text around it on lines of its own",
         "text ``` more\nnext", "text\n|\t{L5}|\nmore\nnext numbers:"},
        {"a word after an unclosed fence: on the next line", "```demo\nx", "\t{L5}|\ndemo\nx numbers:"},
        {"an unclosed fence on an item line: what went on with the item is text", "1. ```\ncode",
         "\t{L5}|\ncode numbers:"},
        {"an unclosed fence after an item's text", "1. item ```\ncode",
         "<N>\titem{L2}|\n|\t{L5}|\ncode numbers:1"},
        // A numbered item and a fenced block after it keep both.
        {"an item, then a block", "1. item\n```\ncode\n```", "<N>\titem{L2}|\n|\tcode{L5}|\n numbers:1"},
        {"an item, a blank line, then a block", "1. item\n\n```\ncode\n```",
         "<N>\titem{L2}|\n\n|\tcode{L5}|\n numbers:1"},
        {"an item, then an indented block", "1. item\n   ```\n   code\n   ```",
         "<N>\titem{L2}|\n|\t   code{L5}|\n numbers:1"},
        {"a number and point alone, then a block", "1.\n```\ncode\n```", "1.\n|\tcode{L5}|\n numbers:"},
    });
}

// An empty block exports as one: no empty line between its fences, which
// other readers take for a line of code.
TEST(MarkdownStability, AnEmptyCodeBlockExportsEmpty) {
    plat::ScopedFontDatabase fonts{body_fonts()};
    // The three inputs differ only in what follows the closing fence: nothing, a line end, or a
    // line end and text. Each has to come back character for character, so the export may neither
    // add a last line end nor drop one.
    for (const QString& markdown :
         {QStringLiteral("```\n```"), QStringLiteral("```\n```\n"), QStringLiteral("```\n```\nnext")}) {
        SCOPED_TRACE(visible(markdown));
        EXPECT_EQ(visible(trip(markdown).exported), visible(markdown));
    }
}

// Formatting takes the backslash away, so the export has to put one back wherever the bare mark
// would be read as markup. "\# no" becomes the text "# no"; written out like that, it would return
// as a heading and the shapes would differ.
TEST(MarkdownStability, LiteralMarksAreEscapedOnExport) {
    // Backslashes are doubled for C++ here: "C:\\\\*dir" is C:\\*dir in Markdown, where the first
    // backslash escapes the second and the asterisk stays a plain mark, giving C:\*dir.
    check({
        {"lone asterisks stay asterisks", "5 * 3 * 2", "5 * 3 * 2 numbers:"},
        {"a literal asterisk beside italic", "\\* *it*", "* |it{i} numbers:"},
        {"a literal exclamation mark before a link", "wow! [site](https://example.com)",
         "wow! |site{link=https://example.com} numbers:"},
        {"an escaped bang right before a link", "\\![site](https://example.com)",
         "!|site{link=https://example.com} numbers:"},
        {"brackets in a detected link", "see https://example.com/[x]",
         "see |https://example.com/[x]{link=https://example.com/[x]} numbers:"},
        {"a lone backquote", "x ` y", "x ` y numbers:"},
        {"underscores inside a word", "snake\\_case\\_name", "snake_case_name numbers:"},
        {"underscores inside a word, not escaped", "snake_case_name __x__y",
         "snake_case_name __x__y numbers:"},
        {"a backslash before a mark", "C:\\\\*dir", "C:\\*dir numbers:"},
        {"a backslash before a letter stays", "C:\\dir", "C:\\dir numbers:"},
        {"escapes are text inside inline code", "`a\\*b`", "a\\*b{c} numbers:"},
        {"line-start marks of plain text", "\\# no\n\\> no\n\\- no\n1\\. no",
         "# no\n> no\n- no\n1. no numbers:"},
    });
}

// The shape shows the address after "link=", so these rows check the address as well as the text
// that carries it. Where a link or picture has no text, its address becomes the text. A picture
// inside a link turns into two links with a space between them, as one run can hold only one
// address.
TEST(MarkdownStability, Addresses) {
    // Some rows must give no link at all. "[link](foo\)\:)" loses its backslashes and stays the
    // text "[link](foo):)", which the export has to write so that the second formatting makes no
    // link of it either. In an autolink the backslash belongs to the address: "find=\*" links up
    // to the backslash, encoded as %5C, and leaves "*>" as text.
    check({
        {"a relative picture keeps its address", "![alt](pics/a.png)", "alt{link=pics/a.png} numbers:"},
        {"an image and a link without text show their addresses",
         "![](https://example.com/a) [](https://example.com/b)",
         "https://example.com/a{link=https://example.com/a}| "
         "|https://example.com/b{link=https://example.com/b} "
         "numbers:"},
        {"a picture inside a link keeps both addresses",
         "[![p](https://example.com/p.png)](https://example.com/page)",
         "p{link=https://example.com/p.png}| |https://example.com/page{link=https://example.com/page} "
         "numbers:"},
        {"slashes and queries stay as written", "[a](docs/x/y.html?q=1#f)",
         "a{link=docs/x/y.html?q=1#f} numbers:"},
        {"a title is no part of the address", "[t](https://example.com/x \"Title\")",
         "t{link=https://example.com/x} numbers:"},
        {"a space in an address", "[s](https://example.com/a b)", "s{link=https://example.com/a b} numbers:"},
        {"parentheses in pairs", "[w](https://example.com/Name_(kind))",
         "w{link=https://example.com/Name_(kind)} numbers:"},
        {"angle brackets", "[a](<https://example.com/x>)", "a{link=https://example.com/x} numbers:"},
        {"a parenthesis without its pair", "[p](foo\\))", "p{link=foo)} numbers:"},
        {"an escaped quote inside a title", "[t](https://example.com/x \"Ti\\\"tle\")",
         "t{link=https://example.com/x} numbers:"},
        // Addresses no URL holds as written: the text stays as it was, never a
        // link to something else, never a link text without its address.
        {"a link", "[link](foo\\)\\:)", "[link](foo):) numbers:"},
        {"a picture", "![pic](foo\\)\\:)", "![pic](foo):) numbers:"},
        {"a bare address with a host no URL accepts", "see https://-x.com/a/b ok",
         "see https://-x.com/a/b ok numbers:"},
        {"a bare address with a host of two dots", "see http://a..b/c/d ok",
         "see http://a..b/c/d ok numbers:"},
        // In an autolink a backslash is no escape.
        {"a backslash in an autolink", "<https://example.com/\\[\\>",
         "<|https://example.com/\\[\\{link=https://example.com/%5C[%5C}|> numbers:"},
        {"a backslash before a mark in an autolink", "<https://example.com?find=\\*>",
         "<|https://example.com?find=\\{link=https://example.com?find=%5C}|*> numbers:"},
    });
}

// The first number of a list is taken as written and the items after it count up from there: 1, 1,
// 1 gives 1,2,3, while a list that starts at 3 below a line of text gives 3,4 and does not begin
// again at 1.
TEST(MarkdownStability, Numbers) {
    check({
        {"a sentence that starts with a number keeps it", "14. The number of doors is 6.",
         "<N>\tThe number of doors is 6.{L2} numbers:14"},
        {"a list after a line of text starts where it was written", "text\n3. three\n4. four",
         "text\n|<N>\tthree{L2}|\n|<N>\tfour{L2} numbers:3,4"},
        {"a start number", "5. five\n6. six", "<N>\tfive{L2}|\n|<N>\tsix{L2} numbers:5,6"},
        {"repeated numbers count on", "1. a\n1. b\n1. c",
         "<N>\ta{L2}|\n|<N>\tb{L2}|\n|<N>\tc{L2} numbers:1,2,3"},
        // Ten digits and more are no list number: the line keeps them.
        {"a number too long for a list", "1234567890. not ok", "1234567890. not ok numbers:"},
        {"a number too long for a list after an item", "1. a\n1234567890. b",
         "<N>\ta{L2}|\n1234567890. b numbers:1"},
    });
}

// Marks at the end of a heading line are dropped unless escaped. In "### foo \###" the escaped
// mark stays and the two after it go, which leaves "foo #". The export has to escape that last
// mark again, or the second formatting would drop it and give "foo".
TEST(MarkdownStability, Headings) {
    check({
        {"an escaped closing mark stays", "### foo \\###", "foo #{h3} numbers:"},
        {"a title that ends with a mark", "# C\\#", "C#{h1} numbers:"},
        {"closing marks go", "## Second ##", "Second{h2} numbers:"},
    });
}

// A strike may run over a line end and shows as two runs, since the shape strips the break between
// them. Bold may not, so its asterisks stay as text and must still be text after the export.
TEST(MarkdownStability, SmallerCases) {
    // An underline of either kind gives a level 1 heading with a rule below it, so "Title\n---"
    // has both h1 and <Line>. Under a list item the same dashes are only a rule, and the item
    // stays an item.
    check({
        {"a rule right under a list item", "- item\n---", "<Dash>\titem{L1}|\n<Line> numbers:"},
        {"an empty numbered item takes no next line", "1.\nnext line", "1.\nnext line numbers:"},
        {"a strike across a line end", "~~a\nb~~", "a{s}|\n|b{s} numbers:"},
        {"bold does not cross a line end", "**a\nb**", "**a\nb** numbers:"},
        {"an underlined heading is trimmed like a # heading",
         "  Title  \n=====", "Title{h1}|\n<Line> numbers:"},
        {"an underlined heading of level 1 needs no blank line", "Title\n---\nafter",
         "Title{h1}|\n<Line>\nafter numbers:"},
        {"CRLF line ends are read as line feeds", "# H\r\n- a\r\n- b\r\n",
         "H{h1}|\n|<Dash>\ta{L1}|\n|<Dash>\tb{L1}|\n numbers:"},
    });
}
