#pragma once

#include "Orvane/Core/Views/KLPDocViewController.h"
#include "Vardelle/Editor/KLPLockPassword.h"

#include <memory>

class KLPUpdateLockViewControllerProtocol;
class KLPTextField;

namespace plat {
class Button;
class TextField;
} // namespace plat

// The sheet that changes a note's lock password: "Old Password:",
// "Password:" and "Confirm Password:". Update (or Return) hands the trimmed
// new password to the delegate once all three are given, the old one
// matches `verify` and the new ones agree; otherwise the error line says
// why. Wrong old passwords count towards the note's growing wait
// (`attempts`, shared with its cover). Cancel (or Escape) changes nothing.
// Main thread only; made with std::make_shared for one presentation.
class KLPUpdateLockViewController : public KLPDocViewController {
public:
    static constexpr double width = 500;
    static constexpr double height = 180;

    KLPUpdateLockViewController();
    QString class_name() const override { return QStringLiteral("KLPUpdateLockViewController"); }

    // Set by the presenter: the check of the current password.
    const KLPLockVerifier& verify() const { return m_verify; }
    void setVerify(const KLPLockVerifier& verify) { m_verify = verify; }
    void setAttempts(const std::shared_ptr<KLPLockAttempts>& attempts) { m_attempts = attempts; }
    std::shared_ptr<KLPUpdateLockViewControllerProtocol> update_lock_delegatex() const {
        return m_update_lock_delegatex.lock();
    }
    void setUpdate_lock_delegatex(const std::weak_ptr<KLPUpdateLockViewControllerProtocol>& delegate) {
        m_update_lock_delegatex = delegate;
    }

    void load_controller_interface() override;
    void viewDidAppear() override;

    void ok_update_lock(plat::UserInterfaceItem* sender = nullptr);
    void cancel_update_lock(plat::UserInterfaceItem* sender = nullptr);

    const std::shared_ptr<plat::TextField>& pswd_field() const { return m_pswd_field; }
    const std::shared_ptr<plat::TextField>& confirm_pswd_field() const { return m_confirm_pswd_field; }
    const std::shared_ptr<plat::TextField>& old_pswd_field() const { return m_old_pswd_field; }
    const std::shared_ptr<KLPTextField>& error_field() const { return m_error_field; }
    const std::shared_ptr<plat::Button>& ok_button() const { return m_ok_button; }
    const std::shared_ptr<plat::Button>& cancel_button() const { return m_cancel_button; }

private:
    std::shared_ptr<plat::TextField> m_pswd_field;
    std::shared_ptr<plat::TextField> m_confirm_pswd_field;
    std::shared_ptr<plat::TextField> m_old_pswd_field;
    std::shared_ptr<KLPTextField> m_error_field;
    KLPLockVerifier m_verify;
    std::weak_ptr<KLPUpdateLockViewControllerProtocol> m_update_lock_delegatex;
    std::shared_ptr<KLPLockAttempts> m_attempts;
    std::shared_ptr<plat::Button> m_ok_button;
    std::shared_ptr<plat::Button> m_cancel_button;
};
