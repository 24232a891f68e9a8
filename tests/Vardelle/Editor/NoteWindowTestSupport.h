#pragma once

// Notes opened as the program opens them: a note file on disk, shown in a
// window of its own with the note's main view controller, its editor and
// its pane. Keys and clicks go in as events through the window; the main
// queue is pumped after each, as the event loop would.

#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Event.h"
#include "Vardelle/Editor/KLPContentViewController.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "tests/Vardelle/Editor/TestNotePane.h"

#include "DocumentWindowTestSupport.h"

#include <memory>

namespace window_test {

class NoteWindowTest : public DocumentWindowTest {
protected:
    std::shared_ptr<TestNotePane> pane;

    void SetUp() override {
        DocumentWindowTest::SetUp();
        KLPActions::shared().InitializeActions();
        KLPDocumentInterfaceHooks::shared().make_main_view_controller = [] {
            return std::make_shared<KLPMainViewController>();
        };
    }
    void TearDown() override {
        for (const auto& open : std::vector(TestNotePane::open_panes())) {
            if (open->document()->window())
                open->document()->window()->close();
            open->document()->force_close();
        }
        pane.reset();
        plat::MainQueue::shared().pump();
        DocumentWindowTest::TearDown();
    }

    // A new note with `text` in its own window, its editor the first responder.
    void open_note(const QString& text = {}) {
        plat::Error error;
        pane = TestNotePane::open(write_note(text), &error);
        ASSERT_TRUE(pane) << error.description.toStdString();
        window()->layoutIfNeeded();
        window()->makeFirstResponder(&view());
        plat::MainQueue::shared().pump();
    }

    std::shared_ptr<plat::Window> window() const { return pane->document()->window(); }
    std::shared_ptr<KLPMainViewController> main() const { return pane->main_view_controller(); }
    KLPContentViewController& editor() const { return *main()->my_content_view_controller(); }
    KLPTextView& view() const { return *editor().my_textview(); }
    QString text() const { return view().textStorage()->string(); }

    void key(int code, const QString& characters, plat::ModifierFlags flags = 0) {
        window()->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, code, characters, flags,
                                                  characters, false, window().get()));
        plat::MainQueue::shared().pump();
    }
    // Typed key by key into whatever has the focus; "\n" is Return.
    void type(const QString& text) {
        for (QChar c : text) {
            if (c == u'\n')
                key(plat::KeyCode::Return, QStringLiteral("\r"));
            else
                key(c == u' ' ? plat::KeyCode::Space : plat::KeyCode::Unknown, QString(c));
        }
    }
    void click(plat::View& target) {
        const plat::Point at = target.convertPoint_toView(target.bounds().center(), nullptr);
        window()->sendEvent(
            plat::Event::mouseEvent(plat::EventType::LeftMouseDown, at, 0, 1, window().get()));
        window()->sendEvent(plat::Event::mouseEvent(plat::EventType::LeftMouseUp, at, 0, 1, window().get()));
        plat::MainQueue::shared().pump();
    }
    QByteArray file_bytes() const {
        QFile file(pane->document()->fileURL().toLocalFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString saved_text() const {
        plat::Error error;
        auto reread = KLPDocument::initWithContentsOfURL(pane->document()->fileURL(), NoteType, &error);
        return reread ? reread->document_controller()->doc_text_storage()->string()
                      : QStringLiteral("<unreadable>");
    }
};

// The same on a manual clock: the pane's saves, fades and deferred work run
// when the test advances it.
class ClockedNoteWindowTest : public NoteWindowTest {
protected:
    plat::ManualClock clock;
    std::unique_ptr<plat::ScopedClock> scoped;

    void SetUp() override {
        NoteWindowTest::SetUp();
        scoped = std::make_unique<plat::ScopedClock>(clock);
    }
    void TearDown() override {
        NoteWindowTest::TearDown();
        scoped.reset();
    }
    void advance(double seconds) {
        clock.advance_seconds(seconds);
        plat::MainQueue::shared().pump();
    }
};

} // namespace window_test
