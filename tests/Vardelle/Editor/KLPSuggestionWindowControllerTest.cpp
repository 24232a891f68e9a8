// The tag suggestion window on its own: its size for the editor and the
// rows, its place on the screen, the key commands it answers, what a click
// and the automatic first-row selection choose, and the selected row's look.

#include "Vardelle/Editor/KLPSuggestionWindowController.h"
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Objects/KLPSuggestionObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/UI/Screen.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Editor/KLPSuggestionViewController.h"
#include "tests/Orvane/Support/RecordingControllers.h"

#include <gtest/gtest.h>

namespace {

using plat::Rect;

class RecordingChooser : public KLPSuggestionWindowControllerProtocol {
public:
    QStringList chosen;
    void suggestion_selected_tag(const std::shared_ptr<KLPTagObject>& tag) override { chosen << tag->name(); }
};

// Gives each suggestion a tag but no title, which is why a cell is later expected to show the
// tag's name. An empty list of names gives an empty list, the input that closes the window.
QList<std::shared_ptr<KLPSuggestionObject>> suggestions(const QStringList& names) {
    QList<std::shared_ptr<KLPSuggestionObject>> list;
    for (const QString& name : names) {
        auto suggestion = std::make_shared<KLPSuggestionObject>();
        suggestion->tag = std::make_shared<KLPTagObject>();
        suggestion->tag->setName(name);
        list << suggestion;
    }
    return list;
}

// Builds a fresh document, note window, controller and delegate for each test. The members are
// initialised in the order they are declared, so the document must stay above the controller
// created from it.
class SuggestionWindowTest : public ::testing::Test {
protected:
    SuggestionWindowTest() {
        document->main_window = note_window;
        note_window->makeKeyAndOrderFront();
        popover->setSuggestion_delegatex(chooser);
    }
    // Stops the monitor and closes the note window first, then runs the main queue so work still
    // queued is done while the members are alive.
    ~SuggestionWindowTest() override {
        popover->cancel_monitor();
        note_window->close();
        plat::MainQueue::shared().pump();
    }

    // A width of 0 removes the text view, which stands for a document without an editor.
    void set_editor_width(double width) {
        document->text_view = width > 0 ? KLPTextView::make({0, 0, width, 400}) : nullptr;
    }
    // Names the tags by row, so row 1 is "#tag1" and a chosen name tells which row it came from.
    // The main queue runs before returning, so callers see the window after its queued work.
    void show(Rect anchor, int rows) {
        QStringList names;
        for (int row = 0; row < rows; ++row)
            names << QStringLiteral("#tag%1").arg(row);
        popover->show_window_at_rect(anchor, suggestions(names));
        plat::MainQueue::shared().pump();
    }
    // Returns the controller's answer: true when it handled the command, false when the text view
    // should act on it.
    bool command(const char* selector) {
        return popover->suggestion_textView_doCommandBySelector(*text_view, QString::fromLatin1(selector));
    }
    int selected_row() const { return popover->suggestion_view_controller()->table_view()->selectedRow(); }

    std::shared_ptr<RecordingDocumentController> document = std::make_shared<RecordingDocumentController>();
    std::shared_ptr<plat::Window> note_window =
        std::make_shared<plat::Window>(Rect{100, 100, 600, 400}, plat::WindowStyleStandard);
    std::shared_ptr<KLPSuggestionWindowController> popover =
        KLPSuggestionWindowController::CreateSuggestionWindowController(document);
    std::shared_ptr<RecordingChooser> chooser = std::make_shared<RecordingChooser>();
    std::shared_ptr<KLPTextView> text_view = KLPTextView::make({0, 0, 600, 400});
};

TEST_F(SuggestionWindowTest, SizeFollowsTheEditorWidthAndTheRowCount) {
    // Width is the editor's less 48, held between 320 and 560: 500 gives 452, 300 would give 252
    // and is raised, 1000 would give 952 and is cut. Height is 34 a row plus 12, at least one row
    // and at most six: 3 rows give 114, 0 rows give 46, 10 rows give 216.
    const struct {
        double editor_width; // 0: no editor
        int rows;
        double width, height;
    } cases[] = {
        {0, 1, 320, 46},      {300, 1, 320, 46}, {500, 3, 452, 114},
        {1000, 10, 560, 216}, {500, 0, 452, 46}, {500, 6, 452, 216},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.editor_width << " wide, " << c.rows << " rows");
        set_editor_width(c.editor_width);
        const plat::Size size = popover->window_size(c.rows);
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
    }
}

