#pragma once

// Private to the rich-text readers (HtmlReader.cpp, RtfReader.cpp,
// WordReader.cpp).

#include "Platform/Text/RichTextReader.h"

#include <QHash>
#include <QUrl>

namespace plat {

struct TextList;

// The character style a reader is in at a point of its input.
struct RichTextStyle {
    QString family;  // empty: the base font's
    double size = 0; // points; 0: the base font's
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    std::optional<Color> foreground;
    std::optional<Color> background;
    std::optional<QUrl> link;
};

// Collects styled text paragraph by paragraph and makes the attributed
// string at the end.
class RichTextBuilder {
public:
    explicit RichTextBuilder(const RichTextReadOptions& options);

    double baseSize() const { return m_base.point_size(); }
    // Appends text; a "\n" in it ends the paragraph.
    void append(const QString& text, const RichTextStyle& style);
    // Ends the paragraph unless nothing was written since the last end.
    void endParagraph(const RichTextStyle& style);
    bool atParagraphStart() const;
    // How much text is written so far (UTF-16 units).
    Index length() const { return m_text.length(); }
    // The text lists of the paragraph being written (empty: no list); read
    // when the paragraph ends.
    void setParagraphLists(std::vector<TextList> lists);
    // The heading level (1 to 6, 0 none) of the paragraph being written.
    void setParagraphHeaderLevel(int level) { m_header_level = level; }
    // Whether the paragraphs ended from now on are quotes; kept until changed.
    void setQuote(bool quote) { m_quote = quote; }
    // Whether the paragraphs ended from now on are lines of code (which a
    // quote around them leaves code); kept until changed.
    void setCode(bool code) { m_code = code; }
    // A picture where the text stands, through the options' hook; nothing
    // without one or when it makes no attachment.
    void appendPicture(const RichTextPicture& picture, const RichTextStyle& style);
    bool makesPictures() const { return bool(m_options.picture_attachment); }
    // A table in a paragraph of its own.
    void appendTable(const RichTextTable& table, const RichTextStyle& style);
    MutableAttributedString finish();

    // Only web and mail addresses become links.
    static std::optional<QUrl> linkFor(const QString& address);

private:
    AttributeDictionary attributesFor(const RichTextStyle& style);
    Font fontFor(const RichTextStyle& style);
    void closeParagraph();

    RichTextReadOptions m_options;
    Font m_base;
    MutableAttributedString m_text;
    Index m_paragraph_start = 0;
    std::vector<TextList> m_lists;
    int m_header_level = 0;
    bool m_quote = false;
    bool m_code = false;
    QHash<QString, Font> m_fonts;
};

// Whether a paragraph style's name (or Word's style id) is one that word
// processors set quotes in: "Quote", "Quotations", "Block Text", "Intense
// Quote", spelt as the formats spell them ("Block_20_Text" in OpenDocument).
bool rich_text_quote_style(QString name);

// A colour from a CSS or HTML colour text ("#rgb", "#rrggbb", "rgb(r, g, b)",
// a named colour); nothing when unreadable or transparent.
std::optional<Color> rich_text_color(const QString& text);

} // namespace plat
