#pragma once

#include "Orvane/Core/Attachments/KLPAttachmentPopoverViewController.h"

class KLPNoteTextAttachment;

// Told when the user saves a sticky note's text.
class KLPNoteViewControllerProtocol {
public:
    virtual ~KLPNoteViewControllerProtocol() = default;
    virtual void did_change_note(const std::shared_ptr<plat::TextAttachment>& attachment,
                                 const std::shared_ptr<plat::AttributedString>& content) = 0;
};

// The sticky note's popover: its text over a "Save" button. The editor
// presents it, and on Save stores the text in the note and closes it.
class KLPNoteViewController : public KLPAttachmentPopoverViewController {
public:
    QString class_name() const override { return QStringLiteral("KLPNoteViewController"); }

    std::shared_ptr<KLPNoteTextAttachment> note_attachment;
    // The attributes given to the note's text (the editor's original typing
    // attributes).
    plat::AttributeDictionary typing_attributes;
    std::shared_ptr<KLPNoteViewControllerProtocol> note_delegatex() const { return m_delegate.lock(); }
    void setNote_delegatex(const std::weak_ptr<KLPNoteViewControllerProtocol>& delegate) {
        m_delegate = delegate;
    }

    void loadView() override;
    // Shows the note's text (an empty one for a note never edited) in the
    // typing attributes, black on light and white on dark.
    void viewWillAppear() override;
    void save(plat::UserInterfaceItem* sender) override;

private:
    std::weak_ptr<KLPNoteViewControllerProtocol> m_delegate;
};
