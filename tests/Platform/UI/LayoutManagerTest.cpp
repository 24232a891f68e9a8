// The layout manager over a text storage: geometry that agrees with hit
// tests, incremental layout after edits, the extra line fragment, spacing
// from the delegate, temporary attributes, drawing and its overrides.

#include "Platform/UI/LayoutManager.h"

#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/UI/GraphicsContext.h"

#include "tests/Platform/UI/TextTestSupport.h"

#include <gtest/gtest.h>

using namespace plat;
using namespace plat::test;

namespace {

// Three paragraphs that wrap at 120 points, an attachment among the words.
std::shared_ptr<TextAttachment> fill_wrapped_text(TextStorage& storage) {
    // The attachment character lands at index 42, right after the 42 characters of the first
    // piece. The three appends stand between beginEditing() and endEditing(), so the text grows as
    // one edit. A caller may drop the returned pointer and still measure the attachment in the
    // text.
    const AttributeDictionary a = pinned_attributes();
    auto attachment = std::make_shared<TextAttachment>();
    attachment->setBounds({0, -2, 24, 20});
    storage.beginEditing();
    storage.appendAttributedString(
        AttributedString(QStringLiteral("The first paragraph wraps onto more lines "), a));
    storage.appendAttributedString(AttributedString::attributedStringWithAttachment(attachment, a));
    storage.appendAttributedString(
        AttributedString(QStringLiteral(" and goes on.\nShort.\nThe last one wraps as well, twice."), a));
    storage.endEditing();
    return attachment;
}

// Checks the two directions against each other, so no letter's width is written down here. One
// index serves as glyph and character index throughout, which needs one glyph per character, the
// attachment included.
TEST(LayoutManagerTest, PointsAndRectanglesAgreeAcrossWrappedLinesAndAnAttachment) {
    TextSystem text(120);
    fill_wrapped_text(*text.storage);
    LayoutManager& lm = *text.layout;
    const QString& s = text.storage->string();
    lm.ensureLayoutForTextContainer(*text.container);
    // Three paragraphs without wrapping would fill three lines, one of them taller for the
    // attachment. More than six line heights therefore needs wrapped lines; without them the loops
    // below would never cross a wrap.
    ASSERT_GT(lm.usedRectForTextContainer(*text.container).height(),
              6 * lm.defaultLineHeightForFont(pinned_font()))
        << "the text wraps";

    // From characters to rectangles and back: every glyph's rectangle holds
    // its character, and its left and right halves give the insertion
    // points around it.
    for (Index i = 0; i < s.size(); ++i) {
        const Rect r = lm.boundingRectForGlyphRange({i, 1}, *text.container);
        if (r.width() < 0.5)
            continue; // terminators and spaces hanging at a wrap
        SCOPED_TRACE(i);
        const Point middle{r.mid_x(), r.y() + r.height() / 2};
        EXPECT_EQ(lm.characterIndexForPoint(middle, *text.container), i);
        // A fifth and four fifths of the width stand for the two halves: for a glyph from x 30 to
        // 40 the points are 32 and 38, giving i and i + 1. The exact middle is not asked, since
        // there the two answers meet.
        EXPECT_EQ(lm.insertionIndexForPoint({r.x() + r.width() * 0.2, middle.y}, *text.container), i);
        Index after = lm.insertionIndexForPoint({r.x() + r.width() * 0.8, middle.y}, *text.container);
        EXPECT_EQ(after, i + 1);
    }

    // From points to characters and back: a point over any line's glyphs
    // lies in the rectangle of the character found there.
    lm.enumerateLineFragmentsForGlyphRange(
        {0, s.size()}, [&](Rect rect, Rect used, TextContainer&, Range glyphs, bool&) {
            const double y = rect.y() + 5;
            for (double x = used.x() + text.container->lineFragmentPadding() + 0.5; x < used.max_x() - 6;
                 x += 3) {
                const Index i = lm.characterIndexForPoint({x, y}, *text.container);
                EXPECT_TRUE(glyphs.contains(i)) << "x " << x << " y " << y;
                const Rect r = lm.boundingRectForGlyphRange({i, 1}, *text.container);
                // Across, an edge may be missed by 0.01 for rounding. Down, the check is strict
                // and half open: a point on the bottom edge belongs to the next line, not to this
                // one.
                EXPECT_TRUE(r.x() <= x + 0.01 && x <= r.max_x() + 0.01 && r.y() <= y && y < r.max_y())
                    << "x " << x << " y " << y << " index " << i;
            }
        });

    // The attachment is as wide as its bounds, and its line as tall.
    const Index at = s.indexOf(QChar(AttachmentCharacter));
    const Rect attachment = lm.boundingRectForGlyphRange({at, 1}, *text.container);
    EXPECT_NEAR(attachment.width(), 24, 0.05);
    Range line;
    const Rect fragment = lm.lineFragmentRectForGlyphAtIndex(at, &line);
    EXPECT_TRUE(line.contains(at));
    EXPECT_GE(fragment.height(), 20 - 0.01);
    EXPECT_GT(fragment.height(), text.layout->defaultLineHeightForFont(pinned_font()) + 5);
    EXPECT_EQ(lm.characterIndexForPoint(attachment.center(), *text.container), at);
}

TEST(LayoutManagerTest, AnEditInTheMiddleOfTenThousandParagraphsLaysOutOnlyItsParagraph) {
    TextSystem text(400);
    QString body;
    for (int i = 0; i < 10000; ++i)
        body += QStringLiteral("Paragraph number %1 of the long text.\n").arg(i);
    text.storage->setAttributedString(AttributedString(body, pinned_attributes()));
    LayoutManager& lm = *text.layout;
    lm.ensureLayoutForTextContainer(*text.container);
    // The last character is the terminator of paragraph 9999, so this is the last line with text,
    // not the empty extra line after it.
    const Rect last_before = lm.lineFragmentRectForGlyphAtIndex(text.storage->length() - 1);
    const Index middle = text.storage->string().indexOf(QStringLiteral("number 5000 "));

    const std::size_t before = lm.typesetParagraphCount();
    text.storage->replaceCharactersInRange({middle, 0}, QStringLiteral("x"));
    lm.ensureLayoutForTextContainer(*text.container);
    EXPECT_EQ(lm.typesetParagraphCount() - before, 1u);

    // A new line in that paragraph lays out the two halves and moves the
    // rest down by one line.
    text.storage->replaceCharactersInRange({middle, 0}, QStringLiteral("\n"));
    lm.ensureLayoutForTextContainer(*text.container);
    // The count still runs from before the first edit: 1 for the inserted x plus 2 for the halves,
    // "Paragraph " and "xnumber 5000 of the long text.", makes 3. The 4999 paragraphs after them
    // move without being typeset.
    EXPECT_EQ(lm.typesetParagraphCount() - before, 3u);
    const Rect last_after = lm.lineFragmentRectForGlyphAtIndex(text.storage->length() - 1);
    EXPECT_NEAR(last_after.y() - last_before.y(), last_before.height(), 0.01);

    // The same answer as a layout made from scratch.
    TextSystem fresh(400);
    fresh.storage->setAttributedString(*text.storage);
    EXPECT_EQ(fresh.layout->lineFragmentRectForGlyphAtIndex(fresh.storage->length() - 1), last_after);
}

TEST(LayoutManagerTest, LayoutHappensFromTheTopDownToWhatIsAskedFor) {
    TextSystem text(400);
    QString body;
    for (int i = 0; i < 2000; ++i)
        body += QStringLiteral("Line %1\n").arg(i);
    text.storage->setAttributedString(AttributedString(body, pinned_attributes()));
    // No ensureLayout call comes first, since that would typeset all 2000 paragraphs. The question
    // about the top 200 points has to lay out what it needs by itself, and the limit of 50 leaves
    // room for working a little ahead.
    const Range visible = text.layout->glyphRangeForBoundingRect({0, 0, 400, 200}, *text.container);
    EXPECT_EQ(visible.location, 0);
    EXPECT_GT(visible.length, 0);
    EXPECT_LT(text.layout->typesetParagraphCount(), 50u);
}

TEST(LayoutManagerTest, ExtraLineFragmentFollowsAFinalTerminator) {
    const double line = LayoutManager().defaultLineHeightForFont(pinned_font());
    struct Row {
        const char* name;
        QString text;
        bool extra;
    };
    for (const Row& row : {Row{"empty", QString(), true}, Row{"final newline", QStringLiteral("ab\n"), true},
                           Row{"no final newline", QStringLiteral("ab\ncd"), false},
                           Row{"final paragraph separator", QStringLiteral("ab\u2029"), true}}) {
        SCOPED_TRACE(row.name);
        TextSystem text(200);
        auto view = make_text_view(200);
        view->replaceTextContainer(text.container);
        // Empty text has no character to take a font from. The view's typing attributes name the
        // pinned font, the one whose line height the extra line is compared with.
        view->setTypingAttributes(pinned_attributes());
        text.storage->setAttributedString(AttributedString(row.text, pinned_attributes()));
        LayoutManager& lm = *text.layout;
        const Rect extra = lm.extraLineFragmentRect();
        const Rect used = lm.usedRectForTextContainer(*text.container);
        EXPECT_EQ(!extra.empty(), row.extra);
        if (row.extra) {
            EXPECT_NEAR(extra.height(), line, 0.01);
            EXPECT_NEAR(extra.y(), row.text.isEmpty() ? 0 : line, 0.01);
            EXPECT_EQ(lm.extraLineFragmentTextContainer(), text.container.get());
            EXPECT_NEAR(used.max_y(), extra.max_y(), 0.01);
            // A point on the extra line gives the insertion index after the terminator: 3 for
            // "ab\n", and 0 for empty text.
            EXPECT_EQ(lm.insertionIndexForPoint({5, extra.y() + 2}, *text.container), row.text.size());
        } else {
            EXPECT_NEAR(used.max_y(), 2 * line, 0.01);
        }
    }
}

// Gives two different spacings, 10 after a paragraph and 2 after a line, so a height tells which
// of them went into it. Keeps the glyph of each paragraph question, in order, for the test to
// compare.
struct SpacingDelegate : LayoutManagerDelegate {
    std::vector<Index> asked;
    double layoutManager_paragraphSpacingAfterGlyphAtIndex(LayoutManager&, Index glyph, Rect) override {
        asked.push_back(glyph);
        return 10;
    }
    double layoutManager_lineSpacingAfterGlyphAtIndex(LayoutManager&, Index, Rect) override { return 2; }
};

TEST(LayoutManagerTest, TheDelegateSpacesParagraphsAndLines) {
    TextSystem text(400);
    text.storage->setAttributedString(
        AttributedString(QStringLiteral("one\ntwo\nthree"), pinned_attributes()));
    auto delegate = std::make_shared<SpacingDelegate>();
    text.layout->setDelegate(delegate);
    const double line = LayoutManager().defaultLineHeightForFont(pinned_font());
    LayoutManager& lm = *text.layout;

    const Rect first = lm.lineFragmentRectForGlyphAtIndex(0);
    const Rect second = lm.lineFragmentRectForGlyphAtIndex(4);
    // The fragment holds both spacings, 12 points beyond the plain line, and the next line starts
    // right where it ends. The used rectangle below keeps the 2 but leaves the 10 out.
    EXPECT_NEAR(first.height(), line + 2 + 10, 0.01);
    EXPECT_NEAR(second.y(), first.max_y(), 0.01);
    EXPECT_NEAR(lm.lineFragmentUsedRectForGlyphAtIndex(0).height(), line + 2, 0.01) << "no paragraph spacing";
    // The calls above may have laid out only the top. This finishes the text, and the exact list
    // that follows also shows that each paragraph is asked about once, not again on later calls.
    lm.ensureLayoutForTextContainer(*text.container);
    // Asked with each paragraph's last glyph: its terminator, or its last character.
    EXPECT_EQ(delegate->asked, (std::vector<Index>{3, 7, 12}));

    // Without a delegate, the paragraph style's spacing.
    auto style = std::make_shared<ParagraphStyle>();
    style->setParagraphSpacing(6);
    text.layout->setDelegate(nullptr);
    text.storage->addAttribute(AttributeKey::ParagraphStyle, Value(style), {0, 4});
    EXPECT_NEAR(lm.lineFragmentRectForGlyphAtIndex(0).height(), line + 6, 0.01);
}

TEST(LayoutManagerTest, TemporaryAttributesMoveWithEditsAndStayOutOfTheText) {
    TextSystem text(400);
    text.storage->setAttributedString(AttributedString(QStringLiteral("find me here"), pinned_attributes()));
    const Value yellow = color_value(Color::named(NamedColor::Yellow));
    text.layout->addTemporaryAttribute(AttributeKey::BackgroundColor, yellow, {5, 2});

    text.storage->replaceCharactersInRange({0, 0}, QStringLiteral(">> "));
    Range effective;
    // Three characters inserted in front shift the range from 5 to 8 with its length unchanged.
    // Index 5 is now a letter of "find" and must have no colour left behind.
    EXPECT_EQ(text.layout->temporaryAttribute(AttributeKey::BackgroundColor, 8, &effective), yellow);
    EXPECT_EQ(effective, (Range{8, 2}));
    EXPECT_TRUE(text.layout->temporaryAttribute(AttributeKey::BackgroundColor, 5).is_null());
    EXPECT_FALSE(text.storage->attributesAtIndex(8).contains(AttributeKey::BackgroundColor));

    text.layout->removeTemporaryAttribute(AttributeKey::BackgroundColor, {0, text.storage->length()});
    EXPECT_TRUE(text.layout->temporaryAttribute(AttributeKey::BackgroundColor, 8).is_null());
}

TEST(LayoutManagerTest, InvalidatingARangeLaysOutItsParagraphsAgain) {
    TextSystem text(400);
    text.storage->setAttributedString(AttributedString(QStringLiteral("a\nb\nc\nd\n"), pinned_attributes()));
    text.layout->ensureLayoutForTextContainer(*text.container);
    const std::size_t before = text.layout->typesetParagraphCount();
    Range actual;
    // Characters 2 to 4 are "b", its terminator and "c". Layout works by whole paragraphs, so the
    // range grows to take in the terminator at 5, giving {2, 4}: two paragraphs to typeset again.
    text.layout->invalidateLayoutForCharacterRange({2, 3}, &actual);
    EXPECT_EQ(actual, (Range{2, 4}));
    text.layout->ensureLayoutForTextContainer(*text.container);
    EXPECT_EQ(text.layout->typesetParagraphCount() - before, 2u);
}

TEST(LayoutManagerTest, EnclosingRectsOfASelectionReachTheContainerEdgeWhereItGoesOn) {
    TextSystem text(200);
    text.storage->setAttributedString(AttributedString(QStringLiteral("ab\ncd"), pinned_attributes()));
    std::vector<Rect> plain;
    std::vector<Rect> selected;
    // Glyphs 1 to 3 are "b", the terminator and "c", one rectangle on each line. The first call
    // passes an empty selection and gets rectangles that hug the glyphs; the second selects the
    // same range, and the first line's rectangle then runs to the container's edge less its
    // padding.
    text.layout->enumerateEnclosingRectsForGlyphRange({1, 3}, Range(), *text.container,
                                                      [&](Rect r, bool&) { plain.push_back(r); });
    text.layout->enumerateEnclosingRectsForGlyphRange({1, 3}, {1, 3}, *text.container,
                                                      [&](Rect r, bool&) { selected.push_back(r); });
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_LT(plain[0].max_x(), 100);
    EXPECT_DOUBLE_EQ(selected[0].max_x(), 200 - text.container->lineFragmentPadding());
    EXPECT_EQ(selected[1], plain[1]) << "the selection ends on the second line";
}

// Draws its own background band and lets the platform draw the rest.
class BandLayoutManager : public LayoutManager {
public:
    std::vector<Range> backgrounds;
    std::vector<Range> glyphs;
    void drawBackgroundForGlyphRange(Range range, Point origin, GraphicsContext& context) override {
        backgrounds.push_back(range);
        // The base class goes first: it paints the backgrounds, and anything it fills there would
        // otherwise cover the square drawn here.
        LayoutManager::drawBackgroundForGlyphRange(range, origin, context);
        context.setFillColor(Color::named(NamedColor::Green));
        context.fillRect({origin.x, origin.y, 4, 4});
    }
    void drawGlyphsForGlyphRange(Range range, Point origin, GraphicsContext& context) override {
        glyphs.push_back(range);
        LayoutManager::drawGlyphsForGlyphRange(range, origin, context);
    }
};

TEST(LayoutManagerTest, TheTextViewDrawsThroughTheOverridableSteps) {
    auto lm = std::make_shared<BandLayoutManager>();
    TextSystem text(200, lm);
    auto view = std::make_shared<TextView>(Rect{0, 0, 200, 60}, text.container);
    view->setTextContainerInset({10, 10});
    text.storage->setAttributedString(AttributedString(QStringLiteral("Hello"), pinned_attributes()));
    lm->addTemporaryAttribute(AttributeKey::BackgroundColor, color_value(Color::named(NamedColor::Red)),
                              {0, 1});
    // At scale 1 a point is a pixel. The inset puts the container's origin at (10, 10), so the 4
    // by 4 square covers pixels 10 to 13 and (11, 11) lies inside it.
    auto image = view->bitmapImageRepForCachingDisplayInRect(view->bounds(), 1);
    view->cacheDisplayInRect(view->bounds(), *image);

    ASSERT_FALSE(lm->glyphs.empty());
    EXPECT_EQ(lm->glyphs.front(), (Range{0, 5}));
    EXPECT_EQ(lm->backgrounds.front(), (Range{0, 5}));
    EXPECT_EQ(image->pixelAt(11, 11), 0xff00ff00u) << "the override's band at the container origin";
    // Layout rectangles are in the container's coordinates; the offset by the inset turns them
    // into the view's. The pixel is taken near the bottom of the letter's box, clear of the square
    // at the top.
    const Rect h = lm->boundingRectForGlyphRange({0, 1}, *text.container).offset(10, 10);
    EXPECT_EQ(image->pixelAt(int(h.x()) + 1, int(h.max_y()) - 2), 0xffff0000u) << "the temporary background";
    // Some dark glyph pixels inside the text.
    const Rect word = lm->boundingRectForGlyphRange({0, 5}, *text.container).offset(10, 10);
    int dark = 0;
    for (int y = int(word.y()); y < int(word.max_y()); ++y)
        for (int x = int(word.x()); x < int(word.max_x()); ++x)
            if ((image->pixelAt(x, y) & 0xff) < 0x40)
                ++dark;
    EXPECT_GT(dark, 20);
}

TEST(LayoutManagerTest, AttachmentsDrawTheirImageInTheirPlace) {
    TextSystem text(200);
    auto view = std::make_shared<TextView>(Rect{0, 0, 200, 60}, text.container);
    view->setDrawsBackground(false);
    // A solid blue square of 10 by 10. The attachment gets no bounds here, so its width in the
    // text has to come from the image.
    BitmapContext square({10, 10});
    square.context().setFillColor(Color::named(NamedColor::Blue));
    square.context().fillRect({0, 0, 10, 10});
    auto attachment = std::make_shared<TextAttachment>();
    attachment->setImage(square.image());
    text.storage->setAttributedString(
        AttributedString::attributedStringWithAttachment(attachment, pinned_attributes()));
    const Rect r = text.layout->boundingRectForGlyphRange({0, 1}, *text.container);
    EXPECT_NEAR(r.width(), 10, 0.05);
    auto image = view->bitmapImageRepForCachingDisplayInRect(view->bounds(), 1);
    view->cacheDisplayInRect(view->bounds(), *image);
    const Point p = text.layout->locationForGlyphAtIndex(0);
    // The location's y is measured from the top of the line and gives the level the image stands
    // on. Five points right of the glyph's left edge and five up from that level is the middle of
    // the square.
    EXPECT_EQ(image->pixelAt(int(r.x()) + 5, int(r.y() + p.y) - 5), 0xff0000ffu);
}

} // namespace
