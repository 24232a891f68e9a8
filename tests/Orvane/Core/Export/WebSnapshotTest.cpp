// Web-drawn attachments turned into pictures of their real pages for the
// exports, off screen (and again on a real X server): every kind drawn, the
// note left alone, and pages that never show their content.

#include "ExportFixtures.h"
#include "ExportReaders.h"
#include "tests/Orvane/Core/Attachments/WebPageTestSupport.h"

#include "Orvane/Core/Actions/KLPActionSelector.h"
#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Attachments/KLPChartViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Orvane/Core/Export/KLPExportDocumentController.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Export/KLPExportProtocol.h"
#include "Orvane/Core/Export/KLPTextExportSupport.h"
#include "Orvane/Core/Export/KLPWebPublisher.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/System/Keyring.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Workspace.h"
#include "tests/Support/LoopbackHttpsServer.h"
#include "tests/Support/PrivateKeyring.h"
#include "tests/Support/ResultAssertions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>

using web_page_test::pump_until;

namespace {

// The width asked for in every unroll() call. The pictures must come back exactly this wide.
constexpr double kWidth = 400;

// A bar chart of two series, a and b, over two rows, enough for the page to have something to
// draw.
std::shared_ptr<KLPChartViewTextAttachment> chart() {
    auto chart = std::make_shared<KLPChartViewTextAttachment>();
    chart->klp_set_chart_csv("x,a,b\ns1,1,2\ns2,3,4", "bar");
    return chart;
}

// The formula's source is also the text that an export falls back to, so tests can look for it by
// its words.
std::shared_ptr<KLPMathjaxViewTextAttachment> formula() {
    auto math = std::make_shared<KLPMathjaxViewTextAttachment>();
    math->klp_attach_set_html(QStringLiteral("E = mc^2"));
    return math;
}

// The code goes in as plain text and must come out unchanged when its page cannot be drawn.
std::shared_ptr<KLPCodeBlockViewTextAttachment> code() {
    auto code = std::make_shared<KLPCodeBlockViewTextAttachment>();
    code->klp_attach_set_html(QStringLiteral("int main() { return 0; }"));
    return code;
}

// "before", then each attachment on a line of its own, then "after".
plat::MutableAttributedString note(const std::vector<std::shared_ptr<plat::TextAttachment>>& attachments) {
    // "before\n" takes seven characters, and each attachment takes one plus its line break. The
    // attachments therefore stand at 7, 9, 11 and 13, the indexes used throughout the tests below.
    plat::MutableAttributedString text(QStringLiteral("before\n"));
    for (const auto& attachment : attachments) {
        text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(attachment));
        text.appendAttributedString(plat::AttributedString(QStringLiteral("\n")));
    }
    text.appendAttributedString(plat::AttributedString(QStringLiteral("after")));
    return text;
}

// The share of the picture's pixels that are not white: ink drawn.
double ink(const plat::Image& image) {
    // A pixel counts as ink when its lightness is below 200 of 255, so white and very pale pixels
    // do not. The tests ask for more than 0.001: for a 400 by 100 picture that is more than 40
    // pixels.
    const QImage pixels = image.qimage().convertToFormat(QImage::Format_RGB32);
    qint64 inked = 0;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            inked += QColor(pixels.pixel(x, y)).lightness() < 200;
    // A null image has no pixels, so it counts as no ink, and the division by zero is avoided.
    return pixels.isNull() ? 0 : double(inked) / (pixels.width() * pixels.height());
}

// Sets the template folder and the snapshot time-out for each test. Both are set through static
// calls and outlast the test object, so the destructor has to put them back.
struct WebSnapshotTest : testing::Test {
    // Pages that must be drawn get all the time a loaded machine needs;
    // the one that must give up has a short time of its own.
    WebSnapshotTest() {
        // Comes first, because web pages need the application object to exist.
        attachment_test::ensure_gui_application();
        KLPWebViewTextAttachment::set_template_folder(web_page_test::templates());
        KLPExportHelper::set_snapshot_timeout_ms(kPatientMs);
    }
    ~WebSnapshotTest() override {
        KLPWebViewTextAttachment::set_template_folder(QString());
        // Puts a shorter time-out in place again, so tests that run later in the same process do
        // not inherit the two minutes.
        KLPExportHelper::set_snapshot_timeout_ms(15000);
    }

