/*
 * Draws shapes, images, symbols and text through a QPainter, and provides a bitmap to draw into
 * and read back as pixels, an Image, JPEG or PNG. Colours, line width and the compositing
 * operation are kept in a state record beside the painter, which itself holds transform, clip and
 * opacity; saveGState and restoreGState move both together. BitmapContext creates its painter on
 * the first call to context(), and reading or encoding the pixels first calls finish(), which ends
 * that painter and invalidates the context handed out.
 */
#include "Platform/UI/GraphicsContext.h"

#include "Platform/Text/Color.h"
#include "Platform/Text/Font.h"
#include "Platform/Text/Image.h"
#include "Platform/Text/QtConversions.h"
#include "Platform/Text/SymbolImage.h"
#include "Platform/UI/internal/GraphicsContextImpl.h"
#include "Platform/UI/internal/QtBridge.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace plat {

// The return after the switch covers values outside the enumeration. Leaving out a default case
// lets the compiler warn when a new operation is not handled.
QPainter::CompositionMode to_qt(CompositingOperation op) {
    switch (op) {
    case CompositingOperation::SourceOver:
        return QPainter::CompositionMode_SourceOver;
    case CompositingOperation::SourceAtop:
        return QPainter::CompositionMode_SourceAtop;
    // Source mode replaces the destination, alpha included, so copying transparent pixels erases
    // what was there.
    case CompositingOperation::Copy:
        return QPainter::CompositionMode_Source;
    case CompositingOperation::Clear:
        return QPainter::CompositionMode_Clear;
    case CompositingOperation::DestinationOver:
        return QPainter::CompositionMode_DestinationOver;
    case CompositingOperation::DestinationIn:
        return QPainter::CompositionMode_DestinationIn;
    case CompositingOperation::DestinationOut:
        return QPainter::CompositionMode_DestinationOut;
    }
    return QPainter::CompositionMode_SourceOver;
}

void set_fill_color(GraphicsContext& context, const QColor& color) {
    // The colour is only recorded; the painter's pen and brush stay untouched, and each drawing
    // call passes the colour on itself.
    context.impl().state.fill = color;
}
void set_stroke_color(GraphicsContext& context, const QColor& color) {
    context.impl().state.stroke = color;
}

