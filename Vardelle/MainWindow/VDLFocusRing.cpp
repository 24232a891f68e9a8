/*
 * Strokes the rectangle inset by half the line width, 1 for a width of 2, so the stroke's outer
 * edge meets the bounds.
 */
#include "Vardelle/MainWindow/VDLFocusRing.h"

#include "Platform/Text/Color.h"
#include "Platform/UI/GraphicsContext.h"

void VDLFocusRing::draw(plat::GraphicsContext& context, plat::Rect bounds) {
    context.saveGState();
    context.setStrokeColor(plat::Color::system(plat::SystemColor::Accent));
    context.setLineWidth(width);
    context.strokeRect(bounds.inset(width / 2, width / 2));
    context.restoreGState();
}
