/*
 * Keeps a table of named vector symbols and draws them with QPainter, either straight into a
 * caller's painter or into a new bitmap. Both routes look the name up in the table, work out a
 * rectangle of the symbol's proportions and pass it to one shared drawing step. That step picks
 * between two kinds of entry: drawings in a unit box under a scaled painter, and outline symbols
 * whose paths are computed in the target's own coordinates. The table is built once and not
 * changed afterwards, so the lookups can hand out plain pointers to its entries.
 */
#include "Platform/Text/SymbolImage.h"

#include "Platform/Foundation/ArcPieces.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace plat {

namespace {

// Each symbol is drawn into a unit box (1 × aspect by 1 high, y down) in
// `ink`, with strokes whose width is given in the same units.
using Drawer = std::function<void(QPainter&, double stroke, const QColor& ink)>;

// Declared ahead of its definition because Symbol stores a pointer to a function that takes it.
struct Outline;
using OutlineDrawer = void (*)(const Outline&);

// draw_symbol looks at `outline` first and calls `draw` only when that is null. An entry with
// neither would call an empty std::function, which throws.
struct Symbol {
    const char* name;
    // Drawings in the unit box let x run from 0 to this value, not to 1: at 1.2 a line may end at
    // x = 1.15. Changing it moves the box's right edge but does not stretch the drawing, so the
    // two must be changed together.
    double aspect; // width over height
    // One of the two: a drawing in the unit box under the painter's
    // transform, or an outline symbol drawn in the box's coordinates.
    Drawer draw;
    // The null default lets the unit-box entries of the table stop after their lambda.
    OutlineDrawer outline = nullptr;
};

// Ten corners, 36 degrees apart, alternate between the two radii. With y pointing down, the start
// angle of -90 degrees is straight up, so corner 0 is the top point at (cx, cy - outer) and corner
// 1 is the notch to its right, at -54 degrees on the inner radius.
QPainterPath star_path(double cx, double cy, double outer, double inner) {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double radius = i % 2 == 0 ? outer : inner;
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF p(cx + radius * std::cos(angle), cy + radius * std::sin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

// The width is in the painter's current units, so under draw_symbol's scaling it grows with the
// symbol. Round caps reach half a width past a line's end points, which is why the drawings keep
// their ends a little inside the box.
QPen round_pen(double width, const QColor& ink) {
    QPen pen(ink, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// An "H" with `level` short bars beside it.
void heading(QPainter& p, double s, const QColor& ink, int level) {
    p.setPen(round_pen(s, ink));
    p.drawLine(QPointF(0.08, 0.1), QPointF(0.08, 0.9));
    p.drawLine(QPointF(0.5, 0.1), QPointF(0.5, 0.9));
    p.drawLine(QPointF(0.08, 0.5), QPointF(0.5, 0.5));
    // Bars are stacked from the foot of the letter upwards: level 3 puts them at y = 0.9, 0.68 and
    // 0.46.
    for (int i = 0; i < level; ++i) {
        const double y = 0.9 - i * 0.22;
        p.drawLine(QPointF(0.72, y), QPointF(0.95, y));
    }
}

// Three lines of a list, each led by a dot (0), a number-like stroke (1) or
// a box (2).
void list(QPainter& p, double s, const QColor& ink, int mark) {
    p.setPen(round_pen(s, ink));
    for (int i = 0; i < 3; ++i) {
        // The rows lie at y = 0.15, 0.5 and 0.85, and each mark is centred on its row's y.
        const double y = 0.15 + i * 0.35;
        switch (mark) {
        case 0:
            // The dot is filled and also outlined by the current pen, so it thickens with the
            // weight: at a stroke of 0.1 its radius is 0.06 + 0.05 = 0.11.
            p.setBrush(ink);
            p.drawEllipse(QPointF(0.12, y), 0.06, 0.06);
            p.setBrush(Qt::NoBrush);
            break;
        case 1:
            p.drawLine(QPointF(0.15, y - 0.1), QPointF(0.15, y + 0.1));
            break;
        default:
            p.drawRect(QRectF(0.04, y - 0.1, 0.2, 0.2));
            break;
        }
        p.drawLine(QPointF(0.4, y), QPointF(1.15, y));
    }
}

// The outline symbols of the preferences and feedback windows: drawn in a
// unit square (0–1, y down) mapped onto `box`, with square-capped strokes
// `stroke` wide and filled shapes in the same ink. The paths are built in the
// box's own coordinates, not under a scaling transform: Qt flattens curves
// in the path's units, and a path one unit tall would come out in facets.
struct Outline {
    // A reference to the caller's painter, so an Outline must not outlive the call that draws with
    // it; draw_symbol builds one as a temporary. It also fills these four fields by position, so
    // their order matters.
    QPainter& p;
    QRectF box;
    double stroke;
    QColor ink;

    // Maps a unit point into the box: with a box at (10, 20) that is 16 by 16, (0.5, 0.25) becomes
    // (18, 24).
    QPointF at(double x, double y) const { return {box.x() + x * box.width(), box.y() + y * box.height()}; }
    QPointF at(QPointF unit) const { return at(unit.x(), unit.y()); }
    // Lengths scale by the width alone, which also suits heights and radii because outline symbols
    // have an aspect of 1 and so get a square box.
    double len(double v) const { return v * box.width(); }

    // Passes its own pen instead of setting one on the painter; fillPath takes its brush the same
    // way. Outline symbols therefore change no painter state and need no save and restore. The
    // square line ends come from QPen's default cap.
    void stroke_path(const QPainterPath& path) const { p.strokePath(path, QPen(ink, stroke)); }
    void line(double x1, double y1, double x2, double y2) const {
        QPainterPath path;
        path.moveTo(at(x1, y1));
        path.lineTo(at(x2, y2));
        stroke_path(path);
    }
    // The corner goes through at(), which adds the box's origin, while the size goes through
    // len(), which must not.
    QPainterPath oval(double cx, double cy, double r) const {
        QPainterPath path;
        path.addEllipse(QRectF(at(cx - r, cy - r), QSizeF(len(2 * r), len(2 * r))));
        return path;
    }
    void circle(double cx, double cy, double r) const { stroke_path(oval(cx, cy, r)); }
    void disc(double cx, double cy, double r) const { p.fillPath(oval(cx, cy, r), ink); }
    // When stroked, the line is centred on the rectangle's edge and so reaches half a stroke
    // outside it; when filled, the shape ends exactly at the edge.
    void rounded(double x, double y, double w, double h, double r, bool fill = false) const {
        QPainterPath path;
        path.addRoundedRect(QRectF(at(x, y), QSizeF(len(w), len(h))), len(r), len(r));
        fill ? p.fillPath(path, ink) : stroke_path(path);
    }
    // Corners are given in unit coordinates. The separate colour is for a shape laid over ink that
    // has to stand out from it.
    void triangle(QPointF a, QPointF b, QPointF c, const QColor& color) const {
        QPainterPath path;
        path.moveTo(at(a));
        path.lineTo(at(b));
        path.lineTo(at(c));
        path.closeSubpath();
        p.fillPath(path, color);
    }
    void triangle(QPointF a, QPointF b, QPointF c) const { triangle(a, b, c, ink); }
    // Adds an arc of a circle to `path` (see arc_pieces); a line joins the
    // path's current point to the arc's start.
    void arc(QPainterPath& path, QPointF centre, double r, double start, double end, bool clockwise) const {
        // The centre and radius are converted before the arc is split, so the curve pieces come
        // back in the box's coordinates and are added without going through at() again.
        const QPointF c = at(centre);
        Point first;
        const std::vector<ArcPiece> pieces = arc_pieces({c.x(), c.y()}, len(r), start, end, clockwise, first);
        // A path without elements needs the explicit move: QPainterPath would otherwise start from
        // (0, 0) and draw a stray line from there to the arc.
        if (path.elementCount() == 0)
            path.moveTo(first.x, first.y);
        else
            path.lineTo(first.x, first.y);
        for (const ArcPiece& piece : pieces)
            path.cubicTo(piece.control1.x, piece.control1.y, piece.control2.x, piece.control2.y, piece.end.x,
                         piece.end.y);
    }
};

// An outline symbol: square.
Symbol outline(const char* name, OutlineDrawer draw) {
    // Leaves `draw` empty and fixes the aspect at 1, which Outline::len depends on. The drawer is
    // a plain function pointer, so a lambda passed here can't capture anything.
    return {name, 1.0, {}, draw};
}

// The vector is a function-local static, built on the first call and kept until the program ends.
// Pointers into it stay valid because nothing can add to a const vector.
const std::vector<Symbol>& catalogue() {
    static const std::vector<Symbol> symbols{{
        {"number", 1.0,
         [](QPainter& p, double s, const QColor& ink) {
             // Both upright strokes lean by the same 0.1 from top to bottom, which keeps them
             // parallel.
             p.setPen(round_pen(s, ink));
             p.drawLine(QPointF(0.38, 0.05), QPointF(0.28, 0.95));
             p.drawLine(QPointF(0.72, 0.05), QPointF(0.62, 0.95));
             p.drawLine(QPointF(0.08, 0.32), QPointF(0.94, 0.32));
             p.drawLine(QPointF(0.06, 0.68), QPointF(0.92, 0.68));
         }},
        {"circle.fill", 1.0,
         [](QPainter& p, double, const QColor& ink) {
             // Without a pen the stroke width has no effect, so the disc is the same size in every
             // weight.
             p.setPen(Qt::NoPen);
             p.setBrush(ink);
             p.drawEllipse(QRectF(0.02, 0.02, 0.96, 0.96));
         }},
        {"trash", 0.9,
         [](QPainter& p, double s, const QColor& ink) {
             p.setPen(round_pen(s, ink));
             p.drawLine(QPointF(0.05, 0.2), QPointF(0.85, 0.2));
             p.drawLine(QPointF(0.32, 0.2), QPointF(0.36, 0.06));
             p.drawLine(QPointF(0.36, 0.06), QPointF(0.54, 0.06));
             p.drawLine(QPointF(0.54, 0.06), QPointF(0.58, 0.2));
             QPainterPath can;
             // The can is left open at the top, where the lid's line at y = 0.2 already runs.
             can.moveTo(0.14, 0.2);
             can.lineTo(0.2, 0.95);
             can.lineTo(0.7, 0.95);
             can.lineTo(0.76, 0.2);
             p.drawPath(can);
         }},
        {"clock", 1.0,
         [](QPainter& p, double s, const QColor& ink) {
             p.setPen(round_pen(s, ink));
             p.drawEllipse(QRectF(0.05, 0.05, 0.9, 0.9));
             p.drawLine(QPointF(0.5, 0.5), QPointF(0.5, 0.22));
             p.drawLine(QPointF(0.5, 0.5), QPointF(0.7, 0.6));
         }},
        {"person.2", 1.4,
         [](QPainter& p, double s, const QColor& ink) {
             p.setPen(round_pen(s, ink));
             p.drawEllipse(QRectF(0.18, 0.08, 0.36, 0.36));
             // Angles are in sixteenths of a degree, counterclockwise from three o'clock, so this
             // draws only the upper half of the ellipse. Its rectangle reaches down to y = 1.35,
             // but the arc ends at the middle, 0.55 + 0.4 = 0.95, inside the box.
             p.drawArc(QRectF(0.05, 0.55, 0.62, 0.8), 0, 180 * 16);
             p.drawEllipse(QRectF(0.82, 0.12, 0.3, 0.3));
             p.drawArc(QRectF(0.78, 0.55, 0.56, 0.7), 0, 180 * 16);
         }},
        {"star", 1.05,
         [](QPainter& p, double s, const QColor& ink) {
             p.setPen(round_pen(s, ink));
             // The radii are slightly smaller than those of the filled star because the pen adds
             // half a stroke around the outline.
             p.drawPath(star_path(0.525, 0.54, 0.47, 0.2));
         }},
        {"star.fill", 1.05,
         [](QPainter& p, double, const QColor& ink) {
             p.setPen(Qt::NoPen);
             p.setBrush(ink);
             p.drawPath(star_path(0.525, 0.54, 0.5, 0.22));
         }},
        {"note.text", 0.85,
         [](QPainter& p, double s, const QColor& ink) {
             p.setPen(round_pen(s, ink));
             p.drawRoundedRect(QRectF(0.05, 0.04, 0.75, 0.92), 0.1, 0.1);
             for (double y : {0.3, 0.5, 0.7})
                 p.drawLine(QPointF(0.2, y), QPointF(0.65, y));
         }},
        {"folder", 1.25,
         [](QPainter& p, double s, const QColor& ink) {
             p.setPen(round_pen(s, ink));
             QPainterPath path;
             path.moveTo(0.05, 0.15);
             path.lineTo(0.45, 0.15);
             path.lineTo(0.55, 0.28);
             path.lineTo(1.2, 0.28);
             path.lineTo(1.2, 0.9);
             path.lineTo(0.05, 0.9);
             // Closing draws the left edge, from (0.05, 0.9) up to (0.05, 0.15), and joins the
             // last corner like the others instead of leaving two line ends there.
             path.closeSubpath();
             p.drawPath(path);
         }},
        // The editor's side column of commands.
        {"heading.1", 1.0, [](QPainter& p, double s, const QColor& ink) { heading(p, s, ink, 1); }},
        {"heading.2", 1.0, [](QPainter& p, double s, const QColor& ink) { heading(p, s, ink, 2); }},
        {"heading.3", 1.0, [](QPainter& p, double s, const QColor& ink) { heading(p, s, ink, 3); }},
        {"paragraph", 0.8,
         [](QPainter& p, double s, const QColor& ink) {
             p.setPen(round_pen(s, ink));
             p.drawLine(QPointF(0.45, 0.05), QPointF(0.45, 0.95));
             p.drawLine(QPointF(0.68, 0.05), QPointF(0.68, 0.95));
             p.drawLine(QPointF(0.3, 0.05), QPointF(0.78, 0.05));
             p.setBrush(ink);
             // The chord starts at twelve o'clock and runs 180 degrees counterclockwise, giving
             // the left half of the ellipse. Its straight side is at x = 0.1 + 0.35 = 0.45, on top
             // of the first stem, so bowl and stem join without a gap.
             p.drawChord(QRectF(0.1, 0.05, 0.7, 0.45), 90 * 16, 180 * 16);
         }},
        {"list.number", 1.2, [](QPainter& p, double s, const QColor& ink) { list(p, s, ink, 1); }},
        {"list.bullet", 1.2, [](QPainter& p, double s, const QColor& ink) { list(p, s, ink, 0); }},
        {"checklist", 1.2, [](QPainter& p, double s, const QColor& ink) { list(p, s, ink, 2); }},
        {"link", 1.2,
         [](QPainter& p, double s, const QColor& ink) {
             p.setPen(round_pen(s, ink));
             // The two links overlap between x = 0.55 and 0.65, which makes them look joined.
             p.drawRoundedRect(QRectF(0.05, 0.3, 0.6, 0.4), 0.2, 0.2);
             p.drawRoundedRect(QRectF(0.55, 0.3, 0.6, 0.4), 0.2, 0.2);
         }},
        {"minus", 1.2,
         [](QPainter& p, double s, const QColor& ink) {
             p.setPen(round_pen(s, ink));
             p.drawLine(QPointF(0.05, 0.5), QPointF(1.15, 0.5));
         }},
        {"paperclip", 0.6,
         [](QPainter& p, double s, const QColor& ink) {
             p.setPen(round_pen(s, ink));
             QPainterPath clip;
             clip.moveTo(0.45, 0.3);
             clip.lineTo(0.45, 0.8);
             // A negative sweep runs clockwise: from the right end at (0.45, 0.8), where the line
             // before it stopped, through the bottom to (0.15, 0.8).
             clip.arcTo(QRectF(0.15, 0.65, 0.3, 0.3), 0, -180);
             clip.lineTo(0.15, 0.2);
             // This arc starts at the left, at y = 0.02 + 0.175 = 0.195, and passes over the top
             // to x = 0.55. arcTo bridges the tiny step from the previous point at y = 0.2 with a
             // line.
             clip.arcTo(QRectF(0.15, 0.02, 0.4, 0.35), 180, -180);
             clip.lineTo(0.55, 0.75);
             p.drawPath(clip);
         }},
        {"curlybraces", 1.1,
         [](QPainter& p, double s, const QColor& ink) {
             p.setPen(round_pen(s, ink));
             // One set of curves serves both braces, as `side` flips the horizontal offsets. The
             // left one has its ends at x = 0.3 and its tip at 0.08, the right one at 0.8 and
             // 1.02, mirrored about 0.55, half the aspect.
             for (const double side : {1.0, -1.0}) {
                 const double x = side > 0 ? 0.3 : 0.8;
                 QPainterPath brace;
                 brace.moveTo(x, 0.05);
                 brace.quadTo(x - 0.12 * side, 0.05, x - 0.12 * side, 0.2);
                 brace.lineTo(x - 0.12 * side, 0.38);
                 brace.quadTo(x - 0.12 * side, 0.5, x - 0.22 * side, 0.5);
                 brace.quadTo(x - 0.12 * side, 0.5, x - 0.12 * side, 0.62);
                 brace.lineTo(x - 0.12 * side, 0.8);
                 brace.quadTo(x - 0.12 * side, 0.95, x, 0.95);
                 p.drawPath(brace);
             }
         }},
        {"tablecells", 1.2,
         [](QPainter& p, double s, const QColor& ink) {
             p.setPen(round_pen(s, ink));
             p.drawRoundedRect(QRectF(0.05, 0.1, 1.1, 0.8), 0.08, 0.08);
             p.drawLine(QPointF(0.05, 0.37), QPointF(1.15, 0.37));
             p.drawLine(QPointF(0.05, 0.63), QPointF(1.15, 0.63));
             p.drawLine(QPointF(0.6, 0.1), QPointF(0.6, 0.9));
         }},
        {"function", 1.0,
         [](QPainter& p, double s, const QColor& ink) {
             p.setPen(round_pen(s, ink));
             QPainterPath f;
             f.moveTo(0.75, 0.12);
             // The control points here and in the lower hook may lie on the box's edges at y = 0
             // and y = 1, since the curve bends towards them without reaching them.
             f.quadTo(0.55, 0.0, 0.5, 0.25);
             f.lineTo(0.38, 0.8);
             f.quadTo(0.33, 1.0, 0.12, 0.88);
             p.drawPath(f);
             p.drawLine(QPointF(0.25, 0.4), QPointF(0.72, 0.4));
         }},
        {"chart.bar", 1.1,
         [](QPainter& p, double s, const QColor& ink) {
             p.setPen(round_pen(s, ink));
             p.drawLine(QPointF(0.05, 0.95), QPointF(1.05, 0.95));
             // Each bar is a single line, so its thickness is the stroke width and follows the
             // weight.
             p.drawLine(QPointF(0.25, 0.95), QPointF(0.25, 0.55));
             p.drawLine(QPointF(0.55, 0.95), QPointF(0.55, 0.1));
             p.drawLine(QPointF(0.85, 0.95), QPointF(0.85, 0.4));
         }},
        {"square.and.arrow.up", 0.85,
         [](QPainter& p, double s, const QColor& ink) {
             p.setPen(round_pen(s, ink));
             p.drawLine(QPointF(0.425, 0.05), QPointF(0.425, 0.6));
             p.drawLine(QPointF(0.25, 0.22), QPointF(0.425, 0.05));
             p.drawLine(QPointF(0.6, 0.22), QPointF(0.425, 0.05));
             QPainterPath tray;
             // The tray's outline begins and ends at y = 0.4 with a gap from x = 0.25 to 0.6,
             // through which the arrow's shaft passes at 0.425, half the aspect.
             tray.moveTo(0.25, 0.4);
             tray.lineTo(0.05, 0.4);
             tray.lineTo(0.05, 0.95);
             tray.lineTo(0.8, 0.95);
             tray.lineTo(0.8, 0.4);
             tray.lineTo(0.6, 0.4);
             p.drawPath(tray);
         }},

        // The sections of the preferences window and the styles' reset.
        outline("gearshape",
                [](const Outline& o) {
                    for (int i = 0; i < 8; ++i) {
                        // Eight teeth, 45 degrees apart, run from the rim at radius 0.3 out to
                        // 0.46. With y down, i = 2 is the bottom tooth, from (0.5, 0.8) to (0.5,
                        // 0.96).
                        const double a = i * M_PI / 4;
                        o.line(0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a), 0.5 + 0.46 * std::cos(a),
                               0.5 + 0.46 * std::sin(a));
                    }
                    o.circle(0.5, 0.5, 0.3);
                    o.circle(0.5, 0.5, 0.12);
                }),
        outline("text.cursor",
                [](const Outline& o) {
                    o.line(0.5, 0.08, 0.5, 0.92);
                    o.line(0.32, 0.08, 0.68, 0.08);
                    o.line(0.32, 0.92, 0.68, 0.92);
                }),
        outline("textformat",
                [](const Outline& o) {
                    // A large and a small "A".
                    o.line(0.05, 0.88, 0.3, 0.12);
                    o.line(0.3, 0.12, 0.55, 0.88);
                    o.line(0.14, 0.6, 0.46, 0.6);
                    // The small letter starts at (0.55, 0.88), the right foot of the large one, so
                    // the two touch there.
                    o.line(0.55, 0.88, 0.73, 0.4);
                    o.line(0.73, 0.4, 0.95, 0.88);
                    o.line(0.63, 0.7, 0.86, 0.7);
                }),
        outline("sidebar.left",
                [](const Outline& o) {
                    o.rounded(0.04, 0.14, 0.92, 0.72, 0.1);
                    // The divider spans the same y range as the frame, 0.14 to 0.14 + 0.72 = 0.86,
                    // so its ends lie on the frame's edges.
                    o.line(0.36, 0.14, 0.36, 0.86);
                    for (const double y : {0.32, 0.46, 0.6})
                        o.line(0.12, y, 0.26, y);
                }),
        outline("icloud",
                [](const Outline& o) {
                    // Left puff, top puff, right puff, then the flat bottom.
                    QPainterPath cloud;
                    // The three arcs share one path, and arc() links each to the one before with a
                    // short line. The outer arcs have the same centre height and radius, and 450
                    // degrees is 90 plus a full turn, so the path starts and ends at y = 0.6 +
                    // 0.18 = 0.78. Closing it then gives a level bottom.
                    o.arc(cloud, {0.26, 0.6}, 0.18, 90, 250, true);
                    o.arc(cloud, {0.5, 0.46}, 0.24, 200, 340, true);
                    o.arc(cloud, {0.76, 0.6}, 0.18, 290, 450, true);
                    cloud.closeSubpath();
                    o.stroke_path(cloud);
                }),
        outline("lifepreserver",
                [](const Outline& o) {
                    o.circle(0.5, 0.5, 0.44);
                    o.circle(0.5, 0.5, 0.2);
                    for (int i = 0; i < 4; ++i) {
                        // The quarter-turn steps start at 45 degrees, which puts the bands on the
                        // diagonals between the inner ring and the outer one.
                        const double a = M_PI / 4 + i * M_PI / 2;
                        o.line(0.5 + 0.2 * std::cos(a), 0.5 + 0.2 * std::sin(a), 0.5 + 0.44 * std::cos(a),
                               0.5 + 0.44 * std::sin(a));
                    }
                }),
        outline("wrench.and.screwdriver",
                [](const Outline& o) {
                    // The screwdriver from top left, the wrench from top right.
                    o.line(0.12, 0.12, 0.42, 0.42);
                    o.line(0.42, 0.42, 0.86, 0.86);
                    o.line(0.06, 0.2, 0.2, 0.06);
                    // The handle stops at (0.66, 0.34), about 0.14 from the centre of the ring
                    // drawn next. That is the ring's radius, so the handle meets its edge and does
                    // not cross it.
                    o.line(0.2, 0.8, 0.66, 0.34);
                    o.circle(0.76, 0.24, 0.14);
                }),
        outline("arrow.counterclockwise",
                [](const Outline& o) {
                    QPainterPath arc;
                    // The arc begins near (0.16, 0.42), just above the base of the head drawn
                    // below, so the filled head covers the line's end.
                    o.arc(arc, {0.5, 0.54}, 0.36, 200, 160, true);
                    o.stroke_path(arc);
                    // The head at the arc's start, pointing up.
                    o.triangle({0.02, 0.44}, {0.28, 0.44}, {0.13, 0.2});
                }),
        // The feedback window.
        outline("bubble",
                [](const Outline& o) {
                    o.rounded(0.08, 0.14, 0.84, 0.58, 0.2);
                    // The tail's top edge at y = 0.68 lies above the bubble's lower edge at 0.14 +
                    // 0.58 = 0.72, so the filled tail overlaps the outline and leaves no gap.
                    o.triangle({0.24, 0.68}, {0.44, 0.68}, {0.22, 0.9});
                    for (const double y : {0.34, 0.5})
                        o.line(0.26, y, 0.74, y);
                }),
        outline("xmark",
                [](const Outline& o) {
                    o.line(0.22, 0.22, 0.78, 0.78);
                    o.line(0.78, 0.22, 0.22, 0.78);
                }),
        // A rounded clip with its inner wire.
        outline("attachment",
                [](const Outline& o) {
                    // The corner radius is half the width, which turns both ends into half
                    // circles.
                    o.rounded(0.3, 0.08, 0.4, 0.84, 0.2);
                    o.line(0.5, 0.28, 0.5, 0.72);
                }),
        outline("clipboard",
                [](const Outline& o) {
                    o.rounded(0.18, 0.14, 0.64, 0.78, 0.08);
                    // Filled, and placed from y = 0.06 to 0.22 so that it covers the middle of the
                    // board's top edge at 0.14.
                    o.rounded(0.36, 0.06, 0.28, 0.16, 0.04, true);
                }),
        outline("film",
                [](const Outline& o) {
                    o.rounded(0.14, 0.1, 0.72, 0.8, 0.06);
                    o.line(0.3, 0.1, 0.3, 0.9);
                    o.line(0.7, 0.1, 0.7, 0.9);
                }),
        // A disc with a darker triangle in it.
        outline("play",
                [](const Outline& o) {
                    o.disc(0.5, 0.5, 0.45);
                    // Black at 55 percent lets 45 percent of the disc's colour through, so the
                    // shade follows the ink. It must be painted after the disc.
                    o.triangle({0.4, 0.3}, {0.72, 0.5}, {0.4, 0.7}, QColor::fromRgbF(0, 0, 0, 0.55f));
                }),
        outline("doc",
                [](const Outline& o) {
                    o.rounded(0.2, 0.08, 0.6, 0.84, 0.08);
                    for (const double y : {0.34, 0.5, 0.66})
                        o.line(0.34, y, 0.66, y);
                }),
        outline("zipper",
                [](const Outline& o) {
                    o.rounded(0.2, 0.08, 0.6, 0.84, 0.08);
                    for (int i = 0; i < 4; ++i)
                        o.line(0.44 + (i % 2) * 0.12, 0.2 + i * 0.12, 0.56 - (i % 2) * 0.12, 0.2 + i * 0.12);
                }),
        // A clockwise arrow.
        outline("retry",
                [](const Outline& o) {
                    QPainterPath arc;
                    o.arc(arc, {0.5, 0.54}, 0.34, -20, 270, false);
                    o.stroke_path(arc);
                    o.triangle({0.86, 0.2}, {0.86, 0.5}, {0.6, 0.38});
                }),
        // A U-turn arrow.
        outline("back",
                [](const Outline& o) {
                    QPainterPath arc;
                    o.arc(arc, {0.55, 0.5}, 0.28, 270, 90, false);
                    o.stroke_path(arc);
                    // Begins at (0.55, 0.22), the point at 270 degrees on the arc's circle (0.5 -
                    // 0.28), and runs into the head, whose base at x = 0.32 hides the line's end.
                    o.line(0.55, 0.22, 0.3, 0.22);
                    o.triangle({0.1, 0.22}, {0.32, 0.06}, {0.32, 0.38});
                }),
        outline("hourglass",
                [](const Outline& o) {
                    o.line(0.2, 0.08, 0.8, 0.08);
                    o.line(0.2, 0.92, 0.8, 0.92);
                    // The two filled halves share the point (0.5, 0.5), which forms the neck.
                    o.triangle({0.28, 0.14}, {0.72, 0.14}, {0.5, 0.5});
                    o.triangle({0.5, 0.5}, {0.72, 0.86}, {0.28, 0.86});
                }),
        // A filled triangle.
        outline("warning",
                [](const Outline& o) {
                    o.triangle({0.5, 0.06}, {0.96, 0.9}, {0.04, 0.9});
                }),
    }};
    return symbols;
}

// Compares whole names, case included, in table order, so a name entered twice would find the
// first entry. The result is null for an unknown name and otherwise points into the static table;
// callers must not delete it.
const Symbol* find_symbol(const QString& name) {
    for (const Symbol& symbol : catalogue())
        if (name == QLatin1String(symbol.name))
            return &symbol;
    return nullptr;
}

// Draws `symbol` filling `rect` (its height the symbol's unit) with strokes
// `line` wide in the painter's units.
void draw_symbol(QPainter& painter, const Symbol& symbol, const QRectF& rect, double line,
                 const QColor& ink) {
    // Outline symbols get the rectangle and line width as they are, with the painter's transform
    // untouched, so that their curves are flattened at full size.
    if (symbol.outline) {
        symbol.outline(Outline{painter, rect, line, ink});
        return;
    }
    painter.save();
    painter.translate(rect.topLeft());
    // Both axes scale by the height, which keeps circles round; the width comes from x running up
    // to the aspect. The line width is divided by the same height to cancel the scaling: a line of
    // 2 in a rectangle 20 high is passed as 0.1 and drawn as 2. The height must therefore be above
    // zero.
    painter.scale(rect.height(), rect.height());
    symbol.draw(painter, line / rect.height(), ink);
    painter.restore();
}

// The stroke width, in units of the symbol's height, for a weight.
double stroke_for(FontWeight weight) {
    switch (weight) {
    case FontWeight::UltraLight:
    case FontWeight::Thin:
        return 0.05;
    case FontWeight::Light:
        return 0.07;
    case FontWeight::Regular:
        return 0.085;
    case FontWeight::Medium:
        return 0.1;
    case FontWeight::Semibold:
        return 0.115;
    case FontWeight::Bold:
        return 0.13;
    case FontWeight::Heavy:
    case FontWeight::Black:
        return 0.15;
    }
    // Reached only for a value that is none of the listed weights, which then draws like Medium.
    return 0.1;
}

} // namespace

bool has_symbol(const QString& name) {
    return find_symbol(name) != nullptr;
}

// Rendering hints are left to the caller: antialiasing is not switched on here, as it is in
// symbol_image.
bool paint_symbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& color,
                  double line_width) {
    const Symbol* symbol = find_symbol(name);
    if (!symbol)
        return false;
    // The tighter side decides. For an aspect of 1.25, a box of 30 by 20 gives min(20, 24) = 20
    // and a width of 25, while a box of 20 by 20 gives min(20, 16) = 16 and a width of 20.
    const double height = std::min(box.height(), box.width() / symbol->aspect);
    // An empty box draws nothing but still returns true, because the result tells whether the name
    // is known. The check also keeps draw_symbol from dividing by zero.
    if (height > 0) {
        const double width = height * symbol->aspect;
        draw_symbol(painter, *symbol,
                    QRectF(box.center().x() - width / 2, box.center().y() - height / 2, width, height),
                    line_width, color);
    }
    return true;
}

std::optional<Size> symbol_size(const QString& name, double point_size) {
    const Symbol* symbol = find_symbol(name);
    if (!symbol)
        return std::nullopt;
    // A symbol stands about as tall as a capital letter of the font size.
    const double height = point_size * 0.86;
    // At 20 points the height is 17.2, and "trash" with its aspect of 0.9 is 15.48 wide. The
    // values stay fractional; only the bitmap rounds.
    return Size{height * symbol->aspect, height};
}

std::optional<Image> symbol_image(const QString& name, double point_size, FontWeight weight, double scale) {
    const Symbol* symbol = find_symbol(name);
    const auto size = symbol_size(name, point_size);
    if (!symbol || !size)
        return std::nullopt;
    // Rounding up keeps the last partial row and column: "trash" at 20 points and scale 2 measures
    // 30.96 by 34.4 and gets 31 by 35 pixels.
    const int pixel_width = int(std::ceil(size->width * scale));
    const int pixel_height = int(std::ceil(size->height * scale));
    // Rounding up lifts any positive size to at least 1, so this stops zero and negative sizes
    // before a bitmap is made for them.
    if (pixel_width < 1 || pixel_height < 1)
        return std::nullopt;

    QImage bitmap(pixel_width, pixel_height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it has to be cleared before anything is drawn on
    // it.
    bitmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the bitmap is used below, so no drawing is
        // pending on it by then.
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The unit box is the symbol's height; the stroke stays inside it.
        const double unit = size->height * scale;
        const double stroke = stroke_for(weight);
        // Shrinks the drawing to leave half a stroke free above and below. With a unit of 34.4 and
        // the Regular stroke of 0.085, the inner height is about 31.48 and the offset about 1.46,
        // which add up to 34.4 again.
        const double inner = unit * (1 - stroke);
        draw_symbol(painter, *symbol,
                    QRectF(stroke * unit / 2, stroke * unit / 2, inner * symbol->aspect, inner),
                    stroke * inner, Qt::black);
    }
    Image image = Image::from_qimage(bitmap, scale);
    // Sets the exact size in points, since the pixels were rounded up: 35 pixels at scale 2 would
    // be 17.5 points, not 17.2. Layout then agrees with symbol_size.
    image.set_size(*size);
    return image;
}

} // namespace plat
