#pragma once

#include "Platform/Text/Color.h"
#include "Platform/UI/LayoutManager.h"

#include <QString>

#include <memory>
#include <mutex>

class KLPTextViewProtocol;

// The layout manager of the editor's text views, first layer: it knows the
// text view it serves, measures character and glyph ranges in that view's
// coordinates, and draws rounded highlight boxes behind the runs that carry
// a chosen attribute (find marks).
//
// View coordinates: a rectangle of the text container is moved into the
// text view by the container origin's x and the text view's top inset.
// Drawing happens in the context the platform hands over, whose container
// origin is `origin`; both agree when a text view draws itself.
//
// Main thread only, except the highlight colours and field, which any thread
// may set (they are read once per drawing pass).
class KLPHighlightLayoutManager : public plat::LayoutManager {
public:
    KLPHighlightLayoutManager();
    ~KLPHighlightLayoutManager() override;

    // The text view served, held weakly; null until the editor sets it.
    std::shared_ptr<KLPTextViewProtocol> layout_text_view() const { return m_layout_text_view.lock(); }
    void setLayout_text_view(const std::weak_ptr<KLPTextViewProtocol>& text_view) {
        m_layout_text_view = text_view;
    }

    bool highlight_enabled() const;
    void setHighlight_enabled(bool enabled);
    plat::Color highlight_color() const;
    void setHighlight_color(const plat::Color& color);
    plat::Color highlight_border_color() const;
    void setHighlight_border_color(const plat::Color& color);
    QString highlight_field() const;
    void setHighlight_field(const QString& field);

    // Turns highlighting on for the runs holding `field`.
    void enable_highlight(const QString& field, const plat::Color& color, const plat::Color& border_color);

    // The bounding rectangle of the characters' glyphs, in view coordinates.
    plat::Rect klp_boundingRectForCharRange(plat::Range range);
    // The bounding rectangle of the glyphs in the container holding the
    // first of them, in view coordinates; the zero rectangle without one.
    plat::Rect klp_boundingRectForGlyphRange(plat::Range range);

    // The platform's backgrounds, then the highlight boxes.
    void drawBackgroundForGlyphRange(plat::Range glyphsToShow, plat::Point origin,
                                     plat::GraphicsContext& context) override;

protected:
    // A container rectangle moved into the served text view's coordinates
    // (unchanged without a text view).
    plat::Rect to_view(plat::Rect rect) const;
    // What to add to a view rectangle to draw it in a context whose container
    // origin is `origin`.
    plat::Point view_to_context(plat::Point origin) const;

private:
    void draw_highlights(plat::Range range, plat::Point origin, plat::GraphicsContext& context);

    std::weak_ptr<KLPTextViewProtocol> m_layout_text_view;
    mutable std::mutex m_mutex;
    bool m_highlight_enabled = false;
    plat::Color m_highlight_color;
    plat::Color m_highlight_border_color;
    QString m_highlight_field;
};
