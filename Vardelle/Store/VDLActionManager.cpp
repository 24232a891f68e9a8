/*
 * Keeps what the note commands share: a serial operation queue, and the selection state, window
 * opener and new-note times behind one mutex.
 */
#include "Vardelle/Store/VDLActionManager.h"

VDLActionManager& VDLActionManager::shared() {
    static VDLActionManager manager;
    return manager;
}

VDLActionManager::VDLActionManager() {
    action_queue.set_max_concurrent_operation_count(1);
}

void VDLActionManager::set_selection_state(std::weak_ptr<VDLSelectionStateProtocol> state) {
    // Held weakly, so the manager does not keep the selection state alive.
    std::lock_guard lock(m_mutex);
    m_selection_state = std::move(state);
}

void VDLActionManager::set_open_notes(OpenNotes opener) {
    std::lock_guard lock(m_mutex);
    m_open_notes = std::move(opener);
}

void VDLActionManager::open_notes(const QStringList& zguids) const {
    OpenNotes opener;
    {
        // The opener is copied and called after the lock is released, since one that called back
        // into this manager would otherwise deadlock on the non-recursive mutex.
        std::lock_guard lock(m_mutex);
        opener = m_open_notes;
    }
    if (opener)
        opener(zguids);
}

std::optional<plat::Date> VDLActionManager::last_new_note_for_editor() const {
    std::lock_guard lock(m_mutex);
    return m_last_new_note_for_editor;
}

std::optional<plat::Date> VDLActionManager::last_new_note_for_list() const {
    std::lock_guard lock(m_mutex);
    return m_last_new_note_for_list;
}

void VDLActionManager::forget_new_notes_for_testing() {
    std::lock_guard lock(m_mutex);
    m_last_new_note_for_editor.reset();
    m_last_new_note_for_list.reset();
}
