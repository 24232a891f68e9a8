// Swipes of selected rows by mouse and by touchpad, their damping, the
// threshold between calling a swipe back and completing it, and dragging
// the selected rows out of the table.
#include "Vardelle/ViewKit/TNDTableView.h"

#include "tests/Vardelle/ViewKit/TableTestSupport.h"

#include "Platform/UI/Dragging.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/View.h"

#include <cmath>

using namespace viewkit_test;
using plat::EventPhase;
using plat::EventType;
using plat::Point;

namespace {

// A swipe slides the content of the selected rows aside to uncover an action view, and on release
// the damped distance decides whether the action completes or the row slides back. The tests read
// positions during the gesture and call advance before checking reports, which come when the slide
// has ended. A mouse drag on a selected row is first offered to the source as a drag out, and once
// a drag session runs no swipe follows. Touchpad swipes arrive as scroll events and skip that
// offer. SetUp provides an action toward the left and none toward the right.
class SwipeTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        make_table(30, 20, {300, 200}, true); // 600 points of rows: the wheel is taken
        table->allow_multiple_selection = true;
        auto trash = std::make_shared<QVRTNDTableSwipeActionInfo>();
        trash->swipe_action_name = QStringLiteral("Trash");
        trash->swipe_action_color = plat::Color::device_rgb(1, 0, 0);
        trash->swipe_action_code = QStringLiteral("trash");
        offered = std::make_shared<QVRTNDTableSwipeActions>();
        offered->swipe_action_info_toward_left = trash;
        source->offered = offered;
    }

    // Presses row 3 and drags sideways to each x in turn.
    void press_and_drag(std::initializer_list<double> xs) {
        mouse(EventType::LeftMouseDown, at_row(3));
        for (double x : xs)
            mouse(EventType::LeftMouseDragged, {x, at_row(3).y});
    }
    void release(double x) { mouse(EventType::LeftMouseUp, {x, at_row(3).y}); }
    std::shared_ptr<TNDCellView> content(int row) const { return table->view_for_row(row)->cell_view; }
    std::shared_ptr<TNDRowActionView> action(int row) const { return table->view_for_row(row)->action_view; }

    // Held here as well as in source->offered, so a test can set that to nullptr and put the
    // actions back later.
    std::shared_ptr<QVRTNDTableSwipeActions> offered;
};

// The damped distance for a 300-point table (q = 75).
double damped300(double d) {
    // 50 points give 52.5 × (log10(50 / 75) + 1), about 43.3; 200 give 74.9 and 700 give 103.4. Do
    // not use it for 0, where the logarithm is infinite, or for very short moves, which the table
    // leaves undamped.
    return (d < 0 ? -1 : 1) * 75 * (std::log10(std::abs(d) / 75) + 1) * 0.7;
}

} // namespace

TEST_F(SwipeTest, AMouseSwipeRevealsTheActionAndCompletesItForTheSwipedRow) {
    press_and_drag({146, 100});
    ASSERT_EQ(source->drags.size(), 1u) << "a drag from a selected row first offers a drag out";
    EXPECT_EQ(source->drags[0], (TNDIndexSet{3}));
    EXPECT_TRUE(table->horizontal_swiping);
    EXPECT_FALSE(table->scroll_view->scroll_enabled) << "no vertical scrolling during a mouse swipe";
    // The content rests at 150; a drag of 50 points to the left moves it by about 43.3, to 106.7.
    EXPECT_NEAR(content(3)->position().x, 150 + damped300(-50), 1e-9);
    EXPECT_EQ(action(3)->backgroundColor(), offered->swipe_action_info_toward_left->swipe_action_color)
        << "the uncovered part shows the action";
    EXPECT_EQ(content(2)->position().x, 150) << "rows that are not selected stay";

    mouse(EventType::LeftMouseDragged, {-550, at_row(3).y});
    release(-550); // 700 points: damped past 100
    EXPECT_FALSE(table->horizontal_swiping);
    EXPECT_TRUE(table->scroll_view->scroll_enabled);
    EXPECT_EQ(action(3)->row_action, row_action_type::left);
    EXPECT_TRUE(source->completed.empty()) << "told when the slide has ended";
    advance(1);
    ASSERT_EQ(source->completed.size(), 1u);
    EXPECT_EQ(source->completed[0], (std::vector<int>{3}));
    EXPECT_TRUE(source->completed_left[0]);
    EXPECT_EQ(content(3)->position().x, -600) << "slid out of sight";
}

