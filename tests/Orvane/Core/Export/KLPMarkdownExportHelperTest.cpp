// Formatted note texts and the Markdown they export to.

#include "ExportFixtures.h"

#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Export/KLPMarkdownExportHelper.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace export_test;

namespace {

// Keeps only the characters of the result and drops its attributes, so the rows can state plain
// strings.
QString markdown(const plat::AttributedString& text) {
    return KLPMarkdownExportHelper::util_markdown_from_attributed_string(text).string();
}

// A row builds its text through a function, so the document is made only when the row is checked
// and a failure while building it falls under the row's name.
struct Row {
    const char* name;
    std::function<Doc()> build;
    QString expected;
};

// Mismatches are expectations, not assertions, so one wrong row does not hide those after it; the
// trace adds the row's name to the message.
void check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(markdown(row.build().text()), row.expected);
    }
}

} // namespace

TEST(MarkdownExportTest, EachHeadingLevelGetsItsNumberSigns) {
    // Level 3 must give "### Title", and the line after the heading must not inherit anything from
    // it.
    for (int level = 1; level <= 6; ++level) {
        SCOPED_TRACE(level);
        // The heading's bold font is the heading's own look, not emphasis.
        EXPECT_EQ(markdown(Doc().add("Title\n", heading(level)).add("text").text()),
                  QString(level, u'#') + " Title\ntext");
    }
}

// Marks hug the words: spaces at the edge of a formatted run move outside, so bold "word " becomes
// "**word** ", and a run of spaces alone gets no marks. A line end stays outside as well. When
// styles overlap, strikethrough nests inside bold, and a bold stretch over two runs gets a single
// pair of marks: "**a ~~b~~**".
TEST(MarkdownExportTest, InlineFormatting) {
    check({
        {"bold word with a trailing space", [] { return Doc().add("a ").add("word ", bold()).add("end"); },
         "a **word** end"},
        {"bold spaces alone stay", [] { return Doc().add("a").add("  ", bold()).add("b"); }, "a  b"},
        {"italic", [] { return Doc().add("x", italic()); }, "*x*"},
        {"bold and italic", [] { return Doc().add("x", bold_italic()).add(" y"); }, "***x*** y"},
        {"regression: bold italic after three spaces, text right behind",
         [] { return Doc().add("   word", bold_italic()).add("x"); }, "   ***word***x"},
        {"strikethrough", [] { return Doc().add("gone", struck()); }, "~~gone~~"},
        {"strikethrough style 0 is none",
         [] { return Doc().add("kept", with(body(), Key::StrikethroughStyle, 0)); }, "kept"},
        {"bold and struck nest", [] { return Doc().add("both", struck(bold())); }, "**~~both~~**"},
        {"bold over two runs, the second struck",
         [] { return Doc().add("a ", bold()).add("b", struck(bold())); }, "**a ~~b~~**"},
        {"emphasis ends before the line end", [] { return Doc().add("line\n", italic()).add("next"); },
         "*line*\nnext"},
        {"inline code", [] { return Doc().add("call ").add("f()", inline_code()); }, "call `f()`"},
        {"a tag stays as written", [] { return Doc().add("see ").add("#todo", tag()); }, "see #todo"},
    });
}

// Each character is judged with the backslashes written after it in view:
// a mark whose neighbour was escaped no longer pairs with it.
TEST(MarkdownExportTest, LiteralMarksSeeTheEscapesAfterThem) {
    // In "a~~b" only the second tilde is escaped: the first then has a backslash behind it and
    // cannot form a pair. Likewise the bangs in "!![x]" need no backslash, because the bracket
    // after them has one. A less-than sign is escaped only where it could open a tag, a comment or
    // a declaration, so "a < b <3" stays as typed.
    check({
        {"a pair of tildes", [] { return Doc().add("a~~b"); }, "a~\\~b"},
        {"a bang before literal brackets", [] { return Doc().add("!![x]"); }, "!!\\[x\\]"},
        {"a backslash before a mark", [] { return Doc().add("\\*"); }, "\\\\\\*"},
        {"marks in inline code stay", [] { return Doc().add("a*").add("*b", inline_code()); }, "a\\*`*b`"},
        {"a line-start mark after an escaped one", [] { return Doc().add("x\n- [y]\n"); },
         "x\n\\- \\[y\\]\n"},
        // Typed markup stays text: other readers of Markdown would run it.
        {"an element typed in the text", [] { return Doc().add("<img src=x onerror=alert(1)>"); },
         "\\<img src=x onerror=alert(1)>"},
        {"a closing tag, a comment and a declaration", [] { return Doc().add("</p> <!-- c --> <?php"); },
         "\\</p> \\<!-- c --> \\<?php"},
        {"a less-than sign between words stays", [] { return Doc().add("a < b <3"); }, "a < b <3"},
        {"markup in inline code stays", [] { return Doc().add("<b>", inline_code()); }, "`<b>`"},
    });
}

