#pragma once

#include "Platform/UI/Window.h"
#include "Vardelle/MainWindow/QVRMainPanes.h"
#include "Vardelle/MainWindow/VDLSplitLayoutController.h"
#include "Vardelle/ViewKit/QVRViewController.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VDLSplitView;
class VDLNoteShare;

namespace plat {
class LayoutConstraint;
class MenuItem;
} // namespace plat

// The main window's content: one split view with the sidebar, the note list
// under its header and the editor-pane container, laid out by the split
// layout. Owns the three panes (made by QVRMainPaneMakers::installed(); a
// pane without a maker leaves its place empty), keeps their contents below
// the title bar, starts them once the store has loaded, and answers the main
// menu's sidebar, find and share actions with their validation. It is also
// the main window's delegate, so that those actions reach it while the
// window itself is the first responder. Main thread only.
class QVRMainViewController final : public QVRViewController,
                                    public VDLSplitLayoutControllerProtocol,
                                    public plat::WindowDelegate {
public:
    static constexpr double list_header_height_base = 52;
    // The share menu's anchor: 32 by 2 points, 48 points left of the
    // container's right edge.
    static constexpr double share_anchor_inset = 48;
    static constexpr double share_anchor_width = 32;
    static constexpr double share_anchor_height = 2;

    QVRMainViewController();
    ~QVRMainViewController() override;
    QString class_name() const override { return QStringLiteral("QVRMainViewController"); }

    const std::shared_ptr<VDLSplitView>& split_view() const { return m_split_view; }
    const std::shared_ptr<VDLSplitLayoutController>& split_layout() const { return m_split_layout; }
    const std::shared_ptr<VDLLeftPaneProtocol>& left_view_controller() const { return m_left; }
    const std::shared_ptr<QVRNoteListPaneProtocol>& message_view_controller() const { return m_list; }
    const std::shared_ptr<VDLRollDetailPaneProtocol>& detail_roll_view_controller() const { return m_detail; }
    // The column of the note list and its header (the split layout's middle pane).
    const std::shared_ptr<plat::View>& list_column() const { return m_list_column; }
    const std::shared_ptr<plat::LayoutConstraint>& list_header_height() const { return m_list_header_height; }
    double title_bar_inset() const { return m_title_bar_inset; }
    std::optional<bool> full_screen_target() const { return m_full_screen_target; }

    void load_interface() override;
    // Starts the panes once the store has loaded; runs once.
    void post_load_interface() override;
    // The dividers' colours follow the appearance.
    void dark_mode_changed() override;
    void viewWillAppear() override;
    void viewDidLayout() override;

    void sidebar_extended_changed(bool extended) override;

    void update_title_bar_inset();
    void install_full_screen_observers();
    void toggle_find(plat::UserInterfaceItem* sender);
    // The keyboard focus to the sidebar (when shown); whether the note list
    // (or a view of it) has the focus.
    void focus_list_from_editor();
    void focus_sidebar();
    bool list_has_focus();
    // The share of the selected notes, made and shown (its menu returns
    // before this does); none without a selected note.
    std::shared_ptr<VDLNoteShare> share_notes();
    void share_note_with_people();
    bool validateMenuItem(plat::MenuItem& item) override;

    // Closing the main window while no other window is open ends the
    // program: this answers whether it may (set by the application, which
    // asks about text that could be saved nowhere as a quit does).
    static std::function<bool()>& closing_last_window_allowed();
    bool windowShouldClose(plat::Window& window) override;

private:
    void build_list_column();
    void dark_mode_changed_colors();
    void apply_display_style(bool extended);

    std::shared_ptr<VDLSplitView> m_split_view;
    std::shared_ptr<VDLSplitLayoutController> m_split_layout;
    std::shared_ptr<VDLLeftPaneProtocol> m_left;
    std::shared_ptr<QVRNoteListPaneProtocol> m_list;
    std::shared_ptr<VDLRollDetailPaneProtocol> m_detail;
    std::shared_ptr<plat::View> m_list_column;
    std::shared_ptr<plat::LayoutConstraint> m_list_header_height;
    double m_title_bar_inset = -1;
    std::vector<std::uint64_t> m_full_screen_observers;
    std::optional<bool> m_full_screen_target;
    bool m_post_loaded = false;
};
