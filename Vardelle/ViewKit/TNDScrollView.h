#pragma once

#include "Vardelle/ViewKit/TNDLeafViews.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace plat {
class WorkItem;
}

// Which knobs may appear.
enum class knob_visibility : std::uint8_t { all = 0, horizontal = 1, vertical = 2, none = 3 };

// Who scrolled, as the delegate is told.
enum class tnd_scroll : std::uint8_t { wheel = 0, drag_knob = 1, programmatic = 2, resize = 3, other = 4 };

class TNDScrollViewProtocol {
public:
    virtual ~TNDScrollViewProtocol() = default;
    // `animated`: the notice comes at the end of an animated scroll.
    virtual void scroll_view_did_scroll(double x, double y, tnd_scroll source, bool animated) = 0;
    // An animated scroll towards (x, y) starts: the offset is there already,
    // while the screen shows the content moving there from passing_rect()'s
    // other end. What the animation passes is drawn from its first frame.
    virtual void scroll_view_will_animate(double /*x*/, double /*y*/, tnd_scroll /*source*/) {}
    // The content was pulled past its top edge and released.
    virtual void scroll_view_pull_to_refresh() = 0;
    virtual void scroll_view_swipe_began(const TNDEvent& e) = 0;
    virtual void scroll_view_swipe_changed(const TNDEvent& e) = 0;
    virtual void scroll_view_swipe_ended(const TNDEvent& e) = 0;
};

class TNDScrollerView : public TNDView {};
class TNDDocumentView : public TNDView {};
class TNDKnobView : public TNDDragView {};

// The kit's scrolling container: a content layer (`document`) larger than the
// view, seen through a clipping layer (`scroller`) whose bounds origin is the
// scroll offset (top-left based: a larger y shows content further down, a
// negative y empty space above it while the content is pulled down). It moves
// by wheel and trackpad, by its two knobs and by its owner's calls, draws knobs
// that fade a second after the last scroll, can be pulled down past its top
// with a rubber band when pull-to-refresh is on, and hands horizontal trackpad
// swipes to its delegate. It does not lay out content: the owner places layers
// in `document`, sets `content_size` and calls refresh_knobs.
class TNDScrollView : public TNDView, public TNDDragViewProtocol {
public:
    TNDScrollView();
    ~TNDScrollView() override;

    std::shared_ptr<TNDScrollerView> scroller;
    std::shared_ptr<TNDDocumentView> document;
    std::shared_ptr<TNDKnobView> vertical_knob;
    std::shared_ptr<TNDKnobView> horizontal_knob;
    bool scroll_enabled = true;
    bool trackpad_swipe_enabled = false;
    bool enable_pull_to_refresh = false;
    double span_vertical_pull_to_refresh = 100.0;
    std::weak_ptr<TNDScrollViewProtocol> scroll_delegatex;
    double span_vertical_knob_from_right = 1.0;
    ::knob_visibility knob_visibility = ::knob_visibility::all;
    plat::Size content_size;
    bool horizontal_trackpad = false;
    bool ending_pull_to_refresh = false;

    // How long after a trackpad pull bounced back the rest of its gesture is
    // ignored at most, in seconds.
    static constexpr double kEndingPullTimeout = 1.0;
    // How far from what the screen shows an animated scroll may lead, in
    // view heights (widths across): everything on the way must be ready to
    // draw, so a scroll that would go further jumps to its end at once.
    static constexpr double kAnimatedReach = 2.0;

    // --- overridable
    virtual void add_pull_to_refresh_view(const std::shared_ptr<TNDView>& view);
    void setup() override;
    // The scroller's bounds, negative or non-finite parts read as 0. While a
    // scroll animates, these are where it ends.
    virtual plat::Rect visible_rect() const;
    // The part of the content on screen now (mid-animation: where the
    // animation has come to), read as visible_rect is.
    plat::Rect shown_rect() const;
    // What the screen shows from now until the running scroll ends: the
    // smallest rectangle holding shown_rect and visible_rect.
    plat::Rect passing_rect() const;
    virtual void end_scrolling();
    virtual void bounce_back();
    const std::shared_ptr<plat::WorkItem>& knob_fade_item() const { return m_knob_fade_item; }
    virtual void layout_knobs();
    virtual void show_knobs();
    virtual void fade_knobs();

    void appearance_changed() override;
    bool accepts_scroll_wheel(const TNDEvent& e) override;
    void scroll_wheel(const TNDEvent& e) override;
    void bounds_changed() override;

    void drag_view_moved(TNDDragView& view) override;

    // --- for the owner and the kit
    void scroll_to(double x, double y, tnd_scroll source, bool animated);
    void set_scroll_offset(tnd_scroll source, bool animated, double x, double y);
    // The offset a request would produce (whole points), none when it is the
    // current offset.
    std::optional<plat::Point> clamped_offset(double x, double y) const;
    void refresh_knobs();
    void knobs_did_scroll();
    plat::Point offset_for_knob(const TNDKnobView& knob) const;
    void fit_document();
    std::uint32_t add_document_layer(const std::shared_ptr<TNDView>& layer, std::uint32_t index, bool fit);

    // The scroller's bounds origin, non-finite parts read as 0.
    plat::Point current_offset() const;

private:
    double elastic_pull(double y, const plat::Event& e, bool phased) const;
    void attach(TNDView& parent, const std::shared_ptr<TNDView>& child);
    void schedule_end_of_ignored_pull();

    std::shared_ptr<plat::WorkItem> m_knob_fade_item;
};
