/*
 * Gives notes their line and paragraph spacing and draws quote bars, code-block backgrounds, table
 * grids, self-drawn attachments and link icons on top of the highlight layer. Layout asks the two
 * spacing methods, which read paragraph styles, fonts and the shared style settings. In drawing,
 * drawBackgroundForGlyphRange paints what lies under the text, and drawGlyphsForGlyphRange draws
 * text and attachments and ends with the icons. Container rectangles are placed by adding
 * `origin`, view rectangles by adding view_to_context(origin); mixing the two would shift the
 * drawing. Without a text view, colours fall back to defaults.
 */
#include "Orvane/Core/Layout/KLPLayoutManager.h"

#include "Orvane/Core/Attachments/KLPAttachmentHostView.h"

#include "Orvane/Core/Attachments/KLPAttachmentDrawing.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Layout/KLPLinkIcon.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPAttachmentProtocols.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/TextView/KLPTextViewHelper.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Themes/VDLStyleSettings.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/ParagraphLayout.h"
#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/TextContainer.h"
#include "Platform/UI/TextView.h"

#include <cmath>
#include <functional>

using plat::Index;
using plat::Point;
using plat::Range;
using plat::Rect;

namespace {

constexpr double kQuoteBarOffset = 5.0;
constexpr double kQuoteBarWidth = 10.0;
constexpr double kLinkIconGap = 3.0;

// Tests a span of the enumeration, so it holds only while the list types stay contiguous from
// unordered to checkbox. A value placed between them becomes a list type, and the quote and
// code-block types must stay outside the span for spacing_between to tell lists from blocks.
bool is_list(unsigned type) {
    return type >= KLPListTypeUnordered && type <= KLPListTypeCheckbox;
}

bool is_block(unsigned type) {
    return type == KLPListTypeQuote || type == KLPListTypeCodeBlock;
}

// An index outside the text answers KLPListTypeNone instead of reading the storage, so a caller
// may ask past the last character; spacing_between then lets the spacing in.
unsigned list_type_at(const plat::TextStorage& storage, Index index) {
    if (index < 0 || index >= storage.length())
        return KLPListTypeNone;
    return KLPBaseParagraphStyle::list_type_of(storage.attribute(plat::AttributeKey::ParagraphStyle, index));
}

// Whether the style settings' spacing goes between a paragraph of `current`
// and the next of `next`: not between two list lines of any kinds, nor
// between two lines of the same block kind.
bool spacing_between(unsigned current, unsigned next) {
    // A plain paragraph on either side settles it at once. Of the rest, checkbox then quote gives
    // true, quote then code block true, quote then quote false, and unordered then checkbox false.
    if (current == KLPListTypeNone || next == KLPListTypeNone)
        return true;
    if ((is_block(current) && is_list(next)) || (is_list(current) && is_block(next)))
        return true;
    return is_block(current) && is_block(next) && current != next;
}

// Makes the layout manager's context the canvas of self-drawn attachments:
// their pictures come in view coordinates and are moved by `shift`.
class ContextCanvas : public KLPAttachmentCanvas {
public:
    // Keeps a reference to the context, so a canvas must not outlive the drawing call that made
    // it.
    ContextCanvas(plat::GraphicsContext& context, Point shift) : m_context(context), m_shift(shift) {}
    void draw_picture(const KLPAttachmentPicture& picture) override {
        if (!picture.image.is_null())
            m_context.drawImage(picture.image, picture.frame.offset(m_shift.x, m_shift.y));
    }

private:
    plat::GraphicsContext& m_context;
    Point m_shift;
};

// Printed pages and PDFs are drawn as the editor draws a note: quote bars,
// code-block backgrounds, and the grids of tables printed as text.
[[maybe_unused]] const bool print_layout_installed = [] {
    // Runs during static initialisation; the bool exists only to trigger the call, and nothing
    // reads it. The factory makes a new manager each time it is called, so no layout state passes
    // from one to the next.
    KLPExportHelper::set_print_layout_manager([] { return std::make_shared<KLPLayoutManager>(); });
    return true;
}();

} // namespace

