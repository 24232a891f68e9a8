/*
 * Feeds events, drags and state changes to windows and checks who receives them and in what order.
 * Mouse, key and scroll events enter through the shared application, which passes them to the
 * window they name; drags are handed to the window directly. The recording views and controllers
 * write to a common log, while delegates and drop targets keep their own lists. Key, main and
 * ordered windows are application-wide state, so tests close what they open, and the last test
 * runs the real event loop.
 */
#include "Platform/UI/Application.h"
#include "Platform/UI/Dragging.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/TrackingArea.h"
#include "Platform/UI/Window.h"

#include "tests/Platform/UI/Recorder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <memory>

using namespace plat;
using namespace plat::test;

namespace {

// The log is declared first because the views and controllers write to it; members are destroyed
// in reverse order, so it outlives them. The pane starts at x 200, so a window point loses 200 to
// become a pane point.
struct WindowFixture : testing::Test {
    Log log;
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect{0, 0, 400, 300});
    // content
    //   panel (0,0,200,300) accepts first responder, handles no keys
    //     button (20,20,60,30) refuses first responder
    //   controller's view (200,0,200,300) with a field (10,10,100,20) that
    //   accepts first responder
    std::shared_ptr<RecordingView> panel =
        std::make_shared<RecordingView>(log, QStringLiteral("panel"), Rect{0, 0, 200, 300}, true);
    std::shared_ptr<RecordingView> button =
        std::make_shared<RecordingView>(log, QStringLiteral("button"), Rect{20, 20, 60, 30});
    std::shared_ptr<RecordingController> controller =
        std::make_shared<RecordingController>(log, QStringLiteral("controller"));
    std::shared_ptr<RecordingView> field =
        std::make_shared<RecordingView>(log, QStringLiteral("field"), Rect{10, 10, 100, 20}, true);
    std::shared_ptr<RecordingView> pane =
        std::make_shared<RecordingView>(log, QStringLiteral("pane"), Rect{200, 0, 200, 300});

    // The controller is never made the window's content controller. It joins the responder chain
    // and gets its appearance calls only because pane is its view, so setView comes before pane
    // enters the window.
    WindowFixture() {
        window->contentView()->addSubview(panel);
        panel->addSubview(button);
        controller->setView(pane);
        pane->addSubview(field);
        window->contentView()->addSubview(pane);
    }
    // Runs before any member is destroyed, so calls logged during closing still find the log and
    // the views alive.
    ~WindowFixture() override { window->close(); }

    // The window is set on a copy, which leaves the caller's event unchanged.
    void send(const Event& e) { Application::shared().sendEvent(Event(e).setWindow(window.get())); }
    void click(Point p) {
        send(Event::mouseEvent(EventType::LeftMouseDown, p));
        send(Event::mouseEvent(EventType::LeftMouseUp, p));
    }
};

} // namespace

TEST_F(WindowFixture, ClickGoesToTheViewUnderItAndItsReleaseToTheSameView) {
    // The press picks the target and holds it: the drag and the release are over the pane, yet the
    // button gets both.
    send(Event::mouseEvent(EventType::LeftMouseDown, {30, 25}));
    send(Event::mouseEvent(EventType::LeftMouseDragged, {300, 200}));
    send(Event::mouseEvent(EventType::LeftMouseUp, {390, 290})); // released far outside the button
    EXPECT_EQ(log.calls, (QStringList{"button.mouseDown", "button.mouseDragged", "button.mouseUp"}));
    // This is the press point (30, 25) less the button's origin (20, 20); the panel adds nothing
    // as it sits at the window's origin.
    EXPECT_EQ(button->last_location, (Point{10, 5}));
    // The button refuses first responder, so the window keeps it.
    EXPECT_EQ(window->firstResponder(), window.get());

    log.calls.clear();
    // (50, 100) in the pane, below the field, which ends at y 30, so the pane itself takes both
    // events.
    click({250, 100});
    EXPECT_EQ(log.calls, (QStringList{"pane.mouseDown", "pane.mouseUp"}));

    // A click on a view that accepts makes it first responder.
    click({215, 15});
    EXPECT_EQ(window->firstResponder(), field.get());
    click({100, 200});
    EXPECT_EQ(window->firstResponder(), panel.get());
}

