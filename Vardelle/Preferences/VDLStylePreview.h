#pragma once

#include "Platform/Text/Color.h"
#include "Platform/UI/View.h"
#include "Vardelle/Preferences/VDLStylesModel.h"

#include <memory>

namespace plat {
class MutableAttributedString;
} // namespace plat

// One line of sample text in an element's present style, at the end of its
// row of the Styles pane: headings and the paragraph as plain text, lists
// with their marker, the quote beside its bar, the code block on a tinted
// band across the whole width, and inline code, links and tags inside a
// phrase of paragraph text. The text is laid out and drawn by the same
// layout manager as a note's text; what does not fit ends in an ellipsis.
// Reads the settings at every drawing; the row redraws it.
class VDLStylePreview final : public plat::View {
public:
    static constexpr double marker_gap = 10;
    static constexpr double quote_bar_width = 4;
    static constexpr double code_padding_x = 8;
    static constexpr double code_padding_y = 3;

    VDLStylePreview(std::shared_ptr<VDLStylesModel> model, VDLStyleRowInfo info);
    QString class_name() const override { return QStringLiteral("VDLStylePreview"); }

    const VDLStyleRowInfo& info() const { return m_info; }
    // The height of the line in the element's present fonts.
    double preferred_height() const;

    // The colours of the drawing in an appearance.
    static plat::Color code_tint(plat::Appearance appearance);
    static plat::Color note_color(plat::Appearance appearance);

    // The list marker of a list element; empty for the others.
    static QString marker(VDLStyleElement element);
    // The text drawn after the marker or bar (prefix and sample), with its
    // attributes, as laid out.
    plat::MutableAttributedString attributed_text(plat::Appearance appearance) const;

    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;

private:
    double line_height() const;

    std::shared_ptr<VDLStylesModel> m_model;
    VDLStyleRowInfo m_info;
};
