#pragma once

#include "Platform/Foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace plat {
class AttributedString;
}

// A note's text as the blocks a word processor knows: paragraphs (body,
// heading, list item, quote, code, rule) made of styled runs and pictures,
// and tables. The Word and OpenDocument writers turn it into their XML; it is
// read from a copy of the note's text, never from the editor.
struct KLPWordRun {
    QString text;
    bool bold = false;
    bool italic = false;
    bool strike = false;
    bool code = false;
    // A web address; empty for no link.
    QString link;
    // A picture in place of text: the index into KLPWordDocument::images,
    // -1 for a text run.
    int image = -1;
};

struct KLPWordParagraph {
    enum class Kind { Body, Heading, ListItem, Quote, Code, Rule };
    enum class List { Bullet, Number, Checkbox };
    Kind kind = Kind::Body;
    int heading_level = 0; // 1 to 6 for a heading
    List list = List::Bullet;
    int list_level = 0; // 0 for the outermost level
    int number = 0;     // a numbered item's number
    bool checked = false;
    QList<KLPWordRun> runs;
};

struct KLPWordTable {
    QStringList headers;
    QList<QStringList> rows;
};

struct KLPWordImage {
    QByteArray png;
    double width = 0; // points
    double height = 0;
};

struct KLPWordBlock {
    bool is_table = false;
    KLPWordParagraph paragraph;
    KLPWordTable table;
};

struct KLPWordDocument {
    // How wide a page's text is, in points: wider pictures are shown this
    // wide.
    static constexpr double kPictureWidth = 450;

    QString title;
    QList<KLPWordBlock> blocks;
    QList<KLPWordImage> images;

    // The blocks of a note's text: headings from their heading attribute,
    // list items from their list style and symbol, quotes and code blocks
    // from their paragraph styles (without the leading tab), bold, italic,
    // strikethrough, inline code and links from the runs, pictures from image
    // attachments, simple tables as tables, rules, nested notes as
    // "[their text]", files by their names. Other attachments are left out.
    static KLPWordDocument from_text(const plat::AttributedString& text, const QString& title = {});
};

// The writers. Each answers the file's bytes, or the error when the archive
// could not be made.
namespace KLPWordWriter {
// Office Open XML (WordprocessingML, zipped).
plat::Result<QByteArray> docx(const KLPWordDocument& document);
// OpenDocument text (zipped, "mimetype" first and stored).
plat::Result<QByteArray> odt(const KLPWordDocument& document);
// The Word 97 binary document (KLPWordBinaryWriter.cpp): text, headings as
// the built-in heading styles, bold, italic, strikethrough, code in a
// fixed-width font, list items with their markers as text, tables as rows
// of tab-separated cells. Pictures and link addresses are left out.
QByteArray doc(const KLPWordDocument& document);
} // namespace KLPWordWriter