GraphicsContext::GraphicsContext(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
GraphicsContext::~GraphicsContext() = default;

// The two stacks must grow and shrink in step, or colours would come back without the transform
// and clip that belong to them.
void GraphicsContext::saveGState() {
    m_impl->saved.push_back(m_impl->state);
    m_impl->painter->save();
}

void GraphicsContext::restoreGState() {
    // An unmatched restore is ignored. Otherwise it would read from an empty vector and could pop
    // a painter state saved by somebody else.
    if (m_impl->saved.empty())
        return;
    m_impl->state = m_impl->saved.back();
    m_impl->saved.pop_back();
    m_impl->painter->restore();
}

void GraphicsContext::translate(double dx, double dy) {
    m_impl->painter->translate(dx, dy);
}
void GraphicsContext::scale(double sx, double sy) {
    m_impl->painter->scale(sx, sy);
}

void GraphicsContext::clipToRect(Rect rect) {
    // Intersecting can only narrow the clip; restoreGState brings a wider one back.
    m_impl->painter->setClipRect(to_qt(rect), Qt::IntersectClip);
}

void GraphicsContext::clipToPath(const BezierPath& path) {
    m_impl->painter->setClipPath(to_qt(path), Qt::IntersectClip);
}

Rect GraphicsContext::clipBoundingBox() const {
    QPainter& p = *m_impl->painter;
    // QPainter reports an empty clip rectangle when no clip is set, so the device area stands in,
    // mapped back to drawing coordinates. After translate(10, 20), a 200 by 100 device gives a box
    // starting at (-10, -20) with the same size.
    if (!p.hasClipping()) {
        const QRect device(0, 0, p.device()->width(), p.device()->height());
        return from_qt(p.transform().inverted().mapRect(QRectF(device)));
    }
    return from_qt(p.clipBoundingRect());
}

void GraphicsContext::multiplyAlpha(double alpha) {
    // Factors accumulate: two calls with 0.5 leave an opacity of 0.25 until restoreGState.
    m_impl->painter->setOpacity(m_impl->painter->opacity() * alpha);
}

void GraphicsContext::setCompositingOperation(CompositingOperation op) {
    m_impl->state.op = op;
    m_impl->painter->setCompositionMode(to_qt(op));
}

CompositingOperation GraphicsContext::compositingOperation() const {
    return m_impl->state.op;
}

void GraphicsContext::setShouldAntialias(bool on) {
    m_impl->painter->setRenderHint(QPainter::Antialiasing, on);
}

void GraphicsContext::setLineWidth(double width) {
    // Applies to strokeRect; strokePath uses the path's own width and drawSymbol takes one as an
    // argument.
    m_impl->state.line_width = width;
}
double GraphicsContext::lineWidth() const {
    return m_impl->state.line_width;
}

void GraphicsContext::setFillColor(const Color& color) {
    m_impl->state.fill = to_qcolor(color);
}
void GraphicsContext::setStrokeColor(const Color& color) {
    m_impl->state.stroke = to_qcolor(color);
}

void GraphicsContext::fillRect(Rect rect) {
    m_impl->painter->fillRect(to_qt(rect), m_impl->state.fill);
}

void GraphicsContext::fillRectWithLinearGradient(Rect rect, Point from, const Color& from_color, Point to,
                                                 const Color& to_color) {
    // The end colours continue beyond the two points. With from at y 20 and to at y 80, everything
    // above 20 is plain from_color.
    QLinearGradient gradient(QPointF(from.x, from.y), QPointF(to.x, to.y));
    gradient.setColorAt(0, to_qcolor(from_color));
    gradient.setColorAt(1, to_qcolor(to_color));
    m_impl->painter->fillRect(to_qt(rect), QBrush(gradient));
}

void GraphicsContext::strokeRect(Rect rect) {
    QPainter& p = *m_impl->painter;
    p.save();
    // The pen is centred on the edge, so a width of 2 covers one unit inside the rectangle and one
    // outside. In Qt a width of 0 draws a one-pixel line at any scale.
    p.setPen(QPen(m_impl->state.stroke, m_impl->state.line_width));
    p.setBrush(Qt::NoBrush);
    p.drawRect(to_qt(rect));
    p.restore();
}

void GraphicsContext::fillPath(const BezierPath& path) {
    QPainterPath qp = to_qt(path);
    // Qt's default odd-even rule would leave holes where subpaths running the same way overlap.
    qp.setFillRule(Qt::WindingFill);
    m_impl->painter->fillPath(qp, m_impl->state.fill);
}

void GraphicsContext::strokePath(const BezierPath& path) {
    m_impl->painter->strokePath(to_qt(path), QPen(m_impl->state.stroke, path.lineWidth()));
}

bool GraphicsContext::drawSymbol(const QString& name, Rect rect, const Color& color, double line_width) {
    return paint_symbol(*m_impl->painter, name, to_qt(rect), to_qcolor(color), line_width);
}

void GraphicsContext::drawImage(const Image& image, Rect rect, Rect from, CompositingOperation op,
                                double fraction) {
    if (image.is_null() || rect.empty())
        return;
    const QImage pixels = image.qimage();
    // Image points to pixels.
    const double sx = image.size().width > 0 ? pixels.width() / image.size().width : 1;
    const double sy = image.size().height > 0 ? pixels.height() / image.size().height : 1;
    // An empty from means the whole image. Otherwise it is given in points: for an image 20 points
    // and 40 pixels wide, x 5 and width 10 select pixels from 10, 20 wide.
    const QRectF source = from.empty()
                              ? QRectF(pixels.rect())
                              : QRectF(from.x() * sx, from.y() * sy, from.width() * sx, from.height() * sy);
    QPainter& p = *m_impl->painter;
    p.save();
    // op replaces the context's compositing operation for this image only, whereas fraction
    // multiplies the opacity already in force.
    p.setCompositionMode(to_qt(op));
    p.setOpacity(p.opacity() * std::clamp(fraction, 0.0, 1.0));
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(to_qt(rect), pixels, source);
    p.restore();
}

namespace {

Qt::TextElideMode elide_for(LineBreakMode mode) {
    switch (mode) {
    case LineBreakMode::TruncatingTail:
        return Qt::ElideRight;
    case LineBreakMode::TruncatingHead:
        return Qt::ElideLeft;
    case LineBreakMode::TruncatingMiddle:
        return Qt::ElideMiddle;
    case LineBreakMode::Clipping:
    case LineBreakMode::WordWrapping:
        return Qt::ElideNone;
    }
    return Qt::ElideNone;
}

Qt::Alignment alignment_for(TextAlignment a) {
    switch (a) {
    case TextAlignment::Left:
        return Qt::AlignLeft;
    case TextAlignment::Center:
        return Qt::AlignHCenter;
    case TextAlignment::Right:
        return Qt::AlignRight;
    }
    return Qt::AlignLeft;
}

} // namespace

void GraphicsContext::drawString(const QString& text, Rect rect, const Font& font, const Color& color,
                                 TextAlignment alignment, LineBreakMode mode) {
    if (text.isEmpty() || rect.empty())
        return;
    QPainter& p = *m_impl->painter;
    p.save();
    p.setFont(to_qfont(font));
    p.setPen(to_qcolor(color));
    // The clip cuts off whatever does not fit, such as wrapped lines below the bottom edge, which
    // get no ellipsis.
    p.setClipRect(to_qt(rect), Qt::IntersectClip);
    if (mode == LineBreakMode::WordWrapping) {
        p.drawText(to_qt(rect), int(alignment_for(alignment) | Qt::AlignTop | Qt::TextWordWrap), text);
    } else {
        const QFontMetricsF metrics(p.font());
        QString line = text;
        // Newlines become spaces so that the text is measured and elided as one line.
        line.replace(u'\n', u' ');
        const QString shown = metrics.elidedText(line, elide_for(mode), rect.width());
        p.drawText(to_qt(rect), int(alignment_for(alignment) | Qt::AlignTop | Qt::TextSingleLine), shown);
    }
    p.restore();
}

Size string_size(const QString& text, const Font& font, double wrap_width) {
    // Empty text still gets a line's height, so a layout does not collapse. Without Qt's GUI the
    // width is 0 even for text that is not empty.
    if (text.isEmpty() || !qt_gui_available())
        return {0, font.default_line_height()};
    const QFontMetricsF metrics(to_qfont(font));
    if (wrap_width > 0) {
        // The huge height leaves only the width as a limit, so the result's height is that of all
        // wrapped lines.
        const QRectF r = metrics.boundingRect(QRectF(0, 0, wrap_width, 1e7), Qt::TextWordWrap, text);
        return {r.width(), r.height()};
    }
    return {metrics.horizontalAdvance(text), metrics.height()};
}

// ---------------------------------------------------------------- bitmap

BitmapContext::BitmapContext(Size size, double scale)
    : m_impl(std::make_unique<Impl>()), m_size(size), m_scale(scale > 0 ? scale : 1.0) {
    // Rounds up so that a fractional size is fully covered: 10.5 points at scale 1.5 are 15.75,
    // hence 16 pixels. m_size keeps the size asked for.
    const int w = std::max(0, int(std::ceil(size.width * m_scale)));
    const int h = std::max(0, int(std::ceil(size.height * m_scale)));
    // The raster engine's own format: its fast paths (glyph blending above
    // all) are written for it.
    m_impl->image = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it has to be cleared before drawing.
    m_impl->image.fill(Qt::transparent);
    // With this ratio the painter works in points: at scale 2, one unit covers two pixels.
    m_impl->image.setDevicePixelRatio(m_scale);
}

BitmapContext::BitmapContext(int pixels_wide, int pixels_high, double scale)
    : m_impl(std::make_unique<Impl>()), m_scale(scale > 0 ? scale : 1.0) {
    const int w = std::max(0, pixels_wide);
    const int h = std::max(0, pixels_high);
    // Here the pixel counts are exact and the point size is derived from them: 300 pixels at scale
    // 2 are 150 points.
    m_size = Size{w / m_scale, h / m_scale};
    m_impl->image = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    m_impl->image.fill(Qt::transparent);
    m_impl->image.setDevicePixelRatio(m_scale);
}

BitmapContext::~BitmapContext() {
    finish();
}

GraphicsContext& BitmapContext::context() {
    // The context is reused until finish(). A later call starts a new one on the same image: the
    // pixels stay, but transform, clip and colours start afresh.
    if (!m_impl->context) {
        m_impl->painter = std::make_unique<QPainter>(&m_impl->image);
        m_impl->painter->setRenderHint(QPainter::Antialiasing, true);
        m_impl->painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        m_impl->context = make_graphics_context(*m_impl->painter);
    }
    return *m_impl->context;
}

void BitmapContext::finish() {
    // The context draws through the painter, so it goes first, and the painter must end before the
    // image is read or destroyed. Repeated calls do no harm.
    m_impl->context.reset();
    if (m_impl->painter)
        m_impl->painter->end();
    m_impl->painter.reset();
}

int BitmapContext::pixelsWide() const {
    return m_impl->image.width();
}
int BitmapContext::pixelsHigh() const {
    return m_impl->image.height();
}

std::uint32_t BitmapContext::pixelAt(int x, int y) {
    finish();
    // Coordinates are pixels, not points. Outside the image the answer is 0, the same as for a
    // fully transparent pixel.
    if (x < 0 || y < 0 || x >= m_impl->image.width() || y >= m_impl->image.height())
        return 0;
    // The colour comes back without premultiplication, as 0xAARRGGBB: half-transparent red reads
    // as 0x80ff0000.
    return m_impl->image.pixelColor(x, y).rgba();
}

Image BitmapContext::image() {
    finish();
    return Image::from_qimage(m_impl->image, m_scale);
}

QByteArray BitmapContext::jpegData(double quality) {
    finish();
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    const int percent = int(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    // JPEG has no alpha channel, so fully transparent areas come out black. A failed encoding
    // gives an empty array.
    if (!m_impl->image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", percent))
        return {};
    return data;
}

QByteArray BitmapContext::pngData() {
    finish();
    QImage copy = m_impl->image;
    // Records the resolution at 72 points to the inch, or 0.0254 metres, so that readers honouring
    // it recover the point size: scale 1 gives 2835 and scale 2 gives 5669.
    const int dots_per_meter = int(std::lround(72.0 * m_scale / 0.0254));
    copy.setDotsPerMeterX(dots_per_meter);
    copy.setDotsPerMeterY(dots_per_meter);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    copy.save(&buffer, "PNG");
    return data;
}

} // namespace plat
