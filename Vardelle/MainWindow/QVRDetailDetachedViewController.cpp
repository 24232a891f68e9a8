/*
 * Opens notes in windows of their own and looks after the pane behind each one. open_notes()
 * builds a file URL per note and passes it to open_note_window(), which brings an already open
 * window forward or builds document, window and pane in that order. The static list in panes()
 * holds each such pane until window_will_close() erases it. That function is reached through the
 * window's closing notification, or directly from can_close_document() when there is no window.
 */
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Documents/DocumentController.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Store/DataStack.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Editor/KLPContentViewController.h"
#include "Vardelle/MainWindow/VDLRollDetailViewController.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"

#include <algorithm>

namespace {

// These are strong references: a pane lives at least as long as it is listed. open_note_window()
// adds to the list and searches it by file URL.
std::vector<std::shared_ptr<QVRDetailDetachedViewController>>& panes() {
    static std::vector<std::shared_ptr<QVRDetailDetachedViewController>> list;
    return list;
}

} // namespace

// Returned by reference so that other code can assign it. It starts empty, which
// tag_click_will_select() tests before calling.
std::function<void()>& QVRDetailDetachedViewController::main_window_forward() {
    static std::function<void()> forward;
    return forward;
}

QVRDetailDetachedViewController::QVRDetailDetachedViewController() = default;

// Covers a pane destroyed without passing through window_will_close(), which resets the token
// after removing the observer.
QVRDetailDetachedViewController::~QVRDetailDetachedViewController() {
    if (m_close_observer)
        plat::NotificationCenter::shared().remove_observer(*m_close_observer);
}

// Must run before post_load_interface(), which uses current_document() without testing it, and on
// a pane already owned by a shared_ptr, because the pane hands itself out as delegate.
void QVRDetailDetachedViewController::attach_document(const std::shared_ptr<KLPDocument>& document) {
    setCurrent_document(document);
    document->setDocument_open_close_delegatex(shared_pane());
    if (const auto controller = document_controller())
        controller->setDoc_editing_delegatex(shared_pane());
}

void QVRDetailDetachedViewController::post_load_interface() {
    QVRDetailViewController::post_load_interface();
    close_note_monitor();
    if (doc_note)
        monitor_note(doc_note);
    const auto main = main_view_controller();
    if (!main)
        return;
    const auto self = std::static_pointer_cast<QVRDetailDetachedViewController>(shared_from_this());
    main->setMy_tag_table_view_controller(self);
    main->setMy_detached_main_delegatex(self);
    // The pinned state is a number: anything above zero counts as pinned, and a pane without a
    // note counts as not pinned.
    const auto note = monitored_note();
    const int pinned = note ? note->is_pinned() : 0;
    main->assign_pinned(pinned > 0 ? 1 : 0);
    const auto content = content_controller();
    if (!content)
        return;
    content->setContent_editing_delegate(self);
    set_window_level(pinned);
    apply_note_color(true);
    guard_note_showing();

    const std::shared_ptr<plat::Window> window = current_document()->window();
    // Testing the token keeps a repeated load from registering a second observer.
    if (window && !m_close_observer) {
        // The closure holds the pane weakly, so the notification centre does not keep it alive.
        // The raw window pointer is only compared, never dereferenced. The comparison is needed
        // because the registration names no window, so other windows' closings arrive here as
        // well.
        const std::weak_ptr<QVRDetailDetachedViewController> weak = self;
        const plat::Window* watched = window.get();
        m_close_observer = plat::NotificationCenter::shared().add_observer(
            plat::WindowWillCloseNotification, [weak, watched](const plat::Notification& notification) {
                const auto pane = weak.lock();
                if (pane &&
                    notification.object.to_object().get() == static_cast<const plat::Object*>(watched))
                    pane->window_will_close();
            });
    }
}

void QVRDetailDetachedViewController::set_window_level(int pinned) {
    if (const std::shared_ptr<plat::Window> window =
            current_document() ? current_document()->window() : nullptr)
        window->setLevel(pinned > 0 ? plat::WindowLevel::Floating : plat::WindowLevel::Normal);
}

// `state` goes to the note's record first and then to the window. Without a monitored note neither
// changes.
void QVRDetailDetachedViewController::detached_noted_pinned(int state) {
    const auto note = monitored_note();
    if (!note)
        return;
    VDLActionManager::shared().set_note_pinned(note, state);
    set_window_level(state);
}

void QVRDetailDetachedViewController::tag_click_will_select() {
    if (const auto& forward = main_window_forward())
        forward();
}

void QVRDetailDetachedViewController::note_was_deleted() {
    // The window is fetched before the note is let go, so it can still be closed if letting go
    // drops the document.
    const std::shared_ptr<plat::Window> window = current_document() ? current_document()->window() : nullptr;
    let_go_of_deleted_note();
    if (window)
        window->close();
}

// Without a window no closing notification will come, so the clean-up is called directly.
void QVRDetailDetachedViewController::can_close_document() {
    const std::shared_ptr<plat::Window> window = current_document() ? current_document()->window() : nullptr;
    if (window)
        window->performClose();
    else
        window_will_close();
}

