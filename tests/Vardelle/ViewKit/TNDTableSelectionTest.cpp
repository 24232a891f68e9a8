// Selection by clicks and keys: plain, Shift and Command (Ctrl) clicks,
// arrows and J/K with and without Shift, select all, and the scrolling keys.
#include "Vardelle/ViewKit/TNDTableView.h"

#include "tests/Vardelle/ViewKit/TableTestSupport.h"

using namespace viewkit_test;
using plat::EventType;

namespace {

// Short token strings are replayed as key and mouse events by run, and the tests then compare the
// selected rows, the anchor and the notices. The anchor is lastx_selected_row: arrow keys move on
// from it and Shift-clicks span a range from it. The source logs selection notices in told, clicks
// in clicked and select-all reports in many, and it can refuse rows. Tests clear a log before the
// step they examine, since the logs keep growing. The scrolling test uses a table taller than its
// view and calls advance to let the scrolls end.
class SelectionTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        make_table(10, 20); // all ten rows visible
        table->allow_multiple_selection = true;
    }

    // Tokens: c3 click row 3, cc3 Ctrl-click, sc3 Shift-click, oc3 Alt-click,
    // D/U arrows, SD/SU Shift+arrows, J/K, SJ/SK Shift+letter, A Ctrl+A.
    void run(const QString& sequence) {
        // Empty parts must be skipped: an empty token would fall through to the click branch,
        // where toInt turns it into row 0.
        for (const QString& token : sequence.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (token == QLatin1String("D"))
                key(Qt::Key_Down);
            else if (token == QLatin1String("U"))
                key(Qt::Key_Up);
            else if (token == QLatin1String("SD"))
                key(Qt::Key_Down, Qt::ShiftModifier);
            else if (token == QLatin1String("SU"))
                key(Qt::Key_Up, Qt::ShiftModifier);
            else if (token == QLatin1String("J"))
                key(Qt::Key_J, 0, QStringLiteral("j"));
            else if (token == QLatin1String("K"))
                key(Qt::Key_K, 0, QStringLiteral("k"));
            else if (token == QLatin1String("SK"))
                key(Qt::Key_K, Qt::ShiftModifier, QStringLiteral("K"));
            else if (token == QLatin1String("A"))
                key(Qt::Key_A, Qt::ControlModifier);
            else {
                // A token that matches no key is taken as a click. A two-letter prefix sets the
                // modifier and is cut off whole, so cc5 gives Command and row 5, while c3 loses
                // one letter. The comma keeps both assignments in one branch without braces.
                plat::ModifierFlags flags = 0;
                QString row = token;
                if (token.startsWith(QLatin1String("cc")))
                    flags = plat::Command, row = token.mid(2);
                else if (token.startsWith(QLatin1String("sc")))
                    flags = plat::Shift, row = token.mid(2);
                else if (token.startsWith(QLatin1String("oc")))
                    flags = plat::Option, row = token.mid(2);
                else
                    row = token.mid(1);
                // Press and release share the same point and modifiers, so no drag can start
                // between them.
                mouse(EventType::LeftMouseDown, at_row(row.toInt()), flags);
                mouse(EventType::LeftMouseUp, at_row(row.toInt()), flags);
            }
        }
    }
};

} // namespace