TEST(MarkdownExportTest, Links) {
    // The space in an address becomes %20, which keeps the address in one piece. A name ending in
    // .PNG makes an image link, whatever the case of the ending. Bold marks go around the whole
    // link, not inside its brackets.
    check({
        {"link, address encoded", [] { return Doc().add("site", link("https://example.com/a b")).add("!"); },
         "[site](https://example.com/a%20b)!"},
        {"address naming a picture", [] { return Doc().add("cat", link("https://example.com/cat.PNG")); },
         "![cat](https://example.com/cat.PNG)"},
        {"bold link",
         [] {
             // The link is laid over the bold attributes, so a single run carries both.
             return Doc().add("site", with(bold(), Key::Link, plat::url_value(QUrl("https://example.com"))));
         },
         "**[site](https://example.com)**"},
        {"link text ends before the line end",
         [] { return Doc().add("site\n", link("https://example.com")); }, "[site](https://example.com)\n"},
    });
}

TEST(MarkdownExportTest, LinkIsNeverRead) {
    // A picture whose name does not say so: reading it would make an image
    // link; the export decides from the address alone.
    QTemporaryDir dir;
    // Without a folder the file could not be created, and the export would be tried on an address
    // with nothing behind it.
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("picture"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489"));
    // Closing flushes the bytes, so a real picture is on disk when the export runs; an export that
    // read it could then recognise it.
    file.close();
    const QString address = QUrl::fromLocalFile(file.fileName()).toString();
    // The plain link form, without a leading bang, shows that neither the content nor the file's
    // existence played a part.
    EXPECT_EQ(markdown(Doc().add("pic", link(address)).text()), "[pic](" + address + ")");
}

TEST(MarkdownExportTest, QuotesAndCodeBlocks) {
    // The tab that opens a stored quote or code line is dropped, and a further tab in code is
    // kept: two tabs before b leave one. Quote lines end in two spaces, which Markdown reads as a
    // line break. Code has no such spaces, and its marks are not escaped. The closing fence gets a
    // line end only when text follows it, and it starts on its own line even if the code had no
    // line end.
    check({
        {"quote of two lines", [] { return Doc().add("\tone\n\ttwo\n", quote()).add("after"); },
         "> one  \n> two  \nafter"},
        {"struck text inside a quote, the quote's italic face left alone",
         [] { return Doc().add("\tsay ", quote()).add("no", struck(quote())).add("\n", quote()); },
         "> say ~~no~~  \n"},
        {"code block", [] { return Doc().add("\tone\n\ttwo\n", code()); }, "```\none\ntwo\n```"},
        {"code keeps its marks and its inner tabs", [] { return Doc().add("\t**a**\n\t\tb\n", code()); },
         "```\n**a**\n\tb\n```"},
        {"regression: text after a code block starts on its own line",
         [] { return Doc().add("\tx = 1\n", code()).add("After"); }, "```\nx = 1\n```\nAfter"},
        {"regression: a code block ending the text without a line end",
         [] { return Doc().add("\tx", code()); }, "```\nx\n```"},
    });
}

TEST(MarkdownExportTest, Lists) {
    // Nesting comes from the head indent alone: 72 gives one tab and 108 gives two. Each item line
    // ends in two spaces so that the next one starts on its own line.
    check({
        {"bullets, nested by head indent",
         [] {
             // The last item returns to the indent of the first, which checks that the depth also
             // goes back down.
             return Doc()
                 .item(dash(), "one", block(1))
                 .item(dash(), "two", block(1, 72))
                 .item(dash(), "deep", block(1, 108))
                 .item(dash(), "three", block(1));
         },
         "- one  \n\t- two  \n\t\t- deep  \n- three  \n"},
        {"regression: numbers take a point",
         [] { return Doc().item(number(1), "one", block(2)).item(number(2), "two", block(2)); },
         "1. one  \n2. two  \n"},
        {"checked and unchecked boxes",
         [] { return Doc().item(checkbox(true), "done", block(3)).item(checkbox(false), "open", block(3)); },
         "[x] done  \n[ ] open  \n"},
        {"emphasis inside an item",
         [] {
             // Put together by hand rather than with item(), because the bold word has to be a run
             // of its own inside the item. The tab behind the symbol must vanish here too.
             return Doc()
                 .attach(dash(), block(1))
                 .add("\tbuy ", block(1))
                 .add("milk", block(1, 28, bold()))
                 .add("\n", block(1))
                 .add("end");
         },
         "- buy **milk**  \nend"},
        {"item text trimmed", [] { return Doc().item(dash(), "  spaced  ", block(1)); }, "- spaced  \n"},
        {"regression: a line without a symbol keeps its words, a blank one goes",
         [] {
             // "more" has the list style but no symbol, so it comes out as a plain line between
             // the items, still with its two closing spaces, while the empty line after it
             // disappears.
             return Doc()
                 .item(dash(), "one", block(1))
                 .add("more\n\n", block(1))
                 .item(dash(), "two", block(1));
         },
         "- one  \nmore  \n- two  \n"},
        // Notes typed before tags kept their line's style hold such lines.
        {"regression: a tag stored without its item's style ends the item's line",
         [] {
             // The tag's run lacks the list style, yet it belongs to the line that the box began.
             // The two closing spaces must therefore follow the tag and not precede it, even with
             // no line end after it.
             return Doc()
                 .attach(checkbox(false), block(3))
                 .add("\tcall about ", block(3))
                 .add("#garden", tag());
         },
         "[ ] call about #garden  "},
        {"regression: a tag stored without its item's style inside the item's line",
         [] {
             // Here list-styled text resumes behind the tag. The line must not be split into two
             // items, and the next box must still start a line of its own.
             return Doc()
                 .attach(checkbox(false), block(3))
                 .add("\tcall ", block(3))
                 .add("#garden", tag())
                 .add(" about\n", block(3))
                 .item(checkbox(false), "next", block(3));
         },
         "[ ] call #garden about  \n[ ] next  \n"},
        {"regression: a tag stored without its quote's style",
         [] { return Doc().add("\tsay ", quote()).add("#garden", tag()).add("\n", quote()).add("after"); },
         "> say #garden  \nafter"},
    });
}

TEST(MarkdownExportTest, Attachments) {
    // In Markdown "---" right under a line of text turns that line into a heading, so the rule is
    // written as "***" there. At the start of the text or after a blank line "---" is unambiguous
    // and is used.
    check({
        {"regression: a rule under a line of text is no underline",
         [] { return Doc().add("a\n").attach(std::make_shared<KLPLineTextAttachment>()).add("\nb"); },
         "a\n***\nb"},
        {"a rule after a blank line or at the start needs none",
         [] {
             // Covers both places in one text: the first rule opens it, the second follows the
             // blank line left by two line ends.
             return Doc()
                 .attach(std::make_shared<KLPLineTextAttachment>())
                 .add("\na\n\n")
                 .attach(std::make_shared<KLPLineTextAttachment>());
         },
         "---\na\n\n---"},
        {"a rule under a list item",
         [] { return Doc().item(dash(), "one", block(1)).attach(std::make_shared<KLPLineTextAttachment>()); },
         "- one  \n---"},
        {"nested note", [] { return Doc().add("see ").attach(note("  hello \n")).add("."); }, "see [hello]."},
        {"table",
         [] {
             // One line end is added behind the table but two are expected, so the table's own
             // Markdown already ends its last row.
             return Doc().attach(table({"A", "B"}, {{"1", "2"}})).add("\n");
         },
         "| A | B |\n| --- | --- |\n| 1 | 2 |\n\n"},
        {"picture and file stay attachment characters",
         [] {
             // Both attachments are empty objects without a file behind them; the conversion
             // leaves each as one character in the text.
             return Doc()
                 .attach(std::make_shared<KLPImageTextAttachment>())
                 .add(" ")
                 .attach(std::make_shared<KLPFileTextAttachment>());
         },
         obj + " " + obj},
    });
}

TEST(MarkdownExportTest, WholeNote) {
    // The kinds follow one another without blank lines, so the test checks the seams: each block
    // has to end properly before the next begins, such as the fence closing before "Done".
    const Doc doc = Doc()
                        .add("Plan\n", heading(1))
                        .add("Buy ")
                        .add("fresh", bold())
                        .add(" food\n")
                        .item(number(1), "milk", block(2))
                        .item(checkbox(false), "eggs", block(3))
                        .add("\tquoted\n", quote())
                        .add("\tcode()\n", code())
                        .add("Done ")
                        .add("now", italic());
    const QString expected = "# Plan\nBuy **fresh** food\n1. milk  \n[ ] eggs  \n> quoted  \n"
                             "```\ncode()\n```\nDone *now*";
    EXPECT_EQ(markdown(doc.text()), expected);
    // The export helper has to give the same text as the converter, encoded as UTF-8 bytes.
    EXPECT_EQ(KLPExportHelper::util_export_markdown(doc.text()), expected.toUtf8());
}

TEST(MarkdownExportTest, StrongAnswersTheShiftOfItsText) {
    plat::MutableAttributedString text(QStringLiteral("  word"));
    // The shift is the number of characters added: two asterisks before and two after the word
    // make 4, and the text grows from 6 to 10. The leading spaces stay outside the marks although
    // the range includes them.
    EXPECT_EQ(KLPMarkdownExportHelper::strong_md({0, 6}, text), 4);
    EXPECT_EQ(text.string(), "  **word**");

    plat::MutableAttributedString blank(QStringLiteral(" \n"));
    // A range with nothing but white space gets no marks, so the shift is 0 and the text stays as
    // it was.
    EXPECT_EQ(KLPMarkdownExportHelper::strong_md({0, 2}, blank), 0);
    EXPECT_EQ(blank.string(), " \n");
}
