// The plain list bases: clicks, right clicks and menus reach the delegate
// only on rows of the first column, cells are reused by identifier, and the
// monitor-fed list applies each change (deletions before insertions, moves
// as both) and keeps its selected object on a reload.
#include "Vardelle/ViewKit/QVRCoreTableViewController.h"

#include "tests/Vardelle/ViewKit/NoteTableSupport.h"

#include "Platform/UI/Menu.h"
#include "Platform/UI/ScrollView.h"

using namespace viewkit_test;

namespace {

// Writes down each delegate call in order, so that one comparison shows both which calls arrived
// and their sequence. Double clicks are counted apart, because they arrive through an action that
// carries no row.
class NoteList : public QVRCoreTableViewController {
public:
    QStringList heard;
    std::shared_ptr<plat::Menu> menu = std::make_shared<plat::Menu>();
    int double_clicks = 0;

    plat::FetchRequest monitor_request() override {
        return store_test::notes({}, {plat::SortDescriptor::asc(QStringLiteral("title"))});
    }
    void table_view_clicked(int row, const plat::Event&) override {
        heard << QStringLiteral("click %1").arg(row);
    }
    void table_view_right_clicked(int row, const plat::Event&) override {
        heard << QStringLiteral("right %1").arg(row);
    }
    std::shared_ptr<plat::Menu> table_view_menu(int row, const plat::Event&) override {
        heard << QStringLiteral("menu %1").arg(row);
        return menu;
    }
    void double_click() override { ++double_clicks; }
};

class PlainTableTest : public NoteTableTest {
protected:
    void SetUp() override {
        NoteTableTest::SetUp();
        // The list is never handed a stack by this fixture, so the default one is set before any
        // test shows the list.
        plat::DataStack::set_default_stack(stack);
    }
    void TearDown() override {
        NoteTableTest::TearDown();
        // The default stack is global state, so it is cleared again to keep one test's store from
        // reaching the next.
        plat::DataStack::set_default_stack(nullptr);
    }

    // Shows the list in a 300 × 200 window: five rows of 40 points.
    void show_list() {
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, 300, 200});
        window->setContentViewController(list);
        window->makeKeyWindow();
        window->layoutIfNeeded();
        list->post_load_interface();
        drain();
    }
    // What each row's cell shows, by title.
    QStringList cells() {
        // Reads the titles from the cells themselves and not from the monitor, so comparing with
        // titles() shows whether the table has kept up with the list.
        QStringList out;
        auto table = list->table_view();
        for (int row = 0; row < table->numberOfRows(); ++row) {
            auto cell = std::dynamic_pointer_cast<plat::TableCellView>(table->viewAtRow(row));
            // The pointer form of any_cast gives null for a value of another type instead of
            // throwing. Such a cell, a missing cell and a null object all come out as "?", which
            // then fails the comparison with the titles.
            const auto* object = cell ? std::any_cast<plat::ObjectPtr>(&cell->objectValue()) : nullptr;
            out << (object && *object ? store_test::str(*object, "title") : QStringLiteral("?"));
        }
        return out;
    }
    QStringList titles() { return store_test::titles(list->monitor()->objects()); }
    // The middle of a row: row 2 covers 80 to 120, so the point is 100 points down.
    plat::Point at_row(int row) const { return {150, 40.0 * row + 20}; }

    std::shared_ptr<NoteList> list = std::make_shared<NoteList>();
};

} // namespace

TEST_F(PlainTableTest, OnlySingleClicksOnRowsReachTheDelegate) {
    make_notes(0, 3);
    show_list();
    int menus_shown = 0;
    // The handler takes the place of a real pop-up and counts the menus.
    plat::Menu::setPopUpHandler([&](plat::Menu&, plat::Point) {
        ++menus_shown;
        return -1;
    });
    auto table = list->table_view();
    EXPECT_EQ(table->rowHeight(), 40);
    ASSERT_EQ(table->tableColumns().size(), 1u);
    EXPECT_EQ(table->tableColumns().front()->title(), QStringLiteral("ff"));
    EXPECT_FALSE(table->tableColumns().front()->isEditable());

    // A single click on row 1 reaches the delegate. The next event has a click count of 2 and goes
    // to double_click() alone, so "click 1" is heard once.
    send(plat::Event::mouseEvent(plat::EventType::LeftMouseDown, at_row(1)));
    send(plat::Event::mouseEvent(plat::EventType::LeftMouseDown, at_row(1), 0, 2));
    send(plat::Event::mouseEvent(plat::EventType::LeftMouseDown, at_row(4))); // below the last row
    send(plat::Event::mouseEvent(plat::EventType::RightMouseDown, at_row(2)));
    // Three rows end at 120 points, and this click lands at 140, so neither a menu nor a right
    // click is reported.
    send(plat::Event::mouseEvent(plat::EventType::RightMouseDown, at_row(3)));
    // For a right click the menu is asked for before the click itself is reported.
    EXPECT_EQ(list->heard, (QStringList{"click 1", "menu 2", "right 2"}));
    EXPECT_EQ(list->double_clicks, 1) << "the double click goes to its action";
    EXPECT_EQ(table->selectedRow(), 1);
    EXPECT_EQ(menus_shown, 1);
    // The handler refers to a local counter, so it must be gone before the test returns.
    plat::Menu::setPopUpHandler({});

    const auto outside = plat::Event::mouseEvent(plat::EventType::RightMouseDown, at_row(4));
    EXPECT_EQ(table->menuForEvent(plat::Event(outside).setWindow(window.get())), nullptr);
}

