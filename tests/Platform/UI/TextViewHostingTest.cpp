// The text view in the view tree: drawing, the blinking caret, sizing and
// scrolling in a scroll view, views hosted over attachments, and input
// methods and keys through the native helper of a system window.

#include "Platform/UI/TextView.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/UI/Dragging.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/TextInputBridge.h"
#include "Platform/UI/internal/WindowHost.h"

#include "tests/Platform/UI/TextTestSupport.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace plat;
using namespace plat::test;

namespace {

// Draws the view afresh on each call, so the bitmap shows its state at that moment. The tests use
// view coordinates directly as pixel positions in it.
std::unique_ptr<BitmapContext> render(View& view) {
    auto bitmap = view.bitmapImageRepForCachingDisplayInRect(view.bounds(), 1);
    view.cacheDisplayInRect(view.bounds(), *bitmap);
    return bitmap;
}

TEST(TextViewHostingTest, TheCaretBlinksWhileTheViewIsFirstResponder) {
    ManualClock clock;
    // The clock is declared before the view and so outlives it; time moves in this test when
    // advance is called, not by waiting.
    ScopedClock scope(clock);
    auto view = make_text_view(200, QStringLiteral("abc"));
    view->setSelectedRange({1, 0});
    EXPECT_FALSE(view->isInsertionPointVisible());
    view->becomeFirstResponder();
    EXPECT_TRUE(view->isInsertionPointVisible());
    // Taken once: the caret stays at index 1 through the first blinks, so pixel() reads the same
    // spot with the caret on and off.
    const Rect caret = view->insertionPointRect();
    auto pixel = [&] { return render(*view)->pixelAt(int(caret.x()), int(caret.mid_y())); };
    const std::uint32_t shown = pixel();

    // Moving the clock runs nothing by itself; pumping the main queue lets the work that has come
    // due run.
    auto advance = [&](double s) {
        clock.advance_seconds(s);
        MainQueue::shared().pump();
    };
    advance(0.5);
    EXPECT_FALSE(view->isInsertionPointVisible());
    EXPECT_NE(pixel(), shown);
    advance(0.5);
    EXPECT_TRUE(view->isInsertionPointVisible());
    EXPECT_EQ(pixel(), shown);
    // Moving the caret shows it at once and starts the period again.
    advance(0.4);
    // By the next check 0.8 s have passed since the caret last came on, more than the 0.5 s it
    // stays, but just 0.4 s since this move, so it must still show. Another 0.2 s makes 0.6 s and
    // turns it off.
    view->setSelectedRange({2, 0});
    advance(0.4);
    EXPECT_TRUE(view->isInsertionPointVisible());
    advance(0.2);
    EXPECT_FALSE(view->isInsertionPointVisible());
    // A selection has no caret; neither has a view that lost the focus.
    view->setSelectedRange({0, 2});
    EXPECT_FALSE(view->isInsertionPointVisible());
    // Back to an empty range, so that the missing caret below is due to the lost focus and not to
    // a selection.
    view->setSelectedRange({0, 0});
    view->resignFirstResponder();
    advance(5);
    EXPECT_FALSE(view->isInsertionPointVisible());
}

// A view is often made and handed its text before it has a size (a note
// opened into its pane). Finding its caret then, with no width to fill,
// would typeset every paragraph above the caret a character a line: it
// waits for the view's size, and then typesets each paragraph once.
TEST(TextViewHostingTest, AViewWithoutASizeTypesetsNothingForItsCaret) {
    QString text;
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("a paragraph of a long note, %1\n").arg(i);
    auto sized_later = std::make_shared<TextView>(Rect{});
    sized_later->setTypingAttributes(pinned_attributes());
    sized_later->setString(text);
    // The end of the text is the costliest place for a caret, with all 300 paragraphs above it.
    sized_later->setSelectedRange({text.size(), 0});
    sized_later->setEditable(true);
    sized_later->becomeFirstResponder();
    // The caret counts as visible although its place has not been worked out; the count of 0 on
    // the next line shows that nothing was typeset to get here.
    EXPECT_TRUE(sized_later->isInsertionPointVisible());
    EXPECT_EQ(sized_later->layoutManager()->typesetParagraphCount(), 0u);

    // Once sized it finds the caret where a view sized from the start does.
    auto sized_first = make_text_view(300, text);
    sized_first->setSelectedRange({text.size(), 0});
    sized_first->becomeFirstResponder();
    sized_later->setFrameSize(sized_first->frame().size);
    const Rect expected = sized_first->insertionPointRect();
    // Guards the comparison that follows: two empty rectangles would be equal as well.
    EXPECT_GT(expected.y(), 0);
    EXPECT_EQ(sized_later->insertionPointRect(), expected);
    // Both views have been asked for their caret by now, so equal counts mean that the late size
    // caused no extra typesetting.
    EXPECT_EQ(sized_later->layoutManager()->typesetParagraphCount(),
              sized_first->layoutManager()->typesetParagraphCount());
}

TEST(TextViewHostingTest, SelectionsAndLinksAreDrawnInTheViewsAttributes) {
    auto view = make_text_view(200, QStringLiteral("select me link"));
    AttributeDictionary selected;
    selected.insert(AttributeKey::BackgroundColor, color_value(Color::named(NamedColor::Cyan)));
    view->setSelectedTextAttributes(selected);
    AttributeDictionary link;
    link.insert(AttributeKey::ForegroundColor, color_value(Color::named(NamedColor::Red)));
    view->setLinkTextAttributes(link);
    view->textStorage()->addAttribute(AttributeKey::Link,
                                      url_value(QUrl(QStringLiteral("https://example.org"))), {10, 4});
    // In "select me link" the selection covers "select", the link is {10, 4}, and "me" at {7, 2}
    // belongs to neither.
    view->setSelectedRange({0, 6});
    auto& lm = *view->layoutManager();
    // Character ranges serve as glyph ranges here, which holds while each character of the text
    // has one glyph.
    const Rect r = lm.boundingRectForGlyphRange({0, 6}, *view->textContainer());
    auto bitmap = render(*view);
    // One pixel in from the corner lies in the background rather than on a letter. The value is
    // opaque cyan, with alpha in the high byte, then red, green and blue.
    EXPECT_EQ(bitmap->pixelAt(int(r.x()) + 1, int(r.y()) + 1), 0xff00ffffu);
    EXPECT_NE(bitmap->pixelAt(int(r.max_x()) + 25, int(r.y()) + 1), 0xff00ffffu);
    // The link's glyphs take the link colour: reddish pixels, and none in
    // the plain text before it.
    auto reddish = [&](Range range) {
        const Rect area = lm.boundingRectForGlyphRange(range, *view->textContainer());
        int count = 0;
        for (int y = int(area.y()); y < int(area.max_y()); ++y)
            for (int x = int(area.x()); x < int(area.max_x()); ++x) {
                const std::uint32_t p = bitmap->pixelAt(x, y);
                // Smoothed glyph edges blend with the background, so the test takes strong red
                // with weak green and blue instead of one exact colour.
                if (((p >> 16) & 0xff) > 0xc0 && ((p >> 8) & 0xff) < 0x80 && (p & 0xff) < 0x80)
                    ++count;
            }
        return count;
    };
    // The exact number depends on how the glyphs are drawn, so a lower bound is enough; in the
    // plain text even one such pixel would be wrong.
    EXPECT_GT(reddish({10, 4}), 10);
    EXPECT_EQ(reddish({7, 2}), 0);
}

TEST(TextViewHostingTest, TheViewGrowsWithItsTextAndScrollsTheCaretIntoView) {
    auto scroll = std::make_shared<ScrollView>(Rect{0, 0, 200, 100});
    auto view = make_text_view(200);
    // The inset counts on both sides: 200 - 2 * 10 = 180 for the container's width, and 2 * 5 = 10
    // added to the view's height.
    view->setTextContainerInset({10, 5});
    view->setMinSize({0, 100});
    scroll->setDocumentView(view);
    QString text;
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    view->setString(text);
    // The frame follows the text during layout, so it must run before the height is read.
    view->layoutSubtreeIfNeeded();
    const double line = view->layoutManager()->defaultLineHeightForFont(pinned_font());
    // 40 lines, the empty line after the last terminator, the insets.
    EXPECT_NEAR(view->frame().height(), 41 * line + 10, 0.5);
    EXPECT_DOUBLE_EQ(view->textContainer()->size().width, 180) << "the container follows the width";

    view->setSelectedRange({text.size(), 0});
    view->scrollRangeToVisible(view->selectedRange());
    const Rect visible = scroll->documentVisibleRect();
    EXPECT_GT(visible.y(), 0);
    EXPECT_TRUE(visible.contains(view->insertionPointRect().center()));

    // Typing at the top brings the top back.
    view->setSelectedRange({0, 0});
    view->insertText(QStringLiteral("x"));
    EXPECT_TRUE(scroll->documentVisibleRect().contains(view->insertionPointRect().center()));
    // The caret could be visible with the first line partly scrolled away; this allows less than
    // one line of offset.
    EXPECT_LT(scroll->documentVisibleRect().y(), line);

    // Narrower: lines wrap, the view grows taller.
    view->setString(QStringLiteral("a long line of words that wraps when the view is narrow"));
    view->layoutSubtreeIfNeeded();
    const double wide = view->frame().height();
    // Less the insets, 80 leaves 60 for the text.
    view->setFrameSize({80, view->frame().height()});
    view->layoutSubtreeIfNeeded();
    EXPECT_DOUBLE_EQ(view->textContainer()->size().width, 60);
    // Not strictly greater, because the minimum height of 100 can hide the growth of a short text.
    // The used height on the next line shows that the text really wrapped.
    EXPECT_GE(view->frame().height(), wide);
    EXPECT_GT(view->layoutManager()->usedRectForTextContainer(*view->textContainer()).height(), 2 * line);
}

TEST(TextViewHostingTest, AViewHostedOverAnAttachmentTakesItsClicks) {
    auto view = make_text_view(300);
    auto attachment = std::make_shared<TextAttachment>();
    attachment->setBounds({0, 0, 60, 40});
    view->textStorage()->setAttributedString(
        AttributedString::attributedStringWithAttachment(attachment, pinned_attributes()));
    // The attachment is the whole text, so glyph 0 is its place, and the hosted view is laid
    // exactly over it.
    const Rect place = view->layoutManager()->boundingRectForGlyphRange({0, 1}, *view->textContainer());
    auto hosted = std::make_shared<View>(place);
    view->addSubview(hosted);
    EXPECT_EQ(view->hitTest(place.center()), hosted.get());
    // Beside the attachment the text view still takes the click itself.
    EXPECT_EQ(view->hitTest({place.max_x() + 20, place.mid_y()}), view.get());
}

TEST(TextViewHostingTest, CursorRectanglesShowTheIBeamAndAHandOverLinks) {
    auto view = make_text_view(200, QStringLiteral("see the link here"));
    view->textStorage()->addAttribute(AttributeKey::Link,
                                      url_value(QUrl(QStringLiteral("https://example.org"))), {8, 4});
    view->resetCursorRects();
    // The I-beam's rectangle covers all the visible text, the link included, so the link adds a
    // second entry that overlaps the first.
    ASSERT_EQ(view->cursorRects().size(), 2u);
    EXPECT_EQ(view->cursorRects()[0].rect, view->visibleRect());
    EXPECT_EQ(view->cursorRects()[0].cursor, Cursor::IBeamCursor());
    EXPECT_EQ(view->cursorRects()[1].cursor, Cursor::pointingHandCursor());
    const Rect link = view->layoutManager()->boundingRectForGlyphRange({8, 4}, *view->textContainer());
    EXPECT_TRUE(view->cursorRects()[1].rect.contains(link.center()));
}

TEST(TextViewHostingTest, ADropInsertsWhereThePointerIs) {
    auto view = make_text_view(200, QStringLiteral("ac"));
    // A pasteboard of its own keeps the drag's data apart from the general one.
    auto pasteboard = Pasteboard::pasteboardWithUniqueName();
    pasteboard->setString(QStringLiteral("b"), PasteboardType::String);
    const Rect c = view->layoutManager()->boundingRectForGlyphRange({1, 1}, *view->textContainer());
    // Half a unit inside the left edge of "c" is nearest to the gap between the letters, so the
    // drop lands at index 1 and "ac" becomes "abc".
    DraggingInfo info(pasteboard, {c.x() + 0.5, c.mid_y()}, DragOperationCopy | DragOperationMove);
    // The source allows both copy and move, and the view picks copy.
    EXPECT_EQ(view->draggingEntered(info), DragOperationCopy);
    EXPECT_TRUE(view->isInsertionPointVisible()) << "the caret shows where the drop lands";
    EXPECT_TRUE(view->performDragOperation(info));
    EXPECT_EQ(view->string(), QStringLiteral("abc"));
    // The view was not made first responder, so the caret shown during the drag goes away with the
    // drop.
    EXPECT_FALSE(view->isInsertionPointVisible());

    // Nothing the view reads: no drop.
    auto other = Pasteboard::pasteboardWithUniqueName();
    other->setData("x", PasteboardType::PNG);
    DraggingInfo image(other, {c.x(), c.mid_y()}, DragOperationCopy);
    EXPECT_EQ(view->draggingEntered(image), DragOperationNone);
}

// The view is put into a window that is shown before it becomes first responder, since the native
// helper belongs to the window's host. The caret is then moved from the start to the end of "abc",
// where both tests expect to type.
struct HostedTextView : testing::Test {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect{0, 0, 320, 200});
    std::shared_ptr<TextView> view = make_text_view(300, QStringLiteral("abc"));

