/*
 * Turns a KLPWordDocument into the bytes of a .docx or an .odt archive. For each format a body
 * class walks the blocks once and appends XML to a string, and the public function then wraps it
 * with styles and metadata and hands the parts to zipped. For .docx the body must be written
 * first, because the walk also collects the relationships and numbering instances that other parts
 * are built from. OdtBody instead keeps a stack of open lists, since lists nest in its XML. Style
 * names and picture numbers tie the parts together and must agree wherever they appear.
 */
#include "Orvane/Core/Export/KLPWordDocument.h"

#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Foundation/Zip.h"
#include "Platform/Text/AttributeKeys.h"

#include <QFile>

#include <algorithm>

namespace {

// Text as XML character data: markup characters escaped, and the control
// characters XML 1.0 does not allow left out.
QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        // Both quote characters are escaped too, so the result can stand inside an attribute
        // value, as link targets do. Works on UTF-16 units, so the two halves of a surrogate pair
        // pass through unchanged.
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&apos;");
            break;
        default:
            // Tab and line feed are the control characters that are let through; a carriage return
            // is dropped. The break leaves the switch before the character is added.
            if ((c.unicode() < 0x20 && c != u'\t' && c != u'\n') || c.unicode() == 0xFFFE ||
                c.unicode() == 0xFFFF || c == QChar(plat::AttachmentCharacter))
                break;
            out += c;
        }
    }
    return out;
}

// The most columns of any row of the table, headers included.
qsizetype column_count(const KLPWordTable& table) {
    qsizetype columns = table.headers.size();
    for (const QStringList& row : table.rows)
        columns = std::max(columns, row.size());
    // A table with no headers and no rows still counts as one column, so the writers produce a
    // valid grid and never divide by zero.
    return std::max<qsizetype>(columns, 1);
}

// The archive's bytes: written into a private temporary file, read back and
// removed.
plat::Result<QByteArray> zipped(const QList<plat::ZipEntry>& entries, bool compress = true) {
    const auto folder = plat::Folders::temporary_directory();
    if (!folder)
        return folder.error();
    // A new UUID in the name keeps exports that run at the same time from writing to the same
    // file.
    const QString path = folder.value() + u'/' + plat::new_uuid_string() + QStringLiteral(".zip");
    if (auto written = plat::zip_entries(entries, path, compress); !written)
        return written.error();
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    const QByteArray data = opened ? file.readAll() : QByteArray();
    // The outcome is noted before the file is closed and removed, so the temporary file goes
    // whether or not reading worked. readAll alone cannot tell a failed read from an empty file,
    // hence the look at error().
    const bool read = opened && file.error() == QFileDevice::NoError;
    file.close();
    QFile::remove(path);
    if (!read)
        return plat::Error(QString::fromLatin1(plat::ZipErrorDomain), int(plat::ZipError::Io),
                           QStringLiteral("Couldn't read the archive back."));
    return data;
}

QString points(double value) {
    return QString::number(value, 'f', 2);
}

// MARK: WordprocessingML

const char* const kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// Serves two purposes: it is the namespace of the r: prefix in the document, and the stem of
// relationship types such as "/hyperlink", "/image" and "/styles".
const char* const kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// An inch has 914400 EMU and 72 points, which gives 12700 EMU to a point.
constexpr long kEmuPerPoint = 12700;
// Twips are twentieths of a point, so one list level indents by 36 points, or half an inch.
constexpr int kTwipsPerLevel = 720;
// An A4 page less its two margins of an inch (1440 twips each).
constexpr int kTextWidthTwips = 11906 - 2 * 1440;

// One w:t (or w:tab for each tab) per piece of the text.
QString word_text(const QString& text) {
    QString out;
    // A tab has an element of its own in WordprocessingML, so "a\tb" becomes a w:t, a w:tab and a
    // second w:t. Empty pieces, as between two tabs in a row, write no w:t. The preserve attribute
    // keeps spaces at the ends of a piece, which readers may otherwise strip.
    const QStringList pieces = text.split(u'\t');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            out += QLatin1String("<w:tab/>");
        if (!pieces[i].isEmpty())
            out += QStringLiteral("<w:t xml:space=\"preserve\">%1</w:t>").arg(escaped(pieces[i]));
    }
    return out;
}

// The paragraph properties both Word formats write alike: the styles of
// headings, quotes and code, and the bottom border that draws a rule. Lists
// and body text differ between the formats and are left to each writer.
QString word_block_properties(const KLPWordParagraph& p) {
    // The style ids must match those that docx_styles defines. An empty result means that the
    // paragraph has no properties from here, and DocxBody then sets those of list items itself.
    switch (p.kind) {
    case KLPWordParagraph::Kind::Heading:
        return QStringLiteral("<w:pStyle w:val=\"Heading%1\"/>").arg(p.heading_level);
    case KLPWordParagraph::Kind::Quote:
        return QStringLiteral("<w:pStyle w:val=\"Quote\"/>");
    case KLPWordParagraph::Kind::Code:
        return QStringLiteral("<w:pStyle w:val=\"Code\"/>");
    case KLPWordParagraph::Kind::Rule:
        return QStringLiteral(
            "<w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"1\" w:color=\"auto\"/></w:pBdr>");
    case KLPWordParagraph::Kind::ListItem:
    case KLPWordParagraph::Kind::Body:
        break;
    }
    return {};
}

