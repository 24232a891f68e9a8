/*
 * Tests popovers, alerts and file panels without a user. The popover tests send mouse and key
 * events through the shared Application, then look at the windows and at the calls the delegate
 * recorded. Alerts and panels take their answers from a static modal handler that the test
 * installs. That handler can refer to the test's locals and would stay set after them, so the
 * alert and panel tests clear it at their end.
 */
#include "Platform/UI/Alert.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/SavePanel.h"
#include "Platform/UI/ViewController.h"
#include "Platform/UI/Window.h"

#include "tests/Platform/UI/Recorder.h"

#include <gtest/gtest.h>

#include <memory>

using namespace plat;
using namespace plat::test;

namespace {

// The expected frames in the tests come from these rectangles: the window at (100, 100) plus the
// anchor at (50, 40) puts the anchor's corner at (150, 140) on the screen. That sum needs the
// content view to start at the window's corner, so the main menu is turned off.
struct PopoverFixture : testing::Test {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect{100, 100, 400, 300});
    std::shared_ptr<View> anchor_view = std::make_shared<View>(Rect{50, 40, 80, 20});
    std::shared_ptr<ViewController> content = std::make_shared<ViewController>();
    std::shared_ptr<Popover> popover = std::make_shared<Popover>();

    PopoverFixture() {
        window->setShowsMainMenu(false);
        window->contentView()->addSubview(anchor_view);
        window->makeKeyAndOrderFront();
        content->setPreferredContentSize({200, 120});
        popover->setContentViewController(content);
        popover->setBehavior(Popover::Behavior::Transient);
    }
    // One test closes the window itself, so this can be the second close of the same window.
    ~PopoverFixture() override { window->close(); }

    // The point is in the coordinates of the window passed in, not of the screen. Going through
    // the Application lets it see the click before a view does, as the popover's closing depends
    // on clicks in another window.
    void press(Window& w, Point p) {
        Application::shared().sendEvent(Event::mouseEvent(EventType::LeftMouseDown, p, 0, 1, &w));
        Application::shared().sendEvent(Event::mouseEvent(EventType::LeftMouseUp, p, 0, 1, &w));
    }
};

struct Watch : PopoverDelegate {
    QStringList calls;
    bool allow = true;
    void popoverWillShow(Popover&) override { calls << "willShow"; }
    void popoverDidShow(Popover&) override { calls << "didShow"; }
    // The question is recorded whatever the answer, so a refused close leaves a "shouldClose" with
    // no "willClose" after it.
    bool popoverShouldClose(Popover&) override {
        calls << "shouldClose";
        return allow;
    }
    void popoverWillClose(Popover&) override { calls << "willClose"; }
    void popoverDidClose(Popover&) override { calls << "didClose"; }
};

} // namespace

TEST_F(PopoverFixture, ATransientPopoverClosesOnAClickOutsideIt) {
    auto watch = std::make_shared<Watch>();
    popover->setDelegate(watch);
    // MaxY asks for the side below the anchor. The anchor's centre is at x 190, so a width of 200
    // starts at 190 - 100 = 90, and the top is the anchor's bottom, 160, plus a gap of 4.
    popover->showRelativeToRect(anchor_view->bounds(), anchor_view.get(), RectEdge::MaxY);
    ASSERT_TRUE(popover->isShown());
    // This pointer keeps the popover's window alive after the popover closes, so its visibility
    // can still be asked.
    auto child = popover->window();
    // Below the anchor, centred on it: anchor at (150, 140)-(230, 160) on the screen.
    EXPECT_EQ(child->frame(), (Rect{190 - 100, 164, 200, 120}));
    EXPECT_EQ(child->parentWindow(), window.get());
    EXPECT_TRUE(child->isKeyWindow());

    press(*child, {10, 10}); // inside: stays
    EXPECT_TRUE(popover->isShown());
    // On the screen this is (400, 350), clear of the popover, which covers x 90 to 290 and y 164
    // to 284.
    press(*window, {300, 250}); // outside
    EXPECT_FALSE(popover->isShown());
    EXPECT_FALSE(child->isVisible());
    EXPECT_TRUE(window->childWindows().empty());
    // One "shouldClose" in the list shows that the click inside did not even ask the delegate.
    EXPECT_EQ(watch->calls, (QStringList{"willShow", "didShow", "shouldClose", "willClose", "didClose"}));
}

