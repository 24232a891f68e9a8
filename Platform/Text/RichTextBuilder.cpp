/*
 * Builds an attributed string from the text, pictures and tables a reader supplies in order.
 * Characters get font, colour and link attributes as they are appended. List, heading, quote and
 * code marks go on a whole paragraph when closeParagraph() ends it, from whatever the setters last
 * left. m_paragraph_start marks where the open paragraph begins and moves only there. finish()
 * moves the text out, so it has to be the last call.
 */
#include "Platform/Text/RichTextBuilder.h"

#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/TextAttachment.h"

#include <QColor>
#include <QRegularExpression>

namespace plat {

// Drops spaces and case, then compares the whole name: "Block_20_Text" and "Block Text" both
// become "blocktext", while "Quote 2" becomes "quote2" and does not count.
bool rich_text_quote_style(QString name) {
    name.replace(QStringLiteral("_20_"), QString());
    name.remove(u' ');
    name = name.toLower();
    return name == u"quote" || name == u"quotations" || name == u"blocktext" || name == u"blockquote" ||
           name == u"intensequote";
}

RichTextBuilder::RichTextBuilder(const RichTextReadOptions& options)
    : m_options(options), m_base(options.base_font.is_null() ? Font::system(12) : options.base_font) {}

bool RichTextBuilder::atParagraphStart() const {
    return m_text.length() == m_paragraph_start;
}

// Unlike the heading level, which closeParagraph() clears, the lists stay for later paragraphs
// until set again.
void RichTextBuilder::setParagraphLists(std::vector<TextList> lists) {
    m_lists = std::move(lists);
}

void RichTextBuilder::append(const QString& text, const RichTextStyle& style) {
    if (text.isEmpty())
        return;
    const AttributeDictionary attributes = attributesFor(style);
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype end = text.indexOf(u'\n', from);
        const qsizetype stop = end < 0 ? text.size() : end + 1;
        // Each piece takes its line break along, so the paragraph's attributes cover it: "a\nb"
        // appends "a\n", closes that paragraph, then leaves "b" in an open one.
        m_text.appendAttributedString(AttributedString(text.mid(from, stop - from), attributes));
        if (end >= 0)
            closeParagraph();
        from = stop;
    }
}

void RichTextBuilder::endParagraph(const RichTextStyle& style) {
    if (!atParagraphStart())
        append(QStringLiteral("\n"), style);
}

void RichTextBuilder::closeParagraph() {
    const Index end = m_text.length();
    if ((!m_lists.empty() || m_header_level > 0) && end > m_paragraph_start) {
        // A new object each time, since a style placed in the text must not change afterwards. Two
        // list levels give a head indent of 56, a heading outside lists 0.
        auto paragraph = std::make_shared<ParagraphStyle>();
        paragraph->setTextLists(m_lists);
        paragraph->setHeadIndent(28.0 * double(m_lists.size()));
        paragraph->setHeaderLevel(m_header_level);
        m_text.addAttribute(AttributeKey::ParagraphStyle, Value(paragraph),
                            {m_paragraph_start, end - m_paragraph_start});
    }
    if ((m_quote || m_code) && m_options.mark_quotes && end > m_paragraph_start)
        m_text.addAttribute(m_code ? RichTextCodeAttribute : RichTextQuoteAttribute, Value(true),
                            {m_paragraph_start, end - m_paragraph_start});
    m_paragraph_start = end;
    m_header_level = 0;
}

void RichTextBuilder::appendPicture(const RichTextPicture& picture, const RichTextStyle& style) {
    if (!m_options.picture_attachment)
        return;
    std::shared_ptr<TextAttachment> attachment = m_options.picture_attachment(picture);
    if (!attachment)
        return;
    RichTextStyle plain = style;
    plain.link.reset();
    m_text.appendAttributedString(
        AttributedString::attributedStringWithAttachment(std::move(attachment), attributesFor(plain)));
}

void RichTextBuilder::appendTable(const RichTextTable& table, const RichTextStyle& style) {
    if (table.headers.isEmpty() && table.rows.empty())
        return;
    const std::vector<TextList> lists = std::exchange(m_lists, {});
    endParagraph(style);
    if (m_options.table_attachment) {
        // A hook that returns null falls through to the tab-separated lines.
        if (auto attachment = m_options.table_attachment(table)) {
            m_text.appendAttributedString(AttributedString::attributedStringWithAttachment(
                std::move(attachment), attributesFor(style)));
            append(QStringLiteral("\n"), style);
            m_lists = lists;
            return;
        }
    }
    // Headers A, B and a row 1, 2 give "A\tB\n1\t2\n", each line closed as its own paragraph.
    if (!table.headers.isEmpty())
        append(table.headers.join(u'\t') + u'\n', style);
    for (const QStringList& row : table.rows)
        append(row.join(u'\t') + u'\n', style);
    m_lists = lists;
}

