// Drawing layer trees offscreen: what each property puts into the pixels,
// the direction of y, masking, contents gravity, text, and the frames of
// running animations.
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Layers/TextLayer.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/Image.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/QtConversions.h"

#include "tests/Platform/Layers/LayerTestSupport.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <functional>
#include <map>
#include <random>

using plat::Color;
using plat::ContentsGravity;
using plat::Layer;
using plat::LayerTransaction;
using plat::Rect;

namespace {

const Color kRed = Color::device_rgb(1, 0, 0);
const Color kBlue = Color::device_rgb(0, 0, 1);

// These tests run inside the transaction StaticLayerTest opens with actions disabled, so each
// property set here shows in the next render at once. A test that commits that transaction has to
// begin another before it returns, because TearDown commits one.
class RenderTest : public layers_test::StaticLayerTest {
protected:
    // A top-left based root, as under a host view.
    static std::shared_ptr<Layer> root(double w = 40, double h = 40) {
        // The flip makes y = 0 the top row of the rendered image, so a test can use the same
        // numbers for a sublayer's frame and for the pixels it reads.
        auto r = make({0, 0, w, h});
        r->setGeometryFlipped(true);
        return r;
    }
    static QImage render(Layer& layer) {
        // Scale 1 makes one point one pixel, so the frames in these tests double as pixel ranges.
        const plat::Image image = plat::render_layer_image(layer, 1);
        // ARGB32 keeps colour channels apart from alpha: a half-faded pure red still reads red
        // 255. The fixed format also lets two results be compared with ==.
        return image.qimage().convertToFormat(QImage::Format_ARGB32);
    }
    static QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }
    // Looks through every row of the half-open column range [x0, x1) for dark ink. Colour is not
    // multiplied by alpha, so even a faint edge pixel of a black glyph counts. The range is not
    // clamped: x1 must not exceed the image's width.
    static bool inked(const QImage& image, int x0, int x1) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = x0; x < x1; ++x)
                if (image.pixelColor(x, y).alpha() > 0 && image.pixelColor(x, y).red() < 128)
                    return true;
        return false;
    }
};

TEST_F(RenderTest, AHalfWayFrameOfAnEaseOutFadeDrawsTheEasedOpacity) {
    // The inherited transaction disables actions, which would suppress the fade. It has to be
    // closed before committed_layer drains the loop, so that the layer counts as shown and its
    // later changes animate.
    LayerTransaction::commit(); // this test animates
    auto layer = committed_layer({0, 0, 20, 20});
    LayerTransaction::begin();
    // The starting state, red at opacity 0, is set without actions. Otherwise the layer would
    // already be fading towards 0 when the measured fade begins.
    LayerTransaction::setDisableActions(true);
    layer->setBackgroundColor(kRed);
    layer->setOpacity(0);
    LayerTransaction::commit();

    LayerTransaction::begin();
    LayerTransaction::setAnimationDuration(1.0);
    LayerTransaction::setAnimationTimingFunction(
        plat::TimingFunction::functionWithName(plat::TimingFunction::Name::EaseOut));
    layer->setOpacity(1);
    LayerTransaction::commit();
    // No time has passed since the commit, so the renderer must draw the animation's start and not
    // the model, whose opacity is already 1.
    EXPECT_EQ(render(*layer).pixelColor(10, 10).alpha(), 0) << "the first frame still shows 0";

    advance(0.5);
    // Ease-out (0, 0, 0.58, 1) at half the time shows 0.6846 of the change;
    // a linear fade would show 0.5.
    const QColor half = render(*layer).pixelColor(10, 10);
    // 0.6846 * 255 is about 174.6. The tolerance of 2 absorbs rounding to 8 bits but still tells
    // the curve from a linear fade, which would give about 128.
    EXPECT_NEAR(half.alpha(), 0.6846 * 255, 2);
    EXPECT_EQ(half.red(), 255);

    // The two steps add up to the duration of 1 s, so the animation has ended and the layer draws
    // its model opacity.
    advance(0.5);
    EXPECT_EQ(render(*layer).pixelColor(10, 10).alpha(), 255);
    // Balances the commit at the top of the test: TearDown commits once more and needs an open
    // transaction for it.
    LayerTransaction::begin(); // for TearDown
}

