/*
 * Keeps the guid of an attachment and gives the plain answers that derived kinds override. The
 * guid is drawn on first read under a once flag, and each path that sets it spends that flag
 * first. Decoding stores the archived guid and then replaces an empty one. Drawing asks the
 * virtual klp_picture for a picture and puts it on the current canvas. Two free functions code
 * optional strings so that absent and empty stay distinct.
 */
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
    // The type is tested and nothing is converted, so a value of another kind reads as absent too.
    if (const QString* s = value.string_if())
        return *s;
    return std::nullopt;
}

KLPBaseTextAttachment::KLPBaseTextAttachment() = default;

KLPBaseTextAttachment::KLPBaseTextAttachment(std::shared_ptr<plat::FileWrapper> wrapper)
    : plat::TextAttachment(std::move(wrapper)) {}

KLPBaseTextAttachment::KLPBaseTextAttachment(const KLPBaseTextAttachment& other)
    : plat::TextAttachment(other), KLPBaseTextAttachmentProtocol(other), m_guid(other.klp_attachment_guid()) {
    // A once flag cannot be copied, so the copy spends its own; otherwise its first read would
    // draw over the guid taken from the original.
    std::call_once(m_guid_settled, [] {});
}

KLPBaseTextAttachment& KLPBaseTextAttachment::operator=(const KLPBaseTextAttachment& other) {
    if (this != &other) {
        plat::TextAttachment::operator=(other);
        KLPBaseTextAttachmentProtocol::operator=(other);
        // Goes through the setter because this object's own flag may still be unspent.
        setKlp_attachment_guid(other.klp_attachment_guid());
    }
    return *this;
}

KLPBaseTextAttachment::~KLPBaseTextAttachment() = default;

QString KLPBaseTextAttachment::klp_attachment_guid() const {
    // Threads that read at the same moment wait here until one draw is finished, and all get the
    // same guid.
    std::call_once(m_guid_settled, [this] { m_guid = plat::new_uuid_string(); });
    return m_guid;
}

void KLPBaseTextAttachment::setKlp_attachment_guid(const QString& guid) {
    // Settles the guid first, so that no later read draws over this one.
    std::call_once(m_guid_settled, [] {});
    m_guid = guid;
}

void KLPBaseTextAttachment::klp_attachment_did_change() {
    // Each change brings a new guid, so a guid stands for one state of the attachment and not for
    // the object's whole life.
    setKlp_attachment_guid(plat::new_uuid_string());
}

void KLPBaseTextAttachment::klp_attachment_guid_init() {
    // Reading the guid draws one for a new attachment, so this is empty only after an empty guid
    // was set, as decoding can do.
    if (klp_attachment_guid().isEmpty())
        setKlp_attachment_guid(plat::new_uuid_string());
}

void KLPBaseTextAttachment::klp_draw_attachment(plat::Rect rect, KLPTextViewProtocol& text_view) {
    KLPAttachmentCanvas* canvas = KLPAttachmentCanvas::current();
    if (!canvas)
        return;
    // The picture is made only when there is a canvas to take it; a kind that gives none draws
    // nothing here.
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
    return class_name() + u' ' + klp_attachment_guid();
}

void KLPBaseTextAttachment::encodeWithCoder(plat::Coder& coder) const {
    const QString guid = klp_attachment_guid();
    if (!guid.isEmpty())
        coder.encode_string(kGuidKey, guid);
}

bool KLPBaseTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!plat::TextAttachment::initWithCoder(coder))
        return false;
    // The order matters: this may store an empty guid, and the next call then replaces it.
    setKlp_attachment_guid(coder.decode_string(kGuidKey));
    klp_attachment_guid_init();
    return true;
}
