#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/BezierPath.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace plat {

class Color;
class Font;
class Image;

// How drawn pixels combine with those already there.
enum class CompositingOperation {
    SourceOver, // the usual painting
    SourceAtop, // only where the destination has pixels (tinting an icon)
    Copy,       // replaces the destination, alpha included
    Clear,
    DestinationOver,
    DestinationIn,
    DestinationOut,
};

enum class TextAlignment { Left, Center, Right };
// How a string that does not fit its rectangle is shortened.
enum class LineBreakMode { Clipping, TruncatingTail, TruncatingHead, TruncatingMiddle, WordWrapping };

// The size of `text` in `font`, in points: one line, or wrapped at words
// within `wrap_width` when that is above 0.
Size string_size(const QString& text, const Font& font, double wrap_width = 0);

// Drawing state and operations over a painter: the target of View::drawRect,
// of windows and of offscreen bitmaps. Coordinates are points, top-left
// based. A context is valid only during the drawing call that received it.
class GraphicsContext {
public:
    struct Impl;
    explicit GraphicsContext(std::unique_ptr<Impl> impl);
    ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    void saveGState();
    void restoreGState();

    void translate(double dx, double dy);
    void scale(double sx, double sy);
    void clipToRect(Rect rect);
    void clipToPath(const BezierPath& path);
    // The clip in current coordinates (an empty rectangle when nothing can
    // be drawn).
    Rect clipBoundingBox() const;
    // Multiplies the opacity of everything drawn until restoreGState.
    void multiplyAlpha(double alpha);

    void setCompositingOperation(CompositingOperation op);
    CompositingOperation compositingOperation() const;
    void setShouldAntialias(bool on);
    void setLineWidth(double width);
    double lineWidth() const;

    // System colours resolve against the appearance being drawn (see
    // performAsCurrentDrawingAppearance).
    void setFillColor(const Color& color);
    void setStrokeColor(const Color& color);

    // Fill and stroke with the current fill and stroke colours.
    void fillRect(Rect rect);
    // Fills `rect` with a linear gradient from `from_color` at `from` to
    // `to_color` at `to` (points in current coordinates), padded beyond.
    void fillRectWithLinearGradient(Rect rect, Point from, const Color& from_color, Point to,
                                    const Color& to_color);
    void strokeRect(Rect rect);
    // A path's own line width is used for strokes.
    void fillPath(const BezierPath& path);
    void strokePath(const BezierPath& path);

    // Draws the part `from` of the image (in the image's points; empty: all
    // of it) into `rect`, combined by `op` at opacity `fraction`, upright.
    void drawImage(const Image& image, Rect rect, Rect from = {},
                   CompositingOperation op = CompositingOperation::SourceOver, double fraction = 1.0);
    // Draws the named symbol of the catalogue (Platform/Text/SymbolImage.h)
    // in `color`, centred in `rect` and as large as it allows, with strokes
    // `line_width` points wide; false, drawing nothing, for an unknown name.
    bool drawSymbol(const QString& name, Rect rect, const Color& color, double line_width);
    // Draws `text` within `rect`: one line unless word wrapping, shortened
    // by `mode`, vertically at the top.
    void drawString(const QString& text, Rect rect, const Font& font, const Color& color,
                    TextAlignment alignment = TextAlignment::Left,
                    LineBreakMode mode = LineBreakMode::TruncatingTail);

    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// An offscreen drawing surface of a size in points at a scale (pixels per
// point), transparent at first, premultiplied 8-bit RGBA.
class BitmapContext {
public:
    BitmapContext(Size size, double scale = 1.0);
    // Exactly `pixels_wide` × `pixels_high` pixels, `scale` pixels per point
    // (no rounding of a size in points).
    BitmapContext(int pixels_wide, int pixels_high, double scale);
    ~BitmapContext();
    BitmapContext(const BitmapContext&) = delete;
    BitmapContext& operator=(const BitmapContext&) = delete;

    // The context to draw with; finish drawing before reading pixels.
    GraphicsContext& context();
    // Ends drawing (the context is gone afterwards; context() makes a new one).
    void finish();

    Size size() const { return m_size; }
    double scale() const { return m_scale; }
    int pixelsWide() const;
    int pixelsHigh() const;
    // A pixel as 0xAARRGGBB (not premultiplied), 0 outside the bitmap.
    std::uint32_t pixelAt(int x, int y);
    // The bitmap encoded as PNG, with the resolution set to 72 × scale dpi.
    QByteArray pngData();
    // The bitmap encoded as JPEG (no alpha) at `quality` from 0 to 1; empty
    // when it can't be encoded.
    QByteArray jpegData(double quality);
    // The pixels as an image of the bitmap's size in points.
    Image image();

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
    Size m_size;
    double m_scale;
};

} // namespace plat
