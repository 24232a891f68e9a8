/*
 * Cuts an attributed string into the paragraph and table blocks that the writers consume.
 * from_text runs a Reader over the text. It splits the string at line ends, picks each line's kind
 * from its attributes, and then walks the line's attribute runs, turning text and attachments into
 * runs. The paragraph being built is shared state: begin_paragraph resets it, the add methods fill
 * it, and end_paragraph moves it into the document. Tables and rules can end it early, so one line
 * may give several blocks. A last pass drops the blank paragraphs that tables leave behind.
 */
#include "Orvane/Core/Export/KLPWordDocument.h"

#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPLineTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Export/KLPTextExportSupport.h"
#include "Orvane/Core/Formatting/KLPListHelper.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPAttachmentProtocols.h"
#include "Orvane/Core/Utils/FileUtilities.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/Font.h"

namespace {

using plat::Index;
using plat::Range;
namespace Key = plat::AttributeKey;

// Builds the blocks line by line.
class Reader {
public:
    Reader(const plat::AttributedString& text, KLPWordDocument& document) : m_text(text), m_doc(document) {}

    // The loop runs while start is at most the size, so that "a\nb" gives the lines {0,1} and
    // {2,1}. A blank line in the middle has end equal to start but still below the size, so it is
    // kept as an empty paragraph. Empty text gives no blocks.
    void read() {
        const QString& s = m_text.string();
        Index start = 0;
        while (start <= s.size()) {
            Index end = start;
            while (end < s.size() && !klp_export::is_line_end(s.at(end)))
                ++end;
            // A text ending with a line end has no last, empty paragraph.
            if (end > start || end < s.size())
                read_line({start, end - start});
            start = end + 1;
        }
    }

private:
    void read_line(Range line) {
        begin_paragraph(line);
        Index i = line.location;
        const Index end = line.location + line.length;
        const QString& s = m_text.string();
        if (m_paragraph.kind == KLPWordParagraph::Kind::ListItem) {
            if (const auto symbol = std::dynamic_pointer_cast<KLPListSymbolTextAttachmentProtocol>(
                    klp_export::attachment_at(m_text, i))) {
                // The symbol's exported text serves both list kinds: "[x]" marks a ticked
                // checkbox, and toInt answers 0 for whatever is not a plain integer. A number of 0
                // therefore means that none is known, and both writers here allow for it.
                const QString exported = symbol->export_symbol();
                m_paragraph.checked = exported == QLatin1String("[x]");
                m_paragraph.number = exported.toInt();
                ++i;
            } else {
                // A line of a list's style without a symbol of its own (one
                // that runs on after an item) is no item of its own.
                m_paragraph.kind = KLPWordParagraph::Kind::Body;
            }
            // All tabs after the symbol are layout and are dropped, since the list level carries
            // the indent. Quotes and code lose just one tab below, because further tabs there
            // belong to the text.
            while (i < end && s.at(i) == u'\t')
                ++i;
        } else if ((m_paragraph.kind == KLPWordParagraph::Kind::Quote ||
                    m_paragraph.kind == KLPWordParagraph::Kind::Code) &&
                   i < end && s.at(i) == u'\t') {
            ++i;
        }
        while (i < end) {
            Range run;
            const plat::AttributeDictionary attributes = m_text.attributesAtIndex(i, &run);
            // An attribute run can reach past the line end into the next paragraph, so it is cut
            // at the line's own end.
            const Index run_end = std::min(end, run.location + run.length);
            if (s.at(i) == plat::AttachmentCharacter) {
                read_attachment(i, attributes);
                ++i;
                continue;
            }
            // The text piece stops before the next attachment character even inside one attribute
            // run, so that attachments reach read_attachment one at a time. The character at i is
            // not an attachment here, so the loop moves forward by at least one.
            Index stop = i;
            while (stop < run_end && s.at(stop) != plat::AttachmentCharacter)
                ++stop;
            add_text(s.mid(i, stop - i), attributes);
            i = stop;
        }
        end_paragraph();
    }

