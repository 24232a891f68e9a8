#pragma once

#include "Orvane/Core/Layout/KLPHighlightLayoutManager.h"

#include <memory>
#include <optional>

namespace plat {
class Image;
class TextAttachment;
} // namespace plat

// The layout manager of the editor's text views. As its own delegate it adds
// the editor's paragraph spacing (headings, the style settings' spacing
// between kinds of lines) and line spacing (the style settings' multiplier).
// It draws what plain text layout does not: the bar beside quote lines, the
// full-width background of code-block lines, attachments that draw
// themselves, and the link icons behind links.
//
// Make it with std::make_shared; main thread only, except the icon cache.
class KLPLayoutManager : public KLPHighlightLayoutManager, public plat::LayoutManagerDelegate {
public:
    KLPLayoutManager();
    ~KLPLayoutManager() override;

    // LayoutManagerDelegate
    double layoutManager_paragraphSpacingAfterGlyphAtIndex(plat::LayoutManager& layoutManager,
                                                           plat::Index glyphIndex, plat::Rect rect) override;
    double layoutManager_lineSpacingAfterGlyphAtIndex(plat::LayoutManager& layoutManager,
                                                      plat::Index glyphIndex, plat::Rect rect) override;

    // Highlights, then quote bars and code-block backgrounds.
    void drawBackgroundForGlyphRange(plat::Range glyphsToShow, plat::Point origin,
                                     plat::GraphicsContext& context) override;
    // Self-drawn attachments draw themselves; the rest is the platform's;
    // then the link icons.
    void drawGlyphsForGlyphRange(plat::Range glyphsToShow, plat::Point origin,
                                 plat::GraphicsContext& context) override;

    // The note's colour (quote bars), else the system light grey.
    plat::Color document_color() const;

    // The rectangle of the link icon behind the character at `index`, in view
    // coordinates; the zero rectangle when the character carries no icon.
    plat::Rect klp_link_icon_rect(plat::Index index);
    // Draws the link icons of the characters of `range`, into a context whose
    // container origin is `origin`.
    void draw_link_icons(plat::Range range, plat::GraphicsContext& context, plat::Point origin);
    // The link symbol at `size` points tinted in `color`; made once per size
    // and colour and kept for the life of the process. Any thread.
    static plat::Image link_icon_image(const plat::Color& color, double size);
    // How many icon images were drawn so far (the cache's misses).
    static int link_icon_images_made();

    // Tells a view attachment (other than a simple table) whether the
    // selection covers it: the selection is not empty and the attachment's
    // location lies between its start and its end, both included.
    static void select_attachment(const std::shared_ptr<plat::TextAttachment>& attachment,
                                  KLPTextViewProtocol& text_view, plat::Range selected_range,
                                  plat::Range range);

private:
    void draw_quote_and_code_backgrounds(plat::Range characters, plat::Point origin,
                                         plat::GraphicsContext& context);
    std::optional<plat::Color> code_block_color() const;
    // The grid of each table printed as text (KLPAttributeKey::custom_table_row):
    // rules between the rows and the columns, a tint behind the header.
    void draw_table_grids(plat::Range characters, plat::Point origin, plat::GraphicsContext& context);
    // The width of the line's background: the container's, or the view's
    // when the container does not limit lines.
    double code_block_width(plat::Point origin);
};
