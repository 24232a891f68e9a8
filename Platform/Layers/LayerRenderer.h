#pragma once

#include "Platform/Foundation/Geometry.h"

class QPainter;

namespace plat {

class Image;
class Layer;

// Drawing layer trees with QPainter, from the presentation values (what
// running animations show now, on the current clock). Each call runs the
// layout pass of the tree first. Main thread only; text needs a
// QGuiApplication.
//
// Per layer, bottom to top: background (rounded by the corner radius), the
// contents image by its gravity, the text of a text layer, the sublayers
// (cut at the rounded bounds when it masks to them), the border. Opacity
// multiplies down the tree. Images and text are drawn upright whichever
// way the layer's y axis runs. Hidden layers and fully transparent ones
// are skipped with their sublayers, and so is a masking layer outside what
// is drawn.

// Draws `layer` and its sublayers as a host that the layer exactly covers
// shows it (see Layer about the direction of y): the top-left corner of the
// layer's frame at the painter's origin, in points, y growing downwards.
// Only what falls into `dirty` (painter coordinates) is drawn.
void render_layer(QPainter& painter, Layer& layer, const Rect& dirty);

// An image of `layer` and its sublayers, of the size of its bounds at
// `scale` pixels per point, as a host with the layer as its root shows it
// (see Layer about the direction of y). Transparent where nothing is drawn;
// a null image when the layer is empty or hidden.
Image render_layer_image(Layer& layer, double scale);

} // namespace plat
