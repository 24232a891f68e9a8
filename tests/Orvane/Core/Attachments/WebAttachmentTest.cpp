// Web-drawn attachments with their real templates in QtWebEngine, offscreen:
// the page protocol end to end (ready, content, height, edits handed on to
// other text views), tables edited in their page, and what hostile content
// in a note can and cannot do inside a page.

#include "AttachmentTestSupport.h"
#include "TestTextView.h"
#include "WebPageTestSupport.h"

#include "Orvane/Core/Attachments/KLPAttachmentHooks.h"
#include "Orvane/Core/Attachments/KLPAttachmentHostView.h"
#include "Orvane/Core/Attachments/KLPSimpleTableAttachmentWebView.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Formatting/KLPFormattingHooks.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"
#include "tests/Support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>

using attachment_test::MapCoder;
using plat::Value;
using plat::ValueList;
using plat::ValueMap;
using namespace web_page_test;

namespace {

// Every message a page sends besides the protocol's, kept by the page's
// own listener: used to prove that a hostile payload never runs.
const QString kSpy = QStringLiteral(R"JS(
  (function () {
    window.spy = { violations: [] };
    document.addEventListener("securitypolicyviolation", function (e) {
      window.spy.violations.push(e.violatedDirective);
      window.messageHandlers.msg.postMessage({ violation: e.violatedDirective });
    });
    return true;
  })())JS");

struct WebAttachmentTest : testing::Test {
    TestTextView first{{}, QStringLiteral("TEXT-VIEW-A")};
    TestTextView second{{}, QStringLiteral("TEXT-VIEW-B")};

    WebAttachmentTest() {
        attachment_test::ensure_gui_application();
        KLPWebViewTextAttachment::set_template_folder(templates());
        // Views that live in no window: the pages run all the same.
        KLPViewTextAttachment::set_view_factory(
            [](KLPTextViewProtocol&,
               KLPViewTextAttachment& attachment) -> std::shared_ptr<KLPViewTextAttachmentView> {
                return std::make_shared<KLPAttachmentHostView>(&attachment);
            });
    }
    ~WebAttachmentTest() override {
        KLPViewTextAttachment::set_view_factory(nullptr);
        KLPWebViewTextAttachment::set_template_folder(QString());
    }

    // Shows the attachment in the text view and waits until its page is
    // ready and has reported the content it was given.
    // Every message the page sends, seen before the web view handles it.
    std::vector<ValueMap> seen;

