// Popover windows: sizes, keyboard moves through the suggestions, and a
// window that opens at its anchor beside the note's window, keeps the
// editor's keyboard, and closes on outside clicks, Escape, loss of focus and
// the note window's closing.

#include "Orvane/Core/Views/KLPDocViewController.h"
#include "Orvane/Core/Views/KLPPopOverWindowController.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/View.h"
#include "tests/Orvane/Support/RecordingControllers.h"

#include <gtest/gtest.h>

using plat::Rect;

namespace {

// A table of suggestion rows.
class Rows : public plat::TableViewDataSource {
public:
    int count = 0;
    int numberOfRowsInTableView(plat::TableView&) override { return count; }
    std::shared_ptr<plat::View> tableView_viewForRow(plat::TableView&, int) override {
        return std::make_shared<plat::View>();
    }
};

// A popover content controller with a fixed number of rows. The base class does the selecting and
// reaches the table through the overridden table_view(). The table is made with the object, so the
// rows can be tested without loading the view.
class Suggestions : public KLPPopOverViewController {
public:
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<plat::TableView> table = std::make_shared<plat::TableView>(Rect{0, 0, 200, 200});
    Suggestions(int count) {
        // The row count and the data source are in place before the reload, so the table sees the
        // right number of rows from the start.
        rows->count = count;
        table->setDataSource(rows);
        table->reloadData();
    }
    std::shared_ptr<plat::TableView> table_view() const override { return table; }
    // Runs when the view is loaded and only then puts the table into it.
    void load_controller_interface() override { view()->addSubview(table); }
};

// A view that counts the presses it receives.
class ClickView : public plat::View {
public:
    using plat::View::View;
    int downs = 0;
    // Needed so that the window can make this view its first responder; the tests check that it
    // keeps that role while the popover is open.
    bool acceptsFirstResponder() const override { return true; }
    void mouseDown(const plat::Event&) override { ++downs; }
};

TEST(KLPPopOverViewController, KeyboardMovesThroughTheRows) {
    Suggestions suggestions(3);
    EXPECT_EQ(suggestions.row_suggestion_height(), 22);
    suggestions.select_next_row();
    EXPECT_EQ(suggestions.table->selectedRow(), 0) << "no selection: the first row";
    EXPECT_TRUE(suggestions.external_selection());
    // With three rows the selection goes from 0 to 1, then 2, and the third call has nowhere to
    // go. It neither wraps round nor clears the selection.
    suggestions.select_next_row();
    suggestions.select_next_row();
    suggestions.select_next_row();
    EXPECT_EQ(suggestions.table->selectedRow(), 2) << "stays on the last row";

    suggestions.select_row(0);
    // The flag is cleared by hand so that a move which changes nothing can be told from one that
    // sets it again.
    suggestions.setExternal_selection(false);
    suggestions.select_prev_row();
    EXPECT_EQ(suggestions.table->selectedRow(), 0) << "the first row keeps the selection";
    EXPECT_FALSE(suggestions.external_selection()) << "and leaves the flag alone";
    // Row 7 does not exist in a table of three, so the selection stays as it was.
    suggestions.select_row(7);
    EXPECT_EQ(suggestions.table->selectedRow(), 0);

    KLPPopOverViewController bare;
    bare.select_next_row(); // no table: nothing
    EXPECT_FALSE(bare.external_selection());
}

// A note window with a focused text view, and a popover wired to it through the recording document
// controller. Each test builds its own, and the window is closed when the fixture goes away.
struct NoteWindow {
    std::shared_ptr<RecordingDocumentController> document = std::make_shared<RecordingDocumentController>();
    std::shared_ptr<plat::Window> window =
        std::make_shared<plat::Window>(Rect{100, 100, 600, 400}, plat::WindowStyleStandard);
    std::shared_ptr<ClickView> text = std::make_shared<ClickView>(Rect{0, 0, 600, 400});
    std::shared_ptr<KLPPopOverWindowController> popover;
    std::shared_ptr<Suggestions> suggestions = std::make_shared<Suggestions>(5);

