#pragma once

// Measuring and drawing the text of text layers (QtGui). Private to
// Platform/Layers; needs a QGuiApplication, as every font does.

#include "Platform/Foundation/Geometry.h"

class QPainter;

namespace plat {
class Color;
class TextLayer;
} // namespace plat

namespace plat::layers_detail {

// What measuring and drawing shaped for a layer's text, kept by the layer
// until its text or how it is set changes (see TextLayer): the lines laid
// out at a width, the advances measured, and what the last bounds drew.
class PreparedText;

// The size the layer's text needs, rounded up to whole points: one line
// per line break when `wrap_width` is negative, else wrapped at that width.
Size text_size(const TextLayer& layer, double wrap_width);

// Draws the layer's text into `bounds` (upright, from the top) in `color`.
void draw_text(QPainter& painter, const TextLayer& layer, const Rect& bounds, const Color& color);

} // namespace plat::layers_detail