TEST_F(WindowFixture, KeysGoToTheFirstResponderThenUpTheChainThroughTheController) {
    ASSERT_TRUE(window->makeFirstResponder(field.get()));
    send(Event::keyEvent(EventType::KeyDown, KeyCode::J, QStringLiteral("j")));
    // field → pane (the controller's view) → controller → content view (no
    // handler) → window.
    EXPECT_EQ(log.calls, (QStringList{"field.keyDown", "pane.keyDown", "controller.keyDown"}));

    // The first responder that handles the key stops it.
    auto handler =
        std::make_shared<RecordingView>(log, QStringLiteral("handler"), Rect{0, 0, 10, 10}, true, true);
    // Placed under the button so that there are recording views above it: a key that was wrongly
    // passed on would add button and panel entries.
    button->addSubview(handler);
    ASSERT_TRUE(window->makeFirstResponder(handler.get()));
    log.calls.clear();
    send(Event::keyEvent(EventType::KeyDown, KeyCode::K, QStringLiteral("k")));
    EXPECT_EQ(log.calls, (QStringList{"handler.keyDown"}));

    // A first responder leaving the window hands over to the window.
    handler->removeFromSuperview();
    EXPECT_EQ(window->firstResponder(), window.get());
    // A view that refuses cannot become first responder.
    EXPECT_FALSE(window->makeFirstResponder(button.get()));
}

TEST_F(WindowFixture, TrackingAreasReportEnteringMovingAndLeaving) {
    // The panel's area is active only in the key window, so the window must be key before the
    // pointer moves. Showing it also logs the controller's appearance, which is checked and then
    // cleared.
    window->makeKeyAndOrderFront();
    EXPECT_EQ(log.calls, (QStringList{"controller.viewWillAppear", "controller.viewDidAppear"}));
    log.calls.clear();
    // With InVisibleRect the area follows the view's visible part, so the empty rectangle is not
    // what gets tracked: the whole panel is, x 0 to 200.
    panel->addTrackingArea(
        std::make_shared<TrackingArea>(Rect{},
                                       TrackingArea::MouseEnteredAndExited | TrackingArea::MouseMoved |
                                           TrackingArea::ActiveInKeyWindow | TrackingArea::InVisibleRect,
                                       panel));
    // Covers window x 200 to 250 and y 0 to 50. It does not ask for MouseMoved, so only entering
    // and leaving are reported.
    pane->addTrackingArea(std::make_shared<TrackingArea>(
        Rect{0, 0, 50, 50}, TrackingArea::MouseEnteredAndExited | TrackingArea::ActiveAlways, pane));

    // The first move gives two entries, entered and then moved; the second gives only moved.
    send(Event::mouseEvent(EventType::MouseMoved, {10, 10}));
    send(Event::mouseEvent(EventType::MouseMoved, {11, 10}));
    // Crosses from the panel to the pane's area in one step: the old area's exit is reported
    // before the new one's entry.
    send(Event::mouseEvent(EventType::MouseMoved, {210, 10}));
    // x is 60 in the pane, so the pointer is still over the view but has left its 50 wide area.
    // The next move enters again.
    send(Event::mouseEvent(EventType::MouseMoved, {260, 10}));
    send(Event::mouseEvent(EventType::MouseMoved, {210, 20}));
    // The pointer leaves the window altogether, which must end the area it was in.
    send(Event::mouseEvent(EventType::MouseExited, {-1, -1}));
    EXPECT_EQ(log.calls, (QStringList{"panel.mouseEntered", "panel.mouseMoved", "panel.mouseMoved",
                                      "panel.mouseExited", "pane.mouseEntered", "pane.mouseExited",
                                      "pane.mouseEntered", "pane.mouseExited"}));
}

TEST_F(WindowFixture, ScrollWheelGoesToTheViewUnderThePointerAndUp) {
    // The button is hit first and passes the event on to the panel. The content view above them
    // does not record, so the list ends there.
    send(Event::scrollEvent({30, 25}, 0, 2, false));
    EXPECT_EQ(log.calls, (QStringList{"button.scrollWheel", "panel.scrollWheel"}));
}

TEST(WindowStateTest, KeyAndMainFollowOrderingAndClosing) {
    auto first = std::make_shared<Window>(Rect{0, 0, 100, 100});
    auto second = std::make_shared<Window>(Rect{0, 0, 100, 100});
    auto panel = std::make_shared<Window>(Rect{0, 0, 100, 100}, WindowStyleTitled | WindowStyleUtility);
    first->makeKeyAndOrderFront();
    second->makeKeyAndOrderFront();
    EXPECT_TRUE(second->isKeyWindow());
    EXPECT_TRUE(second->isMainWindow());
    EXPECT_FALSE(first->isKeyWindow());

    panel->makeKeyAndOrderFront();
    EXPECT_TRUE(panel->isKeyWindow());
    EXPECT_TRUE(second->isMainWindow()) << "a utility window takes key but not main";

    // Key status returns to the next window in order, and closing second hands both key and main
    // to first.
    panel->close();
    EXPECT_TRUE(second->isKeyWindow());
    second->close();
    EXPECT_TRUE(first->isKeyWindow());
    EXPECT_TRUE(first->isMainWindow());
    // An exact count on shared state: it holds only if tests run earlier in this process closed
    // their windows.
    EXPECT_EQ(Application::shared().orderedWindows().size(), 1u);
    // Kept in a local so that begin and end belong to the same container.
    const auto listed = Application::shared().windows();
    EXPECT_NE(std::find(listed.begin(), listed.end(), first), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), second), listed.end())
        << "closed windows are not listed";
    first->close();
    EXPECT_EQ(Application::shared().keyWindow(), nullptr);
}

