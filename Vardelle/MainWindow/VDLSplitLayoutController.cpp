/*
 * Computes pane frames for the split view, reading the sidebar and list widths back from their
 * current frames so that the frames themselves are the layout state. A resize passes through the
 * delegate callbacks: the widths before it are recorded, layout_panes places the panes, and
 * save_pane_widths corrects a drag and stores the result. Showing, hiding or extending the sidebar
 * either animates the window's frame or, in full screen, moves a divider on a timer. Both routes
 * set m_toggle_sidebar_animation and record the list and editor widths first, because layout_panes
 * calculates from those while the flag is set.
 */
#include "Vardelle/MainWindow/VDLSplitLayoutController.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Window.h"
#include "Vardelle/MainWindow/VDLSplitView.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <algorithm>
#include <chrono>

namespace {

// Slides measure elapsed time on the monotonic clock, so a change of the wall clock can't make one
// jump or stall.
double seconds_now() {
    return std::chrono::duration<double>(plat::Clock::current().monotonic()).count();
}

plat::Clock::Duration as_duration(double seconds) {
    return std::chrono::duration_cast<plat::Clock::Duration>(std::chrono::duration<double>(seconds));
}

QString size_string(plat::Size size) {
    return QStringLiteral("{%1, %2}").arg(size.width).arg(size.height);
}

} // namespace

std::shared_ptr<VDLSplitLayoutController> VDLSplitLayoutController::create(
    const std::shared_ptr<VDLSplitView>& split_view, const std::shared_ptr<plat::View>& sidebar_view,
    const std::shared_ptr<plat::View>& list_view, const std::shared_ptr<plat::View>& detail_view) {
    // The constructor is private, so make_shared can't reach it. The set-up is a separate step
    // because setup_panes calls shared_from_this, which works only once a shared_ptr owns the
    // object.
    std::shared_ptr<VDLSplitLayoutController> controller(
        new VDLSplitLayoutController(split_view, sidebar_view, list_view, detail_view));
    // This has to precede setup_panes, which reads the flag; with nothing stored yet the sidebar
    // then starts out shown.
    plat::UserDefaults::standard().register_defaults({{sidebar_enabled_key, true}});
    controller->setup_panes();
    return controller;
}

VDLSplitLayoutController::VDLSplitLayoutController(const std::shared_ptr<VDLSplitView>& split_view,
                                                   const std::shared_ptr<plat::View>& sidebar_view,
                                                   const std::shared_ptr<plat::View>& list_view,
                                                   const std::shared_ptr<plat::View>& detail_view)
    : split_view(split_view), sidebar_view(sidebar_view), list_view(list_view), detail_view(detail_view) {}

// A slide cut short here never runs its completion, as only animation_step calls it.
VDLSplitLayoutController::~VDLSplitLayoutController() {
    m_animation_timer.cancel();
}

// MARK: Helpers

plat::Window* VDLSplitLayoutController::window() const {
    return split_view->window();
}

// Without a window this is false, so callers take the windowed path and must still check window()
// there.
bool VDLSplitLayoutController::full_screen() const {
    const plat::Window* w = window();
    return w && w->isFullScreen();
}

double VDLSplitLayoutController::divider() const {
    return split_view->dividerThickness();
}

// Asks the view tree and not m_sidebar_enabled, because the two differ during a hiding slide: the
// flag is already false while the sidebar stays in the split view until the slide ends.
bool VDLSplitLayoutController::sidebar_shown() const {
    return sidebar_view->superview() == split_view.get();
}

std::optional<double> VDLSplitLayoutController::stored_width(const QString& key) {
    const plat::Value value = plat::UserDefaults::standard().object(key);
    if (!value.is_number())
        return std::nullopt;
    const double width = value.to_real();
    // Written as a negation so that NaN is turned down along with zero and negative widths.
    if (!(width > 0))
        return std::nullopt;
    return width;
}

void VDLSplitLayoutController::store_width(const QString& key, double width) {
    // An absent value compares unequal to any width, so the first width is written, while repeated
    // calls with the same one cause no write.
    if (stored_width(key) == width)
        return;
    if (plat::Result<void> stored = plat::UserDefaults::standard().set(key, width); !stored)
        QVRLogger::app_log().error(QStringLiteral("split view: ") + stored.error().description);
}

void VDLSplitLayoutController::record_animation_widths() {
    m_toggle_animation_list_width = list_view->frame().width();
    m_toggle_animation_preview_width = detail_view->frame().width();
}

