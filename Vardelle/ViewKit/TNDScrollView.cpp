/*
 * Turns wheel steps, trackpad gestures, knob drags, resizes and owner calls into a new bounds
 * origin for the clipping layer, which is the one place the scroll offset is stored. Wheel input
 * passes an optional rubber band, then clamping, then an animated or immediate move; knob drags
 * and resizes set the offset directly. The delegate hears of a jump at once and of an animated
 * scroll when it ends. Knob positions are computed from offset and content size, and a knob drag
 * runs the same sum backwards. Delayed work and completion blocks hold the view weakly, so setup
 * must run on a view owned by a shared_ptr.
 */
#include "Vardelle/ViewKit/TNDScrollView.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/WorkItem.h"
#include "Platform/Layers/Animation.h"
#include "Platform/Layers/LayerTransaction.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/WheelStep.h"

#include <algorithm>
#include <cmath>

using plat::LayerTransaction;

namespace {

// Two separate keys, so that restarting one delayed call leaves the other pending.
constexpr const char* kEndScrolling = "end_scrolling";
constexpr const char* kEndIgnoredPull = "end_ignored_pull";
const QString kKnobFade = QStringLiteral("knob_fade");

double finite_or_zero(double v) {
    return std::isfinite(v) ? v : 0;
}

plat::TimingFunction ease_out() {
    return plat::TimingFunction::functionWithName(plat::TimingFunction::Name::EaseOut);
}

// Holds a transaction without implicit animations open for a scope; the destructor commits it on
// every way out. Delegate calls made inside the scope fall into the same transaction.
struct ImmediateTransaction {
    ImmediateTransaction() {
        LayerTransaction::begin();
        LayerTransaction::setDisableActions(true);
    }
    ~ImmediateTransaction() { LayerTransaction::commit(); }
};

// Momentum events have no phase of their own but a momentum phase, so both are tested; a plain
// mouse wheel has neither.
bool is_phased(const plat::Event& e) {
    return e.phase() != plat::EventPhase::None || e.momentumPhase() != plat::EventPhase::None;
}

} // namespace

TNDScrollView::TNDScrollView() = default;

// Delayed calls are registered under this raw pointer and have to be withdrawn before it dies.
TNDScrollView::~TNDScrollView() {
    if (m_knob_fade_item)
        m_knob_fade_item->cancel();
    plat::MainQueue::shared().cancel_previous_perform_requests(this);
}

void TNDScrollView::attach(TNDView& parent, const std::shared_ptr<TNDView>& child) {
    parent.attach_kit_layer(child);
}

// The document sits in the scroller, while the knobs are attached to this view after it, so they
// lie above the content and do not scroll with it. Bounds changes are listened to last, because
// the handler uses the knobs.
void TNDScrollView::setup() {
    TNDView::setup();
    disable_implicit_animations();
    scroller = TNDView::make<TNDScrollerView>();
    document = TNDView::make<TNDDocumentView>();
    vertical_knob = TNDView::make<TNDKnobView>();
    horizontal_knob = TNDView::make<TNDKnobView>();

    scroller->setAutoresizingMask(plat::LayerWidthSizable | plat::LayerHeightSizable);
    attach(*this, scroller);
    // The content keeps its own size when the view is resized; the owner or fit_document changes
    // it.
    document->setAutoresizingMask(plat::LayerNotSizable);
    attach(*scroller, document);
    document->disable_implicit_animations();
    attach(*this, vertical_knob);
    horizontal_knob->setAutoresizingMask(plat::LayerMinYMargin);
    attach(*this, horizontal_knob);

    const plat::Rect f = frame();
    // Content starts exactly as large as the view, so the refresh below finds no surplus on either
    // axis and shows no knob.
    content_size = f.size;
    document->setFrame({0, 0, f.width(), f.height()});
    refresh_knobs();
    document->setFrame(bounds());
    scroller->setFrame(bounds());

    auto self = std::static_pointer_cast<TNDScrollView>(shared_view());
    vertical_knob->disable_implicit_animations();
    vertical_knob->setFrame({0, 0, 6, 24});
    vertical_knob->setCornerRadius(3);
    // The vertical knob starts transparent; show_knobs makes it opaque on a scroll.
    vertical_knob->setOpacity(0);
    vertical_knob->drag_type = tnd_drag::vertical;
    // Weak, because this view owns the knob and a strong pointer back would keep both alive for
    // good.
    vertical_knob->drag_delegatex = std::weak_ptr<TNDDragViewProtocol>(self);
    vertical_knob->setBackgroundColor(plat::Color::white(dark_mode ? 1.0 : 0.0, 0.35));

    horizontal_knob->setFrame({0, f.height() - 6, 40, 6});
    horizontal_knob->setBackgroundColor(plat::Color::device_rgb(0, 0, 0, 0.8));
    horizontal_knob->setCornerRadius(3);
    horizontal_knob->drag_type = tnd_drag::horizontal;
    horizontal_knob->drag_delegatex = std::weak_ptr<TNDDragViewProtocol>(self);

    listen_bounds_changes();
}

