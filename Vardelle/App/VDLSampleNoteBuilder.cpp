// Building a note off screen: the description's blocks become a text
// storage, which a real note document and its document controller turn
// into the package the editor would have saved.
#include "Vardelle/App/VDLSampleNotes.h"

#include "Orvane/Core/Attachments/KLPAttachmentCommandHelpers.h"
#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Image.h"
#include "Platform/Text/SymbolImage.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/GraphicsContext.h"
#include "Vardelle/App/VDLHeadlessContentController.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/ApplicationErrors.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/ViewKit/QVRImageUtilities.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// The size of a drawn picture and the side of the square, centered in it, that its symbol is
// fitted into: the square starts at (1200 - 294) / 2 = 453 across and (700 - 294) / 2 = 203 down.
constexpr double canvas_width = 1200;
constexpr double canvas_height = 700;
constexpr double symbol_side = 294;
constexpr int thumb_side = 100;

const plat::CharacterSet& tag_separators() {
    // Control, white space, line ends and punctuation, but "#", "-", "_",
    // "." and "\" belong to a tag.
    static const plat::CharacterSet set = [] {
        // removing comes last: taken out before the punctuation is united, the tag characters
        // would come back with it.
        return plat::CharacterSet::control()
            .united(plat::CharacterSet::whitespace_and_newline())
            .united(plat::CharacterSet::newline())
            .united(plat::CharacterSet::punctuation())
            .removing(u"#-_.\\");
    }();
    return set;
}

// The attributes that belong to the paragraph or block rather than to a single word. style_tags
// replaces all attributes of a tag and uses this list to carry these over.
const QStringList& block_attribute_keys() {
    static const QStringList keys{
        plat::AttributeKey::ParagraphStyle,     KLPAttributeKey::custom_list,
        KLPAttributeKey::custom_unordered_list, KLPAttributeKey::custom_ordered_list,
        KLPAttributeKey::custom_checkbox_list,  KLPAttributeKey::custom_blockquote,
        KLPAttributeKey::custom_code_block};
    return keys;
}

