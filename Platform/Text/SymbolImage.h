#pragma once

#include "Platform/Text/Font.h"
#include "Platform/Text/Image.h"

#include <QString>

#include <optional>

namespace plat {

// The interface's named symbols ("star.fill", "trash", "number", ...) drawn
// as black shapes on a transparent bitmap, for callers to tint. The image's
// size in points follows the point size (a symbol is about as tall as a
// capital letter of a font of that size, and a little wider for wide
// symbols); its pixels are that size times `scale`, rounded up. Heavier
// weights draw thicker strokes.
//
// Nothing for a name that is not in the catalogue (symbol_size says which
// are), or for a size of less than a pixel.
std::optional<Image> symbol_image(const QString& name, double point_size, FontWeight weight, double scale);

// The size in points of the symbol `name` at `point_size`; nothing for an
// unknown name.
std::optional<Size> symbol_size(const QString& name, double point_size);

} // namespace plat
