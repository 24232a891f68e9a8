/*
 * Draws named symbols with a stroke that grows with their size, either into a given context or
 * into a new bitmap by way of the same draw().
 */
#include "Vardelle/Feedback/VDLFeedbackSymbols.h"

#include "Platform/UI/GraphicsContext.h"

#include <algorithm>

void VDLFeedbackSymbols::draw(plat::GraphicsContext& context, const QString& name, plat::Rect box,
                              const plat::Color& color) {
    // The window's strokes: an eleventh of the symbol's side, at least a point.
    const double side = std::min(box.width(), box.height());
    // A side of 22 gives 2-point strokes; 11 or less gives 1.
    context.drawSymbol(name, box, color, std::max(1.0, side / 11));
}

plat::Image VDLFeedbackSymbols::image(const QString& name, double size, const plat::Color& color) {
    plat::BitmapContext bitmap({size, size}, 2);
    draw(bitmap.context(), name, {0, 0, size, size}, color);
    bitmap.finish();
    return bitmap.image();
}
