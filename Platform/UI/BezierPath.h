#pragma once

#include "Platform/Foundation/Geometry.h"

#include <vector>

namespace plat {

// Radii of the four corners of a rounded rectangle.
struct CornerRadii {
    double top_left = 0;
    double top_right = 0;
    double bottom_right = 0;
    double bottom_left = 0;
};

// A path of lines, curves and arcs in top-left, y-down coordinates.
class BezierPath {
public:
    enum class ElementType { MoveTo, LineTo, CurveTo, Close };
    struct Element {
        ElementType type;
        Point points[3]; // MoveTo/LineTo: [0]; CurveTo: control 1, control 2, end
    };

    BezierPath() = default;
    static BezierPath rect(Rect r);
    static BezierPath oval(Rect r);
    static BezierPath roundedRect(Rect r, double x_radius, double y_radius);
    // Each corner with its own radius (0: square), each clamped to half the
    // shorter side.
    static BezierPath roundedRect(Rect r, CornerRadii radii);

    void moveTo(Point p);
    void lineTo(Point p);
    void curveTo(Point end, Point control1, Point control2);
    // An arc of a circle. Angles in degrees from the +x axis, growing towards
    // +y (clockwise on screen); `clockwise` follows the screen as well. A
    // line joins the current point to the arc's start, if there is one.
    void appendArc(Point center, double radius, double start_degrees, double end_degrees, bool clockwise);
    void closePath();
    void appendPath(const BezierPath& other);

    bool isEmpty() const { return m_elements.empty(); }
    const std::vector<Element>& elements() const { return m_elements; }
    Point currentPoint() const { return m_current; }
    // The smallest rectangle holding every point, control points included.
    Rect controlPointBounds() const;
    // Non-zero winding containment test.
    bool containsPoint(Point p) const;

    double lineWidth() const { return m_line_width; }
    void setLineWidth(double w) { m_line_width = w; }

private:
    std::vector<Element> m_elements;
    Point m_current;
    Point m_subpath_start;
    bool m_has_current = false;
    double m_line_width = 1.0;
};

} // namespace plat
