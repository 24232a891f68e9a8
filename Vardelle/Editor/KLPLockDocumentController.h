#pragma once

#include "Orvane/Core/Protocols/KLPLockDocumentControllerProtocol.h"
#include "Platform/UI/Responder.h"
#include "Vardelle/Editor/KLPLockViewControllerProtocols.h"

#include <cstdint>
#include <memory>
#include <optional>

class KLPCoverLockViewController;
class KLPDocViewController;
class KLPDocumentControllerProtocol;
class KLPDocumentPiecesProtocol;
class KLPInfoObject;
class KLPLockAttempts;
class KLPMainViewController;

// The password lock of one open note. The lock state lives in the note's
// information record (`locked`, `lock_pass`, saved as the package's "info"
// after doc_updated_info); this controller answers the lock menu, presents
// the set and change sheets over the editor and lays the cover over the
// note's main view controller while the note is locked. The lock hides the
// note on screen only: its text stays unencrypted in the package. A note
// open in several editors (the main window's and its own window) is locked,
// covered and freed in all of them at once. The
// password is kept as a salted slow hash (KLPLockPassword), never in a form
// the program could read back.
//
// Made by the note's document controller (KLPDocumentInterfaceHooks::
// make_lock_controller = KLPLockDocumentController::make), which sits after
// it in the responder chain. Holds the cover strongly, everything else
// weakly. Main thread only.
class KLPLockDocumentController : public plat::Responder,
                                  public KLPLockDocumentControllerProtocol,
                                  public KLPLockViewControllerProtocol,
                                  public KLPUpdateLockViewControllerProtocol,
                                  public KLPCoverLockViewControllerProtocol {
public:
    static std::shared_ptr<KLPLockDocumentControllerProtocol>
    make(const std::shared_ptr<KLPDocumentControllerProtocol>& document_controller);
    ~KLPLockDocumentController() override;
    QString class_name() const override { return QStringLiteral("KLPLockDocumentController"); }

    std::shared_ptr<KLPDocumentControllerProtocol> document_controller_proxy() const {
        return m_document_controller_proxy.lock();
    }
    std::shared_ptr<KLPMainViewController> main_view_controller() const {
        return m_main_view_controller.lock();
    }
    const std::shared_ptr<KLPCoverLockViewController>& cover_view_comntroller() const {
        return m_cover_view_comntroller;
    }
    // The note's record of wrong passwords, shared by its cover and sheet.
    const std::shared_ptr<KLPLockAttempts>& attempts();

    // KLPLockDocumentControllerProtocol
    void
    post_lock_interface_initialize(const std::shared_ptr<KLPMainViewControllerProtocol>& controller) override;
    bool doc_is_locked() const override;
    bool doc_is_covered() const override { return m_cover_view_comntroller != nullptr; }
    // "Password Protect": the set-password sheet when no password is
    // stored, else the cover at once.
    void doc_lock(plat::UserInterfaceItem* sender) override;
    void doc_unlock(plat::UserInterfaceItem*) override {}

    std::shared_ptr<KLPInfoObject> info() const;
    // "Edit Password Protect": the change-password sheet.
    void doc_edit_lock(plat::UserInterfaceItem* sender);
    // "Remove Password Protect": a cover whose password removes the lock.
    void doc_remove_lock(plat::UserInterfaceItem* sender);
    // "Lock" and "Unlock" of the note's file (plat::Document::lockDocument):
    // a locked file keeps no write permission and refuses saves, and every
    // editor of the note stops taking edits until it is unlocked. A failure
    // is shown over the note.
    void doc_read_only(plat::UserInterfaceItem* sender);
    void doc_read_write(plat::UserInterfaceItem* sender);
    // Whether the note's file is locked, as the file reports it.
    bool doc_file_locked() const;

    // Enables (and shows) only the lock commands that apply; hides the rest.
    bool validateMenuItem(plat::MenuItem& item) override;

    // Tag 0 unlocks until the note is closed, tag 1 removes the lock.
    void cover_lock_interface(int tag);
    void cover_unlock_interface();
    // Stores the password's hash and covers the note.
    void updated_pass(const QString& password);

    void new_controller_pass(const QString& password) override { updated_pass(password); }
    void updated_controller_pass(const QString& password) override { updated_pass(password); }
    void success_unlock(int verify_tag) override;

    // Another editor of the same note changed its lock: this record takes
    // `locked` and `lock_pass`; the note is uncovered when no longer locked,
    // and covered (tag 0) when `cover` says the other editor covered it.
    void take_lock_state(bool locked, const QString& lock_pass, bool cover);
    // The note was read again from its file, written by another program or
    // device: a lock set or changed there covers the note here (tag 0), a
    // lock removed there takes the cover away. `was_locked` and
    // `lock_pass_before` are the record's before the read.
    void lock_read_again(bool was_locked, const QString& lock_pass_before);

private:
    KLPLockDocumentController();
    // The editor takes edits only while the file is not locked.
    void apply_file_lock();
    // The note's package pieces, through the proxy; nullptr without a note.
    std::shared_ptr<KLPDocumentPiecesProtocol> pieces() const;
    void present_sheet(const std::shared_ptr<KLPDocViewController>& sheet);
    // Tells the other editors of the note its record's lock state (and
    // whether this editor covered the note).
    void publish_lock_state(bool covered);

    std::weak_ptr<KLPDocumentControllerProtocol> m_document_controller_proxy;
    std::weak_ptr<KLPMainViewController> m_main_view_controller;
    std::shared_ptr<KLPCoverLockViewController> m_cover_view_comntroller;
    std::shared_ptr<KLPLockAttempts> m_attempts;
    std::optional<std::uint64_t> m_file_lock_observer;
    std::optional<std::uint64_t> m_password_lock_observer;
    bool m_publishing = false;
};
