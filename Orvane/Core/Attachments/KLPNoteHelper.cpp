/*
 * Creates sticky notes, finds them in a text and builds the alert that confirms their deletion.
 * The command checks the selected lines, inserts a new note over the selection, and only after a
 * successful insertion resets the typing attributes and asks for the note's popover.
 */
#include "Orvane/Core/Attachments/KLPNoteHelper.h"

#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Button.h"

void KLPNoteHelper::util_note(plat::UserInterfaceItem* sender, KLPTextViewProtocol& text_view) {
    (void)sender;
    // Tests the whole selected lines, so an attachment beside the selection on the same line also
    // stops the command.
    if (KLPTextAttachmentHelper::check_has_attachment(text_view, text_view.klp_selected_line_range()))
        return;
    const plat::Range range = text_view.klp_selected_content();
    const plat::AttributedString text = attributedStringNote(
        KLPTextAttachmentHelper::util_marked_attributes(text_view, KLPAttributeKey::custom_note));
    // When the insertion is turned down, the typing attributes stay as they are and no popover is
    // asked for.
    if (!KLPTextAttachmentHelper::util_insert_attachment(text_view, text, range, QStringLiteral("Note"),
                                                         KLPActionType::sticky_note))
        return;
    text_view.klp_reset_typing_attributes();
    // Index 0 is the attachment character that attributedStringNote() built. If the content
    // controller lacks the popover role, the note stays inserted and is just not shown.
    const auto note = text.attribute(plat::AttributeKey::Attachment, 0).to_object_as<plat::TextAttachment>();
    if (const auto popovers = klp_role<KLPContentPopoversProtocol>(text_view.content_controller());
        popovers && note)
        // The text view has no layout to measure the former selection with
        // here; the editor places the popover from the note's own character.
        popovers->show_note_attachment(note, plat::Rect());
}

plat::AttributedString KLPNoteHelper::attributedStringNote(const plat::AttributeDictionary& attributes) {
    // Each call makes its own attachment, so two notes never start out sharing one text.
    return plat::AttributedString::attributedStringWithAttachment(std::make_shared<KLPNoteTextAttachment>(),
                                                                  attributes);
}

std::shared_ptr<KLPNoteTextAttachment>
KLPNoteHelper::util_get_note_attachment(const plat::AttributedString& text, plat::Range range) {
    std::shared_ptr<KLPNoteTextAttachment> found;
    // The stop flag is left alone, so the walk covers the whole capped range and each later note
    // replaces the earlier one: with notes A and B in it, B is returned.
    text.enumerateAttribute(plat::AttributeKey::Attachment, util_cap_range(text, range), 0,
                            [&](const plat::Value& value, plat::Range, bool&) {
                                if (auto note = value.to_object_as<KLPNoteTextAttachment>())
                                    found = std::move(note);
                            });
    return found;
}

std::shared_ptr<plat::Alert> KLPNoteHelper::note_alert() {
    auto alert = std::make_shared<plat::Alert>();
    alert->setMessageText(KLPLocalizedString(QStringLiteral("Delete Note")));
    alert->setInformativeText(KLPLocalizedString(QStringLiteral("You are deleting a note, please confirm")));
    alert->setAlertStyle(plat::Alert::Style::Warning);
    // Only this button gets the tag that callers compare the answer with. The alert is returned
    // without being run, so showing it is up to the caller.
    alert->addButtonWithTitle(KLPLocalizedString(QStringLiteral("Continue")))
        ->setTag(KLPAlertContinueResponse);
    alert->addButtonWithTitle(KLPLocalizedString(QStringLiteral("Cancel")));
    return alert;
}
