#pragma once

#include "Orvane/Core/Views/KLPViewController.h"

#include <memory>

class KLPTagObject;
class KLPTagRenameViewControllerProtocol;
class KLPTextField;

namespace plat {
class Button;
}

// The sheet that asks for a new name of one #tag of the open note. OK (or
// Return) hands the trimmed name to the delegate and closes the sheet; an
// empty name shows "Invalid tag name" and keeps it open. Cancel (or Escape)
// closes it and changes nothing. Main thread only.
class KLPTagRenameViewController : public KLPViewController {
public:
    static constexpr double width = 500;
    static constexpr double height = 100;

    KLPTagRenameViewController();
    // The sheet for `tag`, telling `delegate`: the document's hook.
    static std::shared_ptr<plat::ViewController>
    make(const std::shared_ptr<KLPTagObject>& tag,
         const std::weak_ptr<KLPTagRenameViewControllerProtocol>& delegate);
    QString class_name() const override { return QStringLiteral("KLPTagRenameViewController"); }

    // Set both before the sheet is presented. The tag's name begins with "#".
    std::shared_ptr<KLPTagObject> tag() const { return m_tag; }
    void setTag(const std::shared_ptr<KLPTagObject>& tag) { m_tag = tag; }
    std::shared_ptr<KLPTagRenameViewControllerProtocol> tag_rename_delegatex() const {
        return m_tag_rename_delegatex.lock();
    }
    void setTag_rename_delegatex(const std::weak_ptr<KLPTagRenameViewControllerProtocol>& delegate) {
        m_tag_rename_delegatex = delegate;
    }

    void load_controller_interface() override;
    void viewDidAppear() override;

    void ok_tag_rename(plat::UserInterfaceItem* sender = nullptr);
    void cancel_tag_rename(plat::UserInterfaceItem* sender = nullptr);

    std::shared_ptr<KLPTextField> text_field() const { return m_text_field; }
    std::shared_ptr<KLPTextField> error_field() const { return m_error_field; }
    std::shared_ptr<plat::Button> ok_button() const { return m_ok_button; }
    std::shared_ptr<plat::Button> cancel_button() const { return m_cancel_button; }

private:
    std::shared_ptr<KLPTextField> m_text_field;
    std::shared_ptr<KLPTextField> m_error_field;
    std::shared_ptr<plat::Button> m_ok_button;
    std::shared_ptr<plat::Button> m_cancel_button;
    std::shared_ptr<KLPTagObject> m_tag;
    std::weak_ptr<KLPTagRenameViewControllerProtocol> m_tag_rename_delegatex;
};
