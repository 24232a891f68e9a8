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
    } catch (...) {
        text_did_change();
        throw;
    }
    text_did_change();
}

void KLPUndoManager::text_did_change() {
    const std::shared_ptr<KLPTextViewProtocol> view = text_view();
    if (!view)
        return;
    // The view's processing after the change registers nothing: it belongs to
    // the step just taken back or redone.
    struct Registration {
        plat::UndoManager& manager;
        explicit Registration(plat::UndoManager& m) : manager(m) { manager.disableUndoRegistration(); }
        ~Registration() { manager.enableUndoRegistration(); }
    } off(*this);
    view->klp_didChangeText();
}
