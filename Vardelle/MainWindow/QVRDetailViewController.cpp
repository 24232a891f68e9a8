/*
 * Runs an editor pane that shows one note at a time: it opens the note's document, embeds the
 * editor, saves after pauses in typing and takes everything down again in close_current_document.
 * An edit ends in update_note_op, after a delay or at once; the document's write posts a
 * notification, and document_written then brings picture, search entry and record up to date.
 * Changes to the stored note come back through the object monitor and can reload the file,
 * recolour or rename the document, or close the pane. Set the current document and the note's
 * monitor before embed_document: it gives up without the first, and the start guard takes the
 * note's id from the second.
 */
#include "Vardelle/MainWindow/QVRDetailViewController.h"

#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Themes/KLPDarkMode.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Documents/DocumentController.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/ListMonitor.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Editor/KLPContentViewController.h"
#include "Vardelle/Editor/KLPLockDocumentController.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/Editor/VDLWindow.h"
#include "Vardelle/MainWindow/VDLNoteRecovery.h"
#include "Vardelle/MainWindow/VDLNoteShowGuard.h"
#include "Vardelle/MainWindow/VDLRollDetailViewController.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/MainWindow/VDLTagLabelSuggestions.h"
#include "Vardelle/Shell/QVRErrorUtility.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/ApplicationErrors.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLColorUtility.h"
#include "Vardelle/Store/VDLInterfaceManager.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLaunchRepair.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteDataOperations.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "Vardelle/ViewKit/ViewPinning.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTime>

#include <algorithm>
#include <atomic>

namespace {

// Names for the pane's delayed main-queue requests. Cancelling by name drops one kind and leaves
// the others waiting; the destructor cancels without a name and so drops them all.
constexpr auto kSave = "update_note_op";
constexpr auto kTitle = "reapply_title_selection";
constexpr auto kThumbnail = "refresh_thumbnail_if_needed";
constexpr auto kGuard = "release_note_guard";

// Keys as the object monitor reports them for a changed note. They must match the record's field
// names, or note_monitor_did_update overlooks the change.
const QLatin1StringView kEditorKey("editor");
const QLatin1StringView kLastEditKey("doc_last_edit_guid");
const QLatin1StringView kToDeleteKey("to_delete");

QVRLogger& log() {
    return QVRLogger::app_log();
}

// Weak references, so that being listed keeps no pane alive. register_remote_apply adds a pane and
// the destructor takes it out; whoever walks the list must expect entries whose pane is gone.
std::vector<std::weak_ptr<QVRDetailViewController>>& registry() {
    static std::vector<std::weak_ptr<QVRDetailViewController>> panes;
    return panes;
}

// Selects the range, takes the typing attributes found there and scrolls it
// into sight.
void select_and_reveal_range(KLPTextViewProtocol& text_view, plat::Range range) {
    text_view.klp_set_selected_range(range);
    // Attributes exist only where there is a character. A range that starts at the end of the
    // text, say location 5 in a text of 5, has none to read, and the typing attributes stay as
    // they were.
    if (const auto storage = text_view.klp_textStorage(); storage && range.location < storage->length())
        text_view.klp_set_typing_attributes(storage->attributesAtIndex(range.location));
    if (const auto ns_view = text_view.klp_ns_text_view())
        ns_view->scrollRangeToVisible(range);
}

// Turns an empty string into "no value", so that the record update can tell a missing id from one
// that is there.
std::optional<QString> non_empty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Goes through a floating-point duration so that fractions such as 0.3 or 0.8 seconds keep their
// value until the cast to the clock's own unit.
plat::Clock::Duration seconds(double value) {
    return std::chrono::duration_cast<plat::Clock::Duration>(std::chrono::duration<double>(value));
}

// The tag labels (kind 0) of the selection state's label monitor, in its order.
QList<std::shared_ptr<VDLLabel>> tag_labels() {
    QList<std::shared_ptr<VDLLabel>> labels;
    const std::shared_ptr<VDLState> state = VDLState::shared();
    // State and monitor may both be missing; the answer is then an empty list, which callers take
    // as "no such label".
    const std::shared_ptr<plat::ListMonitor> monitor = state ? state->monitor_label() : nullptr;
    if (!monitor)
        return labels;
    for (const plat::ObjectPtr& object : monitor->objects())
        if (auto label = std::dynamic_pointer_cast<VDLLabel>(object);
            label && label->label_typex() == int(label_type::generic))
            labels << label;
    return labels;
}

// The last failed open of each note this run, by zguid: what its user was told.
QHash<QString, QString>& open_failures() {
    // Kept in memory for this run. note_open_failed fills in an entry and replaces an older one of
    // the same note; a later successful open_note_document removes it.
    static QHash<QString, QString> failures;
    return failures;
}

// Tag writes of every pane, queued and not yet finished. The main context
// shows the store as of the last finished write (it is brought up to date
// before a write's operation ends), so a note's tags read there are the
// stored ones only while none is on its way.
std::atomic<int> g_tag_writes_in_flight{0};

// Whether storing `names` as the note's tags would change nothing: the
// note's tag labels are named exactly the lower-case names, as
// VDLNoteUtility::set_note_tags leaves them.
bool stored_tags_are(const VDLNote& note, const QStringList& names) {
    // Sets are compared, so order and repeats don't count: the names "Work" and "work" both become
    // "work" and match a note with the single label "work". With no names, a note without tag
    // labels matches.
    QSet<QString> wanted;
    for (const QString& name : names)
        wanted.insert(plat::to_lower(name));
    QSet<QString> stored;
    for (const auto& label : VDLNoteUtility::note_tag_labels(note)) {
        // A label without a name can't be compared; answering false makes the caller write the
        // tags again instead of skipping a write that may be needed.
        if (label->name().isNull())
            return false;
        stored.insert(label->name());
    }
    return stored == wanted;
}

} // namespace

// One set of hooks shared by all panes. A hook may be unset, so refresh_thumbnail and the delayed
// request in prepare_opened_note test theirs before calling it.
QVRDetailSaveHooks& QVRDetailSaveHooks::installed() {
    static QVRDetailSaveHooks hooks;
    return hooks;
}

// The generated id names this pane as an editor. It is stored with each record update, and
// note_monitor_did_update compares it to tell the pane's own saves from those of others.
QVRDetailViewController::QVRDetailViewController()
    : m_detail_queue(std::make_unique<plat::OperationQueue>()), m_editor_guidx(plat::new_uuid_string()) {
    // One operation at a time: record updates and tag writes of this pane don't overlap, so two
    // quick saves can't write the same record side by side.
    m_detail_queue->set_max_concurrent_operation_count(1);
}

QVRDetailViewController::~QVRDetailViewController() {
    assert(plat::MainQueue::is_main_thread() && "editor panes live and die on the main thread");
    plat::MainQueue::shared().cancel_previous_perform_requests(this);
    // Tells the guard that the note was shown if the delayed release hasn't done so yet; the line
    // above has just cancelled that request, so nothing else would.
    release_note_guard();
    if (m_remote_apply_observer)
        plat::NotificationCenter::shared().remove_observer(*m_remote_apply_observer);
    if (m_write_observer)
        plat::NotificationCenter::shared().remove_observer(*m_write_observer);
    close_note_monitor();
    // During destruction a weak reference to this pane may no longer lock, so expired entries are
    // removed along with a match. That also sweeps out leftovers of other panes.
    std::erase_if(registry(), [this](const auto& weak) {
        const auto pane = weak.lock();
        return !pane || pane.get() == this;
    });
}