TEST_F(PopoverFixture, EscapeAndTheDelegateDecideOtherCloses) {
    auto watch = std::make_shared<Watch>();
    watch->allow = false;
    popover->setDelegate(watch);
    // Left of a rectangle near the screen's left edge there is no room: the
    // popover goes to the right instead.
    popover->showRelativeToRect({0, 0, 10, 10}, anchor_view.get(), RectEdge::MinX);
    // On the left the popover would start at 150 - 4 - 200 = -54, off the screen.
    EXPECT_EQ(popover->window()->frame().x(), 150 + 10 + 4);
    popover->close();
    popover->showRelativeToRect({300, 0, 10, 10}, anchor_view.get(), RectEdge::MinX);
    auto child = popover->window();
    // The rectangle starts at 150 + 300 = 450 on the screen, so the popover runs from 246 to 446
    // and the left side asked for has room.
    EXPECT_EQ(child->frame().max_x(), 450 - 4) << "left of the anchor";
    press(*window, {300, 250});
    EXPECT_TRUE(popover->isShown()) << "the delegate refused";
    watch->allow = true;
    Application::shared().sendEvent(Event::keyEvent(EventType::KeyDown, KeyCode::Escape,
                                                    QStringLiteral("\x1b"), 0, {}, false, child.get()));
    EXPECT_FALSE(popover->isShown());

    // An application-defined popover ignores outside clicks, and goes with
    // its parent window.
    popover->setBehavior(Popover::Behavior::ApplicationDefined);
    popover->showRelativeToRect({0, 0, 10, 10}, anchor_view.get(), RectEdge::MaxY);
    // The same click closed the transient popover in the test above.
    press(*window, {300, 250});
    EXPECT_TRUE(popover->isShown());
    window->close();
    EXPECT_FALSE(popover->isShown());
}

TEST(AlertTest, ButtonsAnswerTheirTagsModallyAndAsSheets) {
    Alert alert;
    alert.setMessageText(QStringLiteral("Delete the note?"));
    auto del = alert.addButtonWithTitle(QStringLiteral("Delete"));
    auto cancel = alert.addButtonWithTitle(QStringLiteral("Cancel"));
    auto keep = alert.addButtonWithTitle(QStringLiteral("Continue"));
    keep->setTag(ModalResponse::Continue); // a custom answer
    // Tags follow the order in which buttons are added, and the tag is what a run answers, so
    // changing the third button's tag changes its answer.
    EXPECT_EQ(del->tag(), ModalResponse::FirstButton);
    EXPECT_EQ(cancel->tag(), ModalResponse::SecondButton);
    EXPECT_EQ(del->keyEquivalent(), QStringLiteral("\r"));
    EXPECT_EQ(cancel->keyEquivalent(), QStringLiteral("\x1b"));

    QString shown;
    // Stands in for the user and presses the last button, whose tag was set to Continue above. It
    // writes to a local, so it must be cleared before the test returns.
    Alert::setModalHandler([&](const Alert& a) {
        shown = a.messageText();
        return a.buttons().back()->tag();
    });
    EXPECT_EQ(alert.runModal(), ModalResponse::Continue);
    EXPECT_EQ(shown, QStringLiteral("Delete the note?"));

    // A sheet whose completion ends a modal run: the run answers the code
    // even when the answer came before the run began.
    auto window = std::make_shared<Window>(Rect{0, 0, 300, 200});
    alert.beginSheetModalForWindow(window.get(),
                                   [](int code) { Application::shared().stopModalWithCode(code); });
    EXPECT_EQ(Application::shared().runModalForWindow(window.get()), ModalResponse::Continue);
    Alert::setModalHandler(nullptr);
}

TEST(SavePanelTest, TheAllowedExtensionIsAddedToTheChosenName) {
    SavePanel panel;
    // The first type is the one added when the name has none of those allowed. "Note.MD" counts as
    // having one, since case is ignored; in "v1.2" the ending "2" is not allowed, so the name
    // becomes "v1.2.md".
    panel.setAllowedFileTypes({QStringLiteral("md"), QStringLiteral("txt")});
    struct Row {
        QString chosen;
        QString expected;
    } rows[] = {
        {"/home/u/Note", "/home/u/Note.md"},
        {"/home/u/Note.txt", "/home/u/Note.txt"},
        {"/home/u/Note.MD", "/home/u/Note.MD"},
        {"/home/u/v1.2", "/home/u/v1.2.md"},
    };
    for (const auto& row : rows) {
        SavePanel::setModalHandler([&](SavePanel& p) {
            p.setPaths({row.chosen});
            return ModalResponse::OK;
        });
        EXPECT_EQ(panel.runModal(), ModalResponse::OK);
        EXPECT_EQ(panel.path(), row.expected);
    }
    // The handler does set a path, so the empty result shows that Cancel discards it, along with
    // the path left from the last row.
    SavePanel::setModalHandler([](SavePanel& p) {
        p.setPaths({QStringLiteral("/tmp/x")});
        return ModalResponse::Cancel;
    });
    EXPECT_EQ(panel.runModal(), ModalResponse::Cancel);
    EXPECT_TRUE(panel.path().isEmpty()) << "nothing chosen after Cancel";

    OpenPanel open;
    open.setAllowsMultipleSelection(true);
    // The handler set on SavePanel answers for open panels too.
    SavePanel::setModalHandler([](SavePanel& p) {
        p.setPaths({QStringLiteral("/a/b"), QStringLiteral("/a/c")});
        return ModalResponse::OK;
    });
    EXPECT_EQ(open.runModal(), ModalResponse::OK);
    EXPECT_EQ(open.paths(), (QStringList{"/a/b", "/a/c"})) << "open panels keep names as chosen";
    SavePanel::setModalHandler(nullptr);
}
