#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

class QImageReader;

namespace plat {

// SVG documents are drawn from their own bytes only. Qt's SVG reader loads
// every picture an <image> names (a local file by its path, or another SVG
// inside a data: address, whose pictures it loads in turn), so a picture a
// user pastes, drops, imports or attaches could pull a file of this computer
// into a note or a feedback report. Every reader of pictures hands SVG here
// instead of to Qt's reader directly.

// The largest SVG text read (after decompression of .svgz) and the largest
// picture drawn from one, in pixels.
inline constexpr qsizetype MaxSvgBytes = 32LL * 1024 * 1024;
inline constexpr qint64 MaxSvgPixels = 64LL * 1024 * 1024;

// Whether Qt's reader of `format` (as QImageReader names formats) reads SVG.
bool is_svg_format(const QByteArray& format);

// The document in `data` (SVG text or gzip-compressed SVG) rewritten without
// anything that reaches outside it: every href except a reference to an
// element of the document itself ("#id"), and every href of an <image>,
// which can only name another file or embed another document; processing
// instructions, the document type and unresolved entities go too. None when
// the data is not a well-formed document whose root is <svg>, or is larger
// than MaxSvgBytes.
std::optional<QByteArray> self_contained_svg(const QByteArray& data);

// The picture of the SVG in `data` at its own size, drawn from
// self_contained_svg; a null image when there is none or it would pass
// MaxSvgPixels.
QImage decode_svg(const QByteArray& data);

// When Qt would read the device of `reader` as SVG: the device's whole
// content drawn by decode_svg (a null image when it can't be). None for any
// other format, and the reader is then left ready to read as before.
std::optional<QImage> decode_if_svg(QImageReader& reader);

} // namespace plat
