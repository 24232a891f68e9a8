/*
 * Hosts a tree of kit layers inside a platform view and sends the platform's events to the kit
 * views in it. The hosting view reports layout, window, scale and appearance changes to the
 * controller, which updates the root host layer and the views below it. For input, the controller
 * finds the kit view under the pointer and climbs its superlayers to the nearest one that accepts
 * the event. Press, drag, hover, touch and first responder targets are remembered between events,
 * so a release reaches the view that took the press, wherever the pointer is by then.
 */
#include "Vardelle/ViewKit/TNDNSViewController.h"

#include "Vardelle/ViewKit/TNDLeafViews.h"
#include "Vardelle/ViewKit/ViewPinning.h"

#include "Platform/Layers/LayerTransaction.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/TrackingArea.h"
#include "Platform/UI/Window.h"

// ---------------------------------------------------------------- the hosting view

void TNDNSControllerView::updateTrackingAreas() {
    // The old area is taken off before its replacement is made, or areas would pile up with
    // repeated calls.
    if (tracking_area)
        removeTrackingArea(tracking_area.get());
    // Follows the visible rectangle, so the platform need not ask for a new
    // area after every resize.
    tracking_area = std::make_shared<plat::TrackingArea>(
        bounds(),
        plat::TrackingArea::MouseEnteredAndExited | plat::TrackingArea::MouseMoved |
            plat::TrackingArea::ActiveInKeyWindow | plat::TrackingArea::InVisibleRect,
        shared());
    addTrackingArea(tracking_area);
    plat::LayerHostView::updateTrackingAreas();
}

void TNDNSControllerView::layout() {
    plat::LayerHostView::layout();
    auto owner = controller.lock();
    // Layout can run before loadView has stored the host layer, or after the controller has gone;
    // there is nothing to size then.
    if (!owner || !owner->my_host_layer)
        return;
    const plat::Rect target = bounds();
    // The host sits at the origin whatever the origin of the bounds, so just the size is taken
    // over. An equal frame is left alone to avoid needless layout of the kit tree.
    if (owner->my_host_layer->frame() == plat::Rect{0, 0, target.width(), target.height()})
        return;
    // Without disabled actions the content could animate towards the new size and trail behind the
    // window's edge.
    plat::LayerTransaction::begin();
    plat::LayerTransaction::setDisableActions(true);
    owner->my_host_layer->setFrame({0, 0, target.width(), target.height()});
    plat::LayerTransaction::commit();
}

void TNDNSControllerView::viewDidChangeEffectiveAppearance() {
    if (auto owner = controller.lock())
        owner->appearance_changed();
}

void TNDNSControllerView::viewDidMoveToWindow() {
    plat::LayerHostView::viewDidMoveToWindow();
    // The call also comes when the view leaves its window; there is then no window to take a scale
    // or appearance from.
    if (window())
        if (auto owner = controller.lock())
            owner->hosting_window_changed();
}

void TNDNSControllerView::viewDidChangeBackingProperties() {
    plat::LayerHostView::viewDidChangeBackingProperties();
    if (auto owner = controller.lock())
        owner->hosting_window_changed();
}

std::shared_ptr<plat::Menu> TNDNSControllerView::menuForEvent(const plat::Event& e) {
    auto owner = controller.lock();
    return owner ? owner->menu_for_event(e) : nullptr;
}

std::vector<std::shared_ptr<plat::Layer>> TNDNSControllerView::content_layers() const {
    // Subviews here draw themselves, with no layer in this tree, so every
    // sublayer of the root is content.
    return layer()->sublayers();
}

// ---------------------------------------------------------------- the controller

TNDNSViewController::TNDNSViewController() = default;
TNDNSViewController::~TNDNSViewController() = default;

