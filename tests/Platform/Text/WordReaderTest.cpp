// The Word (.docx) and OpenDocument (.odt) readers: what word processors
// write becomes paragraphs, headings, list items with their numbers,
// emphasis, links, tables and pictures; damaged and hostile archives end in
// an error or less text, and nothing outside the archive is read.

#include "Platform/Text/RichTextReader.h"

#include "Platform/Foundation/Zip.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/Font.h"
#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/TextAttachment.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <random>

namespace word_reader_test {

using plat::AttributedString;

// A zip archive of `entries`, as bytes.
QByteArray archive(const QList<plat::ZipEntry>& entries) {
    // The temporary directory is deleted when this function returns, so the bytes are read out in
    // full first. The file object is declared after the directory and is therefore destroyed, and
    // closed, before it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    EXPECT_TRUE(plat::zip_entries(entries, path));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

const char* const kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const char* const kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Wraps a body in a small package. The numbering and styles parts are written even when their
// arguments are empty, so that the relationships rN and rS always lead to a part. `rels` holds
// finished Relationship elements placed next to those two, so their ids must differ. The arguments
// go into the XML unescaped.
QByteArray docx(const QByteArray& body, const QByteArray& rels = {}, const QByteArray& numbering = {},
                const QByteArray& styles = {}, const QList<plat::ZipEntry>& more = {}) {
    // The root relationships lead to word/document.xml, and that part's own relationships lead on
    // to the rest. Targets there are relative to the word folder: numbering.xml means
    // word/numbering.xml.
    QList<plat::ZipEntry> entries{
        {QStringLiteral("_rels/.rels"),
         "<?xml version=\"1.0\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"word/document.xml\"/></Relationships>"},
        {QStringLiteral("word/document.xml"),
         QByteArray("<?xml version=\"1.0\"?><w:document xmlns:w=\"") + kW + "\" xmlns:r=\"" + kR +
             "\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/"
             "main\"><w:body>" +
             body + "</w:body></w:document>"},
        {QStringLiteral("word/_rels/document.xml.rels"),
         "<?xml version=\"1.0\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rN\" Type=\"" +
             QByteArray(kR) + "/numbering\" Target=\"numbering.xml\"/><Relationship Id=\"rS\" Type=\"" + kR +
             "/styles\" Target=\"styles.xml\"/>" + rels + "</Relationships>"},
        {QStringLiteral("word/numbering.xml"), QByteArray("<?xml version=\"1.0\"?><w:numbering xmlns:w=\"") +
                                                   kW + "\">" + numbering + "</w:numbering>"},
        {QStringLiteral("word/styles.xml"),
         QByteArray("<?xml version=\"1.0\"?><w:styles xmlns:w=\"") + kW + "\">" + styles + "</w:styles>"},
    };
    // Extra entries keep the name they are given, so a picture that a relationship calls
    // media/p.png has to be passed as word/media/p.png.
    entries << more;
    return archive(entries);
}

const char* const kOdfNs = "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                           "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
                           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                           "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
                           "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
                           "xmlns:xlink=\"http://www.w3.org/1999/xlink\"";

QByteArray odt(const QByteArray& body, const QByteArray& automatic_styles = {},
               const QList<plat::ZipEntry>& more = {}) {
    QList<plat::ZipEntry> entries{
        {QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text"},
        {QStringLiteral("content.xml"), QByteArray("<?xml version=\"1.0\"?><office:document-content ") +
                                            kOdfNs + "><office:automatic-styles>" + automatic_styles +
                                            "</office:automatic-styles><office:body><office:text>" + body +
                                            "</office:text></office:body></office:document-content>"},
    };
    entries << more;
    return archive(entries);
}

// The text with paragraph kinds: "#2 " before a level-2 heading's text, and
// the list markers as the reader writes them ("\t1.\t").
QString paragraphs(const AttributedString& text) {
    // After "a\n" the loop runs once more with start equal to the size, so a last empty paragraph
    // shows: the result is "a|". An empty text gives an empty string.
    QString out;
    const QString& s = text.string();
    qsizetype start = 0;
    while (start <= s.size()) {
        qsizetype end = s.indexOf(u'\n', start);
        if (end < 0)
            end = s.size();
        // A paragraph's style is taken from its first character. At the very end of the text there
        // is no character to ask about, so an empty last paragraph gets no prefix.
        const auto style = start < s.size() ? text.attribute(plat::AttributeKey::ParagraphStyle, start)
                                                  .to_object_as<plat::ParagraphStyle>()
                                            : nullptr;
        if (style && style->headerLevel() > 0)
            out += QStringLiteral("#%1 ").arg(style->headerLevel());
        // The number after L is how many lists enclose the paragraph, so an item of a list within
        // a list reads "L2".
        if (style && !style->textLists().empty())
            out += QStringLiteral("L%1").arg(style->textLists().size());
        QString line = s.mid(start, end - start);
        line.replace(QChar(plat::AttachmentCharacter), QStringLiteral("<pic>"));
        out += line;
        if (end >= s.size())
            break;
        out += u'|';
        start = end + 1;
    }
    return out;
}

// Tests the first character of the first place where the word occurs, so a test has to pick a word
// that is not found earlier in the text. A place without a font counts as not bold.
bool bold_at(const AttributedString& text, const QString& word) {
    const auto font = plat::font_of(text.attribute(plat::AttributeKey::Font, text.string().indexOf(word)));
    return font && font->is_bold();
}
bool italic_at(const AttributedString& text, const QString& word) {
    const auto font = plat::font_of(text.attribute(plat::AttributeKey::Font, text.string().indexOf(word)));
    return font && font->is_italic();
}
QString link_at(const AttributedString& text, const QString& word) {
    const auto url = plat::link_url(text.attribute(plat::AttributeKey::Link, text.string().indexOf(word)));
    return url ? url->toString() : QString();
}

// A table maker that records the tables.
struct Tables {
    std::vector<plat::RichTextTable> seen;
    std::vector<QByteArray> pictures;
    // The handlers hold a pointer to this object, so it must outlive the read and must not be
    // moved meanwhile.
    plat::RichTextReadOptions options() {
        plat::RichTextReadOptions o;
        o.table_attachment = [this](const plat::RichTextTable& table) {
            seen.push_back(table);
            return std::make_shared<plat::TextAttachment>();
        };
        o.picture_attachment = [this](const plat::RichTextPicture& picture) {
            pictures.push_back(picture.data);
            return std::make_shared<plat::TextAttachment>();
        };
        return o;
    }
};

} // namespace word_reader_test

using namespace word_reader_test;

TEST(WordReaderTest, DocxParagraphsHeadingsListsEmphasisLinksTablesAndPictures) {
    // Three lists share the definition 7. List 3 takes it as it stands, list 4 changes level 1 to
    // bullets, and list 5 starts level 0 at 7.
    const QByteArray numbering =
        "<w:abstractNum w:abstractNumId=\"7\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt "
        "w:val=\"decimal\"/></w:lvl><w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"decimal\"/></w:lvl></w:abstractNum>"
        "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"7\"/></w:num>"
        // The same list's levels as bullets, a level defined in its override.
        "<w:num w:numId=\"4\"><w:abstractNumId w:val=\"7\"/><w:lvlOverride w:ilvl=\"1\"><w:lvl w:ilvl=\"1\">"
        "<w:numFmt w:val=\"bullet\"/></w:lvl></w:lvlOverride></w:num>"
        "<w:num w:numId=\"5\"><w:abstractNumId w:val=\"7\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride "
        "w:val=\"7\"/></w:lvlOverride></w:num>";
    // A heading known by its style's name, whatever its id; a list paragraph
    // style that carries the numbering.
    const QByteArray styles = "<w:style w:styleId=\"Titre2\"><w:name w:val=\"heading 2\"/></w:style>"
                              "<w:style w:styleId=\"Numbered\"><w:name w:val=\"Numbered\"/><w:pPr><w:numPr>"
                              "<w:numId w:val=\"3\"/></w:numPr></w:pPr></w:style>";
    const QByteArray rels = "<Relationship Id=\"rL\" Type=\"" + QByteArray(kR) +
                            "/hyperlink\" Target=\"https://example.com/a\" TargetMode=\"External\"/>"
                            "<Relationship Id=\"rP\" Type=\"" +
                            kR + "/image\" Target=\"media/p.png\"/>";
    // A val of 0 turns bold off, so " it" is italic only. Spaces at the ends of a run count
    // because of xml:space. A field is spread over runs: the instruction between begin and
    // separate gives the link, and the runs between separate and end give the shown text. The item
    // "one" has no numbering of its own and gets list 3 from its paragraph style, at level 0
    // because the style names no level.
    const QByteArray body =
        "<w:p><w:pPr><w:pStyle w:val=\"Titre2\"/></w:pPr><w:r><w:t>Steps</w:t></w:r></w:p>"
        "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>bold</w:t></w:r><w:r><w:rPr><w:b w:val=\"0\"/><w:i/></w:rPr>"
        "<w:t xml:space=\"preserve\"> it</w:t></w:r><w:r><w:t xml:space=\"preserve\"> and </w:t></w:r>"
        "<w:hyperlink r:id=\"rL\"><w:r><w:t>site</w:t></w:r></w:hyperlink>"
        "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r><w:r><w:fldChar "
        "w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> HYPERLINK \"https://example.com/f\" "
        "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>field</w:t></w:r>"
        "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:t xml:space=\"preserve\"> "
        "after</w:t></w:r></w:p>"
        "<w:p><w:pPr><w:pStyle w:val=\"Numbered\"/></w:pPr><w:r><w:t>one</w:t></w:r></w:p>"
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId "
        "w:val=\"3\"/></w:numPr></w:pPr><w:r><w:t>two</w:t>"
        "</w:r></w:p>"
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"1\"/><w:numId "
        "w:val=\"4\"/></w:numPr></w:pPr><w:r><w:t>sub</w:t>"
        "</w:r></w:p>"
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId "
        "w:val=\"3\"/></w:numPr></w:pPr><w:r><w:t>three</w:t>"
        "</w:r></w:p>"
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId "
        "w:val=\"5\"/></w:numPr></w:pPr><w:r><w:t>seven</w:t>"
        "</w:r></w:p>"
        "<w:tbl><w:tr><w:trPr><w:tblHeader/></w:trPr><w:tc><w:p><w:r><w:t>A</w:t></w:r></w:p></"
        "w:tc><w:tc><w:p>"
        "<w:r><w:t>B</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:p><w:r><w:t>1</w:t></w:r></w:p><w:p><w:r>"
        "<w:t>more</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
        "<w:p><w:r><w:drawing><a:graphic><a:graphicData><a:blip r:embed=\"rP\"/></a:graphicData></a:graphic>"
        "</w:drawing></w:r><w:r><w:t>end</w:t></w:r></w:p>"
        // Deleted text is not the document's.
        "<w:p><w:del><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>";
    Tables tables;
    const auto text = plat::read_docx(
        docx(body, rels, numbering, styles, {{QStringLiteral("word/media/p.png"), QByteArray("PNGDATA")}}),
        tables.options());
    ASSERT_TRUE(text) << text.error().description.toStdString();
    const AttributedString& t = text.value();
    // "one" and "two" count 1 and 2 in list 3. The bullet "sub" belongs to list 4 and does not
    // restart list 3, so "three" gets 3, while list 5 begins at its override, 7. The first "<pic>"
    // is the table, a paragraph of its own; the second is the picture, in one paragraph with
    // "end". No "|" follows, so the paragraph with only deleted text leaves nothing behind.
    EXPECT_EQ(paragraphs(t), QStringLiteral("#2 Steps|bold it and site field after|L1\t1.\tone|L1\t2.\ttwo|"
                                            "L2\t\u2022\tsub|L1\t3.\tthree|L1\t7.\tseven|<pic>|<pic>end"));
    EXPECT_TRUE(bold_at(t, "bold"));
    EXPECT_FALSE(bold_at(t, " it"));
    EXPECT_TRUE(italic_at(t, " it"));
    EXPECT_EQ(link_at(t, "site"), "https://example.com/a");
    EXPECT_EQ(link_at(t, "field"), "https://example.com/f");
    EXPECT_EQ(link_at(t, " after"), "");
    ASSERT_EQ(tables.seen.size(), 1u);
    EXPECT_EQ(tables.seen[0].headers, (QStringList{"A", "B"}));
    ASSERT_EQ(tables.seen[0].rows.size(), 1u);
    // Rows are as wide as the table; a cell's paragraphs join with spaces.
    EXPECT_EQ(tables.seen[0].rows[0], (QStringList{"1 more", ""}));
    EXPECT_EQ(tables.pictures, std::vector<QByteArray>{"PNGDATA"});
}

TEST(WordReaderTest, OdtParagraphsHeadingsListsEmphasisLinksTablesAndPictures) {
    // T2 sets only italic and names T1 as its parent, so text in T2 must be bold through
    // inheritance. Level 2 of the list style asks for a hyphen, yet the expected marker is the
    // round bullet that the reader writes.
    const QByteArray styles =
        "<style:style style:name=\"T1\" style:family=\"text\"><style:text-properties "
        "fo:font-weight=\"bold\"/>"
        "</style:style><style:style style:name=\"T2\" style:family=\"text\" style:parent-style-name=\"T1\">"
        "<style:text-properties fo:font-style=\"italic\"/></style:style>"
        "<text:list-style style:name=\"N\"><text:list-level-style-number text:level=\"1\" "
        "style:num-format=\"1\"/>"
        "<text:list-level-style-bullet text:level=\"2\" text:bullet-char=\"-\"/></text:list-style>";
    // Plain spaces in a row count as one in OpenDocument, while text:s with a count of 2 adds two
    // that stay. The inner list names no style and takes level 2 of the outer list's. The third
    // list continues the one with the id "first", and the item after it sets its own number. The
    // frame holds two forms of one picture, of which the first is wanted and is the only one in
    // the archive.
    const QByteArray body =
        "<text:h text:outline-level=\"2\">Steps</text:h>"
        "<text:p><text:span text:style-name=\"T1\">bold</text:span>  <text:span "
        "text:style-name=\"T2\">both</text:span>"
        "<text:s text:c=\"2\"/><text:a xlink:href=\"https://example.com/a\">site</text:a><text:tab/>x"
        "<text:note><text:note-body><text:p>note</text:p></text:note-body></text:note></text:p>"
        "<text:list xml:id=\"first\" "
        "text:style-name=\"N\"><text:list-item><text:p>one</text:p></text:list-item>"
        "<text:list-item><text:p>two</text:p><text:list><text:list-item><text:p>sub</text:p></text:list-item>"
        "</text:list></text:list-item></text:list>"
        "<text:p>between</text:p>"
        "<text:list text:continue-list=\"first\" text:style-name=\"N\"><text:list-item><text:p>three</text:p>"
        "</text:list-item></text:list>"
        "<text:list text:style-name=\"N\"><text:list-item text:start-value=\"7\"><text:p>seven</text:p>"
        "</text:list-item></text:list>"
        "<table:table><table:table-header-rows><table:table-row><table:table-cell><text:p>A</text:p>"
        "</table:table-cell><table:table-cell><text:p>B</text:p></table:table-cell></table:table-row>"
        "</table:table-header-rows><table:table-row><table:table-cell><text:p>1</text:p></table:table-cell>"
        "<table:table-cell table:number-columns-repeated=\"1000\"/></table:table-row></table:table>"
        "<text:p><draw:frame><draw:image xlink:href=\"Pictures/p.png\"/><draw:image "
        "xlink:href=\"Pictures/fallback.png\"/></draw:frame>end</text:p>";
    Tables tables;
    const auto text = plat::read_odt(
        odt(body, styles, {{QStringLiteral("Pictures/p.png"), QByteArray("PNGDATA")}}), tables.options());
    ASSERT_TRUE(text) << text.error().description.toStdString();
    const AttributedString& t = text.value();
    // "bold" and "both" have one space between them, "both" and "site" two, and the note's text
    // does not appear. "three" gets 3 because the continued list had reached 2, even with a plain
    // paragraph in between.
    EXPECT_EQ(paragraphs(t),
              QStringLiteral("#2 Steps|bold both  site\tx|L1\t1.\tone|L1\t2.\ttwo|L2\t\u2022\tsub|"
                             "between|L1\t3.\tthree|L1\t7.\tseven|<pic>|<pic>end"));
    EXPECT_TRUE(bold_at(t, "bold"));
    EXPECT_TRUE(bold_at(t, "both"));
    EXPECT_TRUE(italic_at(t, "both"));
    EXPECT_FALSE(italic_at(t, "bold"));
    EXPECT_EQ(link_at(t, "site"), "https://example.com/a");
    ASSERT_EQ(tables.seen.size(), 1u);
    EXPECT_EQ(tables.seen[0].headers, (QStringList{"A", "B"}));
    ASSERT_EQ(tables.seen[0].rows.size(), 1u);
    // The empty cell repeated 1000 times shrinks to the table's width of two columns, which leaves
    // one empty string after "1".
    EXPECT_EQ(tables.seen[0].rows[0], (QStringList{"1", ""}));
    EXPECT_EQ(tables.pictures, std::vector<QByteArray>{"PNGDATA"});
}

// Where a result is cast to void, the test asks only that the reader returns without a crash; an
// error and some text are both accepted.
TEST(WordReaderTest, DamagedAndHostileArchivesEndInAnErrorOrLessText) {
    // Not an archive, an archive without the document, a document of another
    // kind, and a limit smaller than the archive.
    EXPECT_FALSE(plat::read_docx("not a zip"));
    EXPECT_FALSE(plat::read_odt("not a zip"));
    EXPECT_FALSE(plat::read_docx(archive({{QStringLiteral("a.txt"), "x"}})));
    EXPECT_FALSE(plat::read_odt(archive({{QStringLiteral("content.xml"), "<a/>"}})));
    // A zip entry takes at least 30 bytes for its local header and 46 in the central directory, so
    // five parts come to 380 bytes or more before any content, well over this limit.
    plat::RichTextReadOptions small;
    small.max_bytes = 100;
    const auto too_large = plat::read_docx(docx("<w:p><w:r><w:t>x</w:t></w:r></w:p>"), small);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().code, int(plat::RichTextError::TooLarge));

    // An entity that names a file, and one that grows a billion-fold: no
    // file is read, and the reader ends.
    QTemporaryDir dir;
    // The file really exists and can be read, so finding no "SECRET" in the output says something.
    // Closing it writes out what was buffered.
    QFile secret(dir.filePath(QStringLiteral("secret.txt")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("SECRET");
    secret.close();
    // Entity x points at the file by its encoded URL, so that odd characters in the path do not
    // upset the quoted string. The others grow in steps of ten: a is 10 letters, b 100, c 1,000
    // and e 10,000.
    const QByteArray xxe = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"" +
                           QUrl::fromLocalFile(secret.fileName()).toEncoded() +
                           "\"><!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                           "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY e "
                           "\"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>";
    // The XML is put together here and not by odt(), because a DOCTYPE has to stand before the
    // root element.
    const auto hostile = plat::read_odt(archive(
        {{QStringLiteral("content.xml"), xxe + "<office:document-content " + kOdfNs +
                                             "><office:body><office:text><text:p>&x;&e;&e;&e;ok</text:p>"
                                             "</office:text></office:body></office:document-content>"}}));
    if (hostile) {
        EXPECT_FALSE(hostile.value().string().contains(QStringLiteral("SECRET")));
        EXPECT_LT(hostile.value().length(), 100000);
    }
    // Pictures and parts named outside the archive are never read.
    Tables tables;
    const auto outside =
        plat::read_docx(docx("<w:p><w:r><w:drawing><a:blip r:embed=\"rP\"/></w:drawing></w:r></w:p>",
                             "<Relationship Id=\"rP\" Type=\"" + QByteArray(kR) + "/image\" Target=\"../../" +
                                 QFile::encodeName(secret.fileName()) + "\"/>"),
                        tables.options());
    ASSERT_TRUE(outside);
    EXPECT_TRUE(tables.pictures.empty());

    // Nesting past any sensible depth, and random damage to a sound archive.
    QByteArray deep;
    // Each round opens two elements, so the paragraph lies 10,000 levels further down. A reader
    // that calls itself once for each level could run out of stack here.
    for (int i = 0; i < 5000; ++i)
        deep += "<w:sdt><w:sdtContent>";
    (void)plat::read_docx(docx(deep + "<w:p><w:r><w:t>deep</w:t></w:r></w:p>"));
    // The two counts ask for 99,999,999 spaces and as many cells, yet the text read must stay
    // under 5000 characters. The same bytes are then the base for the random damage.
    const QByteArray sound = odt(
        "<text:list><text:list-item><text:p>a<text:s text:c=\"99999999\"/>b</text:p></text:list-item>"
        "</text:list><table:table><table:table-row><table:table-cell "
        "table:number-columns-repeated=\"99999999\"><text:p>c</text:p></table:table-cell></table:table-row>"
        "</table:table>");
    const auto read = plat::read_odt(sound);
    ASSERT_TRUE(read);
    EXPECT_LT(read.value().length(), 5000);
    // A fixed seed makes mt19937 give the same numbers in each run, so the same places and values
    // are drawn for an archive of the same size.
    std::mt19937 random(11);
    for (int i = 0; i < 200; ++i) {
        // Each round begins from the undamaged bytes, so damage does not pile up and at most eight
        // bytes differ.
        QByteArray damaged = sound;
        for (int j = 0; j < 8; ++j)
            damaged[int(random() % damaged.size())] = char(random());
        (void)plat::read_odt(damaged);
        (void)plat::read_docx(damaged);
    }
}