    std::shared_ptr<KLPAttachmentWebView> show(KLPWebViewTextAttachment& attachment,
                                               TestTextView& text_view) {
        attachment.klp_draw_attachment({0, 0, 400, 90}, text_view);
        auto page = attachment.klp_attach_webview(text_view);
        EXPECT_TRUE(page) << "no web view was made";
        if (!page)
            return nullptr;
        page->setScriptMessageHandler([this, raw = page.get()](const QString& name, const Value& body) {
            seen.push_back(body.to_dictionary());
            raw->klp_did_receive_script_message(name, body);
        });
        EXPECT_TRUE(pump_until([&] { return page->doc_ready() && page->my_last_wk_height() > 0; }))
            << "the page never reported ready and its height";
        return page;
    }
};

TEST_F(WebAttachmentTest, CodeBlockPageTakesContentAndReportsEditsToEveryTextView) {
    auto code = std::make_shared<KLPCodeBlockViewTextAttachment>();
    // Code is text: markup in it is shown, never run.
    const QString source = QStringLiteral(
        "int main() { return 0; }\n<script>window.messageHandlers.msg.postMessage({ doc_menu: 1 })</script>");
    code->klp_attach_set_html(source);
    const QString guid_before = code->klp_attachment_guid();

    auto a = show(*code, first);
    ASSERT_TRUE(a);
    EXPECT_EQ(call(*a, "editor.getValue()").to_string(), source);
    EXPECT_EQ(call(*a, "document.querySelectorAll('script').length").to_int(),
              call(*a, "document.querySelectorAll('head script').length").to_int() + 1)
        << "the code became markup of the page";
    EXPECT_NE(code->klp_attachment_guid(), guid_before) << "setCodeHtml did not give a new guid";
    // The page's height became the line's height.
    const auto record_a = code->klp_attachment_object_webview(*a);
    EXPECT_EQ(record_a->web_altezza, a->my_last_wk_height());
    const double two_lines = record_a->web_altezza;
    const plat::Rect bounds = code->attachmentBoundsForTextContainer(nullptr, {}, {}, 0);
    EXPECT_EQ(bounds.height(), 90) << "without a text view the page height is the default";

    auto b = show(*code, second);
    ASSERT_TRUE(b);
    EXPECT_EQ(call(*b, "editor.getValue()").to_string(), source);
    EXPECT_EQ(first.text_changes + second.text_changes, 0)
        << "a page showing its content is no edit of the note";

    // An edit in one page becomes the content and reaches the other page,
    // which does not echo it back.
    call(*a, "editor.setValue('x = 1\\ny = 2\\nz = 3', 1)");
    ASSERT_TRUE(pump_until([&] { return code->klp_attach_html() == QStringLiteral("x = 1\ny = 2\nz = 3"); }));
    ASSERT_TRUE(
        pump_until([&] { return call(*b, "editor.getValue()").to_string() == "x = 1\ny = 2\nz = 3"; }));
    // Calls answer in order: these come after the hand-on's answers.
    call(*a, "1");
    call(*b, "1");
    // Three lines make a taller page, and the line follows it.
    EXPECT_GT(a->my_last_wk_height(), two_lines);
    EXPECT_EQ(record_a->web_altezza, a->my_last_wk_height());
    EXPECT_EQ(code->klp_attach_html(), QStringLiteral("x = 1\ny = 2\nz = 3"));
    // The edit is a change of the note where it was made, counted once: the
    // other page's copy is not a second edit.
    EXPECT_EQ(first.text_changes, 1);
    EXPECT_EQ(second.text_changes, 0);

    // A hand-on reported back (avoid_reload) changes nothing.
    const QString guid = code->klp_attachment_guid();
    code->klp_wk_changed_html(*b, QStringLiteral("stale"), true);
    EXPECT_EQ(code->klp_attach_html(), QStringLiteral("x = 1\ny = 2\nz = 3"));
    EXPECT_EQ(code->klp_attachment_guid(), guid);

    // A page reporting ready with empty content is handed nothing.
    code->klp_attach_set_html(QString(""));
    code->klp_wk_ready(*a);
    call(*a, "1");
    EXPECT_EQ(call(*a, "editor.getValue()").to_string(), "x = 1\ny = 2\nz = 3");
    EXPECT_EQ(code->klp_attachment_guid(), guid);

    // Cleaning one text view releases its page only.
    code->klp_clean_view(&first);
    EXPECT_EQ(code->klp_attach_webview(first), nullptr);
    EXPECT_EQ(a->klp_web_delegatex(), nullptr);
    EXPECT_EQ(b->klp_web_delegatex(), code.get());
}

TEST_F(WebAttachmentTest, TableEditedInItsPageSurvivesSaveAndReopen) {
    auto table = std::make_shared<KLPSimpleTableViewTextAttachment>();
    table->populate_josn(
        {{"headers", ValueList{"Name", "Qty"}}, {"rows", ValueList{ValueList{"apples", "3"}}}});
    first.klp_textStorage()->replaceCharactersInRange(
        {0, 0}, plat::AttributedString::attributedStringWithAttachment(table));

    auto page = show(*table, first);
    ASSERT_TRUE(page);
    auto* table_page = dynamic_cast<KLPSimpleTableAttachmentWebView*>(page.get());
    ASSERT_TRUE(table_page);
    EXPECT_EQ(table_page->klp_simple_table_attachment(), table.get());
    EXPECT_EQ(call(*page, "$('.editor_table_cell').first().text()").to_string(), "apples");

    // The user types into a cell.
    call(*page, "(function () { var d = $('.editor_table_cell')[1]; d.textContent = '12';"
                " d.dispatchEvent(new Event('input', { bubbles: true })); })()");
    ASSERT_TRUE(pump_until([&] {
        const auto json = table->json_table();
        return json && json->value("rows").to_array().value(0).to_array().value(1).to_string() == "12";
    }));

    // The cell menu: Insert Row goes to the page and adds a row.
    const auto menu = table->mac_simple_table_menu(*page, {{"row", 0}, {"col", 0}, {"header", 0}});
    ASSERT_TRUE(menu);
    std::shared_ptr<plat::MenuItem> insert_row;
    for (const auto& item : menu->items())
        if (item->title() == "Insert Row")
            insert_row = item;
    ASSERT_TRUE(insert_row);
    ASSERT_TRUE(page->performAction(insert_row->action(), insert_row.get()));
    ASSERT_TRUE(pump_until([&] { return table->json_table()->value("rows").to_array().size() == 2; }));

    // A locked note's table opens no menu.
    KLPAttachmentHooks::set_document_locked_query(
        [&](KLPTextViewProtocol& text_view) { return &text_view == &first; });
    EXPECT_EQ(table->mac_simple_table_menu(*page, {{"row", 0}, {"col", 0}}), nullptr);
    KLPAttachmentHooks::set_document_locked_query(nullptr);

    // Saved and read back, the table keeps what was edited in the page.
    MapCoder out(false);
    table->encodeWithCoder(out);
    MapCoder in(true, out.values);
    KLPSimpleTableViewTextAttachment reopened;
    ASSERT_TRUE(reopened.initWithCoder(in));
    const auto json = reopened.json_table();
    ASSERT_TRUE(json);
    EXPECT_EQ(json->value("headers").to_array(), (ValueList{"Name", "Qty"}));
    EXPECT_EQ(json->value("rows").to_array(), (ValueList{ValueList{"apples", "12"}, ValueList{"", ""}}));

    // Delete Table takes the table out of the text and releases its page.
    std::shared_ptr<plat::MenuItem> remove;
    for (const auto& item : menu->items())
        if (item->title() == "Delete Table")
            remove = item;
    ASSERT_TRUE(remove);
    ASSERT_TRUE(page->performAction(remove->action(), remove.get()));
    EXPECT_EQ(first.klp_string(), QString());
    EXPECT_EQ(page->klp_web_delegatex(), nullptr);
}

// A page a block let go serves the next block of its kind without loading
// its template again, and nothing of the last block is left in it: not its
// content, not its undo history, and not an edit the page reported as it
// was let go.
TEST_F(WebAttachmentTest, APageLetGoServesTheNextBlockWithNothingOfTheLast) {
    const auto table = [](const QString& cell) {
        auto block = std::make_shared<KLPSimpleTableViewTextAttachment>();
        block->populate_josn({{"headers", ValueList{"Name"}}, {"rows", ValueList{ValueList{cell}}}});
        return block;
    };
    const auto code = [](const QString& text) {
        auto block = std::make_shared<KLPCodeBlockViewTextAttachment>();
        block->klp_attach_set_html(text);
        return block;
    };
    // An edit as the user makes it, with the expression that reads what the page shows.
    const QString type_cell = "(function () { var d = $('.editor_table_cell')[0]; d.textContent = '%1';"
                              " d.dispatchEvent(new Event('input', { bubbles: true })); })()";
    const QString type_code = "editor.setValue('%1', 1)";
    struct Case {
        QString file;
        std::shared_ptr<KLPWebViewTextAttachment> last, next;
        QString type, shown, expected;
    };
    const std::vector<Case> cases{
        {"simple_table.html", table("apples"), table("Oslo"), type_cell,
         "$('.editor_table_cell').first().text()", "Oslo"},
        {"ace.html", code("old code"), code("new code"), type_code, "editor.getValue()", "new code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        auto last_page = show(*c.last, first);
        ASSERT_TRUE(last_page);
        call(*last_page, c.type.arg("edited"));
        ASSERT_TRUE(pump_until([&] { return c.last->klp_attach_html()->contains("edited"); }));
        // One more edit, reported as the page is let go.
        last_page->evaluateJavaScript(c.type.arg("late"), {});
        const double let_go = double(QDateTime::currentMSecsSinceEpoch());
        c.last->klp_clean_view(&first);
        ASSERT_TRUE(pump_until([&] { return plat::ready_spare_web_pages(templates() + "/" + c.file) >= 1; }));

        auto page = show(*c.next, first);
        ASSERT_TRUE(page);
        EXPECT_LT(call(*page, "performance.timing.loadEventEnd").to_real(), let_go)
            << "the page loaded its template again";
        EXPECT_EQ(call(*page, c.shown).to_string(), c.expected);
        // Undo in the page finds nothing of the last block to go back to.
        call(*page, "undo()");
        EXPECT_EQ(call(*page, c.shown).to_string(), c.expected) << "undo brought back the last block";
        // The page reports what it shows back (a table in its own markup).
        const QString content = c.next->klp_attach_html().value_or(QString());
        EXPECT_TRUE(content.contains(c.expected) && !content.contains("edited") && !content.contains("late"))
            << "the next block took what the last one showed: " << content.toStdString();
        c.next->klp_clean_view(&first);
    }
}

// A note's editor can go while a block's page still has an edit on its
// way (typed into a table, then another note chosen): the page goes with
// the editor instead of reporting the edit to it afterwards.
TEST_F(WebAttachmentTest, ABlocksPageGoesWithItsEditor) {
    auto table = std::make_shared<KLPSimpleTableViewTextAttachment>();
    table->populate_josn({{"headers", ValueList{"Name"}}, {"rows", ValueList{ValueList{"apples"}}}});
    std::shared_ptr<KLPTextView> editor = KLPTextView::make({0, 0, 400, 300});
    editor->textStorage()->replaceCharactersInRange(
        {0, 0}, plat::AttributedString::attributedStringWithAttachment(table));
    table->klp_draw_attachment({0, 0, 400, 90}, *editor);
    const auto page = table->klp_attach_webview(*editor);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->klp_web_delegatex(), table.get());

    editor.reset();
    EXPECT_EQ(page->klp_web_delegatex(), nullptr) << "the page still reports to the editor that went";
    EXPECT_FALSE(page->superview());
}

TEST_F(WebAttachmentTest, HostileTableContentRunsNothingAndTheTemplateCannotReachTheNetwork) {
    net_test::LoopbackHttpServer server;
    const QString post = QStringLiteral("window.messageHandlers.msg.postMessage({ pwned: 1 })");
    auto table = std::make_shared<KLPSimpleTableViewTextAttachment>();
    // Cells from a Markdown table or a shared note, built through the JSON form.
    table->populate_josn({{"headers", ValueList{QStringLiteral("<img src=x onerror=\"%1\">").arg(post)}},
                          {"rows", ValueList{ValueList{QStringLiteral("<script>%1</script>").arg(post)}}}});
    auto page = show(*table, first);
    ASSERT_TRUE(page);
    EXPECT_EQ(call(*page, "$('.editor_table_header').first().text()").to_string(),
              QStringLiteral("<img src=x onerror=\"%1\">").arg(post));
    EXPECT_EQ(call(*page, "document.querySelectorAll('#content img, #content script').length").to_int(), 0);

    // Raw table HTML in a note (not built by us) is sanitised on its way in.
    table->klp_attach_set_html(
        QStringLiteral(
            "<table class=\"editor_table\"><tbody><tr><td onclick=\"%1\"><div class=\"editor_table_cell\" "
            "contenteditable=\"true\"><img src=\"x\" onerror=\"%1\">kept<script>%1</script><iframe "
            "src=\"%2\"></iframe></div></td></tr></tbody></table>")
            .arg(post, server.url("/frame")));
    table->klp_wk_ready(*page);
    ASSERT_TRUE(
        pump_until([&] { return call(*page, "$('.editor_table_cell').text()").to_string() == "kept"; }));
    EXPECT_EQ(call(*page, "document.querySelectorAll('#content img, #content script, #content iframe, "
                          "[onclick], [onerror]').length")
                  .to_int(),
              0);

    // Markup that reaches the page all the same (here put in past the host)
    // runs nothing: the page's policy refuses inline handlers and scripts.
    ASSERT_TRUE(call(*page, kSpy).to_bool());
    call(*page, QStringLiteral("$('#content').append('<img src=\"x.png\" onerror=\"%1\">')").arg(post));
    ASSERT_TRUE(pump_until([&] { return call(*page, "window.spy.violations.length").to_int() > 0; }))
        << "the page's policy never refused the inline handler";

    // Nor can the page reach the network.
    call(*page, QStringLiteral("fetch('%1').catch(function () {})").arg(server.url("/ok")));
    call(*page,
         QStringLiteral("(function () { var i = new Image(); i.src = '%1'; })()").arg(server.url("/img")));
    ASSERT_TRUE(pump_until([&] {
        return call(*page, "window.spy.violations.indexOf('connect-src') >= 0").to_bool() &&
               call(*page, "window.spy.violations.indexOf('img-src') >= 0").to_bool();
    }));
    // A last message behind everything the payloads could have posted.
    call(*page, "window.messageHandlers.msg.postMessage({ last: 1 })");
    ASSERT_TRUE(pump_until([&] {
        return std::any_of(seen.begin(), seen.end(), [](const ValueMap& m) { return m.contains("last"); });
    }));
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const ValueMap& m) { return m.contains("pwned"); }))
        << "a payload in the table ran";
    EXPECT_TRUE(server.arrivals().empty()) << "a template reached the network";
}

