#pragma once

// Private to the export files: small reads shared by the text and Markdown
// exports.

#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Utils/StringUtilities.h"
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

// A nested note's text trimmed of white space and line ends; "" before the
// note was first edited.
inline QString note_plain_text(const KLPNoteTextAttachment& note) {
    return note.note_text() ? util_trim(note.note_text()->string()) : QString();
}

} // namespace klp_export
