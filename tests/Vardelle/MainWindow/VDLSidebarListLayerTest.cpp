/*
 * Checks the sidebar's list layer, from matching rows to items through layout, selection, hit
 * testing and symbol drawing, and then the scrolling of the view around it during a drag. Rows
 * come from reconcile_rows, which takes the old rows and the wanted items; the tests store the
 * result in the list themselves and then lay it out through size_list. The geometry is checked
 * against fixed numbers: rows 28 pt high with 6 pt above and below the content. The drag tests run
 * on a manual clock, so autoscrolling moves only when a test ticks.
 */
#include "Vardelle/MainWindow/Sidebar/VDLSidebarListLayer.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Dragging.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarView.h"
#include "tests/Vardelle/Store/StoreTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using vardelle_test::app_log;

// The title is the same text as the identifier, so a test can recognise an item by either, as the
// tooltip check does.
VDLSidebarRowItem item(const QString& identifier, VDLSidebarRowKind kind = VDLSidebarRowKind::label,
                       const QString& counter = {}) {
    VDLSidebarRowItem made;
    made.identifier = identifier;
    made.title = identifier;
    made.counter = counter;
    made.icon = VDLSidebarRowIcon::make_symbol(QStringLiteral("folder"));
    made.kind = kind;
    return made;
}

std::vector<VDLSidebarRowItem> items(const QStringList& identifiers) {
    std::vector<VDLSidebarRowItem> made;
    for (const QString& identifier : identifiers)
        made.push_back(item(identifier));
    return made;
}

class SidebarListTest : public ::testing::Test {
protected:
    void SetUp() override { list->palette = make_palette(false); }
    // Setting the frame alone isn't relied on to place the rows; the layout is run here directly
    // so that a test can read the frames straight after the call.
    void size_list(double width, double height) {
        VDLSidebarImmediateChanges changes;
        list->ca_layer()->setFrame({0, 0, width, height});
        list->layout_sublayers();
    }
    static QStringList identifiers(const std::vector<std::shared_ptr<VDLSidebarRowLayer>>& rows) {
        QStringList out;
        for (const auto& row : rows)
            out << row->item.identifier;
        return out;
    }

    std::shared_ptr<VDLSidebarListLayer> list = VDLSidebarListLayer::make();
};

TEST_F(SidebarListTest, RowsAreReusedByIdentifier) {
    const auto first = list->reconcile_rows({}, items({"a", "b", "c"}));
    ASSERT_EQ(identifiers(first), (QStringList{"a", "b", "c"}));

    // Another order: every row is reused, none removed.
    const auto moved = list->reconcile_rows(first, items({"c", "a", "b"}));
    // New order c, a, b against old a, b, c: position 0 takes old row 2, position 1 old row 0 and
    // position 2 old row 1.
    EXPECT_EQ(moved[0], first[2]);
    EXPECT_EQ(moved[1], first[0]);
    EXPECT_EQ(moved[2], first[1]);
    EXPECT_EQ(list->sublayers().size(), 4u) << "separator and three rows";

    // A repeated identifier gets a new row; a missing one leaves the tree.
    const auto repeated = list->reconcile_rows(moved, items({"a", "a"}));
    // The first "a" takes the existing row. A row can stand in only one place, so the second "a"
    // needs a new one.
    EXPECT_EQ(repeated[0], first[0]);
    EXPECT_NE(repeated[1], first[0]);
    for (const auto& gone : {first[1], first[2]}) {
        // The row keeps its own parent pointer beside that of the layer it wraps; both trees have
        // to let go of it.
        EXPECT_EQ(gone->superlayer(), nullptr);
        EXPECT_EQ(gone->ca_layer()->superlayer(), nullptr);
    }
    // The separator and the two rows named "a".
    EXPECT_EQ(list->sublayers().size(), 3u);
}

TEST_F(SidebarListTest, TheStarredSectionSitsOnTheBottomEdgeWhenThereIsRoom) {
    list->label_rows = list->reconcile_rows({}, items({"a", "b", "c"}));
    size_list(200, 400);
    // 6 pt above and 6 below make 12, plus three rows of 28: 96 in all.
    EXPECT_EQ(list->content_height(), 12 + 3 * 28);
    EXPECT_EQ(list->separator->ca_layer()->opacity(), 0) << "no starred section, no separator";

    list->starred_rows = list->reconcile_rows(
        {}, {item("s1", VDLSidebarRowKind::starred_note), item("s2", VDLSidebarRowKind::starred_note)});
    size_list(200, 400);
    // Three labels take 84, two starred rows 56, and the separator with 7 pt on either side of its
    // 1 pt line takes 15. With the margins that is 167.
    EXPECT_EQ(list->content_height(), 6 + 84 + 56 + 15 + 6);
    // The starred block is 56 + 15 = 71 high and ends 6 above the bottom, so it starts at 323 and
    // the line lies 7 lower, at 330. Insets of 12 on both sides leave 176 of the width of 200.
    EXPECT_EQ(list->separator->ca_layer()->frame(), (plat::Rect{12, 400 - 6 - 71 + 7, 176, 1}));
    EXPECT_EQ(list->starred_rows[1]->ca_layer()->frame().max_y(), 400 - 6) << "6 pt above the bottom edge";

    // Exactly as tall as the content: the separator follows the labels.
    size_list(200, list->content_height());
    // At a height of 167 both rules meet: the labels end at 6 + 84 = 90 and the line is at 97,
    // which is also 167 - 6 - 71 + 7.
    EXPECT_EQ(list->separator->ca_layer()->frame().y(), list->label_rows[2]->ca_layer()->frame().max_y() + 7);
}

