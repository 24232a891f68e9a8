#pragma once

#include "Platform/UI/TextView.h"

#include <QList>
#include <QUrl>

#include <functional>

// The text area of the feedback composer: plain text where Return sends
// (Shift+Return starts a new line), where Ctrl+V and Paste offer the
// pasteboard to the conversation model first (pictures and files become
// attachments), and where dragged files of accepted types become
// attachments. The three actions are empty until set.
class VDLComposerTextView : public plat::TextView {
public:
    explicit VDLComposerTextView(plat::Rect frame = {});
    QString class_name() const override { return QStringLiteral("VDLComposerTextView"); }

    std::function<void(const QList<QUrl>&)> onFiles;
    std::function<void()> onSend;
    // True when the model took the pasteboard's content.
    std::function<bool()> onPasteImages;

    bool acceptsFirstMouse(const plat::Event* e) const override;
    void insertNewline(plat::UserInterfaceItem* sender) override;
    bool performKeyEquivalent(const plat::Event& e) override;
    plat::DragOperations draggingEntered(plat::DraggingInfo& info) override;
    plat::DragOperations draggingUpdated(plat::DraggingInfo& info) override;
    bool performDragOperation(plat::DraggingInfo& info) override;
    // Plain text, and file URLs for the drags above.
    QStringList readablePasteboardTypes() const override;

private:
    void paste_offering_model();
};