void TNDNSViewController::loadView() {
    auto root = std::make_shared<TNDNSControllerBbView>();
    root->setWantsLayer(true);
    setView(root);

    auto host_view = std::make_shared<TNDNSControllerView>(plat::Rect{});
    // The layer must be requested before the host is added to host_view->layer() below.
    host_view->setWantsLayer(true);
    // The view locks this pointer at each use and does not own the controller, which avoids an
    // ownership cycle between the two.
    host_view->controller = std::static_pointer_cast<TNDNSViewController>(shared());

    auto host = TNDView::make<TNDHostView>();
    plat::LayerTransaction::begin();
    plat::LayerTransaction::setDisableActions(true);
    host->setFrame(host_view->bounds());
    // The host is told its view before its backing scale and appearance are read, so that both are
    // read with a hosting view in place.
    host->nsview = host_view;
    host->propagate_host_view(host_view);
    host->setContentsScale(host->host_backing_scale());
    host->dark_mode = host->is_dark_appearance();
    host_view->layer()->addSublayer(host);
    plat::LayerTransaction::commit();
    my_host_layer = host;

    root->addSubview(host_view);
    pin_fill(*host_view);
    host_view->updateTrackingAreas();
    // Stored last. Until this and my_host_layer are both set, hosting_window_changed returns
    // early, so notifications during the set-up do no harm.
    m_controller_view = host_view;
}

void TNDNSViewController::viewDidLoad() {
    plat::ViewController::viewDidLoad();
    dark_mode = is_dark();
    // Called even when dark_mode has not changed, so that a subclass gets its colours set once at
    // the start.
    dark_mode_changed();
}

bool TNDNSViewController::is_dark() const {
    auto shown = const_cast<TNDNSViewController*>(this)->view();
    return shown->effectiveAppearance() == plat::Appearance::Dark;
}

void TNDNSViewController::appearance_changed() {
    // The controller's own hook runs before the views are refreshed; code in dark_mode_changed
    // that reads a view's dark_mode still sees the old value.
    dark_mode = is_dark();
    dark_mode_changed();
    if (!my_host_layer)
        return;
    my_host_layer->dark_mode = my_host_layer->is_dark_appearance();
    for (const auto& view : my_host_layer->all_sublayer_views())
        view->refresh_dark_mode();
}

// Serves both a new window and a new backing scale. Scale and host view are passed on each time,
// but the appearance refresh runs only if the controller's or the host layer's remembered
// dark_mode differs from the current one.
void TNDNSViewController::hosting_window_changed() {
    auto host_view = controller_view();
    if (!my_host_layer || !host_view)
        return;
    my_host_layer->setContentsScale(my_host_layer->host_backing_scale());
    my_host_layer->propagate_host_view(host_view);
    // A window of another appearance is an appearance change of the view.
    if (is_dark() != dark_mode || my_host_layer->is_dark_appearance() != my_host_layer->dark_mode)
        appearance_changed();
}

void TNDNSViewController::set_first_responder(const std::shared_ptr<TNDView>& view) {
    // The old view's flag is cleared before the new one's is set, so passing the same view again
    // leaves it true. Passing null just clears the first responder.
    if (my_first_responder)
        my_first_responder->my_first_responder = false;
    my_first_responder = view;
    if (view)
        view->my_first_responder = true;
}

std::shared_ptr<TNDView> TNDNSViewController::hit_view_for_event(const plat::Event& e) {
    auto host_view = controller_view();
    if (!host_view)
        return nullptr;
    const plat::Point p = host_view->convertPoint_fromView(e.locationInWindow(), nullptr);
    // Turns the vertical axis round, since the layers count from the other edge than the view: in
    // a view 200 high, y = 30 becomes 170.
    const plat::Point base{p.x, host_view->frame().height() - p.y};
    plat::Layer* found = host_view->layer()->hitTest(base);
    if (!found && my_host_layer)
        found = my_host_layer->hitTest(base);
    // The hit may be a plain layer, such as a label's text layer, which is no TNDView; the climb
    // ends at the nearest kit view holding it.
    for (plat::Layer* layer = found; layer; layer = layer->superlayer()) {
        if (auto* view = dynamic_cast<TNDView*>(layer))
            return view->shared_view();
    }
    return nullptr;
}

