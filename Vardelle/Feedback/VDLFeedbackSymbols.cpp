#include "Vardelle/Feedback/VDLFeedbackSymbols.h"

#include "Platform/UI/BezierPath.h"
#include "Platform/UI/GraphicsContext.h"

#include <algorithm>

namespace {

using plat::BezierPath;
using plat::Point;

// Maps a unit square (0–1, y down) onto the box.
struct SymbolPen {
    plat::GraphicsContext& context;
    plat::Rect box;
    double line;

    Point at(double x, double y) const { return {box.x() + x * box.width(), box.y() + y * box.height()}; }
    double len(double v) const { return v * box.width(); }
    void stroke(BezierPath path) const {
        path.setLineWidth(line);
        context.strokePath(path);
    }
    void segment(double x1, double y1, double x2, double y2) const {
        BezierPath path;
        path.moveTo(at(x1, y1));
        path.lineTo(at(x2, y2));
        stroke(path);
    }
    void rounded(double x, double y, double w, double h, double r, bool fill = false) const {
        const BezierPath path =
            BezierPath::roundedRect({at(x, y), plat::Size{len(w), len(h)}}, len(r), len(r));
        fill ? context.fillPath(path) : stroke(path);
    }
    void triangle(Point a, Point b, Point c) const {
        BezierPath path;
        path.moveTo(a);
        path.lineTo(b);
        path.lineTo(c);
        path.closePath();
        context.fillPath(path);
    }
};

void draw_symbol(const SymbolPen& p, const QString& name) {
    if (name == u"bubble") {
        p.rounded(0.08, 0.14, 0.84, 0.58, 0.2);
        p.triangle(p.at(0.24, 0.68), p.at(0.44, 0.68), p.at(0.22, 0.9));
        for (const double y : {0.34, 0.5})
            p.segment(0.26, y, 0.74, y);
    } else if (name == u"xmark") {
        p.segment(0.22, 0.22, 0.78, 0.78);
        p.segment(0.78, 0.22, 0.22, 0.78);
    } else if (name == u"paperclip") {
        p.rounded(0.3, 0.08, 0.4, 0.84, 0.2);
        p.segment(0.5, 0.28, 0.5, 0.72);
    } else if (name == u"clipboard") {
        p.rounded(0.18, 0.14, 0.64, 0.78, 0.08);
        p.rounded(0.36, 0.06, 0.28, 0.16, 0.04, true);
    } else if (name == u"film") {
        p.rounded(0.14, 0.1, 0.72, 0.8, 0.06);
        p.segment(0.3, 0.1, 0.3, 0.9);
        p.segment(0.7, 0.1, 0.7, 0.9);
    } else if (name == u"play") {
        p.context.fillPath(BezierPath::oval({p.at(0.05, 0.05), plat::Size{p.len(0.9), p.len(0.9)}}));
        p.context.setFillColor(plat::Color::white(0, 0.55));
        p.triangle(p.at(0.4, 0.3), p.at(0.72, 0.5), p.at(0.4, 0.7));
    } else if (name == u"doc" || name == u"zipper") {
        p.rounded(0.2, 0.08, 0.6, 0.84, 0.08);
        if (name == u"zipper")
            for (int i = 0; i < 4; ++i)
                p.segment(0.44 + (i % 2) * 0.12, 0.2 + i * 0.12, 0.56 - (i % 2) * 0.12, 0.2 + i * 0.12);
        else
            for (const double y : {0.34, 0.5, 0.66})
                p.segment(0.34, y, 0.66, y);
    } else if (name == u"retry" || name == u"back") {
        BezierPath arc;
        if (name == u"retry") {
            arc.appendArc(p.at(0.5, 0.54), p.len(0.34), -20, 270, false);
            p.stroke(arc);
            p.triangle(p.at(0.86, 0.2), p.at(0.86, 0.5), p.at(0.6, 0.38));
        } else {
            arc.appendArc(p.at(0.55, 0.5), p.len(0.28), 270, 90, false);
            p.stroke(arc);
            p.segment(0.55, 0.22, 0.3, 0.22);
            p.triangle(p.at(0.1, 0.22), p.at(0.32, 0.06), p.at(0.32, 0.38));
        }
    } else if (name == u"hourglass") {
        p.segment(0.2, 0.08, 0.8, 0.08);
        p.segment(0.2, 0.92, 0.8, 0.92);
        p.triangle(p.at(0.28, 0.14), p.at(0.72, 0.14), p.at(0.5, 0.5));
        p.triangle(p.at(0.5, 0.5), p.at(0.72, 0.86), p.at(0.28, 0.86));
    } else if (name == u"warning") {
        p.triangle(p.at(0.5, 0.06), p.at(0.96, 0.9), p.at(0.04, 0.9));
    }
}

} // namespace

void VDLFeedbackSymbols::draw(plat::GraphicsContext& context, const QString& name, plat::Rect box,
                              const plat::Color& color) {
    const double side = std::min(box.width(), box.height());
    const plat::Rect square{box.mid_x() - side / 2, box.mid_y() - side / 2, side, side};
    context.saveGState();
    context.setStrokeColor(color);
    context.setFillColor(color);
    draw_symbol(SymbolPen{context, square, std::max(1.0, side / 11)}, name);
    context.restoreGState();
}

plat::Image VDLFeedbackSymbols::image(const QString& name, double size, const plat::Color& color) {
    plat::BitmapContext bitmap({size, size}, 2);
    draw(bitmap.context(), name, {0, 0, size, size}, color);
    bitmap.finish();
    return bitmap.image();
}
