#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"

#include "Platform/Foundation/FileWrapper.h"

namespace {

const plat::ClassRegistration<KLPFileTextAttachment> kFile(QStringLiteral("KLPFileTextAttachment"));

const QString kFileWrapperKey = QStringLiteral("file_fw");

// The height of a file card in points.
constexpr double kCardHeight = 120;

} // namespace

KLPFileTextAttachment::KLPFileTextAttachment() {
    fill_image();
}

KLPFileTextAttachment::KLPFileTextAttachment(std::shared_ptr<plat::FileWrapper> wrapper)
    : KLPViewTextAttachment(wrapper), m_my_filewrapper(std::move(wrapper)) {
    fill_image();
}

void KLPFileTextAttachment::fill_image() {
    setImage(dummy_image());
}

plat::Rect KLPFileTextAttachment::bounds_for_container_width(double container_width) {
    plat::Rect bounds = plat::TextAttachment::attachmentBoundsForTextContainer(nullptr, {}, {}, 0);
    bounds.size = {container_width, kCardHeight};
    return bounds;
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
