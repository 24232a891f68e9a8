#pragma once

#include "Platform/Foundation/Range.h"
#include "Platform/Text/AttributedString.h"

#include <QString>

#include <memory>

namespace plat {
class Alert;
class UserInterfaceItem;
} // namespace plat

class KLPNoteTextAttachment;
class KLPTextViewProtocol;

// Sticky notes in a text.
class KLPNoteHelper {
public:
    // The "Note" command: a new sticky note in place of the selection (at the
    // caret when it is empty), marked "custom_note", with the undo record
    // "Note" (action type 200); the view's typing attributes are reset and
    // its content controller asked to show the note. Refused with the
    // failure sound when the selected lines hold a view-drawn attachment.
    static void util_note(plat::UserInterfaceItem* sender, KLPTextViewProtocol& text_view);
    // A new sticky note as one attachment character carrying `attributes`.
    static plat::AttributedString attributedStringNote(const plat::AttributeDictionary& attributes);
    // The last sticky note in the range (capped to the text), or nullptr.
    static std::shared_ptr<KLPNoteTextAttachment> util_get_note_attachment(const plat::AttributedString& text,
                                                                           plat::Range range);
    // The confirmation asked before a sticky note with text is deleted: a
    // warning "Delete Note" / "You are deleting a note, please confirm" with
    // the buttons "Continue" (answering KLPAlertContinueResponse, the only
    // answer that deletes) and "Cancel", localised.
    static std::shared_ptr<plat::Alert> note_alert();
};
