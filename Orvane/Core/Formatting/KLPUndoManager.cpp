#include "Orvane/Core/Formatting/KLPUndoManager.h"

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/KLPLogger.h"

#include <exception>

void KLPUndoManager::undo() {
    replay(false);
}

void KLPUndoManager::redo() {
    replay(true);
}

void KLPUndoManager::replay(bool redo) {
    // The view hears of the change even when the replay fails half-way.
    const plat::ScopeEnd changed([this] { text_did_change(); });
    try {
        if (redo)
            plat::UndoManager::redo();
        else
            plat::UndoManager::undo();
    } catch (const std::exception& e) {
        if (redo)
            KLPLogger::shared().WQMLogException(
                "%s [Line %d] %@ redox %@",
                {__func__, __LINE__, QString::fromUtf8(e.what()), KLPLogger::call_stack_symbols()});
        else
            KLPLogger::shared().WQMLogException(
                "%s [Line %d] %@ undox %@",
                {__func__, __LINE__, QString::fromUtf8(e.what()), KLPLogger::call_stack_symbols()});
    }
}

void KLPUndoManager::text_did_change() {
    const std::shared_ptr<KLPTextViewProtocol> view = text_view();
    if (!view)
        return;
    // The view's processing after the change registers nothing: it belongs to
    // the step just taken back or redone.
    const auto registration_off = plat::undo_registration_off(this);
    view->klp_didChangeText();
}
