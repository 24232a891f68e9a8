/*
 * Builds a strip of equal square buttons from a fixed list of command types and hides those that
 * don't fit the height it is given. Setting up the controller makes the strip, and a change of
 * "pref_actions" makes it anew from the command catalogue. Each rebuild ends by colouring the
 * images and fitting the strip to the last height received, so heights and rebuilds may come in
 * either order. The command object stored in each button links it back to its image and action.
 */
#include "Vardelle/Editor/KLPButtonsViewController.h"

#include "Orvane/Core/Actions/KLPActionObject.h"
#include "Orvane/Core/Actions/KLPActionSelector.h"
#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/TextView/KLPEditingServices.h"
#include "Orvane/Core/Themes/KLPDarkMode.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Views/KLPButton.h"
#include "Orvane/Core/Views/KLPControllerView.h"
#include "Orvane/Core/Views/KLPDrawingUtilities.h"
#include "Orvane/Core/Views/KLPViewUtilities.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Text/SymbolImage.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/TrackingArea.h"

#include <cmath>

namespace {

// The symbol drawn for each command of the column (the interface's symbol
// catalogue, as the sidebar draws its rows).
QString symbol_name(KLPActionType type) {
    using enum KLPActionType;
    // The cases cover the same types as action_types. A type added there needs a case here too,
    // unless its command brings a picture of its own.
    switch (type) {
    case h1:
        return QStringLiteral("heading.1");
    case h2:
        return QStringLiteral("heading.2");
    case h3:
        return QStringLiteral("heading.3");
    case paragraph:
        return QStringLiteral("paragraph");
    case ordered_list:
        return QStringLiteral("list.number");
    case unordered_list:
        return QStringLiteral("list.bullet");
    case checkbox_list:
        return QStringLiteral("checklist");
    case link:
        return QStringLiteral("link");
    case line:
        return QStringLiteral("minus");
    case attach_file:
        return QStringLiteral("paperclip");
    case code_block:
        return QStringLiteral("curlybraces");
    case table:
        return QStringLiteral("tablecells");
    case mathjax:
        return QStringLiteral("function");
    case chart:
        return QStringLiteral("chart.bar");
    case sticky_note:
        return QStringLiteral("note.text");
    case share:
        return QStringLiteral("square.and.arrow.up");
    default:
        return {};
    }
}

// The command's own picture, else its symbol. The title stays the tooltip.
plat::Image button_image(const KLPActionObject& action) {
    // A picture from the command wins over the symbol. If no symbol can be made either, the result
    // is a null image rather than an error.
    const plat::Image image = action.btnImage();
    if (!image.is_null())
        return image;
    return plat::symbol_image(symbol_name(action.action_type()), 15, plat::FontWeight::Regular, 2)
        .value_or(plat::Image());
}

} // namespace

// The list is built on the first call and kept for the life of the program, so the returned
// reference stays valid and callers share one list.
const QList<KLPActionType>& KLPButtonsViewController::action_types() {
    using enum KLPActionType;
    static const QList<KLPActionType> types{
        h1,   h2,          h3,         paragraph, ordered_list, unordered_list, checkbox_list, link,
        line, attach_file, code_block, table,     mathjax,      chart,          sticky_note,   share};
    return types;
}

// One handler serves every controller of this class. It is returned by reference so that a caller
// can install it by assignment, and whatever it captures lives until it is replaced or the program
// ends.
KLPButtonsViewController::ShareFormatMenu& KLPButtonsViewController::share_format_menu() {
    static ShareFormatMenu menu;
    return menu;
}

KLPButtonsViewController::KLPButtonsViewController() = default;
KLPButtonsViewController::~KLPButtonsViewController() = default;

void KLPButtonsViewController::loadView() {
    auto root = std::make_shared<KLPControllerView>();
    root->setNamex(class_name());
    root->setView_controller(std::dynamic_pointer_cast<KLPViewControllerProtocol>(shared()));
    root->setWantsLayer(true);
    setView(root);
    root->setArrow_cursor(true);
}

void KLPButtonsViewController::load_controller_interface() {
    // A negative height means that none has been given yet. It must be set before the strip is
    // built, because the build ends in apply_fit, which then leaves every button visible.
    m_available_height = -1;
    prepare_stack_view();
    // The handlers hold the controller weakly: they don't keep it alive, and once it is gone the
    // lock fails and they do nothing.
    const std::weak_ptr<plat::Responder> weak = weak_from_this();
    plat::NotificationCenter::shared().add_observer(
        this, QStringLiteral("settings_changed"), [weak](const plat::Notification& n) {
            if (const auto self = std::static_pointer_cast<KLPButtonsViewController>(weak.lock()))
                self->settings_changed_noty(n.object.to_string());
        });
    // The name must match the action that prepare_stack_view gives the Share button, whose target
    // is this controller.
    add_action(QStringLiteral("share_clicked:"), [weak](plat::UserInterfaceItem* sender) {
        if (const auto self = std::static_pointer_cast<KLPButtonsViewController>(weak.lock()))
            self->share_clicked(sender);
    });
    const std::shared_ptr<plat::View> root = view();
    root->setAlphaValue(resting_alpha);
    // With InVisibleRect the tracked area follows the visible part of the view, so the empty
    // rectangle passed here needs no update when the column changes size.
    root->addTrackingArea(std::make_shared<plat::TrackingArea>(plat::Rect{},
                                                               plat::TrackingArea::MouseEnteredAndExited |
                                                                   plat::TrackingArea::ActiveInKeyWindow |
                                                                   plat::TrackingArea::InVisibleRect,
                                                               shared()));
}

void KLPButtonsViewController::settings_changed_noty(const QString& key) {
    if (key == u"pref_actions")
        prepare_stack_view();
}

