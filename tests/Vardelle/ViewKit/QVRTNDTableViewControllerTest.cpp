// The table view controller over a real list monitor: it lists the query's
// objects, hands each row view its object, follows the store's changes, and
// rebuilds its rows when the appearance changes.
#include "Vardelle/ViewKit/QVRTNDTableViewController.h"

#include "tests/Vardelle/ViewKit/NoteTableSupport.h"

using namespace viewkit_test;

namespace {

using TableControllerTest = NoteTableTest;

} // namespace

TEST_F(TableControllerTest, ListsTheQueryAndHandsEveryRowViewItsObject) {
    make_notes(0, 100);
    show();
    auto table = notes->table_view();
    EXPECT_EQ(table->name(), QStringLiteral("table"));
    EXPECT_EQ(table->row_height, 60);
    // At 60 points a row, 240 points of height show exactly four rows, which is where the count of
    // row views below starts.
    EXPECT_EQ(table->frame(), (plat::Rect{0, 0, 300, 240}));
    EXPECT_EQ(table->number_of_rows, 100);
    EXPECT_EQ(table->row_views.size(), 24u) << "four visible rows and twenty below";
    // The titles sort in the order of their numbers, so the row gives the title: row 7 must show
    // "note 0007".
    for (const auto& view : table->row_views)
        EXPECT_EQ(shown(*view), QStringLiteral("note %1").arg(view->row, 4, 10, QLatin1Char('0')));

    // Both ends are tried, one before the first row and one after the last, and each gives null
    // instead of the nearest object.
    EXPECT_EQ(notes->object_at_row(-1), nullptr);
    EXPECT_EQ(notes->object_at_row(100), nullptr);
    EXPECT_EQ(store_test::str(notes->object_at_row(99), "title"), QStringLiteral("note 0099"));
    // The name must stay the same from call to call and differ between controllers, as a batch is
    // matched to its owner by it.
    EXPECT_EQ(notes->updater_name(), notes->updater_name()) << "batches find their owner again";
    EXPECT_NE(notes->updater_name(), NotesController().updater_name());
}

TEST_F(TableControllerTest, FollowsTheStoreAndReloadsOnARefetch) {
    make_notes(10, 20);
    show();
    auto table = notes->table_view();
    ASSERT_EQ(table->number_of_rows, 10);
    // The new first row pushes the ten others down by one, so every view already placed has to
    // take a new row number and still show its own object.
    make_notes(0, 1); // "note 0000" sorts first
    EXPECT_EQ(table->number_of_rows, 11);
    for (const auto& view : table->row_views)
        EXPECT_EQ(shown(*view), store_test::str(notes->object_at_row(view->row), "title")) << view->row;

    // Selects a row beforehand, so that the empty selection after the refetch proves something was
    // cleared.
    table->set_row_selected(3, true, false, true, false);
    notes->monitor()->refetch(store_test::notes(plat::Key(QStringLiteral("title")) == "note 0000"));
    EXPECT_EQ(table->number_of_rows, 1);
    EXPECT_TRUE(table->selected_rows.empty()) << "a refetch reloads the table";
    EXPECT_EQ(shown(*table->view_for_row(0)), QStringLiteral("note 0000"));
}

TEST_F(TableControllerTest, WithoutAQueryTheTableIsEmptyAndOffersNoDragOut) {
    auto plain = std::make_shared<QVRTNDTableViewController>();
    // Uses the base controller itself, which supplies no query, in place of the notes subclass.
    host(plain);
    plain->post_load_interface();
    EXPECT_EQ(plain->table_view()->number_of_rows, 0);
    EXPECT_TRUE(plain->all_objects().isEmpty());
    const auto press = plat::Event::mouseEvent(plat::EventType::LeftMouseDown, {10, 10});
    // Row 0 does not exist in an empty table, so the drag has no object to offer and must be
    // refused without reading one.
    EXPECT_FALSE(plain->begin_external_drag(*plain->table_view(), {0}, TNDEvent{plain->view().get(), press}));
    EXPECT_FALSE(plain->swipe_decision(*plain->table_view(), *TNDView::make<TNDRowView>(), true).has_value());
}

TEST_F(TableControllerTest, AnAppearanceChangeRebuildsTheRowsOnTheNextTurn) {
    make_notes(0, 10);
    show();
    auto table = notes->table_view();
    // The selection is there to be lost: its absence after the turn shows that the rows were
    // reloaded and not merely recoloured.
    table->set_row_selected(2, true, false, true, false);
    const auto before = table->view_for_row(0);
    window->setAppearance(plat::Appearance::Dark);
    // The same view must still be in place straight after the switch; only the drained turn
    // replaces it.
    EXPECT_EQ(table->view_for_row(0), before) << "not at once";
    drain();
    EXPECT_NE(table->view_for_row(0), before);
    EXPECT_TRUE(table->selected_rows.empty());
    EXPECT_TRUE(table->view_for_row(0)->dark_mode);
}