TEST_F(SelectionTest, KeySequencesGiveTheExpectedRows) {
    struct Case {
        const char* name;
        const char* sequence;
        std::vector<int> rows;
        int anchor;
    };
    // In "c2 SD SD SU" the anchor goes 2, 3, 4; on the way up row 3 is already selected, so row 4
    // is dropped and the anchor becomes 3. In "c1 SU SU" the anchor is at 0 and cannot rise, yet
    // row 1 is dropped. In "c2 sc5 sc0" the anchor stays at 2, so rows 3 to 5 go and 0 to 2
    // remain.
    const Case cases[] = {
        {"arrows move a single selection", "c2 D D", {4}, 4},
        {"J and K move like the arrows", "c2 K K J", {3}, 3},
        {"the up arrow from the top keeps row 0", "c0 U", {0}, 0},
        {"the down arrow at the last row keeps it", "c9 D", {9}, 9},
        {"Shift+down extends", "c2 SD SD", {2, 3, 4}, 4},
        {"Shift+up extends upward", "c4 SU SU", {2, 3, 4}, 2},
        {"Shift+up inside a block shrinks it from below", "c2 SD SD SU", {2, 3}, 3},
        {"Shift+up at anchor 0 drops row 1", "c1 SU SU", {0}, 0},
        {"Shift+down at the top of a block drops the anchor", "c3 SU SD", {3}, 3},
        {"Shift with a letter is not handled", "c2 SK", {2}, 2},
        {"Ctrl+A selects every row", "c2 A", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 9},
        {"Ctrl-click adds and removes", "c2 cc5 cc7 cc2", {5, 7}, 7},
        {"Shift-click selects the range from the anchor", "c2 sc5", {2, 3, 4, 5}, 2},
        {"a second Shift-click extends from the same anchor", "c2 sc5 sc0", {0, 1, 2}, 2},
        {"a plain click on a selected row keeps the selection", "c2 sc5 c4", {2, 3, 4, 5}, 2},
        {"a plain click elsewhere replaces it", "c2 sc5 c8", {8}, 8},
        {"Alt-click does nothing", "c2 oc5", {2}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one table, so the selection of the previous one is dropped first. The
        // plain click that opens each sequence then sets its anchor.
        table->deselect_all_except(0, true, false);
        run(QString::fromLatin1(c.sequence));
        EXPECT_EQ(selection(), c.rows);
        EXPECT_EQ(table->lastx_selected_row, c.anchor);
        // Row views carry a selected flag of their own, which must agree with the table's set
        // after every sequence.
        for (const auto& view : table->row_views)
            EXPECT_EQ(view->selected, table->selected_rows.contains(view->row)) << "row " << view->row;
    }
}

TEST_F(SelectionTest, WithoutMultipleSelectionModifiersActAsPlainClicksAndCtrlAIsSwallowed) {
    table->allow_multiple_selection = false;
    // Each step replaces the row before it: 2, 5, 7, and then Shift+down moves from 7 to 8.
    run(QStringLiteral("c2 cc5 sc7 SD"));
    EXPECT_EQ(selection(), (std::vector<int>{8}));
    source->many.clear();
    run(QStringLiteral("A"));
    EXPECT_EQ(selection(), (std::vector<int>{8}));
    EXPECT_TRUE(source->many.empty());
}

TEST_F(SelectionTest, TheDelegateHearsEachChangeInOrder) {
    run(QStringLiteral("c2"));
    EXPECT_EQ(source->told, (QStringList{"+2"}));
    source->told.clear();
    run(QStringLiteral("sc5"));
    EXPECT_EQ(source->told, (QStringList{"+5"})) << "a Shift-click is told once, for the clicked row";
    source->told.clear();
    run(QStringLiteral("c8"));
    EXPECT_EQ(source->told, (QStringList{"+8"})) << "a plain click drops the others without notices";
    source->clicked.clear();
    // Row 8 is already selected, so this click changes no selection, yet it is still reported as a
    // click.
    run(QStringLiteral("c8 oc3"));
    EXPECT_EQ(source->clicked, (std::vector<int>{8})) << "Alt-click is not even a click";
}

TEST_F(SelectionTest, AClickBelowTheLastRowEmptiesTheSelectionWhenAllowed) {
    make_table(5, 20); // rows end at y = 100
    table->allow_multiple_selection = true;
    run(QStringLiteral("c1 cc3"));
    source->told.clear();
    source->clicked.clear();
    // Five rows of 20 points cover y from 0 up to but not including 100, so a click at 100 belongs
    // to no row.
    click({150, 100}); // exactly on the last row's bottom edge
    EXPECT_TRUE(table->selected_rows.empty());
    // The last entry, --1p, is the minus of a deselection followed by the row number -1.
    EXPECT_EQ(source->told, (QStringList{"-1p", "-3p", "--1p"})) << "each row, then row -1";
    EXPECT_TRUE(source->clicked.empty());

    run(QStringLiteral("c1"));
    table->allow_empty_selection = false;
    click({150, 150});
    EXPECT_EQ(selection(), (std::vector<int>{1}));
}

TEST_F(SelectionTest, SelectAllReportsOnlyTheRowsActuallySelected) {
    source->refused = {3, 7};
    // Row 1 is selected before Ctrl+A and still appears in the report, which therefore lists the
    // resulting selection and not just the rows added.
    run(QStringLiteral("c1 A"));
    EXPECT_EQ(selection(), (std::vector<int>{0, 1, 2, 4, 5, 6, 8, 9}));
    ASSERT_EQ(source->many.size(), 1u);
    EXPECT_EQ(source->many[0], selection());
    EXPECT_FALSE(table->view_for_row(3)->selected);
}

TEST_F(SelectionTest, ARefusedRowKeepsItsState) {
    source->refused = {4};
    run(QStringLiteral("c4"));
    EXPECT_TRUE(table->selected_rows.empty());
    // A refusal stops the selection but not the click, which is reported all the same.
    EXPECT_EQ(source->clicked, (std::vector<int>{4}));
    // The range from 2 to 6 passes over the refused row and goes on behind it.
    run(QStringLiteral("c2 sc6"));
    EXPECT_EQ(selection(), (std::vector<int>{2, 3, 5, 6}));
    table->set_row_selected(4, true, true, true, false);
    EXPECT_FALSE(table->selected_rows.contains(4));
}

TEST_F(SelectionTest, ProgrammaticSelectionKeepsTheExtremesAndTheAnchor) {
    table->set_row_selected(6, true, true, true, false);
    // With these two flags false, row 2 joins the selection, but the anchor stays at 6 and told
    // gets no entry for it.
    table->set_row_selected(2, true, false, false, false);
    EXPECT_EQ(table->min_selected_row, 2);
    EXPECT_EQ(table->max_selected_row, 6);
    EXPECT_EQ(table->lastx_selected_row, 6);
    table->set_row_selected(6, false, true, true, false);
    EXPECT_EQ(table->lastx_selected_row, 2) << "a deselected anchor falls back to the largest row";
    EXPECT_EQ(source->told, (QStringList{"+6p", "-6p"}));
}

TEST_F(SelectionTest, ArrowsScrollTheTargetToTheBottomEdgeAndPageKeysScrollByAScreen) {
    make_table(100, 20);
    table->allow_multiple_selection = true;
    // The view is 200 points high, so rows 0 to 9 fill it. Row 10 ends at 11 × 20 = 220, which
    // needs an offset of 220 - 200 = 20.
    run(QStringLiteral("c9 D"));
    advance(1);
    EXPECT_EQ(table->scroll_view->current_offset().y, 20) << "row 10 at the bottom edge";

    // A screen is 200 points, so 20 becomes 220; End goes to 100 × 20 - 200 = 1800 and PageUp back
    // to 1600. The selection stays on row 10 meanwhile, which is where the Up key below starts.
    key(Qt::Key_PageDown);
    advance(1);
    EXPECT_EQ(table->scroll_view->current_offset().y, 220);
    key(Qt::Key_End);
    advance(1);
    EXPECT_EQ(table->scroll_view->current_offset().y, 1800);
    key(Qt::Key_PageUp);
    advance(1);
    EXPECT_EQ(table->scroll_view->current_offset().y, 1600);

    run(QStringLiteral("U")); // to row 9, above the visible part: brought to the bottom edge too
    advance(1);
    EXPECT_EQ(selection(), (std::vector<int>{9}));
    EXPECT_EQ(table->scroll_view->current_offset().y, 0);
    key(Qt::Key_End);
    // Home follows End with no time between them, so the later request must win over a scroll that
    // has not ended.
    key(Qt::Key_Home);
    advance(1);
    EXPECT_EQ(table->scroll_view->current_offset().y, 0);
}
