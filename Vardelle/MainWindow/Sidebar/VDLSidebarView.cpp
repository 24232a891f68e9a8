/*
 * Connects the sidebar's layers to the events of the view system. Mouse, menu and drag points are
 * converted to view coordinates and hit-tested in the list layer, and the enclosing row supplies
 * the item handed to the delegate; clicks and arrow keys run the row's own handler. During a drag,
 * evaluate_drop is the centre: entering, moving and autoscroll steps go through it, and it updates
 * the operation, the lit row and the timer together. clear_drop ends that state. The delegate is
 * held weakly, so its absence is checked at each use.
 */
#include "Vardelle/MainWindow/Sidebar/VDLSidebarView.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Layers/LayerTransaction.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Dragging.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarListLayer.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarRowLayer.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarViewProtocol.h"
#include "Vardelle/MainWindow/VDLFocusRing.h"

#include <algorithm>
#include <chrono>

// The strong pointer keeps the row alive if the list drops it during the drag, so its highlight
// can still be taken off. The item is a copy, independent of later changes to the row.
struct VDLSidebarDropTarget {
    std::shared_ptr<VDLSidebarRowLayer> layer;
    VDLSidebarRowItem item;
};

namespace {

constexpr double kEdgeZone = 24;

plat::Clock::Duration seconds(double value) {
    return std::chrono::duration_cast<plat::Clock::Duration>(std::chrono::duration<double>(value));
}

// A hit may land on a row's icon or text, so this climbs the superlayers until it meets a row. It
// gives null for a null layer or a hit outside the rows.
VDLSidebarRowLayer* enclosing_row(VDLSidebarLayer* layer) {
    for (; layer; layer = layer->superlayer())
        if (auto* row = dynamic_cast<VDLSidebarRowLayer*>(layer))
            return row;
    return nullptr;
}

} // namespace

VDLSidebarView::VDLSidebarView(plat::Rect frame) : plat::LayerHostView(frame) {
    install_layers();
}

VDLSidebarView::~VDLSidebarView() {
    m_autoscroll_timer.cancel();
}

void VDLSidebarView::install_layers() {
    m_root_layer = std::make_shared<VDLSidebarLayer>();
    m_list_layer = VDLSidebarListLayer::make();
    m_root_layer->ca_layer()->setMasksToBounds(true);
    m_root_layer->ca_layer()->setGeometryFlipped(true);
    m_root_layer->user_interaction_enabled = false;
    m_root_layer->add_sublayer(m_list_layer);
    setLayer(m_root_layer->ca_layer());
    setWantsLayer(true);
    registerForDraggedTypes({plat::PasteboardType::NoteGuid});
}

std::vector<std::shared_ptr<plat::Layer>> VDLSidebarView::content_layers() const {
    return {m_root_layer->ca_layer()};
}

void VDLSidebarView::viewDidChangeBackingProperties() {
    plat::LayerHostView::viewDidChangeBackingProperties();
    m_root_layer->set_contents_scale(window() ? window()->backingScaleFactor() : 2.0);
}

void VDLSidebarView::viewDidMoveToWindow() {
    plat::LayerHostView::viewDidMoveToWindow();
    m_root_layer->set_contents_scale(window() ? window()->backingScaleFactor() : 2.0);
}

// The list is made at least as tall as the view, so that the starred section can sit at the bottom
// edge: content of 300 in a view of 500 gives 500. Its layout runs directly, not at some later
// pass, because update_tooltips reads the resulting row frames.
void VDLSidebarView::layout() {
    plat::LayerHostView::layout();
    {
        VDLSidebarImmediateChanges changes;
        const plat::Rect frame{0, 0, bounds().width(),
                               std::max(m_list_layer->content_height(), bounds().height())};
        if (m_list_layer->ca_layer()->frame() != frame)
            m_list_layer->ca_layer()->setFrame(frame);
        m_list_layer->layout_sublayers();
    }
    update_tooltips();
}