void VDLSplitLayoutController::set_window_frame(plat::Rect frame, bool animate) {
    plat::Window* w = window();
    if (!w)
        return;
    // The window keeps its frame within its minimum size, which still counts
    // the panes as they are; the minimum follows them once they changed.
    if (frame.width() < w->minSize().width)
        w->setMinSize({frame.width(), w->minSize().height});
    w->setFrame(frame, true, animate);
}

// MARK: Set-up

void VDLSplitLayoutController::setup_panes() {
    // Example with a divider of 1, a split view 1200 wide and nothing stored: the sidebar gets
    // 216, the list 380 starting at 217, and the editor starts at 598 with the remaining 602. A
    // split view too narrow for that leaves the editor at 0, not at a negative width.
    const plat::Rect bounds = split_view->bounds();
    const double W = bounds.width();
    const double H = bounds.height();
    const double d = divider();
    // Stored widths are kept within the limits a drag allows: a value
    // written by hand or by an older version can't hide or swallow a pane.
    const double s = std::clamp(stored_width(sidebar_width_key).value_or(default_sidebar_width),
                                minimal_sidebar_width, max_sidebar_width);
    const double l = std::max(stored_width(list_width_key).value_or(default_list_width), min_list_width);

    sidebar_view->setFrame({0, 0, s, H});
    list_view->setFrame({d + s, 0, l, H});
    detail_view->setFrame({d + s + l + d, 0, std::max(W - (d + s + l + d), 0.0), H});
    for (const auto& pane : {sidebar_view, list_view, detail_view}) {
        pane->setTranslatesAutoresizingMaskIntoConstraints(true);
        split_view->addSubview(pane);
    }
    // Exactly 60 counts as the minimal form; save_pane_widths applies the same test, so the two
    // have to change together.
    m_sidebar_extended = s > minimal_sidebar_width;
    // The delegate is set only after the panes have their frames and are in place, so that adding
    // them can't call back into a half-built layout.
    split_view->setDelegate(shared_from_this());
    set_sidebar_enabled(plat::UserDefaults::standard().boolean(sidebar_enabled_key), true);
}

double VDLSplitLayoutController::current_sidebar_width() const {
    const std::optional<double> stored =
        stored_width(full_screen() ? fullscreen_sidebar_width_key : sidebar_width_key);
    if (!stored)
        return default_sidebar_width;
    // A stored 500 comes back as 400 and a stored 20 as 60.
    return std::clamp(*stored, minimal_sidebar_width, max_sidebar_width);
}

// MARK: Layout

void VDLSplitLayoutController::layout_panes(plat::Size old_size) {
    // The list keeps its width, but at least 300, and the editor takes what remains, down to 0.
    // With the sidebar hidden the list starts at 0 and no divider is counted before it. The old
    // size serves only the log line.
    const plat::Rect bounds = split_view->bounds();
    const double W = bounds.width();
    const double H = bounds.height();
    const double d = divider();
    const bool shown = sidebar_shown();

    double s = shown ? sidebar_view->frame().width() : 0;
    double l = std::max(list_view->frame().width(), min_list_width);
    if (m_toggle_sidebar_animation) {
        // List and editor keep the widths they had when the animation began;
        // the sidebar takes what the window gains or loses (in full screen
        // the editor gives way to the sliding sidebar instead).
        const double l0 = m_toggle_animation_list_width;
        // In full screen this makes the sidebar formula below give back the width the sidebar
        // already has, so the slide's own width stands. In a window the sidebar is the remainder:
        // with a divider of 1, a list of 380, an editor of 600 and a window now 1198 wide, it gets
        // 1198 - 381 - 601 = 216.
        const double e = full_screen() ? W - s - d - l0 - d : m_toggle_animation_preview_width;
        l = std::max(l0, min_list_width);
        if (shown)
            s = W - (d + l0) - (d + e);
    }
    double x = 0;
    if (shown) {
        sidebar_view->setFrame({0, 0, std::max(s, 0.0), H});
        x = d + std::max(s, 0.0);
    }
    list_view->setFrame({x, 0, l, H});
    detail_view->setFrame({x + l + d, 0, std::max(W - (x + l + d), 0.0), H});

    if (W > 0 && !m_logged_first_resize) {
        m_logged_first_resize = true;
        QVRLogger::app_log().verbose(QStringLiteral("split view frame-based layout active ") +
                                     size_string(old_size) + QStringLiteral(" -> ") +
                                     size_string(bounds.size));
    }
}