    // Two minutes for a page. unroll() and run() wait four times that, eight minutes, because one
    // pass may draw several pages one after another.
    static constexpr int kPatientMs = 120000;

    // Makes the asynchronous pass look like a plain call: it starts the pass, runs the event loop
    // until the block has delivered the copy, and returns it. An empty result means the pass never
    // ended. A test may give a time-out for this pass alone.
    std::optional<plat::MutableAttributedString> unroll(const plat::AttributedString& text, bool tables,
                                                        std::optional<int> timeout_ms = std::nullopt) {
        // The block writes into this local through a reference, so the function waits for it
        // before returning.
        std::optional<plat::MutableAttributedString> result;
        KLPExportHelper::util_unroll_attachment_web_view(
            text, tables, kWidth, [&result](plat::MutableAttributedString copy) { result = std::move(copy); },
            timeout_ms);
        // The block never runs inside the call.
        EXPECT_FALSE(result);
        EXPECT_TRUE(pump_until([&] { return result.has_value(); }, 4 * kPatientMs)) << "the pass never ended";
        return result;
    }

    // Gives null when the attachment is of another class or there is none at that index, so
    // callers assert on it before they use it.
    static std::shared_ptr<KLPSnapshotWebAttachment> picture_at(const plat::AttributedString& text,
                                                                plat::Index index) {
        return std::dynamic_pointer_cast<KLPSnapshotWebAttachment>(klp_export::attachment_at(text, index));
    }
};

// Draws three kinds of page in one pass and checks that only the copy changes: the attachments in
// the text passed in must be the same objects afterwards, with the same content.
TEST_F(WebSnapshotTest, ChartsFormulasAndCodeBecomePicturesOfTheirPages) {
    const auto c = chart();
    const auto m = formula();
    const auto k = code();
    const auto t = export_test::table({"A", "B"}, {{"1", "2"}});
    const plat::MutableAttributedString text = note({c, m, k, t});
    // Kept from before the pass, to show afterwards that drawing did not rewrite the formula's
    // source.
    const QString formula_before = *m->klp_attach_html();

    const auto copy = unroll(text, false);
    ASSERT_TRUE(copy);
    // One attachment character takes the place of another, so the text stays equal and the indexes
    // hold for the copy too.
    EXPECT_EQ(copy->string(), text.string());
    struct Case {
        const char* kind;
        plat::Index index;
        std::shared_ptr<KLPWebViewTextAttachment> original;
        double min_height;
    };
    // Only a lower bound is given for the height, since it comes from the page's own layout: 100
    // for the chart, 10 for a line of formula or code.
    for (const Case& kind : {Case{"chart", 7, c, 100}, Case{"formula", 9, m, 10}, Case{"code", 11, k, 10}}) {
        SCOPED_TRACE(kind.kind);
        const auto picture = picture_at(*copy, kind.index);
        ASSERT_TRUE(picture);
        // The picture keeps a pointer to the very attachment it was drawn from, not to a copy.
        EXPECT_EQ(picture->original_web_attachments(), kind.original);
        const plat::Image image = picture->klp_image();
        ASSERT_FALSE(image.is_null());
        EXPECT_EQ(image.size().width, kWidth);
        EXPECT_GE(image.size().height, kind.min_height);
        // The page drew its content, not an empty page.
        EXPECT_GT(ink(image), 0.001);
    }
    // Simple tables stay tables unless asked for.
    EXPECT_EQ(klp_export::attachment_at(*copy, 13), t);

    // The note keeps its attachments and their content.
    EXPECT_EQ(klp_export::attachment_at(text, 7), c);
    // The same pointer as before: the pass replaced attachments in its copy and not in the text it
    // was given.
    EXPECT_EQ(klp_export::attachment_at(text, 9), m);
    EXPECT_EQ(*m->klp_attach_html(), formula_before);
}

// The same kind of table that the test before leaves alone is drawn here, because the second
// argument of unroll() asks for it.
TEST_F(WebSnapshotTest, SimpleTablesBecomePicturesWhenAskedFor) {
    const auto t = export_test::table({"Name", "Count"}, {{"apples", "3"}});
    const auto copy = unroll(note({t}), true);
    ASSERT_TRUE(copy);
    const auto picture = picture_at(*copy, 7);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->original_web_attachments(), t);
    EXPECT_GT(ink(picture->klp_image()), 0.001);
}

