/*
 * Draws a chart from CSV text in a web page and lets a popover edit it. The CSV and the type are
 * the archived state; the JSON is made from them before a drawing. When the page reports ready,
 * replot fills in what is missing, converts the CSV and has update_chart call the page's setData.
 * A press or menu message opens the popover, whose changes return through did_change_chart and
 * take the same conversion and sending steps. A JSON resource gives the default data and the
 * settings each dataset starts from.
 */
#include "Orvane/Core/Attachments/KLPChartViewTextAttachment.h"

#include "Orvane/Core/Attachments/KLPCSVParser.h"
#include "Orvane/Core/Attachments/KLPChartPopOverViewController.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Text/Color.h"
#include "Platform/UI/TextView.h"

#include <cmath>

namespace {

const plat::ClassRegistration<KLPChartViewTextAttachment>
    kChart(QStringLiteral("KLPChartViewTextAttachment"));

// The keys this chart is archived under; with other names, notes already stored would decode
// without their data or type.
const QString kCsvKey = QStringLiteral("chart_csv");
const QString kTypeKey = QStringLiteral("chart_type");
const QString kData = QStringLiteral("data");
const QString kLabels = QStringLiteral("labels");
const QString kDatasets = QStringLiteral("datasets");
const QString kLabel = QStringLiteral("label");

// The template data, read once; nothing when the resource is missing or bad.
const plat::ValueMap& template_json() {
    // Made on the first call and then kept, failures included: after a failed read the map stays
    // empty until the program ends.
    static const plat::ValueMap json = [] {
        const QString path = plat::Bundle::named(QStringLiteral("Orvane"))
                                 .path_for_resource(QStringLiteral("chart_base"), QStringLiteral("json"));
        // A missing path is turned into an error result, so that it is logged by the same branch
        // as a failed read.
        auto data =
            path.isEmpty()
                ? plat::Result<QByteArray>(KLPErrorUtilities::KLPError(3, QStringLiteral("chart_base.json")))
                : plat::FileManager::read_data(path, 1 << 20);
        if (!data) {
            KLPLogger::shared().WQMLogError("%s [Line %d] %@",
                                            {__func__, __LINE__, data.error().description});
            return plat::ValueMap();
        }
        auto value = plat::json_value(data.value());
        if (!value || !value.value().is_dictionary()) {
            KLPLogger::shared().WQMLogError("%s [Line %d] chart_base.json cannot be read",
                                            {__func__, __LINE__});
            return plat::ValueMap();
        }
        return value.value().to_dictionary();
    }();
    return json;
}

// A CSV field from a value of the template (strings and numbers).
QString field_text(const plat::Value& value) {
    if (value.is_string())
        return value.to_string();
    // Whole numbers get no decimal point: 12.0 becomes "12" and 0.5 stays "0.5", with at most six
    // significant digits.
    if (value.is_number())
        return QString::number(value.to_real());
    return value.description();
}

// Components from 0 to 1 are scaled to 255 and rounded down: red 1, green 0.5 and blue 0 with
// alpha 0.7 give "rgba(255,127,0,0.7)".
QString css_rgba(const plat::Color& color, double alpha) {
    const plat::Rgba rgba = color.rgba().value_or(plat::Rgba{});
    return plat::format(
        "rgba(%.0f,%.0f,%.0f,%.1f)",
        {std::floor(rgba.red * 255), std::floor(rgba.green * 255), std::floor(rgba.blue * 255), alpha});
}

} // namespace

// Each pair holds the title, localised when shown, and the type name that is archived and sent to
// the page. The popup lists them in this order.
const std::vector<std::pair<QString, QString>>& KLPChartViewTextAttachment::chart_types() {
    static const std::vector<std::pair<QString, QString>> types{
        {QStringLiteral("Bar"), QStringLiteral("bar")},
        {QStringLiteral("Horizontal Bar"), QStringLiteral("horizontalBar")},
        {QStringLiteral("Line"), QStringLiteral("line")},
        {QStringLiteral("Radar"), QStringLiteral("radar")},
        {QStringLiteral("Pie"), QStringLiteral("pie")},
        {QStringLiteral("Doughnut"), QStringLiteral("doughnut")},
        {QStringLiteral("Polar Area"), QStringLiteral("polarArea")}};
    return types;
}