// The minimum is made of the sidebar and list as they are now plus an editor of 400. With a
// divider of 1, a sidebar of 216 and a list of 380 it is 217 + 380 + 1 + 400 = 998; with the
// minimal sidebar it is 842. It has to be recalculated whenever those widths change, or the window
// could be narrowed until the editor falls below 400.
void VDLSplitLayoutController::update_window_min_size(bool resize_if_needed) {
    plat::Window* w = window();
    if (!w)
        return;
    const double d = divider();
    const double sidebar =
        sidebar_shown()
            ? d + (m_sidebar_extended ? std::max(sidebar_view->frame().width(), min_extended_sidebar_width)
                                      : minimal_sidebar_width)
            : 0;
    const double m = sidebar + std::max(list_view->frame().width(), min_list_width) + d + min_detail_width;
    w->setMinSize({m, w->minSize().height});
    if (resize_if_needed && !full_screen() && w->frame().width() < m) {
        const plat::Rect frame = w->frame();
        w->setFrame({frame.origin, {m, frame.height()}}, true);
    }
}

// MARK: Showing, hiding and extending

void VDLSplitLayoutController::set_sidebar_enabled(bool enabled, bool initial) {
    // A toggle during a slide is dropped before the flag or the stored setting changes, so both
    // keep matching the state the slide is heading for.
    if (m_animation_timer) {
        if (!initial)
            return;
        m_sidebar_enabled = enabled;
    } else {
        // Hiding clears the flag before the slide starts. save_pane_widths stores the sidebar's
        // width only while it is set, so the shrinking widths aren't stored and the sidebar can
        // come back as wide as it was.
        m_sidebar_enabled = enabled;
        if (!initial) {
            if (plat::Result<void> stored = plat::UserDefaults::standard().set(sidebar_enabled_key, enabled);
                !stored)
                QVRLogger::app_log().error(QStringLiteral("split view: ") + stored.error().description);
        }
    }

    const double d = divider();
    const std::weak_ptr<VDLSplitLayoutController> weak = weak_from_this();
    if (initial) {
        if (!enabled)
            sidebar_view->removeFromSuperview();
    } else if (enabled) {
        if (sidebar_shown())
            return;
        const double w = current_sidebar_width();
        sidebar_view->setFrame({0, 0, w, split_view->bounds().height()});
        // The sidebar has to stand ahead of the list, because the slide resizes the arranged pane
        // with index 0.
        split_view->addSubview(sidebar_view, plat::WindowOrderingMode::Below, list_view.get());
        if (full_screen()) {
            animate_divider(
                [weak] {
                    if (const auto self = weak.lock())
                        self->update_window_min_size(false);
                },
                0, w);
            return;
        }
        if (plat::Window* win = window()) {
            // The list gives the sidebar back the room it took when the
            // sidebar was hidden, down to its smallest width; the window
            // grows only by what the list cannot give.
            plat::Rect list = list_view->frame();
            // Example with a divider of 1, a sidebar of 216 and a list of 380: the list can give
            // 80 of the 217 needed, so it drops to 300, the sidebar starts at 79 and the window
            // grows by 137. A list of 600 gives all 217, and the window keeps its size.
            const double taken = std::clamp(list.width() - min_list_width, 0.0, d + w);
            list.size.width -= taken;
            list_view->setFrame(list);
            if (taken < d + w) {
                // The sidebar starts with just the room the list gave up, less the divider, so the
                // panes fill the window before it begins to grow.
                plat::Rect sidebar = sidebar_view->frame();
                sidebar.size.width = taken > d ? taken - d : 0;
                sidebar_view->setFrame(sidebar);
                const plat::Rect frame = win->frame();
                resize_window_animated({frame.origin, {frame.width() + d + w - taken, frame.height()}});
                update_window_min_size(false);
                return;
            }
        }
    } else {
        if (!sidebar_shown())
            return;
        const double w = sidebar_view->frame().width();
        if (full_screen()) {
            animate_divider(
                [weak] {
                    const auto self = weak.lock();
                    if (!self)
                        return;
                    // The view is removed only at the end of the slide, since it must stay in the
                    // split view to be seen moving. The panes are then laid out again without the
                    // sidebar and its divider.
                    self->sidebar_view->removeFromSuperview();
                    self->layout_panes(self->split_view->bounds().size);
                    self->update_window_min_size(false);
                },
                w, 0);
            return;
        }
        // In a window the list takes the sidebar's room: the window keeps
        // its size (a maximised or tiled window could not shrink anyway).
        if (window()) {
            plat::Rect list = list_view->frame();
            // The list gains the divider as well as the sidebar: 300 becomes 517 when a sidebar of
            // 216 and a divider of 1 go. The editor therefore stays where it was.
            list.size.width += d + w;
            list_view->setFrame(list);
        }
        sidebar_view->removeFromSuperview();
    }
    layout_panes(split_view->bounds().size);
    update_window_min_size(false);
}