// A page that loads but never reports ready, and a kind whose template is
// missing: each gives way to its text, and a page the pass comes to after a
// failure is still drawn. Only the silent page waits for its time-out, kept
// short; the page that must be drawn has a loaded machine's time.
TEST_F(WebSnapshotTest, PagesThatNeverShowTheirContentGiveWayToTheirText) {
    // The templates are copied so that two of them can be spoiled without touching the folder that
    // other tests read.
    QTemporaryDir broken;
    const QDir source(web_page_test::templates());
    QDirIterator files(source.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        const QString to = broken.filePath(source.relativeFilePath(from));
        // QFile::copy() does not create folders, so the target's folder has to be there first.
        QDir().mkpath(QFileInfo(to).absolutePath());
        ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
        // Pages name their scripts by path: the copies read the copied ones.
        if (to.endsWith(".html")) {
            QFile page(to);
            ASSERT_TRUE(page.open(QIODevice::ReadOnly));
            QByteArray text = page.readAll();
            // The page is read whole and closed, then opened again with Truncate. Otherwise the
            // tail of the old text could remain when the new path is shorter.
            page.close();
            // Without this the copied pages would still load their scripts from the source folder.
            text.replace(source.path().toUtf8(), broken.path().toUtf8());
            ASSERT_TRUE(page.open(QIODevice::WriteOnly | QIODevice::Truncate));
            page.write(text);
        }
    }
    // Has to come after the copy loop, because QFile::copy() refuses to overwrite an existing
    // file. The page loads without trouble, so only the time-out can end the wait for it.
    QFile silent(broken.filePath("ace.html"));
    ASSERT_TRUE(silent.open(QIODevice::WriteOnly | QIODevice::Truncate));
    silent.write("<!DOCTYPE html><html><body>never ready</body></html>");
    // Closed by hand, because the object lives until the end of the test while the page is read
    // much sooner.
    silent.close();
    // The old kind of table now has no page to load, a failure of another sort than the silent
    // one.
    ASSERT_TRUE(QFile::remove(broken.filePath("table.html")));
    // From here on the class uses the copies. The fixture's destructor resets the folder.
    KLPWebViewTextAttachment::set_template_folder(broken.path());

    // Three seconds are enough here, since this page is meant to run out of time.
    const auto silent_copy = unroll(note({code()}), false, 3000);
    ASSERT_TRUE(silent_copy);
    // The single attachment character has given way to the whole line of code, so index 7 is now
    // an ordinary letter without an attachment.
    EXPECT_EQ(silent_copy->string(), QStringLiteral("before\nint main() { return 0; }\nafter"));
    EXPECT_FALSE(klp_export::attachment_at(*silent_copy, 7));

    // The pass goes from the last attachment to the first: the table fails
    // before the formula's page is loaded.
    auto old_table = std::make_shared<KLPTableViewTextAttachment>();
    old_table->klp_attach_set_html(QStringLiteral("<table><tr><td>x</td><td>y</td></tr></table>"));
    const auto m = formula();
    // No short time-out here: the formula has to be drawn even on a slow machine. Its success
    // shows that the failed table did not stop the pass.
    const auto copy = unroll(note({m, old_table}), false);
    ASSERT_TRUE(copy);
    // The formula still holds one attachment character. The table became its cells joined by " |
    // ", and as it stands after the formula, index 7 is unchanged.
    EXPECT_EQ(copy->string(),
              QStringLiteral("before\n") + export_test::obj + QStringLiteral("\nx | y\nafter"));
    const auto picture = picture_at(*copy, 7);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->original_web_attachments(), m);
}

// With nothing to draw, the block must still be called, and only after the call has returned, as
// unroll() checks. The table in the copy is the same object.
TEST_F(WebSnapshotTest, ATextWithoutWebAttachmentsComesBackAsItIs) {
    const plat::MutableAttributedString text = note({export_test::table({"A"}, {{"1"}})});
    const auto copy = unroll(text, false);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->string(), text.string());
    EXPECT_EQ(klp_export::attachment_at(*copy, 7), klp_export::attachment_at(text, 7));
}

// The exporter of a note named "Plan": what the roads hand back.
struct Exporter : KLPExportProtocol {
    std::shared_ptr<plat::TextStorage> storage;
    std::optional<KLPExportResult> result;
    std::optional<plat::Error> error;
    // Tells that an answer has come, whether a result or an error. It stays true until a test
    // clears it.
    bool answered = false;

