#pragma once

// Helpers of the tests that run the real attachment pages offscreen.

#include "AttachmentTestSupport.h"
#include "TestTextView.h"

#include "Orvane/Core/Attachments/KLPAttachmentHostView.h"
#include "Orvane/Core/Attachments/KLPAttachmentWebView.h"
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/Color.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"
#include "tests/Support/EventLoopWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <functional>

namespace web_page_test {

// Runs the event loop until `done` holds; the bound only turns a page that
// never answers into a failure.
inline bool pump_until(const std::function<bool()>& done, int bound_ms = 30000) {
    return plat::test::run_events_until(
        [&] {
            plat::MainQueue::shared().pump();
            return done();
        },
        bound_ms);
}

// The framework's templates, prepared once into a private folder.
inline const QString& templates() {
    static QTemporaryDir root;
    static const QString folder = [] {
        KLPConstConfig config;
        config.base_path = root.path();
        plat::Error error;
        EXPECT_TRUE(KLPConst::shared().InitializeConst(config, &error)) << error.description.toStdString();
        return KLPConst::shared().html_path();
    }();
    return folder;
}

// Calls an expression in a page and waits for its value.
inline plat::Value call(plat::WebView& page, const QString& expression,
                        std::optional<plat::Error>* error = nullptr) {
    bool done = false;
    plat::Value result;
    page.evaluateJavaScript(expression, [&](const plat::Value& value, const std::optional<plat::Error>& e) {
        result = value;
        if (error)
            *error = e;
        done = true;
    });
    EXPECT_TRUE(pump_until([&] { return done; })) << expression.toStdString();
    return result;
}

// A text view with a note colour and a real view in a window, where the
// attachments' views and popovers go.
class WindowTextView : public TestTextView {
public:
    using TestTextView::TestTextView;
    std::optional<plat::Color> colour;
    std::shared_ptr<plat::TextView> ns_view;
    std::optional<plat::Color> klp_color_preference() const override { return colour; }
    std::shared_ptr<plat::TextView> klp_ns_text_view() const override { return ns_view; }
};

// Pages shown in the window's text view, as in the editor: they get a real
// viewport to draw in.
struct PageInWindowTest : testing::Test {
    WindowTextView view;
    std::shared_ptr<plat::Window> window;
    PageInWindowTest() {
        attachment_test::ensure_gui_application();
        KLPWebViewTextAttachment::set_template_folder(templates());
        KLPViewTextAttachment::set_view_factory(
            [this](KLPTextViewProtocol&,
                   KLPViewTextAttachment& attachment) -> std::shared_ptr<KLPViewTextAttachmentView> {
                auto host = std::make_shared<KLPAttachmentHostView>(&attachment);
                view.ns_view->addSubview(host);
                return host;
            });
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, 600, 500});
        view.ns_view = std::make_shared<plat::TextView>(plat::Rect{0, 0, 600, 500});
        window->contentView()->addSubview(view.ns_view);
        window->orderFront();
    }
    ~PageInWindowTest() override {
        window->close();
        KLPErrorUtilities::set_presenter(nullptr);
        KLPViewTextAttachment::set_view_factory(nullptr);
        KLPWebViewTextAttachment::set_template_folder(QString());
    }
    // Draws the attachment and waits for its page to report ready and a height.
    std::shared_ptr<KLPAttachmentWebView> show(KLPWebViewTextAttachment& attachment, plat::Rect glyph) {
        attachment.klp_draw_attachment(glyph, view);
        auto page = attachment.klp_attach_webview(view);
        EXPECT_TRUE(page);
        if (page) {
            EXPECT_TRUE(pump_until([&] { return page->doc_ready() && page->my_last_wk_height() > 0; }))
                << "the page never reported ready and its height";
        }
        return page;
    }
};

} // namespace web_page_test