// Works out a target width and lets the window, or in full screen the slide, bring the sidebar to
// it. m_sidebar_extended isn't set here: save_pane_widths derives it from the width reached.
// Nothing happens while the sidebar is hidden or sliding, or when it is already at or beyond the
// target.
void VDLSplitLayoutController::set_sidebar_extended(bool extended) {
    if (!sidebar_shown() || m_animation_timer)
        return;
    const double w = sidebar_view->frame().width();
    double t = 0;
    if (extended) {
        t = stored_width(sidebar_extended_width_key).value_or(default_sidebar_width);
        // A stored width below 150 is no valid extended form, so 216 is used in its place.
        if (t < min_extended_sidebar_width)
            t = default_sidebar_width;
        t = std::min(t, max_sidebar_width);
        if (t <= w)
            return;
    } else {
        t = minimal_sidebar_width;
        if (w <= minimal_sidebar_width)
            return;
    }
    const std::weak_ptr<VDLSplitLayoutController> weak = weak_from_this();
    if (full_screen()) {
        animate_divider(
            [weak] {
                if (const auto self = weak.lock())
                    self->update_window_min_size(false);
            },
            w, t);
        return;
    }
    if (plat::Window* win = window()) {
        const plat::Rect frame = win->frame();
        // Only the difference goes to the window: extending from 60 to 216 widens it by 156, which
        // layout_panes hands to the sidebar.
        resize_window_animated({frame.origin, {frame.width() + (t - w), frame.height()}});
        update_window_min_size(false);
    }
}

void VDLSplitLayoutController::resize_window_animated(plat::Rect frame) {
    if (!window())
        return;
    // The flag and the recorded widths must be in place before the frame changes, because
    // layout_panes reads both at each step.
    m_toggle_sidebar_animation = true;
    record_animation_widths();
    // Returns at the final frame, having laid the panes out at every step.
    set_window_frame(frame, true);
    m_toggle_sidebar_animation = false;
}

// MARK: The full-screen slide

void VDLSplitLayoutController::animate_divider(std::function<void()> completion, double initial,
                                               double final_position) {
    m_toggle_sidebar_animation = true;
    record_animation_widths();
    m_animation_timer.cancel();
    m_animation_initial_position = initial;
    m_animation_final_position = final_position;
    m_animation_divider_index = 0;
    m_animation_start_time = seconds_now();
    const std::weak_ptr<VDLSplitLayoutController> weak = weak_from_this();
    // The flag is cleared before the caller's completion runs, so that a layout made there uses
    // the panes' real frames and not the widths recorded for the slide. The weak reference keeps
    // the controller from owning itself through its own member.
    m_animation_completion = [weak, completion = std::move(completion)] {
        if (const auto self = weak.lock())
            self->m_toggle_sidebar_animation = false;
        if (completion)
            completion();
    };
    // Shows the starting position at once, without waiting one interval for the first tick.
    apply_divider_position(initial);
    const plat::Clock::Duration interval = as_duration(animation_interval);
    m_animation_timer = plat::Timer::repeating(plat::MainQueue::shared(), interval, interval, [weak] {
        if (const auto self = weak.lock())
            self->animation_step();
    });
}

void VDLSplitLayoutController::animation_step() {
    const double t = seconds_now() - m_animation_start_time;
    // Progress follows elapsed time, not the number of ticks, so late ticks don't lengthen the
    // slide. It reaches 1 after 0.5 s, which has to agree with animation_duration. The cube makes
    // the start slow: from 0 to 216, the position after 0.25 s is 216 * 0.125 = 27.
    const double p = std::min(2 * t, 1.0);
    apply_divider_position(m_animation_initial_position +
                           (m_animation_final_position - m_animation_initial_position) * p * p * p);
    if (t > animation_duration) {
        // The timer goes first, so that the completion sees no running slide.
        m_animation_timer = plat::Timer();
        apply_divider_position(m_animation_final_position);
        // The completion is moved out and the member emptied before the call, so it may start
        // another slide, which assigns that member, without destroying the function being run.
        std::function<void()> completion = std::move(m_animation_completion);
        m_animation_completion = nullptr;
        if (completion)
            completion();
    }
}

