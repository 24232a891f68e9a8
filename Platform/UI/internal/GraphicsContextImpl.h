/*
 * Gives the UI sources access to the Qt painter and drawing state behind GraphicsContext and
 * BitmapContext. A GraphicsContext only borrows its painter, while a bitmap's Impl owns the image,
 * the painter and the context together.
 */
#pragma once

// The painter behind a GraphicsContext. Private to Platform/UI.

#include "Platform/UI/GraphicsContext.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <memory>
#include <vector>

namespace plat {

struct GraphicsContext::Impl {
    explicit Impl(QPainter& p) : painter(&p) {}

    struct State {
        QColor fill{Qt::black};
        QColor stroke{Qt::black};
        double line_width = 1.0;
        CompositingOperation op = CompositingOperation::SourceOver;
    };
    QPainter* painter;
    State state;
    std::vector<State> saved;
};

// A context drawing with `painter`, which must outlive it.
inline std::unique_ptr<GraphicsContext> make_graphics_context(QPainter& painter) {
    return std::make_unique<GraphicsContext>(std::make_unique<GraphicsContext::Impl>(painter));
}

QPainter::CompositionMode to_qt(CompositingOperation op);

void set_fill_color(GraphicsContext& context, const QColor& color);
void set_stroke_color(GraphicsContext& context, const QColor& color);

// The order of the members matters: they are destroyed from last to first, so the context goes
// before its painter, and the painter before the image.
struct BitmapContext::Impl {
    QImage image;
    std::unique_ptr<QPainter> painter;
    std::unique_ptr<GraphicsContext> context;
};

} // namespace plat
