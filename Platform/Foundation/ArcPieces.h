#pragma once

#include "Platform/Foundation/Geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace plat {

// One cubic piece of an arc: its control points and its end.
struct ArcPiece {
    Point control1;
    Point control2;
    Point end;
};

// An arc of a circle as cubic pieces of equal sweep, at most a quarter
// circle each (the error stays invisible), the arc's first point in
// `first`. Angles in degrees from the +x axis, growing towards +y
// (clockwise on screen); `clockwise` follows the screen as well. The paths
// of the interface and the outline symbols draw their arcs from these.
inline std::vector<ArcPiece> arc_pieces(Point center, double radius, double start, double end, bool clockwise,
                                        Point& first) {
    constexpr double deg = std::numbers::pi / 180.0;
    const auto on_circle = [&](double degrees) {
        return Point{center.x + radius * std::cos(degrees * deg),
                     center.y + radius * std::sin(degrees * deg)};
    };
    double sweep = end - start;
    if (clockwise) {
        while (sweep < 0)
            sweep += 360;
    } else {
        while (sweep > 0)
            sweep -= 360;
    }
    first = on_circle(start);
    const int segments = std::max(1, int(std::ceil(std::abs(sweep) / 90.0 - 1e-9)));
    const double step = sweep / segments;
    const double k = 4.0 / 3.0 * std::tan(step * deg / 4);
    std::vector<ArcPiece> pieces;
    pieces.reserve(std::size_t(segments));
    double a = start;
    for (int i = 0; i < segments; ++i) {
        const double b = a + step;
        const Point p0 = on_circle(a);
        const Point p3 = on_circle(b);
        pieces.push_back({{p0.x - k * radius * std::sin(a * deg), p0.y + k * radius * std::cos(a * deg)},
                          {p3.x + k * radius * std::sin(b * deg), p3.y - k * radius * std::cos(b * deg)},
                          p3});
        a = b;
    }
    return pieces;
}

} // namespace plat
