/*
 * Drives view controllers and windows through their public calls and checks what comes back:
 * logged lifecycle calls, frames, parent links, posted notifications, cursors and tool tips. The
 * recording controllers append to a Log that the test owns and empties between phases, so each
 * expected list covers just the steps since the last clear. The application and the notification
 * center are shared by the whole process, which is why shown windows are closed and observers
 * removed before a test returns. Geometry is given in window coordinates unless a call belongs to
 * a view.
 */
#include "Platform/UI/ViewController.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include "tests/Platform/UI/Recorder.h"

#include <gtest/gtest.h>

#include <memory>

using namespace plat;
using namespace plat::test;

TEST(ViewControllerTest, ViewLoadsOnceOnFirstUseAndAppearsWithItsWindow) {
    Log log;
    auto controller = std::make_shared<RecordingController>(log, QStringLiteral("vc"));
    EXPECT_FALSE(controller->isViewLoaded());
    // The first call builds the view, logging loadView before viewDidLoad; the second returns the
    // same object and logs nothing.
    auto view = controller->view();
    EXPECT_EQ(controller->view(), view);
    EXPECT_EQ(log.calls, (QStringList{"vc.loadView", "vc.viewDidLoad"}));
    log.calls.clear();

    auto window = std::make_shared<Window>(Rect{0, 0, 200, 100});
    window->setContentViewController(controller);
    EXPECT_EQ(view->frame().size, (Size{200, 100})) << "the content view fills the window";
    window->makeKeyAndOrderFront();
    // The first layout pass already runs while the window is being shown, between viewWillAppear
    // and viewDidAppear, so this call adds no entry. The second viewDidLayout comes from the
    // resize that follows.
    window->layoutIfNeeded();
    window->setFrame({0, 0, 300, 100});
    window->layoutIfNeeded();
    window->orderOut();
    EXPECT_EQ(log.calls, (QStringList{"vc.viewWillAppear", "vc.viewDidLayout", "vc.viewDidAppear",
                                      "vc.viewDidLayout", "vc.viewWillDisappear", "vc.viewDidDisappear"}));

    // A controller's view added to a shown window appears then.
    window->makeKeyAndOrderFront();
    auto child = std::make_shared<RecordingController>(log, QStringLiteral("child"));
    // Loads the child's view before the log is cleared, keeping child.loadView and
    // child.viewDidLoad out of the list below.
    child->view();
    log.calls.clear();
    view->addSubview(child->view());
    child->view()->removeFromSuperview();
    EXPECT_EQ(log.calls, (QStringList{"child.viewWillAppear", "child.viewDidAppear",
                                      "child.viewWillDisappear", "child.viewDidDisappear"}));
    window->close();
}

TEST(ViewControllerTest, ChildrenKeepTheirOrderAndParent) {
    Log log;
    auto parent = std::make_shared<ViewController>();
    auto a = std::make_shared<ViewController>();
    auto b = std::make_shared<ViewController>();
    auto c = std::make_shared<ViewController>();
    parent->addChildViewController(a);
    parent->addChildViewController(b);
    // Index 0 puts c in front of the existing children: a, b becomes c, a, b. Taking b out later
    // leaves c, a.
    parent->insertChildViewController(c, 0);
    ASSERT_EQ(parent->childViewControllers().size(), 3u);
    EXPECT_EQ(parent->childViewControllers()[0], c);
    EXPECT_EQ(a->parentViewController(), parent.get());
    b->removeFromParentViewController();
    EXPECT_EQ(b->parentViewController(), nullptr);
    EXPECT_EQ(parent->childViewControllers(), (std::vector<std::shared_ptr<ViewController>>{c, a}));
    // Adding to another parent moves it.
    auto other = std::make_shared<ViewController>();
    // No removal from the old parent is needed first: a leaves it here, so that parent keeps only
    // c.
    other->addChildViewController(a);
    EXPECT_EQ(parent->childViewControllers().size(), 1u);
    EXPECT_EQ(a->parentViewController(), other.get());
}