TEST_F(PlainTableTest, ChangesOfTheListReachTheRowsInTheirOwnNumbering) {
    make_notes(0, 6);
    show_list();
    ASSERT_EQ(cells(), titles());
    // Row 5 keeps its number through the next change, since one deletion and one insertion above
    // it cancel out; its cell can therefore be compared directly.
    const auto cell_of_row_5 = list->table_view()->viewAtRow(5);

    // One change: a row deleted above a row inserted, a row moved, a row updated.
    auto objects = list->monitor()->objects();
    // The list before is 0000 to 0005. Row 0 goes, "note 0002a" comes in at new row 3, and old row
    // 4 takes the title "note 0000" and moves to new row 0. Applying one numbering to all of these
    // would put rows in the wrong place.
    change([&](plat::Transaction& t) {
        t.delete_object(t.edit(objects.at(0)));
        t.create(QStringLiteral("VDLNote"))->set_value(QStringLiteral("title"), QStringLiteral("note 0002a"));
        t.edit(objects.at(4))->set_value(QStringLiteral("title"), QStringLiteral("note 0000"));
        t.edit(objects.at(5))->set_value(QStringLiteral("title"), QStringLiteral("note 0005 again"));
    });
    EXPECT_EQ(titles(), (QStringList{"note 0000", "note 0001", "note 0002", "note 0002a", "note 0003",
                                     "note 0005 again"}));
    EXPECT_EQ(cells(), titles());
    EXPECT_EQ(list->table_view()->viewAtRow(5), cell_of_row_5) << "an updated row's cell is reused";
    // The collected changes must be empty once applied, or the next change would apply them a
    // second time.
    EXPECT_TRUE(list->to_insert.empty() && list->to_delete.empty() && list->to_reload.isEmpty());

    // All six rows go in one change, so removing one must not shift the numbers used for the
    // others.
    change([&](plat::Transaction& t) {
        for (const auto& note : list->monitor()->objects())
            t.delete_object(t.edit(note));
    });
    EXPECT_TRUE(cells().isEmpty());
}

TEST_F(PlainTableTest, AReloadKeepsTheSelectedObjectSelected) {
    make_notes(0, 6);
    show_list();
    auto table = list->table_view();
    const auto chosen = list->monitor()->object_at(3);
    list->select_object(chosen);
    ASSERT_EQ(table->selectedRow(), 3);

    make_notes(100, 101); // after every other, so the rows do not move
    // "a first" sorts before every "note", so the chosen object goes from row 3 to row 4.
    change([&](plat::Transaction& t) {
        t.create(QStringLiteral("VDLNote"))->set_value(QStringLiteral("title"), QStringLiteral("a first"));
    });
    EXPECT_EQ(table->selectedRow(), 4) << "the selection moved with its row";
    // In descending order "note 0100", "note 0005" and "note 0004" come before the chosen "note
    // 0003", which puts it at row 3. Keeping the old row number 4 would select "note 0002".
    list->monitor()->refetch(store_test::notes({}, {plat::SortDescriptor::desc(QStringLiteral("title"))}));
    drain();
    EXPECT_EQ(table->selectedRow(), list->monitor()->index_of(chosen));
    EXPECT_EQ(cells(), titles());

    // Selecting null clears the selection, and the reload after it must not bring the earlier
    // object back.
    list->select_object(nullptr);
    list->reload();
    drain();
    EXPECT_EQ(table->selectedRow(), -1);
}
