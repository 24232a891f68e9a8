// The word-processor and PDF exports, read back by readers of each format.

#include "ExportFixtures.h"
#include "ExportReaders.h"

#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Export/KLPWordDocument.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/Font.h"
#include "Platform/Text/Image.h"
#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/RichTextReader.h"
#include "tests/Support/OffscreenApplication.h"

#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace export_test;

namespace {

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new OffscreenApplicationEnvironment(
    "test_Orvane_Core_Export", OffscreenApplicationEnvironment::Home::Private));

const std::vector<std::pair<const char*, const char*>> kWordNs = {
    {"w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"},
    {"r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"},
    {"a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
    {"rel", "http://schemas.openxmlformats.org/package/2006/relationships"}};
const std::vector<std::pair<const char*, const char*>> kOdfNs = {
    {"office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0"},
    {"text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
    {"table", "urn:oasis:names:tc:opendocument:xmlns:table:1.0"},
    {"draw", "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"},
    {"xlink", "http://www.w3.org/1999/xlink"},
    {"manifest", "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"}};

const char* const kLink = "https://example.com/a?b=1&c=2";

std::shared_ptr<KLPImageTextAttachment> picture() {
    QImage image(8, 6, QImage::Format_ARGB32);
    image.fill(Qt::red);
    auto png = plat::Image::from_qimage(image).png_data();
    return std::make_shared<KLPImageTextAttachment>(plat::FileWrapper::regular_file(png.value(), "red.png"));
}

// A note with every structure the formats must carry.
plat::MutableAttributedString whole_note() {
    return Doc()
        .add("Plan\n", heading(1))
        .add("Buy ")
        .add("fresh", bold())
        .add(" food at ")
        .add("the shop", link(kLink))
        .add(" <now> & then\n")
        .item(dash(), "milk", block(KLPListTypeUnordered))
        .item(dash(), "cream", block(KLPListTypeUnordered, 72))
        .item(number(1), "eggs", block(KLPListTypeOrdered))
        .item(checkbox(true), "paid", block(KLPListTypeCheckbox))
        .attach(table({"A", "B"}, {{"1", "2"}}))
        .add("\n")
        .attach(picture())
        .add("\nEnd")
        .text();
}

bool is_png(const QByteArray& data) {
    return !QImage::fromData(data, "PNG").isNull();
}

} // namespace

TEST(WordExportTest, DocxOpensWithHeadingsListsTableImageAndLink) {
    const auto docx = KLPExportHelper::util_export_docx(whole_note(), "Plan");
    ASSERT_TRUE(docx) << docx.error().description.toStdString();
    const auto parts = zip_parts(docx.value());
    ASSERT_TRUE(parts.contains("word/document.xml"));
    ASSERT_TRUE(parts.contains("[Content_Types].xml"));
    const Xml document(parts.value("word/document.xml"), kWordNs);
    ASSERT_TRUE(document.well_formed());
    const Xml rels(parts.value("word/_rels/document.xml.rels"), kWordNs);
    ASSERT_TRUE(rels.well_formed());
    ASSERT_TRUE(Xml(parts.value("word/styles.xml")).well_formed());
    const Xml numbering(parts.value("word/numbering.xml"), kWordNs);
    ASSERT_TRUE(numbering.well_formed());
    // Numbered levels show their own number ("%1." is Word's placeholder of
    // the first level), and every indent is a number.
    EXPECT_EQ(numbering.texts("//w:abstractNum[w:lvl/w:numFmt/@w:val='decimal']/w:lvl/w:lvlText/@w:val")
                  .mid(0, 3)
                  .join("|"),
              "%1.|%2.|%3.");
    for (const QString& left : numbering.texts("//w:ind/@w:left"))
        EXPECT_GT(left.toInt(), 0) << left.toStdString();

    EXPECT_EQ(document.text("//w:p[w:pPr/w:pStyle/@w:val='Heading1']"), "Plan");
    EXPECT_EQ(document.text("//w:body/w:p//w:r[w:rPr/w:b]/w:t"), "fresh");
    EXPECT_EQ(document.text("//w:hyperlink"), "the shop");
    // The link's look is its character style's: an underline of the run's
    // own reads as the text's underline.
    EXPECT_EQ(document.count("//w:hyperlink/w:r/w:rPr/w:rStyle[@w:val='Hyperlink']"), 1);
    EXPECT_EQ(document.count("//w:hyperlink//w:u"), 0);
    const QString link_id = document.text("//w:hyperlink/@r:id");
    EXPECT_EQ(
        rels.text(QStringLiteral("//rel:Relationship[@Id='%1']/@Target").arg(link_id).toUtf8().constData()),
        kLink);
    EXPECT_TRUE(document.texts("//w:t").join("").contains(" <now> & then"));

    // Lists: two bullet levels, a numbered item, a ticked box.
    EXPECT_EQ(document.texts("//w:p[w:pPr/w:numPr]").join("|"), "milk|cream|eggs");
    EXPECT_EQ(document.texts("//w:p[w:pPr/w:numPr]/w:pPr/w:numPr/w:ilvl/@w:val").join("|"), "0|1|0");
    EXPECT_TRUE(document.text("//w:p[contains(., 'paid')]").startsWith(QStringLiteral("\u2611")));

    EXPECT_EQ(document.count("//w:tbl/w:tr"), 2);
    EXPECT_EQ(document.texts("//w:tbl//w:tc").join("|"), "A|B|1|2");
    // Readers lay cells out by the grid's widths: none may be missing.
    const QStringList widths = document.texts("//w:tbl/w:tblGrid/w:gridCol/@w:w");
    ASSERT_EQ(widths.size(), 2);
    for (const QString& width : widths)
        EXPECT_GT(width.toInt(), 0);

    const QString image_id = document.text("//a:blip/@r:embed");
    const QString target =
        rels.text(QStringLiteral("//rel:Relationship[@Id='%1']/@Target").arg(image_id).toUtf8().constData());
    EXPECT_TRUE(is_png(parts.value("word/" + target))) << target.toStdString();
    EXPECT_EQ(document.texts("//w:t").last(), "End");
}

TEST(WordExportTest, OdtOpensWithHeadingsListsTableImageAndLink) {
    const auto odt = KLPExportHelper::util_export_odt(whole_note(), "Plan");
    ASSERT_TRUE(odt) << odt.error().description.toStdString();
    // Readers find the type in the first entry, stored: at offset 30 of the
    // archive its name, then its bytes.
    EXPECT_EQ(odt.value().mid(30, 8), "mimetype");
    EXPECT_EQ(odt.value().mid(38, 39), "application/vnd.oasis.opendocument.text");

    const auto parts = zip_parts(odt.value());
    const Xml content(parts.value("content.xml"), kOdfNs);
    ASSERT_TRUE(content.well_formed());
    ASSERT_TRUE(Xml(parts.value("styles.xml")).well_formed());
    const Xml manifest(parts.value("META-INF/manifest.xml"), kOdfNs);
    ASSERT_TRUE(manifest.well_formed());

    EXPECT_EQ(content.text("//text:h[@text:outline-level='1']"), "Plan");
    EXPECT_EQ(content.text("//text:a"), "the shop");
    EXPECT_EQ(content.text("//text:a/@xlink:href"), kLink);
    // A single space between words is a character; readers collapse nothing.
    EXPECT_TRUE(content.text("//office:text/text:p[1]").contains("shop <now> & then"));
    // "cream" is nested one level under "milk".
    EXPECT_EQ(content.text("//text:list/text:list-item/text:list/text:list-item/text:p"), "cream");
    EXPECT_EQ(content.texts("//text:list[@text:style-name='LNumber']//text:p").join("|"), "eggs");
    // The header row is the first row: readers leave out header-row groups.
    EXPECT_EQ(content.count("//table:table/table:table-row"), 2);
    EXPECT_EQ(content.texts("//table:table-cell").join("|"), "A|B|1|2");
    const QString href = content.text("//draw:image/@xlink:href");
    EXPECT_TRUE(is_png(parts.value(href))) << href.toStdString();
    EXPECT_EQ(
        manifest.count(
            QStringLiteral("//manifest:file-entry[@manifest:full-path='%1']").arg(href).toUtf8().constData()),
        1);
}

// Numbers go on after a bullet nested under an item, and the nested list is
// a bullet list, not the numbered list's next level.
TEST(WordExportTest, OdtNestedBulletUnderNumbersKeepsEachListsKind) {
    const plat::MutableAttributedString note = Doc()
                                                   .item(number(1), "one", block(KLPListTypeOrdered))
                                                   .item(number(2), "two", block(KLPListTypeOrdered))
                                                   .item(dash(), "sub", block(KLPListTypeUnordered, 72))
                                                   .item(number(3), "three", block(KLPListTypeOrdered))
                                                   .add("between\n")
                                                   .item(number(7), "seven", block(KLPListTypeOrdered))
                                                   .text();
    const auto odt = KLPExportHelper::util_export_odt(note);
    ASSERT_TRUE(odt);
    const Xml content(zip_parts(odt.value()).value("content.xml"), kOdfNs);
    ASSERT_TRUE(content.well_formed());
    EXPECT_EQ(
        content.texts("//office:text/text:list[@text:style-name='LNumber']/text:list-item/text:p").join("|"),
        "one|two|three|seven");
    EXPECT_EQ(content.text("//text:list-item/text:list[@text:style-name='LBullet']/text:list-item/text:p"),
              "sub");
    // "three" follows "two" in the same list; "seven" starts a list of its
    // own at its number.
    EXPECT_EQ(content.count("//office:text/text:list"), 2);
    EXPECT_EQ(content.texts("//text:list-item[@text:start-value]/@text:start-value").join("|"), "7");
}

TEST(WordExportTest, DocIsAWord97BinaryDocument) {
    const QByteArray doc = KLPExportHelper::util_export_doc(whole_note(), "Plan");
    // A compound file whose first stream, right after the header, is the
    // WordDocument stream: its information block, then the text as UTF-16
    // from 0x400, each paragraph ending with 13.
    ASSERT_TRUE(doc.startsWith(QByteArray::fromHex("D0CF11E0A1B11AE1")));
    EXPECT_EQ(doc.size() % 512, 0);
    EXPECT_EQ(doc.mid(512, 4), QByteArray::fromHex("ECA5C100"));
    const quint32 characters = qFromLittleEndian<quint32>(doc.constData() + 512 + 76);
    ASSERT_LT(512 + 0x400 + 2 * qsizetype(characters), doc.size());
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(doc.constData() + 512 + 0x400), characters);
    EXPECT_EQ(text,
              QStringLiteral("Plan\rBuy fresh food at the shop <now> & then\r\u2022\tmilk\r\u2022\tcream\r"
                             "1.\teggs\r\u2611\tpaid\rA\tB\r1\t2\r\rEnd\r"));
    // Control characters that would change the document's structure stay out.
    const QByteArray hostile =
        KLPExportHelper::util_export_doc(Doc().add(QStringLiteral("a\u0007b\u0013c\u000cd")).text());
    const quint32 n = qFromLittleEndian<quint32>(hostile.constData() + 512 + 76);
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(hostile.constData() + 512 + 0x400), n),
              QStringLiteral("abcd\r"));
}