KLPLayoutManager::KLPLayoutManager() {
    // The object is its own delegate, which is how the platform comes to ask the two spacing
    // methods below.
    setSelfDelegate(this);
}

KLPLayoutManager::~KLPLayoutManager() = default;

// ------------------------------------------------------------ spacing

double KLPLayoutManager::layoutManager_paragraphSpacingAfterGlyphAtIndex(plat::LayoutManager& layoutManager,
                                                                         Index glyphIndex, Rect) {
    const auto storage = layoutManager.textStorage();
    if (!storage)
        return 0;
    const Index character = layoutManager.characterIndexForGlyphAtIndex(glyphIndex);
    const Index length = storage->length();
    if (character < 0 || character >= length)
        return 0;

    // Three parts add up: the paragraph style's own spacing, a third of a heading's font size, and
    // the style settings' spacing. A 24-point heading that is no list or block line, with a style
    // spacing of 4 and a setting of 6, gives 4 + 8 + 6 = 18.
    double spacing = 0;
    const plat::Value style_value = storage->attribute(plat::AttributeKey::ParagraphStyle, character);
    if (const auto* style = dynamic_cast<const plat::ParagraphStyle*>(style_value.object_if()))
        spacing = style->paragraphSpacing();

    // Laying out asks this once per paragraph: its first character's
    // attributes are looked up once.
    const plat::LineBounds paragraph = storage->paragraphBounds({character, 0});
    const plat::AttributeDictionary first = storage->attributesAtIndex(paragraph.start);
    if (!first.value(KLPAttributeKey::custom_heading).is_null()) {
        if (const auto font = plat::font_of(first.value(plat::AttributeKey::Font)))
            spacing += std::round(font->point_size() / 3);
    }

    const double extra = VDLStyleSettings::shared().paragraph_spacing();
    // An empty paragraph, whose contents end where it starts, gets none of the settings' spacing.
    // paragraph.end lies past the terminator, on the next paragraph's first character: in "ab\ncd"
    // the first paragraph has start 0, contents_end 2 and end 3, so index 3 is asked for the next
    // list type. The last paragraph has no next one and takes the spacing.
    if (extra > 0 && paragraph.contents_end > paragraph.start) {
        const unsigned current =
            KLPBaseParagraphStyle::list_type_of(first.value(plat::AttributeKey::ParagraphStyle));
        if (current == KLPListTypeNone || paragraph.end >= length ||
            spacing_between(current, list_type_at(*storage, paragraph.end)))
            spacing += extra;
    }
    return spacing;
}

double KLPLayoutManager::layoutManager_lineSpacingAfterGlyphAtIndex(plat::LayoutManager& layoutManager,
                                                                    Index glyphIndex, Rect) {
    const auto storage = layoutManager.textStorage();
    if (!storage)
        return 0;
    const Index length = storage->length();
    Index character = layoutManager.characterIndexForGlyphAtIndex(glyphIndex);
    if (character < 0 || character >= length)
        return 0;
    // The line is asked by its last character; the font of its text is the
    // one before a terminator.
    if (character > 0 && plat::is_line_terminator(storage->characterAtIndex(character).unicode()) &&
        !plat::is_line_terminator(storage->characterAtIndex(character - 1).unicode()))
        --character;

    // An empty line keeps its terminator: in "a\n\n" asked at index 2, index 1 is a terminator
    // too, so the index stays at 2 and that character's own font and style count.
    double spacing = 0;
    const plat::Value style_value = storage->attribute(plat::AttributeKey::ParagraphStyle, character);
    if (const auto* style = dynamic_cast<const plat::ParagraphStyle*>(style_value.object_if()))
        spacing = style->lineSpacing();

    // A multiplier of 1.0 or less adds nothing, so the setting can widen lines but not tighten
    // them. With 1.5 and a default line height of 18 the extra is round(0.5 * 18) = 9, on top of
    // the paragraph style's line spacing.
    const double multiplier = VDLStyleSettings::shared().line_spacing();
    if (multiplier > 1.0) {
        // The settings' font only when the text has none (making it looks
        // the family up).
        const std::optional<plat::Font> set =
            plat::font_of(storage->attribute(plat::AttributeKey::Font, character));
        const plat::Font font = set ? *set : VDLStyleSettings::shared().font(VDLStyleElementParagraph);
        spacing += std::round((multiplier - 1) * defaultLineHeightForFont(font));
    }
    return spacing;
}

