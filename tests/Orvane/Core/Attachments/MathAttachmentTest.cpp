// Formulas on their real page: typeset offline into a picture, hostile TeX
// and markup running nothing, and the editing popover.

#include "WebPageTestSupport.h"

#include "Orvane/Core/Attachments/KLPMathjaxPopoverViewController.h"
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Popover.h"

#include <gtest/gtest.h>

#include <algorithm>

using plat::Value;
using plat::ValueMap;
using namespace web_page_test;

namespace {

// Draws the first picture of the formula into a canvas and counts the
// pixels it covered; -1 until the picture has loaded.
const QString kInk = QStringLiteral(R"JS(
  (function () {
    window.ink = -1;
    var svg = document.querySelector('#formula svg');
    if (!svg) { window.ink = 0; return; }
    var box = svg.getBoundingClientRect();
    var canvas = document.createElement('canvas');
    canvas.width = Math.ceil(box.width); canvas.height = Math.ceil(box.height);
    var image = new Image();
    image.onload = function () {
      var g = canvas.getContext('2d');
      g.drawImage(image, 0, 0, canvas.width, canvas.height);
      var data = g.getImageData(0, 0, canvas.width, canvas.height).data, n = 0;
      for (var i = 3; i < data.length; i += 4) if (data[i] > 0) n++;
      window.ink = n;
    };
    image.onerror = function () { window.ink = -2; };
    image.src = 'data:image/svg+xml;base64,' +
      btoa(unescape(encodeURIComponent(new XMLSerializer().serializeToString(svg))));
  })())JS");

struct MathPageTest : PageInWindowTest {
    std::vector<ValueMap> seen;
    // Keeps every page message besides handling it.
    void spy(const std::shared_ptr<KLPAttachmentWebView>& page) {
        page->setScriptMessageHandler([this, raw = page.get()](const QString& name, const Value& body) {
            seen.push_back(body.to_dictionary());
            raw->klp_did_receive_script_message(name, body);
        });
    }
    bool saw(const char* key) const {
        return std::any_of(seen.begin(), seen.end(), [&](const ValueMap& m) { return m.contains(key); });
    }
};

TEST_F(MathPageTest, FormulaTypesetsOfflineAndHostileTexRunsNothing) {
    auto math = std::make_shared<KLPMathjaxViewTextAttachment>();
    auto page = show(*math, {0, 0, 500, 120});
    ASSERT_TRUE(page);
    spy(page);
    EXPECT_TRUE(dynamic_cast<KLPMathjaxAttachmentWebView*>(page.get()));

    // A new formula shows the default, which becomes its content.
    ASSERT_TRUE(pump_until(
        [&] { return math->klp_attach_html() == KLPMathjaxViewTextAttachment::default_formula(); }));
    EXPECT_EQ(math->mathjax_experssion(), KLPMathjaxViewTextAttachment::default_formula());
    // Two inline formulas and one displayed, drawn as pictures with ink.
    EXPECT_EQ(call(*page, "document.querySelectorAll('#formula mjx-container svg').length").to_int(), 3);
    EXPECT_GT(call(*page, "document.querySelector('#formula svg').getBoundingClientRect().width").to_real(),
              10);
    call(*page, kInk);
    ASSERT_TRUE(pump_until([&] { return call(*page, "window.ink").to_int() != -1; }));
    EXPECT_GT(call(*page, "window.ink").to_int(), 20) << "the formula's picture is empty";
    EXPECT_GT(page->my_last_wk_height(), 40) << "the displayed formula made the page no taller";

    // Hostile formulas through the popover's road: \href with a script
    // address, the commands that set ids, classes and styles, \require, and
    // markup outside and inside the math.
    const QString post = QStringLiteral("window.messageHandlers.msg.postMessage({ pwned: 1 })");
    const QString hostile =
        QStringLiteral(
            "\\(\\href{javascript:%1}{click}\\) \\(\\cssId{x}{y} \\class{c}{z} \\style{color:red}{w}\\) "
            "\\(\\require{action}\\) <img src=x onerror=\"%1\"><script>%1</script> "
            "\\(\\text{<b onclick=\"%1\">b</b>}\\)")
            .arg(post);
    math->did_change_mathjax_expression(hostile, page.get());
    EXPECT_EQ(math->mathjax_experssion(), hostile);
    ASSERT_TRUE(pump_until([&] { return math->klp_attach_html() == hostile; }))
        << "the page never reported the formula";
    EXPECT_EQ(call(*page, "document.querySelectorAll('#formula a, #formula img, #formula script, #formula b, "
                          "[onclick], [onerror], #x, .c').length")
                  .to_int(),
              0);
    EXPECT_FALSE(
        call(*page, "document.getElementById('formula').innerHTML").to_string().contains("javascript:"));
    // Clicking everything in the formula follows nothing.
    call(*page, "document.querySelectorAll('#formula *').forEach(function (e) { e.dispatchEvent("
                "new MouseEvent('click', { bubbles: true })); })");
    call(*page, "window.messageHandlers.msg.postMessage({ last: 1 })");
    ASSERT_TRUE(pump_until([&] { return saw("last"); }));
    EXPECT_FALSE(saw("pwned")) << "hostile formula ran";
    EXPECT_EQ(call(*page, "location.protocol").to_string(), "file:") << "the page was navigated away";
}

TEST_F(MathPageTest, PopoverOpensOnMenuOnlyAndSavesIntoThePage) {
    auto math = std::make_shared<KLPMathjaxViewTextAttachment>();
    math->klp_attach_set_html(QStringLiteral("\\(x^2\\)"));
    math->klp_fill_content();
    auto page = show(*math, {0, 0, 500, 120});
    ASSERT_TRUE(page);

    math->klp_wk_didReceiveScriptMessage(*page, {{"doc_press", 1}});
    EXPECT_FALSE(math->my_popover_mathjax()) << "a press alone opened the popover";
    math->klp_wk_didReceiveScriptMessage(*page, {{"doc_menu", 1}});
    const auto popover = math->my_popover_mathjax();
    ASSERT_TRUE(popover && popover->isShown());
    const auto controller =
        std::dynamic_pointer_cast<KLPMathjaxPopoverViewController>(popover->contentViewController());
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->mathjax_expression(), "\\(x^2\\)");

