/*
 * Draws the preferences window's symbols from the platform's catalogue. An image is rendered
 * through draw as well, so both share one rule for the stroke width.
 */
#include "Vardelle/Preferences/VDLPreferencesSymbols.h"

#include "Platform/Text/SymbolImage.h"
#include "Platform/UI/GraphicsContext.h"

#include <algorithm>

bool VDLPreferencesSymbols::has_symbol(const QString& name) {
    return plat::has_symbol(name);
}

bool VDLPreferencesSymbols::draw(plat::GraphicsContext& context, const QString& name, plat::Rect box,
                                 const plat::Color& color) {
    // The window's strokes: a twelfth of the symbol's side, at least a point.
    const double side = std::min(box.width(), box.height());
    // A box of 16 points gets a stroke of 1.33; below 12 points the floor of one applies.
    return context.drawSymbol(name, box, color, std::max(1.0, side / 12));
}

std::optional<plat::Image> VDLPreferencesSymbols::image(const QString& name, double size,
                                                        const plat::Color& color, double scale) {
    // Checked first, so an unknown name gives no image instead of a blank one.
    if (!has_symbol(name))
        return std::nullopt;
    plat::BitmapContext bitmap({size, size}, scale);
    draw(bitmap.context(), name, {0, 0, size, size}, color);
    bitmap.finish();
    return bitmap.image();
}
