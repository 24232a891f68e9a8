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
void run_edit(const std::shared_ptr<VDLNote>& note, const VDLAnswer& answer, const VDLEditCore& core);
