#pragma once

// What the last full read of the local store found, kept for the next push
// so that it need not read every note and label again. A note's snapshot
// goes at its next change report, all of them at a label's (a renamed tag
// changes notes too); changes reported while a read is under way keep their
// notes out of what it found, as the read may predate them. Sync queue.

#include "Vardelle/Sync/VDLCloudChangeTracker.h"

#include <QHash>
#include <QSet>

class VDLCloudReadSnapshots {
public:
    // The snapshots the next push takes, leaving none here.
    struct Taken {
        QHash<QString, VDLCloudNoteSnapshot> notes;
        QHash<QString, VDLCloudLabelSnapshot> labels;
    };

    // Whether a full read is under way.
    bool reading() const { return m_reading; }
    // A full read begins: change reports from here on may be newer than
    // what it finds.
    void read_started();
    // The read found `read`: kept, but for what changed since it began.
    void read_landed(const VDLCloudLocalSnapshots& read);
    // The read ended, whether or not it found anything.
    void read_ended() { m_reading = false; }

    // A note's change report makes its snapshot stale.
    void note_changed(const QString& zguid);
    // A label's change report, or a stop, makes every snapshot stale.
    void all_changed();

    Taken take();

private:
    QHash<QString, VDLCloudNoteSnapshot> m_notes;
    QHash<QString, VDLCloudLabelSnapshot> m_labels;
    bool m_reading = false;
    QSet<QString> m_changed_during_read;
    bool m_all_changed_during_read = false;
};