// ------------------------------------------------------------ backgrounds

plat::Color KLPLayoutManager::document_color() const {
    // The view's own preference wins; a missing text view and a view without a preference both end
    // at the system colour.
    if (const auto text_view = layout_text_view())
        if (const auto color = text_view->klp_color_preference())
            return *color;
    return plat::Color::system(plat::SystemColor::SystemLightGray);
}

std::optional<plat::Color> KLPLayoutManager::code_block_color() const {
    // Each step from view to controller to configuration may be missing, and the first gap leads
    // to the default configuration. The answer may still hold no colour, in which case the caller
    // draws no code background.
    const auto text_view = layout_text_view();
    const auto controller = text_view ? text_view->content_controller() : nullptr;
    const auto configuration = controller ? controller->orvane_configuration() : nullptr;
    if (configuration)
        return configuration->code_block_color();
    return KLPOrvaneEngineConfiguration::default_configuration()->code_block_color();
}

double KLPLayoutManager::code_block_width(Point origin) {
    if (textContainers().empty())
        return 0;
    // A bounded container gives its width as it stands. For an unbounded one, a view 800 wide with
    // `origin.x` at 20 gives 780, and the lower limit of 0 keeps an origin beyond the view's width
    // from making a negative width. With no view either, the background is as wide as the text
    // laid out.
    const double width = textContainers().front()->size().width;
    if (width < plat::TypesetGeometry::UnboundedWidth)
        return width;
    // A container that never wraps: as far as the view reaches.
    if (const plat::TextView* view = firstTextView())
        return std::max(0.0, view->bounds().width() - origin.x);
    return usedRectForTextContainer(*textContainers().front()).width();
}

void KLPLayoutManager::drawBackgroundForGlyphRange(Range glyphsToShow, Point origin,
                                                   plat::GraphicsContext& context) {
    // The order matters: code-block fills cover the highlight boxes drawn by this first call, so
    // the second step draws them again line by line. The grids come last, so that no fill hides
    // their lines.
    KLPHighlightLayoutManager::drawBackgroundForGlyphRange(glyphsToShow, origin, context);
    draw_quote_and_code_backgrounds(characterRangeForGlyphRange(glyphsToShow), origin, context);
    draw_table_grids(characterRangeForGlyphRange(glyphsToShow), origin, context);
}