    HostedTextView() {
        window->setShowsMainMenu(false);
        view->setFrameOrigin({10, 10});
        window->contentView()->addSubview(view);
        window->makeKeyAndOrderFront();
        window->display();
        window->makeFirstResponder(view.get());
        view->setSelectedRange({3, 0});
    }
    ~HostedTextView() override { window->close(); }

    // Looks through the host's widgets for the text input helper and gives null if there is none,
    // so the tests assert the result before they send events to it.
    QWidget* bridge() {
        for (QWidget* w : window->impl().host->findChildren<QWidget*>())
            if (dynamic_cast<TextInputWidget*>(w))
                return w;
        return nullptr;
    }
    // Delivery is immediate, so a test can check the view on the next line. The event stays the
    // caller's and can be sent again.
    void send(QEvent& event) { QApplication::sendEvent(bridge(), &event); }
};

TEST_F(HostedTextView, AnInputMethodComposesThroughTheNativeHelper) {
    ASSERT_NE(bridge(), nullptr);
    // Making the text view first responder gave the native focus to the helper.
    EXPECT_EQ(bridge()->window()->focusWidget(), bridge());
    EXPECT_TRUE(bridge()->inputMethodQuery(Qt::ImEnabled).toBool());
    const QRectF cursor = bridge()->inputMethodQuery(Qt::ImCursorRectangle).toRectF();
    // The view sits 10 in from the window's edge, yet the two x values agree without an offset, so
    // the helper answers in the view's coordinates.
    EXPECT_NEAR(cursor.x(), view->insertionPointRect().x(), 0.5);
    EXPECT_EQ(bridge()->inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("abc"));

    // Text still being composed goes into the view's string as marked text at the caret: "abc"
    // reads "abcka".
    QInputMethodEvent compose(QStringLiteral("ka"), {});
    send(compose);
    EXPECT_TRUE(view->hasMarkedText());
    EXPECT_EQ(view->string(), QStringLiteral("abcka"));
    // With neither text to compose nor text to commit, the event drops the composition and takes
    // the marked text out again.
    QInputMethodEvent cancel(QString(), {});
    send(cancel);
    EXPECT_FALSE(view->hasMarkedText());
    EXPECT_EQ(view->string(), QStringLiteral("abc"));

    send(compose);
    QInputMethodEvent commit(QString(), {});
    // The committed text replaces the marked "ka" instead of following it. It is one character, so
    // the caret ends at 3 + 1 = 4.
    commit.setCommitString(QStringLiteral("\u304b"));
    send(commit);
    EXPECT_EQ(view->string(), QStringLiteral("abc\u304b"));
    EXPECT_EQ(view->selectedRange(), (Range{4, 0}));
}

TEST_F(HostedTextView, KeysReachTheViewThroughTheWindow) {
    ASSERT_NE(bridge(), nullptr);
    // From the caret after "abc", the letter gives "abcd", Left puts the caret between "c" and
    // "d", and Backspace removes "c", leaving "abd". A lost Left key would leave "abc" instead.
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_D, Qt::NoModifier, QStringLiteral("d"));
    send(letter);
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    send(left);
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    send(backspace);
    EXPECT_EQ(view->string(), QStringLiteral("abd"));
    // Ctrl+A reaches the view as a key equivalent.
    QKeyEvent all(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"));
    send(all);
    // The three characters of "abd" are selected, and no control character was typed into the
    // text.
    EXPECT_EQ(view->selectedRange(), (Range{0, 3}));

    // Losing first responder gives the focus back to the window.
    window->makeFirstResponder(nullptr);
    EXPECT_NE(bridge()->window()->focusWidget(), bridge());
}

} // namespace
