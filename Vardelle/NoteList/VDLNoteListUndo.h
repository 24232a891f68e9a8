#pragma once

// Trash, star and colour changes made from the note list (its keys, its
// context menu, the Colors menu while the list has the focus), each one
// step that Edit ▸ Undo takes back and Redo makes again while the list has
// the focus. The changes run on the action queue as they do without undo.

#include "Platform/Foundation/UndoManager.h"

#include <QList>

#include <memory>

class KLPColorName;
class VDLNote;

class VDLNoteListUndo {
public:
    using Notes = QList<std::shared_ptr<VDLNote>>;

    static VDLNoteListUndo& shared();

    // Moves the notes to the Trash (add) or out of it.
    void trash(const Notes& notes, bool add);
    void star(const Notes& notes, bool add);
    void color(const Notes& notes, const std::shared_ptr<const KLPColorName>& color);

    plat::UndoManager& undo_manager() { return m_undo; }

private:
    VDLNoteListUndo() = default;
    // Registers `undo` under `name`, with its own redo registered when it runs.
    void register_step(const QString& name, std::function<void()> undo, std::function<void()> redo);

    plat::UndoManager m_undo;
};