// The .doc reader (Platform/Text: read_doc) on the files our writer makes;
// what other writers make is read in the interop tests.
TEST(DocReaderTest, ReadsTheDocumentsOurWriterMakes) {
    const QByteArray doc = KLPExportHelper::util_export_doc(whole_note(), "Plan");
    const auto text = plat::read_doc(doc);
    ASSERT_TRUE(text) << text.error().description.toStdString();
    const QString& s = text.value().string();
    EXPECT_TRUE(s.startsWith(QStringLiteral("Plan\nBuy fresh food at the shop <now> & then\n")))
        << s.toStdString();
    EXPECT_TRUE(s.endsWith(QStringLiteral("\nEnd"))) << s.toStdString();
    const auto style = text.value()
                           .attributesAtIndex(0)
                           .value(plat::AttributeKey::ParagraphStyle)
                           .to_object_as<plat::ParagraphStyle>();
    ASSERT_TRUE(style);
    EXPECT_EQ(style->headerLevel(), 1);
    const auto font =
        plat::font_of(text.value().attributesAtIndex(s.indexOf(u"fresh")).value(plat::AttributeKey::Font));
    ASSERT_TRUE(font);
    EXPECT_TRUE(font->is_bold());
    EXPECT_FALSE(
        plat::font_of(text.value().attributesAtIndex(s.indexOf(u"food")).value(plat::AttributeKey::Font))
            ->is_bold());
}

