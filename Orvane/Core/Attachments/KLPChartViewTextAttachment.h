#pragma once

#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Platform/UI/Popover.h"

#include <array>
#include <utility>

class KLPCSVParser;
class KLPChartPopOverViewController;

// Told when the chart's popover is saved or its type chosen.
class KLPChartPopOverViewControllerProtocol {
public:
    virtual ~KLPChartPopOverViewControllerProtocol() = default;
    virtual void did_change_chart(KLPChartPopOverViewController& controller) = 0;
};

// A chart drawn by its page "chart.html" from comma-separated data and a
// chart type, the two values the note keeps: "chart_csv" and "chart_type",
// each once set. The web base's content string is not used: on every load
// the CSV is turned into chart data (the first line the labels, each further
// line a data set) coloured from the note's colour, and the page gets it
// through "setData". The user edits both values in a popover.
class KLPChartViewTextAttachment : public KLPWebViewTextAttachment,
                                   public KLPChartPopOverViewControllerProtocol {
public:
    // The chart types offered, as (title, stored type name), in menu order.
    static const std::vector<std::pair<QString, QString>>& chart_types();

    ~KLPChartViewTextAttachment() override;

    QString klp_html_file_to_load(KLPTextViewProtocol&) const override {
        return QStringLiteral("chart.html");
    }
    // "doc_menu" and "doc_press" both open the popover.
    void klp_wk_didReceiveScriptMessage(KLPAttachmentWebView& web_view, const plat::ValueMap& body) override;
    // The chart's data as stored (CSV).
    QString klp_plain_text() const override { return m_my_chart_csv.value_or(QString()); }
    // The page gets chart data instead of content.
    void klp_wk_ready(KLPAttachmentWebView& web_view) override;

    // Stores both values as given (the application makes charts with data).
    void klp_set_chart_csv(const QString& csv, const QString& type);
    // Draws the chart in that page from the stored values; a chart without
    // data gets the template's, one without a type "bar". Nothing without a
    // page.
    void replot(KLPAttachmentWebView* web_view);
    // Draws every page again on the main queue (the note's colour changed).
    void klp_updated_color() override;

    // The chart data of `csv`; nothing, with the reader's failure in
    // `error`, when the CSV can't be read. The type is not used.
    std::optional<plat::ValueMap> json_from_csv(const QString& csv, const QString& type,
                                                KLPAttachmentWebView* web_view, plat::Error* error);
    // Chart data written back as CSV: the labels, then one line per data set.
    static QString csv_from_json(const plat::ValueMap& json);
    // The (saturation, brightness) pairs the data sets are coloured with.
    static const std::array<std::pair<double, double>, 8>& chart_stauration_brightness();
    // Sends my_chart_json's data, with the type and appearance, to the page.
    void update_chart(KLPAttachmentWebView& web_view);

    // Opens the editing popover under the chart in the web view's text view.
    void show_chart(plat::UserInterfaceItem* sender, KLPAttachmentWebView& web_view);
    // The popover's values become the chart's; CSV that can't be read is
    // reported ("Cannot update chart data") and the popover stays open.
    void did_change_chart(KLPChartPopOverViewController& controller) override;

    // The template's chart data (resource "chart_base.json"), a fresh copy
    // each time; empty when it can't be read.
    static plat::ValueMap initial_json();
    // A fresh copy of the template's first data set.
    static plat::ValueMap sample_dataset();
    // Values are copied whole: a copy shares nothing with its original.
    static plat::Value mutable_deep_copy(const plat::Value& value) { return value; }

    const std::optional<QString>& my_chart_csv() const { return m_my_chart_csv; }
    const std::optional<QString>& my_chart_type() const { return m_my_chart_type; }
    const std::optional<plat::ValueMap>& my_chart_json() const { return m_my_chart_json; }
    const std::shared_ptr<plat::Popover>& my_popover_chart() const { return m_my_popover_chart; }
    const std::shared_ptr<KLPCSVParser>& csv_parser() const { return m_csv_parser; }

    QString class_name() const override { return QStringLiteral("KLPChartViewTextAttachment"); }
    void encodeWithCoder(plat::Coder& coder) const override;
    bool initWithCoder(plat::Coder& coder) override;

private:
    std::optional<QString> m_my_chart_csv;
    std::optional<QString> m_my_chart_type;
    std::optional<plat::ValueMap> m_my_chart_json;
    std::shared_ptr<plat::Popover> m_my_popover_chart;
    std::shared_ptr<KLPCSVParser> m_csv_parser;
    // Forgets the popover when it closes; held here because a popover holds
    // its delegate weakly.
    std::shared_ptr<plat::PopoverDelegate> m_popover_delegate;
};
