#include "Vardelle/ViewKit/TNDView.h"

#include "Vardelle/Shell/QVRLogger.h"

#include "Platform/Foundation/MainThread.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

using plat::ConstraintAttribute;

namespace {

// The kit sublayers of `layer`, or nothing at all when one of its sublayers
// is another kind of layer.
std::vector<std::shared_ptr<TNDView>> kit_sublayers(const plat::Layer& layer) {
    std::vector<std::shared_ptr<TNDView>> views;
    views.reserve(layer.sublayers().size());
    for (const auto& sub : layer.sublayers()) {
        auto view = std::dynamic_pointer_cast<TNDView>(sub);
        if (!view)
            return {};
        views.push_back(std::move(view));
    }
    return views;
}

} // namespace

plat::Point TNDEvent::location_in(const plat::Layer& layer) const {
    if (!view)
        return {};
    // Window content coordinates → the view's (top-left based) → the base
    // space the hosted root sits in (y up from the view's bottom) → the layer.
    const plat::Point p = view->convertPoint_fromView(ns_event.locationInWindow(), nullptr);
    const plat::Point base{p.x, view->frame().height() - p.y};
    return layer.convertPoint_fromLayer(base, nullptr);
}

TNDView::TNDView() = default;

TNDView::~TNDView() {
    registered_bound_listener = false;
}

void TNDView::finish_init() {
    PLAT_ASSERT_MAIN_THREAD("kit views are made and used on the main thread only");
    setup();
}

void TNDView::setup() {
    setMasksToBounds(true);
    setContentsScale(2.0);
    setDelegate(std::weak_ptr<plat::LayerDelegate>(shared_view()));
}

void TNDView::disable_implicit_animations() {
    disable_implicit_animation = true;
    removeAllAnimations();
    std::map<QString, plat::LayerAction> none;
    for (const char* key : {"onOrderIn", "onOrderOut", "sublayers", "contents", "bounds"})
        none.emplace(QString::fromLatin1(key), plat::LayerAction::none());
    setActions(std::move(none));
}

void TNDView::refresh_dark_mode() {
    dark_mode = is_dark_appearance();
    appearance_changed();
}

bool TNDView::is_dark_appearance() const {
    if (auto host = nsview.lock())
        return host->effectiveAppearance() == plat::Appearance::Dark;
    return plat::Application::shared().effectiveAppearance() == plat::Appearance::Dark;
}

std::vector<std::shared_ptr<TNDView>> TNDView::all_sublayer_views() const {
    std::vector<std::shared_ptr<TNDView>> all;
    for (auto& view : kit_sublayers(*this)) {
        all.push_back(view);
        auto below = view->all_sublayer_views();
        all.insert(all.end(), below.begin(), below.end());
    }
    return all;
}

void TNDView::propagate_host_view(const std::shared_ptr<plat::View>& view) {
    if (!view)
        return;
    for (auto& sub : kit_sublayers(*this)) {
        sub->nsview = view;
        sub->propagate_host_view(view);
        sub->update_scale_and_appearance();
    }
}

double TNDView::host_backing_scale() const {
    auto host = nsview.lock();
    if (!host || !host->window())
        return 2.0;
    return host->window()->backingScaleFactor();
}

void TNDView::update_scale_and_appearance() {
    setContentsScale(host_backing_scale());
    dark_mode = is_dark_appearance();
    appearance_changed();
}

void TNDView::attach_kit_layer(const std::shared_ptr<TNDView>& child, std::optional<std::size_t> index) {
    auto host = nsview.lock();
    child->nsview = host;
    child->propagate_host_view(host);
    child->update_scale_and_appearance();
    if (index)
        insertSublayer(child, *index);
    else
        addSublayer(child);
}

void TNDView::listen_bounds_changes() {
    registered_bound_listener = true;
}

void TNDView::boundsDidChange(const plat::Rect& old_bounds) {
    plat::Layer::boundsDidChange(old_bounds);
    // Constrained sublayers follow inside the transaction that changed the
    // bounds, taking its animation settings (and, for layers made in it, no
    // animation at all), rather than at the next drawing.
    if (layoutManager() && bounds().size != old_bounds.size)
        layoutIfNeeded();
    if (registered_bound_listener)
        bounds_changed();
}

bool TNDView::host_in_live_resize() const {
    // The platform's windows resize the hosted root inside a transaction
    // without actions, so a user's resize never animates; there is no
    // separate live-resize state to ask.
    return false;
}

plat::LayerAction TNDView::actionForLayer(plat::Layer&, const QString&) {
    if (host_in_live_resize() || disable_implicit_animation)
        return plat::LayerAction::none();
    return plat::LayerAction::defaultAction();
}