// Gives an empty string for a run without any formatting, so that no empty w:rPr is written. The
// caller says whether the run is a link, and the Hyperlink id refers to the character style in
// docx_styles.
QString word_run_properties(const KLPWordRun& run, bool link) {
    QString p;
    if (link)
        p += QLatin1String("<w:rStyle w:val=\"Hyperlink\"/>");
    if (run.code)
        p +=
            QLatin1String("<w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\" w:cs=\"Courier New\"/>");
    if (run.bold)
        p += QLatin1String("<w:b/>");
    if (run.italic)
        p += QLatin1String("<w:i/>");
    if (run.strike)
        p += QLatin1String("<w:strike/>");
    // A link's colour and underline are its character style's: written on
    // the run as well, readers take the underline for the text's own.
    return p.isEmpty() ? p : QStringLiteral("<w:rPr>%1</w:rPr>").arg(p);
}

// Builds the content of w:body, and along the way the relationships and list instances that the
// content refers to by id. These three members are complete only after write() has returned, and a
// second call would append everything again.
class DocxBody {
public:
    explicit DocxBody(const KLPWordDocument& document) : m_doc(document) {}

    QString body;
    QStringList relationships;
    QStringList numbering_instances; // w:num elements after the first two

    void write() {
        // Points at the paragraph directly before the current one, and is null at the start and
        // after a table. list_instance uses it to tell whether a numbered list goes on, so a table
        // between two items starts a new instance.
        const KLPWordParagraph* previous = nullptr;
        for (const KLPWordBlock& block : m_doc.blocks) {
            if (block.is_table) {
                write_table(block.table);
                previous = nullptr;
            } else {
                write_paragraph(block.paragraph, previous);
                previous = &block.paragraph;
            }
        }
        // The body's last element must be a paragraph.
        if (m_doc.blocks.isEmpty() || m_doc.blocks.last().is_table)
            body += QLatin1String("<w:p/>");
    }

private:
    // Answers the w:numId for a list item. Bullets share instance 1. Numbered items keep one
    // instance as long as they follow each other, whatever their levels, and anything in between
    // makes the next item open a new one. As a side effect the new w:num is added to
    // numbering_instances, which docx() writes out later.
    int list_instance(const KLPWordParagraph& p, const KLPWordParagraph* previous) {
        if (p.list == KLPWordParagraph::List::Bullet)
            return 1;
        // A numbered list that starts anew starts at its first item's number.
        const bool continues = previous && previous->kind == KLPWordParagraph::Kind::ListItem &&
                               previous->list == KLPWordParagraph::List::Number;
        if (!continues || m_number_instance == 0) {
            // Ids 1 and 2 are fixed in docx_numbering, so the first list made here gets 3 and the
            // next 4. The start override is set for the level of the list's first item: items 1
            // and 2, a body paragraph and then item 3 give a second instance that starts at 3. An
            // unknown number of 0 starts at 1.
            m_number_instance = 3 + int(numbering_instances.size());
            numbering_instances << QStringLiteral(
                                       "<w:num w:numId=\"%1\"><w:abstractNumId w:val=\"1\"/>"
                                       "<w:lvlOverride w:ilvl=\"%2\"><w:startOverride w:val=\"%3\"/>"
                                       "</w:lvlOverride></w:num>")
                                       .arg(m_number_instance)
                                       .arg(p.list_level)
                                       .arg(std::max(1, p.number));
        }
        return m_number_instance;
    }

    void write_paragraph(const KLPWordParagraph& p, const KLPWordParagraph* previous) {
        QString properties = word_block_properties(p);
        QString prefix;
        if (p.kind == KLPWordParagraph::Kind::ListItem) {
            properties = QLatin1String("<w:pStyle w:val=\"ListParagraph\"/>");
            if (p.list == KLPWordParagraph::List::Checkbox) {
                // Checkbox items are not numbered by Word; their box is plain text in front. The
                // indent is therefore set by hand to the value that docx_numbering gives the same
                // level: 720 twips for level 0, 1440 for level 1.
                properties +=
                    QStringLiteral("<w:ind w:left=\"%1\"/>").arg(kTwipsPerLevel * (p.list_level + 1));
                prefix = word_text(p.checked ? QStringLiteral("\u2611 ") : QStringLiteral("\u2610 "));
                // The box has a run of its own, so it does not take on the bold, strikethrough or
                // link of the item's text.
                prefix = QStringLiteral("<w:r>%1</w:r>").arg(prefix);
            } else {
                properties +=
                    QStringLiteral("<w:numPr><w:ilvl w:val=\"%1\"/><w:numId w:val=\"%2\"/></w:numPr>")
                        .arg(p.list_level)
                        .arg(list_instance(p, previous));
            }
        }
        // The properties element has to come first inside w:p, before any run, and is left out
        // when there is nothing to put in it.
        body += QLatin1String("<w:p>");
        if (!properties.isEmpty())
            body += QStringLiteral("<w:pPr>%1</w:pPr>").arg(properties);
        body += prefix;
        for (const KLPWordRun& run : p.runs)
            write_run(run);
        body += QLatin1String("</w:p>");
    }

