/*
 * Builds the sheet's controls and connects them to their handlers by action name: each field and
 * button gets this controller as target plus a name such as "ok_lock:", and the handlers are
 * registered under the same names. ok_lock reads the fields made by load_controller_interface, so
 * the interface has to exist by then. Both handlers end in dismissController, ok_lock only once
 * its checks pass.
 */
#include "Vardelle/Editor/KLPCreateLockViewController.h"

#include "Orvane/Core/Views/KLPTextField.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Editor/KLPLockSheetLayout.h"
#include "Vardelle/Editor/KLPLockViewControllerProtocols.h"

namespace layout = KLPLockSheetLayout;

KLPCreateLockViewController::KLPCreateLockViewController() {
    setPreferredContentSize({width, height});
}

void KLPCreateLockViewController::load_controller_interface() {
    const std::shared_ptr<plat::View> root = view();
    root->setFrame({0, 0, width, height});
    const auto self = shared();
    const QString ok = QStringLiteral("ok_lock:");
    const QString cancel = QStringLiteral("cancel_lock:");
    m_pswd_field = layout::add_password_row(*root, 0, QStringLiteral("Password:"), self, ok);
    m_confirm_pswd_field = layout::add_password_row(*root, 1, QStringLiteral("Confirm Password:"), self, ok);
    m_error_field = layout::add_error_line(*root, 2);
    m_ok_button = layout::add_confirm_button(*root, height, QStringLiteral("Lock"), self, ok);
    m_cancel_button = layout::add_cancel_button(*root, height, self, cancel);

    // The handlers are stored in the controller itself, so a strong pointer captured here would
    // form a cycle and the sheet would never be freed.
    const std::weak_ptr<KLPCreateLockViewController> weak =
        std::static_pointer_cast<KLPCreateLockViewController>(self);
    add_action(ok, [weak](plat::UserInterfaceItem* sender) {
        if (const auto controller = weak.lock())
            controller->ok_lock(sender);
    });
    for (const QString& name : {cancel, QStringLiteral("cancelOperation:")})
        add_action(name, [weak](plat::UserInterfaceItem* sender) {
            if (const auto controller = weak.lock())
                controller->cancel_lock(sender);
        });
}

void KLPCreateLockViewController::viewDidAppear() {
    KLPDocViewController::viewDidAppear();
    if (const auto window = view()->window(); window && m_pswd_field)
        window->makeFirstResponder(m_pswd_field.get());
}

void KLPCreateLockViewController::ok_lock(plat::UserInterfaceItem*) {
    // Called only for its effect: the view has to be loaded before the field pointers are
    // dereferenced below.
    view();
    const QString password = layout::trimmed_value(*m_pswd_field);
    const QString confirmation = layout::trimmed_value(*m_confirm_pswd_field);
    // Tested before the comparison, since two empty fields are equal and would otherwise pass as
    // an agreed password.
    if (password.isEmpty()) {
        layout::show_error(*m_error_field, QStringLiteral("Invalid Password"));
        return;
    }
    // Both sides are trimmed, so "abc " matches "abc", but case counts: "Abc" does not.
    if (password != confirmation) {
        layout::show_error(*m_error_field, QStringLiteral("Password Mismatch"));
        return;
    }
    m_error_field->setHidden(true);
    // The delegate covers the note at once: the sheet goes first.
    const auto keep = shared();
    // Dismissing may release the sheet's last other owner; keep holds the controller so that the
    // delegate can still be read afterwards.
    dismissController();
    if (const auto delegate = create_lock_delegatex())
        delegate->new_controller_pass(password);
}

void KLPCreateLockViewController::cancel_lock(plat::UserInterfaceItem*) {
    dismissController();
}