// Tooltip areas do not follow the rows, so the old ones are removed and the current ones added
// after each layout.
void VDLSidebarView::update_tooltips() {
    removeAllToolTips();
    const auto owner = std::dynamic_pointer_cast<plat::ToolTipOwner>(shared());
    for (const plat::Rect& rect : m_list_layer->tooltip_rects())
        addToolTipRect(rect, owner);
}

QString VDLSidebarView::stringForToolTip(plat::View&, int, plat::Point point, const std::any&) {
    return m_list_layer->tooltip_for_point(point).value_or(QString());
}

void VDLSidebarView::resetCursorRects() {
    addCursorRect(bounds(), plat::Cursor::arrowCursor());
}

VDLSidebarRowLayer* VDLSidebarView::row_at(plat::Point point) const {
    return enclosing_row(m_list_layer->hit_test(point, m_root_layer->ca_layer().get()));
}

void VDLSidebarView::mouseDown(const plat::Event& e) {
    const plat::Point point = convertPoint_fromView(e.locationInWindow(), nullptr);
    if (auto* hit = m_list_layer->hit_test(point, m_root_layer->ca_layer().get()))
        if (hit->mouse_down(e, point))
            return;
    plat::LayerHostView::mouseDown(e);
}

bool VDLSidebarView::becomeFirstResponder() {
    // Redraws so that the focus ring appears; resigning does the same to remove it.
    setNeedsDisplay(true);
    return true;
}

bool VDLSidebarView::resignFirstResponder() {
    setNeedsDisplay(true);
    return true;
}

bool VDLSidebarView::has_keyboard_focus() const {
    plat::Window* w = window();
    return w && w->firstResponder() == this;
}

void VDLSidebarView::drawOverlay(plat::GraphicsContext& context, const plat::Rect& dirty) {
    plat::LayerHostView::drawOverlay(context, dirty);
    if (has_keyboard_focus())
        VDLFocusRing::draw(context, visibleRect());
}

void VDLSidebarView::keyDown(const plat::Event& e) {
    // Other flag bits, such as caps lock, are masked out and do not stop a key. With one of these
    // four held, the key falls through to the base class.
    const auto flags = e.modifierFlags() & plat::DeviceIndependentFlagsMask &
                       (plat::Shift | plat::Control | plat::Option | plat::Command);
    switch (e.keyCode()) {
    case plat::KeyCode::UpArrow:
        if (!flags)
            return select_row_by_key(-1, e);
        break;
    case plat::KeyCode::DownArrow:
        if (!flags)
            return select_row_by_key(+1, e);
        break;
    case plat::KeyCode::Tab:
    case plat::KeyCode::Return:
    case plat::KeyCode::RightArrow:
        // On to the note list, the next pane in the window's order.
        if (!flags) {
            plat::Application::shared().sendAction(QStringLiteral("focus_note_list:"), nullptr, nullptr);
            return;
        }
        break;
    default:
        break;
    }
    plat::LayerHostView::keyDown(e);
}

// Moves by running the target row's click handler, so a key has the same effect as the mouse. This
// method does not change is_selected; the next key press starts from whatever row is marked by
// then.
void VDLSidebarView::select_row_by_key(int step, const plat::Event& e) {
    std::vector<VDLSidebarRowLayer*> rows = m_list_layer->top_rows();
    for (VDLSidebarRowLayer* row : m_list_layer->bottom_rows())
        rows.push_back(row);
    if (rows.empty())
        return;
    // The keys pass over the tags tile. If it is the selected one, the search below finds nothing
    // and the step starts from an end.
    std::erase_if(rows, [](auto* row) { return row->item.kind == VDLSidebarRowKind::tags_tile; });
    const auto selected = std::find_if(rows.begin(), rows.end(), [](auto* row) { return row->is_selected; });
    // Without a selection the start lies just outside the list: with 5 rows, Down goes from -1 to
    // 0 and Up from 5 to 4. On the last row, Down gives 5, clamped to 4, which equals the start,
    // so nothing is clicked.
    const int at = selected == rows.end() ? (step > 0 ? -1 : int(rows.size())) : int(selected - rows.begin());
    const int target = std::clamp(at + step, 0, int(rows.size()) - 1);
    if (target == at)
        return;
    VDLSidebarRowLayer* row = rows[std::size_t(target)];
    if (row->clicked)
        row->clicked(e);
}

