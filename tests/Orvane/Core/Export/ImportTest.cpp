// Files other programs wrote come in with the note's own formatting: what
// their Markdown and HTML say in forms of their own (task items, a fence's
// language, checkboxes, code inside a quote) and the #tags in them.

#include "ExportFixtures.h"

#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Export/KLPHtmlExportHelper.h"
#include "Orvane/Core/Export/KLPImportHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Platform/Text/FontManager.h"
#include "tests/Orvane/Support/MarkdownShape.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace export_test;

namespace {

QString shape(const plat::AttributedString& text) {
    plat::MutableAttributedString normal(text);
    for (plat::Index i = 0; i < normal.length(); ++i)
        if (normal.string().at(i) == u'\n')
            normal.setAttributes({}, {i, 1});
    return markdown_shape::shape(normal);
}

// The shape of the note a file named `name` holding `bytes` comes in as.
QString imported(const QString& name, const QByteArray& bytes) {
    QTemporaryDir dir;
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    plat::Error error;
    const auto text = KLPImportHelper::util_import_path(file.fileName(), body(), &error);
    EXPECT_TRUE(text) << error.description.toStdString();
    return text ? shape(*text) : QString();
}

struct Case {
    const char* name;
    QByteArray input;
    QString shape;
};

} // namespace

TEST(MarkdownImport, TasksFencesWithALanguageAndTagsComeInAsTheNotesOwn) {
    plat::ScopedFontDatabase fonts{body_fonts()};
    const Case cases[] = {
        {"task items are check items, ticked for [x]", "- [ ] open\n- [x] done\n* [X] also",
         "<Box>\topen{L3}|\n|<Box x>\tdone{L3}|\n|<Box x>\talso{L3}"},
        {"the info string is no line of the code", "```python\nprint(1)\n```\nafter",
         "\tprint(1){L5}|\nafter"},
        {"a task inside code stays code", "```\n- [ ] x\n```", "\t- [ ] x{L5}|\n"},
        {"a tag is a tag at once", "see #work now", "see |#work{tag}| now"},
        {"no tags in headings and code", "# Title #x\n`#y` and\n```\n#include\n```",
         "Title #x{h1}|\n|#y{c}| and\n|\t#include{L5}|\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(imported(QStringLiteral("in.md"), c.input), c.shape);
    }
}

TEST(HtmlImport, CodeInsideAQuoteKeepsItsSpacesAndCheckboxesTheirState) {
    plat::ScopedFontDatabase fonts{body_fonts()};
    const Case cases[] = {
        {"code in a quote", "<blockquote><pre><code>a\n    b</code></pre></blockquote><p>after</p>",
         "\ta{L5}|\n|\t    b{L5}|\nafter"},
        {"check boxes",
         "<ul><li><input type=checkbox checked> done</li><li><input type=checkbox> open</li></ul>",
         "<Box x>\tdone{L3}|\n|<Box>\topen{L3}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(imported(QStringLiteral("in.html"), c.input), c.shape);
    }

    // The program's own page of a note with both comes back as the note (the
    // page's line break after a block reads as a blank line).
    const plat::MutableAttributedString note =
        KLPMarkdownParserUtilities::attributed_string_integrated_assets(
            QStringLiteral("```\nif x:\n    y()\n```\n[x] done\n[ ] open\nend"), nullptr, body());
    KLPHtmlExportInfo info;
    info.attr = note;
    const auto page = KLPExportHelper::util_export_html(info, nullptr);
    ASSERT_TRUE(page);
    EXPECT_EQ(imported(QStringLiteral("page.html"), *page),
              shape(note).replace(QStringLiteral("y(){L5}|\n|"), QStringLiteral("y(){L5}|\n\n|")))
        << page->toStdString();
}