void VDLSplitLayoutController::apply_divider_position(double position) {
    const std::vector<std::shared_ptr<plat::View>> panes = split_view->arrangedSubviews();
    const auto index = std::size_t(m_animation_divider_index);
    // The last pane has no divider after it, so there is nothing to move.
    if (index + 1 >= panes.size())
        return;
    plat::View& pane = *panes[index];
    const plat::Rect frame = pane.frame();
    // Only this pane's width is set; layout_panes then reads it back and fits the others around
    // it.
    pane.setFrame({frame.origin, {std::max(position - frame.min_x(), 0.0), frame.height()}});
    layout_panes(split_view->bounds().size);
    save_pane_widths();
    split_view->setNeedsDisplay(true);
}

// MARK: Dragging a divider

double VDLSplitLayoutController::splitView_constrainMinCoordinate(plat::SplitView&, double, int index) {
    // Positions count from the split view's left edge. With a sidebar of 216 and a divider of 1,
    // the list's divider can't go left of 517, which leaves the list its 300. With the sidebar
    // hidden, index 0 is the list's divider.
    const bool shown = sidebar_shown();
    if (shown && index == 0)
        return minimal_sidebar_width;
    return shown ? sidebar_view->frame().width() + divider() + min_list_width : min_list_width;
}

double VDLSplitLayoutController::splitView_constrainMaxCoordinate(plat::SplitView&, double, int index) {
    if (sidebar_shown() && index == 0)
        return max_sidebar_width;
    // Leaves the editor 400: with a split view of 1200 and a divider of 1, the limit is 799.
    return split_view->bounds().width() - divider() - min_detail_width;
}

double VDLSplitLayoutController::splitView_constrainSplitPosition(plat::SplitView&, double proposed,
                                                                  int index) {
    // Remembering the divider is what marks the next save_pane_widths as the result of a drag.
    m_split_view_current_divider = index;
    if (!sidebar_shown() || index != 0)
        return proposed;
    // Up to 100 the sidebar snaps to 60. Beyond that, a minimal sidebar jumps to 150, and once
    // save_pane_widths has noted it as extended it follows the pointer, but not below 150. So 99
    // gives 60, 101 gives 150, and 180 gives 180 only from the extended form.
    if (proposed <= snap_threshold)
        return minimal_sidebar_width;
    if (m_sidebar_extended)
        return std::max(proposed, min_extended_sidebar_width);
    return min_extended_sidebar_width;
}

bool VDLSplitLayoutController::splitView_resizeSubviewsWithOldSize(plat::SplitView&, plat::Size old_size) {
    layout_panes(old_size);
    return true;
}

void VDLSplitLayoutController::record_widths_before_resize() {
    // The corrections made by save_pane_widths resize panes too; without this check they would
    // overwrite the widths from before the drag while it still calculates with them.
    if (m_extending_sidebar || m_adjusting_split_view_resize)
        return;
    m_sidebar_width_before_drag = sidebar_shown() ? sidebar_view->frame().width() : 0;
    m_list_width_before_drag = list_view->frame().width();
    m_preview_width_before_drag = detail_view->frame().width();
}

