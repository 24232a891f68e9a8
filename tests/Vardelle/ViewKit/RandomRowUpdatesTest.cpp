// Thousands of random store changes reach a table through a real list
// monitor; after each, every placed row view must show the object at its
// row and the selection must hold the same objects.
#include "Vardelle/ViewKit/QVRTNDTableMonitorUpdater.h"
#include "Vardelle/ViewKit/TNDTableView.h"

#include "tests/Vardelle/ViewKit/NoteTableSupport.h"

#include <QSet>

#include <random>

using namespace viewkit_test;

namespace {

class RandomRowUpdatesTest : public NoteTableTest {
protected:
    // Thousands of commits: a file in memory where the system offers one
    // keeps the test quick.
    RandomRowUpdatesTest()
        : NoteTableTest(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/larkspan-XXXXXX")
                                                                  : QString()) {}

    std::mt19937 random{seed};
    static constexpr unsigned seed = 20261214;

    int below(int n) { return n <= 0 ? 0 : int(random() % unsigned(n)); }
    QString random_title() { return QStringLiteral("t%1").arg(below(1000000), 6, 10, QLatin1Char('0')); }

    // A random note of the list, or none.
    plat::ObjectPtr any_note() {
        const auto& objects = notes->monitor()->objects();
        return objects.isEmpty() ? nullptr : objects.at(below(int(objects.size())));
    }

    void random_batch() {
        const int kind = below(5);
        const int count = 1 + below(below(4) == 0 ? 30 : 4);
        const qsizetype size = notes->monitor()->count();
        change([&](plat::Transaction& t) {
            QSet<plat::ManagedObject*> deleted;
            for (int i = 0; i < count; ++i) {
                // Mixed batches pick a kind per change; the list stays between 220 and 320 notes.
                int k = kind == 4 ? below(4) : kind;
                if (k == 0 && size > 320)
                    k = 1;
                if (k == 1 && size < 220)
                    k = 0;
                auto note = any_note();
                if (k != 0 && (!note || deleted.contains(note.get())))
                    continue;
                switch (k) {
                case 0:
                    t.create(QStringLiteral("VDLNote"))->set_value(QStringLiteral("title"), random_title());
                    break;
                case 1:
                    deleted.insert(note.get());
                    t.delete_object(t.edit(note));
                    break;
                case 2: // a new title moves the note
                    t.edit(note)->set_value(QStringLiteral("title"), random_title());
                    break;
                default: // an update that moves nothing
                    t.edit(note)->set_value(QStringLiteral("snippet"), random_title());
                    break;
                }
            }
        });
    }

    void random_scroll(TNDTableView& table) {
        const double rows = table.number_of_rows;
        const double y = below(3) == 0 ? 0 : below(int(rows * table.row_height));
        table.scroll_view->scroll_to(0, y, tnd_scroll::programmatic, false);
    }

    void random_selection(TNDTableView& table) {
        switch (below(4)) {
        case 0:
            table.deselect_all_except(0, true, false);
            break;
        case 1: // one row, anywhere
            table.deselect_all_except(0, true, false);
            table.set_row_selected(below(table.number_of_rows), true, false, true, false);
            break;
        case 2: // a few rows, near and far
            for (int i = 0; i < 3; ++i)
                table.set_row_selected(below(table.number_of_rows), true, false, true, false);
            break;
        default:
            break;
        }
    }

    QSet<plat::ManagedObject*> selected_objects(TNDTableView& table) {
        QSet<plat::ManagedObject*> out;
        for (const int row : table.selected_rows)
            if (auto object = notes->object_at_row(row))
                out.insert(object.get());
        return out;
    }

    // Every row view with a row shows that row's object, at most one view
    // per row, marked selected exactly when its row is.
    void expect_views_match(TNDTableView& table, int batch) {
        const auto& objects = notes->monitor()->objects();
        ASSERT_EQ(table.number_of_rows, objects.size()) << "batch " << batch << " seed " << seed;
        QSet<int> rows;
        for (const auto& view : table.row_views) {
            if (view->row < 0)
                continue;
            ASSERT_LT(view->row, objects.size()) << "batch " << batch << " seed " << seed;
            ASSERT_EQ(shown_object(*view), objects.at(view->row))
                << "row " << view->row << " batch " << batch << " seed " << seed;
            ASSERT_FALSE(rows.contains(view->row))
                << "two views of row " << view->row << " batch " << batch << " seed " << seed;
            rows.insert(view->row);
            ASSERT_EQ(view->selected, table.selected_rows.contains(view->row))
                << "row " << view->row << " batch " << batch << " seed " << seed;
        }
    }

    // Once the animations are over: every row near the visible part has a
    // view in its place.
    void expect_rows_placed(TNDTableView& table, int batch) {
        for (const int row : table.visible_rows(TNDTableView::kRenderMargin)) {
            const auto view = table.view_for_row(row);
            ASSERT_TRUE(view) << "row " << row << " batch " << batch << " seed " << seed;
            ASSERT_EQ(view->position().y, table.row_height * row + table.row_height / 2)
                << "row " << row << " batch " << batch << " seed " << seed;
            ASSERT_EQ(view->position().x, table.frame().width() / 2) << "row " << row << " batch " << batch;
        }
    }
};

} // namespace

TEST_F(RandomRowUpdatesTest, EveryViewShowsItsRowsObjectAndTheSelectionKeepsItsObjects) {
    change([&](plat::Transaction& t) {
        for (int i = 0; i < 260; ++i)
            t.create(QStringLiteral("VDLNote"))->set_value(QStringLiteral("title"), random_title());
    });
    show();
    auto table = notes->table_view();
    table->allow_multiple_selection = true;
    int batches = 0;
    const int reloads = notes->reloads;
    for (int batch = 0; batch < 2000; ++batch) {
        if (below(3) == 0)
            random_scroll(*table);
        if (below(3) == 0)
            random_selection(*table);
        const QSet<plat::ManagedObject*> before = selected_objects(*table);
        const int began = notes->began;
        random_batch();
        if (notes->began == began)
            continue; // nothing changed the list
        ++batches;

        QSet<plat::ManagedObject*> kept;
        for (auto* object : before)
            if (notes->monitor()->index_of(object->shared_from_this()) >= 0)
                kept.insert(object);
        const QSet<plat::ManagedObject*> after = selected_objects(*table);
        if (!kept.isEmpty())
            ASSERT_EQ(after, kept) << "batch " << batch << " seed " << seed;
        else
            ASSERT_LE(after.size(), 1) << "a removed selection is replaced by one row, batch " << batch;
        ASSERT_NO_FATAL_FAILURE(expect_views_match(*table, batch));

        // Sometimes the next batch comes while this one still animates.
        if (below(2) == 0) {
            drain(); // the animation starts on the next turn
            advance(1);
            ASSERT_NO_FATAL_FAILURE(expect_views_match(*table, batch));
            ASSERT_NO_FATAL_FAILURE(expect_rows_placed(*table, batch));
        } else {
            drain();
        }
    }
    drain();
    advance(1);
    EXPECT_EQ(notes->applied, batches) << "every batch reports its end";
    EXPECT_EQ(notes->reloads, reloads) << "no batch fell back to a reload";
    EXPECT_GT(batches, 1500);
}
