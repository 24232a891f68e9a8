// The plain-text export and tables as text.

#include "ExportFixtures.h"

#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Export/KLPHtmlExportHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"

#include <gtest/gtest.h>

#include <functional>

using namespace export_test;

namespace {

// A made-up key with one value is enough here, since the tests only check whether this same
// dictionary turns up again on the prepared text.
const AttributeDictionary typing = {{QStringLiteral("body"), 1}};

// Decodes the exported bytes so that rows can compare strings. Decoding could hide a wrong byte,
// so WrittenAsUtf8 compares the raw bytes instead.
QString exported(const Doc& doc) {
    return QString::fromUtf8(KLPExportHelper::util_export_text(doc.text(), typing));
}

} // namespace

// Each row compares the whole output, so stray spaces and newlines count too. A list symbol is
// followed by one space, a number gets no full stop, and a nested note is trimmed at both ends
// before the brackets go round it: " \nhello \n" gives "[hello]".
TEST(TextExportTest, FormattedTexts) {
    // The document is built by a function, so that the build runs inside the loop, after the trace
    // with the row's name is set.
    struct Row {
        const char* name;
        std::function<Doc()> build;
        QString expected;
    } rows[] = {
        {"bullet line", [] { return Doc().item(dash(), "Milk", block(1)); }, "- Milk\n"},
        {"ticked checkbox", [] { return Doc().item(checkbox(true), "Milk", block(3)); }, "[x] Milk\n"},
        {"empty checkbox", [] { return Doc().item(checkbox(false), "Milk", block(3)); }, "[ ] Milk\n"},
        {"number", [] { return Doc().item(number(3), "Milk", block(2)); }, "3 Milk\n"},
        {"nested note", [] { return Doc().add("a").attach(note(" \nhello \n")).add("b"); }, "a[hello]b"},
        {"nested note never edited", [] { return Doc().attach(std::make_shared<KLPNoteTextAttachment>()); },
         "[]"},
        {"horizontal line", [] { return Doc().attach(std::make_shared<KLPLineTextAttachment>()); },
         QString(40, u'-')},
        {"table",
         [] {
             return Doc().attach(table({"A", "B"}, {{"1", "2"}}));
         },
         "| A | B |\n| --- | --- |\n| 1 | 2 |\n"},
        {"quote and code lines lose their leading tab, other lines keep it",
         [] { return Doc().add("\tq1\n\tq2\n", quote()).add("\tc\n", code()).add("\tplain"); },
         " q1\n q2\n c\n\tplain"},
        {"headings and emphasis are plain text",
         [] { return Doc().add("Title\n", heading(2)).add("b", bold()).add("s", struck()); }, "Title\nbs"},
        {"a picture has no text: its character is left out",
         [] { return Doc().add("a").attach(std::make_shared<KLPImageTextAttachment>()); }, "a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(exported(row.build()), row.expected);
    }
}

// A nested note as the welcome notes hold one, a heading and a checklist,
// with a rule, a table, a picture and a note of its own below. Each text
// export writes its text, list symbols as their export symbols, and no
// attachment character reaches any of them.
TEST(TextExportTest, ANestedNoteIsWrittenAsItsTextByEveryTextFormat) {
    // The order matters to the expected text below: the picture stands between the table and a
    // newline, where any text written for it would show up.
    const Doc inner = Doc()
                          .add("Packing list\n", heading(1))
                          .add("\n")
                          .item(checkbox(false), "Passport", block(3))
                          .item(checkbox(true), "Rain jacket", block(3))
                          .attach(std::make_shared<KLPLineTextAttachment>())
                          .add("\n")
                          .attach(table({"Day"}, {{"Fri"}}))
                          .attach(std::make_shared<KLPImageTextAttachment>())
                          .add("\n")
                          .attach(note("socks"));
    auto packing = std::make_shared<KLPNoteTextAttachment>();
    packing->setNote_text(inner.text());
    const Doc doc = Doc().add("Porto\n\n").attach(packing).add("\n\nback");
    const plat::AttributedString& text = doc.text();
    // The table's text ends with its own newline and the picture adds nothing, so the "\n" after
    // the picture makes the empty line before "[socks]". The last bracket closes the packing note
    // itself.
    const QString written = QStringLiteral("[Packing list\n\n[ ] Passport\n[x] Rain jacket\n") +
                            QString(40, u'-') + QStringLiteral("\n| Day |\n| --- |\n| Fri |\n\n[socks]]");

    const QString plain = exported(doc);
    EXPECT_EQ(plain, "Porto\n\n" + written + "\n\nback");
    const QString markdown = QString::fromUtf8(KLPExportHelper::util_export_markdown(text));
    EXPECT_TRUE(markdown.contains(written)) << markdown.toStdString();
    KLPHtmlExportInfo html;
    html.attr = text;
    // A failed HTML export becomes an empty string. That would pass the two checks for absent
    // characters, but the checks for the checklist lines below fail on it.
    const std::pair<const char*, QString> formats[] = {
        {"plain text", plain},
        {"Markdown", markdown},
        {"HTML", QString::fromUtf8(KLPExportHelper::util_export_html(html, nullptr).value_or(""))},
        {"RTF", QString::fromUtf8(KLPExportHelper::util_export_rtf(text, typing))},
    };
    for (const auto& [format, data] : formats) {
        SCOPED_TRACE(format);
        // The attachment character U+FFFC is 65532, which is -4 as a signed 16-bit number. In RTF
        // a leaked one would therefore be the escape searched for below, which this search can't
        // see.
        EXPECT_FALSE(data.contains(obj)) << data.toStdString();
        // RTF writes other characters as signed 16-bit numbers.
        EXPECT_FALSE(data.contains(QStringLiteral("\\u-4?"))) << data.toStdString();
        EXPECT_TRUE(data.contains(QStringLiteral("[ ] Passport"))) << data.toStdString();
        EXPECT_TRUE(data.contains(QStringLiteral("[x] Rain jacket"))) << data.toStdString();
    }

    // The Markdown reads back with the note's title and its checklist.
    const plat::AttributedString read =
        KLPMarkdownParserUtilities::attributed_string_integrated_assets(markdown, nullptr, body());
    EXPECT_TRUE(read.string().contains(QStringLiteral("[Packing list"))) << read.string().toStdString();
    QStringList boxes;
    // Attachments of another kind fail the cast and are skipped, so the list holds just the
    // checkboxes, in text order.
    read.enumerateAttribute(
        Key::Attachment, {0, read.length()}, 0, [&](const plat::Value& value, plat::Range at, bool&) {
            // The range ends right after the box's character, and the + 1 steps over the space
            // that follows. Eight characters take in all of "Passport" but cut "Rain jacket" to
            // "Rain jac".
            if (const auto box = value.to_object_as<KLPCheckboxTextAttachment>())
                boxes << QString(box->check_status() ? "x " : "_ ") + read.string().mid(at.max() + 1, 8);
        });
    EXPECT_EQ(boxes, (QStringList{"_ Passport", "x Rain jac"}));
}

TEST(TextExportTest, WrittenAsUtf8) {
    // The characters take two, three and four bytes in UTF-8. The last one lies outside the 16-bit
    // range, so QString holds it as a surrogate pair that must be encoded as one character.
    const QString text = QStringLiteral("café ✓ 𝄞");
    EXPECT_EQ(KLPExportHelper::util_export_text(Doc().add(text).text(), typing), text.toUtf8());
}

TEST(TextExportTest, ReplacementsTakeTheTypingAttributes) {
    const Doc doc = Doc().attach(std::make_shared<KLPLineTextAttachment>()).attach(note("n"));
    const plat::MutableAttributedString prepared =
        KLPExportHelper::util_doc_prepare_text_export_attr(doc.text(), typing);
    // The indexes below rely on this exact text, so the test stops here if it differs: the dashes
    // fill 0 to 39, "[" is at 40, "n" at 41 and "]" at 42.
    ASSERT_EQ(prepared.string(), QString(40, u'-') + "[n]");
    EXPECT_EQ(prepared.attributesAtIndex(0), typing);
    EXPECT_EQ(prepared.attributesAtIndex(40), typing);
    // The note's own text comes without attributes.
    EXPECT_TRUE(prepared.attributesAtIndex(41).isEmpty());
    EXPECT_EQ(prepared.attributesAtIndex(42), typing);
}

TEST(TextExportTest, TableAsText) {
    // An empty cell keeps the space on either side of it, hence the two spaces between the bars.
    EXPECT_EQ(KLPExportHelper::util_text_table(*table({"A"}, {{"1"}, {""}})),
              "| A |\n| --- |\n| 1 |\n|  |\n");
    // Without headers there is no frame, and the table starts with two
    // empty lines.
    EXPECT_EQ(KLPExportHelper::util_text_table(*table({}, {{"1", "2"}, {"3", "4"}})), "\n\n1 | 2\n3 | 4\n");
    // With neither headers nor rows, just the two leading newlines remain.
    EXPECT_EQ(KLPExportHelper::util_text_table(KLPSimpleTableViewTextAttachment()), "\n\n");
}
