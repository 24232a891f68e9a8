#pragma once

class KLPBaseDocumentController;

// A note under a password lock is neither read nor changed by a command,
// whether an editor shows it (unlocked there or not) or it is closed: the
// lock is the user's word that the text stays behind the password.
bool note_is_locked(const KLPBaseDocumentController* controller);
// Refuses (VDLCommandError) when the note of `controller` is locked.
void refuse_if_locked(const KLPBaseDocumentController* controller);
