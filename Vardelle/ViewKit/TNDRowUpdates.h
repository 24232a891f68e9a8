#pragma once

// Applies one batch of store changes to a table without reloading it:
// updated rows are drawn again in place; for deleted, inserted and moved
// rows every row view and every selected row is renumbered from the whole
// batch, views are made for inserted rows near the visible part, removed
// rows slide out to the left and renumbered rows slide to their new places
// in one animation (0.5 s, or at once when the table's instant_insert is
// set). The selection keeps its objects.
//
// The batch follows the list monitor's convention: deletions, updates and
// the start of moves are rows before the change; insertions and the end of
// moves are rows after it.

#include <functional>
#include <memory>
#include <vector>

class QVRTNDSingleTableUpdater;
class TNDRowView;
class TNDTableView;

namespace tnd_row_updates {

// Rows within this many rows of the visible part get views for insertions
// and slide when removed.
constexpr int kApplyMargin = 100;

using RowViews = std::vector<std::shared_ptr<TNDRowView>>;
// A row view whose content part slides out, and toward which side.
struct CellSlide {
    std::shared_ptr<TNDRowView> view;
    bool toward_left = false;
};

// The entry of the list monitor updater. The row count and updated rows
// change at once; the completion runs at once for a batch of updates only,
// or after the animation of a batch that moves rows.
void apply_changes(const std::shared_ptr<QVRTNDSingleTableUpdater>& batch,
                   const std::shared_ptr<TNDTableView>& table, std::function<void()> completion);
// The row changes alone (the table's row count is taken as the count before
// the batch).
void apply_row_changes(const std::shared_ptr<QVRTNDSingleTableUpdater>& batch,
                       const std::shared_ptr<TNDTableView>& table, std::function<void()> completion);
// Slides N in from 20 points above, A out to the left, the content parts of
// B out to their side, and the touched rows to their rows' places.
void animate_rows(const RowViews& inserted, const RowViews& removed, const RowViews& slide_out,
                  const std::vector<CellSlide>& cell_slides, const RowViews& touched,
                  const std::shared_ptr<TNDTableView>& table, std::function<void()> completion);

} // namespace tnd_row_updates
