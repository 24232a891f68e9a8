#pragma once

#include "Orvane/Core/Views/KLPViewController.h"
#include "Platform/Text/Image.h"
#include "Platform/UI/TextField.h"
#include "Vardelle/Editor/KLPLockPassword.h"

#include <memory>

class KLPCoverLockViewControllerProtocol;
class KLPTextField;

// The cover laid over a locked note's whole editor: it shows the note only
// blurred past reading, and asks for the password ("Enter password to unlock"). Return in its field
// tells the delegate `success_unlock` with `verify_tag` when the trimmed
// text matches `verify`, and otherwise shows "Invalid Password" and keeps
// the typed text. After a few wrong passwords each further attempt must wait
// (`attempts`, the note's own). The field takes the keyboard focus as soon
// as the cover is in a window, and clicks anywhere on the cover go to it.
// Main thread only; made with std::make_shared.
class KLPCoverLockViewController : public KLPViewController, public plat::TextFieldDelegate {
public:
    KLPCoverLockViewController();
    ~KLPCoverLockViewController() override;
    QString class_name() const override { return QStringLiteral("KLPCoverLockViewController"); }

    int verify_tag() const { return m_verify_tag; }
    void setVerify_tag(int tag) { m_verify_tag = tag; }
    const KLPLockVerifier& verify() const { return m_verify; }
    void setVerify(const KLPLockVerifier& verify) { m_verify = verify; }
    void setAttempts(const std::shared_ptr<KLPLockAttempts>& attempts) { m_attempts = attempts; }
    std::shared_ptr<KLPCoverLockViewControllerProtocol> cover_lock_delegatex() const {
        return m_cover_lock_delegatex.lock();
    }
    void setCover_lock_delegatex(const std::weak_ptr<KLPCoverLockViewControllerProtocol>& delegate) {
        m_cover_lock_delegatex = delegate;
    }

    void loadView() override;
    void load_controller_interface() override;

    // plat::TextFieldDelegate: only Return ("insertNewline:") is handled.
    bool control_textView_doCommandBySelector(plat::TextField& field, const QString& selector) override;
    // Shows "Invalid Password".
    void failed_verify();
    // Puts the keyboard focus in the password field (when in a window).
    void focus_password();
    // What the cover shows of the note below: rendered over-saturated
    // (2.0) and blurred (radius 30) on the turn after the cover appears or
    // changes size; now on request.
    void refresh_backdrop();
    plat::Image backdrop() const;

    const std::shared_ptr<KLPTextField>& desc_field() const { return m_desc_field; }
    const std::shared_ptr<plat::TextField>& pswd_field() const { return m_pswd_field; }
    const std::shared_ptr<KLPTextField>& error_field() const { return m_error_field; }

private:
    std::shared_ptr<KLPTextField> m_desc_field;
    std::shared_ptr<plat::TextField> m_pswd_field;
    std::shared_ptr<KLPTextField> m_error_field;
    int m_verify_tag = 0;
    KLPLockVerifier m_verify;
    std::weak_ptr<KLPCoverLockViewControllerProtocol> m_cover_lock_delegatex;
    std::shared_ptr<KLPLockAttempts> m_attempts;
};
