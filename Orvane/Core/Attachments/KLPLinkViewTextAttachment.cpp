#include "Orvane/Core/Attachments/KLPLinkViewTextAttachment.h"

namespace {

const plat::ClassRegistration<KLPLinkViewTextAttachment>
    kLinkView(QStringLiteral("KLPLinkViewTextAttachment"));

const QString kUrlKey = QStringLiteral("content_url");
const QString kImageKey = QStringLiteral("content_image");
const QString kConnectedKey = QStringLiteral("content_connected");

} // namespace

KLPLinkViewTextAttachment::KLPLinkViewTextAttachment() {
    klp_fill_content();
}

KLPLinkViewTextAttachment::KLPLinkViewTextAttachment(QUrl url) : m_url(std::move(url)) {
    klp_fill_content();
}

void KLPLinkViewTextAttachment::klp_fill_content() {
    setImage(dummy_image());
}

void KLPLinkViewTextAttachment::encodeWithCoder(plat::Coder& coder) const {
    KLPViewTextAttachment::encodeWithCoder(coder);
    if (!m_url.isEmpty())
        coder.encode_string(kUrlKey, m_url.toString(QUrl::FullyEncoded));
    if (!m_my_image.is_null()) {
        const auto png = m_my_image.png_data();
        if (!png) {
            coder.fail_with_error(png.error());
            return;
        }
        coder.encode_data(kImageKey, png.value());
    }
    coder.encode_bool(kConnectedKey, m_connected != NotFetched);
}

bool KLPLinkViewTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!KLPViewTextAttachment::initWithCoder(coder))
        return false;
    const QString url = coder.decode_string(kUrlKey);
    m_url = url.isEmpty() ? QUrl() : QUrl(url, QUrl::StrictMode);
    m_my_image = {};
    if (coder.contains_value(kImageKey)) {
        // A picture that no longer decodes leaves the card without one.
        auto image = plat::Image::from_data(coder.decode_data(kImageKey));
        if (image)
            m_my_image = std::move(image).value();
    }
    // Written as a flag: a fetch that had finished (2) comes back as started (1).
    m_connected = coder.decode_bool(kConnectedKey) ? Fetching : NotFetched;
    klp_fill_content();
    return true;
}
