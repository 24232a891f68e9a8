// The table's HTML built from its JSON form and read back.

#include "AttachmentTestSupport.h"

#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"

#include <gtest/gtest.h>

using plat::Value;
using plat::ValueList;
using plat::ValueMap;

namespace {

// Fills table attachments from a map of headers and rows and checks both directions: the HTML that
// populate_josn produces, and the map that json_table gives back. The same helper shapes the input
// and the expected result, so a round trip is one comparison. A table of hostile and formatted
// cells also runs through klp_table_cell_html alone, to pin down which markup survives.
ValueMap table_json(const ValueList& headers, const ValueList& rows) {
    return {{QStringLiteral("headers"), headers}, {QStringLiteral("rows"), rows}};
}

} // namespace

TEST(SimpleTableTest, HeadersWithoutRowsGiveTheExactHtmlAndReadBack) {
    KLPSimpleTableViewTextAttachment table;
    const QString guid = table.klp_attachment_guid();
    table.populate_josn(table_json({"Name", "Count"}, {}));
    // The whole string is compared, down to the two spaces after "<table", and tbody is written
    // even when there are no rows.
    EXPECT_EQ(
        *table.klp_attach_html(),
        QStringLiteral("<table  class=\"editor_table\"><thead><tr>"
                       "<th><div class=\"editor_table_header\" contenteditable=\"true\">Name</div></th>"
                       "<th><div class=\"editor_table_header\" contenteditable=\"true\">Count</div></th>"
                       "</tr></thead><tbody></tbody></table>"));
    EXPECT_EQ(table.json_table(), table_json({"Name", "Count"}, {}));
    EXPECT_EQ(table.klp_attachment_guid(), guid);
}

TEST(SimpleTableTest, RowsAndEmptyCellsReadBack) {
    KLPSimpleTableViewTextAttachment table;
    // An empty header and an empty cell must keep their column. The other row holds characters
    // that HTML reserves, so they have to be escaped on the way in and unescaped on the way back.
    const ValueMap json = table_json({"a", ""}, {ValueList{"1", ""}, ValueList{"x & y", "3 < 4 > 2"}});
    table.populate_josn(json);
    EXPECT_TRUE(table.klp_attach_html()->contains(
        QStringLiteral("<td height=\"1px\" width=\"1px\"><div contenteditable=\"true\" "
                       "class=\"editor_table_cell\">x &amp; y</div></td>")));
    EXPECT_EQ(table.json_table(), json);
}

TEST(SimpleTableTest, CellMarkupIsTextExceptTheFourInlineFormats) {
    // For plain text read_back equals cell, while an accepted format loses its tags. In the
    // crossed case the i pair is kept and both strong tags are escaped, so reading back drops only
    // the i tags and leaves "<strong>x</strong>".
    struct Row {
        const char* name;
        const char* cell;
        const char* html;
        const char* read_back;
    } rows[] = {
        {"a script stays text", "<script>alert('x')</script>",
         "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;", "<script>alert('x')</script>"},
        {"an element with an event handler", "<img src=x onerror=\"go()\">",
         "&lt;img src=x onerror=&quot;go()&quot;&gt;", "<img src=x onerror=\"go()\">"},
        {"bold from the table rule", "a <strong>b</strong>", "a <strong>b</strong>", "a b"},
        {"nested formats", "<strong><i>b</i></strong> <strike>c</strike>",
         "<strong><i>b</i></strong> <strike>c</strike>", "b c"},
        {"inline code", "<div style=\"background-color:lightgray\" >x()</div>",
         "<div style=\"background-color:lightgray\" >x()</div>", "x()"},
        {"a lone closing div cannot end the cell", "</div><script>x</script>",
         "&lt;/div&gt;&lt;script&gt;x&lt;/script&gt;", "</div><script>x</script>"},
        {"a div with another style is text", "<div style=\"x\">y</div>",
         "&lt;div style=&quot;x&quot;&gt;y&lt;/div&gt;", "<div style=\"x\">y</div>"},
        {"crossed pairs keep only the properly nested one", "<strong><i>x</strong></i>",
         "&lt;strong&gt;<i>x&lt;/strong&gt;</i>", "<strong>x</strong>"},
        {"an unclosed tag is text", "<i>open", "&lt;i&gt;open", "<i>open"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString cell = QString::fromUtf8(row.cell);
        EXPECT_EQ(klp_table_cell_html(cell), QString::fromUtf8(row.html));
        KLPSimpleTableViewTextAttachment table;
        // The same cell serves as header and as body cell, so both places are checked. The
        // explicit Value makes the inner list one row of the outer list.
        table.populate_josn(table_json(ValueList{cell}, ValueList{Value(ValueList{cell})}));
        EXPECT_FALSE(table.klp_attach_html()->contains(QStringLiteral("<script")));
        const auto back = table.json_table();
        // The result is optional and is dereferenced below, so a missing table has to stop the
        // test here.
        ASSERT_TRUE(back);
        EXPECT_EQ(back->value("headers"), Value(ValueList{QString::fromUtf8(row.read_back)}));
        EXPECT_EQ(back->value("rows"), Value(ValueList{Value(ValueList{QString::fromUtf8(row.read_back)})}));
    }
}

TEST(SimpleTableTest, NoContentReadsBackAsNothing) {
    KLPSimpleTableViewTextAttachment table;
    // A table that was never filled gives no map at all, while one filled from an empty map gives
    // a map with two empty lists.
    EXPECT_FALSE(table.json_table());
    table.populate_josn({});
    EXPECT_EQ(table.json_table(), table_json({}, {}));
    EXPECT_EQ(KLPSimpleTableViewTextAttachment::fonts_type(), (QStringList{"Small", "Medium", "Large"}));
    EXPECT_EQ(KLPSimpleTableViewTextAttachment::align_type(),
              (QStringList{"Left", "Center", "Justify", "Right"}));
}
