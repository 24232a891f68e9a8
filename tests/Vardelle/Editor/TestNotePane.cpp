/*
 * Opens a note document in a window of its own, keeps the pane in a static list while that window
 * is open, and saves the note once typing has paused. open() makes the pane a delegate of the main
 * view controller and its editor, so text changes come back to the pane, which schedules
 * save_now() on the main queue. The window's close notification leads to closed(), which takes the
 * pane off the list. The delayed save and the close observer hold the pane weakly, so neither
 * keeps it alive.
 */
#include "tests/Vardelle/Editor/TestNotePane.h"

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Documents/DocumentController.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Editor/KLPContentViewController.h"

#include <QFileInfo>

namespace {

// Scheduling and cancelling must use the same name, or an earlier timer would survive the next
// change.
constexpr auto kSave = "save";

std::vector<std::shared_ptr<TestNotePane>>& panes() {
    static std::vector<std::shared_ptr<TestNotePane>> list;
    return list;
}

} // namespace

const std::vector<std::shared_ptr<TestNotePane>>& TestNotePane::open_panes() {
    return panes();
}

TestNotePane::PinStore& TestNotePane::pin_store() {
    static PinStore store;
    return store;
}

std::shared_ptr<TestNotePane> TestNotePane::open(const QUrl& url, plat::Error* error, int pinned) {
    for (const std::shared_ptr<TestNotePane>& pane : panes()) {
        // A note already open is returned as it is: `error` and `pinned` play no part on this
        // path.
        if (pane->m_document->fileURL() == url) {
            pane->m_document->showWindows();
            return pane;
        }
    }
    std::shared_ptr<KLPDocument> document =
        KLPDocument::initWithContentsOfURL(url, KLPNotePackage::DocumentType, error);
    if (!document)
        return nullptr;
    // The document was read but cannot be shown, so it is closed again before giving up. It has
    // not been added to the document controller or the list yet, so there is nothing else to take
    // back.
    if (!document->makeWindowControllers() || !document->mvc()) {
        if (error)
            *error =
                plat::Error{QString::fromUtf8(plat::DocumentErrorDomain), int(plat::DocumentError::NoFile),
                            QStringLiteral("The note can't be shown: this build has no editor.")};
        document->force_close();
        return nullptr;
    }
    // The constructor is private, which rules out make_shared. The shared pointer has to exist
    // before the pane is handed out as a delegate or asked for a weak pointer.
    std::shared_ptr<TestNotePane> pane(new TestNotePane());
    pane->m_document = document;
    if (const auto main = pane->main_view_controller()) {
        main->setMy_tag_table_view_controller(pane);
        main->setMy_detached_main_delegatex(pane);
        main->assign_pinned(pinned > 0 ? 1 : 0);
        if (const auto& editor = main->my_content_view_controller())
            editor->setContent_editing_delegate(pane);
    }
    // Operations that change notes elsewhere change an open note through
    // its document.
    plat::DocumentController::shared().addDocument(document);
    const std::weak_ptr<TestNotePane> weak = pane;
    const plat::Window* window = document->window().get();
    // The notification may concern another window, so the sender is compared by address; `window`
    // is not dereferenced here.
    pane->m_close_observer = plat::NotificationCenter::shared().add_observer(
        plat::WindowWillCloseNotification, [weak, window](const plat::Notification& n) {
            const auto self = weak.lock();
            if (self && n.object.to_object().get() == static_cast<const plat::Object*>(window))
                self->closed();
        });
    panes().push_back(pane);
    if (pinned > 0)
        document->window()->setLevel(plat::WindowLevel::Floating);
    document->showWindows();
    // Ready for typing: the editor has the keyboard (the password field when
    // the note opens covered).
    if (const auto main = pane->main_view_controller())
        main->main_focus_for_typing();
    return pane;
}

TestNotePane::~TestNotePane() {
    plat::MainQueue::shared().cancel_previous_perform_requests(this);
    // closed() resets the token after removing the observer, so it is not removed a second time
    // here.
    if (m_close_observer)
        plat::NotificationCenter::shared().remove_observer(*m_close_observer);
}

std::shared_ptr<KLPMainViewController> TestNotePane::main_view_controller() const {
    return m_document ? std::dynamic_pointer_cast<KLPMainViewController>(m_document->mvc()) : nullptr;
}

// A change cancels the waiting save and starts the delay again: changes at 0 s and 0.9 s lead to
// one save at 1.9 s.
void TestNotePane::content_controller_text_did_change() {
    m_save_pending = true;
    plat::MainQueue::shared().cancel_previous_perform_requests(this, kSave);
    const std::weak_ptr<TestNotePane> weak = weak_from_this();
    plat::MainQueue::shared().perform_after(
        this, kSave,
        std::chrono::duration_cast<plat::Clock::Duration>(std::chrono::duration<double>(save_delay_seconds)),
        [weak] {
            if (const auto self = weak.lock())
                (void)self->save_now();
        });
}

// The flag and the timer are cleared first, so a direct call takes the place of a waiting save. A
// missing, closed or unedited document counts as saved.
bool TestNotePane::save_now() {
    m_save_pending = false;
    plat::MainQueue::shared().cancel_previous_perform_requests(this, kSave);
    if (!m_document || m_document->isClosed() || !m_document->isDocumentEdited())
        return true;
    plat::Error error;
    if (m_document->saveDocument(&error)) {
        // Ends the run of failures: fail, fail, save, fail presents two errors.
        m_failure_shown = false;
        return true;
    }
    KLPLogger::shared().WQMFullLogWarn(QStringLiteral("note not saved: ") + error.description);
    // Once per run of failures: a full disk must not bring a sheet a second.
    if (!m_failure_shown) {
        m_failure_shown = true;
        m_document->document_controller()->doc_present_error(error);
    }
    return false;
}

void TestNotePane::detached_noted_pinned(int state) {
    if (!m_document)
        return;
    // Without an installed store only the window level changes. The key is the file name without
    // its last suffix, so "a.b.kelpin" gives "a.b".
    if (const PinStore& store = pin_store())
        store(QFileInfo(m_document->fileURL().toLocalFile()).completeBaseName(), state > 0 ? 1 : 0);
    if (const std::shared_ptr<plat::Window> window = m_document->window())
        window->setLevel(state > 0 ? plat::WindowLevel::Floating : plat::WindowLevel::Normal);
}

void TestNotePane::closed() {
    // The window saves what is unsaved before it closes; nothing more here.
    plat::MainQueue::shared().cancel_previous_perform_requests(this, kSave);
    m_save_pending = false;
    if (m_close_observer)
        plat::NotificationCenter::shared().remove_observer(*m_close_observer);
    m_close_observer.reset();
    // The list is the pane's lasting owner, so this reference is taken before the erase. The empty
    // block below carries it into the queue.
    const std::shared_ptr<TestNotePane> keep = shared_from_this();
    std::erase(panes(), keep);
    // The document closes on the next turn; the pane goes after it.
    plat::MainQueue::shared().async([keep] {});
}
