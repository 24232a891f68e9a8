/*
 * Builds rotations, bounds transformed rectangles and inverts transforms, all on the header's six
 * coefficients.
 */
#include "Platform/Layers/AffineTransform.h"

#include <algorithm>
#include <cmath>

namespace plat {

AffineTransform AffineTransform::rotation(double radians) {
    const double cs = std::cos(radians);
    const double sn = std::sin(radians);
    return {cs, sn, -sn, cs, 0, 0};
}

Rect AffineTransform::apply(const Rect& r) const {
    if (b == 0 && c == 0) {
        // Scale and translation only: the corners stay opposite.
        const Point p0 = apply(Point{r.min_x(), r.min_y()});
        const Point p1 = apply(Point{r.max_x(), r.max_y()});
        // A negative scale swaps the corners, hence min and abs: x from 1 to 3 under scale -1
        // gives origin -3, width 2.
        return {std::min(p0.x, p1.x), std::min(p0.y, p1.y), std::abs(p1.x - p0.x), std::abs(p1.y - p0.y)};
    }
    const Point corners[] = {apply(Point{r.min_x(), r.min_y()}), apply(Point{r.max_x(), r.min_y()}),
                             apply(Point{r.min_x(), r.max_y()}), apply(Point{r.max_x(), r.max_y()})};
    double x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
    for (const Point& p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

std::optional<AffineTransform> AffineTransform::inverted() const {
    const double det = a * d - b * c;
    // A NaN or overflowed determinant is refused as well, since dividing by it gives no usable
    // inverse.
    if (det == 0 || !std::isfinite(det))
        return std::nullopt;
    const double ia = d / det;
    const double ib = -b / det;
    const double ic = -c / det;
    const double id = a / det;
    // The inverse has to undo the translation first, so the offset goes through the inverted
    // matrix, negated: scale 2 with tx 6 gives 0.5 and -3.
    return AffineTransform{ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
}

} // namespace plat
