#pragma once

#include <memory>

namespace plat {
class ObjectModel;
}

// The schema of the note store, "Vardelle": the abstract VDLBase with the
// notes (VDLNote) and labels (VDLLabel, and below it the colour labels
// VDLColor), notes and labels related many-to-many. Built once; shared
// between threads. Later versions may only add what the store can add to an
// existing file (entities, optional attributes, attributes with defaults).
std::shared_ptr<const plat::ObjectModel> vardelle_model();
