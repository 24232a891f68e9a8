#pragma once

#include "Platform/Text/Font.h"
#include "Platform/Text/Image.h"

#include <QString>

#include <optional>

class QColor;
class QPainter;
class QRectF;

namespace plat {

// The catalogue of the interface's named symbols: the editor's and the
// sidebar's ("star.fill", "trash", "number", ...), the sections of the
// preferences window ("gearshape", "icloud", "arrow.counterclockwise", ...)
// and the feedback window's ("bubble", "xmark", "attachment", "retry", ...).
bool has_symbol(const QString& name);

// Paints the symbol `name` in `color`, centred in `box` and as large as the
// box allows, with strokes `line_width` wide (in the painter's units), and
// leaves the painter's state as it was. False, painting nothing, for a name
// that is not in the catalogue.
bool paint_symbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& color,
                  double line_width);

// The symbol `name` drawn as black shapes on a transparent bitmap, for
// callers to tint. The image's size in points follows the point size (a
// symbol is about as tall as a capital letter of a font of that size, and a
// little wider for wide symbols); its pixels are that size times `scale`,
// rounded up. Heavier weights draw thicker strokes.
//
// Nothing for a name that is not in the catalogue (symbol_size says which
// are), or for a size of less than a pixel.
std::optional<Image> symbol_image(const QString& name, double point_size, FontWeight weight, double scale);

// The size in points of the symbol `name` at `point_size`; nothing for an
// unknown name.
std::optional<Size> symbol_size(const QString& name, double point_size);

} // namespace plat
