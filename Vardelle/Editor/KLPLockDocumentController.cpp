#include "Vardelle/Editor/KLPLockDocumentController.h"

#include "Orvane/Core/Actions/KLPActionObject.h"
#include "Orvane/Core/Actions/KLPActionSelector.h"
#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Documents/Document.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/MemberAction.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/TextField.h"
#include "Vardelle/Documents/KLPBaseDocumentController.h"
#include "Vardelle/Editor/KLPContentViewController.h"
#include "Vardelle/Editor/KLPCoverLockViewController.h"
#include "Vardelle/Editor/KLPCreateLockViewController.h"
#include "Vardelle/Editor/KLPLockPassword.h"
#include "Vardelle/Editor/KLPMainViewController.h"
#include "Vardelle/Editor/KLPUpdateLockViewController.h"

#include <QFileInfo>

KLPLockDocumentController::KLPLockDocumentController() = default;
KLPLockDocumentController::~KLPLockDocumentController() {
    for (const auto& observer : {m_file_lock_observer, m_password_lock_observer})
        if (observer)
            plat::NotificationCenter::shared().remove_observer(*observer);
}

namespace {

// Posted after a note's file was locked or unlocked; object: the file's
// path, so that every editor of the note follows.
const QString kFileLockChanged = QStringLiteral("KLPDocumentFileLockChanged");
// Posted after a note's password lock was set, changed or removed in one of
// its editors; object: the file's path; user info: the record's new
// "locked" and "lock_pass", and "cover" when the note was covered. A note
// open in the main window and in a window of its own has a document, and a
// record, in each: every other editor of the note takes the new state into
// its record (so that its next save keeps the lock) and covers or uncovers
// the note with it.
const QString kPasswordLockChanged = QStringLiteral("KLPDocumentPasswordLockChanged");
const QString kLockedKey = QStringLiteral("locked");
const QString kLockPassKey = QStringLiteral("lock_pass");
const QString kCoverKey = QStringLiteral("cover");

// The path that names the note of `controller`'s document; empty without a file.
QString note_path(const std::shared_ptr<KLPBaseDocumentControllerProtocol>& controller) {
    const auto document = controller ? controller->document() : nullptr;
    return document ? document->fileURL().toLocalFile() : QString();
}

} // namespace

std::shared_ptr<KLPLockDocumentControllerProtocol>
KLPLockDocumentController::make(const std::shared_ptr<KLPDocumentControllerProtocol>& document_controller) {
    std::shared_ptr<KLPLockDocumentController> controller(new KLPLockDocumentController());
    controller->m_document_controller_proxy = document_controller;
    const std::weak_ptr<KLPLockDocumentController> weak = controller;
    const auto bind = [&](KLPSelector selector,
                          void (KLPLockDocumentController::*method)(plat::UserInterfaceItem*)) {
        controller->add_action(klp_selector_action(selector), plat::member_action(weak, method));
    };
    bind(KLPSelector::doc_lock, &KLPLockDocumentController::doc_lock);
    bind(KLPSelector::doc_unlock, &KLPLockDocumentController::doc_unlock);
    bind(KLPSelector::doc_edit_lock, &KLPLockDocumentController::doc_edit_lock);
    bind(KLPSelector::doc_remove_lock, &KLPLockDocumentController::doc_remove_lock);
    bind(KLPSelector::doc_read_only, &KLPLockDocumentController::doc_read_only);
    bind(KLPSelector::doc_read_write, &KLPLockDocumentController::doc_read_write);
    controller->m_file_lock_observer = plat::NotificationCenter::shared().add_observer(
        kFileLockChanged, [weak](const plat::Notification& notification) {
            const auto self = weak.lock();
            const auto proxy = self ? self->document_controller_proxy() : nullptr;
            const auto document = proxy ? proxy->document() : nullptr;
            if (document && document->fileURL().toLocalFile() == notification.object.to_string())
                self->apply_file_lock();
        });
    controller->m_password_lock_observer = plat::NotificationCenter::shared().add_observer(
        kPasswordLockChanged, [weak](const plat::Notification& notification) {
            const auto self = weak.lock();
            if (!self || self->m_publishing)
                return;
            const QString path = note_path(self->document_controller_proxy());
            if (path.isEmpty() || path != notification.object.to_string())
                return;
            const plat::ValueMap& state = notification.user_info;
            self->take_lock_state(state.value(kLockedKey).to_bool(), state.value(kLockPassKey).to_string(),
                                  state.value(kCoverKey).to_bool());
        });
    return controller;
}

std::shared_ptr<KLPDocumentPiecesProtocol> KLPLockDocumentController::pieces() const {
    return klp_role<KLPDocumentPiecesProtocol>(document_controller_proxy());
}

std::shared_ptr<KLPInfoObject> KLPLockDocumentController::info() const {
    const auto note = pieces();
    return note ? note->doc_info() : nullptr;
}

