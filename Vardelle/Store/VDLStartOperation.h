#pragma once

#include "Vardelle/Store/QVRBaseOperation.h"

// The first operation of every launch, run on the start-up queue once the
// note store has been added. It runs VDLFirstInitDataOperation as its only
// child and finishes when that child has ended, with the child's error if it
// failed.
class VDLStartOperation : public QVROperation<void> {
public:
    plat::Result<void> execute() override;
};
