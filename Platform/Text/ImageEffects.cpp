/*
 * Changes an image's colour saturation and then blurs it, working on the pixels of a premultiplied
 * 32-bit copy. The blur runs three box passes, each along the rows and then the columns, so its
 * cost hardly grows with the radius. Channels must stay at or below alpha throughout, and the
 * result keeps the source's pixels per point.
 */
#include "Platform/Text/ImageEffects.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace plat {

namespace {

void saturate(QImage& image, double saturation) {
    if (saturation == 1)
        return;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            // Premultiplied: the luma scales with alpha like the channels.
            const double luma = 0.2125 * qRed(p) + 0.7154 * qGreen(p) + 0.0721 * qBlue(p);
            const auto channel = [&](int c) {
                // Clamping to alpha keeps the pixel valid as premultiplied. Opaque pure red at
                // saturation 2 has luma 54.2, so red comes to 456 and is cut to 255, and green
                // comes to -54 and is raised to 0.
                return std::clamp(int(std::lround(luma + saturation * (c - luma))), 0, qAlpha(p));
            };
            line[x] = qRgba(channel(qRed(p)), channel(qGreen(p)), channel(qBlue(p)), qAlpha(p));
        }
    }
}

// Widths of three box blurs whose sum approximates a Gaussian of `sigma`.
std::array<int, 3> box_widths(double sigma) {
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = int(std::floor(ideal));
    // Odd widths keep each box centred on its pixel.
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double m_ideal = (12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4);
    // The first m boxes take the lower width. For sigma 2, ideal is 4.12, lower 3, upper 5 and
    // m_ideal 1.5, giving widths 3, 3 and 5.
    const int m = int(std::lround(m_ideal));
    std::array<int, 3> widths{};
    for (int i = 0; i < 3; ++i)
        widths[std::size_t(i)] = std::max(1, i < m ? lower : upper);
    return widths;
}

// One box blur of half-width `r` along a line of `n` pixels, `stride` apart
// in `data` (four channels each), edges extended.
void box_line(std::uint8_t* data, int n, int stride, int r, std::vector<int>& scratch) {
    scratch.assign(std::size_t(n) * 4, 0);
    const int width = 2 * r + 1;
    for (int c = 0; c < 4; ++c) {
        const auto at = [&](int i) { return int(data[std::size_t(std::clamp(i, 0, n - 1)) * stride + c]); };
        int sum = 0;
        for (int i = -r; i <= r; ++i)
            sum += at(i);
        for (int i = 0; i < n; ++i) {
            scratch[std::size_t(i) * 4 + c] = (sum + width / 2) / width;
            // Slides the window by one pixel. It still needs the unblurred values behind it, so
            // results wait in scratch until the line is done.
            sum += at(i + r + 1) - at(i - r);
        }
    }
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c)
            data[std::size_t(i) * stride + c] = std::uint8_t(scratch[std::size_t(i) * 4 + c]);
}

void blur(QImage& image, double sigma) {
    if (sigma < 0.5)
        return;
    std::vector<int> scratch;
    std::uint8_t* bits = image.bits();
    const int w = image.width();
    const int h = image.height();
    const int line = int(image.bytesPerLine());
    for (int box : box_widths(sigma)) {
        const int r = (box - 1) / 2;
        if (r < 1)
            continue;
        for (int y = 0; y < h; ++y)
            box_line(bits + std::size_t(y) * line, w, 4, r, scratch);
        for (int x = 0; x < w; ++x)
            box_line(bits + std::size_t(x) * 4, h, line, r, scratch);
    }
}

} // namespace

Image image_saturated_and_blurred(const Image& image, double saturation, double radius) {
    if (image.is_null())
        return image;
    QImage pixels = image.qimage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Read after qimage(), since a failed decode makes the image null; its zero width then gives
    // scale 1.
    const double scale = image.size().width > 0 ? image.pixel_width() / image.size().width : 1;
    saturate(pixels, saturation);
    const double sigma = radius * scale;
    // A wide blur keeps no detail: blur a smaller copy and scale it back,
    // which costs a fraction and looks the same.
    const int shrink = std::clamp(int(sigma / 8), 1, 8);
    if (shrink > 1) {
        const QSize full = pixels.size();
        QImage small = pixels.scaled(std::max(1, full.width() / shrink), std::max(1, full.height() / shrink),
                                     Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The smaller copy needs a proportionally smaller sigma: radius 10 at scale 2 is sigma 20,
        // so shrink is 2 and the half-size copy is blurred with 10.
        blur(small, sigma / shrink);
        pixels = small.scaled(full, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
        blur(pixels, sigma);
    }
    return Image::from_qimage(pixels, scale);
}

} // namespace plat
