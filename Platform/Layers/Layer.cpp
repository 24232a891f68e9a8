/*
 * Keeps a tree of layers whose model values change at once, while animations are laid over them
 * only when presentation() is asked what to show. An animatable setter goes through changeValue(),
 * which stores the value and may turn the matching action into a running animation; the animation
 * driver then calls advanceAnimations() at each frame to end those whose time is over. Layout
 * works by marks: setNeedsLayout() marks upwards to the root, and layoutIfNeeded() follows the
 * marks down. Changes that affect drawing end in displayChanged(), which tells the observer of the
 * tree's root. Delegates, actions and layout managers can call back into the tree, so several
 * steps work on copied lists and depend on their order.
 */
#include "Platform/Layers/Layer.h"

#include "Platform/Foundation/Clock.h"
#include "Platform/Layers/Animation.h"
#include "Platform/Layers/AnimationDriver.h"
#include "Platform/Layers/LayerTransaction.h"
#include "Platform/Layers/TransactionState.h"

#include <algorithm>
#include <chrono>

namespace plat {

namespace {

// The same clock as AnimationDriver::tick() reads, so begin times stored here can be compared with
// the time passed to advanceAnimations().
double now_seconds() {
    return std::chrono::duration<double>(Clock::current().monotonic()).count();
}

// Durations of 0 inside a group last as long as the group; unset from
// values start at what the layer shows now.
void resolve(Animation& animation, const LayerValues& shown) {
    if (auto* basic = dynamic_cast<BasicAnimation*>(&animation)) {
        // Fixing the start once keeps it from drifting: apply() shows nothing for a basic
        // animation without a from value.
        if (!basic->fromValue())
            basic->setFromValue(shown.valueForKeyPath(basic->keyPath()));
    } else if (auto* group = dynamic_cast<AnimationGroup*>(&animation)) {
        for (const auto& member : group->animations()) {
            if (!member)
                continue;
            // The duration is filled in before the recursion, so nested groups inherit it too: in
            // a group of 2 s, an inner group of 0 becomes 2 s, and its own members of 0 then also
            // become 2 s.
            if (member->duration() <= 0)
                member->setDuration(group->duration());
            resolve(*member, shown);
        }
    }
}

// Applies `animation` at `elapsed` seconds of its own time to `shown`.
// Inside a group, a member that ended holds its end value only when it
// fills forwards; at the top, only when it also stays on the layer.
void apply(const Animation& animation, double elapsed, bool in_group, const LayerValues& model,
           LayerValues& shown) {
    const double duration = animation.duration();
    // With a duration of 0.25 and 0.3 s elapsed, an animation that does not hold writes nothing,
    // so `shown` keeps what it had; one that holds is clamped to 0.25 and shows its end value.
    if (elapsed >= duration) {
        const bool holds =
            in_group ? (animation.fillMode() == FillMode::Forwards || animation.fillMode() == FillMode::Both)
                     : animation.holdsEndValue();
        if (!holds)
            return;
        elapsed = duration;
    }
    // A duration of 0 counts as complete, which also avoids dividing by zero.
    const double progress = duration > 0 ? elapsed / duration : 1;
    const double eased = animation.timingFunction() ? animation.timingFunction()->apply(progress) : progress;
    if (const auto* basic = dynamic_cast<const BasicAnimation*>(&animation)) {
        const auto& from = basic->fromValue();
        // Without a to value the target is the model value, read anew at each call: a model change
        // during the animation moves its end point.
        const auto to = basic->toValue() ? basic->toValue() : model.valueForKeyPath(basic->keyPath());
        if (from && to)
            shown.setValueForKeyPath(basic->keyPath(), interpolate(*from, *to, eased));
    } else if (const auto* group = dynamic_cast<const AnimationGroup*>(&animation)) {
        // The group's pace drives its members' time. In a group of 2 s with an eased progress of
        // 0.5, each member is applied at 1 s, so a member lasting 0.5 s is already over and shows
        // only if it fills forwards. Members run in list order, and a later one overwrites an
        // earlier one on the same key path.
        for (const auto& member : group->animations())
            if (member)
                apply(*member, eased * duration, true, model, shown);
    }
}

const QString kPosition = QStringLiteral("position");
const QString kBounds = QStringLiteral("bounds");

} // namespace

struct Layer::RunningAnimation {
    QString key;
    std::shared_ptr<Animation> animation; // the layer's own copy, durations resolved
    double begin = 0;                     // seconds of the monotonic clock
    bool finished = false;                // its time is over and its transactions were told
    // The transactions open when the animation was added. They are told of its start once and of
    // its end once; `finished` guards against telling them the end a second time.
    layers_detail::CompletionGroups groups;
};

LayerAction LayerAction::animation(std::shared_ptr<const Animation> animation) {
    return LayerAction(Kind::Animation, std::move(animation));
}

LayerDelegate::~LayerDelegate() = default;

LayerAction LayerDelegate::actionForLayer(Layer&, const QString&) {
    return LayerAction::defaultAction();
}

void LayerDelegate::layoutSublayersOfLayer(Layer&) {}

LayerLayoutManager::~LayerLayoutManager() = default;

Layer::Layer() : m_birth_transaction(layers_detail::outermost_transaction()) {}

Layer::~Layer() {
    // Sublayers may have other owners and outlive this layer, so their plain back pointers must be
    // cleared.
    for (const auto& sublayer : m_sublayers)
        sublayer->m_superlayer = nullptr;
    // Transactions that count on these animations would otherwise not hear that they ended.
    for (auto& running : m_animations)
        if (!running.finished)
            layers_detail::animation_ended(running.groups);
    // The driver holds plain pointers and would call a freed layer at its next tick.
    AnimationDriver::shared().layerGone(this);
}

// --- geometry

void Layer::setBounds(const Rect& bounds) {
    // A copy, because changeValue() overwrites the model. The new size is stored before the
    // sublayers are resized, since they read the new bounds from here and get only the old size as
    // an argument. A change of the origin alone resizes nothing and does not mark this layer for
    // layout.
    const Rect old = m_model.bounds;
    if (old == bounds)
        return;
    changeValue(kBounds, bounds);
    if (old.size != bounds.size) {
        resizeSublayersWithOldSize(old.size);
        setNeedsLayout();
    }
    boundsDidChange(old);
}

void Layer::setPosition(Point position) {
    changeValue(kPosition, position);
}

void Layer::setAnchorPoint(Point anchor) {
    changeValue(QStringLiteral("anchorPoint"), anchor);
}

void Layer::setFrame(const Rect& frame) {
    const Point anchor = m_model.anchorPoint;
    // The position is where the anchor point falls in the superlayer: a frame at (10, 20) of size
    // 100 × 50 with the anchor at (0.5, 0.5) gives (60, 45). The bounds keep their origin and take
    // only the size.
    setPosition({frame.x() + anchor.x * frame.width(), frame.y() + anchor.y * frame.height()});
    setBounds({m_model.bounds.origin, frame.size});
}

void Layer::setTransform(const AffineTransform& transform) {
    changeValue(QStringLiteral("transform"), transform);
}

void Layer::setGeometryFlipped(bool flipped) {
    setDrawnProperty(m_geometry_flipped, flipped);
}

// --- the tree

void Layer::setSublayers(const std::vector<std::shared_ptr<Layer>>& sublayers) {
    const auto keep = sublayers; // the argument may be our own list
    while (!m_sublayers.empty())
        m_sublayers.back()->removeFromSuperlayer();
    for (const auto& layer : keep)
        addSublayer(layer);
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
    insertAt(layer, m_sublayers.size());
}

void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index) {
    insertAt(layer, index);
}

