#pragma once

#include "Platform/Foundation/Error.h"
#include "Vardelle/Store/QVRDataOperation.h"

namespace plat {
class Bundle;
class Transaction;
} // namespace plat

// The labels every installation has: Notes, Recents, Trash and Star.
class VDLInitUtility {
public:
    VDLInitUtility() = delete;

    // Looks each system label up by kind, in that order, and inserts the
    // ones that are missing, named by their localised name (from `strings`,
    // the application's own texts by default). Existing labels are left as
    // they are, so a later launch in another language renames nothing. A
    // fetch error stops at that label and is handed back.
    [[nodiscard]] static plat::Result<void> create_system_labels(plat::Transaction& transaction);
    [[nodiscard]] static plat::Result<void> create_system_labels(plat::Transaction& transaction,
                                                                 const plat::Bundle& strings);
};

// The launch's first store change: makes sure the system labels exist.
class VDLFirstInitDataOperation : public QVRDataOperation<void> {
public:
    plat::Result<void> data_body(plat::Transaction& transaction) override;
};
