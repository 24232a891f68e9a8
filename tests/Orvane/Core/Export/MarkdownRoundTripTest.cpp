// Formatted note texts exported to Markdown and formatted again by the
// standard parser come back with the same plain text and key attributes.

#include "ExportFixtures.h"

#include "Orvane/Core/Export/KLPMarkdownExportHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Platform/Text/FontDatabase.h"
#include "Platform/Text/FontManager.h"
#include "tests/Orvane/Support/MarkdownShape.h"

#include <gtest/gtest.h>

#include <functional>

using namespace export_test;

namespace {

// The shape of a text and the levels of its list lines, leaving out what the
// two sides may place differently without a reader seeing it: the
// attributes of line breaks.
QString shape(const plat::AttributedString& text) {
    // Works on a copy, since the text passed in is const and is still needed as it came for the
    // list levels below.
    plat::MutableAttributedString normal(text);
    for (plat::Index i = 0; i < normal.length(); ++i) {
        // Only attributes are dropped here, no characters, so the length and the index of the loop
        // stay valid. A line break then never joins the run of the words before it: a heading's
        // "Title\n" reads as "Title{h3}|\n".
        if (normal.string().at(i) == u'\n')
            normal.setAttributes({}, {i, 1});
    }
    // The levels are read from the text as passed in, not from the copy, so attributes on its line
    // breaks are still there for that half of the result.
    return markdown_shape::shape(normal) + QStringLiteral(" levels:") + markdown_shape::list_levels(text);
}

// A quote as the parser makes it: in the body face.
AttributeDictionary body_quote() {
    return block(KLPListTypeQuote);
}

// Returns the shape of the text that comes back, not the text, so a caller has to compare it with
// a shape made by the same function.
QString round_trip(const plat::AttributedString& text) {
    const QString markdown = KLPMarkdownExportHelper::util_markdown_from_attributed_string(text).string();
    return shape(KLPMarkdownParserUtilities::attributed_string_integrated_assets(markdown, nullptr, body()));
}

struct Row {
    const char* name;
    // Called inside the loop of the test, so each row makes its own text and attachments while the
    // test's fonts are in place.
    std::function<Doc()> build;
};

} // namespace

// The expected value is the shape of the input itself. A row must therefore be built the way the
// parser lays text out, such as a tab before quoted text or code, or it fails though the Markdown
// is right.
TEST(MarkdownRoundTrip, ExportThenStandardParserGivesBackTextAndAttributes) {
    plat::ScopedFontDatabase fonts{body_fonts()};
    const Row rows[] = {
        {"heading 1", [] { return Doc().add("Title\n", heading(1)).add("text"); }},
        {"heading 3", [] { return Doc().add("Title\n", heading(3)).add("text"); }},
        {"heading 6", [] { return Doc().add("Title\n", heading(6)).add("text"); }},
        {"bold", [] { return Doc().add("a ").add("word", bold()).add(" end"); }},
        {"italic", [] { return Doc().add("x", italic()); }},
        {"bold and italic", [] { return Doc().add("x", bold_italic()).add(" y"); }},
        {"strikethrough", [] { return Doc().add("gone", struck()); }},
        {"inline code", [] { return Doc().add("call ").add("f()", inline_code()); }},
        {"link", [] { return Doc().add("site", link("https://example.com/a")).add("!"); }},
        {"quote", [] { return Doc().add("\tone\n", body_quote()).add("after"); }},
        {"bold and italic in a quote",
         [] {
             // One quoted line in five runs. Each of them, the line break too, carries the quote,
             // so only the weight or slant changes along the line and the quote must come back
             // unbroken around "this" and "that".
             return Doc()
                 .add("\tsay ", body_quote())
                 .add("this", block(KLPListTypeQuote, 28, bold()))
                 .add(" and ", body_quote())
                 .add("that", block(KLPListTypeQuote, 28, italic()))
                 .add("\n", body_quote())
                 .add("after");
         }},
        {"numbers from 7",
         [] { return Doc().item(number(7), "seven", block(2)).item(number(8), "eight", block(2)); }},
        {"code block", [] { return Doc().add("\tx = 1\n", code()).add("After"); }},
        {"bullets", [] { return Doc().item(dash(), "one", block(1)).item(dash(), "two", block(1)); }},
        {"numbers", [] { return Doc().item(number(1), "one", block(2)).item(number(2), "two", block(2)); }},
        {"checkboxes",
         [] { return Doc().item(checkbox(true), "done", block(3)).item(checkbox(false), "open", block(3)); }},
        {"horizontal line",
         [] { return Doc().attach(std::make_shared<KLPLineTextAttachment>()).add("\nb"); }},
        {"table",
         [] {
             return Doc().add("x\n").attach(table({"A", "B"}, {{"1", "2"}})).add("\n");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const plat::AttributedString text = row.build().text();
        EXPECT_EQ(round_trip(text), shape(text));
    }
}

// In Markdown, dashes right under a line of text can make that line a heading. The results are
// written out here, so that a heading in place of the rule shows up against a fixed string.
TEST(MarkdownRoundTrip, ARuleUnderALineComesBackAsARuleNotAnUnderline) {
    plat::ScopedFontDatabase fonts{body_fonts()};
    const auto rule = [] { return std::make_shared<KLPLineTextAttachment>(); };
    struct Separated {
        const char* name;
        std::function<Doc()> build;
        QString shape;
    };
    // The builders hold the local lambda by reference, so they may only be called while this
    // test's scope is alive, as the loop below does.
    const Separated rows[] = {
        {"under text", [&] { return Doc().add("a\n").attach(rule()).add("\nb"); }, "a\n<Line>\nb levels:"},
        {"under a heading of level 3: no level-1 heading",
         [&] { return Doc().add("Title\n", heading(3)).attach(rule()); }, "Title{h3}|\n<Line> levels:"},
    };
    for (const Separated& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(round_trip(row.build().text()), row.shape);
    }
}