void Layer::insertAt(const std::shared_ptr<Layer>& layer, std::size_t index) {
    // A layer cannot hold itself or one of its ancestors.
    if (!layer || layer.get() == this || isDescendantOf(layer.get()))
        return;
    const std::shared_ptr<Layer> keep = layer;
    layer->detachFromSuperlayer();
    // Clamped after detaching, because a move within the same superlayer shortens the list first.
    // Adding the first of 3 sublayers again asks for index 3, finds 2 left and lands at index 2,
    // the end.
    index = std::min(index, m_sublayers.size());
    m_sublayers.insert(m_sublayers.begin() + static_cast<std::ptrdiff_t>(index), layer);
    layer->m_superlayer = this;
    // Marks made while the layer was outside this tree stopped at its old root. They are carried
    // on here, and this layer's own flag is set by hand because markAncestorsForLayout() starts at
    // the superlayer.
    if (layer->m_needs_layout || layer->m_subtree_needs_layout) {
        m_subtree_needs_layout = true;
        markAncestorsForLayout();
    }
    setNeedsLayout();
    if (layer->actionsAllowed())
        layer->runActionForKey(QStringLiteral("onOrderIn"), std::nullopt);
    if (actionsAllowed())
        runActionForKey(QStringLiteral("sublayers"), std::nullopt);
}

