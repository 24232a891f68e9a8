#pragma once

#include "Platform/Foundation/Geometry.h"

#include <optional>

namespace plat {
class BezierPath;
class Color;
class Image;
} // namespace plat

// Image and path operations of the framework's views and attachments, as
// free functions that take the image (path) first.

// A copy of the image; when `color` is given and the image is not empty,
// the colour fills it source-atop (its opaque parts take the colour).
plat::Image imageTintedWithColor(const plat::Image& image, const std::optional<plat::Color>& color);
// A new image of `size` points holding the image drawn at that size with
// high-quality interpolation. A null image gives nothing and logs "Invalid
// Image". The image itself takes the new drawing size as well.
std::optional<plat::Image> imageResize(plat::Image& image, plat::Size size);

// Which corners qz_bezierPathWithRoundRect rounds. Coordinates are ours (y
// grows downwards): the minimum-y corners are the top ones.
enum KLPRectCorner : unsigned {
    KLPRectCornerMinXMinY = 1,
    KLPRectCornerMinXMaxY = 2,
    KLPRectCornerMaxXMinY = 4,
    KLPRectCornerMaxXMaxY = 8,
    KLPRectCornerAll = 15,
};

// The outline of `rect` with the corners in `corners` rounded by `radius`
// (limited to half the shorter side), the others square. The outline runs
// min-x/min-y, max-x/min-y, max-x/max-y, min-x/max-y and is closed.
plat::BezierPath qz_bezierPathWithRoundRect(plat::Rect rect, double radius, unsigned corners);
plat::BezierPath qz_bezierPathWithRoundRect(plat::Rect rect, double radius);
// The platform's rounded rectangle with equal radii.
plat::BezierPath bezierPathWithRoundedRect(plat::Rect rect, double cornerRadius);
void addLineToPoint(plat::BezierPath& path, plat::Point point);
