// Web-drawn attachments shown as text: in a text view in text mode no page
// is made and each kind shows its own text in a plain box; a page that fails
// to load gives way to the same box. Pages and boxes live in a real window.

#include "WebPageTestSupport.h"

#include "Orvane/Core/Attachments/KLPChartViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace web_page_test;

namespace {

struct TextModeCase {
    const char* name;
    std::function<std::shared_ptr<KLPWebViewTextAttachment>()> make;
    QString text;
};

std::vector<TextModeCase> text_mode_cases() {
    return {
        {"SimpleTable",
         [] {
             return KLPSimpleTableViewTextAttachment::with_cells(
                 {"Name", "Qty"}, {{"<b>apples</b>", "3"}, {"pears & figs", "12"}});
         },
         "Name | Qty\n<b>apples</b> | 3\npears & figs | 12"},
        {"EarlierTable",
         [] {
             auto table = std::make_shared<KLPTableViewTextAttachment>();
             table->klp_attach_set_html(
                 QStringLiteral("<table>\n <tr><td>a &amp; b</td> <td>c</td></tr>\n "
                                "<tr><td>d<br>e</td><td>&lt;f&gt;</td></tr>\n</table>"));
             return table;
         },
         "a & b | c\nd\ne | <f>"},
        {"CodeBlock",
         [] {
             auto code = std::make_shared<KLPCodeBlockViewTextAttachment>();
             code->klp_attach_set_html(QStringLiteral("int main() {\n    return 0; // <not markup>\n}"));
             return code;
         },
         "int main() {\n    return 0; // <not markup>\n}"},
        {"Formula",
         [] {
             auto formula = std::make_shared<KLPMathjaxViewTextAttachment>();
             formula->klp_attach_set_html(QStringLiteral("e^{i\\pi} + 1 = 0"));
             return formula;
         },
         "e^{i\\pi} + 1 = 0"},
        {"FormulaNotYetSet", [] { return std::make_shared<KLPMathjaxViewTextAttachment>(); },
         KLPMathjaxViewTextAttachment::default_formula()},
        {"Chart",
         [] {
             auto chart = std::make_shared<KLPChartViewTextAttachment>();
             chart->klp_set_chart_csv("x,a\ns1,1\ns2,5", "line");
             return chart;
         },
         "x,a\ns1,1\ns2,5"},
    };
}

using AttachmentTextModeTest = PageInWindowTest;

TEST_F(AttachmentTextModeTest, TextModeShowsEveryKindAsItsTextWithoutAPage) {
    KLPWebViewTextAttachment::set_text_mode(view, true);
    for (const TextModeCase& row : text_mode_cases()) {
        SCOPED_TRACE(row.name);
        const auto attachment = row.make();
        attachment->klp_draw_attachment({0, 0, 400, 90}, view);
        EXPECT_FALSE(attachment->klp_attach_webview(view)) << "a page was made in text mode";
        const auto box = attachment->klp_attach_text_box(view);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), row.text);
        EXPECT_EQ(box->frame().size, (plat::Size{398, 90})) << "the box fills the attachment's place";
        // The line takes the box's height, as it takes a page's.
        const auto record = attachment->klp_attachment_record(view);
        EXPECT_EQ(record->web_altezza, box->height_for_width(398));
        EXPECT_GT(record->web_altezza, 2 * 8.0);
        EXPECT_EQ(attachment->attachmentBoundsForTextContainer(nullptr, {}, {}, 0).height(), 90)
            << "without a text view the default height";
    }
    // Another text view is not in text mode: it gets its page.
    WindowTextView other{{}, QStringLiteral("TEXT-VIEW-2")};
    other.ns_view = view.ns_view;
    const auto table = text_mode_cases().front().make();
    table->klp_draw_attachment({0, 100, 400, 90}, other);
    EXPECT_TRUE(table->klp_attach_webview(other));
    EXPECT_FALSE(table->klp_attach_text_box(other));
    KLPWebViewTextAttachment::set_text_mode(view, false);
    EXPECT_FALSE(KLPWebViewTextAttachment::text_mode(view));
}

TEST_F(AttachmentTextModeTest, APageThatFailsToLoadShowsTheTextBox) {
    // A template that is there but whose page can't load: it moves on at
    // once to a file that does not exist.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile page(QDir(folder.path()).filePath(QStringLiteral("ace.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<!doctype html><script>location.replace('missing.html');</script>");
    page.close();
    KLPWebViewTextAttachment::set_template_folder(folder.path());

    auto code = std::make_shared<KLPCodeBlockViewTextAttachment>();
    code->klp_attach_set_html(QStringLiteral("echo failed"));
    code->klp_draw_attachment({0, 0, 400, 90}, view);
    ASSERT_TRUE(code->klp_attach_webview(view)) << "the page is tried first";
    EXPECT_TRUE(pump_until([&] { return code->klp_attach_text_box(view) != nullptr; }))
        << "the failed page was not replaced";
    EXPECT_FALSE(code->klp_attach_webview(view)) << "the failed page stays";
    EXPECT_EQ(code->klp_attach_text_box(view)->text(), QStringLiteral("echo failed"));

    // A kind whose template is missing altogether shows its text at once.
    auto chart = std::make_shared<KLPChartViewTextAttachment>();
    chart->klp_set_chart_csv("x,a\ns1,1", "bar");
    chart->klp_draw_attachment({0, 100, 400, 90}, view);
    EXPECT_FALSE(chart->klp_attach_webview(view));
    ASSERT_TRUE(chart->klp_attach_text_box(view));
    EXPECT_EQ(chart->klp_attach_text_box(view)->text(), QStringLiteral("x,a\ns1,1"));
}

} // namespace