void Layer::removeFromSuperlayer() {
    if (!m_superlayer)
        return;
    // The superlayer may hold the last reference, so this one keeps the layer alive until the
    // method returns. A layer not owned by a shared_ptr gives null here instead of throwing.
    const std::shared_ptr<Layer> keep = weak_from_this().lock();
    // Runs while the layer is still in the tree, so display changes reach the root's observer. The
    // action may run delegate code that removes the layer itself; detachFromSuperlayer() checks
    // for that again.
    if (actionsAllowed())
        runActionForKey(QStringLiteral("onOrderOut"), std::nullopt);
    detachFromSuperlayer();
}

void Layer::detachFromSuperlayer() {
    Layer* parent = m_superlayer;
    if (!parent)
        return;
    // Cleared before the erase, which may free this layer; after it only `parent` is used. A layer
    // with a superlayer must be in that superlayer's list, since the result of the search is
    // erased unchecked.
    m_superlayer = nullptr;
    auto& list = parent->m_sublayers;
    list.erase(std::find_if(list.begin(), list.end(), [this](const auto& l) { return l.get() == this; }));
    parent->setNeedsLayout();
}

// A layer counts as its own descendant, and null is an ancestor of none.
bool Layer::isDescendantOf(const Layer* ancestor) const {
    for (const Layer* l = this; l; l = l->m_superlayer)
        if (l == ancestor)
            return true;
    return false;
}

// --- appearance

void Layer::setHidden(bool hidden) {
    setDrawnProperty(m_hidden, hidden);
}

void Layer::setOpacity(double opacity) {
    changeValue(QStringLiteral("opacity"), opacity);
}

void Layer::setBackgroundColor(const Color& color) {
    changeValue(QStringLiteral("backgroundColor"), color);
}

void Layer::setBorderColor(const Color& color) {
    changeValue(QStringLiteral("borderColor"), color);
}

void Layer::setBorderWidth(double width) {
    changeValue(QStringLiteral("borderWidth"), width);
}

void Layer::setCornerRadius(double radius) {
    changeValue(QStringLiteral("cornerRadius"), radius);
}

void Layer::setMasksToBounds(bool masks) {
    setDrawnProperty(m_masks_to_bounds, masks);
}

void Layer::setContents(const Image& image) {
    m_contents = image;
    displayChanged();
}

void Layer::setContentsGravity(ContentsGravity gravity) {
    setDrawnProperty(m_gravity, gravity);
}

void Layer::setContentsScale(double scale) {
    // Written as a negation so that NaN is refused along with zero and negative scales.
    if (m_contents_scale == scale || !(scale > 0))
        return;
    m_contents_scale = scale;
    displayChanged();
}

// --- hit testing and conversion

Layer* Layer::hitTest(Point point) {
    if (m_hidden)
        return nullptr;
    // The point arrives in the superlayer's space. A layer whose map has no inverse, such as one
    // scaled to 0, cannot be hit, and neither can its sublayers.
    const auto inverse = toSuperlayer().inverted();
    if (!inverse)
        return nullptr;
    const Point local = inverse->apply(point);
    const bool inside = containsPoint(local);
    // Only masking cuts the sublayers off at the bounds; otherwise a sublayer that sticks out can
    // still be hit there.
    if (m_masks_to_bounds && !inside)
        return nullptr;
    // The last sublayer is asked first, so it wins where siblings overlap.
    for (auto it = m_sublayers.rbegin(); it != m_sublayers.rend(); ++it)
        if (Layer* hit = (*it)->hitTest(local))
            return hit;
    return inside ? this : nullptr;
}

