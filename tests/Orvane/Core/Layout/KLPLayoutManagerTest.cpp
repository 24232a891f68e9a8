// The editor's layout manager: spacing between kinds of lines, the drawing
// of quote bars, code backgrounds, list symbols, rules, attachments, link
// icons and highlights in their rectangles, and how little an edit lays out
// again in a long note.

#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Layout/KLPLinkIcon.h"
#include "Orvane/Core/TextView/KLPTextViewHelper.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Themes/VDLStyleSettings.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/ParagraphStyle.h"
#include "tests/Orvane/Core/Export/ExportFixtures.h"
#include "tests/Orvane/Core/Layout/LayoutTestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace export_test;
using namespace layout_test;
using plat::Index;
using plat::Range;
using plat::Rect;

namespace {

// Sets the style settings' spacing for one test and puts it back.
class StyleSpacing {
public:
    // The settings are shared by the whole process, so the new values hold for any layout work
    // done while this object lives. Keep it in a named local: an unnamed temporary would put the
    // spacing back before the next statement.
    StyleSpacing(double paragraph, double line) {
        VDLStyleSettings::shared().set_paragraph_spacing(paragraph);
        VDLStyleSettings::shared().set_line_spacing(line);
    }
    ~StyleSpacing() {
        // These are the fixed values 9 and 1, not the ones found on entry. Two of these objects
        // must therefore follow one another and not nest, since the end of an inner one would also
        // undo the outer one's spacing.
        VDLStyleSettings::shared().set_paragraph_spacing(9);
        VDLStyleSettings::shared().set_line_spacing(1);
    }
};

// `base` is a copy, and the insert replaces any font already in it. The other attributes stay, so
// `sized(30, heading(1))` is still a heading, only with a known font size.
AttributeDictionary sized(double points, AttributeDictionary base = body()) {
    plat::FontFace face;
    face.postscript_name = QStringLiteral("Body");
    face.family = QStringLiteral("Body");
    base.insert(Key::Font, plat::font_value(plat::Font(face, points)));
    return base;
}

// The spacing after the paragraph holding `index`.
double spacing_after(KLPLayoutManager& layout, Index index) {
    // Asks the layout manager's spacing callback directly instead of measuring laid out lines, so
    // a test sees the exact number before line heights are added to it. The manager stands in for
    // its own caller, and the empty rectangle is only filler.
    return layout.layoutManager_paragraphSpacingAfterGlyphAtIndex(layout, index, {});
}

// Gives the first match, or -1 when the text is absent. Callers do arithmetic on the result, so
// the needle must occur in the note, and its first occurrence must be the wanted one.
Index index_of(const LaidOutTextView& view, const QString& needle) {
    return view.klp_string().indexOf(needle);
}

// A view attachment's view that keeps what it is told.
class RecordingAttachmentView : public KLPViewTextAttachmentView {
public:
    plat::Rect frame() const override { return m_frame; }
    void setFrame(plat::Rect frame) override { m_frame = frame; }
    double alphaValue() const override { return alpha; }
    void setAlphaValue(double a) override { alpha = a; }
    void setNeedsDisplay() override {}
    void removeFromSuperview() override {}
    // Starts opaque, and changes only when something calls `setAlphaValue`, which lets the
    // selection test read back what drawing told the view.
    double alpha = 1;

private:
    plat::Rect m_frame;
};

TEST(KLPLayoutManagerSpacing, HeadingsAddAThirdOfTheirFontSizeRoundedHalfAwayFromZero) {
    // With the paragraph spacing at zero, the only thing left in the result is the heading's
    // share: 31 / 3 = 10.33 gives 10, and 32 / 3 = 10.67 gives 11.
    const StyleSpacing off(0, 1);
    for (const auto& [points, expected] : {std::pair{30.0, 10.0}, {31.0, 10.0}, {32.0, 11.0}, {15.0, 5.0}}) {
        Doc doc;
        doc.add(QStringLiteral("Title\n"), sized(points, heading(1))).add(QStringLiteral("body\n"));
        auto view = LaidOutTextView::make(doc.text());
        // "Title\n" takes indexes 0 to 5, so 2 lies inside the heading and 8 inside "body".
        EXPECT_EQ(spacing_after(*view->layout, 2), expected) << points << " points";
        EXPECT_EQ(spacing_after(*view->layout, 8), 0) << "a plain paragraph gets nothing";
    }
}

TEST(KLPLayoutManagerSpacing, StyleSpacingGoesBetweenKindsButNotWithinListsOrBlocks) {
    const StyleSpacing eight(8, 1);
    struct Row {
        const char* name;
        AttributeDictionary first;
        AttributeDictionary second;
        double expected;
    };
    // The three list kinds count as one group, so a change from bullet to numbered adds nothing.
    // Quotes and code blocks each join only with their own kind. Two plain paragraphs are not a
    // group and do get the spacing.
    const Row rows[] = {
        {"bullet then numbered", block(KLPListTypeUnordered), block(KLPListTypeOrdered), 0},
        {"numbered then checkbox", block(KLPListTypeOrdered), block(KLPListTypeCheckbox), 0},
        {"bullet then quote", block(KLPListTypeUnordered), quote(), 8},
        {"quote then bullet", quote(), block(KLPListTypeUnordered), 8},
        {"quote then code", quote(), code(), 8},
        {"quote then quote", quote(), quote(), 0},
        {"code then code", code(), code(), 0},
        {"bullet then plain", block(KLPListTypeUnordered), body(), 8},
        {"plain then bullet", body(), block(KLPListTypeUnordered), 8},
        {"plain then plain", body(), body(), 8},
    };
    for (const Row& row : rows) {
        Doc doc;
        doc.add(QStringLiteral("\tone\n"), row.first).add(QStringLiteral("\ttwo\n"), row.second);
        auto view = LaidOutTextView::make(doc.text());
        // "\tone\n" fills indexes 0 to 4 and "\ttwo\n" 5 to 9, so 1 asks about the first paragraph
        // and 6 about the second.
        EXPECT_EQ(spacing_after(*view->layout, 1), row.expected) << row.name;
        EXPECT_EQ(spacing_after(*view->layout, 6), 8) << row.name << ": the last paragraph ends the text";
    }

    Doc empty;
    // The kinds differ here, and the table above gives 8 for a bullet followed by a quote. A
    // result of 0 can therefore only come from the first paragraph being empty.
    empty.add(QStringLiteral("\n"), block(KLPListTypeUnordered)).add(QStringLiteral("\tquote\n"), quote());
    auto view = LaidOutTextView::make(empty.text());
    EXPECT_EQ(spacing_after(*view->layout, 0), 0) << "an empty paragraph gets none";
    EXPECT_EQ(spacing_after(*view->layout, 99), 0) << "past the text";
}

TEST(KLPLayoutManagerSpacing, ParagraphStyleSpacingComesFirst) {
    const StyleSpacing eight(8, 1);
    auto style = std::make_shared<plat::ParagraphStyle>();
    style->setParagraphSpacing(5);
    Doc doc;
    doc.add(QStringLiteral("plain\n"), with(body(), Key::ParagraphStyle, plat::Value(style)));
    auto view = LaidOutTextView::make(doc.text());
    // 5 from the paragraph style plus 8 from the style settings: the two are added, and neither
    // replaces the other.
    EXPECT_EQ(spacing_after(*view->layout, 0), 13);
}

TEST(KLPLayoutManagerSpacing, LineSpacingMultiplierAddsToTheStyleOnlyAboveOne) {
    auto style = std::make_shared<plat::ParagraphStyle>();
    style->setLineSpacing(4);
    Doc doc;
    doc.add(QStringLiteral("a line\n"), with(sized(20), Key::ParagraphStyle, plat::Value(style)));
    auto view = LaidOutTextView::make(doc.text());
    KLPLayoutManager& layout = *view->layout;
    // Measured with the same 20 point font as the text, so the expected values below follow the
    // font the machine really supplies instead of a fixed height.
    const double line_height = layout.defaultLineHeightForFont(*plat::font_of(sized(20).value(Key::Font)));
    {
        const StyleSpacing plain(9, 1.0);
        EXPECT_EQ(layout.layoutManager_lineSpacingAfterGlyphAtIndex(layout, 6, {}), 4);
    }
    {
        const StyleSpacing wide(9, 1.5);
        // Only the part of the multiplier above one counts, as a share of the line height, and it
        // is rounded before the style's 4 is added. For a line height of 24 that is round(0.5 *
        // 24) + 4 = 16.
        EXPECT_EQ(layout.layoutManager_lineSpacingAfterGlyphAtIndex(layout, 6, {}),
                  4 + std::round(0.5 * line_height));
        // And the layout uses it: the line's fragment grows by as much.
        layout.invalidateLayoutForCharacterRange({0, 7});
        Range line;
        const Rect fragment = layout.lineFragmentRectForGlyphAtIndex(0, &line);
        // The half point of slack takes up rounding in the fragment's height. The check is a lower
        // bound, so a somewhat taller fragment passes too.
        EXPECT_GE(fragment.height(), line_height + 4 + std::round(0.5 * line_height) - 0.5);
    }
}

// ------------------------------------------------------------ drawing

// A formatted note with each kind of decoration the layout manager draws.
struct FormattedNote {
    std::shared_ptr<LaidOutTextView> view;
    std::shared_ptr<KLPImageTextAttachment> image;
    // The view the factory made for `image`. Tests read its alpha to learn what the layout manager
    // told it.
    std::shared_ptr<RecordingAttachmentView> image_view;

