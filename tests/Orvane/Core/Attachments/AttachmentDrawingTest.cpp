// Pictures of the self-drawn attachments, read back pixel by pixel.

#include "AttachmentTestSupport.h"

#include "Orvane/Core/Attachments/KLPAttachmentDrawing.h"
#include "Orvane/Core/Attachments/KLPImageManager.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using plat::Color;
using plat::Rect;
namespace draw = KLPAttachmentDrawing;

namespace {

// Lets the tests name points in the coordinates of the text view and read the colour there,
// whatever the frame or resolution of the picture.
class AttachmentDrawingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { attachment_test::ensure_gui_application(); }

    // The picture's colour at a point in text-view coordinates.
    static QColor at(const KLPAttachmentPicture& picture, double x, double y) {
        const QImage image = picture.image.qimage().convertToFormat(QImage::Format_ARGB32);
        // Pixels per unit, taken from the width and used for both axes. With a frame starting at
        // 10 and a scale of 2, x = 15 reads pixel column 10.
        const double scale = image.width() / picture.frame.width();
        // Rounds down and not towards zero: a point just left of the frame gives -0.5, which must
        // become -1 and count as outside, not pixel 0.
        const int px = int(std::floor((x - picture.frame.x()) * scale));
        const int py = int(std::floor((y - picture.frame.y()) * scale));
        // Points outside the picture read as transparent, so a check for "not painted" holds there
        // too.
        if (px < 0 || py < 0 || px >= image.width() || py >= image.height())
            return QColor(0, 0, 0, 0);
        return image.pixelColor(px, py);
    }

    // Any alpha counts, even the faint edge of an antialiased stroke.
    static bool painted(const QColor& c) { return c.alpha() > 0; }
    // The same colour as `expected` (in the light appearance), give or take
    // rounding and antialiasing.
    static void expect_color(const QColor& c, const Color& expected) {
        const auto rgba = expected.rgba(false);
        // In a helper this ends only the helper. The failure is recorded and the calling test goes
        // on.
        ASSERT_TRUE(rgba);
        // 0.02 is about five of the 255 steps of a channel.
        EXPECT_NEAR(c.redF(), rgba->red, 0.02);
        EXPECT_NEAR(c.greenF(), rgba->green, 0.02);
        EXPECT_NEAR(c.blueF(), rgba->blue, 0.02);
        EXPECT_NEAR(c.alphaF(), rgba->alpha, 0.02);
    }
};

// Placed away from zero, so that a drawing which ignores the glyph's origin misses the sampled
// points. Relative to the glyph, these are (0, 8) on the box and (5, 9.5) on the tick.
const Rect kGlyph(10, 20, 16, 16);
// On the box's left edge, and in the middle of the tick's first stroke.
constexpr double kBoxEdgeX = 10, kBoxEdgeY = 28;
constexpr double kTickX = 15, kTickY = 29.5;

} // namespace

TEST_F(AttachmentDrawingTest, CheckboxDrawsABoxAndATickOnlyWhenChecked) {
    const KLPAttachmentAppearance light;
    const auto unchecked = draw::checkbox(kGlyph, false, light);
    EXPECT_TRUE(unchecked.frame.contains(kGlyph));
    expect_color(at(unchecked, kBoxEdgeX, kBoxEdgeY), Color::hsb(0, 0, 0.3, 1));
    // The same point that must carry the tick once the box is checked.
    EXPECT_FALSE(painted(at(unchecked, kTickX, kTickY)));
    EXPECT_FALSE(painted(at(unchecked, 18, 28))); // the inside of the box

    KLPAttachmentAppearance red_text;
    red_text.text_color = Color::device_rgb(1, 0, 0);
    const auto checked = draw::checkbox(kGlyph, true, red_text);
    expect_color(at(checked, kTickX, kTickY), Color::device_rgb(1, 0, 0, 0.45));
    // When checked, the box takes the colour of the tick and is no longer grey.
    expect_color(at(checked, kBoxEdgeX, kBoxEdgeY), Color::device_rgb(1, 0, 0, 0.45));
}

// The rows pin the order of choice: a checked box uses the text colour or else the secondary label
// colour. An unchecked one uses the attachment colour in dark mode if there is one, and grey
// otherwise.
TEST_F(AttachmentDrawingTest, CheckboxColoursFollowTheTextView) {
    struct Row {
        const char* name;
        KLPAttachmentAppearance appearance;
        bool checked;
        Color expected; // of box and tick
    };
    KLPAttachmentAppearance dark_plain;
    dark_plain.dark_mode = true;
    KLPAttachmentAppearance dark_coloured = dark_plain;
    dark_coloured.attachment_color_dark_mode = Color::white(1);
    KLPAttachmentAppearance light_coloured;
    light_coloured.attachment_color_dark_mode = Color::white(1);
    const Color secondary = Color::system(plat::SystemColor::SecondaryLabel);
    const Row rows[] = {
        {"dark without an attachment colour keeps the grey box", dark_plain, false, Color::hsb(0, 0, 0.3, 1)},
        {"dark with an attachment colour", dark_coloured, false, Color::white(1)},
        {"the dark colour is ignored in light mode", light_coloured, false, Color::hsb(0, 0, 0.3, 1)},
        {"checked without a text colour: the secondary label colour", KLPAttachmentAppearance{}, true,
         secondary},
        {"checked wins over the dark colour", dark_coloured, true, secondary},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto picture = draw::checkbox(kGlyph, row.checked, row.appearance);
        // The expected colour is resolved for the light appearance in all rows, the dark ones
        // included.
        expect_color(at(picture, kBoxEdgeX, kBoxEdgeY), row.expected);
        if (row.checked)
            expect_color(at(picture, kTickX, kTickY), row.expected);
    }
    EXPECT_EQ(draw::checked_color(KLPAttachmentAppearance{}), secondary);
}