bool Layer::containsPoint(Point point) const {
    // Tests the model bounds, so a running animation of the bounds does not affect the answer.
    return m_model.bounds.contains(point);
}

AffineTransform Layer::toRootSpace() const {
    AffineTransform m = toSuperlayer();
    // Each ancestor's map is multiplied on the left and so applies after the ones below it. The
    // root's own map is included: the result is in the space the root is placed in.
    for (const Layer* l = m_superlayer; l; l = l->m_superlayer)
        m = l->toSuperlayer() * m;
    return m;
}

namespace {

// The map from the bounds space of `from` to that of `to` (null: the space
// the tree's root is placed in).
AffineTransform between(const AffineTransform& from_to_root, const AffineTransform* to_to_root) {
    if (!to_to_root)
        return from_to_root;
    // Goes up to the common outer space, then down into the target. If `from` shifts by 30 and
    // `to` by 10, the point 5 becomes 35 and then 25. If the target has no inverse, the result
    // stays in the outer space.
    return to_to_root->inverted().value_or(AffineTransform{}) * from_to_root;
}

} // namespace

Point Layer::convertPoint_fromLayer(Point point, const Layer* layer) const {
    const AffineTransform self = toRootSpace();
    // A null layer stands for the space outside the root, whose map to itself is the identity.
    return between(layer ? layer->toRootSpace() : AffineTransform{}, &self).apply(point);
}

Point Layer::convertPoint_toLayer(Point point, const Layer* layer) const {
    const AffineTransform other = layer ? layer->toRootSpace() : AffineTransform{};
    return between(toRootSpace(), layer ? &other : nullptr).apply(point);
}

Rect Layer::convertRect_fromLayer(const Rect& rect, const Layer* layer) const {
    const AffineTransform self = toRootSpace();
    return between(layer ? layer->toRootSpace() : AffineTransform{}, &self).apply(rect);
}

Rect Layer::convertRect_toLayer(const Rect& rect, const Layer* layer) const {
    const AffineTransform other = layer ? layer->toRootSpace() : AffineTransform{};
    return between(toRootSpace(), layer ? &other : nullptr).apply(rect);
}

// --- layout

void Layer::setNeedsLayout() {
    m_needs_layout = true;
    markAncestorsForLayout();
    displayChanged();
}

void Layer::markAncestorsForLayout() {
    // An ancestor that is marked already has its own ancestors marked.
    for (Layer* l = m_superlayer; l && !l->m_subtree_needs_layout; l = l->m_superlayer)
        l->m_subtree_needs_layout = true;
}

void Layer::layoutIfNeeded() {
    // Laying out can change the bounds of sublayers (which then need layout
    // themselves) or, through a delegate, mark this layer again: a few
    // passes settle it, and a layout that never settles cannot hang.
    for (int pass = 0; pass < 8 && (m_needs_layout || m_subtree_needs_layout); ++pass) {
        if (m_needs_layout) {
            // Cleared before the work, so that a mark set during layout survives and causes
            // another pass; the same goes for the subtree flag below.
            m_needs_layout = false;
            layoutSublayers();
        }
        if (m_subtree_needs_layout) {
            m_subtree_needs_layout = false;
            // Laying out one sublayer can change the list. The copy keeps the iteration valid and
            // the layers alive, and the superlayer check skips those that have moved away
            // meanwhile.
            const auto sublayers = m_sublayers;
            for (const auto& sublayer : sublayers)
                if (sublayer->m_superlayer == this &&
                    (sublayer->m_needs_layout || sublayer->m_subtree_needs_layout))
                    sublayer->layoutIfNeeded();
        }
    }
}

void Layer::layoutSublayers() {
    // The local copy keeps the manager alive even if its own code replaces it on the layer. The
    // delegate runs second, so frames it sets override the manager's.
    if (const auto manager = m_layout_manager)
        manager->layoutSublayersOfLayer(*this);
    if (const auto delegate = m_delegate.lock())
        delegate->layoutSublayersOfLayer(*this);
}