// Returns owning pointers in a list of its own. A caller can save, close or show alerts while
// walking it, though panes may be registered or destroyed meanwhile.
std::vector<std::shared_ptr<QVRDetailViewController>> QVRDetailViewController::live_panes() {
    std::vector<std::shared_ptr<QVRDetailViewController>> panes;
    for (const auto& weak : registry())
        if (auto pane = weak.lock())
            panes.push_back(std::move(pane));
    return panes;
}

void QVRDetailViewController::post_load_interface() {
    QVRViewController::post_load_interface();
    if (const auto search = VDLInterfaceManager::shared().search_controller())
        search->multi_delegate.add(shared_pane());
    register_remote_apply();
}

// May be called more than once: the pane is listed a single time, and an earlier observer is
// removed before the new one is added, so one notification brings one save.
void QVRDetailViewController::register_remote_apply() {
    if (registry().end() == std::find_if(registry().begin(), registry().end(),
                                         [this](const auto& weak) { return weak.lock().get() == this; }))
        registry().push_back(shared_pane());
    if (m_remote_apply_observer)
        plat::NotificationCenter::shared().remove_observer(*m_remote_apply_observer);
    // The observer holds the pane weakly. An owning pointer here would keep the pane alive through
    // its own observer, and the destructor that removes the observer would never run.
    const std::weak_ptr<QVRDetailViewController> weak = shared_pane();
    m_remote_apply_observer = plat::NotificationCenter::shared().add_observer(
        VDLCloudWillApplyRemoteNoteNotification, [weak](const plat::Notification& notification) {
            if (const auto self = weak.lock())
                self->cloud_will_apply_remote_note(notification.object.to_string());
        });
}

// MARK: Derived values

std::optional<QString> QVRDetailViewController::current_note_zguid() const {
    // Empty when no note is monitored, as with a document that belongs to no note of the library,
    // and also when the note's id is empty. Callers treat both as "no record to touch".
    const std::shared_ptr<VDLNote> note = monitored_note();
    return note ? non_empty(note->zguid()) : std::nullopt;
}

std::shared_ptr<VDLNote> QVRDetailViewController::monitored_note() const {
    return m_current_note_monitor ? std::dynamic_pointer_cast<VDLNote>(m_current_note_monitor->object())
                                  : nullptr;
}

// This and the two lookups below are worked out anew on each call, from the current document down
// to the content controller. They turn null once the document is let go, so teardown code must
// fetch what it needs beforehand.
std::shared_ptr<KLPMacDocumentController> QVRDetailViewController::document_controller() const {
    return m_current_document ? m_current_document->document_controller() : nullptr;
}

std::shared_ptr<KLPMainViewController> QVRDetailViewController::main_view_controller() const {
    const auto controller = document_controller();
    return controller
               ? std::dynamic_pointer_cast<KLPMainViewController>(controller->doc_main_view_controller())
               : nullptr;
}

std::shared_ptr<KLPContentViewController> QVRDetailViewController::content_controller() const {
    const auto main = main_view_controller();
    return main ? main->my_content_view_controller() : nullptr;
}

bool QVRDetailViewController::document_has_unsaved_changes() const {
    return m_current_document && m_current_document->isDocumentEdited();
}

// The value is kept even with no editor shown: embed_document hands it to the next editor, and
// show_save_failure places its notice by it.
void QVRDetailViewController::set_editor_top_inset(double inset) {
    m_editor_top_inset = inset;
    if (const auto main = main_view_controller())
        main->setMain_top_inset(inset);
}

// Replaces the document and the observer of its writes together. The old observer goes first, so a
// late write of the previous document can't be taken for one of the new; passing null just
// detaches the pane.
void QVRDetailViewController::setCurrent_document(std::shared_ptr<KLPDocument> document) {
    if (m_write_observer)
        plat::NotificationCenter::shared().remove_observer(*m_write_observer);
    m_write_observer.reset();
    m_current_document = std::move(document);
    if (!m_current_document)
        return;
    const std::weak_ptr<QVRDetailViewController> weak = shared_pane();
    // Weak as well: the observer must not keep a document alive after the pane has let go of it.
    const std::weak_ptr<KLPDocument> written = m_current_document;
    m_write_observer = plat::NotificationCenter::shared().add_observer(
        VDLDocumentDidWriteNotification, [weak, written](const plat::Notification& notification) {
            const auto self = weak.lock();
            const auto document = written.lock();
            const auto url = notification.object.to_object_as<plat::UrlObject>();
            // Another document of the same file (a script's edit) reports
            // its own save; taking it for ours would queue this pane's older
            // version ids over the record that writer is about to store.
            if (!self || !document || !url)
                return;
            const plat::Value writer = notification.user_info.value(VDLDocumentWriterKey);
            // A notification that names no writer is let through and judged by its URL below. One
            // that names a writer has to name this very document.
            if (!writer.is_null() && writer != plat::Value(KLPDocument::writer_id(document.get())))
                return;
            // The pane may have moved on to another document, or the file to another place, since
            // the observer was added; both are checked again on arrival.
            if (self->current_document() == document && url->url() == document->fileURL())
                self->document_written();
        });
}

// The previous monitor is closed first, even when the new note is null, so monitor_note(nullptr)
// simply stops following. Without a default store the pane follows nothing, and current_note_zguid
// stays empty.
void QVRDetailViewController::monitor_note(const std::shared_ptr<VDLNote>& note) {
    close_note_monitor();
    const std::shared_ptr<plat::DataStack> stack = plat::DataStack::default_stack();
    if (!note || !stack)
        return;
    m_current_note_monitor = stack->monitor_object(note);
    if (m_current_note_monitor)
        m_current_note_monitor->add_observer(shared_pane());
}

// MARK: Opening and closing

std::shared_ptr<KLPDocument> QVRDetailViewController::open_note_document(const VDLNote& note,
                                                                         plat::Error* error) {
    // A note without a document URL gives null and leaves `error` untouched, so a caller can't
    // count on a description in that case.
    const std::optional<QUrl> url = VDLNoteUtility::note_document_url(note);
    if (!url)
        return nullptr;
    if (!QFileInfo::exists(url->toLocalFile())) {
        // Its damaged file was moved aside: a new empty one would show an
        // empty note in its place.
        if (VDLLaunchRepair::was_recovered(note.zguid())) {
            if (error) {
                *error = make_error(generic_error::note_missing_path);
                plat::add_cause(
                    *error, QStringLiteral("Its file couldn't be read and was moved, unchanged, "
                                           "to “%1”")
                                .arg(QDir(VDLLaunchRepair::recovered_folder_path()).filePath(note.zguid())));
            }
            return nullptr;
        }
        // The file is missing but was not moved aside, so an empty document is created for the
        // record and then opened like any other.
        if (auto created = VDLNoteUtility::create_note_document(note, std::nullopt); !created) {
            if (error)
                *error = created.error();
            return nullptr;
        }
    }
    std::shared_ptr<KLPDocument> document =
        KLPDocument::initWithContentsOfURL(*url, KLPNotePackage::DocumentType, error);
    if (!document)
        return nullptr;
    // The note has opened, so what the user was told about an earlier failure no longer holds.
    open_failures().remove(note.zguid());
    name_document(*document, note);
    take_held_text(document);
    document->setDocument_open_close_delegatex(shared_pane());
    std::shared_ptr<plat::Window> window;
    // The view knows its window by plain pointer, while the document wants shared ownership. A
    // view that is in no window yet passes null on.
    if (plat::Window* host = view()->window())
        window = std::dynamic_pointer_cast<plat::Window>(host->shared_from_this());
    document->create_window_controller(window);
    return document;
}

