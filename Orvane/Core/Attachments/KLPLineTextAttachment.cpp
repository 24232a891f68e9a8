/*
 * Sizes and draws a horizontal rule that occupies one character of the text. The attachment holds
 * a placeholder image, whose bounds give the height, while the width is worked out from the
 * container on each layout. The placeholder is set on construction and again after decoding.
 */
#include "Orvane/Core/Attachments/KLPLineTextAttachment.h"

#include "Platform/UI/TextContainer.h"

#include <algorithm>

namespace {

// The registered name must stay the same as the one class_name() answers.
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

// Calls the base version by name, since the override would lead back here. Only the width is
// replaced; origin and height stay the placeholder's.
plat::Rect KLPLineTextAttachment::bounds_for_container_width(double container_width) {
    plat::Rect bounds = plat::TextAttachment::attachmentBoundsForTextContainer(nullptr, {}, {}, 0);
    bounds.size.width = container_width;
    return bounds;
}

plat::Rect KLPLineTextAttachment::attachmentBoundsForTextContainer(const plat::TextContainer* textContainer,
                                                                   plat::Rect proposedLineFragment,
                                                                   plat::Point glyphPosition,
                                                                   plat::Index characterIndex) {
    const double width =
        textContainer ? std::min(textContainer->size().width, proposedLineFragment.width()) : 0;
    // No container yet, or one that never wraps: the placeholder's own size.
    if (!textContainer || width >= plat::TextContainer::LargestSize)
        return plat::TextAttachment::attachmentBoundsForTextContainer(textContainer, proposedLineFragment,
                                                                      glyphPosition, characterIndex);
    // With a container 400 wide, a line fragment of 380 and a padding of 5, the rule is 380 - 10 =
    // 370 wide. A line narrower than its padding gives 0, not a negative width.
    return bounds_for_container_width(std::max(0.0, width - 2 * textContainer->lineFragmentPadding()));
}

bool KLPLineTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!KLPBaseTextAttachment::initWithCoder(coder))
        return false;
    fill_image();
    return true;
}
