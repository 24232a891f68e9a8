// Charts: the CSV reader, CSV to chart data with the note's colours, the
// real chart page drawing (and a chart whose CSV can't be read still
// drawing), and the editing popover.

#include "AttachmentTestSupport.h"
#include "TestTextView.h"
#include "WebPageTestSupport.h"

#include "Orvane/Core/Attachments/KLPAttachmentHostView.h"
#include "Orvane/Core/Attachments/KLPCSVParser.h"
#include "Orvane/Core/Attachments/KLPChartPopOverViewController.h"
#include "Orvane/Core/Attachments/KLPChartViewTextAttachment.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Text/Color.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/PopUpButton.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"

#include "tests/Support/ResultAssertions.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using plat::Value;
using plat::ValueList;
using plat::ValueMap;
using namespace web_page_test;

namespace {

TEST(CSVParserTest, ReadsFieldsLinesAndQuotes) {
    struct Row {
        const char* name;
        QString text;
        QList<QStringList> lines;
    } rows[] = {
        {"plain", "x,a,b\ns1,1,2", {{"x", "a", "b"}, {"s1", "1", "2"}}},
        {"line break at the end starts no line", "a,b\n", {{"a", "b"}}},
        {"CRLF and CR", "a\r\nb\rc", {{"a"}, {"b"}, {"c"}}},
        {"empty line in between has no fields", "a\n\nb", {{"a"}, {}, {"b"}}},
        {"empty fields", ",x,", {{"", "x", ""}}},
        {"quoted comma, quote and line break",
         "\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\"",
         {{"a,b", "say \"hi\"", "two\nlines"}}},
        {"quote inside a plain field is text", "5\" disk,1", {{"5\" disk", "1"}}},
        {"empty text", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KLPCSVParser parser;
        plat::Error error;
        EXPECT_EQ(parser.klp_parse(row.text, &error), row.lines);
        EXPECT_FALSE(parser.err());
        // What the writer makes reads back the same.
        EXPECT_EQ(KLPCSVParser().klp_parse(KLPCSVParser::klp_write(row.lines), nullptr), row.lines);
    }

    KLPCSVParser parser;
    plat::Error error;
    EXPECT_EQ(parser.klp_parse("x,a\ns1,\"open", &error), (QList<QStringList>{{"x", "a"}}))
        << "the lines before the failure are answered";
    ASSERT_TRUE(parser.err());
    EXPECT_EQ(error.code, 1);
    EXPECT_TRUE((error.description + error.failure_reason).contains("line 2"))
        << error.description.toStdString();
}

ValueMap dataset(const ValueMap& json, int i) {
    return json.value("data").to_dictionary().value("datasets").to_array().value(i).to_dictionary();
}

TEST(ChartDataTest, CsvBecomesLabelsAndDataSetsColouredFromTheNote) {
    attachment_test::ensure_gui_application();
    WindowTextView view;
    view.colour = plat::Color::hsb(0, 1, 1);              // red: hue 0
    auto page = std::make_shared<KLPAttachmentWebView>(); // never loads
    page->setKlp_web_text_view(&view);
    KLPChartViewTextAttachment chart;

    const auto json = chart.json_from_csv("x,a,b\ns1,1,2\ns2,3,4", "line", page.get(), nullptr);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->value("data").to_dictionary().value("labels").to_array(), (ValueList{"x", "a", "b"}));
    EXPECT_EQ(dataset(*json, 0).value("label"), Value("s1"));
    EXPECT_EQ(dataset(*json, 0).value("data").to_array(), (ValueList{"1", "2"}));
    EXPECT_EQ(dataset(*json, 1).value("data").to_array(), (ValueList{"3", "4"}));
    // Palette entries (1, 1) and (0.6, 1) of hue 0.
    EXPECT_EQ(dataset(*json, 0).value("backgroundColor"), Value("rgba(255,0,0,0.7)"));
    EXPECT_EQ(dataset(*json, 0).value("borderColor"), Value("rgba(255,0,0,1.0)"));
    EXPECT_EQ(dataset(*json, 1).value("borderColor"), Value("rgba(255,102,102,1.0)"));
    // Keys of the template's data set pass through.
    EXPECT_EQ(dataset(*json, 0).value("borderWidth"), Value(1));
    EXPECT_EQ(json->value("type"), Value("bar")) << "the template's other keys stay";

    // Nine data sets: the ninth takes the first colour again. An empty line
    // keeps the template's label and has no data.
    QString csv = "x,a\n";
    for (int i = 1; i <= 9; ++i)
        csv += i == 5 ? QString("\n") : QStringLiteral("s%1,%1\n").arg(i);
    const auto nine = chart.json_from_csv(csv, "bar", page.get(), nullptr);
    ASSERT_TRUE(nine);
    EXPECT_EQ(dataset(*nine, 8).value("borderColor"), dataset(*nine, 0).value("borderColor"));
    EXPECT_NE(dataset(*nine, 7).value("borderColor"), dataset(*nine, 0).value("borderColor"));
    EXPECT_EQ(dataset(*nine, 4).value("label"), KLPChartViewTextAttachment::sample_dataset().value("label"));
    EXPECT_EQ(dataset(*nine, 4).value("data").to_array(), ValueList());

    // CSV that can't be read gives nothing and the reader's failure.
    plat::Error error;
    EXPECT_FALSE(chart.json_from_csv("x,\"a\ns1,1", "bar", page.get(), &error));
    EXPECT_EQ(error.code, 1);
}

TEST(ChartDataTest, TemplateDataWritesBackAsCsv) {
    const ValueMap initial = KLPChartViewTextAttachment::initial_json();
    ASSERT_FALSE(initial.isEmpty()) << "chart_base.json was not found";
    const QString csv = KLPChartViewTextAttachment::csv_from_json(initial);
    const auto lines = KLPCSVParser().klp_parse(csv, nullptr);
    const ValueList labels = initial.value("data").to_dictionary().value("labels").to_array();
    ASSERT_EQ(lines.size(), 1 + initial.value("data").to_dictionary().value("datasets").to_array().size());
    EXPECT_EQ(lines.first().size(), labels.size());
    EXPECT_EQ(lines.at(1).first(), KLPChartViewTextAttachment::sample_dataset().value("label").to_string());
}

struct ChartPageTest : PageInWindowTest {
    // Waits for the chart to show `datasets` data sets of type `type`.
    static bool drawn(KLPAttachmentWebView& page, const QString& type, int datasets) {
        return pump_until([&] {
            return call(page, "chart ? chart.config.type + '/' + chart.data.datasets.length : ''")
                       .to_string() == QStringLiteral("%1/%2").arg(type).arg(datasets);
        });
    }
};

TEST_F(ChartPageTest, PageDrawsTheCsvAndStillDrawsWhenTheCsvCannotBeRead) {
    auto chart = std::make_shared<KLPChartViewTextAttachment>();
    chart->klp_set_chart_csv("x,a,b\ns1,1,2\ns2,3,4", "line");
    const QString guid = chart->klp_attachment_guid();
    auto page = show(*chart, {0, 0, 500, 300});
    ASSERT_TRUE(page);
    ASSERT_TRUE(drawn(*page, "line", 2));
    EXPECT_EQ(call(*page, "chart.data.labels").to_array(), (ValueList{"a", "b"}))
        << "the corner cell stays out";
    EXPECT_EQ(call(*page, "chart.data.datasets[1].label").to_string(), "s2");
    EXPECT_GT(call(*page, "document.getElementById('chart').width").to_int(), 0);
    EXPECT_EQ(call(*page, "chart.getDatasetMeta(0).data.length").to_int(), 2) << "no points were drawn";
    EXPECT_TRUE(pump_until([&] { return chart->klp_attachment_guid() != guid; }))
        << "drawing gave no new guid";

    // A stored CSV that can't be read: the chart is drawn without data, and
    // the page still answers with its height.
    chart->klp_set_chart_csv("x,\"a\ns1,1", "pie");
    chart->replot(page.get());
    ASSERT_TRUE(drawn(*page, "pie", 0));
    EXPECT_FALSE(chart->my_chart_json());
    EXPECT_GT(page->my_last_wk_height(), 0);

    // A chart without data draws the template's as a bar chart, and keeps
    // that data as its CSV. An unknown type (from a foreign note) draws bars.
    chart->klp_set_chart_csv("", "");
    chart->replot(page.get());
    const int template_sets = int(KLPChartViewTextAttachment::initial_json()
                                      .value("data")
                                      .to_dictionary()
                                      .value("datasets")
                                      .to_array()
                                      .size());
    ASSERT_TRUE(drawn(*page, "bar", template_sets));
    EXPECT_EQ(chart->my_chart_type(), QStringLiteral("bar"));
    EXPECT_EQ(chart->my_chart_csv(),
              KLPChartViewTextAttachment::csv_from_json(KLPChartViewTextAttachment::initial_json()));
    // A chart with data but no type keeps its data and draws bars.
    chart->klp_set_chart_csv("x,a,b\ns1,4,5", "");
    chart->replot(page.get());
    ASSERT_TRUE(drawn(*page, "bar", 1));
    EXPECT_EQ(chart->my_chart_csv(), QStringLiteral("x,a,b\ns1,4,5"));
    EXPECT_EQ(call(*page, "chart.data.labels").to_array(), (ValueList{"a", "b"}));
    chart->klp_set_chart_csv("x,a\ns1,1", "bogus\"); alert(1); (\"");
    chart->replot(page.get());
    ASSERT_TRUE(drawn(*page, "bar", 1));

    // The popover: CSV that can't be read is reported and keeps it open;
    // choosing a type applies the text and closes it.
    QStringList presented;
    KLPErrorUtilities::set_presenter([&](const plat::Error& error, const void*) {
        presented << error.description + " " + error.failure_reason;
    });
    chart->klp_set_chart_csv("x,a\ns1,1", "bar");
    chart->klp_wk_didReceiveScriptMessage(*page, {{"doc_press", 1}});
    const auto popover = chart->my_popover_chart();
    ASSERT_TRUE(popover && popover->isShown());
    const auto controller =
        std::dynamic_pointer_cast<KLPChartPopOverViewController>(popover->contentViewController());
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->chart_csv(), "x,a\ns1,1");
    EXPECT_EQ(controller->chart_type(), "bar");
    EXPECT_EQ(controller->type_popup()->itemTitles(),
              (QStringList{"Bar", "Horizontal Bar", "Line", "Radar", "Pie", "Doughnut", "Polar Area"}));

