/*
 * Draws the symbols and pictures of self-drawn attachments into images, each paired with the frame
 * where it belongs in the text view. A drawing function works out its shapes from the glyph
 * rectangle, unites their bounds with that rectangle and gives the result to render with a
 * closure. The painter is set up there so that closures can use text-view coordinates directly.
 * Colours come from a KLPAttachmentAppearance, with the dark-mode attachment colour taking the
 * place of the defaults where a kind supports it. Separately, a thread-local pointer holds the
 * current canvas, which nested Scope objects set and put back.
 */
#include "Orvane/Core/Attachments/KLPAttachmentDrawing.h"

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/Font.h"
#include "Platform/Text/QtConversions.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>

namespace {

// Not owned: the canvas handed to a Scope has to outlive that Scope.
thread_local KLPAttachmentCanvas* t_current_canvas = nullptr;

// Pixels per point of the pictures, so that they stay sharp on dense screens.
constexpr double kScale = 2;
constexpr double kS = attachment_list_symbol_size;

QRectF qrect(plat::Rect r) {
    return QRectF(r.x(), r.y(), r.width(), r.height());
}

// Draws over `frame` (text-view coordinates) into a transparent picture.
KLPAttachmentPicture render(plat::Rect frame, const std::function<void(QPainter&)>& draw) {
    // The rounded frame is also the one returned, so picture and frame agree in size: a frame of
    // 19 × 20 points gives 38 × 40 pixels.
    frame = frame.integral();
    QImage pixels(int(std::ceil(frame.width() * kScale)), int(std::ceil(frame.height() * kScale)),
                  QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so without this the parts no shape covers would show
    // garbage.
    pixels.fill(Qt::transparent);
    {
        // The painter has a block of its own so that it has finished with the pixels before they
        // become an image.
        QPainter painter(&pixels);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // Scale comes before translate so that the offset counts in points: with the frame at x
        // 10, a shape at x 13 lands on pixel (13 - 10) * 2 = 6. In the other order it would land
        // on 13 * 2 - 10 = 16.
        painter.scale(kScale, kScale);
        painter.translate(-frame.x(), -frame.y());
        // Runs before render returns and is not kept, so the closures may capture their caller's
        // locals by reference.
        draw(painter);
    }
    return {plat::Image::from_qimage(pixels, kScale), frame};
}

// The pen is centred on the outline, so half of `width` falls outside `rect`; callers widen their
// frames for it. The inside is left unfilled.
void stroke_rounded(QPainter& painter, QRectF rect, double radius, double width, const plat::Color& color) {
    QPen pen(plat::to_qcolor(color));
    pen.setWidthF(width);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect, radius, radius);
}

// The attachment colour of dark mode, when the text view is dark and gives one.
std::optional<plat::Color> dark_color(const KLPAttachmentAppearance& appearance) {
    // Both conditions count: a colour that is set while the view is light is ignored, and the
    // callers fall back to their own defaults.
    if (appearance.dark_mode && appearance.attachment_color_dark_mode)
        return appearance.attachment_color_dark_mode;
    return std::nullopt;
}

// Half a line width around a stroked shape, so nothing drawn is cut off.
plat::Rect outset(plat::Rect r, double by) {
    // A negative inset grows the rectangle on every side: (10, 10, 4, 4) by 1 becomes (9, 9, 6,
    // 6).
    return r.inset(-by, -by);
}

} // namespace

// Takes a snapshot, so drawing needs no access to the text view; a later change of mode or colour
// needs a new appearance.
KLPAttachmentAppearance KLPAttachmentAppearance::of(const KLPTextViewProtocol& text_view) {
    KLPAttachmentAppearance appearance;
    appearance.dark_mode = text_view.klp_dark_mode();
    appearance.attachment_color_dark_mode = text_view.klp_attachment_color_dark_mode();
    appearance.text_color =
        plat::color_of(text_view.original_typing_attributes().value(plat::AttributeKey::ForegroundColor));
    return appearance;
}

KLPAttachmentCanvas* KLPAttachmentCanvas::current() {
    return t_current_canvas;
}

// The previous canvas is saved before the body overwrites it. Scopes on one thread must end in
// reverse order of creation, or a destructor would bring back the wrong canvas.
KLPAttachmentCanvas::Scope::Scope(KLPAttachmentCanvas& canvas) : m_previous(t_current_canvas) {
    t_current_canvas = &canvas;
}

KLPAttachmentCanvas::Scope::~Scope() {
    t_current_canvas = m_previous;
}