    // Decides the paragraph's kind by precedence: the list type of the paragraph style first, then
    // the custom code block attribute, then the heading attribute. What matches none of them stays
    // Body.
    void begin_paragraph(Range line) {
        m_paragraph = KLPWordParagraph();
        if (line.length == 0 && line.location >= m_text.length())
            return;
        // For a blank line this is the index of its line end character, whose attributes carry the
        // style of the empty paragraph.
        const Index at = std::min(line.location, std::max<Index>(0, m_text.length() - 1));
        const plat::AttributeDictionary attributes = m_text.attributesAtIndex(at);
        const plat::Value style = attributes.value(Key::ParagraphStyle);
        switch (KLPBaseParagraphStyle::list_type_of(style)) {
        case KLPListTypeUnordered:
        case KLPListTypeOrdered:
        case KLPListTypeCheckbox: {
            const unsigned type = KLPBaseParagraphStyle::list_type_of(style);
            m_paragraph.kind = KLPWordParagraph::Kind::ListItem;
            m_paragraph.list = type == KLPListTypeOrdered    ? KLPWordParagraph::List::Number
                               : type == KLPListTypeCheckbox ? KLPWordParagraph::List::Checkbox
                                                             : KLPWordParagraph::List::Bullet;
            // The level is held to 0 to 8 because docx_numbering defines nine levels, and the
            // writers use the level without checking it again.
            if (const auto* paragraph = dynamic_cast<const KLPBaseParagraphStyle*>(style.object_if()))
                m_paragraph.list_level = std::clamp(KLPListHelper::util_list_indent(*paragraph), 0, 8);
            return;
        }
        case KLPListTypeQuote:
            m_paragraph.kind = KLPWordParagraph::Kind::Quote;
            return;
        case KLPListTypeCodeBlock:
            m_paragraph.kind = KLPWordParagraph::Kind::Code;
            return;
        default:
            break;
        }
        if (attributes.contains(KLPAttributeKey::custom_code_block)) {
            m_paragraph.kind = KLPWordParagraph::Kind::Code;
            return;
        }
        const plat::Value heading = attributes.value(KLPAttributeKey::custom_heading);
        if (!heading.is_null()) {
            const auto type = heading.to_dictionary().value(QStringLiteral("outline_type")).to_integer();
            // Outline types 10 to 15 become heading levels 1 to 6, so type 12 gives level 3. Other
            // values leave the paragraph as Body.
            if (type >= 10 && type <= 15) {
                m_paragraph.kind = KLPWordParagraph::Kind::Heading;
                m_paragraph.heading_level = int(type - 9);
            }
        }
    }

    // Appends the paragraph even when it has no runs, which is how blank lines survive. The reset
    // to a Body paragraph also means that text following a mid-line break, such as after a table,
    // does not keep the line's earlier kind.
    void end_paragraph() {
        KLPWordBlock block;
        block.paragraph = m_paragraph;
        m_doc.blocks.append(block);
        m_paragraph = KLPWordParagraph();
    }

    void add_text(const QString& text, const plat::AttributeDictionary& attributes) {
        if (text.isEmpty())
            return;
        KLPWordRun run;
        run.text = text;
        const bool plain_block = m_paragraph.kind == KLPWordParagraph::Kind::Heading ||
                                 m_paragraph.kind == KLPWordParagraph::Kind::Code ||
                                 m_paragraph.kind == KLPWordParagraph::Kind::Quote;
        // A heading's, quote's or code block's face is the block's own.
        if (const auto font = plat::font_of(attributes.value(Key::Font)); font && !plain_block) {
            run.bold = font->is_bold();
            run.italic = font->is_italic();
        }
        run.strike = attributes.value(Key::StrikethroughStyle).to_integer() > 0;
        // A background colour is read as inline code, unless the run is a tag, which has a
        // background as well. In a code block the mark is left off because the block style already
        // sets the face.
        run.code = m_paragraph.kind != KLPWordParagraph::Kind::Code &&
                   attributes.contains(Key::BackgroundColor) &&
                   !attributes.contains(KLPAttributeKey::custom_tag);
        if (const auto url = plat::link_url(attributes.value(Key::Link)))
            run.link = url->toString(QUrl::FullyEncoded);
        m_paragraph.runs.append(run);
    }