void KLPLayoutManager::draw_table_grids(Range characters, Point origin, plat::GraphicsContext& context) {
    const auto storage = textStorage();
    if (!storage || characters.empty() || textContainers().empty())
        return;
    const double padding = textContainers().front()->lineFragmentPadding();
    const plat::Color rule = plat::Color::white(0.55);
    context.saveGState();
    context.setLineWidth(0.75);
    // Option 0 asks for the longest effective range, so a row whose font changes midway still
    // arrives as one run and gets one box.
    storage->enumerateAttribute(
        KLPAttributeKey::custom_table_row, characters, 0, [&](const plat::Value& value, Range run, bool&) {
            const plat::ValueMap* row = value.dictionary_if();
            if (!row)
                return;
            // The row's lines, top to bottom; the last row ends where its
            // text does, not after the paragraph's spacing.
            std::optional<Rect> box;
            enumerateLineFragmentsForGlyphRange(glyphRangeForCharacterRange(run), [&](Rect fragment,
                                                                                      Rect used,
                                                                                      plat::TextContainer&,
                                                                                      Range, bool&) {
                // Takes the fragment's top and width but ends at the bottom of the used part. Two
                // fragments 30 high at y 0 and 30, whose used parts end at 20 and 50, unite to 0
                // through 50: the gap between the lines is kept, and only the one after the last
                // line goes.
                const Rect line{fragment.x(), fragment.y(), fragment.width(), used.max_y() - fragment.y()};
                box = box ? box->united(line) : line;
            });
            // Two edges are the least that enclose a column; a row with fewer, or one that yields
            // no line, draws nothing.
            const plat::ValueList edges = row->value(QStringLiteral("edges")).to_array();
            if (!box || edges.size() < 2)
                return;
            // The edges are offsets from the inner side of the container's padding. With
            // `origin.x` 10, a box at x 0, padding 5 and edges 0, 100 and 250, `left` is 15, the
            // vertical lines stand at 15, 115 and 265, and the top line runs from 15 to 265. The
            // first and last entries must be the outermost, since they bound the fill and the
            // horizontal lines.
            const double left = origin.x + box->x() + padding;
            const double top = origin.y + box->y();
            const double bottom = origin.y + box->max_y();
            const double first = left + edges.front().to_real();
            const double last = left + edges.back().to_real();
            // The header's fill goes down before the grid is stroked; the other way round it would
            // cover the inner half of the lines.
            if (row->value(QStringLiteral("header")).to_bool()) {
                context.setFillColor(plat::Color::white(0.93));
                context.fillRect({first, top, last - first, bottom - top});
            }
            context.setStrokeColor(rule);
            plat::BezierPath grid;
            grid.setLineWidth(0.75);
            grid.moveTo({first, top});
            grid.lineTo({last, top});
            // Only the last row draws its bottom line. The others leave it to the top line of the
            // row below, so a border shared by two rows is not stroked twice.
            if (row->value(QStringLiteral("last")).to_bool()) {
                grid.moveTo({first, bottom});
                grid.lineTo({last, bottom});
            }
            for (const plat::Value& edge : edges) {
                grid.moveTo({left + edge.to_real(), top});
                grid.lineTo({left + edge.to_real(), bottom});
            }
            context.strokePath(grid);
        });
    context.restoreGState();
}

void KLPLayoutManager::draw_quote_and_code_backgrounds(Range characters, Point origin,
                                                       plat::GraphicsContext& context) {
    const auto storage = textStorage();
    if (!storage || characters.empty())
        return;
    const plat::TextStorage& text = *storage;
    // The lines of a run with their fragment, skipping those that hold no
    // text before their terminator.
    auto for_each_line = [&](Range run, const std::function<void(Rect fragment, Range glyphs)>& visit) {
        enumerateLineFragmentsForGlyphRange(
            glyphRangeForCharacterRange(run),
            [&](Rect fragment, Rect, plat::TextContainer&, Range glyphs, bool&) {
                Index end = glyphs.max();
                while (end > glyphs.location &&
                       plat::is_line_terminator(text.characterAtIndex(end - 1).unicode()))
                    --end;
                if (end > glyphs.location)
                    visit(fragment, glyphs);
            });
    };

    context.saveGState();
    storage->enumerateAttribute(KLPAttributeKey::custom_blockquote, characters,
                                plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
                                [&](const plat::Value& value, Range run, bool&) {
                                    if (value.is_null())
                                        return;
                                    const plat::Color color = document_color();
                                    context.setFillColor(color);
                                    context.setStrokeColor(color);
                                    for_each_line(run, [&](Rect fragment, Range) {
                                        // The fragment gives only the vertical extent. The bar
                                        // stands from 5 to 15 right of the container origin
                                        // whatever the paragraph's indent, so the bars of
                                        // neighbouring lines align.
                                        context.fillRect({origin.x + kQuoteBarOffset, origin.y + fragment.y(),
                                                          kQuoteBarWidth, fragment.height()});
                                    });
                                });
    storage->enumerateAttribute(
        KLPAttributeKey::custom_code_block, characters,
        plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
        [&](const plat::Value& value, Range run, bool&) {
            if (value.is_null())
                return;
            const auto color = code_block_color();
            if (!color)
                return;
            const double width = code_block_width(origin);
            // The background call inside names the base class on purpose: the virtual call would
            // reach this class's override, which calls this method again, and so recurse without
            // end. The fill colour is set anew for each line because that background drawing uses
            // the same context between two fills.
            for_each_line(run, [&](Rect fragment, Range glyphs) {
                context.setFillColor(*color);
                context.fillRect({origin.x, origin.y + fragment.y(), width, fragment.height()});
                // Selection and highlights stay visible over the background.
                KLPHighlightLayoutManager::drawBackgroundForGlyphRange(glyphs, origin, context);
            });
        });
    context.restoreGState();
}

