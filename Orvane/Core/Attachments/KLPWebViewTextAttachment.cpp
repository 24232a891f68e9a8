#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"

namespace {

const plat::ClassRegistration<KLPWebViewTextAttachment> kWeb(QStringLiteral("KLPWebViewTextAttachment"));
const plat::ClassRegistration<KLPCodeBlockViewTextAttachment>
    kCodeBlock(QStringLiteral("KLPCodeBlockViewTextAttachment"));
const plat::ClassRegistration<KLPTableViewTextAttachment>
    kTable(QStringLiteral("KLPTableViewTextAttachment"));
const plat::ClassRegistration<KLPMathjaxViewTextAttachment>
    kMathjax(QStringLiteral("KLPMathjaxViewTextAttachment"));

const QString kHtmlKey = QStringLiteral("content_html");

} // namespace

// MARK: KLPWebViewTextAttachment

KLPWebViewTextAttachment::KLPWebViewTextAttachment() {
    KLPWebViewTextAttachment::klp_fill_content();
}

void KLPWebViewTextAttachment::klp_fill_content() {
    setImage(dummy_image());
}

QString KLPWebViewTextAttachment::klp_wk_default_html() {
    return QString("");
}

void KLPWebViewTextAttachment::encodeWithCoder(plat::Coder& coder) const {
    KLPViewTextAttachment::encodeWithCoder(coder);
    klp_encode_optional_string(coder, kHtmlKey, m_my_html);
}

bool KLPWebViewTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!KLPViewTextAttachment::initWithCoder(coder))
        return false;
    m_my_html = klp_decode_optional_string(coder, kHtmlKey);
    klp_fill_content();
    return true;
}

// MARK: KLPMathjaxViewTextAttachment

const QString& KLPMathjaxViewTextAttachment::default_formula() {
    static const QString formula = QStringLiteral(
        "When \\(a \\ne 0\\), there are two solutions to \\(ax^2 + bx + c = 0\\) and they are $$x = {-b \\pm "
        "\\sqrt{b^2-4ac} \\over 2a}.$$");
    return formula;
}

KLPMathjaxViewTextAttachment::KLPMathjaxViewTextAttachment() {
    KLPMathjaxViewTextAttachment::klp_fill_content();
}

void KLPMathjaxViewTextAttachment::klp_fill_content() {
    KLPWebViewTextAttachment::klp_fill_content();
    m_my_mathjax_experssion = klp_attach_html().value_or(QString());
}

QString KLPMathjaxViewTextAttachment::klp_wk_default_html() {
    m_my_mathjax_experssion = default_formula();
    return m_my_mathjax_experssion;
}