    QUrl export_url() const override { return {}; }
    std::shared_ptr<KLPActionObject> export_action() const override { return nullptr; }
    // Every export road answers here. The flag is set last, once the result and the error are in
    // place for the waiting test.
    void export_interface(const KLPExportResult& r, const std::optional<plat::Error>& e) override {
        result = r;
        error = e;
        answered = true;
    }
    QString title() const override { return QStringLiteral("Plan"); }
    std::optional<plat::Color> color() const override { return std::nullopt; }
    std::shared_ptr<KLPTextViewProtocol> text_view() const override { return nullptr; }
    std::shared_ptr<plat::TextStorage> text_storage() const override { return storage; }
    plat::AttributeDictionary typing_attributes() const override { return {}; }
    void end_export() override {}
    void begin_export() override {}
    std::shared_ptr<KLPBaseDocumentInfoProtocol> document_info() const override { return nullptr; }
    void setDocument_info(const std::weak_ptr<KLPBaseDocumentInfoProtocol>&) override {}
};

// Runs whole exports over a note with a chart at 7 and a formula at 9. The exporter is shared by
// all runs in a test, so a test with more than one run has to clear "answered" before each.
struct ExportRoadTest : WebSnapshotTest {
    std::shared_ptr<plat::TextStorage> storage = std::make_shared<plat::TextStorage>();
    std::shared_ptr<Exporter> exporter = std::make_shared<Exporter>();
    ExportRoadTest() {
        storage->setAttributedString(note({chart(), formula()}));
        exporter->storage = storage;
    }
    // Looks up the road for an action, starts it and waits for its answer. The bytes come back
    // empty for a road that answers with a package, and the test then reads the exporter's result
    // itself.
    QByteArray run(KLPActionType type) {
        KLPExportDocumentController::export_roads().value(type)(storage, exporter);
        EXPECT_TRUE(pump_until([&] { return exporter->answered; }, 4 * kPatientMs));
        EXPECT_FALSE(exporter->error);
        return exporter->result ? exporter->result->data.value_or(QByteArray()) : QByteArray();
    }
};

// The PDF carries the chart and the formula as pictures as wide as its
// text: the editor's placeholders are small, and drawn nowhere.
TEST_F(ExportRoadTest, APdfShowsChartsAndFormulasAsPictures) {
    // The file is examined in two ways: its text for the words at both ends, and its image objects
    // for the width of the pictures.
    const QByteArray pdf = run(KLPActionType::export_pdf);
    const QString text = export_test::pdf_text(pdf);
    EXPECT_TRUE(text.startsWith("before")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("after")) << text.toStdString();
    int wide = 0;
    // The two keys may stand in either order in an image's dictionary, so there is a pattern for
    // each. Excluding ">" keeps a match inside one dictionary. Latin-1 turns every byte into one
    // character, so binary data does no harm.
    QRegularExpressionMatchIterator images =
        QRegularExpression(
            QStringLiteral(
                "/Subtype\\s*/Image[^>]*?/Width\\s+(\\d+)|/Width\\s+(\\d+)[^>]*?/Subtype\\s*/Image"))
            .globalMatch(QString::fromLatin1(pdf));
    while (images.hasNext()) {
        const QRegularExpressionMatch image = images.next();
        // Only one of the two groups is filled, depending on which pattern matched.
        const int width = (image.captured(1).isEmpty() ? image.captured(2) : image.captured(1)).toInt();
        // Images under 300 pixels wide are left out, so an editor placeholder in place of a real
        // picture would not be counted.
        wide += width >= 300;
    }
    EXPECT_EQ(wide, 2);
    // The note itself still holds its live attachments.
    EXPECT_TRUE(
        std::dynamic_pointer_cast<KLPChartViewTextAttachment>(klp_export::attachment_at(*storage, 7)));
}