// ------------------------------------------------------------ glyphs

void KLPLayoutManager::select_attachment(const std::shared_ptr<plat::TextAttachment>& attachment,
                                         KLPTextViewProtocol& text_view, Range selected_range, Range range) {
    // Only attachments shown by a view are told of the selection. Simple tables are left out even
    // when they have one, and a null attachment fails the cast and ends here too.
    auto* view_attachment = dynamic_cast<KLPViewTextAttachmentProtocol*>(attachment.get());
    if (!view_attachment || dynamic_cast<KLPSimpleTableViewTextAttachment*>(attachment.get()))
        return;
    // An absent range or an empty one, such as a bare insertion point, selects nothing. The state
    // is sent on each drawing, false included, so an attachment that has left the selection learns
    // of it when it is next drawn.
    const bool selected = selected_range.found() && !selected_range.empty() &&
                          range.location >= selected_range.location && range.location <= selected_range.max();
    view_attachment->klp_selected(text_view, selected);
}

void KLPLayoutManager::drawGlyphsForGlyphRange(Range glyphsToShow, Point origin,
                                               plat::GraphicsContext& context) {
    const auto storage = textStorage();
    if (!storage)
        return;
    const Range characters = characterRangeForGlyphRange(glyphsToShow);
    const auto text_view = layout_text_view();
    // The canvas is declared before the scope, so the scope ends first and never refers to a
    // destroyed canvas. Both must live until the attachments below have been drawn, as their
    // pictures arrive through this canvas.
    ContextCanvas canvas(context, view_to_context(origin));
    KLPAttachmentCanvas::Scope scope(canvas);
    const Range selected = text_view ? text_view->klp_selected_range() : Range();

    // By longest stretch: the text between attachments goes to the
    // platform in one piece, however many runs its other attributes cut.
    storage->enumerateAttribute(
        plat::AttributeKey::Attachment, characters, 0, [&](const plat::Value& value, Range run, bool&) {
            const auto attachment = value.to_object_as<plat::TextAttachment>();
            // Text without an attachment gives a null pointer here, and casting null gives null,
            // so plain text takes the same path as attachments the platform draws itself.
            // Self-drawn ones go that way too when there is no text view, because
            // klp_draw_attachment needs one.
            auto* self_drawn = dynamic_cast<KLPBaseTextAttachmentProtocol*>(attachment.get());
            if (!self_drawn || !text_view) {
                plat::LayoutManager::drawGlyphsForGlyphRange(glyphRangeForCharacterRange(run), origin,
                                                             context);
                return;
            }
            // One attachment per character: a run of the same one is rare
            // (a copy pasted twice), but each character is drawn.
            for (Index i = run.location; i < run.max(); ++i) {
                self_drawn->klp_draw_attachment(
                    klp_boundingRectForGlyphRange(glyphRangeForCharacterRange({i, 1})), *text_view);
                select_attachment(attachment, *text_view, selected, {i, 1});
            }
        });
    // Views of attachments that scrolled out of sight go; drawing makes
    // them again when they come back.
    if (text_view)
        KLPAttachmentHostView::retire_views_outside_visible_rect(*text_view);
    // Icons have a pass of their own, since the runs above are cut by attachment and not by icon.
    // Coming last, they lie over the glyphs.
    draw_link_icons(characters, context, origin);
}