    void write_run(const KLPWordRun& run) {
        if (run.image >= 0) {
            write_image(run.image);
            return;
        }
        // Both values go in by one call of arg. With chained calls, a "%2" typed in the note's own
        // text would be taken for a placeholder and replaced.
        const QString r = QStringLiteral("<w:r>%1%2</w:r>")
                              .arg(word_run_properties(run, !run.link.isEmpty()), word_text(run.text));
        if (run.link.isEmpty()) {
            body += r;
            return;
        }
        // Each linked run gets a relationship of its own, even when two share an address. The
        // prefixes rIdLink and rIdImage, and the fixed rIdStyles and rIdNumbering, keep the ids in
        // the one relationships part from clashing.
        const QString id = QStringLiteral("rIdLink%1").arg(++m_links);
        // The link is percent-encoded, so it may hold sequences like "%20" that look like
        // placeholders. Filling all three values in one call leaves them alone.
        relationships << QStringLiteral("<Relationship Id=\"%1\" Type=\"%2/hyperlink\" Target=\"%3\" "
                                        "TargetMode=\"External\"/>")
                             .arg(id, QLatin1String(kR), escaped(run.link));
        body += QStringLiteral("<w:hyperlink r:id=\"%1\">%2</w:hyperlink>").arg(id, r);
    }

    // Writes an inline drawing and the relationship it refers to. The relationship is added on
    // each call, so its id stays unique only while a picture is used by one run, as from_text
    // arranges it.
    void write_image(int index) {
        const KLPWordImage& image = m_doc.images[index];
        // Numbers start at 1 here, while indexes start at 0: picture 0 is rIdImage1 and
        // image1.png. docx() names the archive entries by the same rule.
        const int n = index + 1;
        const QString id = QStringLiteral("rIdImage%1").arg(n);
        relationships << QStringLiteral(
                             "<Relationship Id=\"%1\" Type=\"%2/image\" Target=\"media/image%3.png\"/>")
                             .arg(id, QLatin1String(kR))
                             .arg(n);
        // Sizes are whole EMU. A picture 450 points wide and 300 high gives 5715000 by 3810000.
        // The same pair is written twice below, for the inline extent and for the shape itself.
        const long cx = long(image.width * kEmuPerPoint);
        const long cy = long(image.height * kEmuPerPoint);
        body +=
            QStringLiteral(
                "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">"
                "<wp:extent cx=\"%1\" cy=\"%2\"/><wp:docPr id=\"%3\" name=\"Picture %3\"/>"
                "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
                "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
                "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
                "<pic:nvPicPr><pic:cNvPr id=\"%3\" name=\"image%3.png\"/><pic:cNvPicPr/></pic:nvPicPr>"
                "<pic:blipFill><a:blip r:embed=\"%4\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
                "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"%1\" cy=\"%2\"/></a:xfrm>"
                "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
                "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>")
                .arg(cx)
                .arg(cy)
                .arg(n)
                .arg(id);
    }

    void write_table(const KLPWordTable& table) {
        const qsizetype columns = column_count(table);
        body += QLatin1String(
            "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/>"
            "</w:tblPr><w:tblGrid>");
        // Readers lay a table out from its grid: a column without a width
        // is read as empty. The columns share the page's text width.
        const qsizetype width = kTextWidthTwips / std::max<qsizetype>(columns, 1);
        for (qsizetype c = 0; c < columns; ++c)
            body += QStringLiteral("<w:gridCol w:w=\"%1\"/>").arg(width);
        body += QLatin1String("</w:tblGrid>");
        // Writes one row, padded to the full column count, since rows may be shorter than the
        // widest one. A missing cell still gets its w:p, because a w:tc has to contain a
        // paragraph. The header variant is bold and marked with tblHeader, which repeats the row
        // on each page the table runs over.
        const auto row = [&](const QStringList& cells, bool header) {
            body += header ? QLatin1String("<w:tr><w:trPr><w:tblHeader/></w:trPr>") : QLatin1String("<w:tr>");
            for (qsizetype c = 0; c < columns; ++c) {
                const QString text = c < cells.size() ? cells[c] : QString();
                body +=
                    QStringLiteral("<w:tc><w:tcPr><w:tcW w:w=\"%1\" w:type=\"dxa\"/></w:tcPr>"
                                   "<w:p><w:r>%2%3</w:r></w:p></w:tc>")
                        .arg(QString::number(width),
                             header ? QStringLiteral("<w:rPr><w:b/></w:rPr>") : QString(), word_text(text));
            }
            body += QLatin1String("</w:tr>");
        };
        if (!table.headers.isEmpty())
            row(table.headers, true);
        for (const QStringList& cells : table.rows)
            row(cells, false);
        body += QLatin1String("</w:tbl>");
    }

    const KLPWordDocument& m_doc;
    int m_links = 0;
    int m_number_instance = 0;
};

