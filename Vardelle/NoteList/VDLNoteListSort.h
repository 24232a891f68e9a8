#pragma once

#include "Platform/Store/Predicate.h"
#include "Vardelle/Store/VDLNoteUtility.h"

#include <QList>

#include <memory>

class VDLLabel;
class VDLSearchInfo;

// Which notes the note list shows for a sidebar row and a running search,
// and in which order. The list, its header and external control's
// list_notes share these, so the three always agree. The chosen order lives
// in the user defaults "LarkspanNotesSort" and
// "LarkspanNotesSortStarredFirst".
//
// Every value reaches the store as a bound parameter; titles compare with
// full Unicode case folding.
class VDLNoteListSort {
public:
    VDLNoteListSort() = delete;

    // "created" and "title" (compared exactly) give those orders; anything
    // else, and no value, gives date_modified.
    static notes_sort stored_notes_sort();
    static void store_notes_sort(notes_sort sort);
    static bool stored_starred_first();

    // The Recents row without a search: newest date only. Otherwise starred
    // first when asked, then the stored order.
    static QList<plat::SortDescriptor> notes_sort_descriptors(const VDLLabel* label,
                                                              const VDLSearchInfo* search);
    // The note list's fetch: the row's notes (the Starred row: starred notes
    // outside the trash; the Trash row: trashed notes carrying it; any other
    // row: untrashed notes carrying it), narrowed to the search's notes, in
    // notes_sort_descriptors order, read in batches of 20. With neither a
    // row (or a row without zguid) nor a search, every note.
    static plat::FetchRequest note_list_fetch_clauses(const VDLLabel* label, const VDLSearchInfo* search);
    // Starred notes outside the trash, newest first, batches of 20.
    static plat::FetchRequest starred_notes_fetch_clauses();
};
