/*
 * Tints and resizes images and builds rectangle outlines with a chosen set of rounded corners. The
 * two-argument outline function passes all corners to the three-argument one, which places every
 * corner by the same rule and lets the bit mask choose between an arc and a point.
 */
#include "Orvane/Core/Views/KLPDrawingUtilities.h"

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Image.h"
#include "Platform/UI/BezierPath.h"

#include <algorithm>

plat::Image imageTintedWithColor(const plat::Image& image, const std::optional<plat::Color>& color) {
    const plat::Size size = image.size();
    if (!color || size.width <= 0 || size.height <= 0)
        return image;
    return image.tinted(*color);
}

// Null is tested before anything else, so a null image is never given a size.
std::optional<plat::Image> imageResize(plat::Image& image, plat::Size size) {
    if (image.is_null()) {
        KLPLogger::shared().WQMFullLogInfo(QStringLiteral("Invalid Image"));
        return std::nullopt;
    }
    image.set_size(size);
    return image.resized(size);
}

plat::BezierPath qz_bezierPathWithRoundRect(plat::Rect rect, double radius, unsigned corners) {
    // The limit keeps the inset rectangle from turning inside out. For a 100 by 20 rectangle a
    // radius of 15 becomes 10, leaving an inset of 80 by 0; a negative radius becomes 0.
    radius = std::max(0.0, std::min(radius, std::min(rect.width(), rect.height()) / 2));
    const plat::Rect inner = rect.inset(radius, radius);
    plat::BezierPath path;
    // Each corner: a quarter arc around the inset rectangle's corner, or the
    // rectangle's own corner point. Angles grow towards +y.
    auto corner = [&](unsigned bit, plat::Point center, double from, plat::Point square) {
        if (corners & bit) {
            path.appendArc(center, radius, from, from + 90, true);
        } else if (path.isEmpty()) {
            // Only a square first corner finds the path empty, and it has to start the path before
            // lines can be added.
            path.moveTo(square);
        } else {
            path.lineTo(square);
        }
    };
    // Each arc starts where the side before it ends. Here 180 degrees is the point on the min-x
    // side and 270 the one on the min-y side, so the four calls must keep this order.
    corner(KLPRectCornerMinXMinY, {inner.min_x(), inner.min_y()}, 180, {rect.min_x(), rect.min_y()});
    corner(KLPRectCornerMaxXMinY, {inner.max_x(), inner.min_y()}, 270, {rect.max_x(), rect.min_y()});
    corner(KLPRectCornerMaxXMaxY, {inner.max_x(), inner.max_y()}, 0, {rect.max_x(), rect.max_y()});
    corner(KLPRectCornerMinXMaxY, {inner.min_x(), inner.max_y()}, 90, {rect.min_x(), rect.max_y()});
    path.closePath();
    return path;
}

plat::BezierPath qz_bezierPathWithRoundRect(plat::Rect rect, double radius) {
    return qz_bezierPathWithRoundRect(rect, radius, KLPRectCornerAll);
}

plat::BezierPath bezierPathWithRoundedRect(plat::Rect rect, double cornerRadius) {
    return plat::BezierPath::roundedRect(rect, cornerRadius, cornerRadius);
}

void addLineToPoint(plat::BezierPath& path, plat::Point point) {
    path.lineTo(point);
}