void Layer::setLayoutManager(std::shared_ptr<LayerLayoutManager> manager) {
    m_layout_manager = std::move(manager);
    setNeedsLayout();
}

void Layer::setConstraints(std::vector<std::shared_ptr<Constraint>> constraints) {
    m_constraints = std::move(constraints);
    // Constraints place this layer inside its superlayer, so it is the superlayer that has to lay
    // out again.
    if (m_superlayer)
        m_superlayer->setNeedsLayout();
}

void Layer::addConstraint(std::shared_ptr<Constraint> constraint) {
    if (!constraint)
        return;
    m_constraints.push_back(std::move(constraint));
    if (m_superlayer)
        m_superlayer->setNeedsLayout();
}

void Layer::resizeSublayersWithOldSize(Size old_size) {
    const auto sublayers = m_sublayers;
    for (const auto& sublayer : sublayers)
        if (sublayer->m_autoresizing != LayerNotSizable && sublayer->m_superlayer == this)
            sublayer->resizeWithOldSuperlayerSize(old_size);
}

namespace {

// One axis of autoresizing: the margins before and after the layer and its
// extent share the change of the superlayer's extent, each flexible part in
// proportion to its current size (equally when they are all 0).
void resize_axis(double& start, double& extent, double super_origin, double old_super, double new_super,
                 bool flexible_before, bool flexible_extent, bool flexible_after) {
    // With the superlayer going from 100 to 200, start 20 and extent 60, both margins are 20. If
    // the extent and the margin after are flexible, they split 100 by 60 to 20: the extent becomes
    // 135, the margin after 45, and the start stays 20.
    const double before = start - super_origin;
    const double after = old_super - before - extent;
    const double delta = new_super - old_super;
    const int count = int(flexible_before) + int(flexible_extent) + int(flexible_after);
    if (count == 0 || delta == 0)
        return;
    const double total = (flexible_before ? std::max(before, 0.0) : 0) +
                         (flexible_extent ? std::max(extent, 0.0) : 0) +
                         (flexible_after ? std::max(after, 0.0) : 0);
    // A negative margin, from a layer sticking out, counts as 0 and takes no share unless all
    // flexible parts are 0.
    auto share = [&](double part) { return total > 0 ? delta * std::max(part, 0.0) / total : delta / count; };
    const double new_before = before + (flexible_before ? share(before) : 0);
    const double new_extent = extent + (flexible_extent ? share(extent) : 0);
    start = super_origin + new_before;
    // Shrinking can overshoot when margins are fixed: an extent of 60 in a superlayer going from
    // 100 to 20 would become -20 and is held at 0.
    extent = std::max(new_extent, 0.0);
}

} // namespace

void Layer::resizeWithOldSuperlayerSize(Size old_size) {
    if (!m_superlayer || m_autoresizing == LayerNotSizable)
        return;
    // These are already the new bounds. Sublayer frames lie in this space, so margins are measured
    // from its origin and not from 0.
    const Rect super_bounds = m_superlayer->bounds();
    Rect f = frame();
    resize_axis(f.origin.x, f.size.width, super_bounds.x(), old_size.width, super_bounds.width(),
                m_autoresizing & LayerMinXMargin, m_autoresizing & LayerWidthSizable,
                m_autoresizing & LayerMaxXMargin);
    resize_axis(f.origin.y, f.size.height, super_bounds.y(), old_size.height, super_bounds.height(),
                m_autoresizing & LayerMinYMargin, m_autoresizing & LayerHeightSizable,
                m_autoresizing & LayerMaxYMargin);
    setFrame(f);
}

void Layer::boundsDidChange(const Rect&) {}

// --- drawing

void Layer::setNeedsDisplay() {
    displayChanged();
}

namespace {
// A count rather than a flag, so that nested UnseenChanges objects work: notices resume when the
// last one on this thread is gone.
thread_local int unseen_changes = 0;
} // namespace

Layer::UnseenChanges::UnseenChanges() {
    ++unseen_changes;
}

Layer::UnseenChanges::~UnseenChanges() {
    --unseen_changes;
}

