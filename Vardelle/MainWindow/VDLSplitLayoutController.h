#pragma once

#include "Platform/Dispatch/Timer.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/SplitView.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class VDLSplitView;

namespace plat {
class View;
class Window;
} // namespace plat

// Told when the sidebar changes between its extended form (wider than 60 pt)
// and its minimal form.
class VDLSplitLayoutControllerProtocol {
public:
    virtual ~VDLSplitLayoutControllerProtocol() = default;
    virtual void sidebar_extended_changed(bool extended) = 0;
};

// Lays out the main window's three panes (sidebar, note list, editor) by
// setting their frames itself: keeps every width within its limits,
// remembers the widths in the user defaults once the window has been shown,
// shows, hides, extends and narrows the sidebar, and resizes the window so that the list and the
// editor keep their widths while the sidebar changes. In full screen, where
// the window can't grow, the sidebar slides on a timer of the current clock
// instead. Main thread only.
class VDLSplitLayoutController : public plat::SplitViewDelegate,
                                 public std::enable_shared_from_this<VDLSplitLayoutController> {
public:
    static constexpr double default_sidebar_width = 216;
    static constexpr double minimal_sidebar_width = 60;
    static constexpr double min_extended_sidebar_width = 150;
    static constexpr double max_sidebar_width = 400;
    static constexpr double snap_threshold = 100;
    static constexpr double default_list_width = 380;
    static constexpr double min_list_width = 300;
    static constexpr double min_detail_width = 400;
    static constexpr double grow_window_detail_width = 535;
    static constexpr double animation_interval = 1.0 / 60.0;
    static constexpr double animation_duration = 0.5;

    static inline const QString sidebar_enabled_key = QStringLiteral("LarkspanSidebarEnabled");
    static inline const QString sidebar_width_key = QStringLiteral("LarkspanSidebarWidth");
    static inline const QString fullscreen_sidebar_width_key =
        QStringLiteral("LarkspanFullscreenSidebarWidth");
    static inline const QString sidebar_extended_width_key = QStringLiteral("LarkspanSidebarExtendedWidth");
    static inline const QString list_width_key = QStringLiteral("LarkspanListWidth");
    static inline const QString message_view_width_key = QStringLiteral("LarkspanMessageViewWidth");

    // Takes the panes over: registers the sidebar default, puts the panes
    // into the split view at their stored widths and becomes its delegate.
    static std::shared_ptr<VDLSplitLayoutController> create(const std::shared_ptr<VDLSplitView>& split_view,
                                                            const std::shared_ptr<plat::View>& sidebar_view,
                                                            const std::shared_ptr<plat::View>& list_view,
                                                            const std::shared_ptr<plat::View>& detail_view);
    ~VDLSplitLayoutController() override;

    const std::shared_ptr<VDLSplitView> split_view;
    const std::shared_ptr<plat::View> sidebar_view;
    const std::shared_ptr<plat::View> list_view;
    const std::shared_ptr<plat::View> detail_view;
    std::weak_ptr<VDLSplitLayoutControllerProtocol> delegate;

    bool sidebar_extended() const { return m_sidebar_extended; }
    bool sidebar_enabled() const { return m_sidebar_enabled; }
    // A show, hide or extend is running (window or timer animation).
    bool toggle_sidebar_animation() const { return m_toggle_sidebar_animation; }
    // The full-screen slide is running; sidebar toggles are ignored meanwhile.
    bool timer_animation_running() const { return static_cast<bool>(m_animation_timer); }
    bool sidebar_shown() const;

    void setup_panes();
    // The width the sidebar comes back with: the stored one for full screen
    // or window, kept within 60…400; 216 when none is stored.
    double current_sidebar_width() const;
    void update_window_min_size(bool resize_if_needed);
    void set_sidebar_enabled(bool enabled, bool initial);
    void set_sidebar_extended(bool extended);
    void resize_window_animated(plat::Rect frame);
    void animate_divider(std::function<void()> completion, double initial, double final_position);
    void animation_step();
    void apply_divider_position(double position);
    void layout_panes(plat::Size old_size);
    void record_widths_before_resize();
    void resize_window_after_drag();
    void fit_list_after_drag();
    void save_pane_widths();

    // plat::SplitViewDelegate
    bool splitView_resizeSubviewsWithOldSize(plat::SplitView&, plat::Size old_size) override;
    double splitView_constrainMinCoordinate(plat::SplitView&, double proposed, int index) override;
    double splitView_constrainMaxCoordinate(plat::SplitView&, double proposed, int index) override;
    double splitView_constrainSplitPosition(plat::SplitView&, double proposed, int index) override;
    bool splitView_canCollapseSubview(plat::SplitView&, plat::View&) override { return false; }
    void splitViewWillResizeSubviews(plat::SplitView&) override { record_widths_before_resize(); }
    void splitViewDidResizeSubviews(plat::SplitView&) override { save_pane_widths(); }

    // The value stored under `key` when it is a number greater than 0.
    static std::optional<double> stored_width(const QString& key);

private:
    VDLSplitLayoutController(const std::shared_ptr<VDLSplitView>& split_view,
                             const std::shared_ptr<plat::View>& sidebar_view,
                             const std::shared_ptr<plat::View>& list_view,
                             const std::shared_ptr<plat::View>& detail_view);

    plat::Window* window() const;
    bool full_screen() const;
    double divider() const;
    void record_animation_widths();
    // Sets the window's frame, first lowering its minimum width when the new
    // frame is narrower (the minimum follows the panes again afterwards).
    void set_window_frame(plat::Rect frame, bool animate);
    void store_width(const QString& key, double width);

    bool m_sidebar_extended = true;
    bool m_sidebar_enabled = true;
    bool m_toggle_sidebar_animation = false;
    double m_toggle_animation_list_width = 0;
    double m_toggle_animation_preview_width = 0;
    plat::Timer m_animation_timer;
    double m_animation_initial_position = 0;
    double m_animation_final_position = 0;
    double m_animation_start_time = 0;
    int m_animation_divider_index = 0;
    std::function<void()> m_animation_completion;
    bool m_adjusting_split_view_resize = false;
    bool m_extending_sidebar = false;
    int m_split_view_current_divider = -1;
    double m_sidebar_width_before_drag = 0;
    double m_list_width_before_drag = 0;
    double m_preview_width_before_drag = 0;
    bool m_logged_first_resize = false;
    bool m_window_was_shown = false;
};
