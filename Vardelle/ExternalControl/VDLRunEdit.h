#pragma once

#include "Vardelle/ExternalControl/VDLCommandEntry.h"

#include <functional>
#include <memory>
#include <utility>

class VDLEditTarget;
class VDLNote;

// A command's own work on a note's text: whether it changed the text, and
// the keys it adds to the answer. Refuses by throwing VDLCommandError.
using VDLEditCore = std::function<std::pair<bool, plat::ValueMap>(VDLEditTarget& target)>;

// The procedure around every edit command: the open editor that shows the
// note is changed (one undo step, saved at once), else the note's document
// is opened off screen, changed and saved before the answer. The answer
// holds "zguid", "changed", "editor", "title" (and "undo" after a live
// change) beside the core's keys. A locked note is refused before the core
// runs.
//
// An off-screen edit takes its turn on the action queue, where the data
// operations that rewrite closed notes' files (a tag renamed or removed)
// run: it starts once the one before has finished and holds the queue until
// its note record and tag labels are stored, so neither overwrites the
// other's file nor labels. The core may therefore run after run_edit has
// returned: it must own what it reads. A command whose time ran out while it
// waited is not carried out.
void run_edit(const VDLCommandArgs& args, const std::shared_ptr<VDLNote>& note, const VDLAnswer& answer,
              VDLEditCore core);