const std::shared_ptr<KLPLockAttempts>& KLPLockDocumentController::attempts() {
    // Looked up on first use: the record's doc_guid is the file's only once
    // the document was read.
    if (!m_attempts) {
        const auto record = info();
        m_attempts = KLPLockAttempts::for_note(record ? record->doc_guid() : QString());
    }
    return m_attempts;
}

bool KLPLockDocumentController::doc_is_locked() const {
    const auto record = info();
    return record && record->locked();
}

void KLPLockDocumentController::post_lock_interface_initialize(
    const std::shared_ptr<KLPMainViewControllerProtocol>& controller) {
    m_main_view_controller = std::dynamic_pointer_cast<KLPMainViewController>(controller);
    apply_file_lock();
    if (doc_is_locked())
        cover_lock_interface(0);
}

// MARK: File lock

bool KLPLockDocumentController::doc_file_locked() const {
    const auto proxy = document_controller_proxy();
    const auto document = proxy ? proxy->document() : nullptr;
    return document && document->isLocked();
}

void KLPLockDocumentController::apply_file_lock() {
    const auto main = main_view_controller();
    if (const auto content = main ? main->my_content_view_controller() : nullptr)
        content->setContent_read_only(doc_file_locked());
}

void KLPLockDocumentController::doc_read_only(plat::UserInterfaceItem*) {
    const auto proxy = document_controller_proxy();
    const auto document = proxy ? proxy->document() : nullptr;
    if (!document || document->fileURL().isEmpty())
        return;
    // What was typed goes into the file before it closes.
    if (document->isDocumentEdited())
        if (const auto base = std::dynamic_pointer_cast<KLPBaseDocumentController>(proxy))
            if (const auto delegate = base->doc_editing_delegatex())
                delegate->doc_save_pending_edits();
    plat::Error error;
    // Without an editor to save them, or when its save failed, the edits
    // are saved here; a note is never locked over edits it would lose.
    if (document->isDocumentEdited() && !document->saveDocument(&error)) {
        proxy->doc_present_error(error);
        return;
    }
    if (!document->lockDocument(&error)) {
        proxy->doc_present_error(error);
        return;
    }
    plat::NotificationCenter::shared().post(kFileLockChanged, plat::Value(document->fileURL().toLocalFile()));
}

void KLPLockDocumentController::doc_read_write(plat::UserInterfaceItem*) {
    const auto proxy = document_controller_proxy();
    const auto document = proxy ? proxy->document() : nullptr;
    if (!document || document->fileURL().isEmpty())
        return;
    plat::Error error;
    if (!document->unlockDocument(&error)) {
        proxy->doc_present_error(error);
        return;
    }
    plat::NotificationCenter::shared().post(kFileLockChanged, plat::Value(document->fileURL().toLocalFile()));
}

// MARK: Other editors of the note

void KLPLockDocumentController::publish_lock_state(bool covered) {
    const auto record = info();
    const QString path = note_path(document_controller_proxy());
    if (!record || path.isEmpty())
        return;
    m_publishing = true;
    plat::NotificationCenter::shared().post(kPasswordLockChanged, plat::Value(path),
                                            {{kLockedKey, plat::Value(record->locked())},
                                             {kLockPassKey, plat::Value(record->lock_pass())},
                                             {kCoverKey, plat::Value(covered)}});
    m_publishing = false;
}

void KLPLockDocumentController::take_lock_state(bool locked, const QString& lock_pass, bool cover) {
    const auto record = info();
    if (!record)
        return;
    // Not marked changed: the editor that changed the lock saves it, and
    // this document's own saves write the record as it is now.
    record->setLocked(locked);
    record->setLock_pass(lock_pass);
    if (!locked)
        cover_unlock_interface();
    else if (cover)
        cover_lock_interface(0);
}

void KLPLockDocumentController::lock_read_again(bool was_locked, const QString& lock_pass_before) {
    const auto record = info();
    if (!record)
        return;
    if (!record->locked())
        cover_unlock_interface();
    else if (!was_locked || record->lock_pass() != lock_pass_before)
        cover_lock_interface(0);
}

// MARK: Cover

void KLPLockDocumentController::cover_lock_interface(int tag) {
    if (m_cover_view_comntroller)
        cover_unlock_interface();
    const auto record = info();
    auto cover = std::make_shared<KLPCoverLockViewController>();
    cover->setVerify_tag(tag);
    cover->setVerify(KLPLockVerifier::from_stored(record ? record->lock_pass() : QString()));
    cover->setAttempts(attempts());
    cover->setCover_lock_delegatex(std::static_pointer_cast<KLPCoverLockViewControllerProtocol>(
        std::static_pointer_cast<KLPLockDocumentController>(shared_from_this())));
    // Kept even without an editor to lay it over: the note counts as covered.
    m_cover_view_comntroller = cover;
    if (const auto main = main_view_controller())
        main->main_show_cover(cover);
    if (record && !record->locked()) {
        record->setLocked(true);
        if (const auto note = pieces())
            note->doc_updated_info();
    }
}

void KLPLockDocumentController::cover_unlock_interface() {
    const std::shared_ptr<KLPCoverLockViewController> cover = std::move(m_cover_view_comntroller);
    m_cover_view_comntroller.reset();
    if (!cover)
        return;
    if (const auto main = main_view_controller())
        main->main_remove_cover(cover);
    else
        cover->removeFromParentViewController();
}