// Below the tag and 10 points to its left; above it when the bottom of
// the visible frame is too near; never closer than 4 points to its edges.
TEST_F(SuggestionWindowTest, PlacementKeepsTheWindowInsideTheVisibleFrame) {
    const std::optional<plat::Screen> screen = plat::Screen::mainScreen();
    ASSERT_TRUE(screen);
    const Rect s = screen->visibleFrame();
    set_editor_width(500); // 452 wide
    // Two rows of 34 and the 12 of padding make 80, matching the two rows shown for each case.
    const double h = 2 * 34 + 12;
    // The y axis grows downward and the gap to the tag is 6 points: an anchor 100 down and 20 high
    // puts the window at 126. Near the bottom that would start at max_y - 14 and overflow, so the
    // window's lower edge goes 6 above the anchor's top at max_y - 40. At the left edge 2 - 10
    // falls outside the frame and becomes 4.
    const struct {
        const char* where;
        Rect anchor;
        double x, y;
    } cases[] = {
        {"middle", {s.x() + 100, s.y() + 100, 0, 20}, s.x() + 90, s.y() + 126},
        {"near the bottom", {s.x() + 100, s.max_y() - 40, 0, 20}, s.x() + 90, s.max_y() - 46 - h},
        {"near the right edge", {s.max_x() - 50, s.y() + 100, 0, 20}, s.max_x() - 452 - 4, s.y() + 126},
        {"at the left edge", {s.x() + 2, s.y() + 100, 0, 20}, s.x() + 4, s.y() + 126},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        show(c.anchor, 2);
        const Rect frame = popover->window()->frame();
        EXPECT_EQ(frame.x(), c.x);
        EXPECT_EQ(frame.y(), c.y);
        EXPECT_EQ(frame.width(), 452);
        EXPECT_EQ(frame.height(), h);
        EXPECT_EQ(popover->anchor_rect().y(), c.anchor.y());
    }
    // An update re-sizes the showing window for the new count.
    popover->update_suggestions(suggestions({"#a", "#b", "#c", "#d", "#e", "#f", "#g"}));
    // Seven rows would need 250 points, so the six-row limit applies on updates as well.
    EXPECT_EQ(popover->window()->frame().height(), 216);
}

// An empty list closes the window; updates do nothing while it is closed.
TEST_F(SuggestionWindowTest, AnEmptyListClosesAndUpdatesNeedAShowingWindow) {
    show({200, 200, 0, 20}, 2);
    ASSERT_TRUE(popover->is_showing());
    EXPECT_TRUE(popover->window()->isVisible());
    popover->show_window_at_rect({200, 200, 0, 20}, {});
    EXPECT_FALSE(popover->is_showing());
    EXPECT_FALSE(popover->window()->isVisible());
    // Closing must also detach the window from the note window it was attached to.
    EXPECT_EQ(popover->window()->parentWindow(), nullptr);

    popover->update_suggestions(suggestions({"#late"}));
    plat::MainQueue::shared().pump();
    EXPECT_FALSE(popover->is_showing());
    // Two is the count from the first show: neither the empty list nor the late update took its
    // place.
    EXPECT_EQ(popover->suggestion_view_controller()->suggestion_tags().size(), 2)
        << "the list was not replaced";
}

