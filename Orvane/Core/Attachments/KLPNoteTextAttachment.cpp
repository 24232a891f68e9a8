/*
 * Implements the sticky note attachment: it loads the icon, draws it through the picture hook and
 * archives the note's own rich text.
 */
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"

#include "Orvane/Core/Attachments/KLPImageManager.h"

namespace {

const plat::ClassRegistration<KLPNoteTextAttachment> kNote(QStringLiteral("KLPNoteTextAttachment"));

const QString kNoteTextKey = QStringLiteral("note_text");

} // namespace

KLPNoteTextAttachment::KLPNoteTextAttachment() {
    fill_content();
}

void KLPNoteTextAttachment::fill_content() {
    // If the named image is not found, an empty image is used instead.
    m_my_image = KLPImageManager::shared().image_named(QStringLiteral("black-note")).value_or(plat::Image());
    setImage(m_my_image);
}

std::optional<KLPAttachmentPicture>
KLPNoteTextAttachment::klp_picture(plat::Rect glyph, const KLPAttachmentAppearance& appearance) {
    return KLPAttachmentDrawing::note(glyph, m_my_image, appearance);
}

void KLPNoteTextAttachment::encodeWithCoder(plat::Coder& coder) const {
    KLPBaseTextAttachment::encodeWithCoder(coder);
    // Leaving the key out keeps a note that has no text yet distinct from one whose text is empty.
    if (m_note_text)
        coder.encode_object(kNoteTextKey, std::make_shared<plat::AttributedString>(*m_note_text));
}

bool KLPNoteTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!KLPBaseTextAttachment::initWithCoder(coder))
        return false;
    // Without an archived text the member is cleared, so decoding leaves no earlier text behind.
    if (const auto text = coder.decode_object_as<plat::AttributedString>(kNoteTextKey))
        m_note_text = plat::AttributedString(*text);
    else
        m_note_text.reset();
    fill_content();
    return true;
}