TEST_F(SwipeTest, AShortSwipeIsCalledBack) {
    press_and_drag({146, 100, -50}); // 200 points: damped below 100
    EXPECT_LT(content(3)->position().x, 150);
    release(-50);
    advance(1);
    EXPECT_EQ(content(3)->position().x, 150);
    EXPECT_EQ(action(3)->row_action, row_action_type::cancel);
    EXPECT_TRUE(source->completed.empty());
}

TEST_F(SwipeTest, ARowWithoutAnActionForTheSideStaysAndIsReportedEmpty) {
    source->offered = nullptr; // the delegate offers nothing
    press_and_drag({146, 100, -550});
    EXPECT_TRUE(table->horizontal_swiping);
    // The swipe is under way, but without an action for the side the content does not follow the
    // pointer.
    EXPECT_EQ(content(3)->position().x, 150);
    release(-550);
    advance(1);
    // 700 points pass the limit of 100 after damping, so the swipe still finishes and reports,
    // with an empty list of rows.
    ASSERT_EQ(source->completed.size(), 1u) << "finished, with nothing to report";
    EXPECT_TRUE(source->completed[0].empty());
    EXPECT_EQ(action(3)->row_action, row_action_type::cancel);

    source->offered = offered;
    press_and_drag({154, 400}); // rightwards: nothing offered on that side
    EXPECT_EQ(content(3)->position().x, 150);
    release(400);
    advance(1);
    // The 250 points to the right damp to about 80, below the limit, so this swipe is called back
    // and adds no report.
    EXPECT_EQ(source->completed.size(), 1u);
}

TEST_F(SwipeTest, DampingFollowsTheWidthAndTheLimitIsInclusive) {
    immediately([&] { table->setFrame({0, 0, 400, 200}); });
    // A width of 400 makes q = 100. A distance of 19 comes back unchanged, while 200 gives 100 ×
    // (log10(2) + 1) × 0.7 = 91.07, and the sign is kept.
    EXPECT_EQ(table->damped(19), 19);
    EXPECT_EQ(table->damped(-19), -19);
    EXPECT_NEAR(table->damped(200), 91.07, 0.01);
    EXPECT_NEAR(table->damped(-200), -91.07, 0.01);

    // A release at exactly the limit calls back; just past it completes.
    table->horizontal_swipe_enabled_action_limit = std::abs(table->damped(-700));
    press_and_drag({146, -500});
    // The release point counts, not the last drag: -500 is 650 points from the press, damped to
    // 126.9, while -550 makes 700 and 129.16, exactly the limit. With the limit lowered by 0.5 the
    // same gesture completes, which 650 points would not.
    release(-550);
    advance(1);
    EXPECT_EQ(action(3)->row_action, row_action_type::cancel);
    table->horizontal_swipe_enabled_action_limit -= 0.5;
    press_and_drag({146, -500});
    release(-550);
    advance(1);
    EXPECT_EQ(action(3)->row_action, row_action_type::left);
}

TEST_F(SwipeTest, ATouchpadSwipeSelectsTheRowUnderThePointerAndCompletes) {
    // Needed for the scroll view to pass horizontal touchpad gestures on as swipes.
    table->scroll_view->trackpad_swipe_enabled = true;
    const Point p = at_row(3);
    // The first event selects the row. Its 5 points do not count toward the distance, which comes
    // from the seven Changed events alone: 7 × 100 = 700.
    send(plat::Event::scrollEvent(p, 5, 0, true, EventPhase::Began));
    EXPECT_EQ(selection(), (std::vector<int>{3}));
    for (int i = 0; i < 7; ++i)
        send(plat::Event::scrollEvent(p, 100, 0, true, EventPhase::Changed)); // leftwards
    EXPECT_TRUE(table->horizontal_swiping);
    EXPECT_TRUE(table->scroll_view->scroll_enabled) << "a touchpad swipe leaves scrolling on";
    EXPECT_NEAR(content(3)->position().x, 150 + damped300(-700), 1e-9);
    send(plat::Event::scrollEvent(p, 0, 0, true, EventPhase::Ended));
    advance(1);
    ASSERT_EQ(source->completed.size(), 1u);
    EXPECT_EQ(source->completed[0], (std::vector<int>{3}));
    EXPECT_TRUE(source->drags.empty()) << "a touchpad swipe never offers a drag out";
}

