#include "Orvane/Core/Attachments/KLPLineTextAttachment.h"

namespace {

const plat::ClassRegistration<KLPLineTextAttachment> kLine(QStringLiteral("KLPLineTextAttachment"));

} // namespace

KLPLineTextAttachment::KLPLineTextAttachment() {
    fill_image();
}

void KLPLineTextAttachment::fill_image() {
    setImage(dummy_image());
}

std::optional<KLPAttachmentPicture>
KLPLineTextAttachment::klp_picture(plat::Rect glyph, const KLPAttachmentAppearance& appearance) {
    (void)appearance;
    return KLPAttachmentDrawing::line(glyph);
}

plat::Rect KLPLineTextAttachment::bounds_for_container_width(double container_width) {
    plat::Rect bounds = plat::TextAttachment::attachmentBoundsForTextContainer(nullptr, {}, {}, 0);
    bounds.size.width = container_width;
    return bounds;
}

bool KLPLineTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!KLPBaseTextAttachment::initWithCoder(coder))
        return false;
    fill_image();
    return true;
}