TEST(DocReaderTest, DamagedAndForeignFilesEndInAnErrorOrLessText) {
    const QByteArray doc = KLPExportHelper::util_export_doc(whole_note(), "Plan");
    plat::RichTextReadOptions small;
    small.max_bytes = doc.size() - 1;
    const auto too_large = plat::read_doc(doc, small);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().code, int(plat::RichTextError::TooLarge));
    EXPECT_FALSE(plat::read_doc("not a compound file"));
    EXPECT_FALSE(plat::read_doc(QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(600, '\xff')));
    // The encryption flag of the file information block.
    QByteArray encrypted = doc;
    encrypted[512 + 0x0B] = char(encrypted.at(512 + 0x0B) | 0x01);
    EXPECT_FALSE(plat::read_doc(encrypted));
    // Cut short anywhere, or with bytes changed in every part of the file.
    for (qsizetype cut = 0; cut < doc.size(); cut += 256)
        (void)plat::read_doc(doc.left(cut));
    for (qsizetype at = 0; at < doc.size(); at += 7) {
        QByteArray damaged = doc;
        for (qsizetype i = at; i < std::min(doc.size(), at + 4); ++i)
            damaged[i] = char(0xff ^ (i * 37));
        (void)plat::read_doc(damaged);
    }
}