QString docx_styles() {
    QString headings;
    // Given in half-points, so 40 is 20 points. These are the same heading sizes that odf_styles
    // lists in points, and the two should be changed together.
    const int sizes[] = {40, 32, 28, 26, 24, 22};
    for (int level = 1; level <= 6; ++level)
        headings += QStringLiteral(
                        "<w:style w:type=\"paragraph\" w:styleId=\"Heading%1\"><w:name w:val=\"heading %1\"/>"
                        "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
                        "<w:pPr><w:keepNext/><w:spacing w:before=\"240\" w:after=\"80\"/>"
                        "<w:outlineLvl w:val=\"%2\"/></w:pPr><w:rPr><w:b/><w:sz w:val=\"%3\"/></w:rPr>"
                        "</w:style>")
                        .arg(level)
                        .arg(level - 1)
                        .arg(sizes[level - 1]);
    // The ids defined here are the ones DocxBody and the property helpers write: Quote, Code,
    // ListParagraph, Hyperlink, TableGrid and Heading1 to Heading6. Code and ListParagraph set the
    // space after a paragraph to 0, so that the lines of a block or the items of a list sit
    // together.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
               "<w:styles xmlns:w=\"%1\">"
               "<w:docDefaults><w:rPrDefault><w:rPr><w:sz "
               "w:val=\"22\"/></w:rPr></w:rPrDefault></w:docDefaults>"
               "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
               "<w:pPr><w:spacing w:after=\"120\"/></w:pPr></w:style>"
               "%2"
               "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"><w:name w:val=\"Quote\"/>"
               "<w:basedOn w:val=\"Normal\"/><w:pPr><w:ind w:left=\"720\"/><w:pBdr><w:left w:val=\"single\" "
               "w:sz=\"18\" w:space=\"8\" "
               "w:color=\"BFBFBF\"/></w:pBdr></w:pPr><w:rPr><w:i/></w:rPr></w:style>"
               "<w:style w:type=\"paragraph\" w:styleId=\"Code\"><w:name w:val=\"Code\"/>"
               "<w:basedOn w:val=\"Normal\"/><w:pPr><w:spacing w:after=\"0\"/><w:shd w:val=\"clear\" "
               "w:color=\"auto\" w:fill=\"F2F2F2\"/></w:pPr><w:rPr><w:rFonts w:ascii=\"Courier New\" "
               "w:hAnsi=\"Courier New\" w:cs=\"Courier New\"/></w:rPr></w:style>"
               "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:name w:val=\"List Paragraph\"/>"
               "<w:basedOn w:val=\"Normal\"/><w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:style>"
               "<w:style w:type=\"character\" w:styleId=\"Hyperlink\"><w:name w:val=\"Hyperlink\"/>"
               "<w:rPr><w:color w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr></w:style>"
               "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/><w:tblPr>"
               "<w:tblBorders><w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
               "<w:left w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
               "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
               "<w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
               "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
               "<w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/></w:tblBorders>"
               "</w:tblPr></w:style>"
               "</w:styles>")
        .arg(QLatin1String(kW), headings);
}

// Defines two abstract lists, bullets (0) and numbers (1), followed by the instances that point at
// them. The instances collected by DocxBody refer to abstract list 1 and come in ready made, so
// the body has to be written before this is called.
QString docx_numbering(const QStringList& more_instances) {
    const auto levels = [](bool numbered) {
        QString out;
        const QString bullets[] = {QStringLiteral("\u2022"), QStringLiteral("\u25E6"),
                                   QStringLiteral("\u25AA")};
        // The level text holds Word's own placeholder ("%1." numbers an item
        // of the first level), so it must go in by the last formatting step:
        // a later QString::arg would take that placeholder for its own.
        for (int level = 0; level < 9; ++level) {
            // A numbered level shows just its own counter: level index 2 gets "%3.", not a chain
            // such as "1.2.3.". Bullets repeat after three levels, so index 4 uses the second sign
            // again.
            const QString level_text = numbered
                                           ? QLatin1Char('%') + QString::number(level + 1) + QLatin1Char('.')
                                           : bullets[level % 3];
            out += QStringLiteral("<w:lvl w:ilvl=\"%1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"%2\"/>"
                                  "<w:lvlText w:val=\"%3\"/><w:lvlJc w:val=\"left\"/>"
                                  "<w:pPr><w:ind w:left=\"%4\" w:hanging=\"360\"/></w:pPr></w:lvl>")
                       .arg(QString::number(level),
                            numbered ? QStringLiteral("decimal") : QStringLiteral("bullet"), level_text,
                            QString::number(kTwipsPerLevel * (level + 1)));
        }
        return out;
    };
    // The level texts inserted here contain "%1." and the like for Word to read, so all four
    // values must be filled by a single call. The w:num elements follow the abstract lists, as the
    // schema orders them.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
               "<w:numbering xmlns:w=\"%1\">"
               "<w:abstractNum w:abstractNumId=\"0\"><w:multiLevelType w:val=\"hybridMultilevel\"/>%2"
               "</w:abstractNum>"
               "<w:abstractNum w:abstractNumId=\"1\"><w:multiLevelType w:val=\"hybridMultilevel\"/>%3"
               "</w:abstractNum>"
               "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
               "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>%4"
               "</w:numbering>")
        .arg(QLatin1String(kW), levels(false), levels(true), more_instances.join(QString()));
}

// MARK: OpenDocument

const char* const kOdfNamespaces =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
    "xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\" "
    "office:version=\"1.3\"";

// Character data with tabs and spaces as ODF keeps them: readers collapse
// white space, so a space at the start of a paragraph or after another
// space is written as text:s. `after_space` carries whether the paragraph
// so far is empty or ends with a space (true at its start).
QString odf_text(const QString& text, bool& after_space) {
    QString out;
    // Counts spaces that are held back until it is known how many follow each other. While it is
    // above 0, plain is empty, so it does not matter that the two are written out one after the
    // other at the end.
    qsizetype spaces = 0;
    const auto flush = [&] {
        if (spaces > 0)
            out += spaces == 1 ? QStringLiteral("<text:s/>")
                               : QStringLiteral("<text:s text:c=\"%1\"/>").arg(spaces);
        spaces = 0;
    };
    QString plain;
    for (QChar c : text) {
        // The first space after a word is kept as a plain character, and those that follow are
        // counted. "a  b" becomes "a ", one text:s and "b"; three leading spaces become a single
        // text:s with a count of 3.
        if (c == u' ' && after_space) {
            out += escaped(plain);
            plain.clear();
            ++spaces;
            continue;
        }
        flush();
        if (c == u'\t') {
            out += escaped(plain);
            plain.clear();
            out += QLatin1String("<text:tab/>");
            // The tab element counts as content, so a space right after it is written as a plain
            // character.
            after_space = false;
            continue;
        }
        plain += c;
        after_space = c == u' ';
    }
    out += escaped(plain);
    flush();
    return out;
}

