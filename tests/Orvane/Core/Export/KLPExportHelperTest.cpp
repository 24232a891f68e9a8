// The plain-text export and tables as text.

#include "ExportFixtures.h"

#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Export/KLPExportHelper.h"

#include <gtest/gtest.h>

#include <functional>

using namespace export_test;

namespace {

const AttributeDictionary typing = {{QStringLiteral("body"), 1}};

QString exported(const Doc& doc) {
    return QString::fromUtf8(KLPExportHelper::util_export_text(doc.text(), typing));
}

} // namespace

TEST(TextExportTest, FormattedTexts) {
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
        {"picture stays an attachment character",
         [] { return Doc().add("a").attach(std::make_shared<KLPImageTextAttachment>()); }, "a" + obj},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(exported(row.build()), row.expected);
    }
}

TEST(TextExportTest, WrittenAsUtf8) {
    const QString text = QStringLiteral("café ✓ 𝄞");
    EXPECT_EQ(KLPExportHelper::util_export_text(Doc().add(text).text(), typing), text.toUtf8());
}

TEST(TextExportTest, ReplacementsTakeTheTypingAttributes) {
    const Doc doc = Doc().attach(std::make_shared<KLPLineTextAttachment>()).attach(note("n"));
    const plat::MutableAttributedString prepared =
        KLPExportHelper::util_doc_prepare_text_export_attr(doc.text(), typing);
    ASSERT_EQ(prepared.string(), QString(40, u'-') + "[n]");
    EXPECT_EQ(prepared.attributesAtIndex(0), typing);
    EXPECT_EQ(prepared.attributesAtIndex(40), typing);
    // The note's own text comes without attributes.
    EXPECT_TRUE(prepared.attributesAtIndex(41).isEmpty());
    EXPECT_EQ(prepared.attributesAtIndex(42), typing);
}

TEST(TextExportTest, TableAsText) {
    EXPECT_EQ(KLPExportHelper::util_text_table(*table({"A"}, {{"1"}, {""}})),
              "| A |\n| --- |\n| 1 |\n|  |\n");
    // Without headers there is no frame, and the table starts with two
    // empty lines.
    EXPECT_EQ(KLPExportHelper::util_text_table(*table({}, {{"1", "2"}, {"3", "4"}})), "\n\n1 | 2\n3 | 4\n");
    EXPECT_EQ(KLPExportHelper::util_text_table(KLPSimpleTableViewTextAttachment()), "\n\n");
}
