#pragma once

#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Error.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class KLPColorName;
class QVRBaseOperation;
class VDLNote;
class VDLSelectionStateProtocol;

// Holds the queue on which the interface runs its note and label data
// operations, strictly one after another: an operation holds the queue until
// it has finished, so two store changes asked for by commands never overlap.
//
// The note commands turn the records they are given into zguids, fill one
// data operation and queue it without waiting. They are called on the main
// thread; completions run where the store reports the end of the
// transaction (the main queue).
class VDLActionManager {
public:
    static VDLActionManager& shared();

    // At most one operation at a time.
    plat::OperationQueue action_queue;

    // The main window's selection state, which the new-note command reads and
    // may change; none until the application hands it over.
    void set_selection_state(std::weak_ptr<VDLSelectionStateProtocol> state);

    // Opens notes, each in a window of its own; called from the store's
    // queue with the notes' zguids and hops to the main thread itself. The
    // window layer installs it; without it nothing opens.
    using OpenNotes = std::function<void(const QStringList& zguids)>;
    void set_open_notes(OpenNotes opener);
    void open_notes(const QStringList& zguids) const;

    // The time of the last new-note command, read by the editor pane and by
    // the note list; none before the first.
    std::optional<plat::Date> last_new_note_for_editor() const;
    std::optional<plat::Date> last_new_note_for_list() const;
    // Forgets both: tests that share a process start as if no new-note
    // command had been given.
    void forget_new_notes_for_testing();

    // MARK: Note commands

    // A new note in the Notes and Recents lists, its text ending with the
    // selected #tag when one is selected. From the Starred list the Notes
    // list is selected first. A failure is presented to the user
    // application-wide and handed to `completion` with no note.
    using CreateNoteCompletion =
        std::function<void(std::shared_ptr<VDLNote> note, std::optional<plat::Error> error)>;
    void create_note(CreateNoteCompletion completion = {});
    // `completion` gets the finished operation, which carries any error.
    using OperationCompletion = std::function<void(QVRBaseOperation& operation)>;
    void set_notes_color(const std::optional<QList<std::shared_ptr<VDLNote>>>& notes,
                         std::shared_ptr<const KLPColorName> color, OperationCompletion completion = {});
    // The editor `editor` has taken the note over.
    void set_note_editor_guid(const std::shared_ptr<VDLNote>& note, const std::optional<QString>& editor);
    void set_note_pinned(const std::shared_ptr<VDLNote>& note, std::int64_t pinned);
    void trash_notes(const std::optional<QList<std::shared_ptr<VDLNote>>>& notes, bool add);
    // Without `add`: the opposite of the first note's star, or star for no
    // or an empty list.
    void star_notes(const std::optional<QList<std::shared_ptr<VDLNote>>>& notes,
                    std::optional<bool> add = std::nullopt);
    void add_tag_to_notes(const std::optional<QList<std::shared_ptr<VDLNote>>>& notes,
                          const std::optional<QString>& tag_name);

private:
    VDLActionManager();

    mutable std::mutex m_mutex;
    std::weak_ptr<VDLSelectionStateProtocol> m_selection_state;
    OpenNotes m_open_notes;
    std::optional<plat::Date> m_last_new_note_for_editor;
    std::optional<plat::Date> m_last_new_note_for_list;
};
