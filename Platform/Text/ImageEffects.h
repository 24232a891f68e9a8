#pragma once

#include "Platform/Text/Image.h"

namespace plat {

// The colour-controls effect's saturation followed by a Gaussian blur, as a
// view's background filters apply them to what lies behind it.
// `saturation`: 1 leaves colours alone, 0 makes grey, above 1 strengthens
// them (against Rec. 709 luma). `radius`: the blur's standard deviation in
// points; edges are extended rather than faded. A null image stays null.
Image image_saturated_and_blurred(const Image& image, double saturation, double radius);

} // namespace plat
