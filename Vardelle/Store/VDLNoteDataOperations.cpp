/*
 * Carries out the queued changes to notes inside a store transaction. Each body checks its inputs,
 * fetches the records it needs and then changes them, either directly or through VDLNoteUtility;
 * the first error ends the body and is returned. Work on a single note goes through required_note,
 * which treats a missing record as an error. Star and Trash share flag_notes, which keeps a note's
 * flag, its system label and the label counts in agreement.
 */
#include "Vardelle/Store/VDLNoteDataOperations.h"

#include "Platform/Foundation/Date.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"

namespace {

// The note of an operation's zguid: note_missing_zguid without one,
// note_does_not_exist when no record has it; fetch errors unchanged.
plat::Result<std::shared_ptr<VDLNote>> required_note(const std::optional<QString>& zguid,
                                                     plat::Transaction& transaction) {
    if (!zguid)
        return make_error(generic_error::note_missing_zguid);
    auto note = VDLNoteUtility::fetch_note(*zguid, transaction);
    if (!note)
        return note.error();
    // A fetch can succeed and still find nothing, so success and presence are tested separately.
    // Callers may then use the note without a null test.
    if (!note.value())
        return make_error(generic_error::note_does_not_exist);
    return note;
}

// Star and Trash: the flag, then the membership of that system label, for
// every listed note that exists.
plat::Result<void> flag_notes(const std::optional<QStringList>& zguids, bool add, label_type kind,
                              void (VDLNote::*set_flag)(int), plat::Transaction& transaction) {
    if (!zguids)
        return make_error(generic_error::note_missing_zguid);
    // The label is fetched before any note is touched, so a missing system label ends the
    // operation with no flag changed.
    auto label = VDLLabelUtility::fetch_label(kind, transaction);
    if (!label)
        return label.error();
    if (!label.value())
        return make_error(generic_error::label_does_not_exist);
    auto notes = VDLNoteUtility::fetch_notes(*zguids, transaction);
    if (!notes)
        return notes.error();
    // Every label is recounted once, after all the notes moved: a recount
    // counts the label's notes in the store, and the Trash changes the count
    // of every label of a note (Notes among them).
    QList<std::shared_ptr<VDLLabel>> to_recount{label.value()};
    // Flag and membership change together, because both record the same state. Starring calls
    // set_is_star(1) and add_note; unstarring calls set_is_star(0) and remove_note.
    for (const auto& note : notes.value()) {
        (note.get()->*set_flag)(add ? 1 : 0);
        if (add)
            label.value()->add_note(note);
        else
            label.value()->remove_note(note);
        // A star changes only the count of the Starred label, which is already in the list.
        if (kind != label_type::trash)
            continue;
        // Labels shared by several notes are queued once. Trashing two notes that are both in A,
        // one of them also in B, recounts the Trash, A and B. On a restore the note no longer
        // holds the Trash label, which is recounted all the same because the list began with it.
        for (const auto& held : note->labels())
            if (!to_recount.contains(held))
                to_recount << held;
    }
    for (const auto& each : to_recount)
        if (auto recounted = VDLLabelUtility::recount_label(each, transaction); !recounted)
            return recounted;
    return {};
}

} // namespace

// MARK: VDLCRUDNoteDataOperation

plat::Result<std::shared_ptr<VDLNote>> VDLCRUDNoteDataOperation::data_body(plat::Transaction& transaction) {
    switch (crud_typex) {
    case crud_type::createx:
        return create_note(transaction);
    case crud_type::updatex:
        return update_note(transaction);
    case crud_type::deletex:
        break;
    }
    // Only a delete gets here, since the other two types return from the switch. There is no
    // single note to hand back, so success carries a null pointer.
    if (auto deleted = delete_notes(transaction); !deleted)
        return deleted.error();
    return std::shared_ptr<VDLNote>();
}

// An empty name is treated like no name; otherwise the note would be given a lone "#" as its tag.
plat::Result<std::shared_ptr<VDLNote>> VDLCRUDNoteDataOperation::create_note(plat::Transaction& transaction) {
    // A note made in a tag's list is written with that tag, and filed under
    // it, as typing the tag would: as plain text the tag would leave the note
    // out of that list until its line was edited.
    if (selected_tag_name && !selected_tag_name->isEmpty())
        return VDLNoteUtility::create_tagged_note_record(u'#' + *selected_tag_name, transaction);
    return VDLNoteUtility::create_note_record(std::nullopt, transaction);
}

plat::Result<std::shared_ptr<VDLNote>> VDLCRUDNoteDataOperation::update_note(plat::Transaction& transaction) {
    auto found = required_note(note_zguid, transaction);
    if (!found)
        return found;
    // This refers into the result, which is returned at the end, so the caller receives the very
    // note that was changed.
    const auto& note = found.value();
    // Every update writes all six: a field left unset clears its attribute.
    note->set_title(note_title.value_or(QString()));
    // To change the title alone, a caller must also fill in the other five fields with their
    // present values.
    note->set_snippet(note_snippet.value_or(QString()));
    note->set_editor(editor.value_or(QString()));
    note->set_doc_guid(doc_guid.value_or(QString()));
    note->set_doc_last_edit_guid(doc_last_edit_guid.value_or(QString()));
    note->set_web_guid(web_guid.value_or(QString()));
    // The date is the time of this update and cannot be supplied by the caller.
    note->set_date(plat::Date::now());
    return found;
}

