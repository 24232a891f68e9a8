/*
 * Shows a sheet with a tag's name in a text field and passes the edited name to a delegate; the
 * tag itself is not changed here. The tag has to be set before the view loads, since loading
 * copies its name into the field. The field and both buttons send named actions, which are
 * registered at the end of loading and lead to the two handlers. OK with an empty name shows the
 * error line and stays; otherwise the sheet is dismissed first and the delegate told after.
 */
#include "Vardelle/Editor/KLPTagRenameViewController.h"

#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Themes/KLPFontsManager.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Views/KLPTextField.h"
#include "Platform/Text/Color.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"

namespace {

// Measured from the top left. The error line ends at 20 + 26 + 5 + 22 = 73 and the buttons start
// 40 above the bottom, so the sheet's height has to be at least 113 to keep them apart.
constexpr double kSide = 40;
constexpr double kTop = 20;
constexpr double kFieldHeight = 26;
constexpr double kErrorGap = 5;
constexpr double kErrorHeight = 22;
constexpr double kButtonWidth = 80;
constexpr double kButtonHeight = 20;
constexpr double kButtonBottom = 20;
constexpr double kButtonGap = 20;

// The action is only a name: the target has to register a handler under the same spelling for the
// button to do its work.
std::shared_ptr<plat::Button> sheet_button(const QString& title, const char* action, const QString& key,
                                           const std::shared_ptr<plat::Responder>& target, plat::Rect frame) {
    auto button = plat::Button::buttonWithTitle(title, QString::fromLatin1(action), target);
    button->setBezelStyle(plat::Button::BezelStyle::TexturedRounded);
    button->setKeyEquivalent(key);
    button->setFrame(frame);
    return button;
}

} // namespace

KLPTagRenameViewController::KLPTagRenameViewController() {
    setPreferredContentSize({width, height});
}

std::shared_ptr<plat::ViewController>
KLPTagRenameViewController::make(const std::shared_ptr<KLPTagObject>& tag,
                                 const std::weak_ptr<KLPTagRenameViewControllerProtocol>& delegate) {
    auto sheet = std::make_shared<KLPTagRenameViewController>();
    sheet->setTag(tag);
    sheet->setTag_rename_delegatex(delegate);
    return sheet;
}

void KLPTagRenameViewController::load_controller_interface() {
    const std::shared_ptr<plat::View> root = view();
    root->setFrame({0, 0, width, height});

    m_text_field = std::make_shared<KLPTextField>(plat::Rect{kSide, kTop, width - 2 * kSide, kFieldHeight});
    m_text_field->setEditable(true);
    m_text_field->setLineBreakMode(plat::LineBreakMode::TruncatingTail);
    // The name without its "#": the sheet asks for the word itself.
    const QString name = m_tag ? m_tag->name() : QString();
    // Drops one hash at most: "#work" shows as "work", "##a" as "#a". Without a tag the field is
    // empty.
    m_text_field->setStringValue(name.startsWith(QLatin1Char('#')) ? name.mid(1) : name);
    root->addSubview(m_text_field);

    m_error_field = std::make_shared<KLPTextField>(
        plat::Rect{kSide, kTop + kFieldHeight + kErrorGap, width - 2 * kSide, kErrorHeight});
    m_error_field->setEditable(false);
    m_error_field->setBordered(false);
    m_error_field->setDrawsBackground(false);
    m_error_field->setLineBreakMode(plat::LineBreakMode::TruncatingTail);
    m_error_field->setFont(KLPFontsManager::shared().fontWithName(QStringLiteral("Avenir heavy"), 13));
    m_error_field->setTextColor(plat::Color::system(plat::SystemColor::SystemRed));
    m_error_field->setStringValue(KLPLocalizedString(QStringLiteral("Invalid tag name")));
    m_error_field->setHidden(true);
    root->addSubview(m_error_field);

    const auto self = shared();
    // Return in the field is the OK button's: the field sends its action.
    m_text_field->setTarget(self);
    m_text_field->setAction(QStringLiteral("ok_tag_rename:"));
    const double button_y = height - kButtonBottom - kButtonHeight;
    const double ok_x = width - kSide - kButtonWidth;
    m_ok_button =
        sheet_button(KLPLocalizedString(QStringLiteral("OK")), "ok_tag_rename:", QStringLiteral("\r"), self,
                     {ok_x, button_y, kButtonWidth, kButtonHeight});
    root->addSubview(m_ok_button);
    m_cancel_button = sheet_button(KLPLocalizedString(QStringLiteral("Cancel")),
                                   "cancel_tag_rename:", QStringLiteral("\x1b"), self,
                                   {ok_x - kButtonGap - kButtonWidth, button_y, kButtonWidth, kButtonHeight});
    root->addSubview(m_cancel_button);

    // The handlers are registered on the controller itself, so a strong pointer in them could keep
    // it alive for good.
    const std::weak_ptr<KLPTagRenameViewController> weak =
        std::static_pointer_cast<KLPTagRenameViewController>(self);
    add_action(QStringLiteral("ok_tag_rename:"), [weak](plat::UserInterfaceItem* sender) {
        if (const auto controller = weak.lock())
            controller->ok_tag_rename(sender);
    });
    add_action(QStringLiteral("cancel_tag_rename:"), [weak](plat::UserInterfaceItem* sender) {
        if (const auto controller = weak.lock())
            controller->cancel_tag_rename(sender);
    });
    // Escape pressed while the field is being edited can come as this command rather than as the
    // Cancel button's key.
    add_action(QStringLiteral("cancelOperation:"), [weak](plat::UserInterfaceItem* sender) {
        if (const auto controller = weak.lock())
            controller->cancel_tag_rename(sender);
    });
}

// The field can take the focus only once the view is in a window, so this waits until the sheet
// has appeared.
void KLPTagRenameViewController::viewDidAppear() {
    KLPViewController::viewDidAppear();
    if (const auto window = view()->window(); window && m_text_field)
        window->makeFirstResponder(m_text_field.get());
}

void KLPTagRenameViewController::ok_tag_rename(plat::UserInterfaceItem*) {
    view();
    // A name of spaces alone counts as empty. Nothing else is checked here, and a "#" typed by the
    // user stays in the name.
    const QString name = m_text_field->stringValue().trimmed();
    m_error_field->setHidden(true);
    if (name.isEmpty()) {
        m_error_field->setHidden(false);
        return;
    }
    // The delegate may present something of its own: the sheet goes first.
    const auto keep = shared();
    // Dismissing may release the last other owner; keep holds the controller so that the tag and
    // the delegate can still be read below.
    dismissController();
    if (const auto delegate = tag_rename_delegatex(); delegate && m_tag)
        delegate->renamed_tag(m_tag, name);
}

// The delegate hears nothing of a cancelled rename.
void KLPTagRenameViewController::cancel_tag_rename(plat::UserInterfaceItem*) {
    dismissController();
}
