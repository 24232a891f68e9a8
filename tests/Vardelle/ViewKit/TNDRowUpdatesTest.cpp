// One batch applied to a table whose rows are numbers: renumbering, the
// selection carried and replaced, views for inserted rows, slides and their
// timing, and the batches that only draw again or arrive too late.
#include "Vardelle/ViewKit/TNDRowUpdates.h"

#include "Vardelle/ViewKit/QVRTNDSingleTableUpdater.h"
#include "Vardelle/ViewKit/QVRTandryAnimateOperation.h"

#include "tests/Vardelle/ViewKit/TableTestSupport.h"

#include <map>

using namespace viewkit_test;

namespace {

// Draws nothing and counts the calls instead, so a test can tell a row that was drawn again from
// one that was left alone.
class CountingCell : public TNDCellView {
public:
    int renders = 0;
    void render() override { ++renders; }
};

// Rows show numbers; a view holds its number as its object.
class NumberSource : public TableSource {
public:
    // The model behind the table. A test changes it to the final state before it applies the batch
    // that describes the change.
    std::vector<int> numbers;
    // These two are handed out by animation_for_row() and can be switched for a single test.
    bool animate = true;
    bool animate_cell = false;

    int number_of_rows(TNDTableView&) override { return int(numbers.size()); }
    // The base class makes or reuses the view; this adds the number. at() throws for a row outside
    // the model, so a table that asks for a row that is gone fails the test.
    std::shared_ptr<TNDRowView> row_view_for_row(TNDTableView& table, int row) override {
        auto view = TableSource::row_view_for_row(table, row);
        view->set_object(numbers.at(std::size_t(row)));
        return view;
    }
    std::shared_ptr<TNDCellView> make_cell_view(TNDTableView&) override {
        return TNDView::make<CountingCell>();
    }
    // Brings placed views back in line with the model after rows have changed places. Views with
    // row -1 have no place and are skipped, since they cannot be looked up. A view that kept its
    // own number is not given it again.
    void rows_renumbered(TNDTableView& table) override {
        for (const auto& view : table.row_views)
            if (view->row >= 0 && std::any_cast<int>(view->object) != numbers.at(std::size_t(view->row)))
                view->set_object(numbers.at(std::size_t(view->row)));
    }
    std::shared_ptr<QVRTNDTableAnimation>
    animation_for_row(TNDTableView&, TNDRowView&, const std::shared_ptr<QVRTNDTableSwipeActions>&) override {
        auto answer = std::make_shared<QVRTNDTableAnimation>();
        answer->should_animate = animate;
        answer->should_animate_cell = animate_cell;
        // Sends removed rows out to the left, which the slide test checks by their x position.
        answer->toward_left = true;
        return answer;
    }
};

// The defaults let a test write only the leading lists: {{3}} deletes row 3, {{}, {0}} inserts row
// 0, and {{}, {}, {}, {2, 15}} only updates. Deletions count rows before the batch and insertions
// rows after it, so one number can mean different rows in the two lists.
struct Change {
    Change(std::vector<int> d = {}, std::vector<int> i = {}, std::vector<std::pair<int, int>> m = {},
           std::vector<int> u = {})
        : deleted(std::move(d)), inserted(std::move(i)), moved(std::move(m)), updated(std::move(u)) {}
    std::vector<int> deleted;  // rows before
    std::vector<int> inserted; // rows after
    std::vector<std::pair<int, int>> moved;
    std::vector<int> updated; // rows before
};

// Turns the short form into the updater the table code takes. All rows are in section 0, and only
// moves fill in the last field, the destination.
std::shared_ptr<QVRTNDSingleTableUpdater> batch_of(const Change& change) {
    auto batch = std::make_shared<QVRTNDSingleTableUpdater>();
    for (const int row : change.deleted)
        batch->to_delete.push_back({nullptr, {0, row}, std::nullopt});
    for (const int row : change.inserted)
        batch->to_insert.push_back({nullptr, {0, row}, std::nullopt});
    for (const auto& [from, to] : change.moved)
        batch->to_move.push_back({nullptr, {0, from}, plat::IndexPath{0, to}});
    for (const int row : change.updated)
        batch->to_reload.push_back({nullptr, {0, row}, std::nullopt});
    return batch;
}

// Each test fills the model with make_numbers(), applies a batch with apply(), and then reads rows
// from shown(), redraws from renders() and places from y(). Time stands still unless frames() or
// settle() moves it, so what a test reads straight after apply() is the state before any sliding.
class RowUpdatesTest : public TableTest {
protected:
    // Animations left running would hold the frame clock of the next test.
    void TearDown() override {
        settle();
        TableTest::TearDown();
    }

