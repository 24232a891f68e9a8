// Baseline (same batch): the 1,000-row table; the table reloaded from scratch beside it.
//
// One batch of 10 changes near the visible rows of a table of N rows (1,000
// and 100,000) of 30 points in a 400 × 800 window, scrolled to the middle:
// three rows deleted, three inserted, two moved and two updated, then the
// batch that undoes it. One iteration applies both batches, runs their
// animations to the end on a manual clock and lets the table render its
// rows again.
//
// The 1,000-row figure is the baseline of the 100,000-row one: an apply
// works near the visible rows, so the two should cost the same (aim: within
// 1.5×). A second baseline, the table rendering its rows anew from scratch
// (reload_data) at the same place, shows what the apply saves.
//
// On a shared machine, run with --benchmark_repetitions=15
// --benchmark_enable_random_interleaving=true and compare medians of the CPU
// time.
#include "Vardelle/ViewKit/QVRTNDSingleTableUpdater.h"
#include "Vardelle/ViewKit/TNDNSViewController.h"
#include "Vardelle/ViewKit/TNDRowUpdates.h"
#include "Vardelle/ViewKit/TNDTableView.h"

#include "bench/Support/GuiEnvironment.h"
#include "bench/Support/KitTable.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Window.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr double kWidth = 400;
constexpr double kHeight = 800;
constexpr double kRow = 30;
constexpr int kSpan = 20; // the rows a batch touches, from its first row

// Rows show numbers: row r shows r, except in the span changed by the batch.
class Numbers : public TNDTableViewProtocol {
public:
    int rows = 0;
    int first = 0;            // of the span
    std::vector<int> changed; // the span's numbers while the batch holds
    bool batch_holds = false;

    int number_at(int row) const {
        if (batch_holds && row >= first && row < first + int(changed.size()))
            return changed[std::size_t(row - first)];
        return row;
    }
    int number_of_rows(TNDTableView&) override { return rows; }
    std::shared_ptr<TNDRowView> row_view_for_row(TNDTableView& table, int row) override {
        auto view = table.dequeue_row_view(row);
        view->set_object(number_at(row));
        return view;
    }
    void rows_renumbered(TNDTableView& table) override {
        for (const auto& view : table.row_views)
            if (view->row >= 0 && std::any_cast<int>(view->object) != number_at(view->row)) {
                view->set_object(number_at(view->row));
                view->render();
            }
    }
};

struct Batch {
    std::vector<int> deleted, inserted, updated;
    std::vector<std::pair<int, int>> moved;

    std::shared_ptr<QVRTNDSingleTableUpdater> make() const {
        auto batch = std::make_shared<QVRTNDSingleTableUpdater>();
        for (const int row : deleted)
            batch->to_delete.push_back({nullptr, {0, row}, std::nullopt});
        for (const int row : inserted)
            batch->to_insert.push_back({nullptr, {0, row}, std::nullopt});
        for (const auto& [from, to] : moved)
            batch->to_move.push_back({nullptr, {0, from}, plat::IndexPath{0, to}});
        for (const int row : updated)
            batch->to_reload.push_back({nullptr, {0, row}, std::nullopt});
        return batch;
    }
    // The batch that turns the list back.
    Batch inverse() const {
        Batch back;
        back.deleted = inserted;
        back.inserted = deleted;
        for (const auto& [from, to] : moved) {
            back.deleted.push_back(to);
            back.inserted.push_back(from);
        }
        // Moves go back as deletions and insertions of the same rows.
        std::sort(back.deleted.begin(), back.deleted.end());
        std::sort(back.inserted.begin(), back.inserted.end());
        back.updated = updated;
        return back;
    }
};

struct Scene {
    plat::ManualClock clock;
    plat::ScopedClock scope{clock};
    std::shared_ptr<TNDNSViewController> controller = std::make_shared<TNDNSViewController>();
    std::shared_ptr<plat::Window> window;
    std::shared_ptr<Numbers> numbers = std::make_shared<Numbers>();
    std::shared_ptr<TNDTableView> table;
    Batch forward;
    Batch backward;

    explicit Scene(int count) {
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, kWidth, kHeight});
        window->setContentViewController(controller);
        window->layoutIfNeeded();
        numbers->rows = count;
        table = TNDView::make<TNDTableView>();
        table->row_height = kRow;
        table->table_delegatex = numbers;
        bench_support::attach_and_load(*controller, table, {0, 0, kWidth, kHeight});
        const int middle = count / 2;
        table->scroll_view->scroll_to(0, middle * kRow, tnd_scroll::programmatic, false);
        settle();

        // Within the visible rows: rows c+1, c+4, c+7 go, three come, c+12
        // moves to the top of the span and c+15 down by two; c+3 and c+9 change.
        const int c = middle + 5;
        numbers->first = c;
        forward.deleted = {c + 1, c + 4, c + 7};
        forward.inserted = {c + 2, c + 6, c + 10};
        forward.moved = {{c + 12, c}, {c + 15, c + 17}};
        forward.updated = {c + 3, c + 9};
        backward = forward.inverse();
        numbers->changed = apply_to_span(c);
    }
    ~Scene() {
        settle();
        window->close();
    }

    // The span's numbers after the forward batch, by the monitor's convention.
    std::vector<int> apply_to_span(int c) const {
        std::vector<int> staying;
        for (int r = c; r < c + kSpan; ++r) {
            const bool removed = std::count(forward.deleted.begin(), forward.deleted.end(), r) ||
                                 std::any_of(forward.moved.begin(), forward.moved.end(),
                                             [&](const auto& m) { return m.first == r; });
            if (!removed)
                staying.push_back(r);
        }
        std::vector<std::pair<int, int>> added; // new row, number
        int fresh = -1;
        for (const int row : forward.inserted)
            added.emplace_back(row, fresh--);
        for (const auto& [from, to] : forward.moved)
            added.emplace_back(to, from);
        std::sort(added.begin(), added.end());
        for (const auto& [row, number] : added)
            staying.insert(staying.begin() + (row - c), number);
        return staying;
    }

    void settle() {
        plat::MainQueue::shared().pump();
        for (int i = 0; i < 20; ++i) {
            clock.advance_seconds(0.05);
            plat::MainQueue::shared().pump();
        }
    }

    void apply(const Batch& batch, bool holds) {
        numbers->batch_holds = holds;
        tnd_row_updates::apply_changes(batch.make(), table, [] {});
        settle();
    }
};

void BM_RowUpdatesTenChangesNearTheVisibleRows(benchmark::State& state) {
    bench_support::ensure_gui();
    Scene scene(int(state.range(0)));
    for (auto _ : state) {
        scene.apply(scene.forward, true);
        scene.apply(scene.backward, false);
    }
    state.counters["row_views"] = double(scene.table->row_views.size());
}
BENCHMARK(BM_RowUpdatesTenChangesNearTheVisibleRows)->Arg(1'000)->Arg(100'000);

// What an apply saves: the rows rendered anew, at the same place.
void BM_Baseline_ReloadAtTheSamePlace(benchmark::State& state) {
    bench_support::ensure_gui();
    Scene scene(int(state.range(0)));
    const double y = (int(state.range(0)) / 2) * kRow;
    for (auto _ : state) {
        scene.table->reload_data();
        scene.table->scroll_view->scroll_to(0, y, tnd_scroll::programmatic, false);
        scene.settle();
    }
}
BENCHMARK(BM_Baseline_ReloadAtTheSamePlace)->Arg(1'000)->Arg(100'000);

} // namespace

BENCHMARK_MAIN();
