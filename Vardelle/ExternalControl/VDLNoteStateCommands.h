#pragma once

#include "Vardelle/ExternalControl/VDLCommandEntry.h"

// star, trash and set_color: each queues the same data operation that the
// note list's menus queue on the action queue, and answers from the
// operation's end, on the main queue. Main queue only, inside the channel.

void run_star(const VDLCommandArgs& args, VDLAnswer answer);
void run_trash(const VDLCommandArgs& args, VDLAnswer answer);
void run_set_color(const VDLCommandArgs& args, VDLAnswer answer);