KLPChartViewTextAttachment::~KLPChartViewTextAttachment() {
    // The popover must not call back into a chart that is going.
    m_popover_delegate.reset();
    // Moved out of the member first, so that nothing reached from close() finds the popover there.
    // The controller may live longer than this chart, hence its pointer back is cleared before
    // closing.
    if (const auto popover = std::move(m_my_popover_chart)) {
        if (const auto controller =
                std::dynamic_pointer_cast<KLPChartPopOverViewController>(popover->contentViewController()))
            controller->setChart_delegatex(nullptr);
        popover->close();
    }
}

void KLPChartViewTextAttachment::klp_wk_didReceiveScriptMessage(KLPAttachmentWebView& web_view,
                                                                const plat::ValueMap& body) {
    // Either message opens the popover; other bodies are ignored.
    if (body.contains(QStringLiteral("doc_menu")) || body.contains(QStringLiteral("doc_press")))
        show_chart(nullptr, web_view);
}

void KLPChartViewTextAttachment::klp_wk_ready(KLPAttachmentWebView& web_view) {
    // The first drawing waits for this report because setData is a function of the loaded page.
    replot(&web_view);
}

// Only stores the values; a page shows them after the next replot.
void KLPChartViewTextAttachment::klp_set_chart_csv(const QString& csv, const QString& type) {
    m_my_chart_csv = csv;
    m_my_chart_type = type;
}

void KLPChartViewTextAttachment::replot(KLPAttachmentWebView* web_view) {
    if (!web_view)
        return;
    // A chart without a type draws bars; one without data draws the
    // template's. Data the chart has is never replaced by the template.
    if (m_my_chart_type.value_or(QString()).isEmpty())
        m_my_chart_type = QStringLiteral("bar");
    // The template's data is stored as this chart's own CSV, so from here on it is archived and
    // shown in the popover like typed data.
    if (m_my_chart_csv.value_or(QString()).isEmpty()) {
        m_my_chart_json = initial_json();
        m_my_chart_csv = csv_from_json(*m_my_chart_json);
    }
    // CSV that can't be read draws a chart without data.
    m_my_chart_json = json_from_csv(*m_my_chart_csv, *m_my_chart_type, web_view, nullptr);
    // After a failed conversion only the JSON is empty. The CSV stays as it was, so the popover
    // can still show it for mending.
    update_chart(*web_view);
}

void KLPChartViewTextAttachment::klp_updated_color() {
    // The pages are collected at once, while the drawing runs later on the main queue. They are
    // held weakly, so that waiting does not keep a closed page alive.
    plat::MainQueue::shared().async([this, pages = [this] {
        std::vector<std::weak_ptr<plat::View>> found;
        for (const auto& record : klp_attachment_objects())
            if (auto* host = dynamic_cast<plat::View*>(record->attachment_view.get()))
                for (const auto& subview : host->subviews())
                    if (std::dynamic_pointer_cast<KLPAttachmentWebView>(subview))
                        found.push_back(subview);
        return found;
    }()] {
        // A page whose attachment let it go (or is gone) is not drawn.
        for (const auto& weak : pages) {
            const auto page = std::static_pointer_cast<KLPAttachmentWebView>(weak.lock());
            // The comparison uses only the address of this chart, which may be gone by now; a
            // member is called only for a page that still points to it.
            if (page && page->klp_web_delegatex() == this)
                replot(page.get());
        }
    });
}