namespace KLPAttachmentDrawing {

plat::Color checked_color(const KLPAttachmentAppearance& appearance) {
    if (appearance.text_color)
        return appearance.text_color->with_alpha(0.45);
    return plat::Color::system(plat::SystemColor::SecondaryLabel);
}

KLPAttachmentPicture checkbox(plat::Rect glyph, bool checked, const KLPAttachmentAppearance& appearance) {
    plat::Color box_color = plat::Color::hsb(0, 0, 0.3, 1);
    plat::Color tick_color = plat::Color::named(plat::NamedColor::Black);
    if (const auto dark = dark_color(appearance))
        box_color = tick_color = *dark;
    // Comes after the dark colour and overrides it, so a checked box is drawn in the checked
    // colour in dark mode too.
    if (checked)
        box_color = tick_color = checked_color(appearance);

    const double x = glyph.x();
    // Centred on both axes: a glyph 24 wide at x 10 puts the box at x 14. For a glyph smaller than
    // the symbol the offset turns negative and the box sticks out evenly, which is why the frame
    // unites the two.
    const plat::Rect box(x + (glyph.width() - kS) / 2, glyph.y() + (glyph.height() - kS) / 2, kS, kS);
    const QPointF tick[] = {{x + 3, box.y() + 8}, {x + 7, box.y() + 11}, {x + 13.5, box.y() + 3.5}};
    plat::Rect frame = glyph.united(outset(box, 1));
    // The bounds of the tick's three points: x from 3 to 13.5 and y from 3.5 to 11. The outset of
    // 1 is half of the tick's pen width of 2.
    if (checked)
        frame = frame.united(outset(plat::Rect(x + 3, box.y() + 3.5, 10.5, 7.5), 1));

    return render(frame, [&](QPainter& painter) {
        stroke_rounded(painter, qrect(box), 2, 1, box_color);
        if (!checked)
            return;
        QPen pen(plat::to_qcolor(tick_color));
        pen.setWidthF(2);
        painter.setPen(pen);
        painter.drawPolyline(tick, 3);
    });
}

KLPAttachmentPicture number(plat::Rect glyph, std::int64_t number,
                            const KLPAttachmentAppearance& appearance) {
    const auto dark = dark_color(appearance);
    const plat::Color text_color = dark.value_or(plat::Color::named(plat::NamedColor::DarkGray));
    const plat::Color dot_color = dark.value_or(plat::Color::named(plat::NamedColor::LightGray));
    const QString text = QString::number(number);
    // Without the named font on the system, the system font of the same size stands in, so the
    // text is measured below rather than assumed to have a fixed height.
    const plat::Font font =
        plat::Font::named(QStringLiteral("Avenir-Book"), 13).value_or(plat::Font::system(13));

    const double x = glyph.x();
    const double y = glyph.y();
    const QRectF square(x, y + 7, kS, kS);
    // Starts one point beyond the right edge of the square, so the frame has to include it
    // separately.
    const plat::Rect dot(x + 17, y + 15.5, 2, 2);
    const plat::Rect frame = glyph.united(plat::Rect(x, y + 7, kS, kS)).united(dot);

    return render(frame, [&](QPainter& painter) {
        const QFont qfont = plat::to_qfont(font);
        const QFontMetricsF metrics(qfont);
        const int flags = Qt::AlignRight | Qt::AlignTop;
        const double t =
            text.isEmpty() ? 0 : metrics.boundingRect(QRectF(0, 0, kS, kS), flags, text).height();
        // Centres the text height in the square, then lifts it by 4 points. With t = 18 the
        // rectangle runs from y + 2 to y + 20, and the clip keeps the part from y + 7 down.
        const QRectF text_rect(x, y + 7 + (kS - t) / 2 - 4, kS, t);
        painter.save();
        // A number wider than 16 points loses its leading digits here, as it is right-aligned,
        // instead of running out to the left.
        painter.setClipRect(square);
        painter.setFont(qfont);
        painter.setPen(plat::to_qcolor(text_color));
        painter.drawText(text_rect, flags, text);
        // Drops the clip before the dot is drawn; the dot lies outside the square and would
        // otherwise vanish.
        painter.restore();
        painter.setPen(Qt::NoPen);
        painter.setBrush(plat::to_qcolor(dot_color));
        painter.drawEllipse(qrect(dot));
    });
}

KLPAttachmentPicture dash(plat::Rect glyph, const KLPAttachmentAppearance& appearance) {
    const plat::Color color = dark_color(appearance).value_or(plat::Color::named(plat::NamedColor::Black));
    // The bullet's centre is at (8, 9) in the centred 16-point square: in the middle across and
    // one point below it down. A corner radius of 2 on a side of 4 makes it a circle.
    const plat::Rect bullet(glyph.x() + (glyph.width() - kS) / 2 + 6,
                            glyph.y() + (glyph.height() - kS) / 2 + 7, 4, 4);
    return render(glyph.united(outset(bullet, 1)),
                  [&](QPainter& painter) { stroke_rounded(painter, qrect(bullet), 2, 1, color); });
}

KLPAttachmentPicture line(plat::Rect glyph) {
    // In a glyph 30 high the bar starts 13 below the top. It spans the full width, so its stroke
    // reaches half a point past both ends and the frame is widened to hold that. The grey is the
    // same in light and dark mode.
    const plat::Rect bar(glyph.x(), glyph.y() + (glyph.height() - 4) / 2, glyph.width(), 4);
    return render(glyph.united(outset(bar, 1)), [&](QPainter& painter) {
        stroke_rounded(painter, qrect(bar), 2, 1, plat::Color::hsb(0, 0, 0.8, 1));
    });
}

KLPAttachmentPicture note(plat::Rect glyph, const plat::Image& image,
                          const KLPAttachmentAppearance& appearance) {
    plat::Image shown = image;
    if (const auto dark = dark_color(appearance))
        shown = image.tinted(*dark);
    const plat::Rect at(plat::Point{glyph.x(), glyph.y() + 3}, shown.size());
    return render(glyph.united(at), [&](QPainter& painter) {
        // A null image still yields a picture, which stays transparent.
        if (!shown.is_null())
            painter.drawImage(qrect(at), shown.qimage());
    });
}

} // namespace KLPAttachmentDrawing