QString QVRDetailViewController::note_open_failed(const VDLNote& note, const plat::Error& error) {
    const QString zguid = note.zguid();
    // Both values go into one arg call, which fills the places in a single pass. A title such as
    // "Save %2" therefore keeps its "%2"; with two chained calls the error text would be put into
    // it.
    QString text = QStringLiteral("“%1” can't be opened: %2")
                       .arg(note.title().isEmpty() ? QStringLiteral("The note") : note.title(),
                            error.description.trimmed());
    // Only a damaged package is moved aside. After other failures the file stays in place, so the
    // same note can be tried again.
    if (KLPBaseDocumentController::is_damaged_package_error(error)) {
        // Moved as the launch repair moves unreadable notes that no list
        // holds; the record stays, and the note opens again with whatever a
        // later sync brings.
        const plat::Result<QString> moved = VDLLaunchRepair::move_to_recovered(zguid);
        text += moved ? QStringLiteral("\n\nIts file was moved, unchanged, to “%1”.").arg(moved.value())
                      : QStringLiteral("\n\nIts file is left as it is (it couldn't be moved aside: %1).")
                            .arg(moved.error().description);
    }
    log().error(QStringLiteral("note_open ") + zguid + QStringLiteral(": ") + text);
    open_failures().insert(zguid, text);
    return text;
}

// Gives a null string when the note has no failed open on record in this run.
QString QVRDetailViewController::last_open_failure(const QString& zguid) {
    return open_failures().value(zguid);
}

// An untitled note leaves the document's name as it is instead of blanking it.
void QVRDetailViewController::name_document(KLPDocument& document, const VDLNote& note) {
    if (const auto& controller = document.document_controller(); controller && !note.title().isEmpty())
        controller->setDoc_name_proxy(note.title());
}

// Expects `document` to be the pane's current document: the wiring uses the argument, but the
// guard at the end looks its controllers up through the current one. Null doesn't mean that
// nothing was attached. If the content controller is missing, the editor's view is already in
// place, and close_current_document takes it out by way of m_embedded.
std::shared_ptr<KLPMainViewController>
QVRDetailViewController::embed_document(const std::shared_ptr<KLPDocument>& document) {
    const auto controller = document ? document->document_controller() : nullptr;
    if (!m_current_document || !controller)
        return nullptr;
    controller->setDoc_editing_delegatex(shared_pane());
    if (auto* window = dynamic_cast<VDLWindow*>(view()->window()))
        window->setDocument_controller_proxy(controller);
    auto main = std::dynamic_pointer_cast<KLPMainViewController>(document->main_view_controller());
    if (!main)
        return nullptr;
    main->setMy_tag_table_view_controller(shared_pane());
    main->setMain_top_inset(m_editor_top_inset);
    addChildViewController(main);
    view()->addSubview(main->view());
    pin_fill(*main->view());
    // Remembered apart from the document so that closing can still remove the view when the
    // document no longer leads to its main controller.
    m_embedded = main;
    const auto content = main->my_content_view_controller();
    if (!content)
        return nullptr;
    content->setContent_editing_delegate(shared_pane());
    controller->post_interface_initialize_mvc(main);
    // Other operations change an open note through its document, and a
    // second editor of the note finds it here instead of opening another.
    plat::DocumentController::shared().addDocument(document);
    // Comes last because the guard needs the content controller's text view, and the note's id
    // from the monitor; if either is missing it does nothing.
    guard_note_showing();
    return main;
}

// Carries the stored colour label over to the document; doc_updated_preference_color_event goes
// the other way. A note without a colour label leaves the document's colour alone.
void QVRDetailViewController::apply_note_color(bool from_sync) {
    const auto controller = document_controller();
    const auto note = monitored_note();
    if (!controller || !note)
        return;
    const std::shared_ptr<VDLColor> label = VDLNoteUtility::color_label_of_note(*note);
    if (!label)
        return;
    // Stops at a colour the document already has. A colour picked in this editor comes back as a
    // label change of the record and must not be applied a second time.
    if (label->code() == controller->doc_color_code())
        return;
    const std::shared_ptr<KLPColorName> color = VDLColorUtility::color_name(*label);
    if (!color)
        return;
    if (from_sync)
        controller->doc_sync_preference_color(color);
    else
        controller->doc_preference_color(color);
}

void QVRDetailViewController::close_note_monitor() {
    // Panes never leave the main thread: a wait for it from elsewhere could
    // deadlock against a main thread that waits for that thread.
    assert(plat::MainQueue::is_main_thread());
    if (!m_current_note_monitor)
        return;
    // The observer is taken off before the monitor is let go, since someone else may still hold
    // the monitor and it would go on reporting to this pane.
    m_current_note_monitor->remove_observer(this);
    m_current_note_monitor.reset();
}

// Takes the pane apart in an order that matters: look up the controllers, save, cut the delegates,
// stop the monitor, remove the views, close the document. It can be called with nothing open, and
// then finds little to do. Saving can end in a modal alert, so the call may not return at once.
void QVRDetailViewController::close_current_document() {
    roll_dekegatex.reset();
    std::shared_ptr<KLPMainViewController> main = m_embedded;
    // Fetched up front because the lookup goes through the current document, while the steps below
    // still need the editor after its delegates are cut.
    const auto content = content_controller();
    release_note_guard();
    if (const auto text_view = content ? content->text_view() : nullptr)
        KLPWebViewTextAttachment::set_text_mode(*text_view, false);
    if (const auto notice = std::exchange(m_text_mode_notice, nullptr))
        notice->removeFromSuperview();
    if (m_current_document) {
        // Pending edits are saved while the editor is still whole; text that
        // cannot be written is kept before the document goes.
        if (m_current_document->isDocumentEdited() && !m_current_document->isClosed() && !update_note_op())
            keep_unsaved_text(m_last_save_error);
        // The delegates are cut after the save, so that what saving reports still reaches the
        // pane, and before force_close, so that closing doesn't call back into a pane that is half
        // taken down.
        m_current_document->setDocument_open_close_delegatex({});
        if (const auto controller = document_controller())
            controller->setDoc_editing_delegatex({});
        // The main controller the document leads to takes precedence over the remembered one;
        // m_embedded serves when the document has none to offer.
        if (const auto shown = main_view_controller()) {
            shown->setMy_tag_table_view_controller({});
            main = shown;
        }
    }
    // The save above has already been tried. A request still waiting would fire later and could
    // meet whatever document the pane shows by then.
    plat::MainQueue::shared().cancel_previous_perform_requests(this, kSave);
    m_save_pending = false;
    if (content) {
        content->setContent_editing_delegate({});
        content->hide_suggestion_window_direct();
    }
    // Must follow the save: document_written takes the note's id from the monitor, and without it
    // the write would leave search entry and record out of date.
    close_note_monitor();
    // The note's attachments can outlive this editor (undo, the closing
    // document): their views and pages go now, so that a page's late
    // message finds no text view that is gone.
    if (const auto text_view = content ? content->text_view() : nullptr)
        KLPTextAttachmentHelper::util_check_delete_attachment_views(*text_view, text_view->klp_full_range());
    if (main) {
        if (main->isViewLoaded())
            main->view()->removeFromSuperview();
        main->removeFromParentViewController();
    }
    m_embedded.reset();
    hide_save_notice();
    // The count belongs to one document. Starting the next at zero makes its first failure bring
    // an alert again.
    m_failed_saves = 0;
    if (m_current_document) {
        // A document whose text could not be written nor copied is held by
        // VDLNoteRecovery; closing lets only this pane go of it.
        m_current_document->force_close();
        // Also removes the write observer. It stays until here so that the save above was still
        // noticed.
        setCurrent_document(nullptr);
    }
}