MutableAttributedString RichTextBuilder::finish() {
    // Gives a last paragraph without a line break its attributes, and so has to come before the
    // move.
    closeParagraph();
    return std::move(m_text);
}

std::optional<QUrl> RichTextBuilder::linkFor(const QString& address) {
    const QUrl url(address.trimmed());
    if (!url.isValid())
        return std::nullopt;
    // A relative address has an empty scheme and gives nothing.
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https" || scheme == u"mailto")
        return url;
    return std::nullopt;
}

Font RichTextBuilder::fontFor(const RichTextStyle& style) {
    // Sizes are held within 1 to 500, so 900 becomes 500. This is settled before the key is made,
    // so an unset size and the base font's own size share a cache entry.
    const double size = style.size > 0 ? std::clamp(style.size, 1.0, 500.0) : m_base.point_size();
    const QString key = QStringLiteral("%1|%2|%3%4")
                            .arg(style.family)
                            .arg(size)
                            .arg(style.bold ? u'b' : u'-')
                            .arg(style.italic ? u'i' : u'-');
    if (const auto found = m_fonts.constFind(key); found != m_fonts.constEnd())
        return *found;
    Font font = m_base.with_size(size);
    // An unknown family leaves the base font at this size.
    if (!style.family.isEmpty())
        if (const std::optional<Font> named = Font::named(style.family, size))
            font = *named;
    const FontManager& manager = FontManager::shared();
    // Traits are only added: a bold base font stays bold under a style that is not. Italic builds
    // on the result of bold, and a failed conversion keeps the font as it was.
    if (style.bold && !font.is_bold())
        font = manager.convert_font_to_have_trait(font, BoldTrait).value_or(font);
    if (style.italic && !font.is_italic())
        font = manager.convert_font_to_have_trait(font, ItalicTrait).value_or(font);
    // The cache stays small: a document uses few distinct styles, and a
    // hostile one cannot make it grow past this.
    if (m_fonts.size() < 512)
        m_fonts.insert(key, font);
    return font;
}

// The font is always set, the other keys only when the style asks for them.
AttributeDictionary RichTextBuilder::attributesFor(const RichTextStyle& style) {
    AttributeDictionary attributes;
    attributes.insert(AttributeKey::Font, font_value(fontFor(style)));
    if (style.foreground)
        attributes.insert(AttributeKey::ForegroundColor, color_value(*style.foreground));
    if (style.background)
        attributes.insert(AttributeKey::BackgroundColor, color_value(*style.background));
    if (style.underline)
        attributes.insert(AttributeKey::UnderlineStyle, Value(int(UnderlineStyleSingle)));
    if (style.strike)
        attributes.insert(AttributeKey::StrikethroughStyle, Value(int(UnderlineStyleSingle)));
    if (style.link)
        attributes.insert(AttributeKey::Link, url_value(*style.link));
    return attributes;
}

std::optional<Color> rich_text_color(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t.isEmpty() || t == u"transparent" || t == u"inherit" || t == u"currentcolor")
        return std::nullopt;
    static const QRegularExpression rgb(
        QStringLiteral(R"(^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*(?:,\s*([0-9.]+)\s*)?\)$)"));
    if (const QRegularExpressionMatch m = rgb.match(t); m.hasMatch()) {
        // Three digits reach 999, hence the cap: "rgb(300, 0, 51)" gives 1.0, 0 and 0.2.
        const auto channel = [&](int i) { return std::min(m.captured(i).toInt(), 255) / 255.0; };
        // An alpha that is no number, such as "1.2.3", converts to 0 and so counts as transparent.
        const double alpha = m.captured(4).isEmpty() ? 1.0 : std::clamp(m.captured(4).toDouble(), 0.0, 1.0);
        if (alpha == 0)
            return std::nullopt;
        return Color::srgb(channel(1), channel(2), channel(3), alpha);
    }
    // Takes names and "#" forms. An rgb() text the pattern above did not match, such as one with
    // percentages, is invalid here and gives nothing.
    const QColor color = QColor::fromString(t);
    if (!color.isValid() || color.alpha() == 0)
        return std::nullopt;
    return Color::srgb(color.redF(), color.greenF(), color.blueF(), color.alphaF());
}

} // namespace plat