// Unlike visible_rect this keeps a negative y, so the pull-to-refresh code can use it to tell
// whether the content is pulled down.
plat::Point TNDScrollView::current_offset() const {
    const plat::Point o = scroller->bounds().origin;
    return {finite_or_zero(o.x), finite_or_zero(o.y)};
}

namespace {

plat::Rect readable(const plat::Rect& b) {
    const auto non_negative = [](double v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
    return {non_negative(b.x()), non_negative(b.y()), finite_or_zero(b.width()), finite_or_zero(b.height())};
}

} // namespace

plat::Rect TNDScrollView::visible_rect() const {
    return readable(scroller->bounds());
}

// Reads the presentation layer, since the model bounds hold the end value as soon as an animation
// is set.
plat::Rect TNDScrollView::shown_rect() const {
    return readable(scroller->presentation().bounds);
}

// With a view 300 high, the screen at y 100 and a scroll ending at 500, this spans y 100 to 800.
plat::Rect TNDScrollView::passing_rect() const {
    return visible_rect().united(shown_rect());
}

// ---------------------------------------------------------------- offsets

std::optional<plat::Point> TNDScrollView::clamped_offset(double x, double y) const {
    const plat::Point current = current_offset();
    // A request that is not a number stays where the content is.
    if (!std::isfinite(x))
        x = current.x;
    if (!std::isfinite(y))
        y = current.y;
    const plat::Size size = frame().size;
    // A negative y survives only with pull-to-refresh on; a negative x does not survive at all.
    if (y < 0 && !enable_pull_to_refresh)
        y = 0;
    // Content 1000 high in a view of 300 leaves room 700, so a request for 950 becomes 700.
    // Content shorter than the view has negative room, and a positive y then becomes 0.
    const double room_y = content_size.height - size.height;
    if ((room_y < 0 && y > 0) || (room_y >= 0 && room_y < y))
        y = room_y < 0 ? 0 : room_y;
    if (x < 0)
        x = 0;
    const double room_x = content_size.width - size.width;
    if ((room_x < 0 && x > 0) || (room_x >= 0 && room_x < x))
        x = room_x < 0 ? 0 : room_x;
    if (x == current.x && y == current.y)
        return std::nullopt;
    return plat::Point{std::floor(x), std::floor(y)};
}

// Stores the offset as given: clamping is up to the caller, and so is moving the knobs. An
// unchanged offset sends no notice, which keeps repeated requests from reaching the delegate.
void TNDScrollView::set_scroll_offset(tnd_scroll source, bool animated, double x, double y) {
    const plat::Rect b = scroller->bounds();
    if (b.origin.x == x && b.origin.y == y)
        return;
    scroller->setBounds({x, y, b.width(), b.height()});
    if (auto delegate = scroll_delegatex.lock())
        delegate->scroll_view_did_scroll(x, y, source, animated);
}

void TNDScrollView::scroll_to(double x, double y, tnd_scroll source, bool animated) {
    const auto target = clamped_offset(x, y);
    if (!target)
        return;
    if (animated) {
        // Measured from what the screen shows: quick requests add up while
        // the content is still on its way.
        const plat::Point shown = shown_rect().origin;
        const plat::Size size = frame().size;
        // With a view 500 high the reach is 1000 points: from y 0 on screen, a target of 900
        // animates and one of 1200 jumps.
        if (std::abs(target->y - shown.y) > kAnimatedReach * size.height ||
            std::abs(target->x - shown.x) > kAnimatedReach * size.width) {
            // A bounds animation still running would go on covering the new offset on screen, so
            // it goes before the jump.
            scroller->removeAnimationForKey(QStringLiteral("bounds"));
            animated = false;
        }
    }
    LayerTransaction::begin();
    if (!animated) {
        LayerTransaction::setDisableActions(true);
        set_scroll_offset(source, false, target->x, target->y);
        knobs_did_scroll();
    } else {
        LayerTransaction::setAnimationDuration(0.25);
        LayerTransaction::setAnimationTimingFunction(ease_out());
        const plat::Rect b = scroller->bounds();
        // Sets the bounds without set_scroll_offset, which would tell the delegate now instead of
        // at the end of the animation.
        scroller->setBounds({target->x, target->y, b.width(), b.height()});
        knobs_did_scroll();
        std::weak_ptr<TNDScrollView> weak = std::static_pointer_cast<TNDScrollView>(shared_view());
        const plat::Point at = *target;
        LayerTransaction::setCompletionBlock([weak, at, source] {
            auto self = weak.lock();
            if (!self)
                return;
            if (auto delegate = self->scroll_delegatex.lock())
                delegate->scroll_view_did_scroll(at.x, at.y, source, true);
        });
    }
    // The commit comes before the delegate is told of the start, so by then the offset holds the
    // target and the animation is under way.
    LayerTransaction::commit();
    if (animated)
        if (auto delegate = scroll_delegatex.lock())
            delegate->scroll_view_will_animate(target->x, target->y, source);
}

// ---------------------------------------------------------------- wheel

bool TNDScrollView::accepts_scroll_wheel(const TNDEvent&) {
    if (!scroll_enabled)
        return false;
    const plat::Size size = frame().size;
    // An axis is checked when its knob may appear, and it needs content larger than the view: 300
    // points of content in a view of 300 refuse the wheel. With `none` neither check runs.
    const bool vertical =
        knob_visibility == ::knob_visibility::all || knob_visibility == ::knob_visibility::vertical;
    const bool horizontal =
        knob_visibility == ::knob_visibility::all || knob_visibility == ::knob_visibility::horizontal;
    if (vertical && content_size.height - size.height <= 0)
        return false;
    if (horizontal && content_size.width - size.width <= 0)
        return false;
    return true;
}

// Handles an event in three stages: a horizontal trackpad swipe goes to the delegate and ends
// here; the rest of a released pull is dropped; anything else becomes an offset for scroll_to. An
// offset left negative then starts the return to the top.
void TNDScrollView::scroll_wheel(const TNDEvent& e) {
    const plat::Event& ev = e.ns_event;
    const bool phased = is_phased(ev);
    // A gesture that begins, and any wheel without phases (a mouse), ends
    // the wait after a trackpad pull: a mouse-only user is never stuck.
    if (ev.phase() == plat::EventPhase::Began || !phased)
        ending_pull_to_refresh = false;

    if (trackpad_swipe_enabled && phased) {
        auto delegate = scroll_delegatex.lock();
        if (horizontal_trackpad && ev.phase() == plat::EventPhase::Changed && ev.scrollingDeltaX() != 0 &&
            delegate) {
            delegate->scroll_view_swipe_changed(e);
            return;
        }
        if (ev.phase() == plat::EventPhase::Began) {
            // The direction is decided once, at the start of the gesture, and kept in the flag
            // until it ends. Later events follow that choice even if the fingers drift to the
            // other axis.
            if (!horizontal_trackpad)
                horizontal_trackpad = std::abs(ev.scrollingDeltaY()) < std::abs(ev.scrollingDeltaX());
            if (horizontal_trackpad && delegate) {
                delegate->scroll_view_swipe_began(e);
                return;
            }
        }
        if (horizontal_trackpad && ev.phase() == plat::EventPhase::Ended) {
            horizontal_trackpad = false;
            if (delegate) {
                delegate->scroll_view_swipe_ended(e);
                return;
            }
        }
    }

    if (ending_pull_to_refresh)
        return;
    // A mouse wheel reports steps; each moves the desktop's number of lines
    // (12 points a line).
    const double lines = ev.hasPreciseScrollingDeltas() ? 1 : plat::desktopWheelScrollLines();
    // A mouse step of deltaY -1 with three desktop lines gives 12 * 3 = 36, so the content moves
    // 36 points further down. Precise deltas count as one line.
    const double factor = (phased ? 8 : 12) * lines;
    double dx = ev.deltaX() * lines;
    double dy = -factor * ev.deltaY();
    // Option turns vertical wheel movement into horizontal, provided the content is wider than the
    // view.
    if ((ev.modifierFlags() & plat::Option) && content_size.width > frame().width()) {
        dx = factor * ev.deltaY();
        dy = ev.deltaX();
    }
    const plat::Point current = current_offset();
    const double x = current.x + dx;
    double y = current.y + dy;
    if (enable_pull_to_refresh)
        y = elastic_pull(y, ev, phased);
    scroll_to(x, y, tnd_scroll::wheel, true);

    // The scroll above is animated, but the model offset already holds its target, so a pull can
    // be recognised here at once.
    if (!enable_pull_to_refresh || current_offset().y >= 0)
        return;
    // A mouse wheel reports no end of gesture. A pause of 0.4 seconds stands for it, and each
    // further step that leaves the content pulled down restarts the wait.
    if (!phased) {
        std::weak_ptr<TNDScrollView> weak = std::static_pointer_cast<TNDScrollView>(shared_view());
        auto& main = plat::MainQueue::shared();
        main.cancel_previous_perform_requests(this, kEndScrolling);
        main.perform_after(this, kEndScrolling, plat::duration_from_seconds(0.4),
                           plat::guarded(weak, [](TNDScrollView& self) { self.end_scrolling(); }));
    } else if (ev.phase() == plat::EventPhase::Ended) {
        bounce_back();
    }
}

// Gives the y to request in place of the raw one. The step that first crosses the top passes
// unchanged; once the content is pulled down, a logarithm makes further pulling move it less and
// less, and momentum sends it back to 0.
double TNDScrollView::elastic_pull(double y, const plat::Event& e, bool phased) const {
    const bool momentum = phased && e.phase() == plat::EventPhase::None;
    if (y < 0 && momentum)
        return 0; // momentum never pulls the content down
    if (current_offset().y >= 0)
        return y;
    if (y == 0 || momentum)
        return 0;
    // A span of 0 (a pull view 20 points high) would divide by zero.
    const double span = std::max(1.0, finite_or_zero(span_vertical_pull_to_refresh));
    // With a span of 80, a trackpad s is 120: a raw y of -120 gives about -108 and -1080 gives
    // -360. The mouse formula below turns -80 into about -41 and -720 into -136.
    if (phased) {
        const double s = 1.5 * span;
        return -3.0 * s * std::log10(std::abs(y) / s + 1);
    }
    return -1.7 * span * std::log10(std::abs(y) / span + 1);
}

// Ends a trackpad pull: the content glides to the top, and the delegate is asked to refresh when
// the animation is over. No scroll notice is sent for this move.
void TNDScrollView::bounce_back() {
    if (current_offset().y >= 0)
        return;
    // Set before the move, so that momentum events of the same gesture cannot disturb the
    // animation. A new gesture, a mouse step or the timeout clears it.
    ending_pull_to_refresh = true;
    schedule_end_of_ignored_pull();
    LayerTransaction::begin();
    LayerTransaction::setAnimationDuration(0.2);
    LayerTransaction::setAnimationTimingFunction(ease_out());
    const plat::Rect b = scroller->bounds();
    scroller->setBounds({0, 0, b.width(), b.height()});
    knobs_did_scroll();
    std::weak_ptr<TNDScrollView> weak = std::static_pointer_cast<TNDScrollView>(shared_view());
    LayerTransaction::setCompletionBlock([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        if (auto delegate = self->scroll_delegatex.lock())
            delegate->scroll_view_pull_to_refresh();
    });
    LayerTransaction::commit();
}

void TNDScrollView::schedule_end_of_ignored_pull() {
    std::weak_ptr<TNDScrollView> weak = std::static_pointer_cast<TNDScrollView>(shared_view());
    auto& main = plat::MainQueue::shared();
    // Without this, the timer of an earlier pull could clear the flag too soon for the present
    // one.
    main.cancel_previous_perform_requests(this, kEndIgnoredPull);
    main.perform_after(this, kEndIgnoredPull, plat::duration_from_seconds(kEndingPullTimeout),
                       plat::guarded(weak, [](TNDScrollView& self) { self.ending_pull_to_refresh = false; }));
}

// The mouse counterpart of bounce_back, run after the pause. It checks the offset again, since the
// content may have returned to the top in the meantime; then there is no refresh.
void TNDScrollView::end_scrolling() {
    if (current_offset().y >= 0)
        return;
    const plat::Rect b = scroller->bounds();
    scroller->setBounds({0, 0, b.width(), b.height()});
    if (auto delegate = scroll_delegatex.lock())
        delegate->scroll_view_pull_to_refresh();
}

// ---------------------------------------------------------------- knobs

void TNDScrollView::refresh_knobs() {
    switch (knob_visibility) {
    case ::knob_visibility::none:
        if (!vertical_knob->isHidden())
            vertical_knob->setHidden(true);
        if (!horizontal_knob->isHidden())
            horizontal_knob->setHidden(true);
        return;
    case ::knob_visibility::horizontal:
        if (!vertical_knob->isHidden())
            vertical_knob->setHidden(true);
        break;
    case ::knob_visibility::vertical:
        if (!horizontal_knob->isHidden())
            horizontal_knob->setHidden(true);
        layout_knobs();
        return;
    case ::knob_visibility::all:
        layout_knobs();
        break;
    }
    const double room = content_size.width - frame().width();
    if (room > 0 && horizontal_knob->opacity() < 1)
        horizontal_knob->setOpacity(1);
    else if (room <= 0 && horizontal_knob->opacity() > 0)
        horizontal_knob->setOpacity(0);
}

void TNDScrollView::layout_knobs() {
    const double h = bounds().height();
    // The negated comparisons also hide the knob when a size is not a number. The half point keeps
    // rounding differences from showing a knob for content that fits.
    const bool hide = knob_visibility == ::knob_visibility::horizontal ||
                      knob_visibility == ::knob_visibility::none || !(h > 0) ||
                      !(content_size.height > h + 0.5);
    if (hide) {
        if (!vertical_knob->isHidden())
            vertical_knob->setHidden(true);
        return;
    }
    vertical_knob->setHidden(false);
    // View 300, content 1200: the track is 296 and the knob floor(300 * 296 / 1200) = 74 long. At
    // offset 450 of 900 the ratio is 0.5 and the knob's y is 222 * 0.5 + 2 = 113. Very long
    // content stops at the minimum of 24.
    const double track = std::max(h - 4, 24.0);
    const double length = std::max(std::floor(h * track / content_size.height), 24.0);
    const double room = content_size.height - frame().height();
    const double offset = scroller->bounds().origin.y;
    double ratio = 0;
    if (room > 0 && std::isfinite(offset))
        ratio = std::clamp(offset / room, 0.0, 1.0);
    const plat::Rect target{bounds().width() - 2 - 6, (track - length) * ratio + 2, 6, length};
    if (vertical_knob->frame() != target)
        vertical_knob->setFrame(target);
}

void TNDScrollView::knobs_did_scroll() {
    if (knob_visibility == ::knob_visibility::none)
        return;
    if (knob_visibility != ::knob_visibility::horizontal) {
        layout_knobs();
        if (!vertical_knob->isHidden())
            show_knobs();
    }
    const plat::Size size = frame().size;
    if (content_size.width > size.width) {
        const plat::Rect knob = horizontal_knob->frame();
        const double room = std::max(content_size.width - size.width, 0.0);
        // View 400, knob 40, content 800: offset 200 of 400 puts the knob at 360 * 200 / 400 =
        // 180. The condition above keeps the divisor over 0.
        const double x = (size.width - knob.width()) * current_offset().x / room;
        horizontal_knob->setFrame({x, size.height - knob.height(), knob.width(), knob.height()});
    }
}

// Shows the vertical knob and restarts its one-second wait. The earlier work item is cancelled
// first, so a run of scrolls leads to one fade after the last of them.
void TNDScrollView::show_knobs() {
    if (m_knob_fade_item)
        m_knob_fade_item->cancel();
    // A fade still running would go on hiding the knob whatever its opacity is set to.
    vertical_knob->removeAnimationForKey(kKnobFade);
    vertical_knob->setOpacity(1.0);
    std::weak_ptr<TNDScrollView> weak = std::static_pointer_cast<TNDScrollView>(shared_view());
    m_knob_fade_item =
        std::make_shared<plat::WorkItem>(plat::guarded(weak, [](TNDScrollView& self) { self.fade_knobs(); }));
    plat::MainQueue::shared().after_seconds(1.0, [item = m_knob_fade_item] { item->perform(); });
}

void TNDScrollView::fade_knobs() {
    m_knob_fade_item.reset();
    if (vertical_knob->opacity() == 0)
        return;
    plat::BasicAnimation fade(QStringLiteral("opacity"));
    fade.setFromValue(1.0);
    fade.setToValue(0.0);
    fade.setDuration(0.3);
    vertical_knob->addAnimation(fade, kKnobFade);
    // The animation changes just what is shown; without this the knob would reappear when the fade
    // is over.
    vertical_knob->setOpacity(0);
}

void TNDScrollView::appearance_changed() {
    if (vertical_knob)
        vertical_knob->setBackgroundColor(plat::Color::white(dark_mode ? 1.0 : 0.0, 0.35));
}

// ---------------------------------------------------------------- knob drags and resizes

plat::Point TNDScrollView::offset_for_knob(const TNDKnobView& knob) const {
    const plat::Point current = current_offset();
    const plat::Rect k = knob.frame();
    const plat::Size size = frame().size;
    switch (knob.drag_type) {
    case tnd_drag::vertical: {
        const double room = bounds().height() - 4 - k.height();
        const double ratio = room > 0 ? (k.y() - 2) / room : 0;
        const double y = std::clamp(ratio, 0.0, 1.0) * (content_size.height - size.height);
        return {current.x, std::isfinite(y) && y > 0 ? y : 0};
    }
    case tnd_drag::horizontal: {
        // A knob as wide as the view has no track to move along.
        const double track = size.width - k.width();
        const double x = track > 0 ? std::max(content_size.width - size.width, 0.0) * k.x() / track : 0;
        return {std::isfinite(x) ? x : 0, current.y};
    }
    case tnd_drag::free:
        return {};
    }
    return {};
}

// The offset follows from the knob's frame, so the knobs are not laid out again here. Other kinds
// of drag view are ignored.
void TNDScrollView::drag_view_moved(TNDDragView& view) {
    auto* knob = dynamic_cast<TNDKnobView*>(&view);
    if (!knob)
        return;
    const plat::Point offset = offset_for_knob(*knob);
    ImmediateTransaction immediate;
    set_scroll_offset(tnd_scroll::drag_knob, false, std::floor(offset.x), std::floor(offset.y));
}

void TNDScrollView::bounds_changed() {
    if (!scroller)
        return; // still building
    ImmediateTransaction immediate;
    layout_knobs();
    // Content now shorter than the view goes back to its top, and the delegate learns that a
    // resize caused it.
    if (content_size.height < bounds().height())
        set_scroll_offset(tnd_scroll::resize, false, std::floor(current_offset().x), 0);
    refresh_knobs();
}

// ---------------------------------------------------------------- content

void TNDScrollView::fit_document() {
    double bottom = 0;
    double right = 0;
    for (const auto& layer : document->sublayers()) {
        const plat::Rect f = layer->frame();
        bottom = std::max(bottom, f.y() + f.height());
        right = std::max(right, f.x() + f.width());
    }
    if (bottom > 0 || right > 0)
        document->setFrame({0, 0, right, bottom});
    content_size = document->frame().size;
    document->setFrame({0, 0, content_size.width, content_size.height});
    refresh_knobs();
}

// Returns the index the layer really got: with three layers in place, a request for index 7
// appends it and gives 3. Without `fit`, the content size and knobs stay as they were until
// fit_document is called, so several layers can be added before one measurement.
std::uint32_t TNDScrollView::add_document_layer(const std::shared_ptr<TNDView>& layer, std::uint32_t index,
                                                bool fit) {
    auto host = document->nsview.lock();
    layer->nsview = host;
    layer->propagate_host_view(host);
    layer->update_scale_and_appearance();
    std::uint32_t placed = index;
    if (document->sublayers().size() > index) {
        document->insertSublayer(layer, index);
    } else {
        document->addSublayer(layer);
        placed = std::uint32_t(document->sublayers().size() - 1);
    }
    if (fit)
        fit_document();
    return placed;
}

void TNDScrollView::add_pull_to_refresh_view(const std::shared_ptr<TNDView>& view) {
    enable_pull_to_refresh = true;
    const double h = view->frame().height();
    span_vertical_pull_to_refresh = h;
    // Placed just above the content: a view 60 high covers y -60 to 0 and comes into sight when
    // the offset turns negative. It lives in the scroller, so fit_document does not count it.
    view->setFrame({0, -h, scroller->bounds().width(), h});
    auto host = scroller->nsview.lock();
    view->nsview = host;
    view->propagate_host_view(host);
    view->update_scale_and_appearance();
    scroller->addSublayer(view);
    span_vertical_pull_to_refresh = h - 20;
}
