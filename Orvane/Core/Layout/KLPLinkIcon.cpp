/*
 * Draws the link symbol with QPainter, tints it and keeps the result. image() looks in the cache
 * first and, on a miss, runs symbol() and the tint; one mutex guards both the cache and the miss
 * counter.
 */
#include "Orvane/Core/Layout/KLPLinkIcon.h"

#include "Platform/Text/Color.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Pixels per point, so the icon stays sharp on dense screens.
constexpr double kScale = 2;

} // namespace

KLPLinkIcon& KLPLinkIcon::shared() {
    // Created on first use and never deleted, so it outlives the static objects destroyed at exit.
    static KLPLinkIcon* icon = new KLPLinkIcon;
    return *icon;
}

QString KLPLinkIcon::cache_key(const plat::Color& color, double size) {
    return QString::asprintf("%.0f|", size) + color.description();
}

plat::Image KLPLinkIcon::symbol(double size) {
    // Written as a negation so that NaN is turned away too.
    if (!(size >= 1))
        return {};
    const int pixels = int(std::ceil(size * kScale));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(kScale, kScale);
        // Two rounded links along the rising diagonal, overlapping in the
        // middle, as the familiar chain symbol.
        const double s = size;
        painter.translate(s / 2, s / 2);
        painter.rotate(-45);
        QPen pen(Qt::black);
        pen.setWidthF(std::max(1.0, s / 9)); // a medium weight
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // At size 16 each link is 8.8 wide; they run from -6.88 to 1.92 and from -1.92 to 6.88, so
        // they overlap by 3.84.
        const double w = s * 0.55;
        const double h = s * 0.34;
        painter.drawRoundedRect(QRectF(-w + s * 0.12, -h / 2, w, h), h / 2, h / 2);
        painter.drawRoundedRect(QRectF(-s * 0.12, -h / 2, w, h), h / 2, h / 2);
    }
    return plat::Image::from_qimage(image, kScale);
}

plat::Image KLPLinkIcon::image(const plat::Color& color, double size) {
    const QString key = cache_key(color, size);
    // Held through the drawing as well, so two threads that miss the same key do not both draw it.
    std::lock_guard lock(m_mutex);
    if (const auto it = m_cache.constFind(key); it != m_cache.constEnd())
        return *it;
    // With 64 entries held, the next new key empties the cache first; m_made keeps counting.
    if (m_cache.size() >= kCacheLimit)
        m_cache.clear();
    const plat::Image tinted = symbol(std::round(size)).tinted(color);
    ++m_made;
    m_cache.insert(key, tinted);
    return tinted;
}

int KLPLinkIcon::images_made() const {
    std::lock_guard lock(m_mutex);
    return m_made;
}
