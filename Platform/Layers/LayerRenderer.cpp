/*
 * Draws a layer tree by walking it from the root down, giving each layer the map from its own
 * space to the painter, the opacity multiplied so far and the rectangle that can still show. Both
 * entry points lay the tree out first, because layout can move the frames that the root map is
 * made from. An animated layer is read through its presentation values, another straight from its
 * model. The walk leaves its transform, opacity and hints on the painter, so render_layer wraps it
 * in save and restore, while render_layer_image uses a painter of its own.
 */
#include "Platform/Layers/LayerRenderer.h"

#include "Platform/Layers/Layer.h"
#include "Platform/Layers/TextDrawing.h"
#include "Platform/Layers/TextLayer.h"
#include "Platform/Text/Image.h"
#include "Platform/Text/QtConversions.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace plat {

namespace {

QTransform to_qt(const AffineTransform& t) {
    return QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty);
}

QRectF to_qt(const Rect& r) {
    return QRectF(r.x(), r.y(), r.width(), r.height());
}

// Where the contents image goes in `bounds` (upright: top is up on screen).
Rect contents_rect(ContentsGravity gravity, const Rect& bounds, Size image) {
    const double w = bounds.width();
    const double h = bounds.height();
    // An empty rectangle makes drawContent skip the image, and the divisions below never see a
    // zero size.
    if (image.width <= 0 || image.height <= 0)
        return {};
    switch (gravity) {
    case ContentsGravity::Resize:
        return bounds;
    case ContentsGravity::ResizeAspect:
    case ContentsGravity::ResizeAspectFill: {
        const double sx = w / image.width;
        const double sy = h / image.height;
        // The smaller factor fits, the larger covers. A 200 by 200 image in 100 by 50 bounds has
        // factors 0.5 and 0.25: ResizeAspect gives 50 by 50, inset 25 at the left,
        // ResizeAspectFill 100 by 100, starting 25 above the bounds.
        const double s = gravity == ContentsGravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        const Size size{image.width * s, image.height * s};
        return {bounds.x() + (w - size.width) / 2, bounds.y() + (h - size.height) / 2, size.width,
                size.height};
    }
    case ContentsGravity::Center:
    case ContentsGravity::Top:
    case ContentsGravity::Bottom:
    case ContentsGravity::Left:
    case ContentsGravity::Right:
    case ContentsGravity::TopLeft:
    case ContentsGravity::TopRight:
    case ContentsGravity::BottomLeft:
    case ContentsGravity::BottomRight:
        break;
    }
    // Start centred on both axes; an edge gravity then replaces one coordinate and a corner both.
    // An image larger than the bounds gets a negative offset and sticks out.
    double x = bounds.x() + (w - image.width) / 2;
    double y = bounds.y() + (h - image.height) / 2;
    if (gravity == ContentsGravity::Left || gravity == ContentsGravity::TopLeft ||
        gravity == ContentsGravity::BottomLeft)
        x = bounds.x();
    if (gravity == ContentsGravity::Right || gravity == ContentsGravity::TopRight ||
        gravity == ContentsGravity::BottomRight)
        x = bounds.max_x() - image.width;
    if (gravity == ContentsGravity::Top || gravity == ContentsGravity::TopLeft ||
        gravity == ContentsGravity::TopRight)
        y = bounds.y();
    if (gravity == ContentsGravity::Bottom || gravity == ContentsGravity::BottomLeft ||
        gravity == ContentsGravity::BottomRight)
        y = bounds.max_y() - image.height;
    return {x, y, image.width, image.height};
}

QPainterPath rounded(const Rect& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(to_qt(r), radius, radius);
    return path;
}

bool has_paint(const QColor& c) {
    return c.isValid() && c.alpha() > 0;
}

class Renderer {
public:
    // The painter's transform is kept from the start because setWorldTransform replaces instead of
    // adding: each layer sets its full map again, with this base behind it.
    explicit Renderer(QPainter& painter) : m_painter(painter), m_base(painter.worldTransform()) {}