// Both HTML roads embed the pictures: the page needs no files beside it.
TEST_F(ExportRoadTest, AnHtmlPageHoldsAPictureOfEachChartAndFormula) {
    for (KLPActionType type : {KLPActionType::export_html, KLPActionType::export_html_with_attachment}) {
        SCOPED_TRACE(int(type));
        // Without this the wait in run() would end at once and the second road would be judged by
        // the first one's page.
        exporter->answered = false;
        const QString page = QString::fromUtf8(run(type));
        // Pictures written as data addresses are part of the page itself. There has to be one for
        // the chart and one for the formula.
        EXPECT_EQ(page.count(QStringLiteral("<img src=\"data:image/png;base64,")), 2) << page.toStdString();
        EXPECT_TRUE(page.contains("before"));
        EXPECT_TRUE(page.contains("after"));
    }
}

// Both TextBundles keep each chart and formula as a PNG file in "assets",
// drawn as wide as an HTML page's pictures, and their text refers to it in
// the note's order.
TEST_F(ExportRoadTest, TextBundlesHoldAPictureOfEachChartAndFormulaAsAnAsset) {
    struct Case {
        KLPActionType type;
        const char* text_file;
        const char* reference;
    };
    for (const Case& kind :
         {Case{KLPActionType::export_textbundle_markdown, "text.md", "![](assets/%1)"},
          Case{KLPActionType::export_textbundle_html, "text.html", "<img src=\"assets/%1\" />"}}) {
        SCOPED_TRACE(kind.text_file);
        exporter->answered = false;
        // Cleared as well as the flag, so that a package left from the Markdown run cannot pass
        // for the HTML one.
        exporter->result.reset();
        // The returned bytes are of no use here: a TextBundle is a folder and comes in the
        // result's wrapper.
        run(kind.type);
        ASSERT_TRUE(exporter->result && exporter->result->wrapper);
        const auto files = exporter->result->wrapper->file_wrappers();
        ASSERT_TRUE(files.value(kind.text_file)) << files.keys().join(", ").toStdString();
        const QString text = QString::fromUtf8(files.value(kind.text_file)->regular_file_contents());
        ASSERT_TRUE(files.value("assets"));
        const auto assets = files.value("assets")->file_wrappers();
        // Numbers run separately for each kind, so the formula is 1 although a chart comes before
        // it. The exact list also rules out further assets.
        ASSERT_EQ(assets.keys(), (QStringList{"chart_1.png", "formula_1.png"}));
        for (const QString name : {"chart_1.png", "formula_1.png"}) {
            SCOPED_TRACE(name.toStdString());
            auto image = plat::Image::from_data(assets.value(name)->regular_file_contents());
            ASSERT_TRUE(image);
            // The road chooses this width itself, so it is compared with the export helper's
            // constant and not with kWidth.
            EXPECT_EQ(image.value().size().width, KLPExportHelper::kHtmlPictureWidth);
            EXPECT_GT(ink(image.value()), 0.001);
        }
        const qsizetype before = text.indexOf("before");
        // This local and the next hide the functions of the same names for the rest of the loop
        // body.
        const qsizetype chart = text.indexOf(QString::fromLatin1(kind.reference).arg("chart_1.png"));
        const qsizetype formula = text.indexOf(QString::fromLatin1(kind.reference).arg("formula_1.png"));
        const qsizetype after = text.indexOf("after");
        // The position of "before" must be at least 0 and each next one greater, which also proves
        // that every reference was found.
        EXPECT_TRUE(before >= 0 && before < chart && chart < formula && formula < after)
            << text.toStdString();
        EXPECT_FALSE(text.contains(export_test::obj)) << "no attachment left as a bare character";
    }
    EXPECT_TRUE(
        std::dynamic_pointer_cast<KLPChartViewTextAttachment>(klp_export::attachment_at(*storage, 7)));
}