    void read_attachment(Index at, const plat::AttributeDictionary& attributes) {
        const auto attachment = klp_export::attachment_at(m_text, at);
        if (!attachment)
            return;
        if (const auto* table = dynamic_cast<const KLPSimpleTableViewTextAttachment*>(attachment.get())) {
            add_table(*table);
        } else if (dynamic_cast<const KLPLineTextAttachment*>(attachment.get())) {
            // A rule stands as a paragraph of its own.
            if (!m_paragraph.runs.isEmpty())
                end_paragraph();
            m_paragraph.kind = KLPWordParagraph::Kind::Rule;
        } else if (const auto* note = dynamic_cast<const KLPNoteTextAttachment*>(attachment.get())) {
            add_text(u'[' + klp_export::note_plain_text(*note) + u']', attributes);
        } else if (const auto* image = dynamic_cast<const KLPImageTextAttachment*>(attachment.get())) {
            add_image(*image);
        } else if (const auto* file = dynamic_cast<const KLPFileTextAttachment*>(attachment.get())) {
            if (const auto wrapper = file->klp_file_wrapper())
                add_text(util_name(*wrapper), attributes);
        }
    }

    void add_table(const KLPSimpleTableViewTextAttachment& attachment) {
        const plat::ValueMap json = attachment.json_table().value_or(plat::ValueMap{});
        const auto cells = [](const plat::Value& list) {
            QStringList texts;
            for (const plat::Value& cell : list.to_array())
                texts << cell.to_string();
            return texts;
        };
        KLPWordBlock block;
        block.is_table = true;
        block.table.headers = cells(json.value(QStringLiteral("headers")));
        for (const plat::Value& row : json.value(QStringLiteral("rows")).to_array())
            block.table.rows.append(cells(row));
        // The table splits its line: what stood before it is a paragraph.
        if (!m_paragraph.runs.isEmpty())
            end_paragraph();
        // The table goes in after the text before it has been ended, which keeps the reading
        // order. The paragraph that is still open collects whatever follows the table on the line.
        m_doc.blocks.append(block);
    }

    void add_image(const KLPImageTextAttachment& attachment) {
        const plat::Image image = attachment.klp_image();
        if (image.is_null())
            return;
        const auto png = image.png_data();
        if (!png)
            return;
        KLPWordImage word_image;
        word_image.png = png.value();
        word_image.width = image.size().width;
        word_image.height = image.size().height;
        // Wide pictures are shown at the width of a page's text.
        if (word_image.width > KLPWordDocument::kPictureWidth) {
            // The height must be scaled before the width is overwritten, as the ratio needs the
            // old width. A picture of 900 by 600 points becomes 450 by 300.
            word_image.height *= KLPWordDocument::kPictureWidth / word_image.width;
            word_image.width = KLPWordDocument::kPictureWidth;
        }
        KLPWordRun run;
        // The index is taken before the append, so it points at the picture added next. Pictures
        // without image or PNG data have returned above and leave neither a run nor an entry.
        run.image = int(m_doc.images.size());
        m_doc.images.append(word_image);
        m_paragraph.runs.append(run);
    }

    const plat::AttributedString& m_text;
    KLPWordDocument& m_doc;
    KLPWordParagraph m_paragraph;
};

} // namespace

KLPWordDocument KLPWordDocument::from_text(const plat::AttributedString& text, const QString& title) {
    KLPWordDocument document;
    document.title = title;
    Reader(text, document).read();
    // A table on a line of its own leaves an empty paragraph after it.
    QList<KLPWordBlock> blocks;
    for (qsizetype i = 0; i < document.blocks.size(); ++i) {
        const KLPWordBlock& block = document.blocks[i];
        // Looks at the unfiltered list, so just the one empty Body paragraph directly after a
        // table is dropped. A second blank line follows that paragraph, not the table, and is
        // kept.
        const bool after_table = i > 0 && document.blocks[i - 1].is_table;
        if (after_table && !block.is_table && block.paragraph.kind == KLPWordParagraph::Kind::Body &&
            block.paragraph.runs.isEmpty())
            continue;
        blocks.append(block);
    }
    document.blocks = blocks;
    return document;
}