    // `to_target` maps the layer's superlayer space to painter coordinates;
    // `clip` is what can still be drawn, in painter coordinates.
    void draw(Layer& layer, const AffineTransform& to_target, double parent_opacity, const Rect& clip) {
        if (layer.isHidden())
            return;
        // Most layers do not animate: read their model values in place.
        const bool animated = layer.hasAnimations();
        LayerValues shown;
        if (animated)
            shown = layer.presentation();
        const LayerValues& v = animated ? shown : layer.modelValues();
        // Opacity goes to each drawing separately, not to the subtree as one picture: a sublayer
        // at 0.5 in a parent at 0.5 is painted at 0.25.
        const double opacity = parent_opacity * v.opacity;
        if (opacity <= 0)
            return;
        // The right-hand factor applies first here: layer to superlayer, then superlayer to
        // target. QTransform products run the other way, so below the layer's map stands left of
        // m_base.
        const AffineTransform m = to_target * v.toSuperlayer(layer.isGeometryFlipped());
        const Rect on_target = m.apply(v.bounds);
        const bool visible = on_target.intersects(clip);
        const bool masks = layer.masksToBounds();
        if (masks && !visible)
            return;

        // A layer outside the clip skips only its own drawing; without masking, its sublayers may
        // lie outside its bounds and still show.
        if (visible)
            drawContent(layer, v, m, opacity);

        if (!layer.sublayers().empty()) {
            Rect inner_clip = clip;
            if (masks) {
                m_painter.save();
                // The clip shape is given in the layer's coordinates, so the transform must be set
                // before it. IntersectClip keeps the clips of masking ancestors, and the restore
                // after the sublayers lifts this one before the border is drawn.
                m_painter.setWorldTransform(to_qt(m) * m_base);
                if (v.cornerRadius > 0)
                    m_painter.setClipPath(rounded(v.bounds, v.cornerRadius), Qt::IntersectClip);
                else
                    m_painter.setClipRect(to_qt(v.bounds), Qt::IntersectClip);
                // This rectangle only serves to skip layers early; the exact cut, rounded corners
                // included, is the painter's clip.
                inner_clip = clip.intersected(on_target);
            }
            // Drawing runs no code of the layers' owners, so the list stays
            // as it is meanwhile.
            for (const auto& sublayer : layer.sublayers())
                draw(*sublayer, m, opacity, inner_clip);
            if (masks)
                m_painter.restore();
        }

        if (visible && v.borderWidth > 0) {
            const QColor color = to_qcolor(v.borderColor);
            if (has_paint(color)) {
                // The sublayers have left their own transform and opacity on the painter, so both
                // are set again.
                m_painter.setWorldTransform(to_qt(m) * m_base);
                m_painter.setOpacity(opacity);
                const double w = v.borderWidth;
                // A pen paints half its width on either side of the path. With width 4 the path
                // runs 2 inside the edge and the stroke fills 0 to 4; a corner radius of 10
                // becomes 8 on the path, so the outer edge keeps 10.
                const Rect r = v.bounds.inset(w / 2, w / 2);
                QPen pen(color, w);
                pen.setJoinStyle(Qt::MiterJoin);
                m_painter.setPen(pen);
                m_painter.setBrush(Qt::NoBrush);
                if (v.cornerRadius > 0) {
                    m_painter.setRenderHint(QPainter::Antialiasing, true);
                    m_painter.drawPath(rounded(r, std::max(v.cornerRadius - w / 2, 0.0)));
                } else {
                    m_painter.setRenderHint(QPainter::Antialiasing, false);
                    m_painter.drawRect(to_qt(r));
                }
            }
        }
    }

private:
    void drawContent(Layer& layer, const LayerValues& v, const AffineTransform& m, double opacity) {
        const QColor background = to_qcolor(v.backgroundColor);
        const Image& contents = layer.contents();
        const auto* text = dynamic_cast<const TextLayer*>(&layer);
        if (!has_paint(background) && contents.is_null() && !text)
            return;
        // Pictures and text stay upright when the layer's y axis runs up.
        AffineTransform upright = m;
        // A negative determinant means that the map mirrors. Turning y over about the middle of
        // the bounds undoes this and maps the bounds onto themselves: with y from 10 to 30 the sum
        // is 40, so 10 becomes 30 and 30 becomes 10.
        if (m.a * m.d - m.b * m.c < 0)
            upright = m * AffineTransform{1, 0, 0, -1, 0, v.bounds.min_y() + v.bounds.max_y()};
        m_painter.setWorldTransform(to_qt(upright) * m_base);
        m_painter.setOpacity(opacity);
        if (has_paint(background)) {
            if (v.cornerRadius > 0) {
                m_painter.setRenderHint(QPainter::Antialiasing, true);
                m_painter.fillPath(rounded(v.bounds, v.cornerRadius), background);
            } else {
                m_painter.fillRect(to_qt(v.bounds), background);
            }
        }
        if (!contents.is_null()) {
            const double scale = layer.contentsScale();
            // Pixels to points: 200 pixels at a contents scale of 2 take 100 points.
            const Size size{contents.pixel_width() / scale, contents.pixel_height() / scale};
            const Rect target = contents_rect(layer.contentsGravity(), v.bounds, size);
            if (!target.empty()) {
                m_painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
                m_painter.drawImage(to_qt(target), contents.qimage());
            }
        }
        if (text) {
            m_painter.setRenderHint(QPainter::TextAntialiasing, true);
            layers_detail::draw_text(m_painter, *text, v.bounds, v.foregroundColor);
        }
    }

    QPainter& m_painter;
    QTransform m_base;
};

} // namespace

namespace {

// The map from the space `layer` is placed in to the painter: a host whose
// y axis points up, the layer's frame at the painter's origin.
AffineTransform host_of(const Rect& frame) {
    // For a frame with y 20 and height 100, y 120 (the top) maps to 0 and y 20 to 100.
    return {1, 0, 0, -1, -frame.x(), frame.y() + frame.height()};
}

} // namespace

void render_layer(QPainter& painter, Layer& layer, const Rect& dirty) {
    layer.layoutIfNeeded();
    painter.save();
    painter.setClipRect(QRectF(dirty.x(), dirty.y(), dirty.width(), dirty.height()), Qt::IntersectClip);
    Renderer(painter).draw(layer, host_of(layer.presentation().frame()), 1.0, dirty);
    painter.restore();
}

Image render_layer_image(Layer& layer, double scale) {
    layer.layoutIfNeeded();
    const Rect frame = layer.presentation().frame();
    // Rounding up keeps a partly covered last pixel: 10.2 points at scale 2 are 20.4 pixels, so
    // 21.
    const int width = int(std::ceil(frame.width() * scale));
    const int height = int(std::ceil(frame.height() * scale));
    if (layer.isHidden() || width < 1 || height < 1 || !(scale > 0))
        return Image();
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels until it is filled.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is handed on.
        QPainter painter(&image);
        // The scale must be set before the Renderer is made, which takes it up as its base; the
        // clip rectangle can then stay in points.
        painter.scale(scale, scale);
        Renderer(painter).draw(layer, host_of(frame), 1.0, {0, 0, frame.width(), frame.height()});
    }
    return Image::from_qimage(image, scale);
}

} // namespace plat
