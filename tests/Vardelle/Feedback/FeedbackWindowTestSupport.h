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

inline void mouse(plat::Window& window, plat::EventType type, plat::Point at, plat::ModifierFlags flags = 0) {
    window.sendEvent(plat::Event::mouseEvent(type, at, flags, 1, &window));
}

// A click in the middle of `view`, or at `at` in its coordinates.
inline void click(plat::View& view, std::optional<plat::Point> at = std::nullopt) {
    plat::Window* window = view.window();
    ASSERT_TRUE(window) << "the view is in no window";
    window->layoutIfNeeded();
    const plat::Rect b = view.bounds();
    const plat::Point local = at.value_or(plat::Point{b.x() + b.width() / 2, b.y() + b.height() / 2});
    const plat::Point point = view.convertPoint_toView(local, nullptr);
    mouse(*window, plat::EventType::LeftMouseDown, point);
    mouse(*window, plat::EventType::LeftMouseUp, point);
    plat::MainQueue::shared().pump();
}

inline void key(plat::Window& window, Qt::Key code, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                const QString& text = {}) {
    window.sendEvent(
        plat::Event::keyEventForQtKey(plat::EventType::KeyDown, code, modifiers, text, false, &window));
    plat::MainQueue::shared().pump();
}

inline void type(plat::Window& window, const QString& text) {
    for (const QChar c : text)
        key(window, Qt::Key(c.toUpper().unicode()), Qt::NoModifier, QString(c));
}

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
