/*
 * Runs the sheet that renames or removes a label and hands the confirmed choice to a batch
 * operation. VDLLabelCrudActions::open_label_sheet sets label, type and delegate before it
 * presents the sheet, because viewDidLoad picks the layout and the starting text from them. Each
 * edit goes through check_name, which drives the OK button and the message. On OK, confirm checks
 * the text again, closes the sheet and then calls the delegate, which queues the operation; its
 * error comes back through report_operation_error.
 */
#include "Vardelle/MainWindow/Sidebar/VDLLabelCrudViewController.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Store/DataStack.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/View.h"
#include "Vardelle/Shell/QVRErrorUtility.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelBatchRemoveDataOperation.h"
#include "Vardelle/Store/VDLLabelBatchRenameDataOperation.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/ViewKit/QVRAppKitPieces.h"
#include "Vardelle/ViewKit/ViewPinning.h"

namespace {

constexpr double kWidth = 400;
constexpr double kHeight = 85;
// The edit sheet grows by one line for the message under the field.
constexpr double kEditHeight = 110;

// Stops at the first white-space character, which for QChar::isSpace includes tabs, line breaks
// and the no-break space.
bool has_white_space(const QString& text) {
    for (const QChar c : text)
        if (c.isSpace())
            return true;
    return false;
}

} // namespace

VDLLabelCrudViewController::VDLLabelCrudViewController() {
    // The text fields exist from construction, so viewDidLoad can fill m_folder_value in either
    // layout. The buttons come later, in layout_buttons, and are null until then.
    m_folder_label = make_label();
    m_folder_value = plat::TextField::textFieldWithString({});
    m_message_label = make_label();
    setPreferredContentSize({kWidth, kHeight});
}

VDLLabelCrudViewController::NameCheck VDLLabelCrudViewController::check_name(const QString& typed) const {
    NameCheck check;
    check.name = typed.trimmed();
    if (check.name.isEmpty()) {
        check.message = KLPLocalizedString(QStringLiteral("Type a name for the tag."));
        return check;
    }
    // Tests the trimmed name: " work " has become "work" and passes, while "my work" still has its
    // inner space and is refused, as is "a#b".
    if (has_white_space(check.name) || check.name.contains(u'#')) {
        check.message = KLPLocalizedString(QStringLiteral("A tag name cannot contain spaces or #."));
        return check;
    }
    // From here on the name is accepted; the lookup below can add a note but not a refusal.
    // Without a store there is no note either.
    check.accepted = true;
    const auto stack = plat::DataStack::default_stack();
    if (!stack)
        return check;
    auto existing = VDLLabelUtility::fetch_label_named(check.name, stack->main_context());
    // The note needs a successful fetch, a label found, and that label to be a generic one other
    // than the one being edited. Keeping the tag's own name therefore shows nothing, and a failed
    // fetch is passed over.
    if (existing && existing.value() && label && existing.value()->object_id() != label->object_id() &&
        existing.value()->label_typex() == int(label_type::generic))
        check.message =
            KLPLocalizedString(QStringLiteral("The tag #%1 exists: the notes of both will share it."))
                .arg(existing.value()->name());
    return check;
}

void VDLLabelCrudViewController::viewDidLoad() {
    QVRViewController::viewDidLoad();
    // Every type other than deletex gets the layout with the name field.
    if (crud_typex == crud_type::deletex)
        layout_delete();
    else
        layout_edit();
    if (label && !label->name().isEmpty())
        m_folder_value->setStringValue(label->name());
    // Sets OK and the message for the starting text, before the user has typed: an empty field
    // begins with OK disabled.
    update_name_state();
}

void VDLLabelCrudViewController::layout_delete() {
    const auto root = view();
    root->setFrame({0, 0, kWidth, kHeight});
    m_folder_label->setStringValue(
        KLPLocalizedString(QStringLiteral("Are you sure you want to delete the label?")));
    root->addSubview(m_folder_label);
    pin_top(*m_folder_label, 20);
    pin_left(*m_folder_label, 20);
    pin_right(*m_folder_label, 20);
    pin_height(*m_folder_label, 20);
    layout_buttons();
}