void Layer::displayChanged() {
    // The notice is dropped, not postponed. Model values and layout marks still change.
    if (unseen_changes > 0)
        return;
    Layer* root = this;
    // Only the root's observer is called; one set on a layer further down stays silent while that
    // layer has a superlayer.
    while (root->m_superlayer)
        root = root->m_superlayer;
    if (root->m_display_observer)
        root->m_display_observer();
}

// --- actions

LayerAction Layer::actionForKey(const QString& key) {
    // The delegate is asked first, then the layer's own table, then the defaults. Any answer other
    // than Default ends the search, so a delegate can switch an action off by answering none().
    if (const auto delegate = m_delegate.lock()) {
        LayerAction answer = delegate->actionForLayer(*this, key);
        if (answer.kind() != LayerAction::Kind::Default)
            return answer;
    }
    if (const auto it = m_actions.find(key);
        it != m_actions.end() && it->second.kind() != LayerAction::Kind::Default)
        return it->second;
    return defaultActionForKey(key);
}

LayerAction Layer::defaultActionForKey(const QString& key) {
    if (key.contains(u'.') || !LayerValues::isAnimatableKeyPath(key))
        return LayerAction::none();
    // One animation per key is shared by all layers. It must not be changed in place, which is why
    // runActionForKey() works on a copy.
    static std::map<QString, LayerAction> cache;
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, LayerAction::animation(BasicAnimation::animationWithKeyPath(key))).first;
    return it->second;
}

bool Layer::actionsAllowed() const {
    // A layer created in a transaction that has not committed yet takes its first values without
    // animating, as does every layer while actions are disabled.
    return !layers_detail::actions_disabled() && layers_detail::has_committed(m_birth_transaction);
}

void Layer::changeValue(const QString& key, const LayerValue& value) {
    const auto current = m_model.valueForKeyPath(key);
    // An unknown key path is ignored, and an equal value starts no animation and no redraw.
    if (!current || *current == value)
        return;
    const bool animate = actionsAllowed();
    std::optional<LayerValue> shown;
    // Read before the model is overwritten. With animations running, the value on screen is used,
    // so a reversal does not jump: if opacity is shown at 0.5 on its way from 0 to 1 and is set
    // back to 0, the new animation starts at 0.5.
    if (animate)
        shown = m_animations.empty() ? current : presentation().valueForKeyPath(key);
    m_model.setValueForKeyPath(key, value);
    // Runs after the model was set, because an action without a to value heads for the model
    // value.
    if (animate)
        runActionForKey(key, shown);
    displayChanged();
    // A named layer can be the source of its siblings' constraints.
    if (m_superlayer && m_superlayer->m_layout_manager && !m_name.isEmpty() &&
        (key == kPosition || key == kBounds))
        m_superlayer->setNeedsLayout();
}

void Layer::runActionForKey(const QString& key, const std::optional<LayerValue>& old_shown) {
    const LayerAction action = actionForKey(key);
    if (action.kind() != LayerAction::Kind::Animation || !action.animation())
        return;
    const std::shared_ptr<Animation> animation = action.animation()->copy();
    // An action runs from what was on screen to the new model value, with
    // the transaction's duration and pace unless it has its own. A
    // transaction duration of 0 means no animation at all.
    if (auto* basic = dynamic_cast<BasicAnimation*>(animation.get());
        basic && !basic->fromValue() && old_shown && basic->keyPath() == key)
        basic->setFromValue(old_shown);
    if (animation->duration() <= 0) {
        const double duration = LayerTransaction::animationDuration();
        if (duration <= 0)
            return;
        animation->setDuration(duration);
    }
    if (!animation->timingFunction())
        animation->setTimingFunction(layers_detail::timing_set().value_or(
            TimingFunction::functionWithName(TimingFunction::Name::Default)));
    addResolvedAnimation(animation, key);
}

// --- animations

void Layer::addAnimation(const Animation& animation, const QString& key) {
    // The copy leaves the caller's animation untouched when durations and from values are filled
    // in. No timing function is added here, unlike in runActionForKey(), so an animation without
    // one runs at an even pace.
    const std::shared_ptr<Animation> copy = animation.copy();
    if (copy->duration() <= 0)
        copy->setDuration(layers_detail::duration_set().value_or(0.25));
    addResolvedAnimation(copy, key);
}

