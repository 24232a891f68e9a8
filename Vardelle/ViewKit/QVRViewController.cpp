/*
 * Gives controllers a layered root view that reports appearance changes back to them. loadView
 * makes that view, and viewDidLoad builds the interface, sets dark_mode and then calls
 * dark_mode_changed; later changes arrive through view_appearance_changed, which keeps the same
 * order.
 */
#include "Vardelle/ViewKit/QVRViewController.h"

#include "Vardelle/Shell/QVRLogger.h"

#include "Platform/Foundation/NotificationCenter.h"

QVRView::QVRView(plat::Rect frame) : plat::View(frame) {
    setWantsLayer(true);
}

void QVRControllerView::viewDidChangeEffectiveAppearance() {
    // Remembered before the controller is told, so that entering a window later does not report
    // the same appearance again.
    m_seen_appearance = effectiveAppearance();
    if (auto controller = view_controller.lock())
        controller->view_appearance_changed();
}

void QVRControllerView::viewDidMoveToWindow() {
    QVRView::viewDidMoveToWindow();
    // Leaving a window gives a null window() and is ignored. Nothing is reported either before an
    // appearance has been remembered.
    if (window() && m_seen_appearance && *m_seen_appearance != effectiveAppearance())
        viewDidChangeEffectiveAppearance();
}

void QVRControllerDrawView::drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) {
    if (auto delegate = draw_delegatex.lock())
        delegate->draw_view(*this, context, dirty);
}

QVRViewController::QVRViewController() = default;

QVRViewController::~QVRViewController() {
    QVRLogger::app_log().verbose(QStringLiteral("deinit ") + class_name());
    plat::NotificationCenter::shared().remove_observers(this);
}

void QVRViewController::post_load_interface() {
    for (const auto& child : childViewControllers()) {
        if (auto* hooked = dynamic_cast<QVRViewControllerProtocol*>(child.get()))
            hooked->post_load_interface();
    }
}

bool QVRViewController::is_dark() {
    return view()->effectiveAppearance() == plat::Appearance::Dark;
}

void QVRViewController::view_appearance_changed() {
    dark_mode = is_dark();
    dark_mode_changed();
}

void QVRViewController::loadView() {
    auto root = std::make_shared<QVRControllerView>();
    root->name = class_name();
    root->view_controller =
        std::weak_ptr<QVRControllerViewProtocol>(std::static_pointer_cast<QVRViewController>(shared()));
    root->setWantsLayer(true);
    setView(root);
}

void QVRViewController::viewDidLoad() {
    plat::ViewController::viewDidLoad();
    view()->setWantsLayer(true);
    load_interface();
    // Follows load_interface, so that the subviews exist when dark_mode_changed applies colours to
    // them.
    dark_mode = is_dark();
    if (auto root = std::dynamic_pointer_cast<QVRControllerView>(view()))
        root->remember_appearance();
    dark_mode_changed();
}
