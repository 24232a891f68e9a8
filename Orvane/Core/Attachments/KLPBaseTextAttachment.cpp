#include "Orvane/Core/Attachments/KLPBaseTextAttachment.h"

#include "Orvane/Core/Attachments/KLPImageManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/Uuid.h"

namespace {

const plat::ClassRegistration<KLPBaseTextAttachment> kRegistration(QStringLiteral("KLPBaseTextAttachment"));

const QString kGuidKey = QStringLiteral("klp_attachment_guid");

} // namespace

plat::Image klp_placeholder_image() {
    // Every list symbol and rule a pass makes shows this image: it is looked
    // up once. The catalogue never forgets it, so this is the image a look-up
    // would give; a copy shares the pixels and is safe on any thread.
    static const plat::Image placeholder =
        KLPImageManager::shared().image_named(QStringLiteral("1x1trasp")).value_or(plat::Image());
    return placeholder;
}

void klp_encode_optional_string(plat::Coder& coder, const QString& key, const std::optional<QString>& value) {
    if (value)
        coder.encode_string(key, *value);
}

std::optional<QString> klp_decode_optional_string(plat::Coder& coder, const QString& key) {
    const plat::Value value = coder.decode_value(key);
    if (const QString* s = value.string_if())
        return *s;
    return std::nullopt;
}

KLPBaseTextAttachment::KLPBaseTextAttachment() : m_guid(plat::new_uuid_string()) {}

KLPBaseTextAttachment::KLPBaseTextAttachment(std::shared_ptr<plat::FileWrapper> wrapper)
    : plat::TextAttachment(std::move(wrapper)), m_guid(plat::new_uuid_string()) {}

KLPBaseTextAttachment::~KLPBaseTextAttachment() = default;

void KLPBaseTextAttachment::klp_attachment_did_change() {
    m_guid = plat::new_uuid_string();
}

void KLPBaseTextAttachment::klp_attachment_guid_init() {
    if (m_guid.isEmpty())
        m_guid = plat::new_uuid_string();
}

void KLPBaseTextAttachment::klp_draw_attachment(plat::Rect rect, KLPTextViewProtocol& text_view) {
    KLPAttachmentCanvas* canvas = KLPAttachmentCanvas::current();
    if (!canvas)
        return;
    if (const auto picture = klp_picture(rect, KLPAttachmentAppearance::of(text_view)))
        canvas->draw_picture(*picture);
}

std::optional<KLPAttachmentPicture>
KLPBaseTextAttachment::klp_picture(plat::Rect glyph, const KLPAttachmentAppearance& appearance) {
    (void)glyph;
    (void)appearance;
    return std::nullopt;
}

std::shared_ptr<plat::FileWrapper> KLPBaseTextAttachment::klp_file_wrapper() const {
    return nullptr;
}

plat::Image KLPBaseTextAttachment::klp_image() const {
    return {};
}

plat::Image KLPBaseTextAttachment::dummy_image() const {
    return klp_placeholder_image();
}

QString KLPBaseTextAttachment::description() const {
    return class_name() + u' ' + m_guid;
}

void KLPBaseTextAttachment::encodeWithCoder(plat::Coder& coder) const {
    if (!m_guid.isEmpty())
        coder.encode_string(kGuidKey, m_guid);
}

bool KLPBaseTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!plat::TextAttachment::initWithCoder(coder))
        return false;
    m_guid = coder.decode_string(kGuidKey);
    klp_attachment_guid_init();
    return true;
}
