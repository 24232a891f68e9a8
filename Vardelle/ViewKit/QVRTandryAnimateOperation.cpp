/*
 * Hands a batch of row changes to a table on the main thread, and finishes the operation from the
 * callback given with the changes.
 */
#include "Vardelle/ViewKit/QVRTandryAnimateOperation.h"

#include "Vardelle/ViewKit/QVRTNDSingleTableUpdater.h"
#include "Vardelle/ViewKit/TNDRowUpdates.h"
#include "Vardelle/ViewKit/TNDTableView.h"

#include "Platform/Dispatch/MainQueue.h"

plat::Result<void> QVRTandryAnimateOperation::execute() {
    // Both closures hold the operation, so it stays alive until finish has run.
    auto self = std::static_pointer_cast<QVRTandryAnimateOperation>(shared_from_this());
    auto run = [self] {
        auto table = self->table_view.lock();
        if (!table || !self->updater) {
            self->finish(std::nullopt, std::nullopt, true);
            return;
        }
        tnd_row_updates::apply_row_changes(self->updater, table,
                                           [self] { self->finish(std::nullopt, std::nullopt, true); });
    };
    if (plat::MainQueue::is_main_thread())
        run();
    else
        plat::MainQueue::shared().async(run);
    // Success here does not mean the changes are done; finish reports the end.
    return {};
}