// Closes the pane's document first, saving what is pending, and the window after it.
void QVRDetailViewController::can_close_document() {
    close_current_document();
    if (plat::Window* window = view()->window())
        window->close();
}

// MARK: Start guard

QString QVRDetailViewController::text_mode_notice_text() {
    return QStringLiteral("Larkspan closed unexpectedly while showing this note last time, so its tables, "
                          "formulas, charts and code are shown as text this once.");
}

// Tells the guard which note is about to be drawn and takes that back once it has been on screen
// for a while. If the program ends in between, the next start finds the note still marked,
// will_show answers true, and its embedded pages are shown as text. An earlier guard of this pane
// is released first.
void QVRDetailViewController::guard_note_showing() {
    release_note_guard();
    const std::optional<QString> zguid = current_note_zguid();
    const auto main = main_view_controller();
    const auto content = content_controller();
    const auto text_view = content ? content->text_view() : nullptr;
    if (!zguid || !main || !text_view)
        return;
    // Kept apart from the monitor so that the release names the note that was announced, even if
    // the pane follows another one by then.
    m_guarded_zguid = zguid;
    if (VDLNoteShowGuard::shared().will_show(*zguid)) {
        log().warn(QStringLiteral("showing as text the note the last run ended on: ") + *zguid);
        KLPWebViewTextAttachment::set_text_mode(*text_view, true);
        // Over the foot of the editor, in the main window and in a note's own.
        if (!m_text_mode_notice) {
            constexpr double height = 40;
            const auto& host = main->view();
            m_text_mode_notice = plat::TextField::labelWithString(text_mode_notice_text());
            m_text_mode_notice->setLineBreakMode(plat::LineBreakMode::WordWrapping);
            m_text_mode_notice->setDrawsBackground(true);
            m_text_mode_notice->setBackgroundColor(plat::Color::srgb(1.0, 0.94, 0.7));
            m_text_mode_notice->setTextColor(plat::Color::white(0.1));
            // Counted from the top edge: in an editor 800 wide and 600 high the strip gets the
            // frame 0, 560, 800, 40. The mask lets the width and the space above it grow, so it
            // stays at the foot when the window is resized.
            m_text_mode_notice->setFrame(
                {0, host->bounds().height() - height, host->bounds().width(), height});
            m_text_mode_notice->setAutoresizingMask(plat::ViewWidthSizable | plat::ViewMinYMargin);
            host->addSubview(m_text_mode_notice);
        }
    }
    // The first drawing and the pages' start lie well within this time.
    const std::weak_ptr<QVRDetailViewController> weak = shared_pane();
    plat::MainQueue::shared().perform_after(this, kGuard, seconds(VDLNoteShowGuard::settle_seconds), [weak] {
        if (const auto self = weak.lock())
            self->release_note_guard();
    });
}

// Reached from the timer, from closing, from the next guard and from the destructor. The exchange
// empties the id, so whichever comes first reports the note as shown and the others do nothing.
void QVRDetailViewController::release_note_guard() {
    plat::MainQueue::shared().cancel_previous_perform_requests(this, kGuard);
    if (const auto zguid = std::exchange(m_guarded_zguid, std::nullopt))
        VDLNoteShowGuard::shared().shown(*zguid);
}

// MARK: Saving

void QVRDetailViewController::content_controller_text_did_change() {
    remember_selection();
    queue_note_update(true);
}

// A counted change can also leave the document unedited, and then there is nothing to write.
void QVRDetailViewController::doc_counted_change_event() {
    if (m_current_document && m_current_document->isDocumentEdited())
        queue_note_update(true);
}

// Writes at once instead of waiting for a pause; a document without edits is left alone.
void QVRDetailViewController::doc_save_pending_edits() {
    if (m_current_document && m_current_document->isDocumentEdited())
        queue_note_update(false);
}

// Stores the note's id together with the range, because the container outlives the note shown
// here. prepare_opened_note uses the range only if the id matches the note it opens.
void QVRDetailViewController::remember_selection() {
    const auto controller = document_controller();
    const auto text_view = controller ? controller->doc_text_view() : nullptr;
    if (!text_view) {
        log().warn(QStringLiteral("content_controller_text_did_change missing text_view"));
        return;
    }
    if (const auto container = roll_dekegatex.lock()) {
        container->my_persistance.zguid = current_note_zguid().value_or(QString());
        container->my_persistance.range = text_view->klp_selected_range();
    }
}

// With `delayed`, each call drops the waiting request and starts the delay again, so writing
// begins once the changes pause. If the delay is d, edits at 0 and d/2 lead to one save at 3d/2.
// Without it the save is done before the call returns, and a failure shows itself through
// show_save_failure.
void QVRDetailViewController::queue_note_update(bool delayed) {
    if (!document_controller()) {
        log().warn(QStringLiteral("content_controller_text_did_change missing document_controller"));
        return;
    }
    if (!delayed) {
        (void)update_note_op();
        return;
    }
    m_save_pending = true;
    plat::MainQueue::shared().cancel_previous_perform_requests(this, kSave);
    const std::weak_ptr<QVRDetailViewController> weak = shared_pane();
    plat::MainQueue::shared().perform_after(this, kSave, seconds(delay_to_update_note), [weak] {
        if (const auto self = weak.lock())
            (void)self->update_note_op();
    });
}

// Title and snippet come from the text in the editor, not from the record, which may still hold
// those of an earlier save. Without a document controller even the editor id stays unset.
VDLUpdateNoteInfo QVRDetailViewController::note_info() const {
    VDLUpdateNoteInfo info;
    const auto controller = document_controller();
    if (!controller)
        return info;
    if (const auto storage = controller->doc_text_storage()) {
        info.title = VDLNoteUtility::note_title_from_text(*storage);
        info.sub_title = VDLNoteUtility::note_snippet_from_text(*storage);
    }
    info.zguid = current_note_zguid();
    info.editor = m_editor_guidx;
    if (const auto doc_info = controller->doc_info()) {
        info.doc_guid = non_empty(doc_info->doc_guid());
        info.web_guid = non_empty(doc_info->doc_web_guid());
    }
    if (const auto preference = controller->doc_preference())
        info.doc_last_edit_guid = non_empty(preference->last_edited_guid());
    return info;
}

