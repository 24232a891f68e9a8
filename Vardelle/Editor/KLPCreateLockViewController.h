#pragma once

#include "Orvane/Core/Views/KLPDocViewController.h"

#include <memory>

class KLPLockViewControllerProtocol;
class KLPTextField;

namespace plat {
class Button;
class TextField;
} // namespace plat

// The sheet that sets a note's lock password: "Password:" and "Confirm
// Password:". Lock (or Return) hands the trimmed password to the delegate
// once it is not empty and both fields agree; otherwise the error line says
// why and the sheet stays. Cancel (or Escape) changes nothing. Main thread
// only; made with std::make_shared for one presentation.
class KLPCreateLockViewController : public KLPDocViewController {
public:
    static constexpr double width = 500;
    static constexpr double height = 160;

    KLPCreateLockViewController();
    QString class_name() const override { return QStringLiteral("KLPCreateLockViewController"); }

    std::shared_ptr<KLPLockViewControllerProtocol> create_lock_delegatex() const {
        return m_create_lock_delegatex.lock();
    }
    void setCreate_lock_delegatex(const std::weak_ptr<KLPLockViewControllerProtocol>& delegate) {
        m_create_lock_delegatex = delegate;
    }

    void load_controller_interface() override;
    void viewDidAppear() override;

    void ok_lock(plat::UserInterfaceItem* sender = nullptr);
    void cancel_lock(plat::UserInterfaceItem* sender = nullptr);

    const std::shared_ptr<plat::TextField>& pswd_field() const { return m_pswd_field; }
    const std::shared_ptr<plat::TextField>& confirm_pswd_field() const { return m_confirm_pswd_field; }
    const std::shared_ptr<KLPTextField>& error_field() const { return m_error_field; }
    const std::shared_ptr<plat::Button>& ok_button() const { return m_ok_button; }
    const std::shared_ptr<plat::Button>& cancel_button() const { return m_cancel_button; }

private:
    std::shared_ptr<plat::TextField> m_pswd_field;
    std::shared_ptr<plat::TextField> m_confirm_pswd_field;
    std::shared_ptr<KLPTextField> m_error_field;
    std::weak_ptr<KLPLockViewControllerProtocol> m_create_lock_delegatex;
    std::shared_ptr<plat::Button> m_ok_button;
    std::shared_ptr<plat::Button> m_cancel_button;
};
