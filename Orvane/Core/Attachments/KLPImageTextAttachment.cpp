#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"

#include "Platform/Foundation/FileWrapper.h"

#include <cmath>

namespace {

const plat::ClassRegistration<KLPImageTextAttachment> kImage(QStringLiteral("KLPImageTextAttachment"));
const plat::ClassRegistration<KLPJotDrawTextAttachment> kJotDraw(QStringLiteral("KLPJotDrawTextAttachment"));
const plat::ClassRegistration<KLPSnapshotWebAttachment> kSnapshot(QStringLiteral("KLPSnapshotWebAttachment"));

const QString kImageWrapperKey = QStringLiteral("img_fw");
const QString kStrokeDataKey = QStringLiteral("stroke_datax");

} // namespace

// MARK: KLPImageTextAttachment

KLPImageTextAttachment::KLPImageTextAttachment(std::shared_ptr<plat::FileWrapper> wrapper)
    : KLPViewTextAttachment(wrapper), m_my_filewrapper(std::move(wrapper)) {
    fill_content();
}

KLPImageTextAttachment::KLPImageTextAttachment(std::shared_ptr<plat::FileWrapper> wrapper, plat::Image image)
    : KLPViewTextAttachment(wrapper), m_my_filewrapper(std::move(wrapper)) {
    setImage(std::move(image));
}

void KLPImageTextAttachment::fill_content() {
    plat::Image picture;
    if (m_my_filewrapper && m_my_filewrapper->is_regular_file()) {
        auto decoded = plat::Image::from_data(m_my_filewrapper->regular_file_contents());
        if (decoded)
            picture = std::move(decoded).value();
    }
    setImage(std::move(picture));
}

plat::Size KLPImageTextAttachment::balanced_scale_size(double width, plat::Size image_size,
                                                       plat::Size* result_size, double max_height) {
    const double H = std::floor(max_height);
    const double w = image_size.width;
    const double h = image_size.height;
    if (w <= 0 || h <= 0) {
        // Nothing to scale: no picture, and no room taken beyond the line.
        if (result_size)
            *result_size = {};
        return {width, 0};
    }
    double s = width < w ? h * width / w : h;
    plat::Size result{std::min(width, w), s};
    if (s > H) {
        const double f = width < w ? w / width : 1;
        result = {w / f * H / s, H};
        s = H;
    }
    if (result_size)
        *result_size = result;
    return {width, s};
}

void KLPImageTextAttachment::encodeWithCoder(plat::Coder& coder) const {
    KLPViewTextAttachment::encodeWithCoder(coder);
    if (m_my_filewrapper)
        coder.encode_object(kImageWrapperKey, m_my_filewrapper);
}

bool KLPImageTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!KLPViewTextAttachment::initWithCoder(coder))
        return false;
    m_my_filewrapper = coder.decode_object_as<plat::FileWrapper>(kImageWrapperKey);
    fill_content();
    return true;
}

// MARK: KLPJotDrawTextAttachment

void KLPJotDrawTextAttachment::encodeWithCoder(plat::Coder& coder) const {
    KLPImageTextAttachment::encodeWithCoder(coder);
    if (!m_stroke_data.isNull())
        coder.encode_data(kStrokeDataKey, m_stroke_data);
}

bool KLPJotDrawTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!KLPImageTextAttachment::initWithCoder(coder))
        return false;
    m_stroke_data = coder.decode_data(kStrokeDataKey);
    return true;
}
