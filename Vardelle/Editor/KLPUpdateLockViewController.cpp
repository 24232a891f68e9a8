/*
 * Builds the password change sheet and judges what is typed into it. Loading the view creates
 * three password rows, an error line and two buttons, and registers the named actions they send;
 * the rows and the Update button share one action, so Return and a click run the same checks.
 * Those checks run in a fixed order, and the first that fails writes its reason to the error line
 * and leaves the sheet open. Only when all pass does the sheet close and the delegate get the new
 * password.
 */
#include "Vardelle/Editor/KLPUpdateLockViewController.h"

#include "Orvane/Core/Views/KLPTextField.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Editor/KLPLockSheetLayout.h"
#include "Vardelle/Editor/KLPLockViewControllerProtocols.h"

namespace layout = KLPLockSheetLayout;

KLPUpdateLockViewController::KLPUpdateLockViewController() {
    setPreferredContentSize({width, height});
}

void KLPUpdateLockViewController::load_controller_interface() {
    const std::shared_ptr<plat::View> root = view();
    root->setFrame({0, 0, width, height});
    const auto self = shared();
    const QString ok = QStringLiteral("ok_update_lock:");
    const QString cancel = QStringLiteral("cancel_update_lock:");
    m_old_pswd_field = layout::add_password_row(*root, 0, QStringLiteral("Old Password:"), self, ok);
    m_pswd_field = layout::add_password_row(*root, 1, QStringLiteral("Password:"), self, ok);
    m_confirm_pswd_field = layout::add_password_row(*root, 2, QStringLiteral("Confirm Password:"), self, ok);
    m_error_field = layout::add_error_line(*root, 3);
    m_ok_button = layout::add_confirm_button(*root, height, QStringLiteral("Update"), self, ok);
    m_cancel_button = layout::add_cancel_button(*root, height, self, cancel);

    // The controller stores these closures itself, so they hold it weakly; a strong pointer here
    // would keep it alive for ever.
    const std::weak_ptr<KLPUpdateLockViewController> weak =
        std::static_pointer_cast<KLPUpdateLockViewController>(self);
    add_action(ok, [weak](plat::UserInterfaceItem* sender) {
        if (const auto controller = weak.lock())
            controller->ok_update_lock(sender);
    });
    for (const QString& name : {cancel, QStringLiteral("cancelOperation:")})
        add_action(name, [weak](plat::UserInterfaceItem* sender) {
            if (const auto controller = weak.lock())
                controller->cancel_update_lock(sender);
        });
}

void KLPUpdateLockViewController::viewDidAppear() {
    KLPDocViewController::viewDidAppear();
    if (const auto window = view()->window(); window && m_old_pswd_field)
        window->makeFirstResponder(m_old_pswd_field.get());
}

void KLPUpdateLockViewController::ok_update_lock(plat::UserInterfaceItem*) {
    // Asking for the view makes sure the interface is loaded, since the fields dereferenced below
    // are null until then.
    view();
    const QString old_password = layout::trimmed_value(*m_old_pswd_field);
    const QString password = layout::trimmed_value(*m_pswd_field);
    const QString confirmation = layout::trimmed_value(*m_confirm_pswd_field);
    if (old_password.isEmpty() || password.isEmpty() || confirmation.isEmpty()) {
        layout::show_error(*m_error_field, QStringLiteral("Invalid Password"));
        return;
    }
    // The wait is checked before the old password, so a try made during it is neither verified nor
    // counted.
    if (const double wait = m_attempts ? m_attempts->wait_seconds() : 0; wait > 0) {
        layout::show_error(*m_error_field, layout::wait_message(wait));
        return;
    }
    if (!m_verify.matches(old_password)) {
        if (m_attempts)
            m_attempts->failed();
        layout::show_error(*m_error_field, QStringLiteral("Invalid Old Password"));
        return;
    }
    // Reported before the new passwords are compared: a slip in the confirmation is no wrong old
    // password and must not count as one.
    if (m_attempts)
        m_attempts->succeeded();
    if (password != confirmation) {
        layout::show_error(*m_error_field, QStringLiteral("Password Mismatch"));
        return;
    }
    m_error_field->setHidden(true);
    // Keeps the controller alive through its own dismissal, because the delegate is still read
    // from a member afterwards.
    const auto keep = shared();
    dismissController();
    if (const auto delegate = update_lock_delegatex())
        delegate->updated_controller_pass(password);
}

void KLPUpdateLockViewController::cancel_update_lock(plat::UserInterfaceItem*) {
    dismissController();
}
