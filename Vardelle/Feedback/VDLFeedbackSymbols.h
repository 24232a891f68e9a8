#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Image.h"

#include <QString>

namespace plat {
class GraphicsContext;
} // namespace plat

// The pictograms of the feedback window, from the one symbol catalogue
// (Platform/Text/SymbolImage.h) with the window's stroke width, drawn in one
// colour into a square: "bubble" (the floating button and the intro card),
// "xmark", "attachment", "clipboard", "film", "play", "doc", "zipper",
// "retry" (a clockwise arrow), "back" (a U-turn arrow), "hourglass" and
// "warning" (a triangle).
namespace VDLFeedbackSymbols {

// Draws the symbol centred in `box`; nothing for a name it does not know.
void draw(plat::GraphicsContext& context, const QString& name, plat::Rect box, const plat::Color& color);
// The symbol as an image of `size` × `size` points at twice the pixels.
plat::Image image(const QString& name, double size, const plat::Color& color);

} // namespace VDLFeedbackSymbols