TEST_F(RenderTest, DrawsBackgroundBorderAndCorners) {
    auto layer = root();
    layer->setBackgroundColor(kBlue);
    layer->setBorderColor(kRed);
    // A width of 4 inside the bounds covers pixels 0 to 3 at the left edge, so x = 1 is border and
    // x = 5 is already background.
    layer->setBorderWidth(4);
    QImage image = render(*layer);
    EXPECT_EQ(at(image, 20, 20), QColor(Qt::blue));
    EXPECT_EQ(at(image, 1, 20), QColor(Qt::red));
    EXPECT_EQ(at(image, 0, 0), QColor(Qt::red)) << "square corners";
    EXPECT_EQ(at(image, 5, 20), QColor(Qt::blue)) << "the border lies inside the bounds";

    // With radius 12 the corner's circle is centred on (12, 12). The centre of pixel (0, 0) lies
    // about 16.3 away and is cut off, while (1, 20) sits on the straight part of the edge, between
    // y = 12 and y = 28, and stays red.
    layer->setCornerRadius(12);
    image = render(*layer);
    EXPECT_EQ(at(image, 0, 0).alpha(), 0) << "rounded off";
    EXPECT_EQ(at(image, 20, 20), QColor(Qt::blue));
    EXPECT_EQ(at(image, 1, 20).red(), 255);
}

