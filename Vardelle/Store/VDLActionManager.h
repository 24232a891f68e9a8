#pragma once

#include "Platform/Dispatch/OperationQueue.h"

// Holds the queue on which the interface runs its note and label data
// operations, strictly one after another: an operation holds the queue until
// it has finished, so two store changes asked for by commands never overlap.
class VDLActionManager {
public:
    static VDLActionManager& shared();

    // At most one operation at a time.
    plat::OperationQueue action_queue;

private:
    VDLActionManager();
};