// ------------------------------------------------------------ link icons

Rect KLPLayoutManager::klp_link_icon_rect(Index index) {
    const auto storage = textStorage();
    if (!storage || index < 0 || index >= storage->length())
        return {};
    if (storage->attribute(KLPAttributeKey::custom_link_icon, index).is_null())
        return {};
    // The kerning is taken off the glyph's right edge, so the icon stands in the room the kerning
    // makes and not after it. With a glyph ending at x 120, kerning 20, y 40, height 20 and an
    // icon size of 12, the icon starts at x 120 - 20 + 3 = 103 and y 40 + 10 - 6 = 44, centred on
    // the glyph's height.
    const double kern = storage->attribute(plat::AttributeKey::Kern, index).to_real(0);
    const double size = KLPTextViewHelper::util_link_icon_size(
        plat::font_of(storage->attribute(plat::AttributeKey::Font, index)));
    const Rect glyph = klp_boundingRectForGlyphRange(glyphRangeForCharacterRange({index, 1}));
    return {glyph.max_x() - kern + kLinkIconGap, glyph.y() + glyph.height() * 0.5 - size * 0.5, size, size};
}

void KLPLayoutManager::draw_link_icons(Range range, plat::GraphicsContext& context, Point origin) {
    const auto storage = textStorage();
    // A range that reaches past the text is refused whole, not cut to fit: with 10 characters, a
    // range from 8 to 12 draws no icons at all.
    if (!storage || !range.found() || range.max() > storage->length())
        return;
    const auto text_view = layout_text_view();
    const plat::Color color = (text_view ? text_view->klp_link_color_preference() : std::nullopt)
                                  .value_or(plat::Color::system(plat::SystemColor::Link));
    // klp_link_icon_rect answers in view coordinates, hence this shift and not `origin` itself.
    const Point shift = view_to_context(origin);
    storage->enumerateAttribute(KLPAttributeKey::custom_link_icon, range,
                                plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
                                [&](const plat::Value& value, Range run, bool&) {
                                    if (value.is_null())
                                        return;
                                    // Each character that carries the attribute gets its own icon,
                                    // so a link shows a single icon only if the attribute sits on
                                    // one of its characters.
                                    for (Index i = run.location; i < run.max(); ++i) {
                                        const Rect rect = klp_link_icon_rect(i);
                                        // The zero rectangle is how klp_link_icon_rect says there
                                        // is no icon; testing the size also keeps an image of no
                                        // extent from being asked for.
                                        if (rect.width() <= 0 || rect.height() <= 0)
                                            continue;
                                        context.drawImage(link_icon_image(color, rect.width()),
                                                          rect.offset(shift.x, shift.y), {},
                                                          plat::CompositingOperation::SourceOver, 1.0);
                                    }
                                });
}

plat::Image KLPLayoutManager::link_icon_image(const plat::Color& color, double size) {
    // The icon is square, so one length describes it; callers pass the width of its rectangle. The
    // image comes from the shared KLPLinkIcon, and the layout manager keeps none itself.
    return KLPLinkIcon::shared().image(color, size);
}

int KLPLayoutManager::link_icon_images_made() {
    // The count belongs to the shared KLPLinkIcon, so it is not a figure for one layout manager.
    return KLPLinkIcon::shared().images_made();
}
