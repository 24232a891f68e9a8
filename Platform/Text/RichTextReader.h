#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Font.h"
#include "Platform/Text/MutableAttributedString.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plat {

class TextAttachment;

// A table read from rich text: the header cells (empty when the source
// marked none) and the rows of cell texts.
struct RichTextTable {
    QStringList headers;
    std::vector<QStringList> rows;
};

// A picture met in rich text: its bytes when the input holds them (RTF
// picture data, an HTML "data:" address), else the name it refers to (an
// HTML image address, an RTFD package's file name). The reader never opens
// or fetches a name; the hook decides what, if anything, it stands for.
struct RichTextPicture {
    QByteArray data;
    QString name;
};

// How the readers build their text.
struct RichTextReadOptions {
    // The font of text the source gives no font for; its size is the base of
    // relative sizes (headings, "em"). A null font: the system font of 12.
    Font base_font;
    // Makes the attachment that stands for a table (one attachment character
    // in its own paragraph). Without it a table becomes one line per row,
    // its cells separated by tabs.
    std::function<std::shared_ptr<TextAttachment>(const RichTextTable&)> table_attachment;
    // Makes the attachment that stands for a picture (one attachment
    // character where the picture stood). Without it pictures are left out.
    std::function<std::shared_ptr<TextAttachment>(const RichTextPicture&)> picture_attachment;
    // Larger input is refused.
    qsizetype max_bytes = 32LL * 1024 * 1024;
    // Paragraphs the source sets as quotes (HTML's blockquote, the quote
    // styles of word processors) carry RichTextQuoteAttribute, and the lines
    // of preformatted code (HTML's pre, also inside a quote)
    // RichTextCodeAttribute instead.
    bool mark_quotes = false;
};

// On the whole of each quote paragraph, when the options ask for it: true.
inline const QString RichTextQuoteAttribute = QStringLiteral("plat.RichTextQuote");
// On the whole of each line of code, when the options ask for quotes: true.
inline const QString RichTextCodeAttribute = QStringLiteral("plat.RichTextCode");

inline const QString RichTextErrorDomain = QStringLiteral("plat.RichText");
enum class RichTextError { NotReadable = 1, TooLarge = 2 };

// The readers keep what a note's text can hold and nothing else: text in
// paragraphs ending with "\n", fonts (family, size, bold and italic),
// foreground and background colours, underline, strikethrough, links with
// web or mail addresses, and list paragraphs (a paragraph style whose text
// lists say the kind of each level, the item starting with "\t<marker>\t").
// Scripts, styles, forms and embedded objects are left out, and pictures
// too unless the options make attachments of them; no reader ever loads
// anything named by the input (no network, no files).
// Damaged or hostile input gives an error or less text, never a crash.

// HTML as UTF-8 (a charset the document declares is ignored).
Result<MutableAttributedString> read_html(const QByteArray& html, const RichTextReadOptions& options = {});
// RTF (the body of an RTFD package is RTF too).
Result<MutableAttributedString> read_rtf(const QByteArray& rtf, const RichTextReadOptions& options = {});
// Word documents (Office Open XML, a zip archive): paragraphs, headings (by
// style or outline level), lists (by their numbering, markers counted as a
// word processor shows them), bold, italic, underline, strikethrough, links
// (relationships and HYPERLINK fields), tables and the archive's pictures.
// `max_bytes` bounds the archive and each part it inflates.
Result<MutableAttributedString> read_docx(const QByteArray& docx, const RichTextReadOptions& options = {});
// OpenDocument text (a zip archive), read as read_docx reads Word documents.
Result<MutableAttributedString> read_odt(const QByteArray& odt, const RichTextReadOptions& options = {});
// Word 97 binary documents (a compound file): paragraphs, headings (by
// style or outline level), quotes by style, lists (markers as their list
// definitions number them), bold, italic, underline, strikethrough, links
// of HYPERLINK fields and tables as rows of cell texts. Pictures are left
// out; encrypted documents and those of Words before 97 are refused.
Result<MutableAttributedString> read_doc(const QByteArray& doc, const RichTextReadOptions& options = {});

} // namespace plat