void Layer::addResolvedAnimation(std::shared_ptr<Animation> animation, const QString& key) {
    // Animations without a key get "animation-1", "animation-2" and so on, so they run side by
    // side instead of replacing each other.
    const QString name = key.isEmpty() ? QStringLiteral("animation-%1").arg(++m_anonymous_keys) : key;
    // Must come before the old animation with this key is ended: presentation() still includes it,
    // so the new one picks up from where it had got to.
    resolve(*animation, presentation());
    for (std::size_t i = 0; i < m_animations.size(); ++i)
        if (m_animations[i].key == name) {
            endAnimationAt(i);
            break;
        }
    RunningAnimation running{name, std::move(animation), now_seconds(), false, layers_detail::open_groups()};
    layers_detail::animation_started(running.groups);
    // Added at the end, because presentation() applies the list in order and the newest animation
    // must win on a shared key path.
    m_animations.push_back(std::move(running));
    AnimationDriver::shared().layerStartedAnimating(this);
    displayChanged();
}

void Layer::endAnimationAt(std::size_t index) {
    // Taken out of the list before anyone is told, so the list and hasActiveAnimations() already
    // reflect the removal.
    RunningAnimation running = std::move(m_animations[index]);
    m_animations.erase(m_animations.begin() + static_cast<std::ptrdiff_t>(index));
    if (!running.finished)
        layers_detail::animation_ended(running.groups);
    // Finished animations that only hold their end value may remain; they need no frames, so the
    // driver can let go of the layer.
    if (!hasActiveAnimations())
        AnimationDriver::shared().layerGone(this);
    displayChanged();
}

void Layer::removeAnimationForKey(const QString& key) {
    // Keys are unique, since adding an animation replaces the one with the same key, so the first
    // match is the only one.
    for (std::size_t i = 0; i < m_animations.size(); ++i)
        if (m_animations[i].key == key) {
            endAnimationAt(i);
            return;
        }
}

void Layer::removeAllAnimations() {
    while (!m_animations.empty())
        endAnimationAt(m_animations.size() - 1);
}

std::shared_ptr<const Animation> Layer::animationForKey(const QString& key) const {
    for (const auto& running : m_animations)
        if (running.key == key)
            return running.animation;
    return nullptr;
}

QStringList Layer::animationKeys() const {
    QStringList keys;
    for (const auto& running : m_animations)
        keys.append(running.key);
    return keys;
}

LayerValues Layer::presentation() const {
    LayerValues shown = m_model;
    if (m_animations.empty())
        return shown;
    // Read once, so that all animations are shown at the same moment.
    const double now = now_seconds();
    for (const auto& running : m_animations)
        apply(*running.animation, now - running.begin, false, m_model, shown);
    return shown;
}

void Layer::advanceAnimations(double now) {
    for (std::size_t i = 0; i < m_animations.size();) {
        RunningAnimation& running = m_animations[i];
        // The end itself counts as over: begun at 10.0 with a duration of 0.25, an animation still
        // runs at 10.24 and ends at 10.25.
        if (!running.finished && now >= running.begin + running.animation->duration()) {
            running.finished = true;
            layers_detail::animation_ended(running.groups);
            running.groups.clear();
        }
        // An animation that is not removed stays in the list as finished, where apply() can go on
        // holding its end value. After an erase the next entry sits at `i`, so the index must not
        // advance and `running` must not be used again.
        if (running.finished && running.animation->isRemovedOnCompletion()) {
            m_animations.erase(m_animations.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
}

bool Layer::hasAnimations() const {
    return !m_animations.empty();
}

bool Layer::hasActiveAnimations() const {
    // Unlike hasAnimations(), this leaves out finished animations that stay on the layer. The
    // driver drops a layer once this is false, so holding an end value costs no frames.
    return std::any_of(m_animations.begin(), m_animations.end(), [](const auto& r) { return !r.finished; });
}

} // namespace plat
