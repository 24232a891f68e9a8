#pragma once

#include "Vardelle/ViewKit/VDLLayerContentView.h"

#include "Platform/Layers/LayerHostView.h"
#include "Platform/UI/ViewController.h"

#include <functional>
#include <memory>

namespace plat {
class TrackingArea;
}

class TNDHostView;
class TNDNSViewController;
class TNDView;
struct TNDEvent;

// The controller's root view.
class TNDNSControllerBbView : public plat::View {
public:
    using plat::View::View;
    QString class_name() const override { return QStringLiteral("TNDNSControllerBbView"); }
};

// The view that carries the host layer; it takes the first click of an
// inactive window and, while its controller lives, the first responder.
class TNDNSControllerView : public plat::LayerHostView, public VDLLayerContentView {
public:
    using plat::LayerHostView::LayerHostView;
    QString class_name() const override { return QStringLiteral("TNDNSControllerView"); }

    std::shared_ptr<plat::TrackingArea> tracking_area;
    std::weak_ptr<TNDNSViewController> controller;

    void updateTrackingAreas() override;
    void layout() override;
    void viewDidChangeEffectiveAppearance() override;
    void viewDidMoveToWindow() override;
    void viewDidChangeBackingProperties() override;
    bool acceptsFirstMouse(const plat::Event*) const override { return true; }
    bool acceptsFirstResponder() const override { return !controller.expired(); }
    bool becomeFirstResponder() override { return !controller.expired(); }
    bool resignFirstResponder() override { return !controller.expired(); }
    std::shared_ptr<plat::Menu> menuForEvent(const plat::Event& e) override;

    std::vector<std::shared_ptr<plat::Layer>> content_layers() const override;
};

// Hosts one tree of kit views inside a view and turns the events that reach
// it into the kit's capability queries and hooks: an event goes to the first
// kit view, walking up from the layer under the pointer, whose query answers
// true, or to the view an earlier event chose (the mouse-down view, the
// dragged view, the hovered view, the kit's first responder). It refreshes
// dark mode through the tree when the appearance changes.
class TNDNSViewController : public plat::ViewController {
public:
    TNDNSViewController();
    ~TNDNSViewController() override;
    QString class_name() const override { return QStringLiteral("TNDNSViewController"); }

    bool dark_mode = false;
    std::shared_ptr<TNDHostView> my_host_layer;
    std::shared_ptr<TNDView> my_first_responder;
    std::shared_ptr<TNDView> my_mouse_over;
    std::shared_ptr<TNDView> my_dragging;
    std::shared_ptr<TNDView> my_touch_dragging;
    std::shared_ptr<TNDView> my_mouse_down;
    std::shared_ptr<TNDView> my_right_mouse_down;

    virtual void appearance_changed();
    virtual void dark_mode_changed() {}
    virtual bool is_dark() const;
    virtual void set_first_responder(const std::shared_ptr<TNDView>& view);
    // The kit view under the event's location, or null.
    virtual std::shared_ptr<TNDView> hit_view_for_event(const plat::Event& e);
    // The hosting view entered a window or its window's scale changed: the
    // tree takes the window's scale and appearance.
    void hosting_window_changed();

    // The view that carries the host layer (after the view loaded).
    std::shared_ptr<TNDNSControllerView> controller_view() const { return m_controller_view.lock(); }

    void loadView() override;
    void viewDidLoad() override;

    void mouseDown(const plat::Event& e) override;
    void mouseDragged(const plat::Event& e) override;
    void mouseUp(const plat::Event& e) override;
    void rightMouseDown(const plat::Event& e) override;
    void rightMouseUp(const plat::Event& e) override;
    void scrollWheel(const plat::Event& e) override;
    void mouseMoved(const plat::Event& e) override;
    void mouseEntered(const plat::Event& e) override;
    void mouseExited(const plat::Event& e) override;
    void keyDown(const plat::Event& e) override;
    void keyUp(const plat::Event& e) override;
    void flagsChanged(const plat::Event&) override {}
    // Touch sequences (no kit view accepts them; their fall-backs matter).
    virtual void touchesBeganWithEvent(const plat::Event& e);
    virtual void touchesMovedWithEvent(const plat::Event& e);
    virtual void touchesEndedWithEvent(const plat::Event& e);

    // The menu for a right click at the event (the controller view asks).
    std::shared_ptr<plat::Menu> menu_for_event(const plat::Event& e);

private:
    // The hit view and its kit superlayers, up to the first whose query holds.
    void take_first_responder_from(const std::shared_ptr<TNDView>& hit, const TNDEvent& event);
    std::shared_ptr<TNDView> walk_up(const std::shared_ptr<TNDView>& hit,
                                     const std::function<bool(TNDView&)>& query) const;

    std::weak_ptr<TNDNSControllerView> m_controller_view;
};
