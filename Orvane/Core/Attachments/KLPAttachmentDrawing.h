#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Image.h"

#include <QString>

#include <optional>

class KLPTextViewProtocol;

// What a self-drawn attachment reads of the text view it is drawn in.
struct KLPAttachmentAppearance {
    bool dark_mode = false;
    // The text view's colour for attachments in dark mode, when it gives one.
    std::optional<plat::Color> attachment_color_dark_mode;
    // The foreground colour of the text view's original typing attributes,
    // when that value is a colour.
    std::optional<plat::Color> text_color;

    // The appearance of a text view.
    static KLPAttachmentAppearance of(const KLPTextViewProtocol& text_view);
};

// A drawn attachment: `image` is shown with its top-left corner at
// `frame.origin` (text-view coordinates) at the size `frame.size` in points.
// The frame covers the glyph rectangle and everything drawn around it.
struct KLPAttachmentPicture {
    plat::Image image;
    plat::Rect frame;
};

// Where self-drawn attachments put their pictures: the editor's layout
// manager makes its canvas current for the span of a drawing pass, as a
// graphics context is current while a view draws. Without a current canvas
// the drawing hooks draw nothing. One current canvas per thread.
class KLPAttachmentCanvas {
public:
    virtual ~KLPAttachmentCanvas() = default;
    virtual void draw_picture(const KLPAttachmentPicture& picture) = 0;

    static KLPAttachmentCanvas* current();

    // Makes a canvas current on this thread until the scope ends (the one
    // current before comes back then).
    class Scope {
    public:
        explicit Scope(KLPAttachmentCanvas& canvas);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        KLPAttachmentCanvas* m_previous;
    };
};

// The side in points of the square in which a list symbol is drawn.
inline constexpr unsigned attachment_list_symbol_size = 16;

// The pictures of the self-drawn kinds for a glyph rectangle (x, y, w, h) in
// flipped text-view coordinates (y grows downwards). Drawing needs a
// QGuiApplication (text and antialiasing go through Qt's painter).
namespace KLPAttachmentDrawing {

// The checkbox colour when checked: `text_color` at alpha 0.45, else the
// secondary label colour.
plat::Color checked_color(const KLPAttachmentAppearance& appearance);

// A rounded box S × S centred in the glyph rectangle, with a tick when checked.
KLPAttachmentPicture checkbox(plat::Rect glyph, bool checked, const KLPAttachmentAppearance& appearance);
// The number right-aligned in the square (x, y + 7, S, S), followed by a dot.
KLPAttachmentPicture number(plat::Rect glyph, std::int64_t number, const KLPAttachmentAppearance& appearance);
// A small round bullet.
KLPAttachmentPicture dash(plat::Rect glyph, const KLPAttachmentAppearance& appearance);
// A thin rounded bar across the glyph rectangle, centred vertically.
KLPAttachmentPicture line(plat::Rect glyph);
// `image` at its own size with its origin at (x, y + 3), tinted in dark mode
// with the attachment colour when the text view gives one.
KLPAttachmentPicture note(plat::Rect glyph, const plat::Image& image,
                          const KLPAttachmentAppearance& appearance);

} // namespace KLPAttachmentDrawing