void VDLLabelCrudViewController::layout_edit() {
    // Replaces the lower height set in the constructor; the root view's frame below has to agree
    // with it.
    setPreferredContentSize({kWidth, kEditHeight});
    const auto root = view();
    root->setFrame({0, 0, kWidth, kEditHeight});
    m_folder_label->setStringValue(KLPLocalizedString(QStringLiteral("Name:")));
    root->addSubview(m_folder_label);
    pin_top(*m_folder_label, 20);
    pin_left(*m_folder_label, 20);
    pin_height(*m_folder_label, 20);

    m_folder_value->setEditable(true);
    m_folder_value->setDelegate(std::dynamic_pointer_cast<plat::TextFieldDelegate>(shared()));
    m_folder_value->setTarget(shared());
    // The field sends the same action as the OK button. This path does not depend on the button
    // being enabled, which is why confirm checks the name itself.
    m_folder_value->setAction(QStringLiteral("done_label:"));
    root->addSubview(m_folder_value);
    pin_top(*m_folder_value, 18);
    pin_right_of(*m_folder_value, *m_folder_label, 10);
    pin_right(*m_folder_value, 20);
    pin_height(*m_folder_value, 20);

    root->addSubview(m_message_label);
    // The field spans 18 to 38 from the top, so the message spans 42 to 60. In a sheet 110 high
    // the buttons begin at 110 - 10 - 30 = 70; at a height of 85 they would begin at 45 and cover
    // the message.
    pin_below(*m_message_label, *m_folder_value, 4);
    align_left(*m_message_label, *m_folder_value, 0);
    pin_right(*m_message_label, 20);
    pin_height(*m_message_label, 18);
    layout_buttons();
}

void VDLLabelCrudViewController::layout_buttons() {
    const auto root = view();
    const auto self = shared();
    m_ok_btn = plat::Button::buttonWithTitle(KLPLocalizedString(QStringLiteral("OK")),
                                             QStringLiteral("done_label:"), self);
    m_ok_btn->setBezelStyle(plat::Button::BezelStyle::Rounded);
    m_ok_btn->setKeyEquivalent(QStringLiteral("\r"));
    root->addSubview(m_ok_btn);
    pin_bottom(*m_ok_btn, 10);
    pin_right(*m_ok_btn, 20);
    pin_height(*m_ok_btn, 30);

    m_close_btn = plat::Button::buttonWithTitle(KLPLocalizedString(QStringLiteral("Cancel")),
                                                QStringLiteral("cancel_label:"), self);
    m_close_btn->setBezelStyle(plat::Button::BezelStyle::Rounded);
    // Character 27 is Escape, so that key cancels as the button does.
    m_close_btn->setKeyEquivalent(QString(QChar(27)));
    root->addSubview(m_close_btn);
    pin_bottom(*m_close_btn, 10);
    pin_left_of(*m_close_btn, *m_ok_btn, 10);
    pin_height(*m_close_btn, 30);

    // The handlers are kept by the controller itself, so a strong pointer in them would keep the
    // sheet alive for good.
    const std::weak_ptr<VDLLabelCrudViewController> weak =
        std::static_pointer_cast<VDLLabelCrudViewController>(self);
    add_action(QStringLiteral("done_label:"), [weak](plat::UserInterfaceItem* sender) {
        if (const auto sheet = weak.lock())
            sheet->done_label(sender);
    });
    add_action(QStringLiteral("cancel_label:"), [weak](plat::UserInterfaceItem* sender) {
        if (const auto sheet = weak.lock())
            sheet->cancel_label(sender);
    });
    add_action(QStringLiteral("cancelOperation:"), [weak](plat::UserInterfaceItem* sender) {
        if (const auto sheet = weak.lock())
            sheet->cancel_label(sender);
    });
}