// Word and OpenDocument files hold each chart and formula as a picture in
// the note's order, as the other programs that read them show it.
TEST_F(ExportRoadTest, WordFilesHoldAPictureOfEachChartAndFormula) {
    // Says where a format keeps its parts: the file with the text, the folder of the pictures, and
    // the XPath of a picture in the text, with the namespaces its prefix needs.
    struct Case {
        KLPActionType type;
        const char* body;
        const char* pictures;
        const char* picture;
        std::vector<std::pair<const char*, const char*>> namespaces;
    };
    const Case cases[] = {
        {KLPActionType::export_docx,
         "word/document.xml",
         "word/media/",
         "//w:drawing",
         {{"w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"}}},
        {KLPActionType::export_odt,
         "content.xml",
         "Pictures/",
         "//draw:image",
         {{"draw", "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"}}},
    };
    // Empty when pandoc is not installed. The checks on the package itself still run then, and
    // only the reading by pandoc is left out.
    const QString pandoc = QStandardPaths::findExecutable(QStringLiteral("pandoc"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        exporter->answered = false;
        const QByteArray file = run(c.type);
        const auto parts = export_test::zip_parts(file);
        // Anchored at the start, so only parts inside the picture folder are counted.
        const QStringList pictures =
            parts.keys().filter(QRegularExpression(QStringLiteral("^") + c.pictures));
        EXPECT_EQ(pictures.size(), 2) << parts.keys().join(", ").toStdString();
        for (const QString& name : pictures) {
            const auto image = plat::Image::from_data(parts.value(name));
            ASSERT_TRUE(image) << name.toStdString();
            EXPECT_GT(ink(image.value()), 0.001) << name.toStdString();
        }
        const export_test::Xml body(parts.value(c.body), c.namespaces);
        // A picture stored in the package but not placed in the text would pass the count above
        // and fail here.
        EXPECT_EQ(body.count(c.picture), 2);
        const QString text = body.text("/");
        EXPECT_TRUE(text.indexOf("before") >= 0 && text.indexOf("before") < text.indexOf("after"));
        // pandoc (a test dependency) reads both pictures between the words.
        if (pandoc.isEmpty())
            continue;
        QTemporaryDir dir;
        // The extension matters, because pandoc tells the input format from it.
        const QString path = dir.filePath(c.type == KLPActionType::export_docx ? "plan.docx" : "plan.odt");
        QFile out(path);
        // The whole file has to be written. It is then closed before the other program opens it,
        // as bytes could still be waiting in the buffer.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
        out.close();
        QProcess reader;
        reader.start(pandoc, {QStringLiteral("-t"), QStringLiteral("gfm"), path});
        // Waits up to a minute, and a reader that ends with an error fails the test instead of
        // giving empty output to the match.
        ASSERT_TRUE(reader.waitForFinished(60000) && reader.exitCode() == 0);
        const QString read = QString::fromUtf8(reader.readAllStandardOutput());
        // As Markdown's images or, given their size, HTML's.
        static const QRegularExpression two_pictures(
            QStringLiteral("before.*(!\\[|<img ).*(!\\[|<img ).*after"),
            QRegularExpression::DotMatchesEverythingOption);
        // The dot has to match line breaks too, since the words and the pictures stand on lines of
        // their own.
        EXPECT_TRUE(two_pictures.match(read).hasMatch()) << read.toStdString();
    }
}

// The note behind a published page: its text and publish name, and the
// errors shown on it.
struct PublishedNote : KLPBaseDocumentInfoProtocol {
    std::shared_ptr<plat::TextStorage> storage = std::make_shared<plat::TextStorage>();
    QString publish_name;
    // Takes messages from both ways of presenting an error. The publishing test waits on this list
    // as one of its two signs that the work has ended.
    QStringList errors;

    QString doc_name() const override { return QStringLiteral("Plan"); }
    std::shared_ptr<KLPTextViewProtocol> doc_text_view() const override { return nullptr; }
    std::shared_ptr<plat::TextStorage> doc_text_storage() const override { return storage; }
    QString doc_publish_web_name() const override { return publish_name; }
    // Keeps the name in memory, so that a later doc_publish_web_name() gives back what publishing
    // saved.
    void doc_save_publish_web_name(const QString& name) override { publish_name = name; }
    void doc_preference_color(plat::UserInterfaceItem*) override {}
    std::optional<plat::Color> document_color_preference() const override { return std::nullopt; }
    void doc_preference_theme(plat::UserInterfaceItem*) override {}
    std::shared_ptr<KLPThemeObjectProtocol> document_theme_preference() const override { return nullptr; }
    bool doc_has_exportable_attachments() const override { return false; }
    QList<std::shared_ptr<plat::TextAttachment>> doc_exportable_attachments() const override { return {}; }
    void doc_present_error(const plat::Error& error) override { errors << error.description; }
    void doc_present_error_string(const QString& message) override { errors << message; }
    std::shared_ptr<plat::Responder> doc_presenting_ui_controller() const override { return nullptr; }
};

// A published page is the HTML export with its pictures inside: the chart
// and the formula reach the publishing service's upload as pictures, and
// no other export started meanwhile takes the page's place.
TEST_F(WebSnapshotTest, APublishedPageHoldsAPictureOfEachChartAndFormula) {
    // The test stores a token, so it is skipped when there is no private keyring to hold it.
    if (!PrivateKeyring::shared().error().isEmpty())
        GTEST_SKIP() << PrivateKeyring::shared().error().toStdString();
    // Done before the controller is asked for an action by its selector further down.
    KLPActions::shared().InitializeActions();
    // Plays both halves of publishing: the first address answers with the URL to upload to, the
    // second accepts the page, and any other path gets 404. The lambda may refer to the server it
    // is passed to, because it runs only when a request comes in.
    net_test::LoopbackHttpsServer server{[&server](const net_test::LoopbackHttpsServer::Request& request) {
        if (request.path == "/svc/web_page_uploader")
            return net_test::LoopbackHttpsServer::Reply{200, server.url("/upload/page").toUtf8(), {}};
        return net_test::LoopbackHttpsServer::Reply{request.path == "/upload/page" ? 200 : 404, {}, {}};
    }};
    KLPPublishConfiguration& configuration = KLPPublishConfiguration::shared();
    // A copy of the shared settings. The line before is a reference, so every assignment below
    // changes them for the whole process until the copy is put back.
    const KLPPublishConfiguration saved = configuration;
    configuration.service_url = QUrl(server.url("/svc"));
    configuration.upload_host = QStringLiteral("127.0.0.1");
    configuration.public_base_url = QUrl(server.url("/pages"));
    // The local server's own certificate has to be accepted, or the HTTPS connection would fail.
    configuration.trusted_roots_pem = server.certificate_pem();
    ASSERT_OK(plat::Keyring::shared().write(configuration.token_key, QStringLiteral("user-token-42")));
    QStringList opened;
    // Records what would have been opened, instead of opening it. An entry here is the sign that
    // publishing succeeded.
    plat::Workspace::setHandler([&opened](const QString& verb, const QList<QUrl>& urls) {
        opened << verb + u' ' + urls.value(0).toString();
        return true;
    });

    const auto published = std::make_shared<PublishedNote>();
    published->storage->setAttributedString(note({chart(), formula()}));
    const auto controller = KLPExportDocumentController::make(published);
    // Returns while the pictures are still to be drawn, which leaves the gap that the text export
    // below is put into.
    controller->doc_create_web_page(nullptr);
    // A text export asked for while the page's pictures are drawn answers at
    // once: it must not become the published page.
    EXPECT_TRUE(controller->performAction(klp_selector_action(KLPSelector::doc_export_text), nullptr));
    // Ends on an error or on an opened page. The outcome is only stored here, because a failing
    // ASSERT would leave the test at once and skip the clean-up below.
    const bool ended =
        pump_until([&] { return !published->errors.isEmpty() || !opened.isEmpty(); }, 4 * kPatientMs);
    // The handler refers to a local list, so it has to go before the test returns by whatever
    // path.
    plat::Workspace::setHandler(nullptr);
    (void)plat::Keyring::shared().remove(configuration.token_key);
    // Together with the token's removal, this leaves the process as it was before the first
    // assertion that can end the test.
    configuration = saved;

    ASSERT_TRUE(ended) << "publishing never ended";
    ASSERT_TRUE(published->errors.isEmpty()) << published->errors.join("; ").toStdString();
    // The page may be opened a little before the controller has finished, so the main queue is run
    // until it reports that it is no longer exporting.
    EXPECT_TRUE(plat::MainQueue::shared().run_until([&] { return !controller->exporting(); }));
    const auto requests = server.requests();
    // Exactly two requests: the first asks where to upload, and the second carries the page in its
    // body.
    ASSERT_EQ(requests.size(), 2u);
    const QByteArray page = requests[1].body;
    // A text export has no embedded pictures, so this count also shows that the export asked for
    // in between did not take the page's place.
    EXPECT_EQ(page.count("<img src=\"data:image/png;base64,"), 2) << page.toStdString();
    EXPECT_TRUE(page.contains("before"));
    EXPECT_TRUE(page.contains("after"));
    // The published note still holds its live chart, and not the picture made for the page.
    EXPECT_TRUE(std::dynamic_pointer_cast<KLPChartViewTextAttachment>(
        klp_export::attachment_at(*published->storage, 7)));
}

} // namespace