TEST(ViewControllerTest, SheetsArePresentedOverTheWindowAndDismissed) {
    auto window = std::make_shared<Window>(Rect{100, 100, 600, 400});
    auto main = std::make_shared<ViewController>();
    window->setContentViewController(main);
    window->makeKeyAndOrderFront();
    auto sheet_content = std::make_shared<ViewController>();
    sheet_content->setPreferredContentSize({300, 150});

    main->presentViewControllerAsSheet(sheet_content);
    auto sheet = window->attachedSheet();
    ASSERT_NE(sheet, nullptr);
    // x is 100 + (600 - 300) / 2 = 250, y is the window's own top edge at 100, and the size is the
    // content's preferred 300 by 150.
    EXPECT_EQ(sheet->frame(), (Rect{250, 100, 300, 150})) << "centred at the top of the window";
    EXPECT_EQ(sheet->contentViewController(), sheet_content);
    EXPECT_TRUE(sheet->isKeyWindow());
    EXPECT_EQ(sheet_content->presentingViewController(), main.get());

    // Dismissal is asked of the presented controller, not of its presenter. The local sheet
    // pointer keeps the window object alive, so its visibility can still be checked once it is
    // detached.
    sheet_content->dismissController();
    EXPECT_EQ(window->attachedSheet(), nullptr);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_TRUE(main->presentedViewControllers().empty());

    // Closing the sheet's window ends the presentation too.
    main->presentViewControllerAsSheet(sheet_content);
    // The same content controller is presented a second time, so a dismissal must leave it fit for
    // reuse. Closing the window directly has to clear the links on both sides, just as
    // dismissController does.
    window->attachedSheet()->close();
    EXPECT_TRUE(main->presentedViewControllers().empty());
    EXPECT_EQ(sheet_content->presentationWindow(), nullptr);
    window->close();
}

TEST(WindowNotificationTest, ChangesArePostedWithTheWindowAsObject) {
    auto window = std::make_shared<Window>(Rect{0, 0, 200, 100});
    auto other = std::make_shared<Window>(Rect{0, 0, 200, 100});
    QStringList got;
    auto& center = NotificationCenter::shared();
    std::vector<ObserverToken> tokens;
    // One observer is added per name, each limited to notifications whose object is this window.
    // The tokens are kept because they are the only handle for removal.
    for (const QString& name :
         {WindowDidResizeNotification, WindowDidMoveNotification, WindowWillCloseNotification,
          WindowDidBecomeKeyNotification, WindowDidEnterFullScreenNotification})
        tokens.push_back(center.add_observer(
            name, [&got](const Notification& n) { got << n.name; }, Value(window)));

    window->makeKeyAndOrderFront();
    // Changes both origin and size, so a filter that ignored the object would add a move and a
    // resize to the list.
    other->setFrame({5, 5, 10, 10}); // another window: not observed
    // Only the origin differs here and only the width in the next call, so each yields exactly one
    // notification.
    window->setFrame({10, 0, 200, 100});
    window->setFrame({10, 0, 250, 100});
    // Entering full screen is expected to add its own notification only, with no extra move or
    // resize.
    window->toggleFullScreen();
    EXPECT_TRUE(window->isFullScreen());
    window->close();
    EXPECT_EQ(got, (QStringList{WindowDidBecomeKeyNotification, WindowDidMoveNotification,
                                WindowDidResizeNotification, WindowDidEnterFullScreenNotification,
                                WindowWillCloseNotification}));
    // The callbacks hold a reference to the local list, so they must be gone before it is
    // destroyed.
    for (auto t : tokens)
        center.remove_observer(t);
}