TEST_F(SidebarListTest, TheMinimalStyleHidesTagsBehindTheirTile) {
    list->label_rows = list->reconcile_rows({}, {item("notes"), item("work", VDLSidebarRowKind::tag)});
    list->set_tiles(item(QStringLiteral("tags"), VDLSidebarRowKind::tags_tile), std::nullopt);
    list->selected_label_identifier = QStringLiteral("work");
    // Selection is kept as an identifier and only reaches the rows and tiles through this call.
    list->apply_selection();
    EXPECT_TRUE(list->label_rows[1]->is_selected);
    EXPECT_TRUE(list->tags_tile->is_selected) << "the tile shows a selected tag";
    EXPECT_EQ(list->tags_tile->display_style, VDLLeftDisplayStyle::minimal) << "tiles are always minimal";

    list->display_style = VDLLeftDisplayStyle::minimal;
    size_list(60, 300);
    EXPECT_TRUE(list->label_rows[1]->ca_layer()->isHidden());
    EXPECT_FALSE(list->tags_tile->ca_layer()->isHidden());
    // 6 pt of margin and one 28 pt row end at 34, so y = 44 falls 10 pt into the tile. The hidden
    // tag row must therefore take up no space.
    EXPECT_EQ(list->tooltip_for_point({30, 6 + 28 + 10}), "tags") << "the tile follows the notes row";
    EXPECT_EQ(list->tooltip_for_point({30, 250}), std::nullopt);

    list->set_tiles(std::nullopt, std::nullopt);
    EXPECT_TRUE(list->tiles().empty());
}

TEST_F(SidebarListTest, RowPartsMakeRoomForTheCounter) {
    list->label_rows =
        list->reconcile_rows({}, {item("plain"), item("counted", VDLSidebarRowKind::label, "12")});
    size_list(200, 300);
    const auto& plain = *list->label_rows[0];
    const auto& counted = *list->label_rows[1];
    EXPECT_EQ(plain.label_layer->ca_layer()->frame().max_x(), 200 - 22);
    const double counter = counted.counter_layer->text_width();
    // A counter without width would make the comparison below pass without showing anything.
    EXPECT_GT(counter, 2);
    // The label gives up exactly the width of the counter text: it ends at 178 without a counter
    // and that much earlier with one.
    EXPECT_EQ(counted.label_layer->ca_layer()->frame().max_x(), 200 - 22 - counter);
    EXPECT_EQ(counted.counter_layer->ca_layer()->frame().max_x(), 200 - 16);

    // Narrower than the insets on its own, so a plain subtraction would go below zero; the
    // background is held at 1.
    size_list(10, 300);
    EXPECT_EQ(plain.background_layer->ca_layer()->frame().width(), 1) << "never a negative width";
}

TEST_F(SidebarListTest, HitTestingFindsTheRowUnderItsParts) {
    list->label_rows = list->reconcile_rows({}, items({"a", "b"}));
    size_list(200, 300);
    const auto& b = list->label_rows[1];
    // The label's frame is relative to its row, so the row's y is added to get a point in the
    // list's coordinates.
    const plat::Rect label = b->label_layer->ca_layer()->frame().offset(0, b->ca_layer()->frame().y());
    // The point lies on the label, but the row is what must be returned, since callers compare
    // with rows and not with their parts.
    EXPECT_EQ(list->hit_test({label.mid_x(), label.mid_y()}, list->ca_layer().get()), b.get());
    EXPECT_EQ(list->hit_test({100, 250}, list->ca_layer().get()), list.get()) << "empty space hits the list";

    // The limit lies between the two values: at 0.01 the row counts as invisible and is passed
    // over, at 0.02 it is hit. y = 48 is the middle of the second row, which runs from 34 to 62.
    for (const auto& [opacity, hit] : {std::pair{0.01, false}, std::pair{0.02, true}}) {
        b->ca_layer()->setOpacity(opacity);
        EXPECT_EQ(list->hit_test({100, 6 + 28 + 14}, list->ca_layer().get()) == b.get(), hit) << opacity;
    }
    // Full opacity comes back first, so that only the hidden flag can explain the miss.
    b->ca_layer()->setOpacity(1);
    b->ca_layer()->setHidden(true);
    EXPECT_NE(list->hit_test({100, 6 + 28 + 14}, list->ca_layer().get()), b.get());
}

