#pragma once

#include <algorithm>
#include <cmath>

namespace plat {

// Points, sizes and rectangles in points (double precision), origin at the
// top left, y growing downwards. A rectangle with a negative width or height
// is normalised by the helpers that care (union, intersection).

struct Point {
    double x = 0;
    double y = 0;
    friend constexpr bool operator==(Point, Point) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    constexpr bool empty() const { return width <= 0 || height <= 0; }
    friend constexpr bool operator==(Size, Size) = default;
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    friend constexpr bool operator==(EdgeInsets, EdgeInsets) = default;
};

struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}

    constexpr double x() const { return origin.x; }
    constexpr double y() const { return origin.y; }
    constexpr double width() const { return size.width; }
    constexpr double height() const { return size.height; }
    constexpr double min_x() const { return std::min(origin.x, origin.x + size.width); }
    constexpr double min_y() const { return std::min(origin.y, origin.y + size.height); }
    constexpr double max_x() const { return std::max(origin.x, origin.x + size.width); }
    constexpr double max_y() const { return std::max(origin.y, origin.y + size.height); }
    constexpr double mid_x() const { return origin.x + size.width / 2; }
    constexpr double mid_y() const { return origin.y + size.height / 2; }
    constexpr Point center() const { return {mid_x(), mid_y()}; }
    constexpr bool empty() const { return size.empty(); }

    // Half-open: the max edges are outside.
    constexpr bool contains(Point p) const {
        return p.x >= min_x() && p.x < max_x() && p.y >= min_y() && p.y < max_y();
    }
    constexpr bool contains(const Rect& r) const {
        return !r.empty() && r.min_x() >= min_x() && r.max_x() <= max_x() && r.min_y() >= min_y() &&
               r.max_y() <= max_y();
    }
    constexpr bool intersects(const Rect& r) const {
        return !empty() && !r.empty() && min_x() < r.max_x() && r.min_x() < max_x() && min_y() < r.max_y() &&
               r.min_y() < max_y();
    }

    constexpr Rect offset(double dx, double dy) const {
        return {origin.x + dx, origin.y + dy, size.width, size.height};
    }
    // Shrinks by dx on the left and right and dy on the top and bottom (grows when negative).
    constexpr Rect inset(double dx, double dy) const {
        return {origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy};
    }
    constexpr Rect inset(EdgeInsets e) const {
        return {origin.x + e.left, origin.y + e.top, size.width - e.left - e.right,
                size.height - e.top - e.bottom};
    }
    // Smallest rectangle covering both; an empty operand is ignored.
    constexpr Rect united(const Rect& r) const {
        if (empty())
            return r;
        if (r.empty())
            return *this;
        const double x0 = std::min(min_x(), r.min_x());
        const double y0 = std::min(min_y(), r.min_y());
        return {x0, y0, std::max(max_x(), r.max_x()) - x0, std::max(max_y(), r.max_y()) - y0};
    }
    // The overlap; an empty rectangle when there is none.
    constexpr Rect intersected(const Rect& r) const {
        const double x0 = std::max(min_x(), r.min_x());
        const double y0 = std::max(min_y(), r.min_y());
        const double x1 = std::min(max_x(), r.max_x());
        const double y1 = std::min(max_y(), r.max_y());
        if (x1 <= x0 || y1 <= y0)
            return {};
        return {x0, y0, x1 - x0, y1 - y0};
    }
    // Smallest rectangle with whole-number edges that covers this one.
    Rect integral() const {
        const double x0 = std::floor(min_x());
        const double y0 = std::floor(min_y());
        return {x0, y0, std::ceil(max_x()) - x0, std::ceil(max_y()) - y0};
    }

    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

} // namespace plat