    NoteWindow() {
        window->setShowsMainMenu(false);
        window->contentView()->addSubview(text);
        window->makeKeyAndOrderFront();
        window->makeFirstResponder(text.get());
        // The popover is never handed the window directly. It finds its parent through the
        // document controller, so this has to be set before anything is shown.
        document->main_window = window;
        popover = std::make_shared<KLPPopOverWindowController>();
        popover->setDocument_controller_proxy(document);
        popover->window()->setContentViewController(suggestions);
    }
    ~NoteWindow() {
        // One test closes and resets the window itself, so there may be nothing left to close.
        if (window)
            window->close();
    }
    // The anchor rectangles are relative to the content area, so expected screen positions start
    // from here and not from the corner of the window's frame.
    plat::Point content_origin() const { return window->contentRectForFrameRect(window->frame()).origin; }
    // Sends the press and the release through the application, as event monitors see only what
    // passes there. Calling mouseDown on the view would bypass the popover's monitor.
    void click(plat::Window& in, plat::Point point) {
        plat::Application::shared().sendEvent(
            plat::Event::mouseEvent(plat::EventType::LeftMouseDown, point, 0, 1, &in));
        plat::Application::shared().sendEvent(
            plat::Event::mouseEvent(plat::EventType::LeftMouseUp, point, 0, 1, &in));
    }
};

TEST(KLPPopOverWindowController, SizesFollowTheRows) {
    NoteWindow note;
    // The height is 22 for each row plus 10: five rows give 120, three give 76, and none leaves
    // the bare 10.
    EXPECT_EQ(note.popover->window_size(5), (plat::Size{200, 120}));
    EXPECT_EQ(note.popover->altezza_window(0), 10);
    note.popover->update_window_size(3);
    EXPECT_EQ(note.suggestions->preferredContentSize(), (plat::Size{200, 76}));
    EXPECT_EQ(note.popover->parent_window(), note.window);
    EXPECT_EQ(note.popover->view_controller(), note.suggestions);
}

TEST(KLPPopOverWindowController, OpensAtItsAnchorWithoutTakingTheKeyboard) {
    NoteWindow note;
    ASSERT_TRUE(note.popover->show_below_rect({40, 60, 30, 18}, 5));
    const auto window = note.popover->window();
    EXPECT_TRUE(note.popover->is_showing());
    EXPECT_TRUE(window->isVisible());
    const plat::Point origin = note.content_origin();
    // The popover's top edge lies at the bottom of the anchor, 60 + 18 = 78 below the content
    // origin, and its left edge lines up with the anchor's at 40. Five rows make it 120 high.
    EXPECT_EQ(window->frame(), (Rect{origin.x + 40, origin.y + 78, 200, 120}));
    EXPECT_EQ(window->parentWindow(), note.window.get()) << "a child window follows its parent";
    EXPECT_TRUE(note.window->isKeyWindow()) << "the editor keeps the keyboard";
    EXPECT_EQ(note.window->firstResponder(), note.text.get());

    // It follows the note's window.
    note.window->setFrameOrigin({150, 120});
    EXPECT_EQ(window->parentWindow(), note.window.get());

    // A click inside the popover leaves it open.
    note.click(*window, {10, 10});
    EXPECT_TRUE(note.popover->is_showing());
    EXPECT_TRUE(note.window->isKeyWindow()) << "a click in the popover leaves the keyboard where it was";
    EXPECT_EQ(note.window->firstResponder(), note.text.get());

    // Nothing to show closes it.
    EXPECT_FALSE(note.popover->show_below_rect({0, 0, 1, 1}, 0));
    EXPECT_FALSE(note.popover->is_showing());
    EXPECT_FALSE(window->isVisible());
}

TEST(KLPPopOverWindowController, AClickInTheNoteClosesItAndStillReachesTheText) {
    NoteWindow note;
    ASSERT_TRUE(note.popover->show_below_rect({40, 60, 30, 18}, 5));
    // The point lies outside the popover but inside the text view. The monitor has to close the
    // popover and still let the event through, which the count of one press shows.
    note.click(*note.window, {300, 300});
    EXPECT_FALSE(note.popover->is_showing());
    EXPECT_FALSE(note.popover->window()->isVisible());
    EXPECT_EQ(note.text->downs, 1);
    // Zero means that no monitor is installed. A monitor that outlived the popover would go on
    // reacting to clicks.
    EXPECT_EQ(note.popover->localMouseDownEventMonitor(), 0) << "monitors only while showing";
    EXPECT_FALSE(note.popover->has_lost_focus_observer());
    EXPECT_TRUE(note.window->childWindows().empty());
}

TEST(KLPPopOverWindowController, EscapeClosesItAndGoesNoFurther) {
    NoteWindow note;
    ASSERT_TRUE(note.popover->show_below_rect({40, 60, 30, 18}, 5));
    int escapes_seen = 0;
    // The spy is added after the popover has opened, so the popover's own monitor is already in
    // place and is expected to see events first. An Escape that it swallows must not reach the
    // spy. The spy returns the event unchanged, so it does not alter what it watches.
    const int spy = plat::Application::shared().addLocalMonitorForEvents(
        plat::event_mask(plat::EventType::KeyDown), [&](const plat::Event& e) -> std::optional<plat::Event> {
            if (e.keyCode() == plat::KeyCode::Escape)
                ++escapes_seen;
            return e;
        });
    const auto key = [&](int code, const QString& text) {
        plat::Application::shared().sendEvent(
            plat::Event::keyEvent(plat::EventType::KeyDown, code, text, 0, text, false, note.window.get()));
    };
    // An ordinary key must neither close the popover nor be taken for one of its own.
    key(plat::KeyCode::A, QStringLiteral("a"));
    EXPECT_TRUE(note.popover->is_showing()) << "typing goes on";
    key(plat::KeyCode::Escape, QStringLiteral("\x1b"));
    EXPECT_FALSE(note.popover->is_showing());
    EXPECT_EQ(escapes_seen, 0) << "the Escape was the popover's";
    key(plat::KeyCode::Escape, QStringLiteral("\x1b"));
    EXPECT_EQ(escapes_seen, 1) << "once closed, Escape is the editor's again";
    // The application is shared between tests and the spy refers to a local counter, so leaving it
    // installed would let later key events write to a dead variable.
    plat::Application::shared().removeMonitor(spy);
}

TEST(KLPPopOverWindowController, LosingFocusOrClosingTheNoteWindowClosesIt) {
    {
        NoteWindow note;
        ASSERT_TRUE(note.popover->show_below_rect({0, 0, 10, 10}, 2));
        auto other = std::make_shared<plat::Window>(Rect{0, 0, 100, 100});
        // Making another window key takes that status from the note window, and this loss is what
        // closes the popover.
        other->makeKeyAndOrderFront();
        EXPECT_FALSE(note.popover->is_showing()) << "the note window resigned key";
        other->close();
    }
    {
        NoteWindow note;
        ASSERT_TRUE(note.popover->show_below_rect({0, 0, 10, 10}, 2));
        note.window->close();
        EXPECT_FALSE(note.popover->is_showing());
        // Both the fixture's and the document's reference are dropped, so the popover can no
        // longer find a parent and has to refuse to show.
        note.window.reset();
        note.document->main_window.reset();
        // Closing again, showing again and going away stay harmless.
        note.popover->cancel_monitor();
        EXPECT_FALSE(note.popover->show_below_rect({0, 0, 10, 10}, 2)) << "no note window";
        // Destroys the popover while it is already closed and its parent window is gone, so its
        // cleanup must not depend on either.
        note.popover.reset();
    }
}

TEST(KLPPopOverWindowController, CancelWhileHiddenChangesNothing) {
    NoteWindow note;
    // A cancel with nothing on screen must not leave the cancelling flag set, and must not touch
    // the note window, which stays visible and key.
    note.popover->cancel_monitor();
    EXPECT_FALSE(note.popover->is_showing());
    EXPECT_FALSE(note.popover->cancelling());
    EXPECT_EQ(note.popover->localMouseDownEventMonitor(), 0);
    EXPECT_TRUE(note.window->isVisible());
    EXPECT_TRUE(note.window->isKeyWindow());
}

} // namespace