    // Saving the same text still hands it to the page, and closes; the
    // note did not change.
    const QString guid = math->klp_attachment_guid();
    controller->save_button()->performClick();
    EXPECT_FALSE(popover->isShown());
    ASSERT_TRUE(pump_until([&] { return math->klp_attachment_guid() != guid; }))
        << "setCodeHtml was not called";
    EXPECT_EQ(view.text_changes, 0);

    math->klp_wk_didReceiveScriptMessage(*page, {{"doc_menu", 1}});
    const auto again = std::dynamic_pointer_cast<KLPMathjaxPopoverViewController>(
        math->my_popover_mathjax()->contentViewController());
    again->popover_text_view()->setString("\\(\\frac{1}{2}\\)");
    again->save_button()->performClick();
    ASSERT_TRUE(pump_until([&] { return math->klp_attach_html() == QStringLiteral("\\(\\frac{1}{2}\\)"); }));
    EXPECT_EQ(call(*page, "document.querySelectorAll('#formula svg').length").to_int(), 1);
    EXPECT_EQ(view.text_changes, 1) << "a new formula is a change of the note, counted once";

    // Two formulas handed over before the page reported the first: both
    // reports are echoes, neither is counted again.
    math->did_change_mathjax_expression(QStringLiteral("\\(a\\)"), page.get());
    math->did_change_mathjax_expression(QStringLiteral("\\(b\\)"), page.get());
    ASSERT_TRUE(pump_until([&] { return math->klp_attach_html() == QStringLiteral("\\(b\\)"); }));
    call(*page, "1"); // every report sent before this answer has arrived
    EXPECT_EQ(view.text_changes, 3) << "a page's echo was counted as an edit";
}

} // namespace