// For text that makes up a whole paragraph by itself, such as a table cell: it begins as if after
// a space, so that leading spaces are kept.
QString odf_text(const QString& text) {
    bool after_space = true;
    return odf_text(text, after_space);
}

// The automatic text style of a combination of faces: "T1" to "T15".
QString odf_span_style(const KLPWordRun& run) {
    // Each face is one bit, so bold with strikethrough is 1 + 4 and gives "T5". A run with no face
    // gives an empty name, and the caller then writes no span. odf_automatic_styles decodes the
    // same bits and must keep the same values.
    const int bits = (run.bold ? 1 : 0) | (run.italic ? 2 : 0) | (run.strike ? 4 : 0) | (run.code ? 8 : 0);
    return bits ? QStringLiteral("T%1").arg(bits) : QString();
}

QString odf_automatic_styles() {
    QString out = QStringLiteral("<office:automatic-styles>");
    // All fifteen combinations are written whether the document uses them or not, which saves
    // collecting the used ones first. "T10", for example, is 2 + 8: italic and code.
    for (int bits = 1; bits < 16; ++bits) {
        out += QStringLiteral("<style:style style:name=\"T%1\" style:family=\"text\"><style:text-properties")
                   .arg(bits);
        if (bits & 1)
            out += QLatin1String(" fo:font-weight=\"bold\"");
        if (bits & 2)
            out += QLatin1String(" fo:font-style=\"italic\"");
        if (bits & 4)
            out += QLatin1String(" style:text-line-through-style=\"solid\"");
        if (bits & 8)
            out += QLatin1String(" style:font-name=\"Courier New\" fo:font-family=\"'Courier New'\"");
        out += QLatin1String("/></style:style>");
    }
    out += QLatin1String(
        "<style:style style:name=\"Rule\" style:family=\"paragraph\"><style:paragraph-properties "
        "fo:border-bottom=\"0.5pt solid #000000\" fo:padding=\"0pt\"/></style:style>"
        "<style:style style:name=\"Header\" style:family=\"text\"><style:text-properties "
        "fo:font-weight=\"bold\"/>"
        "</style:style>");
    // Builds one list style with ten levels, more than the nine that list_level can reach. Each
    // level is indented by another half inch, so level 3 has a margin of 1.5in.
    const auto list_style = [](const QString& name, const QString& kind) {
        QString s = QStringLiteral("<text:list-style style:name=\"%1\">").arg(name);
        for (int level = 1; level <= 10; ++level) {
            const QString properties =
                QStringLiteral("<style:list-level-properties text:list-level-position-and-space-mode="
                               "\"label-alignment\"><style:list-level-label-alignment text:label-followed-by="
                               "\"listtab\" fo:text-indent=\"-0.25in\" fo:margin-left=\"%1in\"/>"
                               "</style:list-level-properties>")
                    .arg(0.5 * level);
            if (kind == QLatin1String("number"))
                s += QStringLiteral("<text:list-level-style-number text:level=\"%1\" style:num-suffix=\".\" "
                                    "style:num-format=\"1\">%2</text:list-level-style-number>")
                         .arg(level)
                         .arg(properties);
            else
                s +=
                    QStringLiteral(
                        "<text:list-level-style-bullet text:level=\"%1\" text:bullet-char=\"%2\">%3"
                        "</text:list-level-style-bullet>")
                        .arg(level)
                        .arg(kind == QLatin1String("bullet") ? QStringLiteral("\u2022") : QStringLiteral(" "))
                        .arg(properties);
        }
        return s + QStringLiteral("</text:list-style>");
    };
    // OdtBody::list_style answers these same three names.
    out += list_style(QStringLiteral("LBullet"), QStringLiteral("bullet"));
    out += list_style(QStringLiteral("LNumber"), QStringLiteral("number"));
    out += list_style(QStringLiteral("LCheck"), QStringLiteral("check"));
    return out + QStringLiteral("</office:automatic-styles>");
}

