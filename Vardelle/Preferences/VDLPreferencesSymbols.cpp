#include "Vardelle/Preferences/VDLPreferencesSymbols.h"

#include "Platform/UI/BezierPath.h"
#include "Platform/UI/GraphicsContext.h"

#include <cmath>
#include <functional>
#include <utility>

namespace {

using plat::BezierPath;
using plat::Point;

// Each symbol draws into a unit square (0–1, y down) through `stroke` and
// `fill`, which map the unit square onto the box.
struct Pen {
    plat::GraphicsContext& context;
    plat::Rect box;
    double line;

    Point at(double x, double y) const { return {box.x() + x * box.width(), box.y() + y * box.height()}; }
    double len(double v) const { return v * box.width(); }
    void stroke(BezierPath path) const {
        path.setLineWidth(line);
        context.strokePath(path);
    }
    void fill(const BezierPath& path) const { context.fillPath(path); }
    void line_between(double x1, double y1, double x2, double y2) const {
        BezierPath path;
        path.moveTo(at(x1, y1));
        path.lineTo(at(x2, y2));
        stroke(path);
    }
    void circle(double cx, double cy, double r) const {
        stroke(BezierPath::oval({at(cx - r, cy - r), plat::Size{len(2 * r), len(2 * r)}}));
    }
    void rounded(double x, double y, double w, double h, double r) const {
        stroke(BezierPath::roundedRect({at(x, y), plat::Size{len(w), len(h)}}, len(r), len(r)));
    }
};

using Drawer = std::function<void(const Pen&)>;

const std::pair<const char*, Drawer> kSymbols[] = {
    {"gearshape",
     [](const Pen& p) {
         for (int i = 0; i < 8; ++i) {
             const double a = i * M_PI / 4;
             p.line_between(0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a), 0.5 + 0.46 * std::cos(a),
                            0.5 + 0.46 * std::sin(a));
         }
         p.circle(0.5, 0.5, 0.3);
         p.circle(0.5, 0.5, 0.12);
     }},
    {"text.cursor",
     [](const Pen& p) {
         p.line_between(0.5, 0.08, 0.5, 0.92);
         p.line_between(0.32, 0.08, 0.68, 0.08);
         p.line_between(0.32, 0.92, 0.68, 0.92);
     }},
    {"textformat",
     [](const Pen& p) {
         // A large and a small "A".
         p.line_between(0.05, 0.88, 0.3, 0.12);
         p.line_between(0.3, 0.12, 0.55, 0.88);
         p.line_between(0.14, 0.6, 0.46, 0.6);
         p.line_between(0.55, 0.88, 0.73, 0.4);
         p.line_between(0.73, 0.4, 0.95, 0.88);
         p.line_between(0.63, 0.7, 0.86, 0.7);
     }},
    {"sidebar.left",
     [](const Pen& p) {
         p.rounded(0.04, 0.14, 0.92, 0.72, 0.1);
         p.line_between(0.36, 0.14, 0.36, 0.86);
         for (const double y : {0.32, 0.46, 0.6})
             p.line_between(0.12, y, 0.26, y);
     }},
    {"icloud",
     [](const Pen& p) {
         // Left puff, top puff, right puff, then the flat bottom.
         BezierPath cloud;
         cloud.appendArc(p.at(0.26, 0.6), p.len(0.18), 90, 250, true);
         cloud.appendArc(p.at(0.5, 0.46), p.len(0.24), 200, 340, true);
         cloud.appendArc(p.at(0.76, 0.6), p.len(0.18), 290, 450, true);
         cloud.closePath();
         p.stroke(cloud);
     }},
    {"lifepreserver",
     [](const Pen& p) {
         p.circle(0.5, 0.5, 0.44);
         p.circle(0.5, 0.5, 0.2);
         for (int i = 0; i < 4; ++i) {
             const double a = M_PI / 4 + i * M_PI / 2;
             p.line_between(0.5 + 0.2 * std::cos(a), 0.5 + 0.2 * std::sin(a), 0.5 + 0.44 * std::cos(a),
                            0.5 + 0.44 * std::sin(a));
         }
     }},
    {"wrench.and.screwdriver",
     [](const Pen& p) {
         // The screwdriver from top left, the wrench from top right.
         p.line_between(0.12, 0.12, 0.42, 0.42);
         p.line_between(0.42, 0.42, 0.86, 0.86);
         p.line_between(0.06, 0.2, 0.2, 0.06);
         p.line_between(0.2, 0.8, 0.66, 0.34);
         p.circle(0.76, 0.24, 0.14);
     }},
    {"arrow.counterclockwise",
     [](const Pen& p) {
         BezierPath arc;
         arc.appendArc(p.at(0.5, 0.54), p.len(0.36), 200, 160, true);
         p.stroke(arc);
         // The head at the arc's start, pointing up.
         BezierPath head;
         head.moveTo(p.at(0.02, 0.44));
         head.lineTo(p.at(0.28, 0.44));
         head.lineTo(p.at(0.13, 0.2));
         head.closePath();
         p.fill(head);
     }},
};

const Drawer* find(const QString& name) {
    for (const auto& [symbol, drawer] : kSymbols)
        if (name == QLatin1String(symbol))
            return &drawer;
    return nullptr;
}

} // namespace

bool VDLPreferencesSymbols::has_symbol(const QString& name) {
    return find(name) != nullptr;
}

bool VDLPreferencesSymbols::draw(plat::GraphicsContext& context, const QString& name, plat::Rect box,
                                 const plat::Color& color) {
    const Drawer* drawer = find(name);
    if (!drawer)
        return false;
    const double side = std::min(box.width(), box.height());
    const plat::Rect square{box.mid_x() - side / 2, box.mid_y() - side / 2, side, side};
    context.saveGState();
    context.setStrokeColor(color);
    context.setFillColor(color);
    (*drawer)(Pen{context, square, std::max(1.0, side / 12)});
    context.restoreGState();
    return true;
}

std::optional<plat::Image> VDLPreferencesSymbols::image(const QString& name, double size,
                                                        const plat::Color& color, double scale) {
    if (!has_symbol(name))
        return std::nullopt;
    plat::BitmapContext bitmap({size, size}, scale);
    draw(bitmap.context(), name, {0, 0, size, size}, color);
    bitmap.finish();
    return bitmap.image();
}
