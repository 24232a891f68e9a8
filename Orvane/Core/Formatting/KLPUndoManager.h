#pragma once

#include "Platform/Foundation/UndoManager.h"

#include <memory>

class KLPTextViewProtocol;

// The undo manager of one editor text view. After every undo and redo,
// whatever the replay did, the view is told that its text changed, with undo
// registration switched off, so that its text-did-change processing runs
// once without registering new steps.
class KLPUndoManager : public plat::UndoManager {
public:
    // Held weakly: the view owns its undo manager.
    std::shared_ptr<KLPTextViewProtocol> text_view() const { return m_text_view.lock(); }
    void setText_view(const std::weak_ptr<KLPTextViewProtocol>& text_view) { m_text_view = text_view; }

    // A standard exception out of a replay is logged and the text keeps the
    // state the replay reached; any other exception is passed on after the
    // view has been told.
    void undo() override;
    void redo() override;

private:
    void replay(bool redo);
    void text_did_change();

    std::weak_ptr<KLPTextViewProtocol> m_text_view;
};
