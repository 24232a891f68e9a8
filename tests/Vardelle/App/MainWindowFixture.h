#pragma once

// The whole program launched on an empty profile as a later start sees it
// (no welcome notes), with its main window, and what a person does through
// that window: keys, typing, clicks, and the window as drawn.

#include "tests/Vardelle/App/LaunchedAppFixture.h"

#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/TextView.h"
#include "Vardelle/App/AppInterface.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/MainWindow/QVRMainViewController.h"
#include "Vardelle/NoteList/QVRNoteViewController.h"
#include "tests/Support/WindowInput.h"

#include <QColor>

namespace app_test {

class MainWindowFixture : public LaunchedAppFixture {
protected:
    void SetUp() override {
        LaunchedAppFixture::SetUp();
        ASSERT_OK(plat::UserDefaults::standard().set(VDLSampleNotes::first_launch_key, "test"));
        interface = installed_interface();
        launch_and_load();
        window = delegate->window();
        ASSERT_TRUE(window);
        main = std::dynamic_pointer_cast<QVRMainViewController>(delegate->main_controller()->controller);
        ASSERT_TRUE(main);
        list = std::dynamic_pointer_cast<QVRNoteViewController>(main->message_view_controller());
        ASSERT_TRUE(list);
    }
    void TearDown() override {
        list.reset();
        main.reset();
        window.reset();
        LaunchedAppFixture::TearDown();
    }

    // The editor pane in this run's main window, while it shows a note.
    std::shared_ptr<QVRDetailViewController> main_pane() const {
        for (const auto& pane : QVRDetailViewController::live_panes())
            if (!std::dynamic_pointer_cast<QVRDetailDetachedViewController>(pane) &&
                pane->current_document() && pane->main_view_controller() && pane->isViewLoaded() &&
                pane->view()->window() == window.get())
                return pane;
        return nullptr;
    }
    QString shown_zguid() const {
        const auto pane = main_pane();
        return pane ? pane->current_note_zguid().value_or(QString()) : QString();
    }
    std::shared_ptr<plat::TextView> editor() const {
        const auto pane = main_pane();
        return pane ? pane->main_view_controller()->main_ns_text_view() : nullptr;
    }

    void key(Qt::Key code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        window->sendEvent(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, code, modifiers, text,
                                                        false, window.get()));
        plat::MainQueue::shared().pump();
    }
    void type(const QString& text) {
        for (QChar c : text)
            window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Unknown,
                                                    QString(c), 0, QString(c), false, window.get()));
        plat::MainQueue::shared().pump();
    }
    // Ctrl+N and a title typed into the new note; its zguid once its
    // editor holds the text.
    QString new_note(const QString& title) {
        const QString before = shown_zguid();
        key(Qt::Key_N, Qt::ControlModifier);
        const bool shown = run_loop_until([&] {
            const auto view = editor();
            return !shown_zguid().isEmpty() && shown_zguid() != before && view &&
                   window->firstResponder() == view.get();
        });
        EXPECT_TRUE(shown) << "the new note's editor never took the keys";
        if (!shown)
            return {};
        type(title);
        return shown_zguid();
    }
    // A point of `view` in the content view's (and the bitmap's) coordinates.
    static plat::Point in_window(plat::View& view, plat::Point at) {
        return view.convertPoint_toView(at, nullptr);
    }
    // A click at `at`, in the content view's coordinates.
    void click(plat::Point at) {
        for (const auto type : {plat::EventType::LeftMouseDown, plat::EventType::LeftMouseUp})
            window->sendEvent(plat::Event::mouseEvent(type, at, 0, 1, window.get()));
        plat::MainQueue::shared().pump();
    }
    // A click in the middle of `view`.
    void click(plat::View& view) { window_input::click(view); }

    // The window as drawn now, one pixel a point.
    std::unique_ptr<plat::BitmapContext> render() {
        window->displayIfNeeded();
        const auto content = window->contentView();
        auto bitmap = content->bitmapImageRepForCachingDisplayInRect(content->bounds(), 1);
        content->cacheDisplayInRect(content->bounds(), *bitmap);
        return bitmap;
    }
    static QColor pixel(plat::BitmapContext& bitmap, plat::Point at) {
        return QColor::fromRgba(bitmap.pixelAt(int(at.x), int(at.y)));
    }

    std::shared_ptr<plat::Window> window;
    std::shared_ptr<QVRMainViewController> main;
    std::shared_ptr<QVRNoteViewController> list;
};

} // namespace app_test