void VDLLabelCrudViewController::controlTextDidChange(plat::TextField&) {
    update_name_state();
}

void VDLLabelCrudViewController::update_name_state() {
    // A removal has no name to check, so its OK button stays as created. The button is null until
    // the layout has run.
    if (crud_typex == crud_type::deletex || !m_ok_btn)
        return;
    const NameCheck check = check_name(m_folder_value->stringValue());
    m_ok_btn->setEnabled(check.accepted);
    m_message_label->setStringValue(check.message);
}

void VDLLabelCrudViewController::done_label(plat::UserInterfaceItem*) {
    confirm();
}

void VDLLabelCrudViewController::cancel_label(plat::UserInterfaceItem* sender) {
    dismissController(sender);
}

void VDLLabelCrudViewController::confirm() {
    // Makes sure the view is there when done_label is called from code: viewDidLoad puts the
    // label's name into the field read below.
    view();
    std::optional<NameCheck> check;
    if (crud_typex != crud_type::deletex) {
        check = check_name(m_folder_value->stringValue());
        // A refusal leaves the sheet open and refreshes the button and the message to show the
        // reason.
        if (!check->accepted) {
            update_name_state();
            return;
        }
    }
    // The delegate may queue work that presents an error: the sheet goes first.
    const auto keep = shared();
    // Dismissing may drop the last other reference to the sheet. `keep` holds it to the end of the
    // method, since the delegate, the type and the label are read after this.
    if (auto* presenter = presentingViewController())
        presenter->dismissViewController(this);
    // The delegate is held weakly; when it has gone, the sheet has closed and nothing else
    // happens.
    const auto delegate = label_crud_delegate.lock();
    if (!delegate)
        return;
    switch (crud_typex) {
    case crud_type::deletex:
        delegate->remove_label_confirmed(label);
        break;
    case crud_type::updatex:
        // `check` has a value here, as it is filled for every type but deletex.
        delegate->rename_label_confirmed(check->name, label);
        break;
    case crud_type::createx:
        break;
    }
}

// MARK: The delegate

std::shared_ptr<VDLLabelCrudActions> VDLLabelCrudActions::shared() {
    // One instance for the life of the process. The sheet holds its delegate weakly, so an owner
    // like this one is needed.
    static const auto actions = std::make_shared<VDLLabelCrudActions>();
    return actions;
}

std::shared_ptr<VDLLabelCrudViewController>
VDLLabelCrudActions::open_label_sheet(const std::shared_ptr<VDLLabel>& label, plat::ViewController& presenter,
                                      crud_type type) {
    auto sheet = std::make_shared<VDLLabelCrudViewController>();
    sheet->label = label;
    sheet->crud_typex = type;
    sheet->label_crud_delegate = shared();
    presenter.presentViewControllerAsSheet(sheet);
    return sheet;
}

void VDLLabelCrudActions::rename_label_confirmed(const QString& name,
                                                 const std::shared_ptr<VDLLabel>& label) {
    if (!label)
        return;
    // The operation gets its label, name and completion block before it is queued, as the queue
    // may start it at once.
    auto op = std::make_shared<VDLLabelBatchRenameDataOperation>();
    op->label = label;
    op->tag_name = name;
    op->set_complete_block(&VDLLabelCrudActions::report_operation_error);
    VDLActionManager::shared().action_queue.add_operation(op);
}

void VDLLabelCrudActions::remove_label_confirmed(const std::shared_ptr<VDLLabel>& label) {
    if (!label)
        return;
    auto op = std::make_shared<VDLLabelBatchRemoveDataOperation>();
    op->label = label;
    op->set_complete_block(&VDLLabelCrudActions::report_operation_error);
    VDLActionManager::shared().action_queue.add_operation(op);
}

void VDLLabelCrudActions::report_operation_error(QVRBaseOperation& operation) {
    // An operation that ended without an error is passed over in silence.
    if (const auto error = operation.error())
        QVRErrorUtility::report(*error);
}
