#pragma once

#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"

// A chart drawn by its page from comma-separated data and a chart type, the
// two values the note keeps: "chart_csv" and "chart_type", each once set.
// The web base's content string is not used.
class KLPChartViewTextAttachment : public KLPWebViewTextAttachment {
public:
    // Stores both values as given (the application makes charts with data).
    void klp_set_chart_csv(const QString& csv, const QString& type);

    const std::optional<QString>& my_chart_csv() const { return m_my_chart_csv; }
    const std::optional<QString>& my_chart_type() const { return m_my_chart_type; }

    QString klp_html_file_to_load(KLPTextViewProtocol&) const override { return QStringLiteral("chart.html"); }
    QString class_name() const override { return QStringLiteral("KLPChartViewTextAttachment"); }
    void encodeWithCoder(plat::Coder& coder) const override;
    bool initWithCoder(plat::Coder& coder) override;

private:
    std::optional<QString> m_my_chart_csv;
    std::optional<QString> m_my_chart_type;
};