void QVRDetailDetachedViewController::window_will_close() {
    // The window's own close has saved what was pending, or refused to close
    // when it could not; what is left unsaved here is saved (and reported)
    // through the pane before the document goes.
    close_current_document();
    if (m_close_observer)
        plat::NotificationCenter::shared().remove_observer(*m_close_observer);
    // An empty token tells the destructor that there is nothing left to remove.
    m_close_observer.reset();
    // Taken before the erase, because the list may hold the last reference and the pane would
    // otherwise be destroyed while its own method is running.
    const auto self = std::static_pointer_cast<QVRDetailDetachedViewController>(shared_from_this());
    std::erase(panes(), self);
    // Let go of the pane on a later turn, after the window's own work.
    plat::MainQueue::shared().async([self] {});
}

// MARK: Opening

const std::vector<std::shared_ptr<QVRDetailDetachedViewController>>& VDLDetachedDocument::open_panes() {
    return panes();
}

// Null notes and notes without a folder are skipped and the rest still open. The work is handed to
// the main queue, with the URL and the note captured by value so that both outlive this loop.
void VDLDetachedDocument::open_notes(const QList<std::shared_ptr<VDLNote>>& notes) {
    for (const std::shared_ptr<VDLNote>& note : notes) {
        if (!note)
            continue;
        const std::optional<QUrl> folder = VDLNoteUtility::note_folder_url(*note);
        if (!folder)
            continue;
        // A note with an empty zguid falls back to the literal file name "zguid.kelpin" in its
        // folder.
        const QString zguid = note->zguid().isEmpty() ? QStringLiteral("zguid") : note->zguid();
        const QUrl url =
            QUrl::fromLocalFile(folder->toLocalFile() + u'/' + zguid + QStringLiteral(".kelpin"));
        plat::MainQueue::shared().run_on_main([url, note] { (void)open_note_window(url, note); });
    }
}

// Returns the pane, found or new. Null does not always mean failure: it is also returned when a
// detached document without a listed pane was already open and has been brought forward.
std::shared_ptr<QVRDetailDetachedViewController>
VDLDetachedDocument::open_note_window(const QUrl& url, const std::shared_ptr<VDLNote>& note) {
    // Already open in a window of its own: that window comes forward.
    for (const auto& pane : panes())
        if (pane->current_document() && pane->current_document()->fileURL() == url) {
            pane->current_document()->showWindows();
            return pane;
        }
    // Catches documents open in their own window that have no pane in the list. Those not detached
    // are passed over, so a note shown only in the main window still gets a new window.
    for (const auto& listed : plat::DocumentController::shared().documents())
        if (const auto open = std::dynamic_pointer_cast<KLPDocument>(listed);
            open && open->detached() && open->fileURL() == url) {
            open->showWindows();
            return nullptr;
        }
    // Shown in the main window as well: what that editor has not saved yet
    // is written first, so that the window reads every edit. Both editors
    // stay open; their saves settle through the note record.
    for (const auto& pane : QVRDetailViewController::live_panes()) {
        const auto& document = pane->current_document();
        if (document && document->fileURL() == url && document->isDocumentEdited())
            pane->queue_note_update(false);
    }

    plat::Error error;
    const std::shared_ptr<KLPDocument> document =
        KLPDocument::initWithContentsOfURL(url, KLPNotePackage::DocumentType, &error);
    // With a note, the failure is reported against it; without one, there is only the URL's error
    // to log.
    if (!document) {
        if (note)
            (void)QVRDetailViewController::note_open_failed(*note, error);
        else
            QVRLogger::app_log().error(QStringLiteral("note_open ") + error.description);
        return nullptr;
    }
    if (note)
        QVRDetailViewController::name_document(*document, *note);
    // The window and its editor must exist before the pane is built on them. At this point the
    // document is in neither the controller nor the pane list, so force_close() is all the undoing
    // needed.
    if (!document->makeWindowControllers() || !document->main_view_controller()) {
        QVRLogger::app_log().error(QStringLiteral("note_open the note has no window editor"));
        document->force_close();
        return nullptr;
    }
    auto pane = std::make_shared<QVRDetailDetachedViewController>();
    // The note is looked up again in the main context, and doc_note takes that object rather than
    // the caller's. It stays null when the lookup finds no VDLNote, and post_load_interface() then
    // starts no monitor.
    if (note && plat::DataStack::default_stack())
        pane->doc_note = std::dynamic_pointer_cast<VDLNote>(
            plat::DataStack::default_stack()->main_context().existing(note));
    pane->attach_document(document);
    pane->post_load_interface();
    // Document and pane are registered before the window is shown, so from then on a second
    // request for the same URL finds them.
    plat::DocumentController::shared().addDocument(document);
    panes().push_back(pane);
    document->showWindows();
    // Focus is set once the window is shown, so typing goes straight into the note's text.
    if (const auto main = pane->main_view_controller())
        if (const auto text_view = main->main_ns_text_view())
            document->window()->makeFirstResponder(text_view.get());
    return pane;
}