// Reads the list note_zguids, not the single note_zguid that an update uses. The notes are only
// marked here; VDLCompletelyDeleteNotesDataOperation removes records later. An empty list succeeds
// and does nothing.
plat::Result<void> VDLCRUDNoteDataOperation::delete_notes(plat::Transaction& transaction) {
    if (!note_zguids)
        return make_error(generic_error::note_missing_zguid);
    for (const QString& zguid : *note_zguids) {
        // A zguid without a record is an error here and stops the loop, whereas flag_notes passes
        // over notes that do not exist.
        auto note = required_note(zguid, transaction);
        if (!note)
            return note.error();
        if (auto marked = VDLNoteUtility::mark_note_deleted(note.value(), transaction); !marked)
            return marked;
    }
    return {};
}

// MARK: Labels, editor, pin

plat::Result<void> VDLCRUDNoteLabelDataOperation::data_body(plat::Transaction& transaction) {
    // Tested ahead of the tags so that a missing zguid is the error reported when both are
    // missing.
    if (!note_zguid)
        return make_error(generic_error::note_missing_zguid);
    // Unset and empty differ: an unset list is refused, while an empty one goes through and asks
    // for a note with no tags.
    if (!tags)
        return make_error(generic_error::note_missing_tags);
    auto note = required_note(note_zguid, transaction);
    if (!note)
        return note.error();
    return VDLNoteUtility::set_note_tags(note.value(), *tags, transaction);
}

plat::Result<void> VDLNoteSetEditorGuidAndOldDataOperation::data_body(plat::Transaction& transaction) {
    auto note = required_note(note_zguid, transaction);
    if (!note)
        return note.error();
    // Both changes belong to the takeover. The note's date is not written, so opening a note does
    // not make it look modified; an unset editor clears the attribute.
    note.value()->set_is_new(false);
    note.value()->set_editor(note_editor.value_or(QString()));
    return {};
}

plat::Result<void> VDLNotePinnedDataOperation::data_body(plat::Transaction& transaction) {
    auto note = required_note(note_zguid, transaction);
    if (!note)
        return note.error();
    // The value is stored without a range check, so callers pass 0 or 1. Only 1 is matched when
    // pinned notes are loaded.
    note.value()->set_is_pinned(static_cast<int>(pinned));
    return {};
}

// MARK: Colour, star, Trash

plat::Result<void> VDLNoteUpdateColorDataOperation::data_body(plat::Transaction& transaction) {
    if (!note_zguids)
        return make_error(generic_error::note_missing_zguid);
    // The colour is required even when the list of notes is empty, because this test comes before
    // the fetch.
    if (!note_color)
        return make_error(generic_error::missing_color_name);
    auto notes = VDLNoteUtility::fetch_notes(*note_zguids, transaction);
    if (!notes)
        return notes.error();
    for (const auto& note : notes.value()) {
        if (auto moved = VDLNoteUtility::move_note_color(note, note_color, transaction); !moved)
            return moved.error();
    }
    return {};
}

plat::Result<void> VDLNoteStarDataOperation::data_body(plat::Transaction& transaction) {
    return flag_notes(note_zguids, add, label_type::star, &VDLNote::set_is_star, transaction);
}

// Passing the Trash type also makes flag_notes recount the other labels of the notes, which the
// star operation does not need.
plat::Result<void> VDLNoteTrashDataOperation::data_body(plat::Transaction& transaction) {
    return flag_notes(note_zguids, add, label_type::trash, &VDLNote::set_is_trash, transaction);
}

// MARK: Launch and purge

plat::Result<void> VDLNoteLoadPinnedDataOperation::data_body(plat::Transaction& transaction) {
    // The condition uses the same key that VDLNote::set_is_pinned writes; renaming one without the
    // other would break the match.
    auto pinned = transaction.fetch_all(
        plat::FetchRequest(QStringLiteral("VDLNote"), plat::Key(QStringLiteral("is_pinned")) == 1));
    if (!pinned)
        return pinned.error();
    QStringList zguids;
    for (const auto& note : plat::objects_as<VDLNote>(pinned.value()))
        zguids << note->zguid();
    // Only zguids are handed over, so no record of this transaction is passed to the code that
    // opens the windows. With nothing pinned the opener is not called.
    if (!zguids.isEmpty())
        VDLActionManager::shared().open_notes(zguids);
    return {};
}

// notes_to_purge alone decides which notes go, and no further test is made here. The first
// deletion that fails ends the loop and leaves the remaining notes unvisited.
plat::Result<void> VDLCompletelyDeleteNotesDataOperation::data_body(plat::Transaction& transaction) {
    auto notes = VDLNoteUtility::notes_to_purge(transaction);
    if (!notes)
        return notes.error();
    for (const auto& note : notes.value()) {
        if (auto deleted = VDLNoteUtility::delete_note_completely(note, transaction); !deleted)
            return deleted;
    }
    return {};
}
