#pragma once

#include "Vardelle/Store/QVRDataOperation.h"
#include "Vardelle/Store/VDLJsonLabel.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class KLPColorName;
class VDLNote;

// The data operations through which users, scripts and the launch change
// notes. Callers fill in plain values (zguids, texts, flags), optionally a
// complete block, and add the operation to a serial queue; the body fetches
// the records again by zguid inside its own transaction, so a thrown error
// leaves every record as it was. None of them posts a notification, writes
// the search index or reports to sync: callers do what a change needs.

// Creates, updates or marks notes deleted. An operation whose crud_typex is
// never set is a delete.
class VDLCRUDNoteDataOperation : public QVRDataOperation<std::shared_ptr<VDLNote>> {
public:
    std::optional<QString> note_zguid;
    std::optional<QStringList> note_zguids;
    std::optional<QString> note_title;
    std::optional<QString> note_snippet;
    std::optional<QString> editor;
    std::optional<QString> doc_guid;
    std::optional<QString> web_guid;
    std::optional<QString> doc_last_edit_guid;
    crud_type crud_typex = crud_type::deletex;
    // For a create: the name of the #tag label selected in the sidebar, read
    // on the main thread by whoever queues the operation (the selection
    // belongs to the main thread; the body runs on the store's queue). The
    // new note's text then ends with "#" and this name.
    std::optional<QString> selected_tag_name;

    plat::Result<std::shared_ptr<VDLNote>> data_body(plat::Transaction& transaction) override;
    plat::Result<std::shared_ptr<VDLNote>> create_note(plat::Transaction& transaction);
    plat::Result<std::shared_ptr<VDLNote>> update_note(plat::Transaction& transaction);
    plat::Result<void> delete_notes(plat::Transaction& transaction);
};

// Makes the note's #tag labels match `tags` (names without "#").
class VDLCRUDNoteLabelDataOperation : public QVRDataOperation<void> {
public:
    std::optional<QString> note_zguid;
    std::optional<QStringList> tags;

    plat::Result<void> data_body(plat::Transaction& transaction) override;
};

// Removes, with their folders, the notes marked deleted at least a day ago.
class VDLCompletelyDeleteNotesDataOperation : public QVRDataOperation<void> {
public:
    plat::Result<void> data_body(plat::Transaction& transaction) override;
};

// An editor has taken the note over: it is no longer new and `note_editor`
// edits it. Leaves update_date alone.
class VDLNoteSetEditorGuidAndOldDataOperation : public QVRDataOperation<void> {
public:
    std::optional<QString> note_zguid;
    std::optional<QString> note_editor;

    plat::Result<void> data_body(plat::Transaction& transaction) override;
};

// Moves the notes to the colour label of `note_color`, creating it when
// missing; a colour label left without notes goes.
class VDLNoteUpdateColorDataOperation : public QVRDataOperation<void> {
public:
    std::optional<QStringList> note_zguids;
    std::shared_ptr<const KLPColorName> note_color;

    plat::Result<void> data_body(plat::Transaction& transaction) override;
};

// Stars (add) or unstars the notes.
class VDLNoteStarDataOperation : public QVRDataOperation<void> {
public:
    std::optional<QStringList> note_zguids;
    bool add = true;

    plat::Result<void> data_body(plat::Transaction& transaction) override;
};

// Moves the notes into (add) or out of the Trash; they keep their other
// labels, whose counts follow.
class VDLNoteTrashDataOperation : public QVRDataOperation<void> {
public:
    std::optional<QStringList> note_zguids;
    bool add = true;

    plat::Result<void> data_body(plat::Transaction& transaction) override;
};

// Stores the pinned flag (0 or 1) of a note.
class VDLNotePinnedDataOperation : public QVRDataOperation<void> {
public:
    std::optional<QString> note_zguid;
    std::int64_t pinned = 0;

    plat::Result<void> data_body(plat::Transaction& transaction) override;
};

// Hands the zguids of the pinned notes to the opener of note windows (see
// VDLActionManager::open_notes), which opens them on the main thread.
class VDLNoteLoadPinnedDataOperation : public QVRDataOperation<void> {
public:
    plat::Result<void> data_body(plat::Transaction& transaction) override;
};
