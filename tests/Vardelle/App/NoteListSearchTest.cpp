// The note list's search as a person uses it in the main window: Ctrl+F
// opens the field, typing narrows the list, Escape closes the field. The
// results are drawn whole below the header, and once the field closes the
// list's title with its sort menu is back.

#include "tests/Vardelle/App/MainWindowFixture.h"

#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Menu.h"
#include "Vardelle/App/AppInterface.h"
#include "Vardelle/MainWindow/QVRMainViewController.h"
#include "Vardelle/NoteList/QVRNoteViewController.h"
#include "Vardelle/NoteList/VDLNotesHeaderView.h"
#include "Vardelle/Store/VDLInterfaceManager.h"
#include "Vardelle/Store/VDLSearchController.h"
#include "Vardelle/ViewKit/TNDScrollView.h"
#include "Vardelle/ViewKit/TNDTableView.h"

#include <QColor>

namespace {

class NoteListSearchTest : public app_test::MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        plat::Menu::setPopUpHandler([this](plat::Menu& menu, plat::Point) {
            popped_up = &menu;
            return -1;
        });
    }
    void TearDown() override {
        plat::Menu::setPopUpHandler({});
        MainWindowFixture::TearDown();
    }

    // `count` notes titled "Note i"; the one at `fruit` also says "quince".
    void make_notes(int count, int fruit) {
        QList<VDLSampleNote> notes;
        for (int i = 0; i < count; ++i) {
            VDLSampleNote note;
            note.blocks = {VDLSampleBlock::markdown(
                QStringLiteral("Note %1\nA few words %2").arg(i).arg(i == fruit ? "and a quince" : "only"))};
            notes << note;
        }
        ASSERT_EQ(run_samples(notes), count);
        ASSERT_TRUE(run_loop_until([&] { return list->table_view()->number_of_rows == count; }));
    }
    // Waits until the list's rows and the header have no animation left.
    void settle_animations() {
        plat::test::run_events_for(600, [] { plat::MainQueue::shared().pump(); });
        window->displayIfNeeded();
    }
    // Dark (text) pixels in a band of the window, left to right.
    static int dark_pixels(plat::BitmapContext& bitmap, const plat::Rect& band) {
        int dark = 0;
        for (int y = int(band.y()); y < int(band.max_y()); ++y)
            for (int x = int(band.x()); x < int(band.max_x()); ++x)
                dark += QColor::fromRgba(bitmap.pixelAt(x, y)).lightness() < 110;
        return dark;
    }
    plat::Menu* popped_up = nullptr;
};

// Regression: the first result lay under the search field; with a single
// result only its snippet showed: the results slid in from above the list
// for 0.4 s. From a list scrolled down, the results are drawn at the top,
// below the header, title and all, as soon as they arrive.
TEST_F(NoteListSearchTest, TheFirstResultIsDrawnWholeBelowTheSearchFieldAsItArrives) {
    make_notes(40, 31);
    list->take_first_responder(QStringLiteral("test"));
    const auto table = list->table_view();
    for (int i = 0; i < 3; ++i)
        key(Qt::Key_PageDown);
    settle_animations();
    ASSERT_GT(table->scroll_view->current_offset().y, 0);

    key(Qt::Key_F, Qt::ControlModifier, QStringLiteral("\x06"));
    ASSERT_TRUE(list->search_shown()) << "Ctrl+F opened no search field";
    type(QStringLiteral("quince"));
    const auto search = VDLInterfaceManager::shared().search_controller();
    ASSERT_TRUE(run_loop_until([&] { return search->current_search_info && table->number_of_rows == 1; }))
        << "the search never narrowed the list";

    EXPECT_EQ(table->scroll_view->current_offset().y, 0);
    const auto row = table->view_for_row(0);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->frame().y(), 0);
    EXPECT_EQ(row->presentation().position.y, table->row_height / 2) << "the result is still on its way";
    // The list's top edge is the header's bottom edge.
    const auto header = list->header_view();
    const double header_bottom = in_window(*header, {0, header->bounds().max_y()}).y;
    const auto pane = list->pane_controller().view();
    EXPECT_EQ(in_window(*pane, {0, 0}).y, header_bottom);
    // The title (the first 45 points of the row) is drawn there.
    auto shot = render();
    const plat::Point left = in_window(*pane, {20, 0});
    EXPECT_GT(dark_pixels(*shot, {left.x, left.y + 10, 150, 35}), 20) << "the result's title is not drawn";
}

// Regression: a search ended by a new note left the emptied search field
// over the list's title until a restart, so the sort menu could not be
// opened. Whether Escape closes the search or a new note ends it, the title
// is drawn again and a click on it opens the sort menu.
TEST_F(NoteListSearchTest, TheTitleAndItsSortMenuComeBackWhenTheSearchEnds) {
    make_notes(5, 2);
    const auto header = list->header;
    int notes = 5;
    for (const bool by_new_note : {false, true, false}) {
        SCOPED_TRACE(by_new_note ? "a new note" : "Escape");
        list->take_first_responder(QStringLiteral("test"));
        key(Qt::Key_F, Qt::ControlModifier, QStringLiteral("\x06"));
        ASSERT_TRUE(list->search_shown());
        type(QStringLiteral("quince"));
        ASSERT_TRUE(run_loop_until([&] { return list->table_view()->number_of_rows == 1; }));
        if (by_new_note) {
            key(Qt::Key_N, Qt::ControlModifier, QStringLiteral("\x0e"));
            ++notes;
        } else {
            key(Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
        }
        ASSERT_TRUE(run_loop_until([&] { return list->table_view()->number_of_rows == notes; }))
            << "the search's end brought the list back";
        settle_animations();
        EXPECT_FALSE(list->search_shown()) << "the search field still covers the title";
        auto shot = render();
        const auto title = header->title_container;
        const plat::Point at = in_window(*title, {0, 0});
        EXPECT_GT(dark_pixels(*shot, {at.x, at.y, title->bounds().width(), title->bounds().height()}), 20)
            << "the list's title is not drawn";
        popped_up = nullptr;
        click(in_window(*title, {10, title->bounds().height() / 2}));
        EXPECT_EQ(popped_up, header->title_menu.get()) << "a click on the title opened no sort menu";
    }
}

// Emptying the field, by its clear button or by erasing the last letter,
// shows the whole list at once (it waited for the pause that gathers
// typing) and keeps the field open for the next words.
TEST_F(NoteListSearchTest, EmptyingTheFieldShowsTheWholeListAtOnce) {
    make_notes(5, 2);
    list->take_first_responder(QStringLiteral("test"));
    const auto header = list->header;
    key(Qt::Key_F, Qt::ControlModifier, QStringLiteral("\x06"));
    for (const bool by_button : {true, false}) {
        SCOPED_TRACE(by_button ? "clear button" : "Backspace");
        type(QStringLiteral("qu"));
        ASSERT_TRUE(run_loop_until([&] { return list->table_view()->number_of_rows == 1; }));
        if (by_button) {
            click(in_window(*header->clear_button, {9, 9}));
        } else {
            key(Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\x08"));
            key(Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\x08"));
        }
        EXPECT_EQ(header->search_text(), QString());
        EXPECT_EQ(list->table_view()->number_of_rows, 5) << "the whole list is not back at once";
        EXPECT_TRUE(list->search_shown());
        EXPECT_TRUE(header->is_search_editing()) << "the emptied field lost the focus";
    }
}

} // namespace