    // `count` rows numbered from 0 in a window showing rows 0 to 3.
    void make_numbers(int count, plat::Size size = {300, 120}) {
        // Cleared first, because some tests call this once per case in a loop. Each call also
        // makes a new table, so settings on the table have to be made after it.
        numbers->numbers.clear();
        for (int i = 0; i < count; ++i)
            numbers->numbers.push_back(i);
        // The same object under its base type, set before make_table() so that the table is built
        // on it.
        source = numbers;
        make_table(count, 30, size, true);
    }

    // Applies `change`, after which the rows hold `now`.
    void apply(const Change& change, std::vector<int> now) {
        // The model changes first, as the table compares its row count with what the batch says.
        // The completion refers to this fixture, which is one more reason why TearDown() lets the
        // animations end.
        numbers->numbers = std::move(now);
        tnd_row_updates::apply_changes(batch_of(change), table, [this] { ++completions; });
    }

    // The number each placed view shows, by row.
    std::map<int, int> shown() const {
        // Removed or waiting views have row -1 and are left out, so the map holds only rows that
        // have a view in place.
        std::map<int, int> out;
        for (const auto& view : table->row_views)
            if (view->row >= 0)
                out[view->row] = std::any_cast<int>(view->object);
        return out;
    }
    // Gives -1 for a row without a placed view, so a view that goes missing cannot pass as drawn
    // once more.
    int renders(int row) const {
        auto view = table->view_for_row(row);
        return view ? std::static_pointer_cast<CountingCell>(view->cell_view)->renders : -1;
    }
    // Positions are centres: with rows 30 high, row 2 is at 30 * 2 + 15 = 75 and row 3 at 105.
    double y(int row) const { return table->row_height * row + table->row_height / 2; }
    // Frames every 50 ms for `seconds`, as a running application gets them.
    void frames(double seconds) {
        // The small margin absorbs rounding in the repeated sum of 0.05. Without it the sum could
        // end just below the limit and add a frame; 0.25 seconds must be five frames.
        for (double t = 0; t < seconds - 1e-9; t += 0.05)
            advance(0.05);
    }
    // The animation starts on the next turn; then a second of frames.
    void settle() {
        drain();
        frames(1);
    }

    std::shared_ptr<NumberSource> numbers = std::make_shared<NumberSource>();
    int completions = 0;
};

} // namespace