// Named styles, kept in styles.xml, unlike the automatic ones that go into content.xml. In a style
// name "_20_" stands for a space, and the display name holds the readable form. OdtBody refers to
// these names, so a renamed style has to be changed there too.
QString odf_styles() {
    QString headings;
    const double sizes[] = {20, 16, 14, 13, 12, 11};
    for (int level = 1; level <= 6; ++level)
        headings +=
            QStringLiteral("<style:style style:name=\"Heading_20_%1\" style:display-name=\"Heading %1\" "
                           "style:family=\"paragraph\" style:parent-style-name=\"Heading\" "
                           "style:default-outline-level=\"%1\"><style:text-properties fo:font-size=\"%2pt\" "
                           "fo:font-weight=\"bold\"/></style:style>")
                .arg(level)
                .arg(sizes[level - 1]);
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles %1><office:styles>"
               "<style:style style:name=\"Standard\" style:family=\"paragraph\" style:class=\"text\"/>"
               "<style:style style:name=\"Text_20_body\" style:display-name=\"Text body\" "
               "style:family=\"paragraph\" "
               "style:parent-style-name=\"Standard\"><style:paragraph-properties "
               "fo:margin-bottom=\"0.08in\"/>"
               "</style:style>"
               "<style:style style:name=\"Heading\" style:family=\"paragraph\" "
               "style:parent-style-name=\"Standard\" "
               "style:next-style-name=\"Text_20_body\"><style:paragraph-properties fo:margin-top=\"0.17in\" "
               "fo:margin-bottom=\"0.08in\" fo:keep-with-next=\"always\"/></style:style>%2"
               "<style:style style:name=\"Quotations\" style:family=\"paragraph\" "
               "style:parent-style-name=\"Standard\">"
               "<style:paragraph-properties fo:margin-left=\"0.4in\" fo:border-left=\"2pt solid #bfbfbf\" "
               "fo:padding-left=\"0.1in\"/><style:text-properties fo:font-style=\"italic\"/></style:style>"
               "<style:style style:name=\"Preformatted_20_Text\" style:display-name=\"Preformatted Text\" "
               "style:family=\"paragraph\" style:parent-style-name=\"Standard\"><style:paragraph-properties "
               "fo:background-color=\"#f2f2f2\"/><style:text-properties style:font-name=\"Courier New\" "
               "fo:font-family=\"'Courier New'\"/></style:style>"
               "<style:style style:name=\"Internet_20_link\" style:display-name=\"Internet link\" "
               "style:family=\"text\"><style:text-properties fo:color=\"#0563c1\" "
               "style:text-underline-style=\"solid\" "
               "style:text-underline-width=\"auto\" style:text-underline-color=\"font-color\"/></style:style>"
               "</office:styles></office:document-styles>")
        .arg(QLatin1String(kOdfNamespaces), headings);
}

// Builds the content of office:text. Between blocks the innermost item of each open list stays
// unclosed, so that a deeper item that follows can nest inside it. m_open holds the styles of the
// open lists, outermost first, and m_next runs parallel to it, so the two must grow and shrink
// together.
class OdtBody {
public:
    explicit OdtBody(const KLPWordDocument& document) : m_doc(document) {}
    QString body;

    void write() {
        for (const KLPWordBlock& block : m_doc.blocks) {
            if (block.is_table) {
                // A table or an ordinary paragraph must not end up inside a list item, so all open
                // lists are closed before it.
                close_lists(0);
                write_table(block.table);
            } else if (block.paragraph.kind == KLPWordParagraph::Kind::ListItem) {
                write_list_item(block.paragraph);
            } else {
                close_lists(0);
                write_paragraph(block.paragraph);
            }
        }
        // The last list would otherwise stay open, which leaves the XML unbalanced.
        close_lists(0);
    }

private:
    static QString list_style(const KLPWordParagraph& p) {
        switch (p.list) {
        case KLPWordParagraph::List::Bullet:
            return QStringLiteral("LBullet");
        case KLPWordParagraph::List::Number:
            return QStringLiteral("LNumber");
        case KLPWordParagraph::List::Checkbox:
            return QStringLiteral("LCheck");
        }
        return {};
    }

    // Lists nest: each level is a text:list inside the item of the level
    // above it.
    void write_list_item(const KLPWordParagraph& p) {
        const QString style = list_style(p);
        // A list of another kind at the item's level starts a new list there.
        const qsizetype depth = p.list_level + 1;
        // With depth as the item's level plus 1, the entry at depth - 1 is the list that the item
        // would join. For a bullet at level 1 under numbers, closing down to depth 1 leaves the
        // outer item open, and the new bullet list nests in it. At level 0 everything is closed
        // and a separate list begins.
        if (m_open.size() >= depth && m_open[depth - 1] != style)
            close_lists(depth - 1);
        // Coming back from a deeper level closes the nested lists first. The previous item of this
        // level can be ended only after that, since it contains them.
        close_lists(depth);
        if (m_open.size() == depth)
            body += QLatin1String("</text:list-item>");
        // Opens the missing levels one by one. An item that starts at level 2 with no list open
        // gets three nested lists, where the two outer ones hold an item that contains nothing but
        // the next list.
        while (m_open.size() < depth) {
            if (!m_open.isEmpty() && m_item_closed_at == m_open.size())
                body += QLatin1String("<text:list-item>");
            // A nested list of its own kind names its style: without one it
            // would take the outer list's (a bullet under numbers numbered).
            const QString level_style = m_open.size() + 1 < depth ? m_open.value(0, style) : style;
            body += m_open.isEmpty() || level_style != m_open.first()
                        ? QStringLiteral("<text:list text:style-name=\"%1\">").arg(level_style)
                        : QStringLiteral("<text:list>");
            m_open << level_style;
            m_next << 1;
            // The innermost list gets no item here, because the code below opens it and may give
            // it a start value.
            if (m_open.size() < depth)
                body += QLatin1String("<text:list-item>");
        }
        // A numbered list interrupted by something else goes on with its
        // own numbers, not from 1.
        if (p.list == KLPWordParagraph::List::Number && p.number > 0 && p.number != m_next.last())
            body += QStringLiteral("<text:list-item text:start-value=\"%1\">").arg(p.number);
        else
            body += QLatin1String("<text:list-item>");
        // Remembers what the reader will show next, so a start value is written only where the
        // count breaks. A new list expects 1: items 1 and 2 need no value, while a list that
        // resumes at 3 gets text:start-value="3" and then expects 4. An unknown number counts as
        // 1.
        m_next.last() = std::max(1, p.number) + 1;
        QString prefix;
        if (p.list == KLPWordParagraph::List::Checkbox)
            prefix = p.checked ? QStringLiteral("\u2611 ") : QStringLiteral("\u2610 ");
        // The item itself is left open, so that a deeper list can follow inside it; the next item
        // or close_lists ends it.
        body += QStringLiteral("<text:p>%1%2</text:p>").arg(escaped(prefix), runs(p.runs));
        m_item_closed_at = -1;
    }