void KLPLockDocumentController::success_unlock(int verify_tag) {
    const auto record = info();
    const auto note = pieces();
    // A note locked by an older build keeps its password readable: now that
    // the right one was typed, store its hash instead.
    bool changed = false;
    if (record && verify_tag == 0 && m_cover_view_comntroller &&
        m_cover_view_comntroller->verify().is_legacy()) {
        const QString typed = m_cover_view_comntroller->pswd_field()->stringValue().trimmed();
        if (const std::optional<QString> stored = KLPLockPassword::stored_form(typed)) {
            record->setLock_pass(*stored);
            changed = true;
        }
    }
    if (m_cover_view_comntroller)
        m_cover_view_comntroller->pswd_field()->setStringValue(QString());
    cover_unlock_interface();
    if (record && verify_tag == 1) {
        record->setLock_pass(QString());
        record->setLocked(false);
        changed = true;
    }
    if (changed && note)
        note->doc_updated_info();
    // A removed lock (or its password stored anew) reaches the other
    // editors of the note; an unlock for this editor only leaves them covered.
    if (changed)
        publish_lock_state(false);
}

void KLPLockDocumentController::updated_pass(const QString& password) {
    const auto record = info();
    const auto proxy = document_controller_proxy();
    if (!record || !proxy)
        return;
    const std::optional<QString> stored = KLPLockPassword::stored_form(password);
    if (!stored) {
        // Nothing changes: the note must not be covered by a password that
        // was never stored.
        proxy->doc_present_error_string(
            KLPLocalizedString(QStringLiteral("The password could not be stored.")));
        return;
    }
    record->setLock_pass(*stored);
    if (const auto note = pieces())
        note->doc_updated_info();
    cover_lock_interface(0);
    publish_lock_state(true);
}

// MARK: Commands

void KLPLockDocumentController::present_sheet(const std::shared_ptr<KLPDocViewController>& sheet) {
    sheet->setDocument_controller_proxy(m_document_controller_proxy);
    const auto main = main_view_controller();
    const auto content =
        klp_role<KLPContentRequestsProtocol>(main ? main->main_content_view_controller() : nullptr);
    if (!content) {
        KLPLogger::shared().WQMFullLogError(QStringLiteral("lock: no editor to present the sheet over"));
        return;
    }
    content->content_presentViewControllerAsSheet(sheet);
}

void KLPLockDocumentController::doc_lock(plat::UserInterfaceItem*) {
    const auto record = info();
    if (!record)
        return;
    if (!record->lock_pass().isEmpty()) {
        cover_lock_interface(0);
        publish_lock_state(true);
        return;
    }
    auto sheet = std::make_shared<KLPCreateLockViewController>();
    sheet->setCreate_lock_delegatex(std::static_pointer_cast<KLPLockViewControllerProtocol>(
        std::static_pointer_cast<KLPLockDocumentController>(shared_from_this())));
    present_sheet(sheet);
}

void KLPLockDocumentController::doc_edit_lock(plat::UserInterfaceItem*) {
    const auto record = info();
    if (!record)
        return;
    auto sheet = std::make_shared<KLPUpdateLockViewController>();
    sheet->setVerify(KLPLockVerifier::from_stored(record->lock_pass()));
    sheet->setAttempts(attempts());
    sheet->setUpdate_lock_delegatex(std::static_pointer_cast<KLPUpdateLockViewControllerProtocol>(
        std::static_pointer_cast<KLPLockDocumentController>(shared_from_this())));
    present_sheet(sheet);
}

void KLPLockDocumentController::doc_remove_lock(plat::UserInterfaceItem*) {
    cover_lock_interface(1);
}

bool KLPLockDocumentController::validateMenuItem(plat::MenuItem& item) {
    const auto command = KLPActions::shared().get_action_from_sender(&item);
    const auto record = info();
    const bool locked = record && record->locked();
    const auto proxy = document_controller_proxy();
    const auto document = proxy ? proxy->document() : nullptr;
    const bool has_file =
        document && !document->fileURL().isEmpty() && QFileInfo::exists(document->fileURL().toLocalFile());
    const bool file_locked = has_file && document->isLocked();
    bool enabled = false;
    if (command && record) {
        using enum KLPActionType;
        const KLPActionType type = command->action_type();
        // Setting, changing or removing a password writes the file: not
        // while it is locked.
        if (type == password_protect)
            enabled = !locked && !file_locked;
        else if (type == edit_password_protect)
            enabled = (locked || !record->lock_pass().isEmpty()) && !file_locked;
        else if (type == remove_password_protect)
            enabled = locked && !file_locked;
        else if (type == unlock)
            enabled = locked;
        else if (type == read_only || type == read_write)
            enabled = has_file && (type == read_only) != file_locked;
        else
            enabled = plat::Responder::validateMenuItem(item);
    }
    item.setHidden(!enabled);
    return enabled;
}
