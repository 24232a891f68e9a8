/*
 * Puts a file into the note's text as a card as wide as the text container and of fixed height.
 * Both constructors and decoding end by setting the placeholder image; what the reader sees is a
 * card subview, added when the host view is populated and resized at layout. The wrapper feeds
 * that card and is archived next to the base class's own data.
 */
#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"

#include "Orvane/Core/Attachments/KLPFileTextAttachmentView.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/UI/TextContainer.h"

namespace {

const plat::ClassRegistration<KLPFileTextAttachment> kFile(QStringLiteral("KLPFileTextAttachment"));

// Writing and reading share this key; changing it would leave the file in existing archives
// unfound.
const QString kFileWrapperKey = QStringLiteral("file_fw");

// The height of a file card in points.
constexpr double kCardHeight = 120;

} // namespace

KLPFileTextAttachment::KLPFileTextAttachment() {
    fill_image();
}

// The base is initialised before the member, so it gets its copy of the pointer before the
// parameter is moved from.
KLPFileTextAttachment::KLPFileTextAttachment(std::shared_ptr<plat::FileWrapper> wrapper)
    : KLPViewTextAttachment(wrapper), m_my_filewrapper(std::move(wrapper)) {
    fill_image();
}

void KLPFileTextAttachment::fill_image() {
    setImage(dummy_image());
}

plat::Rect KLPFileTextAttachment::bounds_for_container_width(double container_width) {
    // The class-qualified call bypasses the override below. The origin is kept and the size
    // replaced, so a 400-point container gives 400 by 120.
    plat::Rect bounds = plat::TextAttachment::attachmentBoundsForTextContainer(nullptr, {}, {}, 0);
    bounds.size = {container_width, kCardHeight};
    return bounds;
}

plat::Rect KLPFileTextAttachment::attachmentBoundsForTextContainer(const plat::TextContainer* textContainer,
                                                                   plat::Rect proposedLineFragment,
                                                                   plat::Point glyphPosition,
                                                                   plat::Index characterIndex) {
    if (!textContainer)
        return KLPViewTextAttachment::attachmentBoundsForTextContainer(textContainer, proposedLineFragment,
                                                                       glyphPosition, characterIndex);
    return bounds_for_container_width(textContainer->size().width);
}

void KLPFileTextAttachment::klp_populate_view(KLPViewTextAttachmentView& view, KLPTextViewProtocol&) {
    auto* host = dynamic_cast<plat::View*>(&view);
    if (!host)
        return;
    auto card = std::make_shared<KLPFileTextAttachmentView>(host->bounds());
    card->assign_file_wrapper(m_my_filewrapper);
    host->addSubview(card);
}

void KLPFileTextAttachment::klp_layout_view(KLPViewTextAttachmentView& view, KLPTextViewProtocol&) {
    auto* host = dynamic_cast<plat::View*>(&view);
    if (!host)
        return;
    for (const auto& subview : host->subviews())
        if (auto* card = dynamic_cast<KLPFileTextAttachmentView*>(subview.get())) {
            // The frame must be set first, because render compares the new size with the one last
            // drawn.
            card->setFrame(host->bounds());
            card->render();
        }
}

void KLPFileTextAttachment::encodeWithCoder(plat::Coder& coder) const {
    KLPViewTextAttachment::encodeWithCoder(coder);
    if (m_my_filewrapper)
        coder.encode_object(kFileWrapperKey, m_my_filewrapper);
}

bool KLPFileTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!KLPViewTextAttachment::initWithCoder(coder))
        return false;
    m_my_filewrapper = coder.decode_object_as<plat::FileWrapper>(kFileWrapperKey);
    fill_image();
    return true;
}
