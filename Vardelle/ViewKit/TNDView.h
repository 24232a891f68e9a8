#pragma once

#include "Platform/Layers/ConstraintLayoutManager.h"
#include "Platform/Layers/Layer.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace plat {
class Event;
class Menu;
class View;
} // namespace plat

// What the host controller hands to every capability query and event hook:
// the view the event came through (the controller's root view) and the event.
// It lives only while one event is delivered; nothing keeps it.
struct TNDEvent {
    plat::View* view;
    const plat::Event& ns_event;

    // The event's location in the bounds space of `layer`, a layer of the
    // tree hosted by `view`.
    plat::Point location_in(const plat::Layer& layer) const;
};

// The root class of the layer view kit: a layer that knows the view hosting
// its tree, follows dark mode and the window's scale, can switch its implicit
// animations off, and declares the capability queries and event hooks through
// which the host controller (TNDNSViewController) delivers events. Queries
// answer false and hooks do nothing unless a subclass says otherwise.
//
// Kit views are made with TNDView::make<T>(), which runs the class's
// initialisation chain (setup() and what subclasses add) once the object
// is owned by a shared_ptr. Main thread only.
class TNDView : public plat::Layer, public plat::LayerDelegate {
public:
    TNDView();
    ~TNDView() override;

    template <class T, class... Args> static std::shared_ptr<T> make(Args&&... args) {
        auto view = std::make_shared<T>(std::forward<Args>(args)...);
        static_cast<TNDView&>(*view).finish_init();
        return view;
    }
    std::shared_ptr<TNDView> shared_view() { return std::static_pointer_cast<TNDView>(shared_from_this()); }

    bool dark_mode = false;
    bool disable_implicit_animation = false;
    bool my_first_responder = false;
    bool my_is_dragging = false;
    bool my_mouse_is_over = false;
    std::weak_ptr<plat::View> nsview;
    bool registered_bound_listener = false;

    // --- overridable operations
    // Masks to bounds, scale 2.0, the layer its own delegate. Runs last in
    // the initialisation; subclasses build their sublayers here.
    virtual void setup();
    void disable_implicit_animations();
    virtual void refresh_dark_mode();
    virtual void appearance_changed() {}
    virtual bool is_dark_appearance() const;
    // The kit views below this one, depth first, pre-order. A layer whose
    // sublayers are not all kit views contributes nothing.
    std::vector<std::shared_ptr<TNDView>> all_sublayer_views() const;
    // Gives every kit layer below the hosting view (children before their
    // parents refresh their scale and appearance); null changes nothing.
    void propagate_host_view(const std::shared_ptr<plat::View>& view);
    virtual void update_scale_and_appearance();

    virtual bool accepts_first_responder(const TNDEvent&) { return false; }
    virtual bool accepts_scroll_wheel(const TNDEvent&) { return false; }
    virtual bool accepts_mouse_down(const TNDEvent& e) { return accepts_drag(e); }
    virtual bool accepts_menu(const TNDEvent&) { return false; }
    virtual bool accepts_key_events(const TNDEvent&) { return false; }
    virtual bool accepts_drag(const TNDEvent&) { return false; }
    virtual void drag_began(const TNDEvent&) { my_is_dragging = true; }
    virtual void drag_ended(const TNDEvent&) { my_is_dragging = false; }
    virtual bool accepts_hover(const TNDEvent&) { return false; }
    virtual bool accepts_touches(const TNDEvent&) { return false; }
    virtual bool touches_moved(const TNDEvent&) { return false; }
    virtual void scroll_wheel(const TNDEvent&) {}
    virtual void mouse_down(const TNDEvent&) {}
    virtual std::shared_ptr<plat::Menu> menu_for_event(const TNDEvent&) { return nullptr; }
    virtual void right_mouse_up(const TNDEvent&) {}
    virtual void mouse_dragged(const TNDEvent&) {}
    virtual void mouse_up(const TNDEvent&) {}
    virtual void mouse_entered(const TNDEvent&) {}
    virtual void mouse_exited(const TNDEvent&) {}
    virtual bool key_down(const TNDEvent&) { return false; }
    virtual void bounds_changed() {}

    // --- other operations
    // From now on bounds_changed runs after every change of the bounds.
    void listen_bounds_changes();

    // The hosting view's window scale, 2.0 without a window.
    double host_backing_scale() const;
    // Gives `child` this view's hosting view, passes it down, refreshes its
    // scale and appearance, and adds it as sublayer (at `index` when given).
    void attach_kit_layer(const std::shared_ptr<TNDView>& child, std::optional<std::size_t> index = {});

    plat::LayerAction actionForLayer(plat::Layer& layer, const QString& key) override;
    void boundsDidChange(const plat::Rect& old_bounds) override;

protected:
    friend class TNDNSViewController;
    // The initialisation chain: the base runs setup(); subclasses that add
    // steps after it (labels, buttons) call the base first.
    virtual void finish_init();
    // Whether the hosting view is being resized by the user (no animation then).
    bool host_in_live_resize() const;
};

// A constraint that carries an identifier, so that it can be found and
// replaced (update_constraint).
class TNDCAConstraint : public plat::Constraint {
public:
    TNDCAConstraint(plat::ConstraintAttribute attribute, QString source_name,
                    plat::ConstraintAttribute source_attribute, double scale = 1, double offset = 0,
                    std::optional<QString> identifier = {})
        : plat::Constraint(attribute, std::move(source_name), source_attribute, scale, offset),
          ca_identifier(std::move(identifier)) {}

    std::optional<QString> ca_identifier;

    // The same constraint with a new scale and/or offset (absent: the old).
    std::shared_ptr<TNDCAConstraint> copy_with(std::optional<double> scale,
                                               std::optional<double> offset) const;
};

// The constraint toolkit: each operation gives the layer's superlayer a
// constraint layout manager when it has none, adds one constraint relative to
// the superlayer (or a named sibling) and answers it.
std::shared_ptr<plat::Constraint> constrain_center_x(plat::Layer& layer, double offset);
std::shared_ptr<plat::Constraint> constrain_min_x(plat::Layer& layer, double offset);
std::shared_ptr<plat::Constraint> constrain_max_x(plat::Layer& layer, std::optional<QString> identifier,
                                                  double inset);
std::shared_ptr<plat::Constraint> constrain_min_y(plat::Layer& layer, std::optional<QString> identifier,
                                                  double offset);
std::shared_ptr<plat::Constraint> constrain_max_y(plat::Layer& layer, std::optional<QString> identifier,
                                                  double inset);
// Scale 0 gives a fixed size.
std::shared_ptr<plat::Constraint> constrain_width(plat::Layer& layer, double size, double scale);
std::shared_ptr<plat::Constraint> constrain_height(plat::Layer& layer, double size, double scale);
std::shared_ptr<plat::Constraint> constrain_full_width(plat::Layer& layer);
// The right edge `gap` points left of `sibling`, which must have a name.
std::shared_ptr<plat::Constraint> constrain_left_of(plat::Layer& layer, const plat::Layer& sibling,
                                                    std::optional<QString> identifier, double gap);
// Pins the layer to the superlayer's four edges.
void constrain_edges(plat::Layer& layer);
// Replaces the first identified constraint with a copy of new scale/offset;
// logs "cannot find contraint <identifier>" when there is none.
void update_constraint(plat::Layer& layer, const QString& identifier, std::optional<double> scale,
                       std::optional<double> offset);
