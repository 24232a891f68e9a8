#pragma once

#include "Vardelle/ExternalControl/VDLCommandEntry.h"

class VDLCommandDispatcher;

// The commands of the channel, in the order clients see them.
std::vector<VDLCommandEntry> build_catalogue(VDLCommandDispatcher& dispatcher);

// One entry as the "commands" answer lists it.
plat::ValueMap catalogue_entry(const VDLCommandEntry& cmd_entry);

// The note colour codes in the colour list's order, joined for the texts.
QString catalogue_colour_list();