TEST_F(RenderTest, YRunsAsTheRootIsFlippedWhileImagesStayUpright) {
    // A picture with a red top half and a blue bottom half.
    QImage picture(10, 10, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    // The temporary painter is destroyed at the end of this statement, so painting has finished
    // before the picture is handed to a layer.
    QPainter(&picture).fillRect(0, 0, 10, 5, Qt::red);
    for (bool flipped : {true, false}) {
        SCOPED_TRACE(flipped ? "flipped" : "not flipped");
        auto r = make({0, 0, 40, 40});
        r->setGeometryFlipped(flipped);
        // The green band spans y 0 to 10 of the root: rows 0 to 9 when flipped, rows 30 to 39 when
        // not. Rows 5 and 35 are well inside each.
        make({0, 0, 40, 10}, r.get(), Color::device_rgb(0, 1, 0));
        // This layer spans y 20 to 40, which is rows 20 to 39 when flipped and rows 0 to 19 when
        // not.
        auto pictured = make({0, 20, 40, 20}, r.get());
        pictured->setContents(plat::Image::from_qimage(picture));
        const QImage image = render(*r);
        const int band = flipped ? 5 : 35; // y = 0 is the top only when flipped
        EXPECT_EQ(at(image, 20, band), QColor(Qt::green));
        const int top = flipped ? 22 : 2; // the picture's top edge on screen
        EXPECT_EQ(at(image, 20, top), QColor(Qt::red)) << "upright";
        // Sixteen rows further down is still inside the picture's layer but in its lower half: row
        // 38 when flipped, row 18 when not. Blue there and red above shows that the flip moved the
        // layer without turning its contents over.
        EXPECT_EQ(at(image, 20, top + 16), QColor(Qt::blue));
    }
}

TEST_F(RenderTest, MaskingCutsSublayersAtTheBounds) {
    auto r = root();
    auto box = make({0, 0, 20, 20}, r.get());
    // The sublayer's frame is in the box's coordinates, so it reaches from 10 to 30 in the root
    // while the box ends at 20. Pixel (25, 25) is in the sublayer only, (15, 15) is in both.
    make({10, 10, 20, 20}, box.get(), kRed);
    EXPECT_EQ(at(render(*r), 25, 25), QColor(Qt::red)) << "not masked: the sublayer shows outside";
    box->setMasksToBounds(true);
    const QImage image = render(*r);
    EXPECT_EQ(at(image, 25, 25).alpha(), 0);
    EXPECT_EQ(at(image, 15, 15), QColor(Qt::red));
    // The lower right corner's circle is centred on (10, 10) with radius 10. The centre of pixel
    // (19, 19) is about 13.4 away, so the red sublayer is clipped there although the pixel is
    // within the box's rectangle.
    box->setCornerRadius(10);
    EXPECT_EQ(at(render(*r), 19, 19).alpha(), 0) << "cut at the rounded corner";
}

TEST_F(RenderTest, ContentsFollowTheirGravity) {
    // 20 x 10 pixels: red left half, blue right half.
    QImage picture(20, 10, QImage::Format_ARGB32);
    // Two colours side by side show where the picture was placed as well as how large it was
    // drawn: the place where red meets blue moves with the scale.
    picture.fill(Qt::blue);
    QPainter(&picture).fillRect(0, 0, 10, 10, Qt::red);
    struct Row {
        const char* what;
        ContentsGravity gravity;
        // Picture pixels per point: at 2, the 20 x 10 picture measures 10 x 5 points.
        double scale;
        // Expected colours, each named after the pixel it is read from: at_12_5 is x = 12, y = 5.
        // That pixel separates fitting from filling. Fitted, the picture is 40 x 20 and covers
        // rows 10 to 29 only, so row 5 stays empty; filled, it is 80 x 40, overhangs by 20 on each
        // side and covers row 5.
        QColor at_5_20, at_35_20, at_12_5, at_16_20;
    } rows[] = {
        {"resize stretches", ContentsGravity::Resize, 1, Qt::red, Qt::blue, Qt::red, Qt::red},
        {"resize-aspect fits and centres", ContentsGravity::ResizeAspect, 1, Qt::red, Qt::blue,
         Qt::transparent, Qt::red},
        {"resize-aspect-fill covers", ContentsGravity::ResizeAspectFill, 1, Qt::red, Qt::blue, Qt::red,
         Qt::red},
        {"centre at the contents scale: 10 x 5 points", ContentsGravity::Center, 2, Qt::transparent,
         Qt::transparent, Qt::transparent, Qt::red},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto r = root();
        r->setContents(plat::Image::from_qimage(picture));
        r->setContentsGravity(row.gravity);
        r->setContentsScale(row.scale);
        const QImage image = render(*r);
        EXPECT_EQ(at(image, 5, 20).rgba(), row.at_5_20.rgba());
        EXPECT_EQ(at(image, 35, 20).rgba(), row.at_35_20.rgba());
        EXPECT_EQ(at(image, 12, 5).rgba(), row.at_12_5.rgba());
        // In the centred row the picture covers x 15 to 25 and is red up to 20. Pixel 16 is
        // therefore the only one of the four samples that hits it.
        EXPECT_EQ(at(image, 16, 20).rgba(), row.at_16_20.rgba());
    }
}

TEST_F(RenderTest, HiddenLayersVanishAndOpacityMultiplies) {
    auto r = root();
    auto half = make({0, 0, 40, 20}, r.get());
    half->setOpacity(0.5);
    auto quarter = make({0, 0, 20, 20}, half.get(), kRed);
    quarter->setOpacity(0.5);
    auto hidden = make({20, 0, 20, 20}, half.get(), kRed);
    hidden->setHidden(true);
    make({0, 0, 10, 10}, hidden.get(), kBlue); // goes with its parent
    const QImage image = render(*r);
    // Opacity multiplies down the tree: 0.5 * 0.5 * 255 is 63.75, hence 64 with a little room for
    // rounding.
    EXPECT_NEAR(at(image, 10, 10).alpha(), 64, 2);
    // This pixel lies within the hidden layer's frame, x 20 to 40 and y 0 to 20, so it would show
    // red if hiding had no effect.
    EXPECT_EQ(at(image, 30, 10).alpha(), 0);
    EXPECT_EQ(at(image, 5, 5).blue(), 0);
}

TEST_F(RenderTest, TextIsAlignedAndTruncatedAtTheEnd) {
    auto r = root(200, 30);
    auto text = plat::TextLayer::layer();
    text->setFrame({0, 0, 60, 30});
    text->setFontSize(14);
    // Grey level 0 is black, which inked() needs: it counts only pixels whose red is below 128.
    text->setForegroundColor(Color::white(0));
    text->setString(QStringLiteral("A line of text far too long for sixty points"));
    r->addSublayer(text);
    // The layer is 60 wide and does not mask, so an untruncated line draws past its frame. This
    // check proves the text is long enough for the truncation below to mean something.
    EXPECT_TRUE(inked(render(*r), 62, 200)) << "without truncation the line runs on";
    text->setTruncationMode(plat::TextLayerTruncation::End);
    QImage image = render(*r);
    EXPECT_TRUE(inked(image, 0, 60));
    // Starts one column past the frame's edge, so that a smoothed glyph edge at column 60 does not
    // fail the check.
    EXPECT_FALSE(inked(image, 61, 200));

    text->setString(QStringLiteral("Hi"));
    text->setFrame({0, 0, 200, 30});
    text->setAlignmentMode(plat::TextLayerAlignment::Right);
    image = render(*r);
    EXPECT_FALSE(inked(image, 0, 150));
    EXPECT_TRUE(inked(image, 150, 200));
    // The layer is now 200 wide with its middle at 100. Text as short as "Hi" must fall within
    // columns 80 to 120.
    text->setAlignmentMode(plat::TextLayerAlignment::Center);
    image = render(*r);
    EXPECT_FALSE(inked(image, 0, 80));
    EXPECT_TRUE(inked(image, 80, 120));
}

// Counts pixels close to `color` in columns [x0, x1).
int count(const QImage& image, QColor color, int x0, int x1) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = x0; x < std::min(x1, image.width()); ++x) {
            // Each channel may differ by less than 40, and alpha must be above 200. This leaves
            // out most smoothed glyph edges, so the callers compare with small thresholds and not
            // with exact counts. Clamping x1 to the width lets a caller pass a larger bound.
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) < 40 && std::abs(c.green() - color.green()) < 40 &&
                std::abs(c.blue() - color.blue()) < 40 && c.alpha() > 200)
                ++n;
        }
    return n;
}

