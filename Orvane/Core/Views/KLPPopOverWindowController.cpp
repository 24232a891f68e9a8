/*
 * Shows a suggestion popover as a child window under an anchor in the document's window and closes
 * it when the user turns elsewhere. show_below_rect sizes, places and attaches the window, then
 * installs an event monitor and two notification observers. Escape, a press in another window, or
 * the parent losing key status or closing leads to cancel_monitor, which detaches the window and
 * removes them all. The showing flag ties the two ends together.
 */
#include "Orvane/Core/Views/KLPPopOverWindowController.h"

#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Views/KLPDocViewController.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/View.h"

namespace {

constexpr double kPopOverWidth = 200;
constexpr double kPopOverPadding = 10;
constexpr double kDefaultRowHeight = 22;

// The presses that close the popover when they land in another window (the
// left button's down, the right button's down and up), and keys for Escape.
constexpr plat::EventMask kMonitoredEvents =
    plat::event_mask(plat::EventType::LeftMouseDown) | plat::event_mask(plat::EventType::RightMouseDown) |
    plat::event_mask(plat::EventType::RightMouseUp) | plat::event_mask(plat::EventType::KeyDown);

// The observers hear from every window, so each notification is matched to the watched one. An
// object that is no window gives false.
bool is_window(const plat::Notification& n, const plat::Window* window) {
    const auto object = n.object.to_object_as<plat::Window>();
    return object && object.get() == window;
}

} // namespace

KLPPopOverWindow::KLPPopOverWindow(plat::Rect content_rect)
    : plat::Window(content_rect, plat::WindowStyleBorderless) {
    setShowsMainMenu(false);
}

// Without a window it makes its own, as high as a popover of zero rows; showing it sets the real
// size.
KLPPopOverWindowController::KLPPopOverWindowController(std::shared_ptr<plat::Window> window)
    : plat::WindowController(window ? std::move(window)
                                    : std::make_shared<KLPPopOverWindow>(
                                          plat::Rect{{0, 0}, plat::Size{kPopOverWidth, kPopOverPadding}})) {}

KLPPopOverWindowController::~KLPPopOverWindowController() {
    // cancel_monitor returns early when the popover is not showing, so the monitors are removed
    // separately as well.
    cancel_monitor();
    remove_monitors();
}

std::shared_ptr<plat::Window> KLPPopOverWindowController::parent_window() const {
    const auto proxy = document_controller_proxy();
    return proxy ? proxy->doc_main_window() : nullptr;
}

std::shared_ptr<KLPPopOverViewController> KLPPopOverWindowController::view_controller() const {
    return window() ? std::dynamic_pointer_cast<KLPPopOverViewController>(window()->contentViewController())
                    : nullptr;
}

// Five rows of 22 points need 5 * 22 + 10 = 120 points.
double KLPPopOverWindowController::altezza_window(int rows) const {
    const auto controller = view_controller();
    const double row_height = controller ? controller->row_suggestion_height() : kDefaultRowHeight;
    return rows * row_height + kPopOverPadding;
}

plat::Size KLPPopOverWindowController::window_size(int rows) const {
    return {kPopOverWidth, altezza_window(rows)};
}

void KLPPopOverWindowController::update_window_size(int rows) {
    const plat::Size size = window_size(rows);
    // The preferred size is set even while hidden; the window itself is resized here only when
    // showing, since show_below_rect sets the whole frame.
    if (const auto controller = view_controller())
        controller->setPreferredContentSize(size);
    if (m_is_showing && window())
        window()->setContentSize(size);
}