std::shared_ptr<TNDView> TNDNSViewController::walk_up(const std::shared_ptr<TNDView>& hit,
                                                      const std::function<bool(TNDView&)>& query) const {
    // Starts with the hit view itself, so the innermost view that accepts wins over its ancestors.
    // Plain layers in between are skipped, and a null hit yields null.
    for (plat::Layer* layer = hit.get(); layer; layer = layer->superlayer()) {
        auto* view = dynamic_cast<TNDView*>(layer);
        if (view && query(*view))
            return view->shared_view();
    }
    return nullptr;
}

// A press or touch makes the nearest view under it that accepts first
// responder the kit's first responder.
void TNDNSViewController::take_first_responder_from(const std::shared_ptr<TNDView>& hit,
                                                    const TNDEvent& event) {
    // If no view accepts, the present first responder stays, so pressing elsewhere does not take
    // the keyboard from it.
    auto responder = walk_up(hit, [&](TNDView& v) { return v.accepts_first_responder(event); });
    if (responder && responder != my_first_responder)
        set_first_responder(responder);
}

void TNDNSViewController::mouseDown(const plat::Event& e) {
    const TNDEvent event{view().get(), e};
    auto hit = hit_view_for_event(e);
    if (!hit)
        return;
    // Done before looking for a press target: a view can become first responder although nothing
    // accepts the press.
    take_first_responder_from(hit, event);
    auto pressed = walk_up(hit, [&](TNDView& v) { return v.accepts_mouse_down(event); });
    // Assigned even when null, so a press that nothing accepts also drops an earlier target.
    my_mouse_down = pressed;
    if (!pressed)
        return;
    // drag_began precedes mouse_down, so the view has its starting point when mouse_down runs. The
    // same view is then both my_dragging and my_mouse_down.
    if (pressed->accepts_drag(event)) {
        my_dragging = pressed;
        pressed->drag_began(event);
    }
    pressed->mouse_down(event);
}

void TNDNSViewController::mouseDragged(const plat::Event& e) {
    // The local copy keeps the view alive through the call even if the handler causes my_dragging
    // to be reset.
    if (auto dragged = my_dragging)
        dragged->mouse_dragged(TNDEvent{view().get(), e});
}

void TNDNSViewController::mouseUp(const plat::Event& e) {
    const TNDEvent event{view().get(), e};
    // A dragged view gets drag_ended and then mouse_up. Both targets are cleared because they are
    // the same view, which would otherwise get a second mouse_up from the branch below or from a
    // touch end.
    if (auto dragged = my_dragging) {
        dragged->drag_ended(event);
        dragged->mouse_up(event);
        my_dragging = nullptr;
        my_mouse_down = nullptr;
        return;
    }
    if (auto pressed = my_mouse_down) {
        // Cleared before the call, so an event handled from inside mouse_up does not find the
        // press still pending.
        my_mouse_down = nullptr;
        pressed->mouse_up(event);
    }
}

void TNDNSViewController::rightMouseDown(const plat::Event& e) {
    const TNDEvent event{view().get(), e};
    auto hit = hit_view_for_event(e);
    if (!hit)
        return;
    // Uses the same acceptance test as the left button. The view hears nothing yet; it is called
    // on the release, in rightMouseUp.
    my_right_mouse_down = walk_up(hit, [&](TNDView& v) { return v.accepts_mouse_down(event); });
}

void TNDNSViewController::rightMouseUp(const plat::Event& e) {
    if (auto pressed = my_right_mouse_down) {
        my_right_mouse_down = nullptr;
        pressed->right_mouse_up(TNDEvent{view().get(), e});
    }
}

std::shared_ptr<plat::Menu> TNDNSViewController::menu_for_event(const plat::Event& e) {
    const TNDEvent event{view().get(), e};
    auto hit = hit_view_for_event(e);
    if (!hit)
        return nullptr;
    // The view that accepts the menu may still return null, which is handed on as no menu.
    auto owner = walk_up(hit, [&](TNDView& v) { return v.accepts_menu(event); });
    return owner ? owner->menu_for_event(event) : nullptr;
}