TEST_F(RenderTest, AttributedTextDrawsItsRunsAndTruncatesAtTheEnd) {
    plat::MutableAttributedString text(QStringLiteral("Red blue "), {});
    // Ranges are location and length: {0, 3} is "Red" and {4, 4} is "blue". The space between them
    // at index 3 has no colour of its own.
    text.addAttribute(plat::AttributeKey::ForegroundColor, plat::color_value(kRed), {0, 3});
    text.addAttribute(plat::AttributeKey::ForegroundColor, plat::color_value(kBlue), {4, 4});
    text.addAttribute(plat::AttributeKey::BackgroundColor, plat::color_value(Color::device_rgb(1, 1, 0)),
                      {4, 4});
    auto r = root(300, 30);
    auto layer = plat::TextLayer::layer();
    layer->setFrame({0, 0, 300, 30});
    layer->setFontSize(20);
    layer->setString(text);
    r->addSublayer(layer);
    // Setting an attributed string also answers through string(), which gives its characters
    // without the attributes.
    EXPECT_EQ(layer->string(), QStringLiteral("Red blue "));
    ASSERT_TRUE(layer->attributedString());

    QImage image = render(*r);
    const int split = 38; // between "Red" and "blue" at 20 points
    EXPECT_GT(count(image, Qt::red, 0, split), 5);
    EXPECT_EQ(count(image, Qt::blue, 0, split), 0);
    EXPECT_GT(count(image, Qt::blue, split, 300), 5);
    // The background fills the area behind the word, while glyphs cover thin strokes only, hence
    // 50 pixels here against 5 for the text colours.
    EXPECT_GT(count(image, Qt::yellow, split, 300), 50) << "the highlighted run";
    EXPECT_EQ(count(image, Qt::yellow, 0, split), 0);

    // Longer than the layer: cut at its width, with an ellipsis.
    text.replaceCharactersInRange({5, 3}, QStringLiteral("lue and a great deal more blue text than fits"));
    // The replaced range {5, 3} was "lue" within the blue run, so the line now reads "Red blue and
    // a great deal more ...". The checks below rely on the new text being blue like the run it
    // went into.
    layer->setString(text);
    layer->setFrame({0, 0, 120, 30});
    layer->setTruncationMode(plat::TextLayerTruncation::End);
    image = render(*r);
    EXPECT_EQ(count(image, Qt::blue, 121, 300), 0);
    EXPECT_GT(count(image, Qt::blue, 100, 120), 0) << "the ellipsis ends the line in the run's colour";
    // The same text without truncation puts blue beyond column 120 again, so it was the truncation
    // that kept those columns empty, not a clip at the layer's frame.
    layer->setTruncationMode(plat::TextLayerTruncation::None);
    EXPECT_GT(count(render(*r), Qt::blue, 121, 300), 0);

    // A plain string replaces the attributed one.
    layer->setString(QStringLiteral("plain"));
    EXPECT_FALSE(layer->attributedString());
}

