// What other programs make of our exports, and we of their files: a rich
// note exported in every format is read back by pandoc and by LibreOffice's
// writer (converted to plain text), and documents those two wrote from the
// same content are imported. Both programs are test dependencies
// (tools/packages.txt); where one is missing its checks are skipped with a
// message. LibreOffice runs once per test and converts every file in that
// one run, with a profile of its own in a temporary folder.

#include "ExportFixtures.h"

#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Export/KLPHtmlExportHelper.h"
#include "Orvane/Core/Export/KLPImportHelper.h"
#include "Orvane/Core/Export/KLPMarkdownExportHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/FontManager.h"
#include "tests/Support/OffscreenApplication.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace export_test;

namespace {

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new OffscreenApplicationEnvironment(
    "test_Orvane_Core_Export_Interop", OffscreenApplicationEnvironment::Home::Private));

// The content both tests share, as Markdown. "TABLE" is where the note
// holds a table attachment.
const char* const kNoteMarkdown = "# Plan\n"
                                  "Some **fresh** text with *care* and a [site](https://example.com/a).\n"
                                  "## Steps\n"
                                  "1. one\n"
                                  "2. two\n"
                                  "- sub\n"
                                  "3. three\n"
                                  "[x] done\n"
                                  "[ ] open\n"
                                  "> quoted words\n"
                                  "```\n"
                                  "let x = 1\n"
                                  "```\n"
                                  "TABLE\n"
                                  "![](assets/pic.png)\n"
                                  "Lorem ipsum exercitation ullamco, the end.\n";

// The same content as other programs' Markdown reads it.
const char* const kDocumentMarkdown =
    "# Plan\n\n"
    "Some **fresh** text with *care* and a [site](https://example.com/a).\n\n"
    "## Steps\n\n"
    "1. one\n"
    "2. two\n"
    "    - sub\n"
    "3. three\n\n"
    "> quoted words\n\n"
    "| A | B |\n"
    "|---|---|\n"
    "| 1 | 2 |\n\n"
    "Lorem ipsum exercitation ullamco, the end.\n";

// Every piece of the content's text, in order.
const QStringList kPieces{"Plan", "fresh", "care", "site",        "Steps",
                          "one",  "two",   "sub",  "three",       "A",
                          "B",    "1",     "2",    "Lorem ipsum", "exercitation ullamco"};

