#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Image.h"

#include <QString>

#include <optional>

namespace plat {
class GraphicsContext;
} // namespace plat

// The symbols of the preferences window, from the one symbol catalogue
// (Platform/Text/SymbolImage.h) with the window's stroke width, in one
// colour: the sections' "gearshape", "text.cursor", "textformat",
// "sidebar.left", "icloud", "lifepreserver" and "wrench.and.screwdriver", and
// the styles' reset symbol "arrow.counterclockwise".
namespace VDLPreferencesSymbols {

// Whether the catalogue has the symbol.
bool has_symbol(const QString& name);
// Draws the symbol centred in `box` (as large as its shorter side allows);
// false, drawing nothing, for a name it does not know.
bool draw(plat::GraphicsContext& context, const QString& name, plat::Rect box, const plat::Color& color);
// The symbol as an image of `size` × `size` points.
std::optional<plat::Image> image(const QString& name, double size, const plat::Color& color,
                                 double scale = 2);

} // namespace VDLPreferencesSymbols