TEST_F(RenderTest, PreferredSizeMeasuresTheTextAndWrapsAtTheWidth) {
    auto text = plat::TextLayer::layer();
    text->setFontSize(14);
    text->setString(QStringLiteral("short"));
    const plat::Size one = text->preferredFrameSize();
    text->setString(QStringLiteral("short and then a good deal longer"));
    const plat::Size longer = text->preferredFrameSize();
    EXPECT_GT(longer.width, one.width);
    // Both strings are single lines in the same font, so only the width may grow with the text.
    EXPECT_EQ(longer.height, one.height);
    EXPECT_GE(one.height, 14);

    text->setWrapped(true);
    // Wrapping breaks at the layer's own width, so the frame has to be set before the size is
    // asked for. The longer string does not fit in 80 points at size 14 and takes at least two
    // lines, hence twice the single line's height or more.
    text->setFrame({0, 0, 80, 100});
    const plat::Size wrapped = text->preferredFrameSize();
    EXPECT_LE(wrapped.width, 80);
    EXPECT_GE(wrapped.height, 2 * one.height);
}

// A text layer keeps what it shaped: measuring again, drawing again, and
// placing a measured line shape nothing twice.
TEST_F(RenderTest, RepaintsAndRemeasuresShapeNothingAgain) {
    plat::MutableAttributedString title(QStringLiteral("An attributed title much too long for its layer"));
    // Colouring {3, 10}, the word "attributed", splits the title into three runs, so the
    // attributed cases cover more than one uniform run.
    title.addAttribute(plat::AttributeKey::ForegroundColor, plat::color_value(kBlue), {3, 10});
    struct Case {
        const char* name;
        bool attributed;
        plat::TextLayerAlignment alignment;
        plat::TextLayerTruncation truncation;
        bool wrapped;
        // Zero for the attributed cases, whose first drawing is not held to a number.
        int plain_lines; // each shaped once for drawing
    };
    const Case cases[] = {
        {"plain, left", false, plat::TextLayerAlignment::Left, plat::TextLayerTruncation::None, false, 1},
        {"plain, right, cut", false, plat::TextLayerAlignment::Right, plat::TextLayerTruncation::End, false,
         1},
        {"plain, centred, two lines", false, plat::TextLayerAlignment::Center,
         plat::TextLayerTruncation::None, false, 2},
        {"attributed, cut", true, plat::TextLayerAlignment::Natural, plat::TextLayerTruncation::End, false,
         0},
        {"attributed, wrapped", true, plat::TextLayerAlignment::Left, plat::TextLayerTruncation::None, true,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = root(200, 40);
        auto layer = plat::TextLayer::layer();
        layer->setFrame({0, 0, 140, 40});
        layer->setFontSize(14);
        layer->setAlignmentMode(c.alignment);
        layer->setTruncationMode(c.truncation);
        layer->setWrapped(c.wrapped);
        if (c.attributed)
            layer->setString(title);
        else
            layer->setString(c.plain_lines == 1 ? QStringLiteral("Fits") : QStringLiteral("Two\nlines"));
        r->addSublayer(layer);

        // Measuring comes before the first drawing on purpose: the counts below show what drawing
        // adds once the lines have been measured.
        const plat::Size size = layer->preferredFrameSize();
        const std::size_t measured = layer->shapingCount();
        EXPECT_GT(measured, 0U);
        EXPECT_EQ(layer->preferredFrameSize(), size);
        EXPECT_EQ(layer->shapingCount(), measured) << "measured again";

        const QImage first = render(*r);
        const std::size_t drawn = layer->shapingCount();
        // For plain text the first drawing may add one shaping per line, so "Two\nlines" adds
        // exactly 2. A further one would mean that right or centred lines were measured again in
        // order to place them.
        if (!c.attributed) {
            EXPECT_EQ(drawn - measured, std::size_t(c.plain_lines))
                << "lines measured before are placed by their measurement";
        }
        const QImage second = render(*r);
        // The unchanged count alone would also pass if the second drawing left something out, so
        // the pixels are compared as well.
        EXPECT_TRUE(second == first);
        EXPECT_EQ(layer->shapingCount(), drawn) << "drawn again";
    }
}

// A plain line drawn from the shape the layer keeps puts the same pixels
// down as the painter drawing the string: scripts either way, a glyph
// from another font, a tab.
TEST_F(RenderTest, KeptPlainLinesDrawAsThePainterDrawsTheirString) {
    const QString lines[] = {
        QStringLiteral("Note 9999 07:37"),
        QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D world"),
        QString::fromUtf8("\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"),
        QString::fromUtf8("search \xE2\x8C\x95 and \xE2\x8C\x84"),
        QStringLiteral("a\tb"),
    };
    for (const QString& text : lines) {
        SCOPED_TRACE(text.toStdString());
        auto r = root(300, 30);
        auto layer = plat::TextLayer::layer();
        layer->setFrame({0, 0, 300, 30});
        layer->setFontSize(15);
        layer->setAlignmentMode(plat::TextLayerAlignment::Left);
        layer->setForegroundColor(Color::white(0));
        layer->setString(text);
        r->addSublayer(layer);

        QImage expected(300, 30, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        {
            QPainter painter(&expected);
            // The font comes from the layer itself, so both sides draw with the same one and a
            // difference can only come from how the line is drawn.
            const QFont font = plat::to_qfont(layer->drawingFont());
            painter.setFont(font);
            painter.setPen(Qt::black);
            // The painter takes the baseline, not the top of the line. Adding the ascent puts the
            // line's top at y = 0, where the layer is expected to start its first line.
            painter.drawText(QPointF(0, QFontMetricsF(font).ascent()), text);
        }
        // Brought into the format render() returns, so that == compares pixels and not storage
        // formats.
        const QImage painted = expected.convertToFormat(QImage::Format_ARGB32);
        EXPECT_TRUE(render(*r) == painted);
        EXPECT_TRUE(render(*r) == painted) << "drawn again";
    }
}

// What a layer keeps answers as a fresh measurement would once its text,
// font, wrapping, truncation, width or colours changed (a window resized, a
// font size or theme changed): after each change the layer measures and
// draws as a new layer set up the same way.
TEST_F(RenderTest, ALayerChangedMeasuresAndDrawsAsAFreshOne) {
    // The starting values give the changes something to act on: two lines of text, a cut at the
    // end, right alignment and a width of 120.
    struct Setup {
        QString text = QStringLiteral("A first line of text\nand a second");
        bool attributed = false;
        double font_size = 14;
        plat::Font font;
        bool wrapped = false;
        plat::TextLayerTruncation truncation = plat::TextLayerTruncation::End;
        plat::TextLayerAlignment alignment = plat::TextLayerAlignment::Right;
        double width = 120;
        Color color = kRed; // of the attributed text's first word
    };
    // Sets every property each time, the unchanged ones too, so the reused layer and the fresh one
    // receive the same calls in the same order.
    const auto apply = [](plat::TextLayer& layer, const Setup& s) {
        layer.setFrame({0, 0, s.width, 40});
        layer.setFont(s.font);
        layer.setFontSize(s.font_size);
        layer.setWrapped(s.wrapped);
        layer.setTruncationMode(s.truncation);
        layer.setAlignmentMode(s.alignment);
        if (s.attributed) {
            plat::MutableAttributedString text(s.text);
            // The range {0, 7} needs a text of at least seven characters. It colours "A first" of
            // the starting text.
            text.addAttribute(plat::AttributeKey::ForegroundColor, plat::color_value(s.color), {0, 7});
            layer.setString(text);
        } else {
            layer.setString(s.text);
        }
    };
    const std::pair<const char*, std::function<void(Setup&)>> changes[] = {
        {"text", [](Setup& s) { s.text = QStringLiteral("Other words, longer than those before them"); }},
        {"font size", [](Setup& s) { s.font_size = 20; }},
        {"font", [](Setup& s) { s.font = plat::Font::bold_system(14); }},
        {"wrapping", [](Setup& s) { s.wrapped = true; }},
        {"truncation", [](Setup& s) { s.truncation = plat::TextLayerTruncation::None; }},
        {"alignment", [](Setup& s) { s.alignment = plat::TextLayerAlignment::Center; }},
        {"width", [](Setup& s) { s.width = 60; }},
        {"wrapped width",
         [](Setup& s) {
             s.wrapped = true;
             s.width = 70;
         }},
        {"attributed", [](Setup& s) { s.attributed = true; }},
        {"colour (a theme change)",
         [](Setup& s) {
             s.attributed = true;
             s.color = kBlue;
         }},
    };
    // Each change starts once from plain and once from attributed text, so both kinds of kept
    // measurement have to be renewed.
    for (const bool attributed : {false, true})
        for (const auto& [name, change] : changes) {
            SCOPED_TRACE(std::string(name) + (attributed ? ", attributed" : ""));
            Setup setup;
            setup.attributed = attributed;
            // Wrapped at the start, so that a change of width re-wraps.
            if (std::string(name) == "wrapped width")
                setup.wrapped = true;
            auto r = root(200, 40);
            auto layer = plat::TextLayer::layer();
            r->addSublayer(layer);
            // The measuring and drawing that follow fill what the layer keeps for the old setup.
            // Without them nothing stale could exist and the comparison would prove nothing.
            apply(*layer, setup);
            (void)layer->preferredFrameSize();
            (void)render(*r);

            change(setup);
            apply(*layer, setup);
            // The fresh layer gets a root of the same size, so the two images can be compared
            // pixel by pixel.
            auto fresh_root = root(200, 40);
            auto fresh = plat::TextLayer::layer();
            fresh_root->addSublayer(fresh);
            apply(*fresh, setup);
            EXPECT_EQ(layer->preferredFrameSize(), fresh->preferredFrameSize());
            EXPECT_TRUE(render(*r) == render(*fresh_root)) << "drawn unlike a fresh layer";
        }
}

TEST_F(RenderTest, DrawsOnlyWithinTheDirtyRectangle) {
    auto r = root();
    r->setBackgroundColor(kRed);
    QImage target(40, 40, QImage::Format_ARGB32);
    // Cleared first, so that a pixel the renderer leaves alone reads alpha 0.
    target.fill(Qt::transparent);
    {
        QPainter painter(&target);
        // The rectangle covers the left half only. The root is red across all 40 columns, so x =
        // 30 stays empty only if drawing is limited to the rectangle.
        plat::render_layer(painter, *r, {0, 0, 20, 40});
    }
    EXPECT_EQ(target.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(target.pixelColor(30, 10).alpha(), 0);
}

} // namespace

namespace {

// Random trees with whole-point geometry: scrolled bounds, flipped and
// masking layers, hidden ones. At every pixel, what is drawn must be the
// layer that hit testing finds there: the renderer and the model agree on
// where each layer is and on which lies on top.
TEST_F(RenderTest, DrawingAndHitTestingAgreeOverRandomTrees) {
    // A fixed seed makes the same trees on each run, so the tree number in a failure's trace can
    // be looked up again.
    std::mt19937 random(42);
    // Both ends are included: number(0, 3) > 0 is true three times in four, number(0, 2) == 0 once
    // in three.
    auto number = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int tree = 0; tree < 40; ++tree) {
        SCOPED_TRACE(tree);
        auto r = make({0, 0, 48, 48});
        r->setGeometryFlipped(number(0, 3) > 0);
        std::vector<std::shared_ptr<Layer>> layers{r};
        std::map<const Layer*, QRgb> colors{{r.get(), qRgb(1, 2, 3)}};
        for (int i = 1; i < 12; ++i) {
            // The parent is picked from all layers made so far, the root included, so trees range
            // from flat to deeply nested.
            Layer* parent = layers[std::size_t(number(0, int(layers.size()) - 1))].get();
            auto layer = make({double(number(-8, 40)), double(number(-8, 40)), double(number(1, 30)),
                               double(number(1, 30))},
                              parent);
            // Moves the bounds' origin and keeps the size, which shifts the sublayers as scrolling
            // does. Whole numbers keep every edge on a pixel boundary, so no pixel is blended.
            layer->setBounds({double(number(-6, 6)), double(number(-6, 6)), layer->bounds().width(),
                              layer->bounds().height()});
            layer->setGeometryFlipped(number(0, 2) == 0);
            layer->setMasksToBounds(number(0, 2) == 0);
            layer->setHidden(number(0, 9) == 0);
            // With i from 1 to 11, red runs from 20 to 220 in steps of 20, so a pixel's colour
            // names exactly one layer. The root's (1, 2, 3) matches none of them.
            const QRgb color = qRgb(20 * i, 255 - 20 * i, (37 * i) % 256);
            layer->setBackgroundColor(
                Color::device_rgb(qRed(color) / 255.0, qGreen(color) / 255.0, qBlue(color) / 255.0));
            colors[layer.get()] = color;
            layers.push_back(layer);
        }
        r->setBackgroundColor(Color::device_rgb(1 / 255.0, 2 / 255.0, 3 / 255.0));
        const QImage image = render(*r);
        int mismatches = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) {
                // Pixel centres, in the space the root is placed in (y up).
                const Layer* hit = r->hitTest({x + 0.5, 48 - (y + 0.5)});
                // Where nothing is hit the pixel must be fully transparent, which is 0.
                const QRgb expected = hit ? colors.at(hit) : 0;
                // Every mismatch is counted, but only the first three of a tree are reported one
                // by one; the check after the loops gives the total.
                if (image.pixel(x, y) != expected && ++mismatches <= 3)
                    ADD_FAILURE() << "pixel " << x << ", " << y;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

} // namespace