bool KLPPopOverWindowController::show_below_rect(plat::Rect anchor, int rows) {
    const auto parent = parent_window();
    const auto popover = window();
    // Nothing to suggest or nowhere to show it also closes a popover that is still open, so
    // callers can pass 0 rows to dismiss it.
    if (!parent || !popover || rows <= 0 || !parent->isVisible()) {
        cancel_monitor();
        return false;
    }
    update_window_size(rows);
    const plat::Rect content = parent->contentRectForFrameRect(parent->frame());
    const plat::Size size = window_size(rows);
    // The anchor is relative to the parent's content area. With the content at (100, 50) and an
    // anchor at (30, 40) that is 16 high, the popover's corner lands at (130, 106).
    popover->setFrame({content.x() + anchor.x(), content.y() + anchor.max_y(), size.width, size.height});
    // Showing again for new rows or a new anchor keeps an existing attachment.
    if (popover->parentWindow() != parent.get())
        parent->addChildWindow(popover, 1);
    popover->orderFront();
    // Must come before add_monitor, which picks the window to watch from it.
    m_attached_parent = parent;
    add_monitor();
    m_is_showing = true;
    return true;
}

// Safe to call on every show: a token of 0 means not installed, so nothing is registered twice.
// The closures hold the controller weakly, so they don't keep it alive.
void KLPPopOverWindowController::add_monitor() {
    std::weak_ptr<plat::Responder> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<KLPPopOverWindowController>(weak.lock()); };

    if (m_local_mouse_down_event_monitor == 0) {
        m_local_mouse_down_event_monitor = plat::Application::shared().addLocalMonitorForEvents(
            kMonitoredEvents, [self](const plat::Event& event) -> std::optional<plat::Event> {
                // The strong pointer keeps the controller alive until the callback ends, even if
                // closing the popover drops the last other reference.
                const auto controller = self();
                if (!controller)
                    return event;
                if (event.type() == plat::EventType::KeyDown) {
                    // Escape closes the popover and goes no further; other
                    // keys reach the editor unchanged.
                    if (event.keyCode() != plat::KeyCode::Escape || !controller->is_showing())
                        return event;
                    controller->cancel_monitor();
                    return std::nullopt;
                }
                // A press elsewhere closes the popover but is still delivered, so the same click
                // also acts on what it hit.
                if (event.window() != controller->window().get())
                    controller->cancel_monitor();
                return event;
            });
    }
    const auto parent = m_attached_parent.lock() ? m_attached_parent.lock() : parent_window();
    // One token stands for both observers, as they are added and removed together.
    if (m_lost_focus_observer == 0 && parent) {
        // The raw pointer is only compared, never dereferenced, so it may outlive the window.
        const plat::Window* watched = parent.get();
        m_lost_focus_observer = plat::NotificationCenter::shared().add_observer(
            plat::WindowDidResignKeyNotification, [self, watched](const plat::Notification& n) {
                if (const auto controller = self(); controller && is_window(n, watched))
                    controller->cancel_monitor();
            });
        m_parent_close_observer = plat::NotificationCenter::shared().add_observer(
            plat::WindowWillCloseNotification, [self, watched](const plat::Notification& n) {
                if (const auto controller = self(); controller && is_window(n, watched))
                    controller->cancel_monitor();
            });
    }
}

void KLPPopOverWindowController::remove_monitors() {
    // exchange takes the token and clears it in one step, so a repeated call finds 0 and removes
    // nothing twice.
    if (const plat::ObserverToken token = m_lost_focus_observer.exchange(0))
        plat::NotificationCenter::shared().remove_observer(token);
    if (m_parent_close_observer != 0) {
        plat::NotificationCenter::shared().remove_observer(m_parent_close_observer);
        m_parent_close_observer = 0;
    }
    if (const int monitor = m_local_mouse_down_event_monitor.exchange(0))
        plat::Application::shared().removeMonitor(monitor);
}

void KLPPopOverWindowController::cancel_monitor() {
    // Detaching or hiding the window may lead back here through the observers, which are still
    // installed at that point; m_cancelling makes such a nested call return at once.
    if (!m_is_showing || m_cancelling)
        return;
    m_cancelling = true;
    const auto popover = window();
    if (popover && popover->isVisible()) {
        // Whoever attached the window, it leaves its parent.
        if (plat::Window* parent = popover->parentWindow())
            parent->removeChildWindow(popover.get());
        popover->orderOut();
    }
    m_attached_parent.reset();
    remove_monitors();
    // Cleared last, after the window and monitors are gone, so the next show starts from a clean
    // state.
    m_is_showing = false;
    m_cancelling = false;
}
