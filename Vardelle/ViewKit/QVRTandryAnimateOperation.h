#pragma once

#include "Vardelle/Store/QVRBaseOperation.h"

#include <memory>

class QVRTNDSingleTableUpdater;
class TNDTableView;

// Applies one batch's row changes to a table as an operation: it finishes
// (with no result) when the batch's animation has ended, at once when there
// is no table or batch, or when the batch is no longer current. The apply
// runs on the main thread whichever queue runs the operation.
class QVRTandryAnimateOperation : public QVRBaseOperation {
public:
    std::weak_ptr<TNDTableView> table_view;
    std::shared_ptr<QVRTNDSingleTableUpdater> updater;

protected:
    plat::Result<void> execute() override;
};