// The words of `range`: maximal runs of characters outside the separators.
// Each half of a surrogate pair counts as a word character.
QList<plat::Range> word_ranges(const QString& text, plat::Range range) {
    QList<plat::Range> words;
    const plat::CharacterSet& separators = tag_separators();
    plat::Index start = -1;
    const plat::Index end = range.location + range.length;
    // Runs one step past the last character so that the end closes a word reaching it; i == end is
    // tested first, so text[end] is not read for it. "a #b" gives {0, 1} and {2, 2}.
    for (plat::Index i = range.location; i <= end; ++i) {
        const bool separator = i == end || (!text[i].isSurrogate() && separators.contains(text[i].unicode()));
        if (separator) {
            if (start >= 0)
                words.append({start, i - start});
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return words;
}

plat::Color device_color(const std::array<double, 3>& rgb) {
    return plat::Color::device_rgb(rgb[0], rgb[1], rgb[2], 1.0);
}

} // namespace

plat::MutableAttributedString
VDLSampleNotes::markdown_piece(const QString& markdown, const plat::ValueMap& attributes,
                               const std::shared_ptr<KLPContentViewControllerProtocol>& content_controller) {
    plat::MutableAttributedString piece = KLPMarkdownParserUtilities::attributed_string_integrated_assets(
        markdown, nullptr, attributes, content_controller);
    // When the parser makes nothing of a text that isn't empty, the raw text is used, so the
    // block's words are not lost.
    if (piece.length() == 0 && !markdown.isEmpty())
        piece = plat::MutableAttributedString(markdown, attributes);
    // Line feeds at the end are cut because build_note puts its own "\n\n" between blocks; more of
    // them would widen the gap.
    plat::Index end = piece.length();
    while (end > 0 && piece.string()[end - 1] == u'\n')
        --end;
    if (end < piece.length())
        piece.deleteCharactersInRange({end, piece.length() - end});
    return piece;
}

plat::MutableAttributedString
VDLSampleNotes::attachment_piece(const std::shared_ptr<plat::TextAttachment>& attachment,
                                 const plat::ValueMap& attributes, const QString& marker_key) {
    plat::ValueMap laid = attributes;
    if (!marker_key.isEmpty())
        laid.insert(marker_key, 1);
    const plat::AttributedString one = plat::AttributedString::attributedStringWithAttachment(attachment);
    plat::MutableAttributedString piece(one);
    // Added rather than set: setting would throw away the attachment attribute the piece was made
    // with.
    piece.addAttributes(laid, {0, piece.length()});
    return piece;
}

// Draws a diagonal gradient with a white symbol in the middle and returns it as JPEG data, or none
// when encoding gives no data. A symbol that can't be found leaves the gradient alone and is no
// failure.
std::optional<QByteArray> VDLSampleNotes::picture_data(const VDLSampleImage& image) {
    plat::BitmapContext bitmap({canvas_width, canvas_height}, 1.0);
    plat::GraphicsContext& context = bitmap.context();
    context.saveGState();
    // From the top-left corner to the bottom-right one.
    context.fillRectWithLinearGradient({0, 0, canvas_width, canvas_height}, {0, 0}, device_color(image.top),
                                       {canvas_width, canvas_height}, device_color(image.bottom));
    if (const auto symbol = plat::symbol_image(image.symbol, symbol_side, plat::FontWeight::Regular, 1.0)) {
        const plat::Image white = symbol->tinted(plat::Color::white(1.0));
        const plat::Size size = white.size();
        const plat::Rect square{(canvas_width - symbol_side) / 2, (canvas_height - symbol_side) / 2,
                                symbol_side, symbol_side};
        if (size.width > 0 && size.height > 0) {
            // The smaller factor keeps the proportions and fits the whole symbol into the square:
            // 147 by 98 gives min(2, 3) = 2, so 294 by 196, drawn 49 below the square's upper
            // edge. The test above keeps a zero side out of the division.
            const double factor = std::min(symbol_side / size.width, symbol_side / size.height);
            const double width = size.width * factor;
            const double height = size.height * factor;
            context.drawImage(white, {square.origin.x + (symbol_side - width) / 2,
                                      square.origin.y + (symbol_side - height) / 2, width, height});
        } else {
            context.drawImage(white, square);
        }
    }
    context.restoreGState();
    QByteArray data = bitmap.jpegData(0.85);
    if (data.isEmpty())
        return std::nullopt;
    return data;
}

// Replaces each pair of marks with an underline attribute. Every pass removes one pair, so the
// loop ends; an opening mark with no closing one after it stops the search and stays in the text.
void VDLSampleNotes::convert_underline(plat::MutableAttributedString& text) {
    static const QString open = QStringLiteral("<u>");
    static const QString close = QStringLiteral("</u>");
    for (;;) {
        const qsizetype start = text.string().indexOf(open);
        if (start < 0)
            return;
        const qsizetype end = text.string().indexOf(close, start + open.size());
        if (end < 0)
            return;
        // The closing mark goes first, since removing the opening one would shift it. In
        // "a<u>bc</u>" start is 1 and end is 6, so inner is 6 - 1 - 3 = 2, and after both cuts
        // "bc" lies at {1, 2}. An empty pair just disappears.
        text.deleteCharactersInRange({end, close.size()});
        text.deleteCharactersInRange({start, open.size()});
        const plat::Index inner = end - start - open.size();
        if (inner > 0)
            text.addAttribute(plat::AttributeKey::UnderlineStyle, int(plat::UnderlineStyleSingle),
                              {start, inner});
    }
}

void VDLSampleNotes::style_tags(plat::TextStorage& storage, const plat::ValueMap& attributes,
                                KLPBaseDocumentController& controller) {
    const QString text = storage.string();
    struct Tag {
        plat::Range range;
        plat::ValueMap attributes;
    };
    QList<Tag> tags;
    const auto preference = controller.doc_preference();
    const std::optional<plat::Color> color = preference ? preference->color() : std::nullopt;
    plat::Index line_start = 0;
    while (line_start < text.size()) {
        const plat::Range line = plat::line_range(text, line_start);
        // Moves on by at least one character, so an empty line range can't keep the loop in place.
        line_start = line.location + std::max<plat::Index>(line.length, 1);
        // The attributes of the line's first character decide for the whole line.
        const plat::ValueMap first = storage.attributesAtIndex(line.location);
        if (first.contains(KLPAttributeKey::custom_heading) ||
            first.contains(KLPAttributeKey::custom_code_block))
            continue;
        for (const plat::Range word : word_ranges(text, line)) {
            const QStringView view = QStringView(text).mid(word.location, word.length);
            // A tag is "#" followed by a character other than "#": "#a" is one, "#" and "##a" are
            // not. The length is tested first, so view[1] exists when it is read.
            if (word.length < 2 || view[0] != u'#' || view[1] == u'#')
                continue;
            KLPTagObject tag;
            tag.setName(plat::to_lower(view));
            plat::ValueMap tag_attributes =
                KLPTagHelper::util_tag_attributes_color(tag, color, controller.orvane_configuration());
            // With an empty set the word would lose its base attributes too when the set replaces
            // them below.
            if (tag_attributes.isEmpty())
                tag_attributes = attributes;
            const plat::ValueMap existing = storage.attributesAtIndex(word.location);
            // Makes the block's keys match what the word has now: present ones are carried over,
            // absent ones dropped. Without this a tag inside a list item or quote would lose the
            // attributes that tie it to its block.
            for (const QString& key : block_attribute_keys()) {
                if (existing.contains(key))
                    tag_attributes.insert(key, existing.value(key));
                else
                    tag_attributes.remove(key);
            }
            tags.append({word, std::move(tag_attributes)});
        }
    }
    if (tags.isEmpty())
        return;
    const auto batch = plat::editing_batch(storage);
    for (const Tag& tag : tags)
        storage.setAttributes(tag.attributes, tag.range);
}

// Numbers the list items anew, line by line, whatever numbers they held. A line without a number
// attachment ends the count, and so does the empty line between two blocks, so each block's list
// starts at 1 again.
void VDLSampleNotes::renumber_lists(plat::TextStorage& storage) {
    QHash<std::int64_t, std::int64_t> last_number; // indent level → number
    const QString text = storage.string();
    plat::Index line_start = 0;
    while (line_start < text.size()) {
        const plat::Range line = plat::line_range(text, line_start);
        line_start = line.location + std::max<plat::Index>(line.length, 1);
        std::shared_ptr<KLPNumberTextAttachment> number;
        storage.enumerateAttribute(plat::AttributeKey::Attachment, line, 0,
                                   [&](const plat::Value& value, plat::Range, bool& stop) {
                                       if (auto found = value.to_object_as<KLPNumberTextAttachment>()) {
                                           number = std::move(found);
                                           stop = true;
                                       }
                                   });
        if (!number) {
            last_number.clear();
            continue;
        }
        const std::int64_t level = number->indent();
        // Counts of deeper levels are dropped when a shallower item comes, so the next nested list
        // starts anew: items at levels 0, 1, 1, 0, 1 get 1, 1, 2, 2, 1.
        for (auto it = last_number.begin(); it != last_number.end();) {
            if (it.key() > level)
                it = last_number.erase(it);
            else
                ++it;
        }
        const std::int64_t next = last_number.value(level, 0) + 1;
        last_number.insert(level, next);
        // The number is set on the attachment object itself; the storage's text stays as it is, so
        // the line positions remain valid.
        number->setNumber(next);
    }
}

// Builds the note in a fixed order: a document with its controller, one storage joined from the
// blocks, three passes over that storage, then the package and the facts read from it. Fails
// without a document controller, or with the package's error when no wrapper comes back.
plat::Result<VDLBuiltNote> VDLSampleNotes::build_note(const VDLSampleNote& note) {
    const auto document = KLPDocument::create();
    const std::shared_ptr<KLPBaseDocumentController> controller =
        document ? std::static_pointer_cast<KLPBaseDocumentController>(document->document_controller())
                 : nullptr;
    if (!controller)
        return make_error(generic_error::note_does_not_exist);

    const auto content = std::make_shared<VDLHeadlessContentController>();
    content->setDocument_controller_proxy(controller);
    // Comes before the configuration is read for the base attributes. Without a configuration base
    // stays empty, and the blocks are built with no typing attributes.
    controller->doc_create_configuration(content);
    plat::ValueMap base;
    if (const auto configuration = controller->orvane_configuration())
        base = configuration->original_typing_attributes();

    auto storage = std::make_shared<plat::TextStorage>();
    std::optional<QByteArray> thumb;
    for (const VDLSampleBlock& block : note.blocks) {
        // Stays empty when a block can't be made, such as a picture that wasn't drawn. That block
        // is then skipped along with its separator, and the rest of the note is still built.
        std::optional<plat::MutableAttributedString> piece;
        switch (block.kind) {
        case VDLSampleBlock::Kind::markdown:
            piece = markdown_piece(block.text, base, content);
            break;
        case VDLSampleBlock::Kind::code: {
            auto attachment = std::make_shared<KLPCodeBlockViewTextAttachment>();
            attachment->klp_attach_set_html(block.text);
            piece = attachment_piece(attachment, base);
            break;
        }
        case VDLSampleBlock::Kind::math: {
            // Math and chart blocks put their marker into the attributes handed to their helper;
            // for a note block attachment_piece adds it.
            plat::ValueMap marked = base;
            marked.insert(KLPAttributeKey::custom_mathjax, 1);
            piece =
                plat::MutableAttributedString(KLPMathjaxHelper::attributedStringMathjax(block.text, marked));
            break;
        }
        case VDLSampleBlock::Kind::chart: {
            plat::ValueMap marked = base;
            marked.insert(KLPAttributeKey::custom_chart, 1);
            piece = plat::MutableAttributedString(
                KLPChartHelper::attributedStringChart(block.csv, block.type, marked));
            break;
        }
        case VDLSampleBlock::Kind::image: {
            const std::optional<QByteArray> data = picture_data(block.image);
            if (!data) {
                QVRLogger::app_log().warn(QStringLiteral("sample image ") + block.image.name +
                                          QStringLiteral(" not drawn"));
                break;
            }
            auto attachment = std::make_shared<KLPImageTextAttachment>(
                plat::FileWrapper::regular_file(*data, block.image.name));
            if (attachment->klp_image().is_null())
                break;
            // Once a thumbnail is set, later pictures leave it alone, so it normally shows the
            // note's first one.
            if (!thumb)
                thumb = png_data(resized(attachment->klp_image(), thumb_side));
            piece = attachment_piece(attachment, base);
            break;
        }
        case VDLSampleBlock::Kind::file: {
            auto attachment = std::make_shared<KLPFileTextAttachment>(
                plat::FileWrapper::regular_file(block.text.toUtf8(), block.name));
            if (!attachment->klp_file_wrapper())
                break;
            piece = attachment_piece(attachment, base);
            break;
        }
        case VDLSampleBlock::Kind::note: {
            plat::MutableAttributedString inner(block.text, {});
            convert_underline(inner);
            auto attachment = std::make_shared<KLPNoteTextAttachment>();
            attachment->setNote_text(markdown_piece(inner.string(), base, content));
            piece = attachment_piece(attachment, base, KLPAttributeKey::custom_note);
            break;
        }
        }
        if (!piece)
            continue;
        // The separator goes in front of a piece, and only once the storage holds text, so the
        // note neither starts nor ends with one: three pieces get two separators.
        if (storage->length() > 0)
            storage->appendAttributedString(plat::AttributedString(QStringLiteral("\n\n"), base));
        storage->appendAttributedString(*piece);
    }

    // Comes first because it is the pass that deletes characters; style_tags then sees the words
    // without the underline marks.
    convert_underline(*storage);
    style_tags(*storage, base, *controller);
    renumber_lists(*storage);

    controller->doc_assign_text_storage(storage);
    // Works on the storage the controller now holds, so the assignment has to come first. The
    // package and the list of tags are asked for only after both steps.
    controller->rebuild_datasets(controller->doc_text_storage());

    plat::Error error;
    const std::shared_ptr<plat::FileWrapper> wrapper =
        controller->doc_fileWrapperOfType(KLPNotePackage::DocumentType, &error);
    if (!wrapper)
        return error;

    VDLBuiltNote built;
    built.wrapper = wrapper;
    QSet<QString> seen;
    for (const auto& tag : controller->doc_unique_tags()) {
        // The first character of a name is cut below, so a shorter name would leave an empty tag.
        if (!tag || tag->name().size() < 2)
            continue;
        const QString name = plat::to_lower(QStringView(tag->name()).mid(1));
        // Compared in lower case, the first of equal names is kept in its place: "#Work", "#home",
        // "#work" give "work", "home".
        if (!seen.contains(name)) {
            seen.insert(name);
            built.tags.append(name);
        }
    }
    // Title, snippet and body are read from the same storage after all passes, so they no longer
    // contain the underline marks that were converted.
    built.title = VDLNoteUtility::note_title_from_text(*storage);
    built.snippet = VDLNoteUtility::note_snippet_from_text(*storage);
    built.body = storage->string();
    built.thumb = thumb;
    return built;
}