    // Closes the lists deeper than `depth`.
    void close_lists(qsizetype depth) {
        while (m_open.size() > depth) {
            body += QLatin1String("</text:list-item></text:list>");
            m_open.removeLast();
            m_next.removeLast();
        }
    }

    void write_paragraph(const KLPWordParagraph& p) {
        switch (p.kind) {
        case KLPWordParagraph::Kind::Heading:
            // The level is filled in first and the text last, so a percent sign followed by a
            // digit in the heading is not taken for a placeholder.
            body += QStringLiteral(
                        "<text:h text:style-name=\"Heading_20_%1\" text:outline-level=\"%1\">%2</text:h>")
                        .arg(p.heading_level)
                        .arg(runs(p.runs));
            return;
        case KLPWordParagraph::Kind::Quote:
            body += QStringLiteral("<text:p text:style-name=\"Quotations\">%1</text:p>").arg(runs(p.runs));
            return;
        case KLPWordParagraph::Kind::Code:
            body += QStringLiteral("<text:p text:style-name=\"Preformatted_20_Text\">%1</text:p>")
                        .arg(runs(p.runs));
            return;
        case KLPWordParagraph::Kind::Rule:
            // The line is the bottom border of an empty paragraph. Its style is an automatic one,
            // while the other styles named here come from odf_styles.
            body += QLatin1String("<text:p text:style-name=\"Rule\"/>");
            return;
        default:
            body += QStringLiteral("<text:p text:style-name=\"Text_20_body\">%1</text:p>").arg(runs(p.runs));
        }
    }

    QString runs(const QList<KLPWordRun>& list) const {
        QString out;
        // Shared by all runs of the paragraph, because readers collapse spaces across spans: when
        // one run ends with a space and the next begins with one, the second is written as text:s.
        bool after_space = true;
        for (const KLPWordRun& run : list) {
            if (run.image >= 0) {
                // A picture stands in the line like a character, so a space after it does not
                // follow another space.
                after_space = false;
                const KLPWordImage& image = m_doc.images[run.image];
                out += QStringLiteral(
                           "<draw:frame draw:name=\"Image%1\" text:anchor-type=\"as-char\" "
                           "svg:width=\"%2pt\" svg:height=\"%3pt\"><draw:image "
                           "xlink:href=\"Pictures/image%1.png\" xlink:type=\"simple\" xlink:show=\"embed\" "
                           "xlink:actuate=\"onLoad\"/></draw:frame>")
                           .arg(run.image + 1)
                           .arg(points(image.width), points(image.height));
                continue;
            }
            QString text = odf_text(run.text, after_space);
            const QString style = odf_span_style(run);
            // The span goes on first and the link around it, so the face applies inside the link.
            // Both steps fill their values in one call, since the text and the encoded address may
            // contain percent signs followed by digits.
            if (!style.isEmpty())
                text = QStringLiteral("<text:span text:style-name=\"%1\">%2</text:span>").arg(style, text);
            if (!run.link.isEmpty())
                text = QStringLiteral("<text:a xlink:type=\"simple\" xlink:href=\"%1\" "
                                      "text:style-name=\"Internet_20_link\">%2</text:a>")
                           .arg(escaped(run.link), text);
            out += text;
        }
        return out;
    }

    void write_table(const KLPWordTable& table) {
        const qsizetype columns = column_count(table);
        // A single column element with a repeat count stands for all the columns. The running
        // number gives each table in the document its own name.
        body += QStringLiteral("<table:table table:name=\"Table%1\"><table:table-column "
                               "table:number-columns-repeated=\"%2\"/>")
                    .arg(++m_tables)
                    .arg(columns);
        const auto row = [&](const QStringList& cells, bool header) {
            body += QLatin1String("<table:table-row>");
            for (qsizetype c = 0; c < columns; ++c) {
                // Short rows are padded with empty cells up to the column count. Each cell is a
                // paragraph of its own, so the overload that begins at a paragraph start is used.
                const QString text = odf_text(c < cells.size() ? cells[c] : QString());
                body +=
                    QStringLiteral("<table:table-cell office:value-type=\"string\"><text:p>%1</text:p>"
                                   "</table:table-cell>")
                        .arg(header ? QStringLiteral("<text:span text:style-name=\"Header\">%1</text:span>")
                                          .arg(text)
                                    : text);
            }
            body += QLatin1String("</table:table-row>");
        };
        // The header row is the table's first row, in bold: some readers
        // leave out what a table:table-header-rows element holds.
        if (!table.headers.isEmpty())
            row(table.headers, true);
        for (const QStringList& cells : table.rows)
            row(cells, false);
        body += QLatin1String("</table:table>");
    }

    const KLPWordDocument& m_doc;
    QStringList m_open;
    QList<int> m_next; // the number each open list's next item shows
    qsizetype m_item_closed_at = -1;
    int m_tables = 0;
};

} // namespace

