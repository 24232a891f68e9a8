// The previews of the Styles pane as drawn in the window: the marks that
// set each kind of element apart (the quote's bar in the note colour, the
// code band across the row, the inline samples' colours and tint) and how
// their pixels move when a style changes. Regions are named by what they
// show; there are no reference images.

#include "tests/Vardelle/Preferences/StylesTestSupport.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Platform/Text/MutableAttributedString.h"

#include <map>

#include <cmath>

using namespace preferences_test;

namespace {

struct Rgb {
    int r, g, b;
};

Rgb rgb_of(const plat::Color& color) {
    const auto c = color.converted_to_srgb()->components();
    return {int(std::lround(c[0] * 255)), int(std::lround(c[1] * 255)), int(std::lround(c[2] * 255))};
}

bool near(std::uint32_t pixel, Rgb want, int tolerance = 40) {
    const int r = int((pixel >> 16) & 0xFF), g = int((pixel >> 8) & 0xFF), b = int(pixel & 0xFF);
    return (pixel >> 24) > 200 && std::abs(r - want.r) <= tolerance && std::abs(g - want.g) <= tolerance &&
           std::abs(b - want.b) <= tolerance;
}

class StylePreviewTest : public StylesPaneTest {
protected:
    std::shared_ptr<VDLStylePreview> preview(int element) {
        auto view = row(element)->preview();
        reveal(*view);
        return view;
    }
    // How many pixels of the columns [x0, x1) have about this colour.
    static int count(const Shot& shot, double x0, double x1, Rgb want, double height) {
        int n = 0;
        for (int x = int(x0); x < int(x1); ++x)
            for (int y = 0; y < int(height); ++y)
                n += near(shot.at(x, y), want) ? 1 : 0;
        return n;
    }
    // The right-most column with any ink.
    static int ink_end(const Shot& shot, plat::Size size) {
        for (int x = int(size.width) - 1; x >= 0; --x)
            for (int y = 0; y < int(size.height); ++y)
                if ((shot.at(x, y) >> 24) > 60)
                    return x + 1;
        return 0;
    }
    Rgb note() const { return rgb_of(KLPColorsHelper::util_color_objects().front()->color()); }
};

// The quote's bar is the note colour, 4 points wide at the leading edge; a
// colour of the link's own changes the link's sample and not the bar.
TEST_F(StylePreviewTest, QuoteBarAndLinkSampleTakeTheNoteColour) {
    const auto quote = preview(VDLStyleElementQuote);
    const double mid = quote->bounds().height() / 2;
    Shot shot = shoot(*quote);
    EXPECT_TRUE(near(shot.at(2, mid), note()));
    EXPECT_FALSE(near(shot.at(7, mid), note())) << "the gap after the bar";

    const auto link = preview(VDLStyleElementLink);
    const plat::Size size = link->bounds().size;
    const double prefix_end =
        plat::string_size(QStringLiteral("Read "), settings().font(VDLStyleElementParagraph)).width;
    shot = shoot(*link);
    EXPECT_EQ(count(shot, 0, prefix_end - 1, note(), size.height), 0) << "the prefix is in the text colour";
    EXPECT_GT(count(shot, prefix_end + 1, size.width, note(), size.height), 20);

    settings().set_color(plat::Color::srgb(0, 0.6, 0), VDLStyleElementLink);
    settle();
    shot = shoot(*link);
    EXPECT_EQ(count(shot, prefix_end + 1, size.width, note(), size.height), 0);
    EXPECT_GT(count(shot, prefix_end + 1, size.width, {0, 153, 0}, size.height), 20);
    shot = shoot(*quote);
    EXPECT_TRUE(near(shot.at(2, mid), note())) << "the bar keeps the note colour";
}

// The code block's band runs across the whole row, the sample in the text
// colour until it has its own; inline code sits on the same tint after
// its prefix.
TEST_F(StylePreviewTest, CodeBandSpansTheRowAndTakesTheOwnColour) {
    const auto code = preview(VDLStyleElementCodeBlock);
    const plat::Size size = code->bounds().size;
    const Rgb own{200, 30, 30};
    Shot shot = shoot(*code);
    EXPECT_GT(shot.at(size.width - 3, size.height / 2) >> 24, 0u) << "the band reaches the trailing edge";
    EXPECT_EQ(shot.at(size.width - 3, size.height / 2), shot.at(2, size.height / 2)) << "one tint";
    EXPECT_EQ(count(shot, 0, size.width, own, size.height), 0);

    settings().set_color(plat::Color::srgb(200 / 255.0, 30 / 255.0, 30 / 255.0), VDLStyleElementCodeBlock);
    settle();
    shot = shoot(*code);
    EXPECT_GT(count(shot, 8, size.width, own, size.height), 20);

    const auto inline_code = preview(VDLStyleElementInlineCode);
    const double prefix_end =
        plat::string_size(QStringLiteral("Text with "), settings().font(VDLStyleElementParagraph)).width;
    shot = shoot(*inline_code);
    const double y = inline_code->bounds().height() / 2;
    EXPECT_EQ(shot.at(2, 1) >> 24, 0u) << "no tint behind the prefix";
    EXPECT_GT(shot.at(prefix_end + 2, 1) >> 24, 0u) << "the tint behind the sample";
    (void)y;
}

// A larger paragraph widens the paragraph's sample and the prefixes of the
// inline samples, and every list that still follows it; a list with a size
// of its own stays.
TEST_F(StylePreviewTest, ParagraphChangesReachEveryPreviewThatFollowsIt) {
    const int elements[] = {VDLStyleElementParagraph, VDLStyleElementTag, VDLStyleElementBulletList,
                            VDLStyleElementNumberedList};
    settings().set_size(17, VDLStyleElementNumberedList);
    settle();
    std::map<int, int> before;
    for (const int e : elements) {
        const auto view = preview(e);
        before[e] = ink_end(shoot(*view), view->bounds().size);
    }
    type_into(*row(VDLStyleElementParagraph)->size_field()->field(), QStringLiteral("13"));
    settle();
    for (const int e : elements) {
        SCOPED_TRACE(e);
        const auto view = preview(e);
        const int after = ink_end(shoot(*view), view->bounds().size);
        if (e == VDLStyleElementNumberedList)
            EXPECT_EQ(after, before[e]);
        else
            EXPECT_LT(after, before[e] - 5);
    }
}

// Under the dark appearance the previews draw white text on the darker
// tint, and the wells of elements without a colour show white.
TEST_F(StylePreviewTest, DarkAppearanceRedrawsWithTheOtherTextColourAndTint) {
    styles()->setAppearance(plat::Appearance::Light);
    const auto code = preview(VDLStyleElementCodeBlock);
    const auto paragraph = preview(VDLStyleElementParagraph);
    const plat::Size band = code->bounds().size;
    const std::uint32_t light_tint = shoot(*code).at(band.width - 3, band.height / 2);
    const Rgb white{255, 255, 255};
    const Rgb grey{64, 64, 64};
    const plat::Size para = paragraph->bounds().size;
    EXPECT_GT(count(shoot(*paragraph), 0, para.width, grey, para.height), 20);
    EXPECT_EQ(count(shoot(*paragraph), 0, para.width, white, para.height), 0);

    styles()->setAppearance(plat::Appearance::Dark);
    window()->layoutIfNeeded();
    EXPECT_NE(shoot(*code).at(band.width - 3, band.height / 2), light_tint);
    EXPECT_GT(count(shoot(*paragraph), 0, para.width, white, para.height), 20);
    EXPECT_EQ(count(shoot(*paragraph), 0, para.width, grey, para.height), 0);
    EXPECT_EQ(row(VDLStyleElementCodeBlock)->color_well()->color(), plat::Color::white(1));
    EXPECT_EQ(row(VDLStyleElementInlineCode)->color_well()->color(), plat::Color::white(1));
}

// A title of 144 points stays one line, ends before the row's edge, and
// the list markers stand apart from their samples.
TEST_F(StylePreviewTest, LongSamplesStayOnOneLineAndMarkersStandApart) {
    type_into(*row(VDLStyleElementTitle)->size_field()->field(), QStringLiteral("144"));
    settle();
    const auto title = preview(VDLStyleElementTitle);
    EXPECT_LT(title->bounds().height(), 144 * 1.6) << "one line";
    EXPECT_GT(title->bounds().height(), 144);
    const Shot shot = shoot(*title);
    EXPECT_LE(ink_end(shot, title->bounds().size), int(title->bounds().width()));
    EXPECT_EQ(title->attributed_text(plat::Appearance::Light).string(), "Title");

    EXPECT_EQ(VDLStylePreview::marker(VDLStyleElementBulletList), QStringLiteral("\u2022"));
    EXPECT_EQ(VDLStylePreview::marker(VDLStyleElementNumberedList), "1.");
    EXPECT_EQ(VDLStylePreview::marker(VDLStyleElementCheckboxList), QStringLiteral("\u2610"));
    const auto bullets = preview(VDLStyleElementBulletList);
    const Shot list = shoot(*bullets);
    const plat::Font font = settings().font(VDLStyleElementBulletList);
    const double marker_end = plat::string_size(QStringLiteral("\u2022"), font).width;
    // Nothing drawn in the 10-point gap after the marker.
    for (int x = int(std::ceil(marker_end)) + 1; x < int(marker_end) + 9; ++x)
        for (int y = 0; y < int(bullets->bounds().height()); ++y)
            EXPECT_LT(list.at(x, y) >> 24, 60u) << x << "," << y;
}

} // namespace
