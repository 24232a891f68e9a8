#pragma once

#include "Platform/Foundation/Range.h"
#include "Platform/Text/AttributedString.h"

#include <QList>
#include <QString>

#include <memory>

namespace plat {
class UserInterfaceItem;
}

class KLPNoteTextAttachment;
class KLPTextViewProtocol;

// The confirmation asked before a sticky note with text is deleted, as the
// interface shows it: a modal alert whose buttons answer their response.
struct KLPNoteAlert {
    struct Button {
        QString title;
        int response = 0;
    };
    enum class Style { Warning, Informational };

    QString message;
    QString informative_text;
    Style style = Style::Warning;
    QList<Button> buttons;
};

// Sticky notes in a text.
class KLPNoteHelper {
public:
    // The response of "Continue" in note_alert: only this one deletes.
    static constexpr int ContinueResponse = -1002;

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
    // "Delete Note" / "You are deleting a note, please confirm" with the
    // buttons "Continue" (ContinueResponse) and "Cancel", localised.
    static KLPNoteAlert note_alert();
};