// The number is drawn in a square set 7 units below the glyph's top, and the dot is a 2 by 2 spot
// to its right. The sampled point (18, 16.5) is the middle of that dot.
TEST_F(AttachmentDrawingTest, NumberIsDrawnInsideItsSquareFollowedByADot) {
    const Rect glyph(0, 0, 16, 16);
    const auto picture = draw::number(glyph, 7, KLPAttachmentAppearance{});
    expect_color(at(picture, 18, 16.5), Color::named(plat::NamedColor::LightGray));
    const QImage image = picture.image.qimage().convertToFormat(QImage::Format_ARGB32);
    const double scale = image.width() / picture.frame.width();
    int inside = 0, outside = 0;
    for (int py = 0; py < image.height(); ++py)
        for (int px = 0; px < image.width(); ++px) {
            if (image.pixelColor(px, py).alpha() == 0)
                continue;
            // The added half takes the middle of the pixel. At a scale of 2, column 0 is at 0.25
            // from the frame's edge.
            const double x = picture.frame.x() + (px + 0.5) / scale;
            const double y = picture.frame.y() + (py + 0.5) / scale;
            if (Rect(0, 7, 16, 16).contains(plat::Point{x, y}))
                ++inside;
            else if (!Rect(17, 15.5, 2, 2).inset(-0.5, -0.5).contains(plat::Point{x, y}))
                ++outside; // the clip keeps the text in its square
        }
    // Proves that digits were drawn at all. An empty picture would also have nothing outside the
    // square.
    EXPECT_GT(inside, 10);
    EXPECT_EQ(outside, 0);

    KLPAttachmentAppearance dark;
    dark.dark_mode = true;
    dark.attachment_color_dark_mode = Color::device_rgb(0, 1, 0);
    expect_color(at(draw::number(glyph, 7, dark), 18, 16.5), Color::device_rgb(0, 1, 0));
}

TEST_F(AttachmentDrawingTest, BulletRuleAndNote) {
    const Rect glyph(0, 0, 16, 16);
    const auto bullet = draw::dash(glyph, KLPAttachmentAppearance{});
    expect_color(at(bullet, 8, 7), Color::named(plat::NamedColor::Black)); // top of the ring
    EXPECT_FALSE(painted(at(bullet, 8, 9)));                               // its middle
    KLPAttachmentAppearance dark;
    dark.dark_mode = true;
    // Dark mode alone does not change the bullet. No attachment colour is set on this appearance
    // until further down.
    expect_color(at(draw::dash(glyph, dark), 8, 7), Color::named(plat::NamedColor::Black));

    const auto rule = draw::line(Rect(0, 10, 100, 16));
    expect_color(at(rule, 50, 16), Color::hsb(0, 0, 0.8, 1));
    // Two units below the sampled rule there is nothing, so the line is thin although the frame
    // spans the whole glyph.
    EXPECT_FALSE(painted(at(rule, 50, 18)));
    EXPECT_TRUE(rule.frame.contains(Rect(0, 10, 100, 16)));

    const auto note_image = KLPImageManager::shared().image_named(QStringLiteral("black-note"));
    // Stops the test here, because the image is dereferenced below.
    ASSERT_TRUE(note_image);
    const auto note = draw::note(glyph, *note_image, KLPAttachmentAppearance{});
    expect_color(at(note, 2, 5), Color::named(plat::NamedColor::Black));
    dark.attachment_color_dark_mode = Color::white(1);
    // The same point turns from black to white, so the note picture serves as a shape and its own
    // colour is replaced.
    expect_color(at(draw::note(glyph, *note_image, dark), 2, 5), Color::white(1));
}

TEST_F(AttachmentDrawingTest, CanvasScopesNest) {
    struct Recorder : KLPAttachmentCanvas {
        // Draws nothing: the test compares just the addresses of the two canvases.
        void draw_picture(const KLPAttachmentPicture&) override {}
    } outer, inner;
    EXPECT_EQ(KLPAttachmentCanvas::current(), nullptr);
    {
        KLPAttachmentCanvas::Scope a(outer);
        {
            KLPAttachmentCanvas::Scope b(inner);
            EXPECT_EQ(KLPAttachmentCanvas::current(), &inner);
        }
        // Leaving the inner scope must bring back the outer canvas. If it simply cleared the
        // current one, this would be null.
        EXPECT_EQ(KLPAttachmentCanvas::current(), &outer);
    }
    EXPECT_EQ(KLPAttachmentCanvas::current(), nullptr);
}
