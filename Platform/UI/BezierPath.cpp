/*
 * Builds vector outlines as a list of move, line, curve and close elements. The drawing calls
 * share a current point and the start of the open subpath, and the ready-made shapes and arcs are
 * composed from the same calls. Bounds are computed from the stored points, while hit tests are
 * left to QPainterPath.
 */
#include "Platform/UI/BezierPath.h"

#include "Platform/Foundation/ArcPieces.h"
#include "Platform/UI/internal/QtBridge.h"

#include <QPainterPath>

#include <algorithm>

namespace plat {

BezierPath BezierPath::rect(Rect r) {
    BezierPath p;
    p.moveTo({r.min_x(), r.min_y()});
    p.lineTo({r.max_x(), r.min_y()});
    p.lineTo({r.max_x(), r.max_y()});
    p.lineTo({r.min_x(), r.max_y()});
    p.closePath();
    return p;
}

BezierPath BezierPath::oval(Rect r) {
    BezierPath p;
    const double rx = r.width() / 2, ry = r.height() / 2;
    const Point c = r.center();
    constexpr double k = 0.5522847498307936; // 4/3 (sqrt(2) - 1): a quarter circle as one cubic
    // Four curves run from the rightmost point towards larger y and back. For a 100 by 50
    // rectangle at the origin, the first starts at (100, 25), has control points near (100, 38.8)
    // and (77.6, 50), and ends at (50, 50).
    p.moveTo({c.x + rx, c.y});
    p.curveTo({c.x, c.y + ry}, {c.x + rx, c.y + k * ry}, {c.x + k * rx, c.y + ry});
    p.curveTo({c.x - rx, c.y}, {c.x - k * rx, c.y + ry}, {c.x - rx, c.y + k * ry});
    p.curveTo({c.x, c.y - ry}, {c.x - rx, c.y - k * ry}, {c.x - k * rx, c.y - ry});
    p.curveTo({c.x + rx, c.y}, {c.x + k * rx, c.y - ry}, {c.x + rx, c.y - k * ry});
    p.closePath();
    return p;
}

BezierPath BezierPath::roundedRect(Rect r, double x_radius, double y_radius) {
    if (x_radius == y_radius)
        return roundedRect(r, CornerRadii{x_radius, x_radius, x_radius, x_radius});
    // Elliptical corners: scale a circular outline.
    QPainterPath qp;
    qp.addRoundedRect(to_qt(r), x_radius, y_radius);
    return from_qt(qp);
}

BezierPath BezierPath::roundedRect(Rect r, CornerRadii radii) {
    // Half the shorter side is the most a corner can take before two of them overlap: in a 100 by
    // 40 rectangle a radius of 30 becomes 20. The outer max keeps the limit from going negative,
    // which std::clamp would not allow as an upper bound.
    const double limit = std::max(0.0, std::min(r.width(), r.height()) / 2);
    auto clamp = [limit](double v) { return std::clamp(v, 0.0, limit); };
    const double tl = clamp(radii.top_left), tr = clamp(radii.top_right);
    const double br = clamp(radii.bottom_right), bl = clamp(radii.bottom_left);
    const double x0 = r.min_x(), y0 = r.min_y(), x1 = r.max_x(), y1 = r.max_y();
    BezierPath p;
    p.moveTo({x0 + tl, y0});
    p.lineTo({x1 - tr, y0});
    if (tr > 0)
        p.appendArc({x1 - tr, y0 + tr}, tr, 270, 360, true);
    p.lineTo({x1, y1 - br});
    if (br > 0)
        p.appendArc({x1 - br, y1 - br}, br, 0, 90, true);
    p.lineTo({x0 + bl, y1});
    if (bl > 0)
        p.appendArc({x0 + bl, y1 - bl}, bl, 90, 180, true);
    p.lineTo({x0, y0 + tl});
    if (tl > 0)
        p.appendArc({x0 + tl, y0 + tl}, tl, 180, 270, true);
    p.closePath();
    return p;
}

void BezierPath::moveTo(Point p) {
    m_elements.push_back({ElementType::MoveTo, {p, {}, {}}});
    m_current = m_subpath_start = p;
    m_has_current = true;
}

void BezierPath::lineTo(Point p) {
    // A line with no point to start from becomes the start of a subpath.
    if (!m_has_current) {
        moveTo(p);
        return;
    }
    m_elements.push_back({ElementType::LineTo, {p, {}, {}}});
    m_current = p;
}

void BezierPath::curveTo(Point end, Point c1, Point c2) {
    if (!m_has_current)
        moveTo(end);
    // The end point is the first parameter but is stored last, after the two control points.
    // Readers of the elements must use that order, as appendPath does.
    m_elements.push_back({ElementType::CurveTo, {c1, c2, end}});
    m_current = end;
}

void BezierPath::appendArc(Point center, double radius, double start, double end, bool clockwise) {
    if (radius <= 0)
        return;
    Point first;
    const std::vector<ArcPiece> pieces = arc_pieces(center, radius, start, end, clockwise, first);
    // An open path is joined to the arc by a straight line; an empty one starts at the arc's first
    // point. For a radius of zero or less nothing is added, not even that point.
    if (m_has_current)
        lineTo(first);
    else
        moveTo(first);
    for (const ArcPiece& piece : pieces)
        curveTo(piece.end, piece.control1, piece.control2);
}

void BezierPath::closePath() {
    if (!m_has_current)
        return;
    m_elements.push_back({ElementType::Close, {}});
    // The next line or curve continues from the start of the closed subpath, without needing a
    // moveTo.
    m_current = m_subpath_start;
}

void BezierPath::appendPath(const BezierPath& other) {
    // Replays the elements through the drawing calls rather than copying them, so the current
    // point and subpath start stay in step with the list.
    for (const auto& e : other.m_elements) {
        switch (e.type) {
        case ElementType::MoveTo:
            moveTo(e.points[0]);
            break;
        case ElementType::LineTo:
            lineTo(e.points[0]);
            break;
        case ElementType::CurveTo:
            curveTo(e.points[2], e.points[0], e.points[1]);
            break;
        case ElementType::Close:
            closePath();
            break;
        }
    }
}

// Control points count too, so the result can be larger than the visible curve. An empty path
// gives a zero rectangle at the origin.
Rect BezierPath::controlPointBounds() const {
    bool first = true;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const auto& e : m_elements) {
        // A Close element carries only default points; counting them would stretch the bounds to
        // the origin.
        const int n = e.type == ElementType::CurveTo ? 3 : (e.type == ElementType::Close ? 0 : 1);
        for (int i = 0; i < n; ++i) {
            const Point p = e.points[i];
            // The first point sets all four edges. Starting from the zeros instead would draw the
            // origin into a path that lies far from it.
            if (first) {
                x0 = x1 = p.x;
                y0 = y1 = p.y;
                first = false;
            }
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

bool BezierPath::containsPoint(Point p) const {
    QPainterPath qp = to_qt(*this);
    // QPainterPath fills by the odd-even rule unless told otherwise. With winding fill, a point
    // where two subpaths of the same direction overlap counts as inside.
    qp.setFillRule(Qt::WindingFill);
    return qp.contains(QPointF(p.x, p.y));
}

} // namespace plat
