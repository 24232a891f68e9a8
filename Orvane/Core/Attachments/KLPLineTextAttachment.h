#pragma once

#include "Orvane/Core/Attachments/KLPBaseTextAttachment.h"

// A horizontal rule across the line: a thin grey bar, drawn by the hook over
// the transparent placeholder. No state and no keys of its own.
class KLPLineTextAttachment : public KLPBaseTextAttachment {
public:
    KLPLineTextAttachment();

    void fill_image();
    std::optional<KLPAttachmentPicture> klp_picture(plat::Rect glyph,
                                                    const KLPAttachmentAppearance& appearance) override;
    // The placeholder's bounds with the width of the text container.
    plat::Rect bounds_for_container_width(double container_width);
    // Across the container's line: its width less the padding at both ends
    // (a wider glyph would not fit the line it rules).
    plat::Rect attachmentBoundsForTextContainer(const plat::TextContainer* textContainer,
                                                plat::Rect proposedLineFragment, plat::Point glyphPosition,
                                                plat::Index characterIndex) override;

    QString class_name() const override { return QStringLiteral("KLPLineTextAttachment"); }
    bool initWithCoder(plat::Coder& coder) override;
};
