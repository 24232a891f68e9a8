/*
 * Implements the symbols that open list lines: a base that keeps an indent and a placeholder
 * image, and checkbox, number and dash kinds that add their own exported text and drawing. The
 * placeholder takes up the room in the layout, while klp_picture paints the visible symbol for the
 * glyph's rectangle. Archiving runs as a chain: each override calls its parent first and then
 * handles its own key, and decoding returns false as soon as a parent fails. The dash has no
 * state, so it inherits the base's coding as it stands.
 */
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"

#include <typeinfo>

namespace {

// The registered strings equal what each class's class_name() returns; a rename has to change both
// together.
const plat::ClassRegistration<KLPListSymbolTextAttachment>
    kListSymbol(QStringLiteral("KLPListSymbolTextAttachment"));
const plat::ClassRegistration<KLPCheckboxTextAttachment>
    kCheckbox(QStringLiteral("KLPCheckboxTextAttachment"));
const plat::ClassRegistration<KLPNumberTextAttachment> kNumber(QStringLiteral("KLPNumberTextAttachment"));
const plat::ClassRegistration<KLPDashTextAttachment> kDash(QStringLiteral("KLPDashTextAttachment"));

// These keys are part of the archive format, so a changed spelling would no longer find the values
// in notes already saved.
const QString kIndentKey = QStringLiteral("indent");
const QString kCheckStatusKey = QStringLiteral("check_status");
const QString kNumberKey = QStringLiteral("number");

} // namespace

// MARK: KLPListSymbolTextAttachment

KLPListSymbolTextAttachment::KLPListSymbolTextAttachment() {
    // During construction this runs the base's fill_image() even when a subclass is being created,
    // because virtual calls do not reach a subclass that is not built yet.
    fill_image();
}

void KLPListSymbolTextAttachment::fill_image() {
    setImage(dummy_image());
}

QString KLPListSymbolTextAttachment::export_symbol() const {
    return QString();
}

plat::Rect KLPListSymbolTextAttachment::attachmentBoundsForTextContainer(
    const plat::TextContainer* textContainer, plat::Rect proposedLineFragment, plat::Point glyphPosition,
    plat::Index characterIndex) {
    // Calls plat::TextAttachment directly, so any override of the bounds in KLPBaseTextAttachment
    // is bypassed.
    plat::Rect bounds = plat::TextAttachment::attachmentBoundsForTextContainer(
        textContainer, proposedLineFragment, glyphPosition, characterIndex);
    // Indent 0 keeps the placeholder's width; with a width of 20, indent 2 gives 20 × 3 = 60.
    // Origin and height stay as they were.
    bounds.size.width *= double(m_indent + 1);
    return bounds;
}

void KLPListSymbolTextAttachment::encodeWithCoder(plat::Coder& coder) const {
    KLPBaseTextAttachment::encodeWithCoder(coder);
    coder.encode_integer(kIndentKey, m_indent);
}

bool KLPListSymbolTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!KLPBaseTextAttachment::initWithCoder(coder))
        return false;
    m_indent = coder.decode_integer(kIndentKey);
    // Sets the placeholder again after the base has decoded, so the image does not depend on what
    // the archive held.
    fill_image();
    return true;
}

// MARK: KLPCheckboxTextAttachment

QString KLPCheckboxTextAttachment::description() const {
    return KLPListSymbolTextAttachment::description() +
           (m_check_status ? QStringLiteral(" 1") : QStringLiteral(" 0"));
}

plat::Image KLPCheckboxTextAttachment::klp_image() const {
    // Draws at a fixed square size with a default appearance, since no text view is at hand to
    // supply either, and keeps only the image of the resulting picture.
    return KLPAttachmentDrawing::checkbox(
               plat::Rect(0, 0, attachment_list_symbol_size, attachment_list_symbol_size), m_check_status,
               KLPAttachmentAppearance{})
        .image;
}

QString KLPCheckboxTextAttachment::export_symbol() const {
    return m_check_status ? QStringLiteral("[x]") : QStringLiteral("[ ]");
}

std::optional<KLPAttachmentPicture>
KLPCheckboxTextAttachment::klp_picture(plat::Rect glyph, const KLPAttachmentAppearance& appearance) {
    return KLPAttachmentDrawing::checkbox(glyph, m_check_status, appearance);
}

void KLPCheckboxTextAttachment::encodeWithCoder(plat::Coder& coder) const {
    KLPListSymbolTextAttachment::encodeWithCoder(coder);
    coder.encode_bool(kCheckStatusKey, m_check_status);
}

bool KLPCheckboxTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!KLPListSymbolTextAttachment::initWithCoder(coder))
        return false;
    m_check_status = coder.decode_bool(kCheckStatusKey);
    return true;
}

// MARK: KLPNumberTextAttachment

std::shared_ptr<KLPNumberTextAttachment>
KLPNumberTextAttachment::of(const std::shared_ptr<plat::Object>& object) {
    // Has to come before typeid, which dereferences the pointer.
    if (!object)
        return nullptr;
    const std::type_info& type = typeid(*object);
    if (type == typeid(KLPNumberTextAttachment))
        return std::static_pointer_cast<KLPNumberTextAttachment>(object);
    // The usual sibling kinds end here, without a dynamic cast.
    if (type == typeid(KLPDashTextAttachment) || type == typeid(KLPCheckboxTextAttachment))
        return nullptr;
    // Reached by a subclass of the number symbol, which the exact comparisons miss and the cast
    // accepts, and by unrelated objects, for which it gives nullptr.
    return std::dynamic_pointer_cast<KLPNumberTextAttachment>(object);
}

QString KLPNumberTextAttachment::description() const {
    return KLPListSymbolTextAttachment::description() + u' ' + QString::number(m_number);
}

QString KLPNumberTextAttachment::export_symbol() const {
    return QString::number(m_number);
}

std::optional<KLPAttachmentPicture>
KLPNumberTextAttachment::klp_picture(plat::Rect glyph, const KLPAttachmentAppearance& appearance) {
    return KLPAttachmentDrawing::number(glyph, m_number, appearance);
}

void KLPNumberTextAttachment::encodeWithCoder(plat::Coder& coder) const {
    KLPListSymbolTextAttachment::encodeWithCoder(coder);
    coder.encode_integer(kNumberKey, m_number);
}

bool KLPNumberTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!KLPListSymbolTextAttachment::initWithCoder(coder))
        return false;
    m_number = coder.decode_integer(kNumberKey);
    return true;
}

// MARK: KLPDashTextAttachment

QString KLPDashTextAttachment::export_symbol() const {
    return QStringLiteral("-");
}

std::optional<KLPAttachmentPicture>
KLPDashTextAttachment::klp_picture(plat::Rect glyph, const KLPAttachmentAppearance& appearance) {
    return KLPAttachmentDrawing::dash(glyph, appearance);
}