// Success also covers "nothing to write" and "note deleted", so an error means exactly one thing:
// the write was tried and failed, and the edits are still only in the editor. Callers that are
// about to drop the document must act on it, as close_current_document does with
// keep_unsaved_text.
plat::Result<void> QVRDetailViewController::update_note_op() {
    m_save_pending = false;
    // This attempt stands in for the waiting one; otherwise the delayed request would run soon
    // after it for the same edits.
    plat::MainQueue::shared().cancel_previous_perform_requests(this, kSave);
    if (!m_current_document || m_current_document->isClosed() || !m_current_document->isDocumentEdited())
        return {};
    // A note deleted for good is never written again: its folder is gone or
    // going, and sync would take the write for a new version.
    if (note_deleted_for_good()) {
        // Marks the document as unedited, so that neither the next pause nor closing takes up the
        // edits of the deleted note again.
        m_current_document->updateChangeCount(plat::DocumentChangeType::ChangeCleared);
        return {};
    }
    // The index, record, picture and sync follow from the document's write
    // notification (document_written), which only a successful write posts.
    plat::Error error;
    if (!m_current_document->saveDocument(&error)) {
        // The edits stay in the editor and the document stays edited, so the
        // next pause or the close tries again.
        show_save_failure(error);
        return error;
    }
    if (m_failed_saves > 0)
        log().info(QStringLiteral("note saved after ") + QString::number(m_failed_saves) +
                   QStringLiteral(" failed attempts"));
    // Ends the run of failures: the next failed save counts as a first one and brings an alert.
    m_failed_saves = 0;
    hide_save_notice();
    // Room again: text held from other notes gets its chance too.
    if (VDLNoteRecovery::held_count() > 0)
        (void)VDLNoteRecovery::retry_held();
    return {};
}

// Counts the failures in a row and keeps the error text. close_current_document and
// settle_all_before_quit pass that text on as the reason, so it must be set before update_note_op
// returns its error.
void QVRDetailViewController::show_save_failure(const plat::Error& error) {
    ++m_failed_saves;
    m_last_save_error = error.description;
    log().error(QStringLiteral("note not saved (attempt ") + QString::number(m_failed_saves) +
                QStringLiteral("): ") + error.description);
    // An alert for the first failure of a run; a full disk must not bring
    // one at every pause in typing. Every attempt after it shows in the
    // notice over the editor.
    if (m_failed_saves == 1)
        QVRErrorUtility::report(error, shared_pane());
    // A pane whose view isn't loaded has no place for the notice; the count, the log entry and the
    // alert have been dealt with by then.
    if (!isViewLoaded())
        return;
    if (!m_save_notice) {
        m_save_notice = plat::TextField::labelWithString(QString());
        m_save_notice->setDrawsBackground(true);
        m_save_notice->setBackgroundColor(plat::Color::srgb(0.99, 0.87, 0.45, 1));
        m_save_notice->setTextColor(plat::Color::srgb(0.2, 0.12, 0, 1));
    }
    // The label is made once and used again. It is added and pinned only when it isn't in this
    // view already, so repeated failures don't pile up constraints.
    if (m_save_notice->superview() != view().get()) {
        view()->addSubview(m_save_notice);
        pin_left(*m_save_notice, 0);
        pin_right(*m_save_notice, 0);
        pin_top(*m_save_notice, m_editor_top_inset);
    }
    // After the third failure in a row it reads "Not saved: …  — 3 attempts, the last at 14:05:09.
    // The text stays here until it can be written."
    m_save_notice->setStringValue(
        QStringLiteral("Not saved: ") + error.description + QStringLiteral(" — ") +
        (m_failed_saves == 1 ? QStringLiteral("1 attempt")
                             : QString::number(m_failed_saves) + QStringLiteral(" attempts")) +
        QStringLiteral(", the last at ") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
        QStringLiteral(". The text stays here until it can be written."));
    m_save_notice->setHidden(false);
}

void QVRDetailViewController::hide_save_notice() {
    // Clears the reason as well as the notice, so keep_unsaved_text has to get its reason before
    // this runs; closing keeps to that order.
    m_last_save_error.clear();
    if (m_save_notice)
        m_save_notice->setHidden(true);
}

// Last resort for a text whose save has failed; what the user is told depends on how far
// VDLNoteRecovery got. Saved after all: nothing. Copy kept: an alert naming the folder, also when
// quitting. Held in memory: an alert, unless the program is quitting. The title is taken from the
// text itself, since the record may have an older one or none.
void QVRDetailViewController::keep_unsaved_text(const QString& reason, bool quitting) {
    const auto controller = document_controller();
    const auto storage = controller ? controller->doc_text_storage() : nullptr;
    const QString title = storage ? VDLNoteUtility::note_title_from_text(*storage) : QString();
    const QString zguid = current_note_zguid().value_or(QString());
    plat::Alert alert;
    alert.setAlertStyle(plat::Alert::Style::Warning);
    switch (VDLNoteRecovery::keep_unsaved(m_current_document, zguid, title, reason)) {
    case VDLNoteRecovery::Outcome::saved:
        return;
    case VDLNoteRecovery::Outcome::kept:
        alert.setMessageText(QStringLiteral("“%1” could not be saved").arg(title));
        alert.setInformativeText(reason +
                                 QStringLiteral("\n\nA copy of its text was kept in the recovery folder (") +
                                 VDLNoteRecovery::recovery_folder() +
                                 QStringLiteral("); it is offered back when the program starts again."));
        break;
    case VDLNoteRecovery::Outcome::held:
        // "Kept while the program runs" would be no help to someone who is quitting.
        // settle_all_before_quit tries the held texts once more and counts what remains.
        if (quitting)
            return;
        alert.setMessageText(QStringLiteral("“%1” could not be saved, nor a copy of it kept").arg(title));
        alert.setInformativeText(reason +
                                 QStringLiteral("\n\nIts text is kept while the program runs: select the "
                                                "note again to go on with it, and make room or make the "
                                                "notes folder writable so that it can be written."));
        break;
    }
    (void)alert.runModal();
}

// Gives a text that an earlier close could not write back to the newly opened document of the same
// file. Either the held document can be written now and the new one reads the file again, or its
// text is copied into the new editor. Without a held text the document stays as it was read.
void QVRDetailViewController::take_held_text(const std::shared_ptr<KLPDocument>& document) {
    const auto controller = document ? document->document_controller() : nullptr;
    const auto held = controller ? VDLNoteRecovery::take_held(document->fileURL()) : nullptr;
    if (!held)
        return;
    // Room again: written now, the file is read again with the text.
    plat::Error error;
    if (held->saveDocument(&error)) {
        if (!document->revertToContentsOfURL(document->fileURL(), KLPNotePackage::DocumentType, &error))
            log().error(QStringLiteral("held text: reread ") + error.description);
        return;
    }
    // Still no room: the editor takes the held text, unsaved, and tries
    // again at the next pause or close.
    const auto held_storage =
        held->document_controller() ? held->document_controller()->doc_text_storage() : nullptr;
    if (!held_storage)
        return;
    // A storage of its own, built from the characters and attributes of the held one, so the
    // editor doesn't share its text with a document that is about to go.
    auto storage =
        std::make_shared<plat::TextStorage>(static_cast<const plat::AttributedString&>(*held_storage));
    controller->doc_assign_text_storage(storage);
    // Follows the assignment and asks for the storage again, so that the datasets are built from
    // the text the document now has and not from what was read from the file.
    controller->rebuild_datasets(controller->doc_text_storage());
    controller->document_update_last_edit();
    log().warn(QStringLiteral("held text given back to the editor of ") + document->fileURL().toLocalFile());
}

