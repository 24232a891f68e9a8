// The table: rendering with a pool of reused row views, reload, scrolling to
// a row, context menus and resizing; its rows forward the table's changes.
#include "Vardelle/ViewKit/TNDTableView.h"

#include "tests/Support/EventLoopWait.h"
#include "tests/Vardelle/ViewKit/TableTestSupport.h"

#include "Platform/Layers/AnimationDriver.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

using namespace viewkit_test;
using plat::EventType;
using plat::Point;

namespace {

// Runs events until the window has drawn itself; false if it never did.
bool wait_for_display(plat::Window& window) {
    bool drawn = false;
    window.performAfterNextDisplay([&] { drawn = true; });
    plat::test::run_events_until(
        [&] {
            if (drawn)
                return true;
            plat::MainQueue::shared().pump();
            return false;
        },
        10000);
    return drawn;
}

// The test's window (the one shown) as the display shows it.
QImage shown() {
    QWindow* shown_window = nullptr;
    for (QWindow* native : QGuiApplication::topLevelWindows()) {
        if (!native->isVisible())
            continue;
        if (shown_window)
            return {}; // which one is meant is not clear
        shown_window = native;
    }
    if (!shown_window)
        return {};
    return shown_window->screen()
        ->grabWindow(shown_window->winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST_F(TableTest, AHundredThousandRowsUseOnlyTheViewsOfTheWindowAndReuseThemFromTopToBottom) {
    make_table(100'000, 20); // ten rows visible
    EXPECT_EQ(table->table_height, 2'000'000);
    EXPECT_EQ(table->scroll_view->content_size, (plat::Size{300, 2'000'000}));
    ASSERT_EQ(table->row_views.size(), 30u) << "the ten visible rows and twenty below";
    EXPECT_EQ(source->made, 30);
    EXPECT_EQ(source->rendered, 1);

    const std::size_t window = 10 + 2 * TNDTableView::kRenderMargin;
    std::size_t largest = 0;
    for (double y = 200; y <= table->table_height - 200; y += 200) { // one screen at a time
        scroll_to(y);
        largest = std::max(largest, table->row_views.size());
        if (int(y) % 400'000 != 0)
            continue;
        // Every placed view stands at its row, inside the window kept.
        const TNDIndexSet keep = table->visible_rows(TNDTableView::kRenderMargin);
        for (const auto& view : placed()) {
            ASSERT_TRUE(keep.contains(view->row)) << view->row;
            ASSERT_EQ(view->position().y, 20 * view->row + 10);
            ASSERT_EQ(view->superlayer(), table->scroll_view->document.get());
        }
        ASSERT_EQ(placed().size(), keep.size());
    }
    EXPECT_EQ(table->scroll_view->current_offset().y, 2'000'000 - 200);
    EXPECT_EQ(largest, window);
    EXPECT_EQ(std::size_t(source->made), window) << "views beyond the window come from the pool";
    EXPECT_EQ(source->asked.size(), 100'000u) << "each row is asked for once, when it enters the window";
    EXPECT_TRUE(std::is_sorted(source->asked.begin(), source->asked.end()));
    EXPECT_EQ(source->rendered, 1) << "scrolling does not tell rows_rendered";
}

// A list of painted rows in its window's first screen, ten rows visible,
// that leaves the rows around the screen until the window has been drawn.
class FirstScreenTableTest : public TableTest {
protected:
    void show_first_screen() {
        source->painted_rows = true;
        make_table(100, 20);
        window->makeKeyAndOrderFront();
        table->margin_after_first_display = true;
        table->reload_data();
        drain();
    }
};

// The rows on screen get views first; those around them come once the
// window has been drawn, and later reloads keep the whole margin at once.
TEST_F(FirstScreenTableTest, AFirstScreenListMakesTheRowsAroundTheScreenOnceTheWindowIsDrawn) {
    show_first_screen();
    EXPECT_EQ(placed().size(), 11u) << "the ten rows on screen and the one the bottom edge would cut";

    // What the list's layers ask of their host from now on: the rows made
    // below the screen must not have it draw again.
    const auto host = controller->controller_view();
    ASSERT_TRUE(host);
    int redraws = 0;
    host->layer()->setDisplayObserver([&, view = host.get()] {
        ++redraws;
        view->setNeedsDisplay(true);
    });

    // Qt draws the window once it is exposed; the rows around follow the
    // drawing, queued behind it.
    ASSERT_TRUE(wait_for_display(*window));
    EXPECT_EQ(placed().size(), 30u) << "then the twenty below";
    EXPECT_EQ(redraws, 0) << "rows made below the screen redrew the list";
    for (const auto& view : placed())
        EXPECT_EQ(view->position().y, 20 * view->row + 10);

    table->reload_data();
    EXPECT_EQ(placed().size(), 30u);
    EXPECT_GT(redraws, 0) << "a reload redraws what is on screen";
    host->layer()->setDisplayObserver([view = host.get()] { view->setNeedsDisplay(true); });
}

// Rows made below a first screen drew nothing then: scrolled into view,
// they show as a whole redraw of the window shows them.
TEST_F(FirstScreenTableTest, RowsMadeBelowTheFirstScreenShowOnceScrolledIn) {
    show_first_screen();
    ASSERT_TRUE(wait_for_display(*window));
    ASSERT_EQ(placed().size(), 30u);

    scroll_to(130); // rows 6 to 16 on screen, 11 to 16 made below the first one
    window->displayIfNeeded();
    const QImage scrolled = shown();
    window->display();
    const QImage whole = shown();
    ASSERT_FALSE(whole.isNull());
    ASSERT_NE(whole.pixel(5, 5), whole.pixel(5, 25)) << "rows 6 and 7 show their colours";
    EXPECT_TRUE(scrolled == whole) << "the rows scrolled in differ from a whole redraw";
}

TEST_F(TableTest, WheelEventsThroughTheWindowScrollAndRenderTheRowsThatEnter) {
    make_table(1000, 20);
    for (int i = 0; i < 5; ++i)
        send(plat::Event::scrollEvent({150, 100}, 0, -10, false)); // 3 lines of 12 points a step
    advance(1);
    EXPECT_EQ(table->scroll_view->current_offset().y, 1800);
    const TNDIndexSet visible = table->visible_rows(0);
    EXPECT_EQ(*visible.begin(), 90);
    for (int r : visible)
        EXPECT_NE(table->view_for_row(r), nullptr) << r;
}

TEST_F(TableTest, VisibleRowsCountARowCutAtTheTopButNotOneCutAtTheBottom) {
    make_table(100, 30); // 200 points: rows 0-6 from y 15 to 215, row 7 cut at the bottom
    scroll_to(15);
    const TNDIndexSet v = table->visible_rows(0);
    EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(table->visible_rows(1000).size(), 100u) << "the margin stops at both ends";

    table->scroll_to_row(0);
    EXPECT_EQ(table->scroll_view->current_offset().y, 15) << "a row cut by the top edge does not scroll";
    table->scroll_to_row(50);
    EXPECT_EQ(table->scroll_view->current_offset().y, 1500) << "a row below comes to the top edge";
    table->scroll_to_row(100);
    table->scroll_to_row(-1);
    EXPECT_EQ(table->scroll_view->current_offset().y, 1500) << "rows that do not exist are ignored";
}

TEST_F(TableTest, ReloadClearsTheSelectionSilentlyAndReturnsToTheTop) {
    make_table(100, 20);
    click(at_row(3));
    scroll_to(500);
    source->told.clear();
    source->rows = 50;
    table->reload_data();
    EXPECT_TRUE(table->selected_rows.empty());
    EXPECT_TRUE(source->told.isEmpty());
    EXPECT_EQ(table->scroll_view->current_offset().y, 0);
    EXPECT_EQ(table->number_of_rows, 50);
    EXPECT_EQ(source->rendered, 2);

    source->rows = 0;
    table->render_rows(true, false);
    EXPECT_TRUE(table->row_views.empty());
    EXPECT_EQ(table->table_height, 0);
    EXPECT_EQ(source->rendered, 2) << "an empty table tells no rows_rendered";
}

TEST_F(TableTest, ANewViewForASelectedRowShowsItSelected) {
    make_table(100, 20);
    click(at_row(2));
    // Growing the window makes new views: the pool is empty.
    table->set_row_selected(35, true, false, false, false);
    immediately([&] { table->setFrame({0, 0, 300, 400}); });
    table->render_rows(false, false);
    auto view = table->view_for_row(35);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(source->made, 40) << "rows 30-39 got new views";
    EXPECT_TRUE(view->selected);
    EXPECT_FALSE(table->view_for_row(34)->selected);
}

TEST_F(TableTest, WideningResizesEveryViewPlacedAndPooled) {
    make_table(200, 20);
    scroll_to(2000); // fifty views for rows 80-129
    scroll_to(3800); // the last thirty rows keep thirty of them, twenty stay pooled
    ASSERT_FALSE(table->unused_row_views.empty());
    const auto pooled = table->unused_row_views.front();
    const double y = pooled->position().y;
    immediately([&] { table->setFrame({0, 0, 500, 200}); });
    for (const auto& view : table->row_views) {
        EXPECT_EQ(view->bounds().width(), 500);
        EXPECT_EQ(view->bounds().height(), 20);
        EXPECT_EQ(view->position().x, 250);
    }
    EXPECT_EQ(pooled->position().y, y) << "a pooled view stays where it was";
    EXPECT_EQ(table->scroll_view->content_size.width, 500);
}

TEST_F(TableTest, MenusAreAskedOnlyForRowsThatExistTheLastRowsBottomEdgeIsNone) {
    make_table(5, 20); // rows end at y = 100
    auto menu_at = [&](Point p) {
        return controller->menu_for_event(plat::Event::mouseEvent(EventType::RightMouseDown, p));
    };
    menu_at({150, 99.5});
    menu_at({150, 100});
    menu_at({150, 150});
    EXPECT_EQ(source->menus, (std::vector<int>{4}));
}

TEST_F(TableTest, RowViewsForwardToTheirPartsAndLayoutRecentresThem) {
    make_table(10, 20, {300, 200}, true);
    auto view = table->view_for_row(1);
    ASSERT_TRUE(view->cell_view && view->action_view);
    EXPECT_EQ(view->cell_view->row, 1);
    EXPECT_EQ(view->cell_view->table(), table);
    EXPECT_EQ(view->cell_view->frame(), (plat::Rect{0, 0, 300, 20})) << "parts are pinned to the row's edges";
    EXPECT_EQ(view->cell_view->row_view.lock(), view);

    view->set_object(std::any(42));
    EXPECT_EQ(std::any_cast<int>(view->action_view->object), 42);
    EXPECT_EQ(std::any_cast<int>(view->cell_view->object), 42);
    view->set_object({});
    EXPECT_FALSE(view->cell_view->object.has_value());

    view->selection_changed(true);
    EXPECT_TRUE(view->action_view->selected && view->cell_view->selected);

    immediately([&] { view->cell_view->setPosition({40, 10}); });
    view->layout();
    EXPECT_EQ(view->cell_view->position(), (Point{150, 10}));

    auto bare = TNDView::make<TNDRowView>();
    bare->set_object(std::any(1));
    bare->selection_changed(true);
    bare->layout();
    bare->render();
    EXPECT_TRUE(bare->selected);
    EXPECT_TRUE(bare->description().startsWith(QStringLiteral("TNDRowView ")));
}

TEST_F(TableTest, AZeroRowHeightOrWidthBreaksNothing) {
    make_table(10, 0);
    EXPECT_TRUE(table->row_views.empty());
    EXPECT_EQ(table->table_height, 0);
    click({150, 50});
    EXPECT_TRUE(table->selected_rows.empty());
    EXPECT_TRUE(std::isfinite(table->damped(500)));
    immediately([&] { table->setFrame({0, 0, 0, 0}); });
    EXPECT_EQ(table->damped(500), 0);
    EXPECT_EQ(table->damped(19), 19);
}

// Regression: after quick Page Downs the list was drawn empty for a moment.
// An animated scroll moves the content on screen from where it is towards
// the new offset, but the rows were placed only around the new offset (and
// only once the animation ended), so the rows passed on the way, and those
// shown at first, had no views. At every press and every frame after it,
// each row under the part shown on screen has its view at its place, and
// the table ends where thirty pages lead.
TEST_F(TableTest, QuickPageDownsKeepTheRowsShownOnScreenPlacedAtEveryFrame) {
    make_table(2000, 30); // a page of 200 points: six and a bit rows
    const auto scroll = table->scroll_view;
    click(at_row(0)); // the keys go to the table
    const auto rows_shown_are_placed = [&](const char* when, int step) {
        const plat::Rect shown = scroll->scroller->presentation().bounds;
        const int first = std::max(0, int(std::floor(shown.y() / table->row_height)));
        const int last =
            std::min(table->number_of_rows - 1, int(std::ceil(shown.max_y() / table->row_height)) - 1);
        for (int row = first; row <= last; ++row) {
            const auto view = table->view_for_row(row);
            if (!view || view->position().y != table->row_height * row + table->row_height / 2) {
                ADD_FAILURE() << when << " " << step << ": row " << row << " has no view, the screen shows "
                              << shown.y() << " to " << shown.max_y();
                return false;
            }
        }
        return true;
    };
    // Thirty presses 5 ms apart, as a held key or quick fingers give them.
    for (int i = 0; i < 30; ++i) {
        key(Qt::Key_PageDown);
        drain();
        if (!rows_shown_are_placed("press", i))
            break;
        advance(0.005);
        if (!rows_shown_are_placed("after press", i))
            break;
    }
    // Then frame by frame until the scroll has come to rest.
    for (int frame = 0; frame < 60 && scroll->scroller->hasAnimations(); ++frame) {
        advance(plat::AnimationDriver::kFrameInterval);
        if (!rows_shown_are_placed("frame", frame))
            break;
    }
    EXPECT_FALSE(scroll->scroller->hasAnimations());
    EXPECT_EQ(scroll->current_offset().y, 30 * 200);
    EXPECT_EQ(scroll->scroller->presentation().bounds.y(), 30 * 200);
    rows_shown_are_placed("at rest", 0);

    // Paging back up a few times, and a jump to the end and back home.
    for (const Qt::Key k : {Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_End, Qt::Key_Home}) {
        key(k);
        drain();
        for (int frame = 0; frame < 60; ++frame) {
            if (!rows_shown_are_placed("paging back", frame) || !scroll->scroller->hasAnimations())
                break;
            advance(plat::AnimationDriver::kFrameInterval);
        }
    }
    EXPECT_EQ(scroll->current_offset().y, 0);
}