// Runs after each resize of the panes and at each step of a slide. A drag is corrected first, so
// that the widths stored and the window's minimum come from the final frames.
void VDLSplitLayoutController::save_pane_widths() {
    if (m_extending_sidebar || m_adjusting_split_view_resize)
        return;
    // Correcting a drag can resize the window and so lead back here; the flag makes that inner
    // call return at once.
    m_adjusting_split_view_resize = true;
    const bool animating = m_toggle_sidebar_animation;
    if (!animating && m_split_view_current_divider != -1) {
        if (full_screen())
            fit_list_after_drag();
        else
            resize_window_after_drag();
    }
    // Cleared so that a later resize without a drag, such as one of the window itself, isn't
    // corrected as though a divider had moved.
    m_split_view_current_divider = -1;

    // The widths are stored from the window's first time on screen on: the
    // layouts of its set-up (the panes put into the default frame, then into
    // the restored one) are the program's own, and storing them would write
    // the settings file at every start, only to end with what it held.
    if (!m_window_was_shown) {
        const plat::Window* w = window();
        m_window_was_shown = w && w->isVisible();
    }
    const bool store = m_window_was_shown;
    if (!animating && store) {
        const double l = list_view->frame().width();
        if (l >= min_list_width)
            store_width(list_width_key, l);
        store_width(message_view_width_key, detail_view->frame().width());
    }
    if (sidebar_shown()) {
        const double w = sidebar_view->frame().width();
        // The listener hears only of a change of form, not of each new width.
        if (m_sidebar_extended != (w > minimal_sidebar_width)) {
            m_sidebar_extended = w > minimal_sidebar_width;
            if (const auto listener = delegate.lock())
                listener->sidebar_extended_changed(m_sidebar_extended);
        }
        if (m_sidebar_enabled && store) {
            store_width(full_screen() ? fullscreen_sidebar_width_key : sidebar_width_key, w);
            // Remembered apart from the current width, so that extending a narrowed sidebar
            // restores the last wide one. Widths passed through during an animation don't count.
            if (!animating && w >= min_extended_sidebar_width)
                store_width(sidebar_extended_width_key, w);
        }
    }
    // While an animation runs the minimum is left alone; the methods that start one update it when
    // it has ended.
    if (!animating)
        update_window_min_size(false);
    m_adjusting_split_view_resize = false;
}

void VDLSplitLayoutController::resize_window_after_drag() {
    plat::Window* w = window();
    if (!w)
        return;
    const double d = divider();
    const double s0 = m_sidebar_width_before_drag;
    const double l0 = m_list_width_before_drag;
    const double e0 = m_preview_width_before_drag;
    const bool shown = sidebar_shown();
    const plat::Rect frame = w->frame();
    if (shown && m_split_view_current_divider == 0) {
        // The window absorbs the change; list and editor keep their widths.
        const double s = sidebar_view->frame().width();
        // The new width is the sum of the panes, so the split view is taken to fill the window's
        // width. With a divider of 1, a list of 380, an editor of 600 and the sidebar dragged from
        // 216 to 260, the window goes from 1198 to 1242.
        set_window_frame({frame.origin, {d + s + d + l0 + e0, frame.height()}}, false);
        const plat::Rect bounds = split_view->bounds();
        const double H = bounds.height();
        // Calculated from the width the window really took, so the sidebar bears the difference if
        // the frame asked for wasn't granted.
        m_sidebar_width_before_drag = bounds.width() - (d + l0) - (d + e0);
        const double that = m_sidebar_width_before_drag;
        sidebar_view->setFrame({0, 0, that, H});
        list_view->setFrame({d + that, 0, l0, H});
        detail_view->setFrame({d + that + d + l0, 0, e0, H});
        split_view->setNeedsDisplay(true);
        return;
    }
    const int list_divider = shown ? 1 : 0;
    // With a sidebar of 216, a divider of 1 and an editor of 500, dragging the list from 380 to
    // 420 widens the window from 1098 to 1138. With an editor of 600 the window stays and the
    // editor loses the 40.
    if (m_split_view_current_divider == list_divider && e0 <= grow_window_detail_width) {
        // A narrow editor keeps its width and the window grows; a wide one
        // gives up the width instead.
        const double x = shown ? d + s0 : 0;
        set_window_frame({frame.origin, {x + list_view->frame().width() + d + e0, frame.height()}}, false);
    }
}

void VDLSplitLayoutController::fit_list_after_drag() {
    if (!sidebar_shown() || m_split_view_current_divider != 0)
        return;
    const plat::Rect bounds = split_view->bounds();
    const double W = bounds.width();
    const double H = bounds.height();
    const double d = divider();
    const double s = sidebar_view->frame().width();
    // The list returns to its width from before the drag unless that leaves the editor under 400.
    // At 1400 wide, with a divider of 1, a sidebar of 400 and a list of 700, the list shrinks to
    // 598 and the editor gets 400. The list's own minimum of 300 comes first, so on a small screen
    // the editor may end up below 400.
    const double l =
        std::max(std::min(W - s - 2 * d - min_detail_width, m_list_width_before_drag), min_list_width);
    list_view->setFrame({d + s, 0, l, H});
    detail_view->setFrame({d + s + l + d, 0, std::max(W - s - l - 2 * d, 0.0), H});
    split_view->setNeedsDisplay(true);
}