// Saves the edited documents of the live panes, falls back on keep_unsaved_text where that fails,
// and then gives the held texts a last try. Returns how many are still held in memory alone, and
// so would be lost by quitting; 0 means none.
std::size_t QVRDetailViewController::settle_all_before_quit() {
    for (const auto& pane : live_panes()) {
        const auto& document = pane->current_document();
        if (!document || document->isClosed() || !document->isDocumentEdited())
            continue;
        if (!pane->update_note_op())
            pane->keep_unsaved_text(pane->m_last_save_error, true);
    }
    const std::size_t still = VDLNoteRecovery::retry_held();
    if (still > 0)
        log().error(QString::number(still) +
                    QStringLiteral(" notes could be neither saved nor kept at quit"));
    return still;
}

void QVRDetailViewController::document_written() {
    // Taken once, so that search entry and record get the same title and snippet even if typing
    // goes on before the queued operation runs.
    const VDLUpdateNoteInfo info = note_info();
    refresh_thumbnail();
    save_search_entry(info);
    // A document that is no note of the library (the sample document) has
    // no record to update.
    if (!info.zguid)
        return;
    // The record is updated on the pane's own queue, after the file has been written. It carries
    // this pane's editor id and the document's version id, by which the monitor later recognises
    // the pane's own save and doesn't read the file again.
    auto op = std::make_shared<VDLCRUDNoteDataOperation>();
    op->crud_typex = crud_type::updatex;
    op->note_zguid = info.zguid;
    op->note_title = info.title;
    op->note_snippet = info.sub_title;
    op->editor = info.editor;
    op->doc_guid = info.doc_guid;
    op->web_guid = info.web_guid;
    op->doc_last_edit_guid = info.doc_last_edit_guid;
    // Captures nothing of the pane, since the operation may end after the pane is gone.
    op->set_end_block([](QVRBaseOperation& done) {
        if (const auto failed = done.error())
            QVRLogger::app_log().error(QStringLiteral("note record not updated: ") + failed->description);
    });
    m_detail_queue->add_operation(op);
}

void QVRDetailViewController::save_search_entry(const VDLUpdateNoteInfo& info) {
    const auto controller = document_controller();
    const auto storage = controller ? controller->doc_text_storage() : nullptr;
    if (!storage)
        return;
    if (!info.zguid) {
        log().error(QStringLiteral("save_search ") +
                    make_error(generic_error::note_missing_zguid).description);
        return;
    }
    // Title and snippet of the text just saved: the record gets them later,
    // and a search by the new title must find the note now.
    const NoteSearchIndexed row(*info.zguid, info.title.value_or(QString()),
                                info.sub_title.value_or(QString()), storage->string());
    // Without an open search database the entry is skipped; the save itself doesn't depend on it.
    if (VDLSearchEngine::shared().search_db())
        VDLSearchEngine::shared().add_to_search_index(row, [](const std::optional<plat::Error>& failed) {
            if (failed)
                QVRLogger::app_log().error(QStringLiteral("save_search ") + failed->description);
        });
}

// Picks the picture for the note: the first image if it has data, otherwise the first table,
// otherwise none. What was drawn last is remembered, as an attachment or as a key, so that saving
// after mere typing doesn't draw the same picture again. Taking one path clears the memory of the
// other, so going back from a table to an image draws anew.
void QVRDetailViewController::refresh_thumbnail() {
    const auto& write = QVRDetailSaveHooks::installed().write_thumbnail;
    const std::optional<QString> zguid = current_note_zguid();
    const auto controller = document_controller();
    const auto storage = controller ? controller->doc_text_storage() : nullptr;
    if (!write || !zguid || !storage)
        return;
    const QString folder = VDLNoteUtility::note_folder_path(*zguid);
    if (folder.isEmpty())
        return;
    // Checked on disk each time: if the picture file has vanished, it is drawn again even though
    // the remembered image or table is the same.
    const bool drawn = QFileInfo::exists(QDir(folder).filePath(QStringLiteral("thumb.png")));
    const auto content = content_controller();
    const bool dark = content ? content->content_dark_mode() : KLPDarkMode::shared().dark_mode();

    const auto images = controller->doc_image_attachments();
    const std::shared_ptr<KLPImageTextAttachment> image = images.isEmpty() ? nullptr : images.first();
    const auto wrapper = image ? image->klp_file_wrapper() : nullptr;
    // An image without file data can't serve as the picture, so the note is treated as if it had
    // none and a table gets its turn.
    if (wrapper && wrapper->is_regular_file() && !wrapper->regular_file_contents().isEmpty()) {
        m_last_table_thumb_key.reset();
        if (m_last_image_attachment.lock() == image && drawn)
            return;
        m_last_image_attachment = image;
        // A failed write forgets the image, so that the next save tries again instead of taking
        // the picture for done.
        if (!write(*zguid, image, nullptr, dark))
            m_last_image_attachment.reset();
        return;
    }
    m_last_image_attachment.reset();

    std::shared_ptr<KLPSimpleTableViewTextAttachment> table;
    storage->enumerateAttribute(plat::AttributeKey::Attachment, {0, storage->length()}, 0,
                                [&](const plat::Value& value, plat::Range, bool& stop) {
                                    // The assignment inside the condition is meant: the search
                                    // ends at the first table, and other attachments leave `table`
                                    // null for the check after it.
                                    if ((table = value.to_object_as<KLPSimpleTableViewTextAttachment>()))
                                        stop = true;
                                });
    if (table) {
        // The appearance is part of the key: a table drawn as "guid|light" doesn't match
        // "guid|dark", so it is drawn again at the first save after a change of mode.
        const QString key =
            table->klp_attachment_guid() + (dark ? QStringLiteral("|dark") : QStringLiteral("|light"));
        if (m_last_table_thumb_key == key && drawn)
            return;
        // Cleared before the write and set after it, so a failed write leaves no key behind and
        // the next save tries again.
        m_last_table_thumb_key.reset();
        if (write(*zguid, table, controller->doc_preference(), dark))
            m_last_table_thumb_key = key;
        return;
    }
    m_last_table_thumb_key.reset();
    // Neither image nor table: a picture drawn before goes.
    if (drawn)
        (void)write(*zguid, nullptr, nullptr, dark);
}

// MARK: Store changes

void QVRDetailViewController::object_did_update(plat::ObjectMonitor&, const plat::ObjectPtr& object,
                                                const QSet<QString>& changed_keys) {
    if (const auto note = std::dynamic_pointer_cast<VDLNote>(object))
        note_monitor_did_update(*note, changed_keys);
}

void QVRDetailViewController::object_did_delete(plat::ObjectMonitor&, const plat::ObjectPtr&) {
    note_was_deleted();
}

// Either sign is enough: the record has gone from the store, or it is still there with its
// to_delete mark above 0.
bool QVRDetailViewController::note_deleted_for_good() const {
    if (m_current_note_monitor && m_current_note_monitor->is_deleted())
        return true;
    const auto note = monitored_note();
    return note && note->to_delete() > 0;
}

void QVRDetailViewController::let_go_of_deleted_note() {
    log().info(QStringLiteral("editor let go of a note deleted for good: ") +
               current_note_zguid().value_or(QString()));
    // Without this, closing would find an edited document and try to save or keep the text of a
    // note that is meant to be gone.
    if (m_current_document)
        m_current_document->updateChangeCount(plat::DocumentChangeType::ChangeCleared);
    close_current_document();
}

