// A text view in a window repaints what an edit changed, and what it shows
// after a partial repaint is what a whole repaint shows; typing at the end
// of a long note keeps the caret's line wholly in view. Read back from the
// display (the X server on a real one), where a part left unpainted shows.

#include "Platform/UI/TextView.h"

#include "Platform/Text/Color.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/NativeWidgets.h"
#include "Platform/UI/internal/TextInputBridge.h"
#include "Platform/UI/internal/WindowHost.h"

#include "tests/Platform/UI/TextTestSupport.h"
#include "tests/Support/EventLoopWait.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace plat;
using namespace plat::test;

namespace {

// Collects the parts of the canvas that are painted.
class PaintRecorder : public QObject {
public:
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// The number of pixels in `region`.
long area_of(const QRegion& region) {
    long area = 0;
    for (const QRect& r : region)
        area += long(r.width()) * r.height();
    return area;
}

// A note of short lines in a scroll view filling a window, its text view
// first responder; keys go in through the window's native text helper.
struct TextViewInWindow : testing::Test {
    static constexpr int kLines = 300;
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect{40, 40, 400, 300});
    std::shared_ptr<ScrollView> scroll = std::make_shared<ScrollView>(Rect{0, 0, 400, 300});
    std::shared_ptr<TextView> view = make_text_view(400);
    PaintRecorder recorder;
    double line = 0;

    TextViewInWindow() {
        window->setShowsMainMenu(false);
        view->setTextContainerInset({8, 12});
        view->setMinSize({0, 300});
        scroll->setDocumentView(view);
        window->contentView()->addSubview(scroll);
        QString text;
        for (int i = 0; i < kLines; ++i)
            text += QStringLiteral("line %1 of the note\n").arg(i);
        text.chop(1);
        view->setString(text);
        line = view->layoutManager()->defaultLineHeightForFont(pinned_font());
        window->makeKeyAndOrderFront();
        window->makeFirstResponder(view.get());
        view->setSelectedRange({0, 0});
        QWidget* host = host_widget(*window);
        EXPECT_TRUE(
            run_events_until([&] { return host->windowHandle() && host->windowHandle()->isExposed(); }));
        window->display();
        QCoreApplication::processEvents();
        canvas()->installEventFilter(&recorder);
    }
    ~TextViewInWindow() override {
        canvas()->removeEventFilter(&recorder);
        window->close();
    }

    QWidget* canvas() { return static_cast<WindowHost*>(host_widget(*window))->canvas(); }
    QWidget* bridge() {
        for (QWidget* w : window->impl().host->findChildren<QWidget*>())
            if (dynamic_cast<TextInputWidget*>(w))
                return w;
        return nullptr;
    }
    void press(int key, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(bridge(), &event);
    }
    void type(const QString& text) {
        for (QChar c : text)
            press(c == u'\n' ? int(Qt::Key_Return) : int(c.toUpper().unicode()),
                  c == u'\n' ? QStringLiteral("\r") : QString(c));
    }
    // The start of line `n` of the note.
    Index lineStart(int n) const { return view->string().indexOf(QStringLiteral("line %1 ").arg(n)); }

