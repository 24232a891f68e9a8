/*
 * Keeps the snapshots of one full read until a push takes them; read_started must come before
 * read_landed, which filters by the changes gathered in between.
 */
#include "Vardelle/Sync/VDLCloudReadSnapshots.h"

#include <utility>

void VDLCloudReadSnapshots::read_started() {
    m_reading = true;
    m_changed_during_read.clear();
    m_all_changed_during_read = false;
}

void VDLCloudReadSnapshots::read_landed(const VDLCloudLocalSnapshots& read) {
    m_notes.clear();
    m_labels.clear();
    // Older snapshots are gone by now even if the new read is refused.
    if (m_all_changed_during_read)
        return;
    for (const VDLCloudNoteSnapshot& note : read.notes)
        if (!m_changed_during_read.contains(note.zguid))
            m_notes.insert(note.zguid, note);
    for (const VDLCloudLabelSnapshot& label : read.labels)
        m_labels.insert(label.unique_name, label);
}

void VDLCloudReadSnapshots::note_changed(const QString& zguid) {
    m_notes.remove(zguid);
    // Remembered even when no snapshot was held, since the running read may still deliver an
    // outdated one.
    if (m_reading)
        m_changed_during_read.insert(zguid);
}

void VDLCloudReadSnapshots::all_changed() {
    m_notes.clear();
    m_labels.clear();
    if (m_reading)
        m_all_changed_during_read = true;
}

VDLCloudReadSnapshots::Taken VDLCloudReadSnapshots::take() {
    return {std::exchange(m_notes, {}), std::exchange(m_labels, {})};
}
