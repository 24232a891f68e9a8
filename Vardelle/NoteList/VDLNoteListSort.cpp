/*
 * Turns a sidebar row, a search and two user defaults into fetch requests for notes.
 * note_list_fetch_clauses collects conditions, joins them so that each must hold, and takes its
 * order from notes_sort_descriptors, which reads the defaults anew on each call. A changed setting
 * therefore shows in the next request built, while one built earlier keeps its order.
 */
#include "Vardelle/NoteList/VDLNoteListSort.h"

#include "Platform/Foundation/UserDefaults.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLSearchController.h"

namespace {

const QString kSortKey = QStringLiteral("LarkspanNotesSort");
const QString kStarredFirstKey = QStringLiteral("LarkspanNotesSortStarredFirst");

plat::Key key(const char* name) {
    return plat::Key(QString::fromLatin1(name));
}

// The comparisons don't test anything here; they build conditions that the store evaluates when
// the fetch runs.
plat::Predicate untrashed_starred() {
    return key("is_trash") == 0 && key("is_star") == 1;
}

// The notes that carry the label: a join on the relationship, the zguid
// bound as a parameter.
plat::Predicate carries_label(const QString& zguid) {
    return plat::Predicate::any(QStringLiteral("labels"), key("zguid") == zguid);
}

} // namespace

notes_sort VDLNoteListSort::stored_notes_sort() {
    const QString raw = plat::UserDefaults::standard().string(kSortKey);
    if (raw == QLatin1String("created"))
        return notes_sort::date_created;
    if (raw == QLatin1String("title"))
        return notes_sort::title;
    return notes_sort::date_modified;
}

// The text raw_value gives must be what stored_notes_sort compares with, as any other text reads
// back as date_modified.
void VDLNoteListSort::store_notes_sort(notes_sort sort) {
    (void)plat::UserDefaults::standard().set(kSortKey, plat::Value(raw_value(sort)));
}

bool VDLNoteListSort::stored_starred_first() {
    return plat::UserDefaults::standard().boolean(kStarredFirstKey);
}

QList<plat::SortDescriptor> VDLNoteListSort::notes_sort_descriptors(const VDLLabel* label,
                                                                    const VDLSearchInfo* search) {
    using plat::SortDescriptor;
    // With a search running, the Recents row follows the stored order like other rows.
    if (label && label->label_typex() == int(label_type::recents) && !search)
        return {SortDescriptor::desc(QStringLiteral("date"))};

    QList<SortDescriptor> sort;
    // Descriptors rank by position, so the star has to be appended first to group starred notes
    // above the chosen order.
    if (stored_starred_first())
        sort.append(SortDescriptor::desc(QStringLiteral("is_star")));
    switch (stored_notes_sort()) {
    case notes_sort::date_modified:
        sort.append(SortDescriptor::desc(QStringLiteral("date")));
        break;
    case notes_sort::date_created:
        sort.append(SortDescriptor::desc(QStringLiteral("create_date")));
        break;
    case notes_sort::title:
        sort.append(SortDescriptor::asc(QStringLiteral("title"), SortDescriptor::Compare::CaseInsensitive));
        // Titles that differ only in case count as equal, so "Plan" and "plan" are ordered by
        // date, newest first.
        sort.append(SortDescriptor::desc(QStringLiteral("date")));
        break;
    }
    return sort;
}

plat::FetchRequest VDLNoteListSort::note_list_fetch_clauses(const VDLLabel* label,
                                                            const VDLSearchInfo* search) {
    QList<plat::Predicate> parts;
    if (label && !label->zguid().isEmpty()) {
        switch (label->label_typex()) {
        // Goes by the note's own star flag, not by the label relationship the other rows join on.
        case int(label_type::star):
            parts.append(untrashed_starred());
            break;
        case int(label_type::trash):
            parts.append(carries_label(label->zguid()) && key("is_trash") == 1);
            break;
        default:
            parts.append(carries_label(label->zguid()) && key("is_trash") == 0);
            break;
        }
    }
    // An empty result list still adds its condition, so a search that found nothing isn't mistaken
    // for no search.
    if (search) {
        plat::ValueList zguids;
        zguids.reserve(search->zguids.size());
        for (const QString& zguid : search->zguids)
            zguids.append(plat::Value(zguid));
        parts.append(key("zguid").in(zguids));
    }
    plat::FetchRequest request(QStringLiteral("VDLNote"), plat::Predicate::all_of(parts),
                               notes_sort_descriptors(label, search));
    VDLNoteUtility::batch_fetch_tweak(request);
    return request;
}

plat::FetchRequest VDLNoteListSort::starred_notes_fetch_clauses() {
    plat::FetchRequest request(QStringLiteral("VDLNote"), untrashed_starred(),
                               {plat::SortDescriptor::desc(QStringLiteral("date"))});
    VDLNoteUtility::batch_fetch_tweak(request);
    return request;
}