TEST_F(SuggestionWindowTest, KeyCommands) {
    show({200, 200, 0, 20}, 3);
    EXPECT_EQ(selected_row(), 0);
    EXPECT_TRUE(chooser->chosen.isEmpty()) << "the first row is selected, not chosen";

    // Three moves down from row 0 go to 1, 2 and again 2, since the selection stops at the end and
    // does not wrap. The command still counts as handled there, so the text view's caret stays
    // put.
    EXPECT_TRUE(command("moveDown:"));
    EXPECT_TRUE(command("moveDown:"));
    EXPECT_TRUE(command("moveDown:"));
    EXPECT_EQ(selected_row(), 2) << "the last row keeps the selection";
    EXPECT_TRUE(command("moveUp:"));
    EXPECT_EQ(selected_row(), 1);
    EXPECT_FALSE(command("deleteBackward:")) << "other commands belong to the text view";
    EXPECT_FALSE(command("insertText:"));
    EXPECT_TRUE(chooser->chosen.isEmpty());
    // Return hands over the tag of row 1, reached by the move up, and closes the window.
    EXPECT_TRUE(command("insertNewline:"));
    EXPECT_EQ(chooser->chosen, QStringList{"#tag1"});
    EXPECT_FALSE(popover->is_showing());

    for (const char* closing : {"moveLeft:", "moveRight:", "cancel:", "cancelOperation:"}) {
        SCOPED_TRACE(closing);
        show({200, 200, 0, 20}, 3);
        ASSERT_TRUE(popover->is_showing());
        EXPECT_TRUE(command(closing));
        EXPECT_FALSE(popover->is_showing());
    }
    // Still only the tag chosen with Return: the closing commands hand nothing to the delegate.
    EXPECT_EQ(chooser->chosen.size(), 1);

    // Without a selected row Return and Tab only close the list.
    show({200, 200, 0, 20}, 3);
    // Showing selects the first row by itself, so the selection has to be cleared to reach this
    // case.
    popover->suggestion_view_controller()->table_view()->deselectAll();
    EXPECT_TRUE(command("insertTab:"));
    EXPECT_FALSE(popover->is_showing());
    EXPECT_EQ(chooser->chosen.size(), 1);
}

// The selected row is a grey rounded highlight; a note with a colour adds a
// bar of it at the highlight's left edge.
TEST_F(SuggestionWindowTest, TheSelectedRowShowsTheNotesColourOnlyWhenItHasOne) {
    document->preference = std::make_shared<KLPPreferenceObject>();
    document->preference->setColor(std::nullopt);
    show({200, 200, 0, 20}, 2);
    const auto table = popover->suggestion_view_controller()->table_view();
    // The cast gives null for a missing row or another row class, which the assertion below
    // catches before either is used.
    const auto first = std::dynamic_pointer_cast<KLPSuggestionTableRowView>(table->viewAtRow(0));
    const auto second = std::dynamic_pointer_cast<KLPSuggestionTableRowView>(table->viewAtRow(1));
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->is_selected());
    EXPECT_FALSE(second->is_selected());
    // The highlight is 30 high in a 34-point row, leaving 2 points above and below.
    EXPECT_EQ(first->selection_rect().height(), 30);
    EXPECT_EQ(first->selection_rect().x(), 6);
    EXPECT_TRUE(first->color_bar_rect().empty()) << "no note colour";
    EXPECT_TRUE(second->selection_rect().empty());

    // The colour changes while the list is showing and nothing is reloaded, so the bar's rectangle
    // has to follow the document's current preference.
    document->preference->setColor(plat::Color::device_rgb(0.2, 0.6, 0.3));
    const Rect bar = first->color_bar_rect();
    EXPECT_EQ(bar.x(), 6);
    // The bar starts 7 points below the highlight's top at 2 and ends 7 above its bottom, which
    // leaves 16 of the 30 points.
    EXPECT_EQ(bar.y(), 2 + 7);
    EXPECT_EQ(bar.width(), 3);
    EXPECT_EQ(bar.height(), 30 - 14);

    // Relies on the cell being the row view's first subview.
    const auto cell = std::dynamic_pointer_cast<KLPSuggestionCellView>(first->subviews().front());
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->label(), "#tag0") << "a suggestion without a title shows its tag's name";
}

} // namespace