QByteArray png(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The rich note: the Markdown formatted as the editor formats it, with a
// picture and a table.
plat::MutableAttributedString rich_note() {
    auto assets = plat::FileWrapper::directory();
    assets->add_regular_file(png(40, 20), QStringLiteral("pic.png"));
    plat::MutableAttributedString note = KLPMarkdownParserUtilities::attributed_string_integrated_assets(
        QString::fromUtf8(kNoteMarkdown), assets, body());
    const qsizetype at = note.string().indexOf(QStringLiteral("TABLE"));
    EXPECT_GE(at, 0);
    note.replaceCharactersInRange({at, 5}, plat::AttributedString::attributedStringWithAttachment(
                                               table({"A", "B"}, {{"1", "2"}}), body()));
    // "sub" one level in, as the Tab key puts an item.
    const qsizetype sub = note.string().indexOf(QStringLiteral("sub\n"));
    EXPECT_GE(sub, 2);
    note.addAttribute(Key::ParagraphStyle, block(KLPListTypeUnordered, 72).value(Key::ParagraphStyle),
                      {sub - 2, 6});
    return note;
}

QString program(const char* name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// Runs a program to its end; its standard output, or none (with a failure
// stated) when it could not run or failed.
std::optional<QByteArray> run(const QString& path, const QStringList& arguments, const QString& folder = {}) {
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(path, arguments);
    const bool finished = process.waitForStarted(30000) && process.waitForFinished(240000);
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << path.toStdString() << " " << arguments.join(u' ').toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// LibreOffice converts `files` (of distinct base names) to `format` in one
// run, into `out`; a private profile keeps it apart from any running one.
bool soffice_convert(const QString& soffice, const QTemporaryDir& dir, const QString& format,
                     const QStringList& files, const QString& out) {
    QStringList arguments{QStringLiteral("-env:UserInstallation=") +
                              QUrl::fromLocalFile(dir.filePath(QStringLiteral("profile"))).toString(),
                          QStringLiteral("--headless"),
                          QStringLiteral("--norestore"),
                          QStringLiteral("--convert-to"),
                          format,
                          QStringLiteral("--outdir"),
                          out};
    arguments << files;
    return run(soffice, arguments).has_value();
}

QString read_text(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no file " << path.toStdString();
        return {};
    }
    QString text = QString::fromUtf8(file.readAll());
    text.remove(QChar(0xFEFF));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

// Each piece is found after the one before it.
void expect_in_order(const QString& text, const QStringList& pieces) {
    qsizetype from = 0;
    for (const QString& piece : pieces) {
        const qsizetype at = text.indexOf(piece, from);
        if (at < 0) {
            ADD_FAILURE() << "\"" << piece.toStdString() << "\" missing after position " << from << " in:\n"
                          << text.toStdString();
            return;
        }
        from = at + piece.size();
    }
}

// A line of `text` matches `pattern`, white space around it aside.
void expect_line(const QString& text, const QString& pattern) {
    const QRegularExpression line(QStringLiteral("^[ \t]*") + pattern + QStringLiteral("[ \t]*$"),
                                  QRegularExpression::MultilineOption);
    EXPECT_TRUE(line.match(text).hasMatch()) << "no line like /" << pattern.toStdString() << "/ in:\n"
                                             << text.toStdString();
}

bool write_file(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

TEST(Interop, EveryExportReadsBackInPandocAndLibreOffice) {
    plat::ScopedFontDatabase fonts{body_fonts()};
    const QString pandoc = program("pandoc");
    const QString soffice = program("soffice");
    if (pandoc.isEmpty() && soffice.isEmpty())
        GTEST_SKIP() << "neither pandoc nor soffice is installed (tools/install-deps.sh installs both)";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const plat::MutableAttributedString note = rich_note();
    KLPHtmlExportInfo html;
    html.attr = note;
    html.title = QStringLiteral("Plan");
    html.html_attachment_embed = 1;
    plat::Error error;
    const auto docx = KLPExportHelper::util_export_docx(note, QStringLiteral("Plan"));
    const auto odt = KLPExportHelper::util_export_odt(note, QStringLiteral("Plan"));
    const std::optional<QByteArray> page = KLPExportHelper::util_export_html(html, &error);
    ASSERT_TRUE(docx && odt && page);
    // Named by format: LibreOffice names what it writes after the file read.
    const QMap<QString, QByteArray> files{
        {QStringLiteral("docx.docx"), docx.value()},
        {QStringLiteral("odt.odt"), odt.value()},
        {QStringLiteral("doc.doc"), KLPExportHelper::util_export_doc(note, QStringLiteral("Plan"))},
        {QStringLiteral("rtf.rtf"), KLPExportHelper::util_export_rtf(note, body())},
        {QStringLiteral("html.html"), *page},
        {QStringLiteral("md.md"), KLPExportHelper::util_export_markdown(note)},
        {QStringLiteral("txt.txt"), KLPExportHelper::util_export_text(note, body())},
        // Numbers right after bullets: each item keeps its own kind.
        {QStringLiteral("lists.rtf"),
         KLPExportHelper::util_export_rtf(
             KLPMarkdownParserUtilities::attributed_string_integrated_assets(
                 QStringLiteral("- a\n- b\n1. one\n2. two\n- c"), nullptr, body()),
             body())},
    };
    // What the lists read as: bullets, numbers counted from 1, a bullet.
    const auto expect_lists = [](const QString& text, const QString& bullet) {
        expect_line(text, bullet + QStringLiteral("\\s+a"));
        expect_line(text, QStringLiteral("1\\.\\s+one"));
        expect_line(text, QStringLiteral("2\\.\\s+two"));
        expect_line(text, bullet + QStringLiteral("\\s+c"));
    };
    for (auto file = files.begin(); file != files.end(); ++file)
        ASSERT_TRUE(write_file(dir.filePath(file.key()), file.value()));

    // The plain-text export is read as it is.
    {
        SCOPED_TRACE("txt");
        const QString text = read_text(dir.filePath(QStringLiteral("txt.txt")));
        expect_in_order(text, kPieces);
        // A numbered item's export symbol is its number alone.
        expect_line(text, QStringLiteral("1 one"));
        expect_line(text, QStringLiteral("3 three"));
    }

    if (pandoc.isEmpty()) {
        std::cout << "[  SKIPPED ] pandoc is not installed: its readings are not checked\n";
    } else {
        // pandoc's reader of each format, to GitHub Markdown: headings, list
        // numbers, table rows and links are lines of their own there.
        const std::pair<const char*, const char*> readings[] = {
            {"docx.docx", "docx"}, {"odt.odt", "odt"}, {"html.html", "html"},
            {"md.md", "gfm"},      {"rtf.rtf", "rtf"},
        };
        for (const auto& [name, format] : readings) {
            SCOPED_TRACE(std::string("pandoc ") + name);
            const auto out =
                run(pandoc, {QStringLiteral("-f"), QString::fromLatin1(format), QStringLiteral("-t"),
                             QStringLiteral("gfm"), QStringLiteral("--wrap=none"), dir.filePath(name)});
            if (!out)
                continue;
            const QString text = QString::fromUtf8(*out);
            expect_in_order(text, kPieces);
            expect_line(text, QStringLiteral("# Plan"));
            expect_line(text, QStringLiteral("## Steps"));
            expect_line(text, QStringLiteral("1\\.\\s+one"));
            expect_line(text, QStringLiteral("2\\.\\s+two"));
            // pandoc's RTF reader numbers the items after a nested list
            // afresh, in LibreOffice's own RTF too; LibreOffice reads our
            // number below.
            expect_line(text, QLatin1String(format) == QLatin1String("rtf")
                                  ? QStringLiteral("\\d\\.\\s+three")
                                  : QStringLiteral("3\\.\\s+three"));
            // "sub" is a list of its own inside the item "two".
            EXPECT_TRUE(QRegularExpression(QStringLiteral("2\\.\\s+two\\s*\\n\\s*\\n?( +)-\\s+sub\\s*\\n"))
                            .match(text)
                            .hasMatch())
                << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("[site](https://example.com/a)"))) << text.toStdString();
            // Header cells may keep their bold face.
            expect_line(text,
                        QStringLiteral("\\|\\s*(\\*\\*)?A(\\*\\*)?\\s*\\|\\s*(\\*\\*)?B(\\*\\*)?\\s*\\|"));
            expect_line(text, QStringLiteral("\\|\\s*1\\s*\\|\\s*2\\s*\\|"));
        }
        SCOPED_TRACE("pandoc lists.rtf");
        if (const auto out = run(pandoc, {QStringLiteral("-f"), QStringLiteral("rtf"), QStringLiteral("-t"),
                                          QStringLiteral("gfm"), dir.filePath(QStringLiteral("lists.rtf"))}))
            expect_lists(QString::fromUtf8(*out), QStringLiteral("-"));
    }

    if (soffice.isEmpty()) {
        std::cout << "[  SKIPPED ] soffice is not installed: LibreOffice's readings are not checked\n";
        return;
    }
    const QStringList read_by_soffice{QStringLiteral("docx.docx"), QStringLiteral("odt.odt"),
                                      QStringLiteral("doc.doc"), QStringLiteral("rtf.rtf"),
                                      QStringLiteral("html.html")};
    QStringList paths{dir.filePath(QStringLiteral("lists.rtf"))};
    for (const QString& name : read_by_soffice)
        paths << dir.filePath(name);
    const QString out = dir.filePath(QStringLiteral("soffice"));
    ASSERT_TRUE(soffice_convert(soffice, dir, QStringLiteral("txt:Text (encoded):UTF8"), paths, out));
    for (const QString& name : read_by_soffice) {
        SCOPED_TRACE("soffice " + name.toStdString());
        const QString text = read_text(out + u'/' + name.section(u'.', 0, 0) + QStringLiteral(".txt"));
        expect_in_order(text, kPieces);
        expect_line(text, QStringLiteral("1\\.\\s+one"));
        expect_line(text, QStringLiteral("2\\.\\s+two"));
        expect_line(text, QStringLiteral("3\\.\\s+three"));
    }
    SCOPED_TRACE("soffice lists.rtf");
    expect_lists(read_text(out + QStringLiteral("/lists.txt")), QStringLiteral("\u2022"));
}

namespace {

// The note made of an imported document is the document's content: its
// headings, lists, emphasis, links and table as the editor makes them,
// written back as the note's own Markdown.
// What a format or its writer leaves out of the content.
struct Lacks {
    // RTF has no quotes of its own: a quote is an indented paragraph there.
    bool quote = false;
    // pandoc writes RTF lists as text, their levels as indents.
    bool level = false;
    // LibreOffice writes .doc items after a nested list as a list of their
    // own (its own reading numbers them 1, 1, 2): the number is as written.
    bool continued_number = false;
};

void expect_imported_content(const QString& path, Lacks lacks = {}) {
    SCOPED_TRACE(QFileInfo(path).fileName().toStdString());
    plat::Error error;
    const std::optional<plat::MutableAttributedString> text =
        KLPImportHelper::util_import_path(path, body(), &error);
    ASSERT_TRUE(text) << error.description.toStdString();
    const QString markdown = KLPMarkdownExportHelper::util_markdown_from_attributed_string(*text).string();
    expect_in_order(markdown, kPieces);
    expect_line(markdown, QStringLiteral("# Plan"));
    expect_line(markdown, QStringLiteral("## Steps"));
    expect_line(markdown, QStringLiteral("1\\. one\\s*"));
    expect_line(markdown, QStringLiteral("2\\. two\\s*"));
    // "sub" is a bullet item one level in.
    expect_line(markdown, lacks.level ? QStringLiteral("\\t?- sub\\s*") : QStringLiteral("\\t- sub\\s*"));
    expect_line(markdown, lacks.continued_number ? QStringLiteral("\\d\\. three\\s*")
                                                 : QStringLiteral("3\\. three\\s*"));
    if (!lacks.quote)
        expect_line(markdown, QStringLiteral("> quoted words\\s*"));
    EXPECT_TRUE(markdown.contains(QStringLiteral("**fresh**"))) << markdown.toStdString();
    EXPECT_TRUE(markdown.contains(QStringLiteral("*care*"))) << markdown.toStdString();
    EXPECT_TRUE(markdown.contains(QStringLiteral("[site](https://example.com/a)"))) << markdown.toStdString();
    // A table comes in as a table, read as a table again; RTF marks no
    // header row, so its first row is a row like the others there.
    expect_line(markdown, QStringLiteral("\\|? ?A \\| B ?\\|?"));
    expect_line(markdown, QStringLiteral("\\|? ?1 \\| 2 ?\\|?"));
}

// pandoc writes `path` (its format named by the extension) from the content.
bool pandoc_writes(const QString& pandoc, const QTemporaryDir& dir, const QString& path) {
    const QString source = dir.filePath(QStringLiteral("source.md"));
    return write_file(source, kDocumentMarkdown) &&
           run(pandoc, {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("gfm"),
                        QStringLiteral("--metadata"), QStringLiteral("pagetitle=Plan"), QStringLiteral("-o"),
                        path, source});
}

} // namespace

TEST(Interop, DocumentsPandocWroteImportAsTheirContent) {
    plat::ScopedFontDatabase fonts{body_fonts()};
    const QString pandoc = program("pandoc");
    if (pandoc.isEmpty())
        GTEST_SKIP() << "pandoc is not installed (tools/install-deps.sh installs it)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* format : {"html", "rtf", "docx", "odt"}) {
        const QString path = dir.filePath(QStringLiteral("pandoc.") + QString::fromLatin1(format));
        ASSERT_TRUE(pandoc_writes(pandoc, dir, path));
        const bool rtf = QLatin1String(format) == QLatin1String("rtf");
        expect_imported_content(path, {.quote = rtf, .level = rtf});
    }
}

// LibreOffice rewrites a document pandoc wrote as its own, one format a test
// (one run of LibreOffice each, so that each stays well inside its time).
class InteropLibreOffice : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(InteropLibreOffice, DocumentsItWroteImportAsTheirContent) {
    plat::ScopedFontDatabase fonts{body_fonts()};
    const QString pandoc = program("pandoc");
    const QString soffice = program("soffice");
    if (pandoc.isEmpty() || soffice.isEmpty())
        GTEST_SKIP() << "pandoc or soffice is not installed (tools/install-deps.sh installs both)";
    const auto [from, to] = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("libreoffice.") + QString::fromStdString(from));
    ASSERT_TRUE(pandoc_writes(pandoc, dir, source));
    const QString out = dir.filePath(QStringLiteral("soffice"));
    ASSERT_TRUE(soffice_convert(soffice, dir, QString::fromStdString(to), {source}, out));
    expect_imported_content(out + QStringLiteral("/libreoffice.") + QString::fromStdString(to),
                            {.quote = to == "rtf", .continued_number = to == "doc"});
}

INSTANTIATE_TEST_SUITE_P(Formats, InteropLibreOffice,
                         testing::Values(std::pair<std::string, std::string>("odt", "html"),
                                         std::pair<std::string, std::string>("odt", "rtf"),
                                         std::pair<std::string, std::string>("odt", "docx"),
                                         std::pair<std::string, std::string>("docx", "odt"),
                                         std::pair<std::string, std::string>("docx", "doc")),
                         [](const testing::TestParamInfo<std::pair<std::string, std::string>>& info) {
                             return info.param.second;
                         });