std::shared_ptr<plat::Menu> VDLSidebarView::menuForEvent(const plat::Event& e) {
    auto* row = row_at(convertPoint_fromView(e.locationInWindow(), nullptr));
    const auto controller = delegate.lock();
    if (!row || !controller)
        return nullptr;
    return controller->menu_for_item(row->item);
}

void VDLSidebarView::swipeWithEvent(const plat::Event& e) {
    // A swipe without a horizontal part has no direction to report.
    if (e.deltaX() == 0)
        return;
    if (const auto controller = delegate.lock())
        controller->sidebar_swiped(e.deltaX() > 0);
}

// Items are judged one by one: of three items with one malformed id, the other two are kept.
// Repeated ids stay repeated.
QStringList VDLSidebarView::read_note_guids(const plat::DraggingInfo& info) {
    QStringList zguids;
    // Only the note list of this program puts notes on a drag; the same
    // type from another program is someone else's text.
    if (!info.draggingSource() || !info.draggingPasteboard())
        return zguids;
    for (const auto& item : info.draggingPasteboard()->pasteboardItems()) {
        const auto zguid = item->stringForType(plat::PasteboardType::NoteGuid);
        if (zguid && plat::is_canonical_uuid(*zguid))
            zguids << *zguid;
    }
    return zguids;
}

plat::DragOperations VDLSidebarView::draggingEntered(plat::DraggingInfo& info) {
    // The ids are read once on entry and serve all later updates and autoscroll steps, until
    // clear_drop empties them.
    m_drop_zguids = read_note_guids(info);
    return evaluate_drop(info.draggingLocation());
}

plat::DragOperations VDLSidebarView::draggingUpdated(plat::DraggingInfo& info) {
    return evaluate_drop(info.draggingLocation());
}

void VDLSidebarView::draggingExited(plat::DraggingInfo*) {
    clear_drop();
}

void VDLSidebarView::draggingEnded(plat::DraggingInfo&) {
    clear_drop();
}

bool VDLSidebarView::prepareForDragOperation(plat::DraggingInfo&) {
    return m_drop_target && m_drop_operation != plat::DragOperationNone;
}

bool VDLSidebarView::performDragOperation(plat::DraggingInfo&) {
    return perform_drop();
}

VDLSidebarRowLayer* VDLSidebarView::drop_target_row() const {
    return m_drop_target ? m_drop_target->layer.get() : nullptr;
}

// The location is kept in window coordinates because scrolling moves the view under a resting
// pointer; converting it again gives the row now beneath it. The operation starts at none, so a
// refusal by the delegate also takes the highlight off.
plat::DragOperations VDLSidebarView::evaluate_drop(plat::Point location_in_window) {
    m_drop_location = location_in_window;
    const plat::Point point = convertPoint_fromView(location_in_window, nullptr);
    auto* row = row_at(point);
    const auto controller = delegate.lock();
    std::optional<VDLSidebarDropTarget> target;
    m_drop_operation = plat::DragOperationNone;
    if (row && !m_drop_zguids.isEmpty() && controller &&
        controller->drop_action_for(m_drop_zguids, row->item)) {
        m_drop_operation = plat::DragOperationGeneric;
        target = VDLSidebarDropTarget{std::static_pointer_cast<VDLSidebarRowLayer>(row->shared_from_this()),
                                      row->item};
    }
    set_drop_target(std::move(target));
    update_autoscroll(point.y);
    return m_drop_operation;
}