namespace {

// Permits copying whatever the argument is.
class NoDropSource : public plat::DraggingSource {
public:
    plat::DragOperations sourceOperationMaskForDraggingContext(bool) override {
        return plat::DragOperationCopy;
    }
};

} // namespace

TEST_F(SwipeTest, DraggingTwoSelectedRowsOutPutsBothOnTheDragPasteboard) {
    NoDropSource drag_source;
    // Makes one text item for each selected row, in the order of the set, and returns the session
    // it starts. drag_source is captured by reference, so the handler may run only while this test
    // body does.
    source->on_drag = [&](TNDTableView&, const TNDIndexSet& rows, const TNDEvent& e) {
        std::vector<plat::DraggingItem> items;
        for (int row : rows) {
            auto item = std::make_shared<plat::PasteboardItem>();
            item->setString(QStringLiteral("row %1").arg(row), plat::PasteboardType::String);
            items.push_back({item, {0, 20.0 * row, 300, 20}, {}});
        }
        return e.view->beginDraggingSession(std::move(items), e.ns_event, drag_source);
    };
    click(at_row(2));
    mouse(EventType::LeftMouseDown, at_row(5), plat::Command);
    mouse(EventType::LeftMouseUp, at_row(5), plat::Command);
    ASSERT_EQ(selection(), (std::vector<int>{2, 5}));

    mouse(EventType::LeftMouseDown, at_row(5)); // keeps the selection
    mouse(EventType::LeftMouseDragged, {150, at_row(5).y + 2});
    EXPECT_TRUE(source->drags.empty()) << "below 4 points nothing is decided";
    // The move is 3 points along each axis, about 4.24 in a straight line, so it passes the
    // threshold although neither axis does alone.
    mouse(EventType::LeftMouseDragged, {147, at_row(5).y + 3});
    ASSERT_EQ(source->drags.size(), 1u);
    EXPECT_EQ(source->drags[0], (TNDIndexSet{2, 5}));
    EXPECT_EQ(table->external_drag, external_drag_state::dragging);

    const auto items = plat::Pasteboard::dragPasteboard()->pasteboardItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->stringForType(plat::PasteboardType::String), QStringLiteral("row 2"));
    EXPECT_EQ(items[1]->stringForType(plat::PasteboardType::String), QStringLiteral("row 5"));

    mouse(EventType::LeftMouseDragged, {-550, at_row(5).y});
    EXPECT_FALSE(table->horizontal_swiping) << "the rest of the gesture belongs to the drag";
    EXPECT_EQ(source->drags.size(), 1u);
}

TEST_F(SwipeTest, ADragThatStartsBelowTheRowsOrOnAnUnselectedRowOffersNoDragOut) {
    make_table(5, 20, {300, 200}, true);
    source->offered = offered;
    // Five rows end at y = 100, so this press at 150 hits none of them. The drag of 50 points is
    // far beyond the 4-point threshold, so a missing offer is not due to a short move.
    mouse(EventType::LeftMouseDown, {150, 150});
    mouse(EventType::LeftMouseDragged, {100, 150});
    mouse(EventType::LeftMouseUp, {100, 150});
    mouse(EventType::LeftMouseDown, at_row(1), plat::Option); // Alt-press selects nothing
    mouse(EventType::LeftMouseDragged, {100, at_row(1).y});
    mouse(EventType::LeftMouseUp, {100, at_row(1).y});
    EXPECT_TRUE(source->drags.empty());
}