    // Order matters here: the factory must be in place before `klp_view` asks for the image's
    // view, and the view is copied out before the factory is removed. Layout is complete when the
    // constructor returns, so tests can ask for rectangles at once.
    FormattedNote() {
        // Static storage lets the lambda write here without capturing anything. The variable is
        // shared by every note built, which is why the constructor copies the result into
        // `image_view`.
        static std::shared_ptr<RecordingAttachmentView> made;
        KLPViewTextAttachment::set_view_factory([](KLPTextViewProtocol&, KLPViewTextAttachment&) {
            made = std::make_shared<RecordingAttachmentView>();
            return made;
        });
        QImage pixels(40, 30, QImage::Format_ARGB32);
        pixels.fill(Qt::red);
        image = std::make_shared<KLPImageTextAttachment>(nullptr, plat::Image::from_qimage(pixels));
        image->setBounds({0, 0, 40, 30});

        Doc doc;
        doc.add(QStringLiteral("Heading\n"), sized(24, heading(1)))
            .add(QStringLiteral("\tA quoted line\n"), quote())
            .add(QStringLiteral("\n"), quote())
            .add(QStringLiteral("\tlet x = 1\n"), code())
            .item(dash(), QStringLiteral("bullet"), block(KLPListTypeUnordered))
            .item(number(1), QStringLiteral("first"), block(KLPListTypeOrdered))
            .item(checkbox(true), QStringLiteral("done"), block(KLPListTypeCheckbox))
            .attach(std::make_shared<KLPLineTextAttachment>())
            .add(QStringLiteral("\n"))
            .attach(image)
            .add(QStringLiteral("\nsee the link"))
            .add(QStringLiteral("k"),
                 with(with(link(QStringLiteral("https://example.org")), KLPAttributeKey::custom_link_icon, 1),
                      Key::Kern, 20.0))
            .add(QStringLiteral(" after\n"));
        view = LaidOutTextView::make(doc.text());
        // The note colour is a strong red and the link colour a strong blue, so that a sampled
        // pixel tells a quote bar from a link icon, and both from black text or the white
        // background.
        view->note_color = plat::Color::device_rgb(0.9, 0.1, 0.1);
        view->link_color = plat::Color::device_rgb(0.0, 0.2, 1.0);
        view->layout->ensureLayoutForTextContainer(*view->container);
        (void)image->klp_view(*view);
        image_view = made;
        // The factory is global. Left in place, it would hand recording views to attachments made
        // by later tests.
        KLPViewTextAttachment::set_view_factory(nullptr);
    }

