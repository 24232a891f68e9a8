#pragma once

#include "Platform/Dispatch/Timer.h"
#include "Platform/Layers/LayerHostView.h"
#include "Platform/UI/DragOperation.h"
#include "Vardelle/ViewKit/VDLLayerContentView.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class VDLSidebarLayer;
class VDLSidebarListLayer;
class VDLSidebarRowLayer;
class VDLSidebarViewProtocol;
struct VDLSidebarRowItem;

namespace plat {
class Pasteboard;
}

// The row under a note drag, and its item at the time.
struct VDLSidebarDropTarget;

// The view of the sidebar: hosts the sidebar's layer tree, lays the list out
// to its width, turns clicks, context-menu requests, swipes and tooltip
// requests into calls on the rows or on its delegate, and takes notes
// dragged from the note list, lighting up the row under the drag and
// scrolling near the edges. It takes the keyboard focus first in the
// window's order (sidebar, note list, editor): Up and Down choose the row
// above or below, Tab goes on to the note list; a ring marks the focus.
class VDLSidebarView : public plat::LayerHostView, public plat::ToolTipOwner, public VDLLayerContentView {
public:
    explicit VDLSidebarView(plat::Rect frame = {});
    ~VDLSidebarView() override;
    QString class_name() const override { return QStringLiteral("VDLSidebarView"); }

    // Seconds between two autoscroll steps, and points per step.
    static constexpr double autoscroll_interval = 0.03;
    static constexpr double autoscroll_step_points = 6;

    const std::shared_ptr<VDLSidebarLayer>& root_layer() const { return m_root_layer; }
    const std::shared_ptr<VDLSidebarListLayer>& list_layer() const { return m_list_layer; }
    std::weak_ptr<VDLSidebarViewProtocol> delegate;

    // The drag state, for those who watch a drag (and tests).
    VDLSidebarRowLayer* drop_target_row() const;
    plat::DragOperations drop_operation() const { return m_drop_operation; }
    const QStringList& drop_zguids() const { return m_drop_zguids; }
    bool autoscroll_running() const { return m_autoscroll_timer.is_active(); }

    std::vector<std::shared_ptr<plat::Layer>> content_layers() const override;

    void viewDidChangeBackingProperties() override;
    void viewDidMoveToWindow() override;
    void layout() override;
    void mouseDown(const plat::Event& e) override;
    bool acceptsFirstResponder() const override { return true; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void keyDown(const plat::Event& e) override;
    void drawOverlay(plat::GraphicsContext& context, const plat::Rect& dirty) override;
    // Whether the sidebar has the keyboard focus in a key window.
    bool has_keyboard_focus() const;
    std::shared_ptr<plat::Menu> menuForEvent(const plat::Event& e) override;
    void swipeWithEvent(const plat::Event& e) override;
    void resetCursorRects() override;
    QString stringForToolTip(plat::View& view, int tag, plat::Point point,
                             const std::any& user_data) override;

    plat::DragOperations draggingEntered(plat::DraggingInfo& info) override;
    plat::DragOperations draggingUpdated(plat::DraggingInfo& info) override;
    void draggingExited(plat::DraggingInfo* info) override;
    void draggingEnded(plat::DraggingInfo& info) override;
    bool prepareForDragOperation(plat::DraggingInfo& info) override;
    bool performDragOperation(plat::DraggingInfo& info) override;

    // The zguids a drag carries: one per item of the note guid type, only
    // for a drag that started in this program and only in the canonical
    // form. Anything else gives none, so another program's drag (or text
    // that looks like zguids) can never trash, star or tag a note.
    static QStringList read_note_guids(const plat::DraggingInfo& info);

private:
    void install_layers();
    void update_tooltips();
    void set_drop_target(std::optional<VDLSidebarDropTarget> target);
    void update_autoscroll(double y);
    void autoscroll_step();
    plat::DragOperations evaluate_drop(plat::Point location_in_window);
    void clear_drop();
    bool perform_drop();
    VDLSidebarRowLayer* row_at(plat::Point point) const;
    // Chooses the row `step` rows away from the selected one, as a click does.
    void select_row_by_key(int step, const plat::Event& e);

    std::shared_ptr<VDLSidebarLayer> m_root_layer;
    std::shared_ptr<VDLSidebarListLayer> m_list_layer;
    std::unique_ptr<VDLSidebarDropTarget> m_drop_target;
    plat::DragOperations m_drop_operation = plat::DragOperationNone;
    QStringList m_drop_zguids;
    plat::Point m_drop_location;
    plat::Timer m_autoscroll_timer;
};