void TNDNSViewController::scrollWheel(const plat::Event& e) {
    const TNDEvent event{view().get(), e};
    auto hit = hit_view_for_event(e);
    if (!hit)
        return;
    // A view that declines the wheel passes it outwards, so a list inside another scroller can
    // leave the event to the outer one.
    if (auto scroller = walk_up(hit, [&](TNDView& v) { return v.accepts_scroll_wheel(event); }))
        scroller->scroll_wheel(event);
}

void TNDNSViewController::mouseMoved(const plat::Event& e) {
    const TNDEvent event{view().get(), e};
    auto hit = hit_view_for_event(e);
    auto hovered = hit ? walk_up(hit, [&](TNDView& v) { return v.accepts_hover(event); }) : nullptr;
    if (!hovered) {
        mouseExited(e);
        return;
    }
    // Movement within the same view sends nothing; enter and exit are reported on a change of
    // view.
    if (hovered == my_mouse_over)
        return;
    // Must run before my_mouse_over is replaced, since mouseExited reads the old view from it and
    // then clears it. Moving from one view to the next gives exit first, enter second.
    mouseExited(e);
    my_mouse_over = hovered;
    mouseEntered(e);
}

void TNDNSViewController::mouseEntered(const plat::Event& e) {
    // Does nothing while my_mouse_over is empty, so an entry reported before mouseMoved has found
    // a view has no effect.
    if (auto hovered = my_mouse_over) {
        hovered->my_mouse_is_over = true;
        hovered->mouse_entered(TNDEvent{view().get(), e});
    }
}

void TNDNSViewController::mouseExited(const plat::Event& e) {
    if (auto hovered = my_mouse_over) {
        hovered->my_mouse_is_over = false;
        hovered->mouse_exited(TNDEvent{view().get(), e});
        my_mouse_over = nullptr;
    }
}

void TNDNSViewController::keyDown(const plat::Event& e) {
    const TNDEvent event{view().get(), e};
    // Copied because key_down may itself change the first responder.
    auto responder = my_first_responder;
    if (!responder || !responder->accepts_key_events(event))
        return;
    // A key the view does not handle goes on to the platform; one it handles stops here.
    if (!responder->key_down(event))
        plat::ViewController::keyDown(e);
}

void TNDNSViewController::keyUp(const plat::Event& e) {
    const TNDEvent event{view().get(), e};
    // The kit view is not given the release. Its acceptance just decides whether the platform's
    // handling runs.
    if (my_first_responder && my_first_responder->accepts_key_events(event))
        plat::ViewController::keyUp(e);
}

void TNDNSViewController::touchesBeganWithEvent(const plat::Event& e) {
    const TNDEvent event{view().get(), e};
    auto hit = hit_view_for_event(e);
    if (!hit)
        return;
    take_first_responder_from(hit, event);
    // A touch that nothing accepts leaves my_touch_dragging unchanged, and the end of the touch is
    // then treated as a possible click.
    if (auto follower = walk_up(hit, [&](TNDView& v) { return v.accepts_touches(event); }))
        my_touch_dragging = follower;
}

void TNDNSViewController::touchesMovedWithEvent(const plat::Event& e) {
    if (auto follower = my_touch_dragging)
        (void)follower->touches_moved(TNDEvent{view().get(), e});
}

void TNDNSViewController::touchesEndedWithEvent(const plat::Event& e) {
    // A followed touch was a gesture, so the pending press is dropped without mouse_up and a swipe
    // that starts on a button does not click it.
    if (my_touch_dragging) {
        my_touch_dragging = nullptr;
        my_mouse_down = nullptr;
        return;
    }
    if (auto pressed = my_mouse_down) {
        // For a press without a drag, this and mouseUp share my_mouse_down: whichever comes first
        // takes it, and the other finds it empty, so the view gets one mouse_up.
        my_mouse_down = nullptr;
        pressed->mouse_up(TNDEvent{view().get(), e});
    }
}
