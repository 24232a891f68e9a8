#pragma once

#include "Orvane/Core/Attachments/KLPBaseTextAttachment.h"
#include "Platform/Text/AttributedString.h"

#include <optional>

// A sticky note: a small note icon in the text that holds a rich text of its
// own, archived as "note_text" once it has one.
class KLPNoteTextAttachment : public KLPBaseTextAttachment {
public:
    KLPNoteTextAttachment();

    // Sets my_image (the framework image "black-note") as the image.
    void fill_content();
    plat::Image klp_image() const override { return m_my_image; }
    std::optional<KLPAttachmentPicture> klp_picture(plat::Rect glyph,
                                                    const KLPAttachmentAppearance& appearance) override;

    // Nothing until the note is first edited.
    const std::optional<plat::AttributedString>& note_text() const { return m_note_text; }
    void setNote_text(std::optional<plat::AttributedString> text) { m_note_text = std::move(text); }
    const plat::Image& my_image() const { return m_my_image; }

    QString class_name() const override { return QStringLiteral("KLPNoteTextAttachment"); }
    void encodeWithCoder(plat::Coder& coder) const override;
    bool initWithCoder(plat::Coder& coder) override;

private:
    std::optional<plat::AttributedString> m_note_text;
    plat::Image m_my_image;
};