TEST(WordExportTest, MarkupAndControlCharactersInTheNoteStayText) {
    const plat::MutableAttributedString text = Doc()
                                                   .add("a</w:t><w:b/>\x01\x0b"
                                                        "b",
                                                        body())
                                                   .add("x", link("https://e.com/\"><script>"))
                                                   .text();
    const auto docx = KLPExportHelper::util_export_docx(text);
    ASSERT_TRUE(docx);
    const auto parts = zip_parts(docx.value());
    const Xml document(parts.value("word/document.xml"), kWordNs);
    ASSERT_TRUE(document.well_formed());
    EXPECT_EQ(document.texts("//w:t").join(""), "a</w:t><w:b/>bx");
    EXPECT_TRUE(Xml(parts.value("word/_rels/document.xml.rels")).well_formed());

    const auto odt = KLPExportHelper::util_export_odt(text);
    ASSERT_TRUE(odt);
    const Xml content(zip_parts(odt.value()).value("content.xml"), kOdfNs);
    ASSERT_TRUE(content.well_formed());
    EXPECT_EQ(content.text("//office:text"), "a</w:t><w:b/>bx");
}

TEST(WordExportTest, OdtKeepsRunsOfSpacesAndTabs) {
    const auto odt = KLPExportHelper::util_export_odt(Doc().add("  a   b\tc ").text());
    ASSERT_TRUE(odt);
    const Xml content(zip_parts(odt.value()).value("content.xml"), kOdfNs);
    EXPECT_EQ(content.count("//text:tab"), 1);
    // Two leading spaces, then one written and two counted between a and b.
    EXPECT_EQ(content.texts("//text:s/@text:c").join("|"), "2|2");
    EXPECT_EQ(content.text("//text:p"), "a bc ") << "single spaces after letters stay characters";
}