TEST_F(RowUpdatesTest, RenumbersViewsAndCarriesTheSelection) {
    // The list `now` is the model after the change, and the selections are row numbers before and
    // after it.
    struct Case {
        const char* name;
        Change change;
        std::vector<int> now;
        std::vector<int> selected_before;
        std::vector<int> selected_after;
    };
    // The selection follows the object, not the row number. Inserting at 0 and 2 puts two new rows
    // above old row 1, which becomes 3. With everything at once, old row 4 loses the deleted 3
    // above it and gains the new row and the moved 6, so 4 - 1 + 2 = 5. If all selected rows are
    // deleted, the row now at that number is taken, or the last one if the number is past the end.
    // After deleting 2 to 4 with 3 selected, that is row 2, the old row 5.
    const std::vector<Case> cases = {
        {"a move up renumbers the rows it passes",
         {{}, {}, {{5, 2}}, {}},
         {0, 1, 5, 2, 3, 4, 6, 7},
         {5},
         {2}},
        {"a move down renumbers them the other way",
         {{}, {}, {{2, 5}}, {}},
         {0, 1, 3, 4, 5, 2, 6, 7},
         {3},
         {2}},
        {"two moves in one batch", {{}, {}, {{0, 7}, {7, 0}}, {}}, {7, 1, 2, 3, 4, 5, 6, 0}, {0, 4}, {4, 7}},
        {"a move and a deletion before it", {{1}, {}, {{5, 0}}, {}}, {5, 0, 2, 3, 4, 6, 7}, {6}, {5}},
        {"inserted rows push the selection down",
         {{}, {0, 2}, {}, {}},
         {100, 0, 101, 1, 2, 3, 4, 5, 6, 7},
         {1},
         {3}},
        {"deleted rows pull it up", {{0, 2}, {}, {}, {}}, {1, 3, 4, 5, 6, 7}, {4, 6}, {2, 4}},
        {"everything at once", {{3}, {0}, {{6, 1}}, {}}, {100, 0, 6, 1, 2, 4, 5, 7}, {7, 4}, {5, 7}},
        {"removing the selected row selects the one now at its number",
         {{3}, {}, {}, {}},
         {0, 1, 2, 4, 5, 6, 7},
         {3},
         {3}},
        {"removing the selected last row selects the one before",
         {{7}, {}, {}, {}},
         {0, 1, 2, 3, 4, 5, 6},
         {7},
         {6}},
        {"removing a block picks the row after it", {{2, 3, 4}}, {0, 1, 5, 6, 7}, {3}, {2}},
        // Regression: trashing a note that nobody showed opened the list's first note.
        {"removing rows with nothing selected selects nothing", {{5}}, {0, 1, 2, 3, 4, 6, 7}, {}, {}},
        {"removing every row selects nothing", {{0, 1, 2, 3, 4, 5, 6, 7}}, {}, {2}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_numbers(8);
        // Some cases select two rows. The table is new in each round, so this has to be set again.
        table->allow_multiple_selection = true;
        for (const int row : c.selected_before)
            table->set_row_selected(row, true, false, true, false);
        apply(c.change, c.now);

        std::map<int, int> expected;
        // Every row is expected to have a view, also rows 4 to 7 below the window's visible four.
        for (std::size_t row = 0; row < c.now.size(); ++row)
            expected[int(row)] = c.now[row];
        EXPECT_EQ(shown(), expected);
        // Read before any frame has passed: numbering and selection change with the call itself
        // and do not wait for the slides.
        EXPECT_EQ(selection(), c.selected_after);
        for (const auto& view : table->row_views) {
            if (view->row >= 0) {
                // The view's own flag must agree with the table's set, or a row would look
                // selected without being so.
                EXPECT_EQ(view->selected, table->selected_rows.contains(view->row)) << view->row;
            }
        }
        // Lets the batch complete before the next case replaces the table, and the counter starts
        // again from 0.
        settle();
        EXPECT_EQ(completions, 1);
        completions = 0;
    }
}

TEST_F(RowUpdatesTest, AReplacementSelectionIsToldAndCanBeRefused) {
    make_numbers(8);
    table->set_row_selected(3, true, false, true, false);
    apply({{3}}, {0, 1, 2, 4, 5, 6, 7});
    EXPECT_EQ(selection(), std::vector<int>{3});
    // The one entry is for the replacement: row 3 was removed and the row that took its number was
    // selected in its place.
    EXPECT_EQ(source->told, QStringList{QStringLiteral("+3p")});

    // The row in its place may not be selected: the table says nothing is.
    numbers->refused = {3};
    // Again the selected row goes, but the source refuses the next one. The selection must then be
    // empty, and the source is told that too, so it does not go on showing the removed object.
    apply({{3}}, {0, 1, 2, 5, 6, 7});
    EXPECT_TRUE(table->selected_rows.empty()) << "row 3 may not be selected";
    EXPECT_EQ(source->told, (QStringList{QStringLiteral("+3p"), QStringLiteral("--1p")}));
}

TEST_F(RowUpdatesTest, RowsFarFromTheVisibleOnesAreRenumberedWithoutNewViews) {
    make_numbers(1000);
    scroll_to(30 * 500); // rows 500 to 503 visible
    table->set_row_selected(501, true, false, true, false);
    table->set_row_selected(10, true, false, true, false);
    // Counts of views made and rows asked for, taken after the scrolling so that only the batch
    // can change them.
    const int made = source->made;
    const auto asked = source->asked.size();

    // One row inserted 450 rows above the visible ones, and one deleted 400 below.
    std::vector<int> now = numbers->numbers;
    // Erasing comes first because 900 is a row number before the batch. After the insertion at 50
    // the same row would be 901.
    now.erase(now.begin() + 900);
    now.insert(now.begin() + 50, 1000);
    apply({{900}, {50}}, now);

    EXPECT_EQ(source->made, made);
    EXPECT_EQ(source->asked.size(), asked) << "no view for the far rows";
    for (const auto& [row, number] : shown())
        EXPECT_EQ(number, now.at(std::size_t(row))) << row;
    // The insertion at 50 lies above row 501, which becomes 502, and below row 10, which stays.
    // The deletion at 900 is below both and moves neither.
    EXPECT_EQ(selection(), (std::vector<int>{10, 502})) << "the selected rows keep their numbers' objects";
    settle();
    // Once the slides are over, the visible rows and the margin around them must have no gaps.
    for (const int row : table->visible_rows(TNDTableView::kRenderMargin))
        ASSERT_TRUE(table->view_for_row(row)) << row;
}

TEST_F(RowUpdatesTest, UpdatesOnlyDrawAgainAndComplete) {
    make_numbers(100);
    // The counts before the batch. Row 15 is below the window's four rows but within the part that
    // keeps views.
    const int row_2 = renders(2), row_15 = renders(15), row_3 = renders(3);
    apply({{}, {}, {}, {2, 15}}, numbers->numbers);
    EXPECT_EQ(renders(2), row_2 + 1);
    EXPECT_EQ(renders(15), row_15 + 1) << "a placed view below the visible rows too";
    EXPECT_EQ(renders(3), row_3);
    EXPECT_EQ(completions, 1) << "at once, with no animation";
    drain();
    // The completion could also come early with slides still waiting for the next turn, so the
    // test looks for leftover animations after that turn.
    for (const auto& view : table->row_views)
        EXPECT_TRUE(view->animationKeys().isEmpty()) << view->row;
}

TEST_F(RowUpdatesTest, ABatchNoLongerCurrentOnlyDrawsItsUpdates) {
    make_numbers(8);
    // Built by hand and not through apply(), because the guid has to be set before it is used.
    auto batch = batch_of({{}, {0}, {}, {4}});
    batch->guid = QStringLiteral("a label shown before"); // its owner is gone: no name
    const int row_4 = renders(4);
    // The model already holds nine rows although the batch's insertion will not be carried out as
    // one. Row 4 now shows 3, and the views have to agree with that.
    numbers->numbers = {100, 0, 1, 2, 3, 4, 5, 6, 7};
    tnd_row_updates::apply_changes(batch, table, [this] { ++completions; });
    EXPECT_EQ(completions, 1);
    // Exactly one more drawing: the update is honoured and the row is not drawn a second time.
    EXPECT_EQ(renders(4), row_4 + 1);
    for (const auto& [row, number] : shown())
        EXPECT_EQ(number, numbers->numbers.at(std::size_t(row))) << "views still show their rows' numbers";
}

TEST_F(RowUpdatesTest, RowsSlideToTheirPlacesInHalfASecond) {
    make_numbers(8);
    // The views are fetched before the batch, since afterwards their row numbers are different and
    // the removed one can no longer be found by row.
    const auto moved = table->view_for_row(5);
    const auto passed = table->view_for_row(2);
    const auto removed = table->view_for_row(7);
    apply({{7}, {}, {{5, 2}}}, {0, 1, 5, 2, 3, 4, 6});
    drain(); // the animation starts on the next turn
    // position() is where the view belongs, set when the animation starts, while presentation() is
    // where it is seen at the moment. The slide shows only in the second.
    EXPECT_EQ(passed->position().y, y(3)) << "the model value is the target";
    frames(0.25);
    // The passed view goes from row 2 to row 3, so halfway it must be seen strictly between 75 and
    // 105.
    const double halfway = passed->presentation().position.y;
    EXPECT_GT(halfway, y(2));
    EXPECT_LT(halfway, y(3));
    EXPECT_LT(moved->presentation().position.y, y(5));
    // The rows are 300 wide and centred at x 150, so any smaller value means it is on its way out.
    EXPECT_LT(removed->presentation().position.x, 150) << "the removed row slides out to the left";
    EXPECT_EQ(completions, 0);
    // Brings the total to 0.45 seconds, just short of the end; the next 0.1 passes the half
    // second.
    frames(0.2);
    EXPECT_EQ(completions, 0) << "still sliding";
    frames(0.1);
    EXPECT_EQ(completions, 1) << "done after half a second";
    EXPECT_EQ(moved->presentation().position.y, y(2));
    EXPECT_EQ(removed->position().x, -150) << "its right edge at the table's left edge";
    // The removed view has given up its row, so it cannot be taken for the row that now has number
    // 7 or be found by row.
    EXPECT_EQ(removed->row, -1);
}

TEST_F(RowUpdatesTest, InsertedRowsComeDownFromAboveOrAppearAtOnce) {
    for (const bool instant : {false, true}) {
        SCOPED_TRACE(instant ? "instant" : "animated");
        make_numbers(8);
        // Set after make_numbers(), which replaces the table.
        table->instant_insert = instant;
        apply({{}, {1}}, {0, 100, 1, 2, 3, 4, 5, 6, 7});
        const auto view = table->view_for_row(1);
        ASSERT_TRUE(view);
        EXPECT_EQ(std::any_cast<int>(view->object), 100);
        // Row 1 belongs at 30 + 15 = 45, so the view waits at 25 in both modes.
        EXPECT_EQ(view->position().y, y(1) - 20) << "20 points above its place until the animation starts";
        drain();
        // One turn later the instant row is seen in its place, while the other has only begun to
        // come down.
        if (instant)
            EXPECT_EQ(view->presentation().position.y, y(1));
        else
            EXPECT_LT(view->presentation().position.y, y(1));
        // The flag counts for a single batch and is cleared by it; the next insertion would slide
        // again.
        EXPECT_FALSE(table->instant_insert) << "for the next batch";
        settle();
        EXPECT_EQ(view->presentation().position.y, y(1));
        EXPECT_EQ(completions, 1);
        completions = 0;
    }
}

// Regression: rows still sliding after an insertion, reused at once for
// rows far below (quick Page Downs), showed where they slid, away from
// their new rows: the list looked empty there until the slides ended.
TEST_F(RowUpdatesTest, AViewReusedWhileItSlidesStandsAtItsNewRowAtOnce) {
    make_numbers(1000);
    // The new number goes in at row 1, so all rows from the old row 1 on are pushed down by one
    // and slide.
    std::vector<int> now{0, 100};
    for (int i = 1; i < 1000; ++i)
        now.push_back(i);
    apply({{}, {1}}, now);
    drain(); // the slides start
    // This view was row 1 at 45 and is still on its way to 75. The test means something only if
    // slides are running when the views are reused.
    ASSERT_LT(table->view_for_row(2)->presentation().position.y, y(2)) << "rows below slide down";
    scroll_to(30 * 500);
    // No margin here: just the rows that can be seen, where a misplaced view would leave a gap.
    for (const int row : table->visible_rows(0)) {
        const auto view = table->view_for_row(row);
        ASSERT_TRUE(view) << row;
        // The seen position has to match as well as the set one, so a slide left over from the old
        // row must be dropped on reuse.
        EXPECT_EQ(view->presentation().position.y, y(row)) << "row " << row << " is shown elsewhere";
        EXPECT_EQ(view->presentation().opacity, 1) << row;
    }
    settle();
    // The batch's views now serve other rows, but whoever waits for the completion must still hear
    // of it.
    EXPECT_EQ(completions, 1) << "the batch still completes";
}

TEST_F(RowUpdatesTest, ARemovedRowThatMustNotAnimateStaysUntilReused) {
    make_numbers(8);
    // animation_for_row() passes this on when the table asks how the removed row should leave.
    numbers->animate = false;
    const auto removed = table->view_for_row(2);
    apply({{2}}, {0, 1, 3, 4, 5, 6, 7});
    settle();
    // Still at the centre of the table and not at -150, where a row that slides out ends.
    EXPECT_EQ(removed->position().x, 150);
    EXPECT_EQ(removed->row, -1);
    EXPECT_TRUE(std::find(table->unused_row_views.begin(), table->unused_row_views.end(), removed) !=
                table->unused_row_views.end())
        << "it waits in the pool";
}

TEST_F(RowUpdatesTest, AMoveToItsOwnPlaceKeepsTheNumberAndLaterRowsDrawAbove) {
    make_numbers(8);
    // A move from 3 to 3 changes no number, but it is still a move and not an update, so its
    // completion comes after the animation and not at once.
    apply({{}, {}, {{3, 3}}}, numbers->numbers);
    EXPECT_EQ(shown().at(3), 3);
    EXPECT_EQ(completions, 0) << "it still goes through the animation";
    settle();
    EXPECT_EQ(completions, 1);

    apply({{}, {0}, {{6, 1}}}, {100, 6, 0, 1, 2, 3, 4, 5, 7});
    // Sublayers are drawn in order, the later ones on top. Reading the rows in that order shows
    // which row covers which while they slide past each other. Other layers and views without a
    // row are skipped.
    std::vector<int> order;
    for (const auto& layer : table->scroll_view->document->sublayers())
        if (auto view = std::dynamic_pointer_cast<TNDRowView>(layer); view && view->row >= 0)
            order.push_back(view->row);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST_F(RowUpdatesTest, ABatchThatDoesNotMatchTheRowCountReloads) {
    make_numbers(8);
    table->set_row_selected(2, true, false, true, false);
    // Eight rows and one insertion make nine, but the source answers ten. The batch cannot be
    // mapped to rows then, so the table loads everything anew and completes without sliding.
    apply({{}, {0}}, {100, 101, 0, 1, 2, 3, 4, 5, 6, 7}); // two rows came, one was told
    EXPECT_EQ(completions, 1);
    // With the mapping unknown, keeping row 2 selected could mark a different object, so the
    // selection is dropped.
    EXPECT_TRUE(table->selected_rows.empty()) << "no row may go on looking selected for another object";
    for (const auto& [row, number] : shown()) {
        EXPECT_EQ(number, numbers->numbers.at(std::size_t(row)));
    }
}

TEST_F(RowUpdatesTest, AnAnimateOperationFinishesWhenItsBatchIsInPlace) {
    make_numbers(8);
    auto op = std::make_shared<QVRTandryAnimateOperation>();
    op->table_view = table;
    op->updater = batch_of({{0}});
    // The model changes before start(), in the same order as in apply(), because the operation
    // applies its batch straight away.
    numbers->numbers = {1, 2, 3, 4, 5, 6, 7};
    op->start();
    EXPECT_EQ(shown().at(0), 1) << "the rows changed at once";
    // Finishing early would let work that waits for this operation begin while the rows are still
    // sliding.
    EXPECT_FALSE(op->isFinished()) << "it waits for the animation";
    settle();
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->error().has_value());

    // Without a table there is no animation to wait for, so the operation has to finish in start()
    // itself or whatever waits for it would never go on.
    auto idle = std::make_shared<QVRTandryAnimateOperation>();
    idle->updater = batch_of({{0}}); // no table
    idle->start();
    EXPECT_TRUE(idle->isFinished());
}