    // Covers the whole line that holds the first match, in view coordinates, so it can be compared
    // with bitmap pixels without further shifting.
    Rect line_rect(const QString& needle) {
        const Index at = index_of(*view, needle);
        return view->layout->klp_boundingRectForCharRange(plat::line_range(view->klp_string(), at));
    }
    // An attachment is a single character in the text, so for a symbol, rule or image this is the
    // whole rectangle reserved for it.
    Rect glyph(Index index) { return view->layout->klp_boundingRectForCharRange({index, 1}); }
};

TEST(KLPLayoutManagerDrawing, QuoteBarsAndCodeBackgroundsFillTheirLines) {
    FormattedNote note;
    auto bitmap = note.view->render();
    if (qEnvironmentVariableIsSet("LAYOUT_TEST_DUMP"))
        bitmap->image().qimage().save(qEnvironmentVariable("LAYOUT_TEST_DUMP"));
    // The container starts at the view's inset of 20 and is 400 - 2 * 20 = 360 wide, which puts
    // `right` at 380. The bitmap has one pixel per point, so these are pixel columns as well.
    const double left = LaidOutTextView::kInsetX;
    const double right = left + note.view->container->size().width;

    const Rect quote = note.line_rect(QStringLiteral("A quoted"));
    const int qy = int(quote.mid_y());
    // The bar spans 5 to 15 from the container's edge, or columns 25 to 34 of the bitmap. The two
    // samples, at 25.5 and 34.5, fall in its first and last columns.
    EXPECT_TRUE(near_color(bitmap->pixelAt(int(left + 5.5), qy), *note.view->note_color))
        << "bar starts at 5";
    EXPECT_TRUE(near_color(bitmap->pixelAt(int(left + 14.5), qy), *note.view->note_color)) << "10 wide";
    EXPECT_EQ(inked(*bitmap, {left, quote.y(), 4, quote.height()}), 0) << "nothing left of the bar";
    EXPECT_EQ(inked(*bitmap, {left + 15.5, quote.y(), 4, quote.height()}), 0) << "nothing right of it";
    // One point is taken off the top and bottom, because a line may start or end between pixels
    // and its edge rows may be only partly covered. Both counts cut coordinates to integers the
    // same way, so equality means that every pixel inside is inked.
    const Rect bar{left + 5, quote.y() + 1, 10, quote.height() - 2};
    EXPECT_EQ(inked(*bitmap, bar), pixel_count(bar)) << "the bar covers the line's height";

    // "line\n" first occurs at the end of the quoted line and is five characters long, so adding 5
    // lands on the newline that makes up the empty quote paragraph.
    const Index empty_quote = index_of(*note.view, QStringLiteral("line\n")) + 5;
    const Rect empty = note.glyph(empty_quote);
    EXPECT_EQ(inked(*bitmap, {left, empty.y() + 1, 20, empty.height() - 2}), 0)
        << "an empty quote line: no bar";

    const plat::Color code_color = KLPOrvaneEngineConfiguration::default_configuration()->code_block_color();
    const Rect code = note.line_rect(QStringLiteral("let x"));
    EXPECT_TRUE(near_color(bitmap->pixelAt(int(left) + 1, int(code.mid_y())), code_color));
    // Samples just inside and just outside the right edge, at columns 378 and 382, pin the
    // background to the container's width rather than to the text's width or the view's.
    EXPECT_TRUE(near_color(bitmap->pixelAt(int(right) - 2, int(code.mid_y())), code_color)) << "full width";
    EXPECT_FALSE(near_color(bitmap->pixelAt(int(right) + 2, int(code.mid_y())), code_color)) << "not past it";
    EXPECT_FALSE(near_color(bitmap->pixelAt(int(right) - 2, int(quote.mid_y())), code_color));
}

TEST(KLPLayoutManagerDrawing, SelfDrawnAttachmentsDrawInTheirGlyphRectangles) {
    FormattedNote note;
    auto bitmap = note.view->render();
    const QString text = note.view->klp_string();
    const QString obj(plat::AttachmentCharacter);
    std::vector<Index> symbols;
    for (Index i = text.indexOf(obj); i >= 0; i = text.indexOf(obj, i + 1))
        symbols.push_back(i);
    // The tests below index this list by position, in the order the note was built. A wrong count
    // must stop the test here, before an index runs past the end.
    ASSERT_EQ(symbols.size(), 5u) << "dash, number, checkbox, rule, image";

    // The list symbols and the rule are drawn by the attachments (the
    // platform would draw their transparent placeholder), inside the line.
    for (std::size_t n = 0; n < 4; ++n) {
        const Rect glyph = note.glyph(symbols[n]);
        const Rect line = note.view->layout->klp_boundingRectForCharRange(plat::line_range(text, symbols[n]));
        SCOPED_TRACE(n);
        EXPECT_GT(glyph.width(), 0);
        // A transparent placeholder would leave no ink, so a handful of pixels is enough to show
        // that the attachment drew itself. The rectangle is widened by two points at each side for
        // strokes that reach slightly beyond it.
        EXPECT_GT(inked(*bitmap, glyph.inset(-2, 0)), 3);
        (void)line;
    }
    // The rule reaches across the line, less the padding at both ends.
    const Rect rule = note.glyph(symbols[3]);
    EXPECT_NEAR(rule.width(), note.view->container->size().width - 10, 0.5);
    // The width above only shows the space reserved. Ink in a strip of four points close to the
    // right end shows that the line is really drawn that far.
    EXPECT_GT(inked(*bitmap, {rule.max_x() - 6, rule.y(), 4, rule.height()}), 0) << "drawn to its end";

    // The checked checkbox draws a tick: ink in the middle of its box.
    const Rect box = note.glyph(symbols[2]);
    // The sampled patch begins four points in from the left edge and lies around the vertical
    // middle, so the outline of the box at its left, top and bottom does not count as the tick.
    EXPECT_GT(inked(*bitmap, {box.x() + 4, box.mid_y() - 3, 8, 6}), 0);

    // The image is a view attachment: its view shows it, the layout gives it
    // the whole line and draws nothing of its own.
    const Rect image = note.glyph(symbols[4]);
    // The attachment's own bounds are 40 wide, so a width near 360 less the padding shows that the
    // layout widened it to the line.
    EXPECT_NEAR(image.width(),
                note.view->container->size().width - 2 * note.view->container->lineFragmentPadding(), 0.5);
    EXPECT_GE(image.height(), 30);
    // The image is solid red and the recording view paints nothing, so any ink here would have
    // come from the layout manager.
    EXPECT_EQ(inked(*bitmap, image), 0);
}

TEST(KLPLayoutManagerDrawing, ViewAttachmentsHearWhetherTheSelectionCoversThem) {
    FormattedNote note;
    // The text runs rule, newline, image, newline, "see". Starting three characters before "see"
    // passes the rule and finds the image at the next index.
    const Index at = note.view->klp_string().indexOf(QChar(plat::AttachmentCharacter),
                                                     index_of(*note.view, QStringLiteral("see")) - 3);
    ASSERT_NE(note.image_view, nullptr);
    struct Row {
        const char* name;
        Range selection;
        double alpha;
    };
    // A selection that is not empty counts as soon as its end reaches the attachment's index: {at
    // - 3, 3} ends at `at` and still dims the view. The rows that expect 1 come after those that
    // expect 0.3, so they also show that the alpha is put back.
    const Row rows[] = {
        {"covering it", {at - 2, 4}, 0.3}, {"ending exactly at it", {at - 3, 3}, 0.3},
        {"starting at it", {at, 1}, 0.3},  {"an empty selection at it", {at, 0}, 1},
        {"elsewhere", {0, 3}, 1},
    };
    for (const Row& row : rows) {
        // Changing the selection tells the image's view nothing by itself. The alpha is passed on
        // when the text is drawn, hence the render before each check.
        note.view->selection = row.selection;
        (void)note.view->render();
        EXPECT_DOUBLE_EQ(note.image_view->alpha, row.alpha) << row.name;
    }
}

TEST(KLPLayoutManagerDrawing, LinkIconsSitBehindTheLinkInTheLinkColour) {
    FormattedNote note;
    // The note holds "linkk after", and only the second k carries the link and the icon. The match
    // begins at that k, so `k - 1` is an ordinary letter next to it.
    const Index k = index_of(*note.view, QStringLiteral("k after"));
    const Rect glyph = note.glyph(k);
    const Rect icon = note.view->layout->klp_link_icon_rect(k);
    const double size =
        KLPTextViewHelper::util_link_icon_size(plat::font_of(note.view->storage_->attribute(Key::Font, k)));
    EXPECT_DOUBLE_EQ(icon.width(), size);
    // The glyph's rectangle includes the kerning of 20 that makes room for the icon. Taking it off
    // gives the end of the visible letter, and the icon begins 3 points after that.
    EXPECT_DOUBLE_EQ(icon.x(), glyph.max_x() - 20 + 3);
    EXPECT_DOUBLE_EQ(icon.mid_y(), glyph.mid_y());
    EXPECT_EQ(note.view->layout->klp_link_icon_rect(k - 1), Rect{}) << "no icon on other characters";
    EXPECT_EQ(note.view->layout->klp_link_icon_rect(10000), Rect{});

    auto bitmap = note.view->render();
    // The bounds are loose because smoothed edges blend with the background. White fails on red
    // and black text fails on blue, so only bluish icon pixels are counted.
    int link_blue = 0;
    for (int y = int(icon.y()); y < int(icon.max_y()); ++y)
        for (int x = int(icon.x()); x < int(icon.max_x()); ++x)
            if (const auto p = bitmap->pixelAt(x, y); blue(p) > 150 && red(p) < 120)
                ++link_blue;
    EXPECT_GT(link_blue, 3) << "the icon is drawn in the link colour";
}

TEST(KLPLayoutManagerDrawing, LinkIconImagesAreCachedPerSizeAndColour) {
    const plat::Color green = plat::Color::device_rgb(0, 0.8, 0);
    // The counter belongs to the class and keeps counting across tests, so only differences from
    // this start mean anything. The exact +2 also needs a colour that nothing else has asked for
    // at these sizes.
    const int before = KLPLayoutManager::link_icon_images_made();
    const plat::Image a = KLPLayoutManager::link_icon_image(green, 12);
    const plat::Image b = KLPLayoutManager::link_icon_image(green, 16);
    EXPECT_EQ(KLPLayoutManager::link_icon_images_made(), before + 2) << "two sizes, two images";
    EXPECT_EQ(KLPLayoutManager::link_icon_image(green, 12).cache_key(), a.cache_key());
    EXPECT_EQ(KLPLayoutManager::link_icon_images_made(), before + 2);
    EXPECT_EQ(a.size(), (plat::Size{12, 12}));
    // The key holds a whole number of points, so sizes such as 12 and 12.4 share one image.
    EXPECT_EQ(KLPLinkIcon::cache_key(green, 12.4), QStringLiteral("12|") + green.description());

    // Without a link colour the system link colour is used: drawing puts
    // that colour's image in the cache.
    FormattedNote note;
    note.view->link_color.reset();
    const Index k = index_of(*note.view, QStringLiteral("k after"));
    (void)note.view->render();
    // Read after drawing, so it already includes the image drawn for this link. Asking again with
    // the system link colour and the same width must then be a cache hit: had drawing used another
    // colour, one more image would be made.
    const int after_draw = KLPLayoutManager::link_icon_images_made();
    (void)KLPLayoutManager::link_icon_image(plat::Color::system(plat::SystemColor::Link),
                                            note.view->layout->klp_link_icon_rect(k).width());
    EXPECT_EQ(KLPLayoutManager::link_icon_images_made(), after_draw);
}

TEST(KLPLayoutManagerDrawing, HighlightBoxesAreDrawnBehindTheChosenRuns) {
    FormattedNote note;
    const Index start = index_of(*note.view, QStringLiteral("see"));
    // The attribute only marks the run. The first render below shows that marking alone draws
    // nothing until highlighting is enabled for that attribute name.
    note.view->storage_->addAttribute(QStringLiteral("find_mark"), 1, {start, 3});
    const plat::Color yellow = plat::Color::device_rgb(1, 0.9, 0);
    const plat::Color orange = plat::Color::device_rgb(1, 0.5, 0);
    const Rect word = note.view->layout->klp_boundingRectForCharRange({start, 3});

    auto plain = note.view->render();
    EXPECT_FALSE(near_color(plain->pixelAt(int(word.x()) + 1, int(word.y()) + 2), yellow))
        << "off by default";

    note.view->layout->enable_highlight(QStringLiteral("find_mark"), yellow, orange);
    auto marked = note.view->render();
    // The samples sit near the top corners of the run, to stay clear of the letters drawn over the
    // box.
    EXPECT_TRUE(near_color(marked->pixelAt(int(word.x()) + 2, int(word.y()) + 2), yellow, 30));
    EXPECT_TRUE(near_color(marked->pixelAt(int(word.max_x()) - 3, int(word.y()) + 2), yellow, 30));
    EXPECT_FALSE(near_color(marked->pixelAt(int(word.max_x()) + 8, int(word.y()) + 2), yellow, 30))
        << "only the run";
}

TEST(KLPLayoutManagerGeometry, RectanglesAreInViewCoordinates) {
    FormattedNote note;
    KLPLayoutManager& layout = *note.view->layout;
    const Rect in_container = layout.boundingRectForGlyphRange({2, 3}, *note.view->container);
    const Rect in_view = layout.klp_boundingRectForCharRange({2, 3});
    // The container's coordinates start at its own corner, so the view's rectangle is the same one
    // moved by the inset, 20 across and 10 down.
    EXPECT_EQ(in_view, in_container.offset(LaidOutTextView::kInsetX, LaidOutTextView::kInsetY));
    EXPECT_EQ(layout.klp_boundingRectForGlyphRange({2, 3}), in_view);
    EXPECT_EQ(layout.document_color(), *note.view->note_color);
    note.view->note_color.reset();
    EXPECT_EQ(layout.document_color(), plat::Color::system(plat::SystemColor::SystemLightGray));
}

// ------------------------------------------------------------ relayout

// A note of 20,000 lines of every kind, as a long note is.
plat::MutableAttributedString long_note() {
    // Every turn adds exactly one paragraph, and the kinds repeat in a cycle of five, so
    // neighbours always differ in kind. The number in the text makes each line findable.
    Doc doc;
    for (int i = 0; i < 20000; ++i) {
        const QString text = QStringLiteral("line %1 with a few words to wrap or not").arg(i);
        switch (i % 5) {
        case 0:
            doc.add(text + u'\n');
            break;
        case 1:
            doc.item(dash(), text, block(KLPListTypeUnordered));
            break;
        case 2:
            doc.item(number(i), text, block(KLPListTypeOrdered));
            break;
        case 3:
            doc.add(u'\t' + text + u'\n', quote());
            break;
        default:
            doc.add(u'\t' + text + u'\n', code());
            break;
        }
    }
    return doc.text();
}

TEST(KLPLayoutManagerRelayout, AnEditInTheMiddleOfALongNoteLaysOutOnlyTheTouchedParagraphs) {
    auto view = LaidOutTextView::make(long_note(), 500, 400);
    KLPLayoutManager& layout = *view->layout;
    layout.ensureLayoutForTextContainer(*view->container);
    const double height = layout.usedRectForTextContainer(*view->container).height();
    // The count only grows, so this first full layout is the base from which later work is
    // measured by subtraction.
    const std::size_t full = layout.typesetParagraphCount();
    EXPECT_GE(full, 20000u);

    // The trailing space keeps the needle from matching a longer number. `middle` stays valid
    // through the edits below because they all happen after it; `middle + 5` is just before the
    // digits.
    const Index middle = index_of(*view, QStringLiteral("line 10001 "));
    // Makes one edit as a single editing group, then asks for the layout of the whole container.
    // Any paragraph the edit made stale is thus laid out before the counter is read, not left for
    // later.
    auto type = [&](Range range, const QString& text) {
        view->storage_->beginEditing();
        view->storage_->replaceCharactersInRange(range, text);
        view->storage_->endEditing();
        layout.ensureLayoutForTextContainer(*view->container);
    };

    type({middle + 5, 0}, QStringLiteral("x"));
    EXPECT_EQ(layout.typesetParagraphCount() - full, 1u) << "one keystroke, one paragraph";
    // Removes the "x" again. The difference is still taken from `full`, so 2 means one paragraph
    // for typing and one for deleting.
    type({middle + 5, 1}, QString());
    EXPECT_EQ(layout.typesetParagraphCount() - full, 2u);
    EXPECT_DOUBLE_EQ(layout.usedRectForTextContainer(*view->container).height(), height)
        << "the same text has the same height";

    // Joining two lines touches both.
    const Index end_of_line = view->klp_string().indexOf(u'\n', middle);
    const std::size_t before_join = layout.typesetParagraphCount();
    type({end_of_line, 1}, QString());
    EXPECT_LE(layout.typesetParagraphCount() - before_join, 2u);

    // Drawing the lines around the edit lays out nothing more.
    const std::size_t before_typing = layout.typesetParagraphCount();
    type({middle + 5, 0}, QStringLiteral("y"));
    const std::size_t after_typing = layout.typesetParagraphCount();
    EXPECT_EQ(after_typing - before_typing, 1u);
    const Rect line = layout.klp_boundingRectForCharRange({middle, 1});
    // A strip as wide as the view and one line high, which makes drawing touch the text that was
    // just edited.
    auto bitmap = view->ns_view->bitmapImageRepForCachingDisplayInRect({0, line.y(), 500, line.height()}, 1);
    view->ns_view->cacheDisplayInRect({0, line.y(), 500, line.height()}, *bitmap);
    EXPECT_EQ(layout.typesetParagraphCount(), after_typing);
}

} // namespace