TEST(WindowNotificationTest, ChildWindowsMoveWithTheirParent) {
    auto parent = std::make_shared<Window>(Rect{100, 100, 400, 300});
    auto child = std::make_shared<Window>(Rect{150, 150, 50, 50}, WindowStyleBorderless);
    parent->addChildWindow(child);
    // The child moves by the same offset as the parent: (120 - 100, 90 - 100) is (20, -10), taking
    // (150, 150) to (170, 140). Once detached it stays there when the parent moves again.
    parent->setFrameOrigin({120, 90});
    EXPECT_EQ(child->frame().origin, (Point{170, 140}));
    parent->removeChildWindow(child.get());
    parent->setFrameOrigin({0, 0});
    EXPECT_EQ(child->frame().origin, (Point{170, 140}));
}

namespace {

class CursorView : public View {
public:
    using View::View;
    Cursor cursor = Cursor::IBeamCursor();
    // The rectangle is in the view's own coordinates. The cursor member is read only when this
    // runs, so assigning it later has no effect until the rectangles are rebuilt.
    void resetCursorRects() override { addCursorRect({0, 0, 20, 20}, cursor); }
};

// Joins the registered data with the x it is given, so one string shows both which data arrived
// and in whose coordinates the point was. The data must hold a QString, or any_cast throws.
struct TipOwner : ToolTipOwner {
    QString stringForToolTip(View&, int, Point p, const std::any& data) override {
        return std::any_cast<QString>(data) + QString::number(int(p.x));
    }
};

} // namespace

TEST(WindowNotificationTest, CursorRectsAndToolTipsAnswerForAPoint) {
    auto window = std::make_shared<Window>(Rect{0, 0, 200, 100});
    auto view = std::make_shared<CursorView>(Rect{10, 10, 100, 50});
    window->contentView()->addSubview(view);
    // The view starts at (10, 10), so this is (5, 5) inside its 20 by 20 rectangle. The next point
    // is (40, 40), still in the view but outside the rectangle, hence no cursor.
    EXPECT_EQ(window->cursorAtPoint({15, 15}), Cursor::IBeamCursor());
    EXPECT_FALSE(window->cursorAtPoint({50, 50}).has_value());
    // Rebuilt only when invalidated.
    view->cursor = Cursor::pointingHandCursor();
    EXPECT_EQ(window->cursorAtPoint({15, 15}), Cursor::IBeamCursor());
    window->invalidateCursorRectsForView(view.get());
    EXPECT_EQ(window->cursorAtPoint({15, 15}), Cursor::pointingHandCursor());

    auto owner = std::make_shared<TipOwner>();
    view->setToolTip(QStringLiteral("whole view"));
    // In window terms the rectangle starts at x 60, so (70, 20) is (60, 10) in the view and gives
    // "row at 60". At (20, 20) the pointer is left of it and the view's own tip answers.
    const int tag = view->addToolTipRect({50, 0, 50, 50}, owner, QStringLiteral("row at "));
    EXPECT_EQ(window->toolTipAtPoint({70, 20}), QStringLiteral("row at 60"));
    EXPECT_EQ(window->toolTipAtPoint({20, 20}), QStringLiteral("whole view"));
    view->removeToolTip(tag);
    EXPECT_EQ(window->toolTipAtPoint({70, 20}), QStringLiteral("whole view"));
    view->setToolTip({});
    EXPECT_TRUE(window->toolTipAtPoint({70, 20}).isEmpty());
}

TEST(WindowNotificationTest, BackingChangesReachEveryView) {
    struct ScaleView : View {
        int changes = 0;
        void viewDidChangeBackingProperties() override { ++changes; }
    };
    auto window = std::make_shared<Window>(Rect{0, 0, 100, 100});
    auto outer = std::make_shared<ScaleView>();
    auto inner = std::make_shared<ScaleView>();
    window->contentView()->addSubview(outer);
    outer->addSubview(inner);
    // The counters are not reset after the views are added, so a count of 1 also means that
    // joining the window reports no change.
    window->backingPropertiesDidChange();
    EXPECT_EQ(outer->changes, 1);
    EXPECT_EQ(inner->changes, 1);
    // The real factor varies with the display, so only its sign is checked.
    EXPECT_GT(inner->backingScaleFactor(), 0);
}
