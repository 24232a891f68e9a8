// A long text is exported part by part; the Markdown must be exactly what
// the export of the whole text in one piece gives, whatever the parts.

#include "ExportFixtures.h"

#include "Orvane/Core/Export/KLPMarkdownExportHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Platform/Text/FontDatabase.h"
#include "Platform/Text/FontManager.h"
#include "tests/Orvane/Support/MarkdownCorpus.h"

#include <gtest/gtest.h>

using namespace export_test;

namespace {

plat::MutableAttributedString format(const QString& markdown) {
    return KLPMarkdownParserUtilities::attributed_string_integrated_assets(markdown, nullptr, body());
}

std::string visible(QString text) {
    text.replace(u'\n', QStringLiteral("⏎"));
    return text.toStdString();
}

// The first place where two exports differ, with some context.
std::string first_difference(const plat::AttributedString& a, const plat::AttributedString& b) {
    const QString& s = a.string();
    const QString& t = b.string();
    plat::Index i = 0;
    while (i < s.size() && i < t.size() && s.at(i) == t.at(i) &&
           a.attributesAtIndex(i) == b.attributesAtIndex(i))
        ++i;
    return "at " + std::to_string(i) + ": " + visible(s.mid(std::max<plat::Index>(i - 60, 0), 120)) +
           "\n   vs " + visible(t.mid(std::max<plat::Index>(i - 60, 0), 120));
}

} // namespace

TEST(MarkdownExportParts, PartsGiveTheSameMarkdownAsTheWholeText) {
    plat::ScopedFontDatabase fonts{body_fonts()};
    markdown_corpus::Corpus corpus(4242);
    int cut_texts = 0;
    for (int n = 0; n < 12; ++n) {
        // Long texts of generated documents: every rule of both parsers,
        // blocks side by side or apart, with blank lines in and after
        // blocks, so that cuts fall next to every kind of block.
        QString markdown;
        for (int d = 0; d < 40; ++d)
            markdown +=
                corpus.document().markdown + (d % 3 == 0 ? QStringLiteral("\n\n") : QStringLiteral("\n"));
        if (n % 4 == 3)
            markdown.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        const plat::MutableAttributedString text = format(markdown);
        const plat::AttributedString whole =
            KLPMarkdownExportHelper::util_markdown_from_attributed_string(text, plat::NotFound);
        for (const plat::Index part_length : {plat::Index(1), plat::Index(40), plat::Index(700)}) {
            SCOPED_TRACE("text " + std::to_string(n) + ", parts of " + std::to_string(part_length));
            const std::vector<plat::Index> ends =
                KLPMarkdownExportHelper::util_markdown_part_ends(text, part_length);
            ASSERT_EQ(ends.back(), text.length());
            for (std::size_t e = 0; e + 1 < ends.size(); ++e)
                EXPECT_EQ(text.string().mid(ends[e] - 2, 2), QStringLiteral("\n\n")) << "after a blank line";
            if (ends.size() > 1)
                ++cut_texts;
            const plat::AttributedString parts =
                KLPMarkdownExportHelper::util_markdown_from_attributed_string(text, part_length);
            ASSERT_TRUE(parts.isEqualToAttributedString(whole)) << first_difference(parts, whole);
        }
    }
    EXPECT_GT(cut_texts, 20) << "the texts must actually be cut";
}

// Texts the editor can make but the Markdown reader does not: blocks and
// ranges that run across a blank line. A cut there would write them twice
// or cut their marks apart.
TEST(MarkdownExportParts, NoCutInsideABlockOrARangeAcrossABlankLine) {
    plat::ScopedFontDatabase fonts{body_fonts()};
    struct Case {
        const char* name;
        Doc doc;
    };
    const Case cases[] = {
        {"code block", Doc().add("before\n\n").add("\tx\n\n\ty\n", code()).add("\nafter\n")},
        {"quote", Doc().add("before\n\n").add("\tsaid\n\n\tmore\n", quote()).add("\nafter\n")},
        {"link", Doc().add("before\n\n").add("one\n\ntwo", link("https://example.com/x")).add("\n\nafter\n")},
        {"strike", Doc().add("before\n\n").add("one\n\ntwo", struck()).add("\n\nafter\n")},
        {"heading", Doc().add("before\n\n").add("Title\n\n", heading(1)).add("after\n")},
        {"bold from a heading", Doc()
                                    .add("before\n\n")
                                    .add("Title\n", with(heading(1), plat::AttributeKey::Font,
                                                         plat::font_value(font(plat::BoldTrait))))
                                    .add("\nmore\n", bold())
                                    .add("\nafter\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const plat::AttributedString whole =
            KLPMarkdownExportHelper::util_markdown_from_attributed_string(c.doc.text(), plat::NotFound);
        const plat::AttributedString parts =
            KLPMarkdownExportHelper::util_markdown_from_attributed_string(c.doc.text(), 1);
        EXPECT_TRUE(parts.isEqualToAttributedString(whole)) << first_difference(parts, whole);
        EXPECT_GE(KLPMarkdownExportHelper::util_markdown_part_ends(c.doc.text(), 1).size(), 2u)
            << "the blank line after \"before\" is a cut";
    }
}

// Without a blank line the text is one part: the walk sets aside the text
// it is done with as it goes, and the Markdown stays that of the text
// written in one piece.
TEST(MarkdownExportParts, TextsWithoutBlankLinesGiveTheSameMarkdownInSteps) {
    plat::ScopedFontDatabase fonts{body_fonts()};
    markdown_corpus::Corpus corpus(5454);
    for (int n = 0; n < 10; ++n) {
        QString markdown;
        for (int d = 0; d < 30; ++d)
            markdown += corpus.document().markdown + u'\n';
        const plat::MutableAttributedString text = format(markdown);
        // The formatted text may have blank lines of its own (a block's
        // line end beside the next one's): close them up.
        plat::MutableAttributedString closed = text;
        for (plat::Index at = closed.string().indexOf(QStringLiteral("\n\n")); at >= 0;
             at = closed.string().indexOf(QStringLiteral("\n\n"), at))
            closed.deleteCharactersInRange({at, 1});
        ASSERT_EQ(KLPMarkdownExportHelper::util_markdown_part_ends(closed, 1).size(), 1u);
        const plat::AttributedString whole =
            KLPMarkdownExportHelper::util_markdown_from_attributed_string(closed, plat::NotFound);
        for (const plat::Index step : {plat::Index(1), plat::Index(40), plat::Index(700)}) {
            SCOPED_TRACE("text " + std::to_string(n) + ", steps of " + std::to_string(step));
            const plat::AttributedString stepped =
                KLPMarkdownExportHelper::util_markdown_from_attributed_string(closed, step);
            ASSERT_TRUE(stepped.isEqualToAttributedString(whole)) << first_difference(stepped, whole);
        }
    }
}