    controller->popover_text_view()->setString("x,a\ns1,\"2");
    controller->save_button()->performClick();
    ASSERT_TRUE(pump_until([&] { return !presented.isEmpty(); }));
    EXPECT_TRUE(presented.first().contains("Cannot update chart data")) << presented.first().toStdString();
    EXPECT_TRUE(popover->isShown());

    controller->popover_text_view()->setString("x,a,b,c\nt1,5,6,7\nt2,1,1,1\nt3,2,2,2");
    controller->type_popup()->itemChosen(controller->type_popup()->itemAtIndex(1).get());
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(chart->my_chart_type(), QStringLiteral("horizontalBar"));
    ASSERT_TRUE(drawn(*page, "horizontalBar", 3));
    EXPECT_EQ(call(*page, "chart.data.labels").to_array(), (ValueList{"a", "b", "c"}));
}

// A profile copied or restored to another place: its pages named their
// scripts by the old place's path, so with the old place gone every chart
// stayed blank ("$ is not defined"). The pages are written again for the
// new place, and the chart draws.
TEST_F(ChartPageTest, AChartStillDrawsOnceItsProfileMovedElsewhere) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    KLPConstConfig config;
    config.base_path = root.filePath("old");
    config.environment = 1; // templates that exist are kept, as in everyday use
    plat::Error error;
    ASSERT_TRUE(KLPConst::shared().InitializeConst(config, &error)) << error.description.toStdString();
    ASSERT_OK(plat::FileManager::copy_item(root.filePath("old"), root.filePath("new")));
    ASSERT_TRUE(QDir(root.filePath("old")).removeRecursively());
    config.base_path = root.filePath("new");
    ASSERT_TRUE(KLPConst::shared().InitializeConst(config, &error)) << error.description.toStdString();
    ASSERT_TRUE(KLPConst::shared().html_path().startsWith(root.filePath("new")));
    KLPWebViewTextAttachment::set_template_folder(KLPConst::shared().html_path());

    auto chart = std::make_shared<KLPChartViewTextAttachment>();
    chart->klp_set_chart_csv("x,a,b\ns1,1,2", "line");
    const auto page = show(*chart, {0, 0, 500, 300});
    ASSERT_TRUE(page);
    EXPECT_TRUE(drawn(*page, "line", 1));
    EXPECT_EQ(call(*page, "typeof jQuery").to_string(), "function") << "the page's scripts loaded";
}

} // namespace