// ---------------------------------------------------------------- constraints

std::shared_ptr<TNDCAConstraint> TNDCAConstraint::copy_with(std::optional<double> new_scale,
                                                            std::optional<double> new_offset) const {
    return std::make_shared<TNDCAConstraint>(attribute(), sourceName(), sourceAttribute(),
                                             new_scale.value_or(scale()), new_offset.value_or(offset()),
                                             ca_identifier);
}

namespace {

const QString kSuperlayer = QStringLiteral("superlayer");

void ensure_layout_manager(plat::Layer& layer) {
    plat::Layer* super = layer.superlayer();
    if (super && !super->layoutManager())
        super->setLayoutManager(plat::ConstraintLayoutManager::layoutManager());
}

std::shared_ptr<plat::Constraint> add(plat::Layer& layer, std::shared_ptr<plat::Constraint> constraint) {
    ensure_layout_manager(layer);
    layer.addConstraint(constraint);
    // Placed in the transaction that constrained it, so a layer made there
    // appears in place instead of growing from nothing at the next drawing.
    if (plat::Layer* super = layer.superlayer())
        super->layoutIfNeeded();
    return constraint;
}

std::shared_ptr<plat::Constraint> plain(plat::Layer& layer, ConstraintAttribute attribute, double scale,
                                        double offset) {
    return add(layer,
               plat::Constraint::constraintWithAttribute(attribute, kSuperlayer, attribute, scale, offset));
}

std::shared_ptr<plat::Constraint> identified(plat::Layer& layer, ConstraintAttribute attribute,
                                             std::optional<QString> identifier, double offset) {
    return add(layer, std::make_shared<TNDCAConstraint>(attribute, kSuperlayer, attribute, 1, offset,
                                                        std::move(identifier)));
}

} // namespace

std::shared_ptr<plat::Constraint> constrain_center_x(plat::Layer& layer, double offset) {
    return plain(layer, ConstraintAttribute::MidX, 1, offset);
}

std::shared_ptr<plat::Constraint> constrain_min_x(plat::Layer& layer, double offset) {
    return plain(layer, ConstraintAttribute::MinX, 1, offset);
}

std::shared_ptr<plat::Constraint> constrain_max_x(plat::Layer& layer, std::optional<QString> identifier,
                                                  double inset) {
    return identified(layer, ConstraintAttribute::MaxX, std::move(identifier), -inset);
}

std::shared_ptr<plat::Constraint> constrain_min_y(plat::Layer& layer, std::optional<QString> identifier,
                                                  double offset) {
    return identified(layer, ConstraintAttribute::MinY, std::move(identifier), offset);
}

std::shared_ptr<plat::Constraint> constrain_max_y(plat::Layer& layer, std::optional<QString> identifier,
                                                  double inset) {
    return identified(layer, ConstraintAttribute::MaxY, std::move(identifier), -inset);
}

std::shared_ptr<plat::Constraint> constrain_width(plat::Layer& layer, double size, double scale) {
    return plain(layer, ConstraintAttribute::Width, scale, size);
}

std::shared_ptr<plat::Constraint> constrain_height(plat::Layer& layer, double size, double scale) {
    return plain(layer, ConstraintAttribute::Height, scale, size);
}

std::shared_ptr<plat::Constraint> constrain_full_width(plat::Layer& layer) {
    return plain(layer, ConstraintAttribute::Width, 1, 0);
}

std::shared_ptr<plat::Constraint> constrain_left_of(plat::Layer& layer, const plat::Layer& sibling,
                                                    std::optional<QString> identifier, double gap) {
    return add(layer,
               std::make_shared<TNDCAConstraint>(ConstraintAttribute::MaxX, sibling.name(),
                                                 ConstraintAttribute::MinX, 1, -gap, std::move(identifier)));
}

void constrain_edges(plat::Layer& layer) {
    ensure_layout_manager(layer);
    constrain_min_y(layer, std::nullopt, 0);
    constrain_max_y(layer, std::nullopt, 0);
    constrain_min_x(layer, 0);
    constrain_max_x(layer, std::nullopt, 0);
}

void update_constraint(plat::Layer& layer, const QString& identifier, std::optional<double> scale,
                       std::optional<double> offset) {
    auto constraints = layer.constraints();
    for (auto& constraint : constraints) {
        auto identified = std::dynamic_pointer_cast<TNDCAConstraint>(constraint);
        if (!identified || identified->ca_identifier != identifier)
            continue;
        constraint = identified->copy_with(scale, offset);
        layer.setConstraints(std::move(constraints));
        return;
    }
    QVRLogger::app_log().warn(QStringLiteral("cannot find contraint ") + identifier);
}
