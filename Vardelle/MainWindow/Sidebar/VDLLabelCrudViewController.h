#pragma once

#include "Platform/UI/TextField.h"
#include "Vardelle/Store/VDLJsonLabel.h"
#include "Vardelle/ViewKit/QVRViewController.h"

#include <QString>

#include <memory>
#include <optional>

class QVRBaseOperation;
class VDLLabel;

namespace plat {
class Button;
}

// Told what the label sheet confirmed.
class VDLLabelCrudViewControllerProtocol {
public:
    virtual ~VDLLabelCrudViewControllerProtocol() = default;
    virtual void rename_label_confirmed(const QString& name, const std::shared_ptr<VDLLabel>& label) = 0;
    virtual void remove_label_confirmed(const std::shared_ptr<VDLLabel>& label) = 0;
};

// The sheet that renames a tag (a field with its current name) or asks
// whether to remove it. The new name is written into every note that
// carries the tag, so the sheet accepts only a name that stays one tag: it
// is trimmed, and an empty name or one with white space or "#" in it is
// refused (OK stays disabled and the reason is shown). A name that another
// tag already has is accepted and the sheet says that the notes will then
// share that tag. Main thread only.
class VDLLabelCrudViewController : public QVRViewController, public plat::TextFieldDelegate {
public:
    VDLLabelCrudViewController();
    QString class_name() const override { return QStringLiteral("VDLLabelCrudViewController"); }

    std::shared_ptr<VDLLabel> label;
    crud_type crud_typex = crud_type::createx;
    std::weak_ptr<VDLLabelCrudViewControllerProtocol> label_crud_delegate;

    const std::shared_ptr<plat::TextField>& folder_label() const { return m_folder_label; }
    const std::shared_ptr<plat::TextField>& folder_value() const { return m_folder_value; }
    // Why the typed name is refused, or what renaming to it does; empty
    // otherwise. Shown under the field.
    const std::shared_ptr<plat::TextField>& message_label() const { return m_message_label; }
    const std::shared_ptr<plat::Button>& ok_btn() const { return m_ok_btn; }
    const std::shared_ptr<plat::Button>& close_btn() const { return m_close_btn; }

    // What the sheet makes of a typed name.
    struct NameCheck {
        QString name; // trimmed
        bool accepted = false;
        QString message; // the refusal, or the note on a name already taken
    };
    NameCheck check_name(const QString& typed) const;

    void viewDidLoad() override;
    void controlTextDidChange(plat::TextField& field) override;
    // OK: the sheet closes and tells the delegate; a refused name keeps it
    // open and tells nobody.
    void done_label(plat::UserInterfaceItem* sender = nullptr);
    void cancel_label(plat::UserInterfaceItem* sender = nullptr);

private:
    void layout_delete();
    void layout_edit();
    void layout_buttons();
    void update_name_state();
    void confirm();

    std::shared_ptr<plat::TextField> m_folder_label;
    std::shared_ptr<plat::TextField> m_folder_value;
    std::shared_ptr<plat::TextField> m_message_label;
    std::shared_ptr<plat::Button> m_ok_btn;
    std::shared_ptr<plat::Button> m_close_btn;
};

// The label sheet's delegate: a confirmed rename or removal becomes a batch
// operation on the action manager's queue; a failure is reported to the user.
class VDLLabelCrudActions : public VDLLabelCrudViewControllerProtocol {
public:
    static std::shared_ptr<VDLLabelCrudActions> shared();

    // Presents the sheet for `label` on `presenter`'s window.
    std::shared_ptr<VDLLabelCrudViewController>
    open_label_sheet(const std::shared_ptr<VDLLabel>& label, plat::ViewController& presenter, crud_type type);
    void rename_label_confirmed(const QString& name, const std::shared_ptr<VDLLabel>& label) override;
    void remove_label_confirmed(const std::shared_ptr<VDLLabel>& label) override;
    static void report_operation_error(QVRBaseOperation& operation);
};