TEST(PdfExportTest, PagesHoldEveryLineOnceInOrder) {
    Doc doc;
    doc.add("Plan\n", heading(1));
    for (int i = 1; i <= 150; ++i)
        doc.add(QStringLiteral("line %1\n").arg(i));
    const auto pdf = KLPExportHelper::util_export_pdf(doc.text(), body(), std::nullopt, "Plan");
    ASSERT_TRUE(pdf) << pdf.error().description.toStdString();
    const QStringList pages = pdf_pages(pdf.value());
    ASSERT_GT(pages.size(), 1);
    EXPECT_TRUE(pages.first().contains("Plan"));
    // Every line once, in order, across the page breaks (white space aside:
    // the reader guesses line breaks from positions).
    QString expected = "Plan";
    for (int i = 1; i <= 150; ++i)
        expected += QStringLiteral("line%1").arg(i);
    EXPECT_EQ(pdf_text(pdf.value()), expected);
}

// What the editor draws with attachments reaches the page as text: list
// markers, table cells; letters that a font joins in a ligature come out as
// their letters; a picture keeps its proportions.
TEST(PdfExportTest, ListMarkersTablesLigaturesAndPicturesReachThePage) {
    AttributeDictionary lato = body();
    if (const auto font = plat::Font::named(QStringLiteral("Lato"), 15))
        lato.insert(Key::Font, plat::font_value(*font));
    const plat::MutableAttributedString text = Doc()
                                                   .add("Lorem exercitation office fluffy\n", lato)
                                                   .item(dash(), "milk", block(KLPListTypeUnordered))
                                                   .item(number(3), "eggs", block(KLPListTypeOrdered))
                                                   .item(checkbox(true), "paid", block(KLPListTypeCheckbox))
                                                   .attach(table({"A", "B"}, {{"1", "2"}}))
                                                   .add("\n")
                                                   .attach(picture())
                                                   .add("\nEnd")
                                                   .text();
    const auto pdf = KLPExportHelper::util_export_pdf(text, body(), std::nullopt, "Plan");
    ASSERT_TRUE(pdf) << pdf.error().description.toStdString();
    const QString all = pdf_text(pdf.value());
    for (const char* piece :
         {"exercitation", "office", "fluffy", "\u2022milk", "3.eggs", "\u2611paid", "AB12", "End"})
        EXPECT_TRUE(all.contains(QString::fromUtf8(piece))) << piece << " in " << all.toStdString();

    // The picture (8 by 6) is drawn at its own size, not the line's width.
    plat::MutableAttributedString printed =
        KLPExportHelper::util_prepare_print_text(text, body(), std::nullopt);
    KLPExportHelper::util_print_attachments(printed, body(), 400);
    const qsizetype at = printed.string().lastIndexOf(QChar(plat::AttachmentCharacter));
    ASSERT_GE(at, 0);
    const auto drawn = printed.attribute(Key::Attachment, at).to_object_as<plat::TextAttachment>();
    ASSERT_TRUE(drawn);
    const plat::Rect bounds = drawn->attachmentBoundsForTextContainer(nullptr, {0, 0, 400, 20}, {0, 0}, at);
    EXPECT_EQ(bounds.width(), 8);
    EXPECT_EQ(bounds.height(), 6);
    EXPECT_FALSE(drawn->image().is_null());
}

namespace {

// A PDF page as its reader shows it: the text, where a piece of it stands
// (in points) and the pixels drawn, at one pixel a point.
struct PdfPage {
    explicit PdfPage(const QByteArray& pdf) {
        buffer.setData(pdf);
        buffer.open(QIODevice::ReadOnly);
        document.load(&buffer);
        text = document.getAllText(0).text();
        const QImage drawn = document.render(0, document.pagePointSize(0).toSize());
        pixels = QImage(drawn.size(), QImage::Format_RGB32);
        pixels.fill(Qt::white); // the page's paper
        QPainter(&pixels).drawImage(0, 0, drawn);
    }
    // Where the first `piece` after `from` stands.
    QRectF where(const QString& piece, qsizetype from = 0) {
        const qsizetype at = text.indexOf(piece, from);
        EXPECT_GE(at, 0) << piece.toStdString() << " in " << text.toStdString();
        return document.getSelectionAtIndex(0, int(at), int(piece.size())).boundingRectangle();
    }
    // Whether anything but white is drawn along the row y from x to x + w.
    bool inked(double x, double y, double w) const {
        for (int i = int(x); i <= int(x + w); ++i)
            if (pixels.pixel(i, int(y)) != qRgb(255, 255, 255))
                return true;
        return false;
    }
    QBuffer buffer;
    QPdfDocument document;
    QString text;
    QImage pixels;
};

} // namespace