    // The canvas as the display shows it.
    QImage shown() {
        QWidget* c = canvas();
        const QPoint at = c->mapTo(c->window(), QPoint(0, 0));
        return c->screen()
            ->grabWindow(c->window()->winId(), at.x(), at.y(), c->width(), c->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // A wheel event at the middle of the canvas, as the system sends it.
    void wheel(QPoint angle, QPoint pixels = {}) {
        const QPointF at(canvas()->width() / 2.0, canvas()->height() / 2.0);
        QWheelEvent event(at, canvas()->mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas(), &event);
    }
    double scrolledTo() const { return scroll->documentVisibleRect().y(); }
    // The canvas left of the knob's column, in pixels.
    QRect textArea() {
        const Rect knob = scroll->convertRect_toView(scroll->verticalKnobRect(), nullptr);
        EXPECT_FALSE(knob.empty()) << "a long note shows its knob";
        return QRect(0, 0, int(std::floor(knob.min_x())) - 2, canvas()->height());
    }
    // Repaints what the view marked; answers what was painted.
    QRegion repaintAsAsked() {
        recorder.painted = QRegion();
        window->displayIfNeeded();
        return recorder.painted;
    }
    // What a partial repaint left on the display differs nowhere from a
    // whole repaint of the window.
    void expectSameAsWholeRepaint(const char* step) {
        repaintAsAsked();
        const QImage partial = shown();
        window->display();
        const QImage whole = shown();
        ASSERT_FALSE(whole.isNull());
        ASSERT_EQ(partial.size(), whole.size());
        int differing = 0;
        int first_y = -1;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x)
                if (partial.pixel(x, y) != whole.pixel(x, y)) {
                    ++differing;
                    if (first_y < 0)
                        first_y = y;
                }
        EXPECT_EQ(differing, 0) << step << ": pixels left stale, the first at y " << first_y;
    }
};

// A typed letter repaints its line and the caret, not the window: a key in a
// long note repainted every visible line.
TEST_F(TextViewInWindow, ATypedKeyRepaintsOnlyItsLine) {
    ASSERT_NE(bridge(), nullptr);
    view->setSelectedRange({lineStart(5) + 4, 0});
    repaintAsAsked();
    const Rect fragment = view->layoutManager()->lineFragmentRectForGlyphAtIndex(lineStart(5));
    const double top = view->convertRect_toView(fragment.offset(0, 12), nullptr).y();

    const Index start = lineStart(5);
    press(Qt::Key_X, QStringLiteral("x"));
    EXPECT_TRUE(view->string().mid(start, 10).startsWith(QStringLiteral("linex")));
    const QRect painted = repaintAsAsked().boundingRect();
    ASSERT_FALSE(painted.isEmpty()) << "the typed letter was not repainted";
    // The marked area rounds outwards to whole pixels.
    EXPECT_LE(painted.height(), std::ceil(line) + 2) << "more than the changed line was repainted";
    EXPECT_LE(painted.top(), top + 1);
    EXPECT_GE(painted.bottom() + 1, top + line - 1);

    // Moving the caret repaints the caret's old and new places only.
    press(Qt::Key_Left);
    const QRect caret = repaintAsAsked().boundingRect();
    EXPECT_LE(caret.height(), std::ceil(line) + 2);
    EXPECT_LE(caret.width(), 40);
}

// A Return in the middle of a long note moves the lines below it down: it
// repaints the caret's line and what lies below it, but nothing above
// (the growing note repainted the whole visible area), and a Backspace
// that joins the lines again repaints from the joined line down. Only the
// knob at the right edge, shorter for a longer note, is repainted above.
TEST_F(TextViewInWindow, AReturnInTheMiddleRepaintsNothingAboveItsLine) {
    ASSERT_NE(bridge(), nullptr);
    const auto top_of_line = [&](int n) {
        const Rect fragment = view->layoutManager()->lineFragmentRectForGlyphAtIndex(lineStart(n));
        return view->convertRect_toView(fragment, nullptr).y();
    };
    // The part left of the knob's column, in the canvas's pixels.
    const Rect knob = scroll->convertRect_toView(scroll->verticalKnobRect(), nullptr);
    ASSERT_FALSE(knob.empty()) << "a long note shows its knob";
    const QRegion text_area(0, 0, int(std::floor(knob.min_x())) - 2, canvas()->height());
    const double bottom = scroll->convertRect_toView(scroll->bounds(), nullptr).max_y();

    view->setSelectedRange({lineStart(6) + 4, 0});
    repaintAsAsked();
    const double top = top_of_line(6);
    const double height_before = view->frame().height();
    type(QStringLiteral("\n"));
    ASSERT_GT(view->frame().height(), height_before) << "the note grew by a line";
    const QRect painted = (repaintAsAsked() & text_area).boundingRect();
    ASSERT_FALSE(painted.isEmpty());
    EXPECT_GE(painted.top(), std::floor(top) - 1) << "lines above the Return were repainted";
    EXPECT_GE(painted.bottom() + 1, bottom - 1) << "the lines below the Return were not repainted";

    press(Qt::Key_Backspace);
    ASSERT_EQ(view->frame().height(), height_before) << "the note shrank back";
    const QRect joined = (repaintAsAsked() & text_area).boundingRect();
    ASSERT_FALSE(joined.isEmpty());
    EXPECT_GE(joined.top(), std::floor(top) - 1) << "lines above the joined line were repainted";
    EXPECT_GE(joined.bottom() + 1, bottom - 1);
}

// Typing, a Return, a Backspace that joins two lines and a paste of several
// lines leave on the display what a whole repaint draws.
TEST_F(TextViewInWindow, PartialRepaintsShowWhatAWholeRepaintShows) {
    // The pixels are grabbed from the screen: on an X display that tests
    // share side by side, another test's window may cover this one between
    // the two grabs. The comparison runs where the window is alone.
    if (QGuiApplication::platformName() == QStringLiteral("xcb"))
        GTEST_SKIP() << "screen grabs on a shared X display see other tests' windows";
    ASSERT_NE(bridge(), nullptr);
    view->setSelectedRange({lineStart(3) + 6, 0});
    type(QStringLiteral("abc"));
    expectSameAsWholeRepaint("typing");

    type(QStringLiteral("\n"));
    expectSameAsWholeRepaint("Return");

    view->setSelectedRange({lineStart(6), 0});
    repaintAsAsked();
    press(Qt::Key_Backspace);
    expectSameAsWholeRepaint("Backspace at a line start");

    auto pasteboard = Pasteboard::pasteboardWithUniqueName();
    pasteboard->clearContents();
    pasteboard->setString(QStringLiteral("pasted one\npasted two\npasted three"), PasteboardType::String);
    view->setSelectedRange({lineStart(8) + 2, 0});
    repaintAsAsked();
    ASSERT_TRUE(view->readSelectionFromPasteboard(*pasteboard));
    expectSameAsWholeRepaint("a paste of three lines");

    // A selection over several lines, then typing over it.
    view->setSelectedRange({lineStart(2) + 3, lineStart(4) - lineStart(2)});
    expectSameAsWholeRepaint("selecting");
    type(QStringLiteral("q"));
    expectSameAsWholeRepaint("typing over the selection");

    // At the end of the note, where it grows and shrinks with the knob.
    press(Qt::Key_End, {}, Qt::ControlModifier);
    expectSameAsWholeRepaint("Ctrl+End");
    type(QStringLiteral("\nz\n"));
    expectSameAsWholeRepaint("lines added at the end");
    press(Qt::Key_Backspace);
    press(Qt::Key_Backspace);
    press(Qt::Key_Backspace);
    expectSameAsWholeRepaint("lines removed at the end");
}

// After Ctrl+End in a long note, typed letters and a Return keep the caret's
// line, with the inset below the text, wholly inside the visible area: the
// last line stood at the edge with the inset below it cut off. Ctrl+Home
// shows the inset above the first line.
TEST_F(TextViewInWindow, TypingAfterCtrlEndKeepsTheLastLineWhollyShown) {
    ASSERT_NE(bridge(), nullptr);
    press(Qt::Key_End, {}, Qt::ControlModifier);
    EXPECT_EQ(view->selectedRange(), (Range{view->string().size(), 0}));
    auto expect_caret_line_shown = [&](const char* step) {
        window->displayIfNeeded();
        const Rect visible = scroll->documentVisibleRect();
        const Rect caret = view->insertionPointRect();
        const Rect line_rect{0, caret.y(), view->bounds().width(), caret.height()};
        EXPECT_GE(line_rect.min_y(), visible.min_y() - 0.5) << step;
        EXPECT_LE(line_rect.max_y(), visible.max_y() + 0.5) << step << ": the caret's line is cut off";
        // At the end of the note, the inset below the text shows too.
        EXPECT_LE(line_rect.max_y() + view->textContainerInset().height, visible.max_y() + 0.5)
            << step << ": the inset below the last line is cut off";
    };
    expect_caret_line_shown("Ctrl+End");
    type(QStringLiteral("abc"));
    expect_caret_line_shown("typing");
    type(QStringLiteral("\n"));
    expect_caret_line_shown("Return");
    type(QStringLiteral("de\n\nf"));
    expect_caret_line_shown("more lines");

    // Back at the start, the inset above the first line shows too.
    press(Qt::Key_Home, {}, Qt::ControlModifier);
    window->displayIfNeeded();
    EXPECT_EQ(view->selectedRange(), (Range{0, 0}));
    EXPECT_DOUBLE_EQ(scroll->documentVisibleRect().y(), 0) << "the inset above the first line is cut off";
}

// A view that fills its bounds with one colour.
class OrangeView : public View {
public:
    using View::View;
    void drawRect(GraphicsContext& context, const Rect&) override {
        context.setFillColor(Color::named(NamedColor::Orange));
        context.fillRect(bounds());
    }
};

// A scroll by whole points moves the pixels already shown and paints only
// the strip that came into view, the knob and the columns under a view
// drawn over the note (which stays in place): every scroll repainted the
// whole page. Positions asked for in parts of a point land on whole points.
TEST_F(TextViewInWindow, AScrollPaintsOnlyTheStripThatCameIntoView) {
    // A column of buttons over the note, as the editor has.
    window->contentView()->addSubview(std::make_shared<OrangeView>(Rect{300, 40, 30, 200}));
    scroll->contentView().scrollToPoint({0, 1000.4});
    EXPECT_DOUBLE_EQ(scrolledTo(), 1000) << "scroll positions are whole points";
    repaintAsAsked();
    const QRect text = textArea();
    const QRect left_of_column(0, 0, 300, text.height());
    struct Step {
        const char* name;
        QPoint angle;
        QPoint pixels;
        double moved;
    };
    const Step steps[] = {
        {"a notch down", {0, -120}, {}, 40},
        {"two notches up", {0, 240}, {}, -80},
        {"a touchpad's 7 pixels down", {}, {0, -7}, 7},
        {"a touchpad's 13 pixels up", {}, {0, 13}, -13},
    };
    for (const Step& step : steps) {
        const double before = scrolledTo();
        wheel(step.angle, step.pixels);
        EXPECT_DOUBLE_EQ(scrolledTo() - before, step.moved) << step.name;
        const QRegion painted = repaintAsAsked() & text;
        // The strip, rounded out to whole pixels, and the columns from the
        // covering view rightwards; nothing else of the text.
        const long strip_area = long(std::abs(step.moved) + 2) * left_of_column.width();
        const long columns_area = long(text.width() - left_of_column.width()) * text.height();
        EXPECT_LE(area_of(painted), strip_area + columns_area) << step.name;
        const QRect strip = (painted & left_of_column).boundingRect();
        if (step.moved > 0)
            EXPECT_GE(strip.top(), text.bottom() - std::abs(step.moved) - 2) << step.name;
        else
            EXPECT_LE(strip.bottom(), std::abs(step.moved) + 2) << step.name;
    }
}

// Returns typed at the end of a long note scroll it a line at a time; each
// key paints its line and what came into view, never the whole page again.
TEST_F(TextViewInWindow, ReturnsAtTheEndScrollWithoutRepaintingThePage) {
    ASSERT_NE(bridge(), nullptr);
    press(Qt::Key_End, {}, Qt::ControlModifier);
    repaintAsAsked();
    const QRect text = textArea();
    const long page = long(text.width()) * text.height();
    const double start = scrolledTo();
    const QString keys = QStringLiteral("\nab\n\ncd\ne\n\n\nf");
    for (int i = 0; i < keys.size(); ++i) {
        type(keys.mid(i, 1));
        const long painted = area_of(repaintAsAsked() & text);
        EXPECT_LT(painted, page / 3) << "key " << i << " repainted " << painted << " of " << page
                                     << " pixels";
    }
    EXPECT_GE(scrolledTo() - start, 6 * line - 1) << "the note scrolled with the lines added";
}

// After scrolls that copy pixels (whole notches, odd touchpad steps, Returns
// at the end), the window shows what a whole repaint draws: the caret, a
// selection, a native widget over a view in the note and a view drawn over
// the note among them.
TEST_F(TextViewInWindow, AfterScrollsTheWindowShowsWhatAWholeRepaintShows) {
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        // Screen grabs on an X display shared by tests running side by side:
        // the window stands apart from theirs, on top.
        window->setFrameOrigin({1400, 700});
        QCoreApplication::processEvents();
        host_widget(*window)->raise();
    }
    ASSERT_NE(bridge(), nullptr);
    // A view in the note with a native widget over it, as pages and
    // editors inside notes have.
    auto boxed = std::make_shared<View>(Rect{60, 700, 200, 90});
    view->addSubview(boxed);
    auto* widget = new QWidget;
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(30, 120, 200));
    widget->setPalette(palette);
    ASSERT_NE(attach_native_widget(*window, *boxed, widget), nullptr);
    // A view drawn over the note, which stays in place while it scrolls.
    window->contentView()->addSubview(std::make_shared<OrangeView>(Rect{300, 40, 30, 200}));
    view->setSelectedRange({lineStart(20) + 2, lineStart(24) - lineStart(20)});
    scroll->contentView().scrollToPoint({0, 560});
    expectSameAsWholeRepaint("placed");

    const std::pair<const char*, QPoint> steps[] = {
        {"a notch down", {0, -120}}, {"7 pixels down", {0, -7}},      {"a notch up", {0, 120}},
        {"3 pixels up", {0, 3}},     {"two notches down", {0, -240}},
    };
    for (const auto& [name, delta] : steps) {
        if (std::abs(delta.y()) >= 120)
            wheel(delta);
        else
            wheel({}, delta);
        QCoreApplication::processEvents();
        expectSameAsWholeRepaint(name);
    }
    press(Qt::Key_End, {}, Qt::ControlModifier);
    expectSameAsWholeRepaint("Ctrl+End");
    for (const char* keys : {"\n", "x\n", "\n\n", "yz"}) {
        type(QString::fromUtf8(keys));
        expectSameAsWholeRepaint(keys);
    }
    remove_native_widget(widget);
}

} // namespace
