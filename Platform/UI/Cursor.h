#pragma once

namespace plat {

// A mouse cursor, by shape. Set directly with set() or through cursor
// rectangles of a view (View::addCursorRect).
class Cursor {
public:
    enum class Shape {
        Arrow,
        IBeam,
        PointingHand,
        ClosedHand,
        OpenHand,
        ResizeLeftRight,
        ResizeUpDown,
        Crosshair,
        OperationNotAllowed,
        DragCopy,
    };

    constexpr Cursor() = default;
    constexpr explicit Cursor(Shape s) : m_shape(s) {}

    static Cursor arrowCursor() { return Cursor(Shape::Arrow); }
    static Cursor IBeamCursor() { return Cursor(Shape::IBeam); }
    static Cursor pointingHandCursor() { return Cursor(Shape::PointingHand); }
    static Cursor closedHandCursor() { return Cursor(Shape::ClosedHand); }
    static Cursor openHandCursor() { return Cursor(Shape::OpenHand); }
    static Cursor resizeLeftRightCursor() { return Cursor(Shape::ResizeLeftRight); }
    static Cursor resizeUpDownCursor() { return Cursor(Shape::ResizeUpDown); }

    Shape shape() const { return m_shape; }

    // Makes this the cursor of the key window until the pointer next crosses
    // a cursor rectangle.
    void set() const;
    // The cursor last set, directly or from a cursor rectangle.
    static Cursor currentCursor();

    friend constexpr bool operator==(Cursor, Cursor) = default;

private:
    Shape m_shape = Shape::Arrow;
};

} // namespace plat