void QVRDetailViewController::note_was_deleted() {
    // Roll and note are fetched before letting go, because closing resets the one and stops the
    // monitor that leads to the other. Afterwards there would be nobody to tell and nothing to
    // name.
    const auto roll = roll_dekegatex.lock();
    const auto note = monitored_note();
    let_go_of_deleted_note();
    if (roll)
        roll->pane_lost_note(shared_pane(), note);
}

void QVRDetailViewController::note_monitor_did_update(const VDLNote& note,
                                                      const QSet<QString>& changed_keys) {
    // Deletion is dealt with first and ends the call: the document is closed by then, and the
    // steps below would work on an editor that has been let go.
    if (changed_keys.contains(kToDeleteKey) && note.to_delete() > 0) {
        note_was_deleted();
        return;
    }
    // Whether the file holds another version is read from the version ids,
    // not from which keys changed: another editor's first save changes
    // "editor" too, and must still reach this one.
    const auto controller = document_controller();
    if (changed_keys.contains(kLastEditKey) && controller && m_current_document) {
        const QString stored = note.doc_last_edit_guid();
        const auto preference = controller->doc_preference();
        const QString mine = preference ? preference->last_edited_guid() : QString();
        // Three conditions for reading the file again: the record has a version id, it differs
        // from the one in this document, and another editor stored it. If this pane saves version
        // A and then B, the record may report A while the document is at B; the ids differ, but
        // the editor is this pane, so its newer text isn't replaced.
        if (!stored.isEmpty() && stored != mine && note.editor() != m_editor_guidx) {
            if (m_current_document->isDocumentEdited()) {
                // Reloading would throw the user's typing away; it is saved
                // at the next pause instead.
                log().warn(QStringLiteral("editor_guid kept unsaved edits over a newer file"));
            } else if (m_current_document->fileURL().isEmpty()) {
                log().warn(QStringLiteral("editor_guid missing fileURL"));
                return;
            } else {
                // Lock state and password are copied out before the file is read again, because
                // afterwards the controller answers with those of the new file. The lock
                // controller needs the old values to compare with.
                const auto read_before = controller->doc_info();
                const bool was_locked = read_before && read_before->locked();
                const QString lock_pass_before = read_before ? read_before->lock_pass() : QString();
                plat::Error error;
                if (!m_current_document->revertToContentsOfURL(m_current_document->fileURL(),
                                                               KLPNotePackage::DocumentType, &error))
                    log().error(QStringLiteral("editor_guid ") + error.description);
                else if (const auto lock = std::dynamic_pointer_cast<KLPLockDocumentController>(
                             controller->my_lock_controller()))
                    lock->lock_read_again(was_locked, lock_pass_before);
            }
        }
    }
    // The title follows every save, this pane's own among them (a new
    // note's first save takes it over and names it at once).
    if (changed_keys.contains(QStringLiteral("title")) && controller && !note.title().isEmpty()) {
        controller->setDoc_name_proxy(note.title());
        // The note's own window, or the main window that holds this pane.
        const auto own = m_current_document ? m_current_document->window() : nullptr;
        if (plat::Window* window = own ? own.get() : isViewLoaded() ? view()->window() : nullptr)
            window->setTitle(note.title());
    }
    // An editor taking the note over (this pane's own saves among them)
    // changes nothing else here.
    if (changed_keys.contains(kEditorKey))
        return;
    if (changed_keys.contains(QStringLiteral("labels")))
        apply_note_color(false);
}

// Pending edits of the note are written before this returns, so they are in the file when the
// announced remote version is applied. Notes other than the one shown are ignored, and an empty id
// matches none.
void QVRDetailViewController::cloud_will_apply_remote_note(const QString& zguid) {
    if (zguid.isEmpty() || current_note_zguid() != zguid)
        return;
    if (m_current_document && m_current_document->isDocumentEdited())
        queue_note_update(false);
}

// MARK: Editor answers

std::optional<QList<std::shared_ptr<KLPSuggestionObject>>>
QVRDetailViewController::alternative_suggestion_objects(const QString& text) {
    return VDLTagLabelSuggestions::alternative_suggestion_objects(text, VDLState::shared().get());
}

// Expects the name in lower case and without "#", as content_tag_clicked prepares it; anything
// else matches no label. The first match in the monitor's order is selected, as if the user had
// picked it.
bool QVRDetailViewController::select_tag_label(const QString& name) {
    const std::shared_ptr<VDLState> state = VDLState::shared();
    if (!state)
        return false;
    for (const auto& label : tag_labels())
        if (label->name().toLower() == name) {
            state->set_selected_label(label, change_event_type::user);
            return true;
        }
    return false;
}

// "#Work " becomes "Work ", then "work"; a lone "#" leaves nothing and is ignored. If no label has
// that name yet, the note's tags are stored and the selection is tried again while the label list
// catches up.
void QVRDetailViewController::content_tag_clicked(const QString& tag) {
    QString name = tag.startsWith(u'#') ? tag.mid(1) : tag;
    name = name.toLower().trimmed();
    if (name.isEmpty())
        return;
    // Called before the lookup, so the detached pane can react to the click even if the label
    // turns up only on a later try.
    tag_click_will_select();
    if (select_tag_label(name))
        return;
    log().verbose(QStringLiteral("tag click: label ") + name +
                  QStringLiteral(" not found yet, refreshing the note's tags"));
    tag_refresh_data();
    retry_tag_selection(name, tag_retry_attempts);
}

// Waits first and looks afterwards. With 2 attempts it waits, looks, waits, looks, and then gives
// up with a warning. The waits aren't filed under the pane, so closing the note doesn't stop them;
// they end with a match, with the last attempt or when the pane is gone.
void QVRDetailViewController::retry_tag_selection(const QString& name, int attempts) {
    if (attempts <= 0) {
        log().warn(QStringLiteral("tag click: label ") + name + QStringLiteral(" never appeared"));
        return;
    }
    const std::weak_ptr<QVRDetailViewController> weak = shared_pane();
    plat::MainQueue::shared().after(seconds(tag_retry_seconds), [weak, name, attempts] {
        if (const auto self = weak.lock(); self && !self->select_tag_label(name))
            self->retry_tag_selection(name, attempts - 1);
    });
}

void QVRDetailViewController::tag_refresh_data() {
    const std::shared_ptr<VDLNote> note = monitored_note();
    if (!note) {
        log().warn(QStringLiteral("tag_refresh_data missing note"));
        return;
    }
    const auto controller = document_controller();
    if (!controller) {
        log().warn(QStringLiteral("tag_refresh_data missing u_tags"));
        return;
    }
    // Tag names in the text carry a leading sign that the labels don't have, so the first
    // character is cut off: "#work" gives "work".
    QStringList names;
    for (const auto& tag : controller->doc_unique_tags())
        if (tag && !tag->name().isEmpty())
            names << tag->name().mid(1);
    // Every note opened comes here: most already have these tags stored,
    // and a write transaction that changes nothing is left out.
    if (g_tag_writes_in_flight.load() == 0 && stored_tags_are(*note, names))
        return;
    auto op = std::make_shared<VDLCRUDNoteLabelDataOperation>();
    op->note_zguid = current_note_zguid();
    op->tags = names;
    // Raised before the operation is queued, so that one that ends at once can't take the count
    // below zero. While it is above zero, tag_refresh_data doesn't trust the stored tags and
    // writes regardless.
    ++g_tag_writes_in_flight;
    op->set_end_block([](QVRBaseOperation&) { --g_tag_writes_in_flight; });
    m_detail_queue->add_operation(op);
}