std::shared_ptr<KLPActionObject> KLPButtonsViewController::action_of(const KLPButton& button) {
    const std::any& represented = button.representedObject();
    // The pointer form of any_cast yields null when the button holds nothing or another type,
    // where the value form would throw.
    const auto* action = std::any_cast<std::shared_ptr<KLPActionObject>>(&represented);
    return action ? *action : nullptr;
}

void KLPButtonsViewController::prepare_stack_view() {
    const std::shared_ptr<plat::View> root = view();
    if (m_stack_view)
        m_stack_view->removeFromSuperview();
    m_my_buttons.clear();
    m_stack_view = std::make_shared<plat::View>();
    m_stack_view->setAutoresizingMask(plat::ViewWidthSizable | plat::ViewHeightSizable);

    const KLPActionList actions = KLPActions::shared().actions_from_types(action_types());
    // The old height constraint is switched off before it is replaced, so that the two can't both
    // fix the root's height.
    if (m_h_anchor)
        m_h_anchor->setActive(false);
    // This first value counts the whole list, null entries included. The apply_fit call at the end
    // sets it again from the buttons really made.
    m_h_anchor = utilHeightAnchor(*root, (spacing + button_size) * double(actions.size()));

    const std::shared_ptr<plat::Responder> self = shared();
    double y = 0;
    for (const std::shared_ptr<KLPActionObject>& action : actions) {
        if (!action)
            continue;
        // Each step is 31 points, the button plus the gap, so the first buttons start at 0, 31 and
        // 62. A skipped null entry leaves no gap, since y moves on only after a button was added.
        auto button = std::make_shared<KLPButton>(plat::Rect{0, y, button_size, button_size});
        button->setTrack_area(true);
        button->setToolTip(KLPLocalization::shared().lang(action->name(), action->name()));
        button->setTitle(action->btnTitle());
        button->setTag(int(action->btnTag()));
        button->setRepresentedObject(action);
        button->setBordered(false);
        // A click must not take the keyboard focus from the editor, because commands without a
        // target start their way at the first responder.
        button->setRefusesFirstResponder(true);
        if (action->action_type() == KLPActionType::share) {
            button->setTarget(self);
            button->setAction(QStringLiteral("share_clicked:"));
        } else {
            // No target: the command travels the responder chain to the editor.
            button->setAction(klp_selector_action(action->selector()));
        }
        m_stack_view->addSubview(button);
        m_my_buttons.push_back(button);
        y += button_size + spacing;
    }
    m_stack_view->setFrame({0, 0, button_size, y});
    root->addSubview(m_stack_view);
    // The new buttons have no image until this runs; it finds them through m_my_buttons, so that
    // list must be filled first.
    check_dark_mode_buttons();
    // Forgetting the last count forces the next call to do its work. Otherwise a rebuild that ends
    // with the same count would return early and leave the new buttons and the new constraint
    // unfitted.
    m_fitted_count = not_fitted;
    apply_fit();
}

void KLPButtonsViewController::fit_to_height(double height) {
    // The height is kept for later rebuilds. Negative values become 0, since below zero stands for
    // "no height given" and would show every button.
    m_available_height = std::max(height, 0.0);
    apply_fit();
}

void KLPButtonsViewController::apply_fit() {
    std::uint64_t n = m_my_buttons.size();
    // The last button needs no gap after it, hence the spacing added to the height. For 100 points
    // this gives 101 / 31 = 3.26, so 3 buttons, which take 92 points; at 91 points only 2 fit.
    if (m_available_height >= 0)
        n = std::min<std::uint64_t>(
            n, std::uint64_t(std::floor((spacing + m_available_height) / (spacing + button_size))));
    if (n == m_fitted_count)
        return;
    m_fitted_count = n;
    for (std::size_t i = 0; i < m_my_buttons.size(); ++i) {
        const bool hidden = i >= n;
        if (m_my_buttons[i]->isHidden() != hidden)
            m_my_buttons[i]->setHidden(hidden);
    }
    // The column shrinks with the visible buttons: 3 of them give 93 points, one gap included
    // after the last.
    if (m_h_anchor)
        m_h_anchor->setConstant((spacing + button_size) * double(n));
}

void KLPButtonsViewController::check_dark_mode_buttons() {
    const bool dark = KLPDarkMode::shared().dark_mode();
    for (const std::shared_ptr<KLPButton>& button : m_my_buttons) {
        const std::shared_ptr<KLPActionObject> action = action_of(*button);
        if (!action)
            continue;
        // The image is taken afresh from the command and not from the button, so leaving dark mode
        // brings back the untinted picture.
        const plat::Image image = button_image(*action);
        button->setImage(dark ? imageTintedWithColor(image, plat::Color::white(1)) : image);
    }
}

void KLPButtonsViewController::viewDidChangeEffectiveAppearance() {
    check_dark_mode_buttons();
}

void KLPButtonsViewController::mouseEntered(const plat::Event&) {
    view()->setAlphaValue(1.0);
}

void KLPButtonsViewController::mouseExited(const plat::Event&) {
    view()->setAlphaValue(resting_alpha);
}

void KLPButtonsViewController::share_clicked(plat::UserInterfaceItem* sender) {
    const std::shared_ptr<KLPBaseDocumentInfoProtocol> document = document_controller_proxy();
    // An installed menu takes over completely and is called even when there is no document, so it
    // must cope with null. The fallback below runs only when a note with a text view is at hand.
    if (const ShareFormatMenu& menu = share_format_menu()) {
        menu(sender, document);
        return;
    }
    if (const std::shared_ptr<KLPTextViewProtocol> text_view = document ? document->doc_text_view() : nullptr)
        KLPEditingServices::util_share_os(sender, *text_view);
}
