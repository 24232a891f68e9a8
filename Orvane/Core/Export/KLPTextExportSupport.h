#pragma once

// Private to the export files: small reads shared by the text and Markdown
// exports.

#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/TextAttachment.h"

namespace klp_export {

// The attachment standing at `index`, or nullptr.
inline std::shared_ptr<plat::TextAttachment> attachment_at(const plat::AttributedString& text,
                                                           plat::Index index) {
    if (index >= text.length() || text.string().at(index) != plat::AttachmentCharacter)
        return nullptr;
    return text.attribute(plat::AttributeKey::Attachment, index).to_object_as<plat::TextAttachment>();
}

inline bool is_line_end(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
}

// A nested note's text as the plain-text export writes it (list symbols as
// their export symbols, rules, tables and nested notes as text), without
// the characters of attachments that have no text, trimmed of white space
// and line ends; "" before the note was first edited.
QString note_plain_text(const KLPNoteTextAttachment& note);

// `text` without attachment characters: a file of text has nothing to show
// in their place.
inline QString without_attachment_characters(QString text) {
    text.remove(plat::AttachmentCharacter);
    return text;
}

} // namespace klp_export
