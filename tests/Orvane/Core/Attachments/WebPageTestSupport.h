#pragma once

// Helpers of the tests that run the real attachment pages offscreen.

#include "Orvane/Core/Attachments/KLPAttachmentWebView.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Platform/Dispatch/MainQueue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <functional>

namespace web_page_test {

// Runs the event loop until `done` holds; the bound only turns a page that
// never answers into a failure.
inline bool pump_until(const std::function<bool()>& done, int bound_ms = 30000) {
    QDeadlineTimer deadline(bound_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        plat::MainQueue::shared().pump();
    }
    return true;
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

} // namespace web_page_test