TEST(WebPageCallTest, ArgumentsAreBase64OfJsonOrNothing) {
    EXPECT_EQ(KLPAttachmentWebView::klp_encoded_script("setCodeHtml", Value()), "setCodeHtml();");
    EXPECT_EQ(KLPAttachmentWebView::klp_encoded_script("setCodeHtml", QString("")), "setCodeHtml();");
    // Quotes, backslashes and non-ASCII text travel inside Base64, so the
    // script stays one quoted Base64 word whatever the content.
    const ValueMap dict{{"html", "it's <b>\"é\"</b> \\ '); alert(1); ('"}, {"avoid_reload", 1}};
    const QString script = KLPAttachmentWebView::klp_encoded_script("setCodeHtml", dict);
    ASSERT_TRUE(script.startsWith("setCodeHtml('") && script.endsWith("');")) << script.toStdString();
    const QString word = script.mid(13, script.size() - 16);
    EXPECT_FALSE(word.contains(u'\'') || word.contains(u'\\'));
    const auto decoded = plat::json_value(QByteArray::fromBase64(word.toLatin1()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.value().to_dictionary(), dict);
}

// Every template runs under its own policy: its scripts load, its inline
// script is the one the policy allows, and it reports ready without an
// error. One web view loads them in turn.
TEST(WebTemplateTest, EveryTemplateStartsUnderItsPolicy) {
    attachment_test::ensure_gui_application();
    const QString folder = templates();
    auto view = std::make_shared<plat::WebView>();
    view->addScriptMessageHandler("msg");
    view->addScriptMessageHandler("log");
    bool ready = false;
    QStringList errors;
    view->setScriptMessageHandler([&](const QString& name, const Value& body) {
        const ValueMap map = body.to_dictionary();
        if (name == "msg" && map.contains("doc_ready"))
            ready = true;
        if (name == "log" && map.contains("err"))
            errors << map.value("err").to_string();
    });
    for (const char* page : {"web.html", "ace.html", "table.html", "simple_table.html",
                             "simple_table_dark.html", "mathjax.html", "mathjax_dark.html", "chart.html"}) {
        SCOPED_TRACE(page);
        ready = false;
        errors.clear();
        ASSERT_TRUE(view->loadFileURL(folder + "/" + page, folder));
        EXPECT_TRUE(pump_until([&] { return ready; })) << "never ready";
        EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
        std::optional<plat::Error> error;
        bool done = false;
        view->evaluateJavaScript(
            "document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content",
            [&](const Value& value, const std::optional<plat::Error>& e) {
                EXPECT_TRUE(value.to_string().contains("default-src 'none'"));
                EXPECT_TRUE(value.to_string().contains("connect-src 'none'"));
                error = e;
                done = true;
            });
        ASSERT_TRUE(pump_until([&] { return done; }));
        EXPECT_FALSE(error);
    }
    view->releasePage();
}

// The earlier table format keeps the kind and index of the last menu
// request; a row menu also offers Insert Column.
TEST(EarlierTableTest, MenuFollowsTheLastRequest) {
    attachment_test::ensure_gui_application();
    KLPTableViewTextAttachment table;
    auto page = std::make_shared<KLPAttachmentWebView>(); // never loads: no page starts
    const auto titles = [&] {
        QStringList list;
        const auto menu = table.klp_table_menu(*page);
        for (const auto& item : menu->items())
            list << item->title();
        return list;
    };
    EXPECT_TRUE(titles().isEmpty());
    table.klp_wk_didReceiveScriptMessage(*page, {{"doc_menu_row", 2}});
    EXPECT_EQ(table.menu_type(), 2u);
    EXPECT_EQ(table.index_type(), 2u);
    EXPECT_EQ(titles(), (QStringList{"Insert Column", "Insert Row", "Delete Row"}));
    table.klp_wk_didReceiveScriptMessage(*page, {{"doc_menu_col", 1}});
    EXPECT_EQ(titles(), (QStringList{"Insert Column", "Delete Column"}));
    // A request with neither key keeps the last kind.
    table.klp_wk_didReceiveScriptMessage(*page, {{"doc_press", 1}});
    EXPECT_EQ(table.menu_type(), 1u);
    EXPECT_EQ(table.index_type(), 1u);
}

// The editor's formatting commands act on a table page that has the focus,
// and on the note's text otherwise.
TEST(WebAttachmentFocusTest, FormattingGoesToAFocusedTablePage) {
    attachment_test::ensure_gui_application();
    KLPWebViewTextAttachment::set_template_folder(templates());
    KLPAttachmentHostView::install_view_factory();
    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 600, 400});
    auto scroll = std::make_shared<plat::ScrollView>(plat::Rect{0, 0, 600, 400});
    auto view = KLPTextView::make();
    auto configuration = KLPOrvaneEngineConfiguration::default_configuration();
    view->setFrameSize({600, 400});
    configuration->setText_view(view);
    scroll->setDocumentView(view);
    window->contentView()->addSubview(scroll);
    window->orderFront();

    auto table = std::make_shared<KLPSimpleTableViewTextAttachment>();
    table->populate_josn({{"headers", ValueList{"A"}}, {"rows", ValueList{ValueList{"plain"}}}});
    plat::MutableAttributedString text(
        plat::AttributedString(QStringLiteral("Before\n"), configuration->original_typing_attributes()));
    text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(
        table, configuration->original_typing_attributes()));
    view->textStorage()->setAttributedString(text);
    view->sizeToFit();
    const plat::Rect visible = view->visibleRect();
    auto bitmap = view->bitmapImageRepForCachingDisplayInRect(visible, 1);
    view->cacheDisplayInRect(visible, *bitmap);
    const auto page = table->klp_attach_webview(*view);
    ASSERT_TRUE(page);
    ASSERT_TRUE(pump_until([&] { return page->doc_ready() && page->my_last_wk_height() > 0; }));

    // The text view has the focus: bold is the text's.
    window->makeFirstResponder(view.get());
    EXPECT_FALSE(KLPFormattingHooks::util_web_font_traits_trait(*view, 2));

    // The page takes the focus: the caret goes to the table, and bold goes
    // to the selected cell text, not to the note.
    view->setSelectedRange({0, 3});
    ASSERT_TRUE(window->makeFirstResponder(page.get()));
    EXPECT_EQ(view->selectedRange(), (plat::Range{7, 0}));
    call(*page,
         "(function () { var d = $('.editor_table_cell')[0]; d.focus(); var r = document.createRange();"
         " r.selectNodeContents(d); var s = getSelection(); s.removeAllRanges(); s.addRange(r); })()");
    const QString before = table->klp_attach_html().value_or(QString());
    EXPECT_TRUE(KLPFormattingHooks::util_web_font_traits_trait(*view, 2));
    ASSERT_TRUE(pump_until([&] {
        return table->klp_attach_html().value_or(QString()).contains("<b>plain</b>");
    })) << "the page never made the cell bold";
    EXPECT_EQ(view->textStorage()->string(), QStringLiteral("Before\n\uFFFC"));
    EXPECT_NE(table->klp_attach_html(), before);

    table->klp_clean_view(nullptr);
    window->close();
    KLPViewTextAttachment::set_view_factory(nullptr);
    KLPWebViewTextAttachment::set_template_folder(QString());
}

