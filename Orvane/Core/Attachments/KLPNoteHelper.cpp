#include "Orvane/Core/Attachments/KLPNoteHelper.h"

#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Text/AttributeKeys.h"

plat::AttributedString KLPNoteHelper::attributedStringNote(const plat::AttributeDictionary& attributes) {
    return plat::AttributedString::attributedStringWithAttachment(std::make_shared<KLPNoteTextAttachment>(),
                                                                  attributes);
}

std::shared_ptr<KLPNoteTextAttachment>
KLPNoteHelper::util_get_note_attachment(const plat::AttributedString& text, plat::Range range) {
    std::shared_ptr<KLPNoteTextAttachment> found;
    text.enumerateAttribute(plat::AttributeKey::Attachment, util_cap_range(text, range), 0,
                            [&](const plat::Value& value, plat::Range, bool&) {
                                if (auto note = value.to_object_as<KLPNoteTextAttachment>())
                                    found = std::move(note);
                            });
    return found;
}

KLPNoteAlert KLPNoteHelper::note_alert() {
    KLPNoteAlert alert;
    alert.message = KLPLocalizedString(QStringLiteral("Delete Note"));
    alert.informative_text = KLPLocalizedString(QStringLiteral("You are deleting a note, please confirm"));
    alert.style = KLPNoteAlert::Style::Warning;
    alert.buttons = {{KLPLocalizedString(QStringLiteral("Continue")), ContinueResponse},
                     {KLPLocalizedString(QStringLiteral("Cancel")), 0}};
    return alert;
}