// The first CSV line becomes the labels and each later line one dataset. For the lines ",Q1,Q2"
// and "Sales,3,5" the labels are "", "Q1", "Q2", and the dataset "Sales" holds "3" and "5", still
// as strings. The empty corner cell stays in the labels until update_chart removes it.
std::optional<plat::ValueMap> KLPChartViewTextAttachment::json_from_csv(const QString& csv,
                                                                        const QString& type,
                                                                        KLPAttachmentWebView* web_view,
                                                                        plat::Error* error) {
    (void)type;
    plat::ValueMap json = initial_json();
    plat::ValueMap data = json.value(kData).to_dictionary();
    data.insert(kDatasets, plat::ValueList());
    m_csv_parser = std::make_shared<KLPCSVParser>();

    // All datasets share the hue of the text view's colour preference and differ in saturation and
    // brightness. Without a page, text view or preference the hue is 0.
    double hue = 0;
    if (KLPTextViewProtocol* text_view = web_view ? web_view->klp_web_text_view() : nullptr)
        if (const auto color = text_view->klp_color_preference())
            hue = color->hue();

    plat::Error failure;
    const QList<QStringList> lines = m_csv_parser->klp_parse(csv, &failure);
    // The parser's error is what tells failure, since a failed parse still returns the lines it
    // finished.
    if (m_csv_parser->err()) {
        if (error)
            *error = failure;
        return std::nullopt;
    }

    plat::ValueList labels;
    // Empty text has no lines and ends up with no labels and no datasets.
    if (!lines.isEmpty())
        for (const QString& field : lines.first())
            labels.append(field);
    data.insert(kLabels, labels);

    plat::ValueList datasets;
    const auto& palette = chart_stauration_brightness();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        plat::ValueMap dataset = sample_dataset();
        const QStringList& line = lines.at(i);
        plat::ValueList values;
        // A line without fields still makes a dataset, with an empty data list, and uses up a
        // palette entry.
        if (!line.isEmpty()) {
            dataset.insert(kLabel, line.first());
            for (qsizetype f = 1; f < line.size(); ++f)
                values.append(line.at(f));
        }
        dataset.insert(kData, values);
        const auto& [saturation, brightness] = palette[std::size_t((i - 1) % qsizetype(palette.size()))];
        const plat::Color color = plat::Color::hsb(hue, saturation, brightness, 1);
        // The fill lets what lies behind show through, and the border is the same colour at full
        // strength.
        dataset.insert(QStringLiteral("backgroundColor"), css_rgba(color, 0.7));
        dataset.insert(QStringLiteral("borderColor"), css_rgba(color, 1));
        datasets.append(dataset);
    }
    data.insert(kDatasets, datasets);
    json.insert(kData, data);
    return json;
}

// The reverse of json_from_csv: labels "" and "A" with a dataset "X" holding 1 give the lines ",A"
// and "X,1". The labels must include the corner cell, or the columns would shift by one against
// the values.
QString KLPChartViewTextAttachment::csv_from_json(const plat::ValueMap& json) {
    const plat::ValueMap data = json.value(kData).to_dictionary();
    QList<QStringList> lines;
    QStringList labels;
    for (const plat::Value& label : data.value(kLabels).to_array())
        labels << field_text(label);
    lines << labels;
    for (const plat::Value& set : data.value(kDatasets).to_array()) {
        const plat::ValueMap dataset = set.to_dictionary();
        QStringList line{field_text(dataset.value(kLabel))};
        for (const plat::Value& value : dataset.value(kData).to_array())
            line << field_text(value);
        lines << line;
    }
    return KLPCSVParser::klp_write(lines);
}

// Pairs of saturation and brightness. The first four fade the hue towards white; the next three
// have no saturation and are greys whatever the hue; the last is a dark, muted tone.
const std::array<std::pair<double, double>, 8>& KLPChartViewTextAttachment::chart_stauration_brightness() {
    static const std::array<std::pair<double, double>, 8> palette{
        {{1, 1}, {0.6, 1}, {0.4, 1}, {0.2, 1}, {0, 0.8}, {0, 0.6}, {0, 0.4}, {0.2, 0.4}}};
    return palette;
}

void KLPChartViewTextAttachment::update_chart(KLPAttachmentWebView& web_view) {
    // A copy is changed, so the stored JSON keeps its corner cell. A chart whose JSON is empty
    // sends only the type and the dark mode.
    plat::ValueMap data = m_my_chart_json ? m_my_chart_json->value(kData).to_dictionary() : plat::ValueMap();
    data.insert(QStringLiteral("type"), m_my_chart_type.value_or(QString()));
    plat::ValueList labels = data.value(kLabels).to_array();
    // Labels "", "Q1", "Q2" become "Q1", "Q2", which then match the two values of each dataset.
    // The test is needed because removing from an empty list is not allowed.
    if (!labels.isEmpty()) {
        // The corner cell of the CSV names no column.
        labels.removeFirst();
        data.insert(kLabels, labels);
    }
    KLPTextViewProtocol* text_view = web_view.klp_web_text_view();
    data.insert(QStringLiteral("darkmode"), text_view && text_view->klp_dark_mode());

    // The answer may come after the page or this chart has gone. The completion therefore looks at
    // the page first, and at this chart only when the page still points to it.
    std::weak_ptr<plat::View> alive = web_view.shared();
    web_view.klp_evaluateJavaScriptEncoded(
        QStringLiteral("setData"), data,
        [this, alive](const plat::Value&, const std::optional<plat::Error>& error) {
            const auto view = std::static_pointer_cast<KLPAttachmentWebView>(alive.lock());
            if (!view || view->klp_web_delegatex() != this)
                return;
            if (error)
                KLPLogger::shared().WQMLogError("%s [Line %d] setData: %@",
                                                {__func__, __LINE__, error->description});
            // Gives the chart a new guid once the page has answered, whether or not it reported an
            // error.
            klp_attachment_did_change();
        });
}

