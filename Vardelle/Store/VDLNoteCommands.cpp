// The note commands of VDLActionManager.
#include "Vardelle/Store/VDLActionManager.h"

#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Vardelle/Store/VDLInterfaceManager.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteAddTagDataOperation.h"
#include "Vardelle/Store/VDLNoteDataOperations.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VDLSearchController.h"
#include "Vardelle/Store/VDLSelectionStateProtocol.h"

namespace {

// Whether a new note shows in the label's list: every note, the recent ones
// and (given the tag) a #tag do; the others list only notes marked so.
bool lists_new_notes(const VDLLabel& label) {
    // The stored type is a plain integer and is cast to the enum here. Without a default branch,
    // compilers can warn when a new label type is not handled.
    switch (label_type(label.label_typex())) {
    case label_type::all:
    case label_type::recents:
    case label_type::generic:
        return true;
    case label_type::color:
    case label_type::trash:
    case label_type::shared:
    case label_type::star:
        return false;
    }
    // Reached when the stored integer matches no case above. Such a label counts as listing new
    // notes, so create_note leaves the selection alone.
    return true;
}

} // namespace

// Runs on the main thread, because it reads the selection and may change it. The search and the
// selection are settled first, then the operation is queued; the note itself reaches the caller
// later, through the completion.
void VDLActionManager::create_note(CreateNoteCompletion completion) {
    std::shared_ptr<VDLSelectionStateProtocol> state;
    {
        // The lock covers just the two times and the selection pointer. It is released before the
        // search and selection calls below, so those may come back into the manager without
        // waiting on this mutex.
        std::lock_guard lock(m_mutex);
        const plat::Date now = plat::Date::now();
        m_last_new_note_for_editor = now;
        m_last_new_note_for_list = now;
        state = m_selection_state.lock();
    }
    auto op = std::make_shared<VDLCRUDNoteDataOperation>();
    // Must be set: the default type is a delete, which would fail here with note_missing_zguid
    // because no list of notes is given.
    op->crud_typex = crud_type::createx;
    // The new note must be the note the user sees and types into: a search
    // that would hide it is cleared first.
    if (const auto search = VDLInterfaceManager::shared().search_controller();
        search && (search->current_search_info || search->pending_text || search->searching))
        search->search_field_cleared();
    // The label is asked for twice because the first step may change it. With Starred selected,
    // the switch to all notes comes first and no tag is passed; with a generic label named "work",
    // the selection stays and the note is created with "#work".
    if (state) {
        // A note made from the Starred list (or a colour, the Trash, the
        // shared notes) would not show there: the list shows every note.
        if (const auto label = state->my_selected_label(); label && !lists_new_notes(*label))
            state->select_all_notes_label();
        // Read here, on the main thread; the operation's body runs on the store's queue.
        if (const auto label = state->my_selected_label();
            label && label->label_typex() == int(label_type::generic) && !label->name().isEmpty())
            op->selected_tag_name = label->name();
    }
    op->set_complete_block([completion = std::move(completion)](QVRBaseOperation& finished) {
        // A failure is both shown to the user and passed on, so a completion need not present the
        // error again.
        if (const auto error = finished.error()) {
            KLPErrorUtilities::KLPPresentError(*error);
            if (completion)
                completion(nullptr, error);
            return;
        }
        if (!completion)
            return;
        const auto result = finished.result();
        // A missing result gives a null note without an error, so the completion must test the
        // note as well as the error.
        completion(result ? result->to_object_as<VDLNote>() : nullptr, std::nullopt);
    });
    action_queue.add_operation(op);
}

void VDLActionManager::set_notes_color(const std::optional<QList<std::shared_ptr<VDLNote>>>& notes,
                                       std::shared_ptr<const KLPColorName> color,
                                       OperationCompletion completion) {
    auto op = std::make_shared<VDLNoteUpdateColorDataOperation>();
    op->note_zguids = VDLNoteUtility::zguids_of_notes(notes);
    op->note_color = std::move(color);
    if (completion)
        op->set_complete_block(std::move(completion));
    action_queue.add_operation(op);
}

void VDLActionManager::set_note_editor_guid(const std::shared_ptr<VDLNote>& note,
                                            const std::optional<QString>& editor) {
    auto op = std::make_shared<VDLNoteSetEditorGuidAndOldDataOperation>();
    // For a null note or one without a zguid the field stays unset. The operation is still queued
    // and its body ends with note_missing_zguid.
    if (note && !note->zguid().isNull())
        op->note_zguid = note->zguid();
    op->note_editor = editor;
    action_queue.add_operation(op);
}

// The value is passed on as 64 bits and narrowed to int only when the operation stores it.
void VDLActionManager::set_note_pinned(const std::shared_ptr<VDLNote>& note, std::int64_t pinned) {
    auto op = std::make_shared<VDLNotePinnedDataOperation>();
    if (const QString zguid = VDLNoteUtility::zguid_of_note(note.get()); !zguid.isNull())
        op->note_zguid = zguid;
    op->pinned = pinned;
    action_queue.add_operation(op);
}

void VDLActionManager::trash_notes(const std::optional<QList<std::shared_ptr<VDLNote>>>& notes, bool add) {
    auto op = std::make_shared<VDLNoteTrashDataOperation>();
    op->add = add;
    op->note_zguids = VDLNoteUtility::zguids_of_notes(notes);
    action_queue.add_operation(op);
}

void VDLActionManager::star_notes(const std::optional<QList<std::shared_ptr<VDLNote>>>& notes,
                                  std::optional<bool> add) {
    auto op = std::make_shared<VDLNoteStarDataOperation>();
    // Without an explicit choice the first note decides for the whole selection. If the first has
    // is_star 0 and the second 1, both end up starred; with 1 and 0, both are unstarred. An empty
    // or missing list, or a null first note, counts as a request to star.
    if (add)
        op->add = *add;
    else
        op->add = !notes || notes->isEmpty() || !notes->first() || notes->first()->is_star() < 1;
    op->note_zguids = VDLNoteUtility::zguids_of_notes(notes);
    action_queue.add_operation(op);
}

// The name is passed as typed, since the operation normalises it: " Work " becomes "#work". A name
// that is missing or only spaces and tabs makes the operation fail instead of adding an empty tag.
void VDLActionManager::add_tag_to_notes(const std::optional<QList<std::shared_ptr<VDLNote>>>& notes,
                                        const std::optional<QString>& tag_name) {
    auto op = std::make_shared<VDLNoteAddTagDataOperation>();
    op->note_zguids = VDLNoteUtility::zguids_of_notes(notes);
    op->tag_name = tag_name;
    action_queue.add_operation(op);
}