// A window whose last reference goes after the application object (a
// static, a late-running block) must not take the process down on exit.
TEST(WindowStateTest, AWindowOutlivingTheApplicationObjectGoesQuietly) {
    // This style starts the test program afresh for the child process instead of only forking,
    // which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, so deleting the application object does not touch the
    // other tests. The window is still shown at that moment and is released afterwards. _Exit
    // skips static destructors and exit handlers, so code 0 means that the release itself was
    // survived.
    EXPECT_EXIT(
        {
            auto window = std::make_shared<Window>(Rect{0, 0, 100, 100});
            window->makeKeyAndOrderFront();
            delete QCoreApplication::instance();
            window.reset();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

namespace {

// Logs the question even when the answer is no, so a refused close can be told apart from one that
// was never asked.
struct RecordingDelegate : WindowDelegate {
    QStringList calls;
    bool allow_close = true;
    bool windowShouldClose(Window&) override {
        calls << "shouldClose";
        return allow_close;
    }
    void windowWillClose(Window&) override { calls << "willClose"; }
    void windowDidResize(Window&) override { calls << "didResize"; }
    void windowDidMove(Window&) override { calls << "didMove"; }
};

} // namespace

TEST(WindowStateTest, DelegateHearsResizeMoveAndClose) {
    auto window = std::make_shared<Window>(Rect{10, 10, 300, 200});
    auto delegate = std::make_shared<RecordingDelegate>();
    window->setDelegate(delegate);
    // Smaller than the current 300 by 200, so setting it changes no frame and reports nothing.
    window->setMinSize({250, 150});
    // Only x changes, so this is a move without a resize.
    window->setFrame({20, 10, 300, 200});
    // Raised to 250 by 150. The origin stays the same, so only didResize follows.
    window->setFrame({20, 10, 100, 100}); // clamped to the minimum size
    EXPECT_EQ(window->frame(), (Rect{20, 10, 250, 150}));
    window->setFrame({20, 10, 250, 150}); // no change, no report
    delegate->allow_close = false;
    // Refused: one shouldClose and nothing more. The second attempt adds shouldClose and then
    // willClose.
    window->performClose();
    delegate->allow_close = true;
    window->performClose();
    EXPECT_EQ(delegate->calls,
              (QStringList{"didMove", "didResize", "shouldClose", "shouldClose", "willClose"}));
}

TEST(WindowStateTest, FrameStringsRoundTripAndBadOnesAreRefused) {
    auto window = std::make_shared<Window>(Rect{10.5, 20, 800, 600});
    window->setMinSize({300, 200});
    EXPECT_EQ(window->stringWithSavedFrame(), QStringLiteral("{{10.5, 20}, {800, 600}}"));

    // Spacing may vary and origins may be negative or fractional. Refused are empty text, a zero
    // width, a missing height, and numbers that are not finite: 1e400 is beyond the range of a
    // double.
    struct Row {
        const char* text;
        bool accepted;
        Rect expected;
    } rows[] = {
        {"{{30, 40}, {640, 480}}", true, {30, 40, 640, 480}},
        {"  {{-2.5,4},{500,400}} ", true, {-2.5, 4, 500, 400}},
        {"{{30, 40}, {100, 100}}", true, {30, 40, 300, 200}}, // kept at the minimum size
        {"", false, {}},
        {"{{30, 40}, {0, 480}}", false, {}},
        {"{{30, 40}, {640}}", false, {}},
        {"{{nan, 40}, {640, 480}}", false, {}},
        {"{{1e400, 40}, {640, 480}}", false, {}},
    };
    for (const auto& row : rows) {
        // A known start for every row, above the minimum size so it is not clamped, which shows
        // that a refused string leaves the frame untouched.
        window->setFrame({1, 1, 400, 400});
        EXPECT_EQ(window->setFrameFromString(QString::fromLatin1(row.text)), row.accepted) << row.text;
        if (row.accepted)
            EXPECT_EQ(window->frame(), row.expected) << row.text;
        else
            EXPECT_EQ(window->frame(), (Rect{1, 1, 400, 400})) << row.text;
    }
}

TEST(WindowStateTest, FrameSavedOnAScreenThatIsGoneComesBackOnTheMainScreen) {
    auto window = std::make_shared<Window>(Rect{0, 0, 400, 300});
    // A far-off origin is not a bad string: it is accepted and then moved. The new place varies
    // with the screen, so the test asks only for a smaller x and an unchanged size.
    ASSERT_TRUE(window->setFrameFromString(QStringLiteral("{{90000, 90000}, {400, 300}}")));
    EXPECT_LT(window->frame().x(), 90000);
    EXPECT_EQ(window->frame().size, (Size{400, 300}));
}

namespace {

// Records each drag call in its own list and gives a settable answer to both entering and
// updating, so one class can play a willing or an unwilling target.
class DropView : public RecordingView {
public:
    using RecordingView::RecordingView;
    DragOperations answer = DragOperationGeneric;
    QStringList received;
    DragOperations draggingEntered(DraggingInfo&) override {
        received << "entered";
        return answer;
    }
    DragOperations draggingUpdated(DraggingInfo&) override {
        received << "updated";
        return answer;
    }
    void draggingExited(DraggingInfo*) override { received << "exited"; }
    bool performDragOperation(DraggingInfo& info) override {
        // Reads the dragged text from the pasteboard, so the entry shows that the data arrived; if
        // the type is absent, the entry is just "perform ".
        received << ("perform " +
                     info.draggingPasteboard()->stringForType(PasteboardType::NoteGuid).value_or(""));
        return true;
    }
    void draggingEnded(DraggingInfo&) override { received << "ended"; }
};

} // namespace

TEST(WindowDragTest, DropsReachTheViewRegisteredForTheDraggedType) {
    // Needed by the views' constructor; this test looks only at each view's received list.
    Log log;
    auto window = std::make_shared<Window>(Rect{0, 0, 300, 100});
    auto left = std::make_shared<DropView>(log, QStringLiteral("left"), Rect{0, 0, 100, 100});
    auto right = std::make_shared<DropView>(log, QStringLiteral("right"), Rect{200, 0, 100, 100});
    auto inner = std::make_shared<View>(Rect{10, 10, 20, 20}); // not registered: its superview receives
    left->addSubview(inner);
    left->registerForDraggedTypes({PasteboardType::NoteGuid});
    right->registerForDraggedTypes({PasteboardType::String});
    window->contentView()->addSubview(left);
    window->contentView()->addSubview(right);

    auto pasteboard = Pasteboard::pasteboardWithUniqueName();
    pasteboard->setString(QStringLiteral("G1"), PasteboardType::NoteGuid);
    // (15, 15) is over inner, so the generic answer can only come from its superview, left.
    DraggingInfo info(pasteboard, {15, 15}, DragOperationEvery);
    EXPECT_EQ(window->draggingEntered(info), DragOperationGeneric);
    info.setDraggingLocation({50, 50});
    window->draggingUpdated(info);
    // right is registered for strings only, so no view takes the drag here: left hears exited and
    // right hears nothing.
    info.setDraggingLocation({250, 50}); // over a view that wants another type
    EXPECT_EQ(window->draggingUpdated(info), DragOperationNone);
    // Coming back counts as a new entry: the window is told of an update, but left hears entered.
    info.setDraggingLocation({60, 50});
    window->draggingUpdated(info);
    EXPECT_TRUE(window->performDragOperation(info));
    EXPECT_EQ(left->received,
              (QStringList{"entered", "updated", "exited", "entered", "perform G1", "ended"}));
    EXPECT_TRUE(right->received.isEmpty());

    // A destination that answered none is not asked to perform.
    left->received.clear();
    left->answer = DragOperationNone;
    // The location is still (60, 50), so left is asked again and now declines. The drop then
    // fails, and left gets exited in place of perform and ended.
    window->draggingEntered(info);
    EXPECT_FALSE(window->performDragOperation(info));
    EXPECT_EQ(left->received, (QStringList{"entered", "exited"}));
}

#include "Platform/UI/EventLoop.h"

#include <QApplication>
#include <QTimer>

// A quit request ends the event loop whatever windows are open: a window
// that closes through its own model must not read as one that refused.
TEST(EventLoopQuitTest, QuitEndsTheLoopWithSeveralWindowsOpen) {
    // Holds the windows open for the whole run of the loop, so the quit has to end it with all
    // three still shown.
    std::vector<std::shared_ptr<Window>> windows;
    for (int i = 0; i < 3; ++i) {
        windows.push_back(std::make_shared<Window>(Rect{double(10 * i), 0, 100, 100}));
        windows.back()->makeKeyAndOrderFront();
    }
    // A zero timer fires only from a running event loop, so the request arrives after exec has
    // started.
    QTimer::singleShot(0, [] { EventLoop::quit(); });
    // Only a guard against a quit that is ignored: the loop ends long before.
    QTimer::singleShot(5000, [] { QApplication::exit(3); });
    // The exit code tells the two ways out apart: 0 for the quit, 3 for the guard.
    EXPECT_EQ(QApplication::exec(), 0) << "the quit was ignored";
    for (const auto& window : windows)
        window->close();
}
