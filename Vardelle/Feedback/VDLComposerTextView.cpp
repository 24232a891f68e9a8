/*
 * Turns a text view into a message input that sends on Return and offers pastes and dropped files
 * to callbacks. Both ways to paste, the action and the key, meet in paste_offering_model(), and
 * the three drag methods share accepted_files(), so hovering and dropping go by the same test.
 * Pastes and drags that are not claimed there fall through to the base text view.
 */
#include "Vardelle/Feedback/VDLComposerTextView.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/Dragging.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Pasteboard.h"
#include "Vardelle/Feedback/VDLFeedbackChatVM.h"

namespace {

const QString kPaste = QStringLiteral("paste");

QList<QUrl> accepted_files(const plat::DraggingInfo& info) {
    const auto& pasteboard = info.draggingPasteboard();
    return pasteboard ? VDLFeedbackChatVM::fileURLs(*pasteboard) : QList<QUrl>();
}

} // namespace

VDLComposerTextView::VDLComposerTextView(plat::Rect frame) : plat::TextView(frame) {
    // The Paste command (menu or key) asks the model before pasting text.
    add_action(kPaste, [this](plat::UserInterfaceItem*) { paste_offering_model(); });
}

QStringList VDLComposerTextView::readablePasteboardTypes() const {
    return plat::TextView::readablePasteboardTypes() << plat::PasteboardType::FileURL;
}

// A true result from onPasteImages ends the paste; false or an unset callback lets the text view
// read the pasteboard itself.
void VDLComposerTextView::paste_offering_model() {
    if (onPasteImages && onPasteImages())
        return;
    readSelectionFromPasteboard(*plat::Pasteboard::generalPasteboard());
}

bool VDLComposerTextView::acceptsFirstMouse(const plat::Event*) const {
    return true;
}

void VDLComposerTextView::insertNewline(plat::UserInterfaceItem* sender) {
    // The command carries no modifiers, so Shift is read from the current event. With no current
    // event the command sends.
    const plat::Event* event = plat::Application::shared().currentEvent();
    if (event && (event->modifierFlags() & plat::Shift)) {
        plat::TextView::insertNewline(sender);
        return;
    }
    if (onSend)
        onSend();
}

bool VDLComposerTextView::performKeyEquivalent(const plat::Event& e) {
    // Only these four modifiers count, and they must equal Command alone: with Shift held too, the
    // key goes to the base class. Lowering the letter lets "V" match as well.
    const plat::ModifierFlags mods =
        e.modifierFlags() & (plat::Shift | plat::Command | plat::Option | plat::ModifierFlag::Control);
    if (e.type() == plat::EventType::KeyDown && mods == plat::Command &&
        e.charactersIgnoringModifiers().toLower() == QLatin1String("v")) {
        // Handled either way, even when the pasteboard holds nothing to paste.
        paste_offering_model();
        return true;
    }
    return plat::TextView::performKeyEquivalent(e);
}

plat::DragOperations VDLComposerTextView::draggingEntered(plat::DraggingInfo& info) {
    if (!accepted_files(info).isEmpty())
        return plat::DragOperationCopy;
    return plat::TextView::draggingEntered(info);
}

plat::DragOperations VDLComposerTextView::draggingUpdated(plat::DraggingInfo& info) {
    if (!accepted_files(info).isEmpty())
        return plat::DragOperationCopy;
    return plat::TextView::draggingUpdated(info);
}

bool VDLComposerTextView::performDragOperation(plat::DraggingInfo& info) {
    const QList<QUrl> files = accepted_files(info);
    if (files.isEmpty())
        return plat::TextView::performDragOperation(info);
    // The drop counts as handled even with no callback set.
    if (onFiles)
        onFiles(files);
    return true;
}
