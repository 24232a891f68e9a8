#pragma once

// The feedback window as the user meets it: the one shared window over the
// process's conversation model and outbox, opened as the menu opens it,
// against a feedback service of the test's own; and helpers that click and
// type through the window's real event routing.

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Feedback/VDLComposerTextView.h"
#include "Vardelle/Feedback/VDLFeedbackChatVM.h"
#include "Vardelle/Feedback/VDLFeedbackChatWindow.h"
#include "Vardelle/Feedback/VDLFeedbackComposer.h"
#include "Vardelle/Feedback/VDLFeedbackHistoryView.h"
#include "Vardelle/Feedback/VDLFeedbackMessageRow.h"
#include "Vardelle/Feedback/VDLFeedbackPaletteRoot.h"

#include "tests/Support/WindowInput.h"
#include "tests/Vardelle/Feedback/FeedbackTestSupport.h"

#include <QString>

#include <gtest/gtest.h>

namespace feedback_window_test {

inline VDLFeedbackChatVM& model() {
    return VDLFeedbackChatVM::shared();
}

// Empties what the shared model shows.
inline void reset_model() {
    for (const VDLVideoJob& job : model().videoJobs())
        model().cancelVideo(job);
    model().setHistory({});
    model().saveHistory();
    model().setDraft(QString());
    model().setPending({});
    model().setAttachNotice(std::nullopt);
}

using window_input::click;
using window_input::key;
using window_input::mouse;
using window_input::type;

class FeedbackWindowTest : public feedback_test::FeedbackServiceTest {
protected:
    void SetUp() override {
        FeedbackServiceTest::SetUp();
        if (IsSkipped())
            return;
        reset_model();
        VDLFeedbackChatWindow::shared().show_feedback();
        plat::MainQueue::shared().pump();
        window().layoutIfNeeded();
    }
    void TearDown() override {
        if (VDLFeedbackChatWindow::exists())
            window().close();
        reset_model();
        plat::MainQueue::shared().pump();
        FeedbackServiceTest::TearDown();
    }

    static plat::Window& window() { return *VDLFeedbackChatWindow::shared().window(); }
    static VDLFeedbackPaletteRoot& palette() { return *VDLFeedbackChatWindow::shared().palette(); }
    static VDLFeedbackComposer& composer() { return *palette().composer(); }
    static const std::vector<std::shared_ptr<VDLFeedbackMessageRow>>& rows() {
        window().layoutIfNeeded();
        return palette().history()->rows();
    }
    static QString last_status_tag() {
        return rows().empty() ? QString() : VDLFeedbackMessageRow::status_tag(rows().back()->entry());
    }
    // Clicks into the text area and types `text`.
    static void write(const QString& text) {
        click(*composer().text_view());
        type(window(), text);
    }
    bool wait_for_tag(const QString& tag) {
        return plat::MainQueue::shared().run_until([&] { return last_status_tag() == tag; });
    }
};

} // namespace feedback_window_test