// Old and new row change in one transaction, so one fades out while the other fades in. Layout is
// called inside it because that is where the plate's opacity changes. The stored target is
// replaced last: until then it keeps old_row alive. It is replaced even for the same row, which
// renews the item copy.
void VDLSidebarView::set_drop_target(std::optional<VDLSidebarDropTarget> target) {
    VDLSidebarRowLayer* old_row = drop_target_row();
    VDLSidebarRowLayer* new_row = target ? target->layer.get() : nullptr;
    if (old_row != new_row) {
        plat::LayerTransaction::begin();
        plat::LayerTransaction::setAnimationDuration(0.12);
        for (auto [row, flag] : {std::pair{old_row, false}, std::pair{new_row, true}}) {
            if (!row || row->is_drop_target == flag)
                continue;
            row->is_drop_target = flag;
            row->refresh_appearance();
            row->layout_sublayers();
        }
        plat::LayerTransaction::commit();
    }
    m_drop_target = target ? std::make_unique<VDLSidebarDropTarget>(std::move(*target)) : nullptr;
}

void VDLSidebarView::update_autoscroll(double y) {
    auto* scroll = enclosingScrollView();
    if (!scroll) {
        m_autoscroll_timer.cancel();
        return;
    }
    const plat::Rect visible = scroll->contentView().bounds();
    // Scrolling needs a pointer near an edge and hidden content beyond it. With 100 to 500 visible
    // of a view 800 high, a y below 124 or above 476 qualifies.
    const bool wanted = (y < visible.min_y() + kEdgeZone && visible.min_y() > 0) ||
                        (y > visible.max_y() - kEdgeZone && visible.max_y() < bounds().height());
    if (!wanted) {
        m_autoscroll_timer.cancel();
        return;
    }
    // A running timer is left alone, since restarting it on each drag update would keep putting
    // off its next step.
    if (m_autoscroll_timer.is_active())
        return;
    // The weak pointer keeps the timer from prolonging the view's life.
    const std::weak_ptr<VDLSidebarView> weak = std::static_pointer_cast<VDLSidebarView>(shared());
    m_autoscroll_timer = plat::Timer::repeating(plat::MainQueue::shared(), seconds(autoscroll_interval),
                                                seconds(autoscroll_interval), [weak] {
                                                    if (const auto view = weak.lock())
                                                        view->autoscroll_step();
                                                });
}

void VDLSidebarView::autoscroll_step() {
    auto* scroll = enclosingScrollView();
    if (!scroll) {
        m_autoscroll_timer.cancel();
        return;
    }
    auto& clip = scroll->contentView();
    const plat::Rect visible = clip.bounds();
    const plat::Point point = convertPoint_fromView(m_drop_location, nullptr);
    // The new origin stays within the content. In a view 800 high with 400 visible, a step down
    // from 397 would give 403 and is held at 400. The outer limit of 0 serves content shorter than
    // the visible area.
    double origin_y = visible.y();
    if (point.y < visible.min_y() + kEdgeZone)
        origin_y = std::max(visible.y() - autoscroll_step_points, 0.0);
    else if (point.y > visible.max_y() - kEdgeZone)
        origin_y = std::max(
            std::min(visible.y() + autoscroll_step_points, bounds().height() - visible.height()), 0.0);
    // Nothing moved: the end is reached or the pointer has left the edge zones.
    if (origin_y == visible.y()) {
        m_autoscroll_timer.cancel();
        return;
    }
    clip.scrollToPoint({visible.x(), origin_y});
    scroll->reflectScrolledClipView(clip);
    // The pointer may be still while the rows move, so the target has to be found again after each
    // step.
    evaluate_drop(m_drop_location);
}

void VDLSidebarView::clear_drop() {
    set_drop_target(std::nullopt);
    m_drop_operation = plat::DragOperationNone;
    m_drop_zguids.clear();
    m_autoscroll_timer.cancel();
}

bool VDLSidebarView::perform_drop() {
    const auto controller = delegate.lock();
    if (!m_drop_target || m_drop_operation == plat::DragOperationNone || !controller) {
        clear_drop();
        return false;
    }
    // Copies are taken first because clear_drop empties both the ids and the target.
    const QStringList zguids = m_drop_zguids;
    const VDLSidebarRowItem item = m_drop_target->item;
    clear_drop();
    // The delegate is asked again rather than trusting the answer given while hovering; if it now
    // declines, the drop fails with the drag state already cleared.
    const auto action = controller->drop_action_for(zguids, item);
    if (!action)
        return false;
    controller->perform_drop_action(*action);
    return true;
}