// Stores a colour chosen in the document with the note. A document that belongs to no monitored
// note has nowhere to store it.
void QVRDetailViewController::doc_updated_preference_color_event(
    const std::shared_ptr<const KLPColorName>& color) {
    const auto note = monitored_note();
    if (!note || !color)
        return;
    VDLActionManager::shared().set_notes_color(QList<std::shared_ptr<VDLNote>>{note}, color);
}

// MARK: Search

void QVRDetailViewController::search_cleared() {
    if (const auto content = content_controller())
        content->clean_search();
}

void QVRDetailViewController::search_results(const std::shared_ptr<VDLSearchInfo>&) {
    const auto search = VDLInterfaceManager::shared().search_controller();
    // Works from the search controller's current search and not from the results passed in, so
    // results that arrive after the search was cleared mark nothing in the text.
    if (!search || !search->current_search_info)
        return;
    if (const auto content = content_controller())
        content->activate_search(search->current_search_info->search);
}

// MARK: A freshly opened note

void QVRDetailViewController::prepare_opened_note() {
    const auto note = monitored_note();
    const auto content = content_controller();
    if (!note || !content)
        return;
    if (note->is_new()) {
        const std::optional<plat::Date> created = VDLActionManager::shared().last_new_note_for_editor();
        // Without a creation time the age is set to 1e9 seconds, far beyond the limit. A note made
        // 3 seconds ago gets focus and a selected title; one made 10 or more seconds ago, or
        // seemingly in the future after a clock change, doesn't take the focus.
        const double age = created ? plat::Date::now().seconds_since(*created) : 1e9;
        if (age >= 0 && age < 10.0) {
            content->focus_controller_now();
            select_new_note_title();
            log().verbose(QStringLiteral("new note: creation -> editor first responder ") +
                          QString::number(qint64(age * 1000)) + QStringLiteral(" ms"));
        }
    }
    const auto text_view = content->text_view();
    if (const auto container = roll_dekegatex.lock();
        container && text_view && container->my_persistance.zguid == note->zguid()) {
        // The text may have become shorter since the range was remembered, so it is cut to what is
        // there now.
        const plat::Range range = text_view->klp_cap_range(container->my_persistance.range);
        text_view->klp_set_selected_range(range);
        if (const auto ns_view = text_view->klp_ns_text_view())
            ns_view->scrollRangeToVisible(range);
    }
    if (const auto search = VDLInterfaceManager::shared().search_controller();
        search && search->current_search_info)
        content->activate_search(search->current_search_info->search);
    // Enters this pane as the note's editor. The monitor reports that as a change of "editor",
    // which note_monitor_did_update passes over.
    VDLActionManager::shared().set_note_editor_guid(note, m_editor_guidx);

    const std::weak_ptr<QVRDetailViewController> weak = shared_pane();
    // Left until the editor has had time to appear. The note is looked up when the request runs,
    // so it concerns whichever note the pane shows by then.
    plat::MainQueue::shared().perform_after(this, kThumbnail, seconds(0.8), [weak] {
        const auto self = weak.lock();
        const auto& refresh = QVRDetailSaveHooks::installed().refresh_thumbnail_if_needed;
        const std::optional<QString> zguid = self ? self->current_note_zguid() : std::nullopt;
        if (!refresh || !zguid)
            return;
        const auto content = self->content_controller();
        (void)refresh(*zguid, content ? content->content_dark_mode() : KLPDarkMode::shared().dark_mode());
    });
}

// Finds the part of the first line to select as title, without white space at its ends and without
// leading attachments. In "\t Plan  \nrest" the line ends at 8; trimming moves the end to 6 and
// the start to 2, which gives location 2, length 4. An empty text or a blank first line gives
// nothing.
std::optional<plat::Range>
QVRDetailViewController::first_line_title_range(const plat::AttributedString& text) {
    const QString string = text.string();
    if (string.isEmpty())
        return std::nullopt;
    qsizetype end = string.indexOf(u'\n');
    if (end < 0)
        end = string.size();
    while (end > 0) {
        const QChar c = string.at(end - 1);
        // Half of a surrogate pair isn't a character that could be judged as a space; it ends the
        // trimming, so an emoji at the end of the title stays whole.
        if (c.isSurrogate() || !c.isSpace())
            break;
        --end;
    }
    if (end == 0)
        return std::nullopt;
    qsizetype start = 0;
    while (start < end) {
        const QChar c = string.at(start);
        // 0xFFFC is the character that stands for an attachment in the text. A first line with
        // nothing but an image is used up here, start meets end, and no title is selected.
        if (c == u'\t' || c == u' ' || c == QChar(0xFFFC))
            ++start;
        else
            break;
    }
    if (start >= end)
        return std::nullopt;
    return plat::Range{start, end - start};
}

void QVRDetailViewController::select_new_note_title() {
    const auto content = content_controller();
    const auto text_view = content ? content->text_view() : nullptr;
    const auto storage = text_view ? text_view->klp_textStorage() : nullptr;
    if (!storage)
        return;
    const std::optional<plat::Range> range = first_line_title_range(*storage);
    if (!range)
        return;
    select_and_reveal_range(*text_view, *range);
    // While the editor settles it may put the caret back to the start or
    // the end: the title is looked at again three times.
    const std::weak_ptr<QVRDetailViewController> weak = shared_pane();
    const std::weak_ptr<KLPTextViewProtocol> weak_view = text_view;
    // Note and text are remembered as they are now. The later checks compare against them and
    // leave the selection alone once the user has typed or another note is shown.
    const std::optional<QString> zguid = current_note_zguid();
    const QString text = storage->string();
    for (const double delay : {0.0, 0.3, 0.8})
        plat::MainQueue::shared().perform_after(
            this, kTitle, seconds(delay), [weak, weak_view, zguid, text, range = *range] {
                if (const auto self = weak.lock())
                    self->reapply_title_selection(zguid, weak_view.lock(), text, range);
            });
}

void QVRDetailViewController::reapply_title_selection(const std::optional<QString>& zguid,
                                                      const std::shared_ptr<KLPTextViewProtocol>& text_view,
                                                      const QString& text, plat::Range range) {
    const auto document = document_controller();
    const auto storage = text_view ? text_view->klp_textStorage() : nullptr;
    // A changed note, text view or text means that the remembered range may point at something
    // else, so nothing is selected.
    if (!storage || current_note_zguid() != zguid || !document || document->doc_text_view() != text_view ||
        storage->string() != text)
        return;
    const auto ns_view = text_view->klp_ns_text_view();
    const auto window = ns_view ? ns_view->window() : nullptr;
    // Only a text view that has the keyboard focus is touched; the user may have gone on to the
    // list or the search field.
    if (!window || window->firstResponder() != ns_view.get())
        return;
    // Steps in only where the caret looks reset: nothing selected, and the caret at the very start
    // or end. In a text of 10 characters a caret at 0 or 10 brings the title selection back, while
    // a caret at 6 or a selection made by the user is kept.
    const plat::Range current = text_view->klp_selected_range();
    if (current == range || current.length != 0 ||
        (current.location != 0 && current.location < storage->length()))
        return;
    log().verbose(QStringLiteral("new note: title selection applied again (the caret was reset to ") +
                  QString::number(current.location) + u')');
    select_and_reveal_range(*text_view, range);
}