// A table is drawn as a table: its cells stay text a reader finds, in rows
// and columns inside ruled lines; a quote has its bar and a code block its
// background, as in the editor.
TEST(PdfExportTest, TablesAreDrawnAsGridsQuotesAndCodeAsInTheEditor) {
    const plat::MutableAttributedString text =
        Doc()
            .add("Trip\n")
            .attach(table({"City", "Days"}, {{"Oslo", "3"}, {"Rome", "12"}}))
            .add("\n")
            .add("\tquoted words\n", quote())
            .add("\tlet x = 1\n", code())
            .add("End")
            .text();
    const auto pdf = KLPExportHelper::util_export_pdf(text, body(), std::nullopt, "Plan");
    ASSERT_TRUE(pdf) << pdf.error().description.toStdString();
    PdfPage page(pdf.value());
    EXPECT_FALSE(page.text.contains(u'|')) << page.text.toStdString();
    const QRectF city = page.where("City"), days = page.where("Days"), oslo = page.where("Oslo"),
                 three = page.where("3"), rome = page.where("Rome");
    // Rows and columns.
    EXPECT_NEAR(city.center().y(), days.center().y(), 1);
    EXPECT_GT(days.left(), city.right());
    EXPECT_NEAR(oslo.left(), city.left(), 1);
    EXPECT_NEAR(three.left(), days.left(), 1);
    EXPECT_GT(rome.top(), oslo.bottom() - 1);
    // Rules between the rows and between the columns, none inside a cell.
    EXPECT_TRUE(page.inked(city.left(), (city.bottom() + oslo.top()) / 2, 2)) << "a rule under the header";
    EXPECT_TRUE(page.inked(oslo.right() + 1, oslo.center().y(), three.left() - oslo.right() - 2))
        << "a rule between the columns";
    EXPECT_FALSE(page.inked(oslo.right() + 2, oslo.center().y(), 1)) << "no ink right after a cell's text";
    // The quote's bar left of its words; the code block's background right of its text.
    const QRectF quoted = page.where("quoted"), code_line = page.where("let");
    EXPECT_TRUE(page.inked(quoted.left() - 30, quoted.center().y(), 25)) << "a quote bar";
    EXPECT_TRUE(page.inked(code_line.right() + 150, code_line.center().y(), 10)) << "a code background";
    EXPECT_FALSE(page.inked(page.where("End").right() + 150, page.where("End").center().y(), 10));
}

TEST(PdfExportTest, LinksLoseTheirLinkAndTakeTheNoteColour) {
    plat::MutableAttributedString text = Doc().add("see ").add("here", link(kLink)).text();
    const plat::Color red = plat::Color::srgb(1, 0, 0);
    const plat::MutableAttributedString printed = KLPExportHelper::util_prepare_print_text(text, body(), red);
    EXPECT_TRUE(printed.attribute(Key::Link, 5).is_null());
    EXPECT_EQ(plat::color_of(printed.attribute(Key::ForegroundColor, 5)), red);
    EXPECT_FALSE(text.attribute(Key::Link, 5).is_null()) << "the note's own text is not changed";
    const plat::MutableAttributedString black =
        KLPExportHelper::util_prepare_print_text(text, body(), std::nullopt);
    EXPECT_EQ(plat::color_of(black.attribute(Key::ForegroundColor, 5)), plat::Color::white(0));
}