void KLPChartViewTextAttachment::show_chart(plat::UserInterfaceItem* sender, KLPAttachmentWebView& web_view) {
    (void)sender;
    KLPTextViewProtocol* text_view = web_view.klp_web_text_view();
    const auto record = klp_attachment_object_webview(web_view);
    const auto view = text_view ? text_view->klp_ns_text_view() : nullptr;
    // Without a record there is no rectangle to anchor the popover to, and without a text view no
    // view to show it in.
    if (!record || !view)
        return;
    auto controller = std::make_shared<KLPChartPopOverViewController>();
    controller->setWeb_view(std::static_pointer_cast<KLPAttachmentWebView>(web_view.shared()));
    controller->setPreferredContentSize({500, 300});
    // The controller gets all its values before it is shown, because building the view and its
    // first appearance read them.
    controller->initial_chart_csv = m_my_chart_csv.value_or(QString());
    controller->initial_chart_type = m_my_chart_type.value_or(QString());
    controller->setChart_delegatex(this);
    controller->setDark(text_view->klp_dark_mode());

    // The local pointer keeps the old popover alive while it closes, as its closing callback may
    // empty the member. This comes before the new popover replaces both the member and the
    // delegate holder.
    if (const auto open = m_my_popover_chart)
        open->close();
    m_my_popover_chart = klp_show_attachment_popover(
        controller, record->web_rect, *view,
        [this](plat::Popover& closed) {
            // Only the popover that is still current clears the member, so a late close of an
            // older one leaves the newer one alone.
            if (m_my_popover_chart.get() == &closed)
                m_my_popover_chart.reset();
        },
        m_popover_delegate);
}

void KLPChartViewTextAttachment::did_change_chart(KLPChartPopOverViewController& controller) {
    // Both values are stored before the CSV is checked, so what the user typed is kept even when
    // it cannot be read.
    m_my_chart_type = controller.chart_type();
    m_my_chart_csv = controller.chart_csv();
    plat::Error error;
    const auto web_view = controller.web_view();
    m_my_chart_json = json_from_csv(*m_my_chart_csv, *m_my_chart_type, web_view.get(), &error);
    // On failure the user sees an error, the page keeps its last drawing and the popover stays
    // open for another try.
    if (!m_my_chart_json) {
        const plat::View* window_of = web_view ? static_cast<const plat::View*>(web_view.get()) : nullptr;
        KLPErrorUtilities::KLPPresentError(
            KLPErrorUtilities::KLPError(1, KLPLocalizedString(QStringLiteral("Cannot update chart data"))),
            window_of ? static_cast<const void*>(window_of->window()) : nullptr);
        return;
    }
    // The controller holds the page weakly. When it has gone, the new data is still stored, but
    // nothing is drawn and no text change is reported.
    if (web_view) {
        update_chart(*web_view);
        // New data is a change of the note, though its text stays the same.
        if (KLPTextViewProtocol* text_view = web_view->klp_web_text_view())
            text_view->klp_didChangeText();
    }
    // Closing comes last because the popover may take the controller with it. The local pointer
    // again outlasts a callback that empties the member.
    if (const auto open = m_my_popover_chart)
        open->close();
}

plat::ValueMap KLPChartViewTextAttachment::initial_json() {
    return template_json();
}

plat::ValueMap KLPChartViewTextAttachment::sample_dataset() {
    // The template's first dataset is the pattern for each CSV line; json_from_csv then replaces
    // its data and colours.
    return template_json().value(kData).to_dictionary().value(kDatasets).to_array().value(0).to_dictionary();
}

void KLPChartViewTextAttachment::encodeWithCoder(plat::Coder& coder) const {
    // The JSON is not archived, since replot makes it again from the CSV and the type.
    KLPWebViewTextAttachment::encodeWithCoder(coder);
    klp_encode_optional_string(coder, kCsvKey, m_my_chart_csv);
    klp_encode_optional_string(coder, kTypeKey, m_my_chart_type);
}

bool KLPChartViewTextAttachment::initWithCoder(plat::Coder& coder) {
    if (!KLPWebViewTextAttachment::initWithCoder(coder))
        return false;
    // Values absent from the archive stay unset here; replot fills them in when a page is ready.
    m_my_chart_csv = klp_decode_optional_string(coder, kCsvKey);
    m_my_chart_type = klp_decode_optional_string(coder, kTypeKey);
    return true;
}
