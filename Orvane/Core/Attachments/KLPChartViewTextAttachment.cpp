#include "Orvane/Core/Attachments/KLPChartViewTextAttachment.h"

namespace {

const plat::ClassRegistration<KLPChartViewTextAttachment>
    kChart(QStringLiteral("KLPChartViewTextAttachment"));

const QString kCsvKey = QStringLiteral("chart_csv");
const QString kTypeKey = QStringLiteral("chart_type");

} // namespace

void KLPChartViewTextAttachment::klp_set_chart_csv(const QString& csv, const QString& type) {
    m_my_chart_csv = csv;
    m_my_chart_type = type;
}

void KLPChartViewTextAttachment::encodeWithCoder(plat::Coder& coder) const {
    KLPWebViewTextAttachment::encodeWithCoder(coder);
    klp_encode_optional_string(coder, kCsvKey, m_my_chart_csv);
    klp_encode_optional_string(coder, kTypeKey, m_my_chart_type);
}

bool KLPChartViewTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!KLPWebViewTextAttachment::initWithCoder(coder))
        return false;
    m_my_chart_csv = klp_decode_optional_string(coder, kCsvKey);
    m_my_chart_type = klp_decode_optional_string(coder, kTypeKey);
    return true;
}