plat::Result<QByteArray> KLPWordWriter::docx(const KLPWordDocument& document) {
    // The walk has to be finished before the parts below are put together: the relationships part
    // and numbering.xml are built from what it collected.
    DocxBody body(document);
    body.write();
    QList<plat::ZipEntry> entries;
    const auto add = [&entries](const QString& name, const QString& xml) {
        entries.append({name, xml.toUtf8()});
    };
    // Declares the type of each part: PNG and relationship files by their extension, the other
    // parts by name. A new XML part needs its own Override here, or readers see it as plain
    // application/xml.
    add(QStringLiteral("[Content_Types].xml"),
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" "
            "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Default Extension=\"png\" ContentType=\"image/png\"/>"
            "<Override PartName=\"/word/document.xml\" "
            "ContentType=\"application/"
            "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
            "<Override PartName=\"/word/styles.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
            "<Override PartName=\"/word/numbering.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
            "<Override PartName=\"/docProps/core.xml\" "
            "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
            "</Types>"));
    // Readers start from this part to find the main document and the core properties.
    add(QStringLiteral("_rels/.rels"),
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"%1/officeDocument\" Target=\"word/document.xml\"/>"
            "<Relationship Id=\"rId2\" "
            "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
            "Target=\"docProps/core.xml\"/></Relationships>")
            .arg(QLatin1String(kR)));
    add(QStringLiteral("docProps/core.xml"),
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
            "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
            "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>%1</dc:title>"
            "</cp:coreProperties>")
            .arg(escaped(document.title)));
    // Targets are relative to the word folder. The ids have to match the r:id and r:embed values
    // that DocxBody wrote into the body.
    add(QStringLiteral("word/_rels/document.xml.rels"),
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rIdStyles\" Type=\"%1/styles\" Target=\"styles.xml\"/>"
            "<Relationship Id=\"rIdNumbering\" Type=\"%1/numbering\" Target=\"numbering.xml\"/>%2"
            "</Relationships>")
            .arg(QLatin1String(kR), body.relationships.join(QString())));
    // The section properties come last in w:body. They set an A4 page with margins of 1440 twips,
    // the same numbers that kTextWidthTwips is computed from, so a change of page or margins has
    // to be made in both places. The body goes in together with the namespaces in one call,
    // because it contains the note's text.
    add(QStringLiteral("word/document.xml"),
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
            "<w:document xmlns:w=\"%1\" xmlns:r=\"%2\" "
            "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">"
            "<w:body>%3<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" "
            "w:right=\"1440\" "
            "w:bottom=\"1440\" w:left=\"1440\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/></w:sectPr>"
            "</w:body></w:document>")
            .arg(QLatin1String(kW), QLatin1String(kR), body.body));
    add(QStringLiteral("word/styles.xml"), docx_styles());
    add(QStringLiteral("word/numbering.xml"), docx_numbering(body.numbering_instances));
    // Every picture is stored under the number that write_image used in its relationship target.
    for (qsizetype i = 0; i < document.images.size(); ++i)
        entries.append({QStringLiteral("word/media/image%1.png").arg(i + 1), document.images[i].png});
    return zipped(entries);
}

plat::Result<QByteArray> KLPWordWriter::odt(const KLPWordDocument& document) {
    // The body is complete after write(), and unlike DocxBody it leaves nothing else behind for
    // the other parts.
    OdtBody body(document);
    body.write();
    // The manifest has to list the parts that make up the document, pictures included. The
    // mimetype entry and the manifest itself are not listed in it.
    QString manifest = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
        "manifest:version=\"1.3\">"
        "<manifest:file-entry manifest:full-path=\"/\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
        "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
        "<manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>");
    for (qsizetype i = 0; i < document.images.size(); ++i)
        manifest += QStringLiteral("<manifest:file-entry manifest:full-path=\"Pictures/image%1.png\" "
                                   "manifest:media-type=\"image/png\"/>")
                        .arg(i + 1);
    manifest += QLatin1String("</manifest:manifest>");

    QList<plat::ZipEntry> entries;
    // The type comes first and stored, so that readers can sniff it.
    entries.append(
        {QStringLiteral("mimetype"), QByteArrayLiteral("application/vnd.oasis.opendocument.text")});
    entries.append({QStringLiteral("META-INF/manifest.xml"), manifest.toUtf8()});
    // The automatic styles must stand before the body that uses them. All three values go in by
    // one call, so that percent signs in the note's text stay as they are.
    entries.append({QStringLiteral("content.xml"),
                    QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content %1>%2"
                                   "<office:body><office:text>%3</office:text></office:body>"
                                   "</office:document-content>")
                        .arg(QLatin1String(kOdfNamespaces), odf_automatic_styles(), body.body)
                        .toUtf8()});
    entries.append({QStringLiteral("styles.xml"), odf_styles().toUtf8()});
    // The title is plain character data here; an empty title gives an empty element.
    entries.append(
        {QStringLiteral("meta.xml"),
         QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-meta "
                        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" office:version=\"1.3\">"
                        "<office:meta><dc:title>%1</dc:title></office:meta></office:document-meta>")
             .arg(escaped(document.title))
             .toUtf8()});
    // These names must equal both the links in the frames and the paths in the manifest above.
    for (qsizetype i = 0; i < document.images.size(); ++i)
        entries.append({QStringLiteral("Pictures/image%1.png").arg(i + 1), document.images[i].png});

    // The first entry must be stored, so the archive is written stored (its
    // parts are small).
    return zipped(entries, false);
}