TEST_F(SidebarListTest, SymbolsFollowTheBackingScale) {
    app_log().clear();
    VDLSidebarSymbolLayer symbol;
    symbol.symbol_name = QStringLiteral("star.fill");
    symbol.set_contents_scale(2);
    ASSERT_TRUE(symbol.has_contents);
    const int at_two = symbol.ca_layer()->contents().pixel_width();
    symbol.set_contents_scale(1);
    // Half the pixels, rounded up: a picture 15 wide at scale 2 would be 8 wide at scale 1.
    EXPECT_EQ(symbol.ca_layer()->contents().pixel_width(), (at_two + 1) / 2);

    symbol.symbol_name = QStringLiteral("no.such.symbol");
    symbol.render_symbol();
    // The star drawn before must not stay behind under the new name, so the old contents are
    // cleared as well.
    EXPECT_FALSE(symbol.has_contents);
    EXPECT_TRUE(symbol.ca_layer()->contents().is_null());
    EXPECT_EQ(app_log().starting_with("E sidebar symbol"),
              QStringList{"E sidebar symbol missing: no.such.symbol"});
}

// The sidebar view in a scroll view shorter than its rows.
class SidebarViewTest : public SidebarListTest {
protected:
    // The base SetUp isn't called: these tests use the list layer that the view owns, not the one
    // in the base class.
    void SetUp() override {
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, 200, 120});
        scroll = std::make_shared<plat::ScrollView>(plat::Rect{0, 0, 200, 120});
        view = std::make_shared<VDLSidebarView>(plat::Rect{0, 0, 200, 400});
        scroll->setDocumentView(view);
        window->contentView()->addSubview(scroll);
        auto& rows = view->list_layer()->label_rows;
        rows = view->list_layer()->reconcile_rows({}, items({"a", "b", "c", "d", "e", "f", "g", "h"}));
        // The height depends on the rows, so they come first. Eight rows give 12 + 8 * 28 = 236,
        // against 120 visible.
        view->setFrameSize({200, view->list_layer()->content_height()});
        window->layoutIfNeeded();
    }
    // Enters the window with a note id on the pasteboard; y is the only part that varies, as the
    // distance to the top or bottom edge decides about scrolling.
    void drag_at(double y_in_window) {
        auto pasteboard = plat::Pasteboard::pasteboardWithUniqueName();
        pasteboard->setString(QStringLiteral("x"), plat::PasteboardType::NoteGuid);
        plat::DraggingInfo info(pasteboard, {100, y_in_window}, plat::DragOperationEvery, nullptr,
                                window.get());
        window->draggingEntered(info);
    }
    void tick() {
        // The clock moves first and the queue is pumped after it, so that a timer due within these
        // 30 ms fires.
        clock.advance(std::chrono::milliseconds(30));
        plat::MainQueue::shared().pump();
    }

    // Declared before the window and views, so it is destroyed after them and the scoped clock
    // never refers to one that is gone.
    plat::ManualClock clock{1'700'000'000};
    plat::ScopedClock scoped{clock};
    std::shared_ptr<plat::Window> window;
    std::shared_ptr<plat::ScrollView> scroll;
    std::shared_ptr<VDLSidebarView> view;
};

TEST_F(SidebarViewTest, ADragNearTheTopEdgeScrollsUpUntilTheTop) {
    scroll->contentView().scrollToPoint({0, 15});
    scroll->reflectScrolledClipView(scroll->contentView());
    drag_at(10);
    ASSERT_TRUE(view->autoscroll_running());
    tick();
    // One tick scrolls 6 pt, from 15 to 9. The next two go to 3 and then to 0, held there and not
    // carried on to -3.
    EXPECT_EQ(scroll->contentView().bounds().y(), 9);
    tick();
    tick();
    EXPECT_EQ(scroll->contentView().bounds().y(), 0);
    // Reaching the top doesn't end the timer by itself; the tick after it finds nothing left to
    // scroll and stops it.
    tick();
    EXPECT_FALSE(view->autoscroll_running()) << "stops at the top";

    // Near the bottom of a sidebar that has nothing more below: no timer.
    view->setFrameSize({200, 120});
    // 5 pt from the bottom edge, but the document is now as high as the visible part, so there is
    // nowhere to scroll to.
    drag_at(115);
    EXPECT_FALSE(view->autoscroll_running());
    window->close();
}

} // namespace
