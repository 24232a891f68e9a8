/*
 * Shows a note's rich text in a popover for editing and passes the result to the delegate on Save.
 * The text view works on a copy, so edits reach the note only through the delegate.
 */
#include "Orvane/Core/Attachments/KLPNoteViewController.h"

#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/View.h"

void KLPNoteViewController::loadView() {
    auto root = make_root();
    const plat::Rect bounds = root->bounds();
    add_save_button(*root, {bounds.width() - 10 - 80, bounds.height() - 10 - 20, 80, 20});
    add_text_area(*root, {0, 0, bounds.width(), bounds.height() - 40}, {40, 40}, typing_attributes);
    setView(root);
}

void KLPNoteViewController::viewWillAppear() {
    view();
    if (!note_attachment || !popover_text_view())
        return;
    // Merely opening the popover gives a new note an empty text, even if nothing is saved.
    if (!note_attachment->note_text())
        note_attachment->setNote_text(plat::AttributedString());
    plat::MutableAttributedString text(*note_attachment->note_text());
    text.addAttributes(typing_attributes, {0, text.length()});
    const bool dark = plat::Application::shared().effectiveAppearance() == plat::Appearance::Dark;
    // Added after the typing attributes so that this colour wins over theirs and over stored ones:
    // white on dark, black on light.
    text.addAttributes({{plat::AttributeKey::ForegroundColor,
                         plat::color_value(dark ? plat::Color::white(1) : plat::Color::white(0))}},
                       {0, text.length()});
    popover_text_view()->textStorage()->setAttributedString(text);
}

void KLPNoteViewController::save(plat::UserInterfaceItem*) {
    const auto delegate = note_delegatex();
    if (!delegate || !popover_text_view())
        return;
    const auto storage = popover_text_view()->textStorage();
    // Hands over a separate snapshot of the whole storage, including the attributes added when the
    // popover appeared.
    delegate->did_change_note(note_attachment,
                              std::make_shared<plat::AttributedString>(
                                  storage->attributedSubstringFromRange({0, storage->length()})));
}