TEST(WebAttachmentLazyTest, OnlyCodeBlocksInSightStartAPage) {
    attachment_test::ensure_gui_application();
    KLPWebViewTextAttachment::set_template_folder(templates());
    KLPAttachmentHostView::install_view_factory();
    auto scroll = std::make_shared<plat::ScrollView>(plat::Rect{0, 0, 600, 400});
    auto view = KLPTextView::make();
    auto configuration = KLPOrvaneEngineConfiguration::default_configuration();
    view->setFrameSize({600, 400});
    view->setVerticallyResizable(true);
    configuration->setText_view(view);
    scroll->setDocumentView(view);

    // Thirty code blocks of 90 points each: about four fit in sight.
    std::vector<std::shared_ptr<KLPCodeBlockViewTextAttachment>> blocks;
    plat::MutableAttributedString text;
    const auto attributes = configuration->original_typing_attributes();
    for (int i = 0; i < 30; ++i) {
        blocks.push_back(std::make_shared<KLPCodeBlockViewTextAttachment>());
        blocks.back()->klp_attach_set_html(QStringLiteral("block %1").arg(i));
        text.appendAttributedString(
            plat::AttributedString::attributedStringWithAttachment(blocks.back(), attributes));
        text.appendAttributedString(plat::AttributedString(QStringLiteral("\n"), attributes));
    }
    view->textStorage()->setAttributedString(text);
    view->sizeToFit();
    const auto draw = [&] {
        const plat::Rect visible = view->visibleRect();
        auto bitmap = view->bitmapImageRepForCachingDisplayInRect(visible, 1);
        view->cacheDisplayInRect(visible, *bitmap);
    };
    const auto pages = [&] {
        std::vector<int> started;
        for (int i = 0; i < int(blocks.size()); ++i)
            if (blocks[std::size_t(i)]->klp_attach_webview(*view))
                started.push_back(i);
        return started;
    };
    draw();
    std::vector<int> first_pages = pages();
    ASSERT_FALSE(first_pages.empty());
    EXPECT_LE(first_pages.size(), 6u);
    EXPECT_EQ(first_pages.front(), 0);

    // Scrolled to the end, the first pages go and the last ones start.
    scroll->contentView().scrollToPoint({0, view->frame().height() - 400});
    draw();
    const std::vector<int> last_pages = pages();
    ASSERT_FALSE(last_pages.empty());
    EXPECT_LE(last_pages.size(), 6u);
    EXPECT_EQ(last_pages.back(), 29);
    EXPECT_TRUE(blocks[0]->klp_attach_webview(*view) == nullptr);

    blocks.clear();
    KLPViewTextAttachment::set_view_factory(nullptr);
    KLPWebViewTextAttachment::set_template_folder(QString());
}

} // namespace
