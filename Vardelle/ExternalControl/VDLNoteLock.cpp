/*
 * Answers whether the note behind a document controller is locked, and turns that answer into a
 * thrown command error.
 */
#include "Vardelle/ExternalControl/VDLNoteLock.h"

#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Vardelle/Documents/KLPBaseDocumentController.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"

bool note_is_locked(const KLPBaseDocumentController* controller) {
    // A null controller or missing document info counts as not locked.
    const auto info = controller ? controller->doc_info() : nullptr;
    return info && info->locked();
}

void refuse_if_locked(const KLPBaseDocumentController* controller) {
    if (note_is_locked(controller))
        throw VDLCommandError{QStringLiteral(
            "the note is locked with a password: commands neither read nor change a locked note.")};
}
