/*
 * Shows a content controller's view in a borderless child window beside a rectangle of another
 * view, and takes that window down again. Showing works out a frame, builds the window, attaches a
 * watcher as its delegate and lets the popover own itself through m_self until it closes. Escape
 * and the transient-window callback go through performClose, which the delegate can refuse, while
 * the watcher goes straight to close. A non-null m_window marks the popover as shown, so showing
 * it twice or closing it twice does nothing.
 */
#include "Platform/UI/Popover.h"

#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Screen.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"
#include "Platform/UI/Window.h"

#include <algorithm>

namespace plat {

namespace {

// Room between the anchor and the popover.
constexpr double kGap = 4;

// A borderless child window that can take the keyboard (its content may
// have fields) and closes its popover on Escape.
class PopoverWindow : public Window {
public:
    // The owner must already be held by a shared_ptr, because shared_from_this needs one.
    PopoverWindow(Rect frame, Popover& owner)
        : Window(frame, WindowStyleBorderless),
          m_owner(std::static_pointer_cast<Popover>(owner.shared_from_this())) {}
    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return false; }
    void keyDown(const Event& e) override {
        if (e.keyCode() == KeyCode::Escape) {
            if (auto owner = m_owner.lock()) {
                owner->performClose();
                return;
            }
        }
        Window::keyDown(e);
    }

private:
    std::weak_ptr<Popover> m_owner;
};

// Hears the popover's window closing without the popover (its parent
// window closed).
struct PopoverWindowWatcher : WindowDelegate {
    // Weak because the popover owns this watcher through m_window_delegate; a strong pointer would
    // make a cycle.
    std::weak_ptr<Popover> popover;
    void windowWillClose(Window&) override {
        if (auto p = popover.lock())
            p->close();
    }
};

// Centres the popover along the chosen edge and leaves kGap between. With an anchor at x 100 to
// 140, y 200 to 220 and a size of 200 by 100, MaxY gives origin (20, 224) and MinY gives (20, 96).
Rect placed(Rect anchor, Size size, RectEdge edge) {
    switch (edge) {
    case RectEdge::MaxY:
        return {anchor.mid_x() - size.width / 2, anchor.max_y() + kGap, size.width, size.height};
    case RectEdge::MinY:
        return {anchor.mid_x() - size.width / 2, anchor.min_y() - kGap - size.height, size.width,
                size.height};
    case RectEdge::MaxX:
        return {anchor.max_x() + kGap, anchor.mid_y() - size.height / 2, size.width, size.height};
    case RectEdge::MinX:
        return {anchor.min_x() - kGap - size.width, anchor.mid_y() - size.height / 2, size.width,
                size.height};
    }
    return {anchor.origin, size};
}

RectEdge opposite(RectEdge edge) {
    switch (edge) {
    case RectEdge::MaxY:
        return RectEdge::MinY;
    case RectEdge::MinY:
        return RectEdge::MaxY;
    case RectEdge::MaxX:
        return RectEdge::MinX;
    case RectEdge::MinX:
        return RectEdge::MaxX;
    }
    return edge;
}

} // namespace

Popover::Popover() = default;
Popover::~Popover() = default;

Size Popover::contentSize() const {
    if (!m_size.empty())
        return m_size;
    if (!m_content)
        return {};
    if (!m_content->preferredContentSize().empty())
        return m_content->preferredContentSize();
    return m_content->view()->frame().size;
}

void Popover::showRelativeToRect(Rect rect, View* view, RectEdge preferred_edge) {
    Window* parent = view ? view->window() : nullptr;
    if (!parent || !m_content || m_window)
        return;
    // Holds the popover through the delegate calls below, before m_self takes over.
    auto self = std::static_pointer_cast<Popover>(shared_from_this());
    if (auto* d = delegate())
        d->popoverWillShow(*this);

    const Rect content = parent->contentRectForFrameRect(parent->frame());
    // Converts to window coordinates first; adding the content area's origin then gives the screen
    // position that a window frame needs.
    const Rect in_window = view->convertRect_toView(rect, nullptr);
    const Rect anchor = in_window.offset(content.x(), content.y());
    m_anchor = rect;
    const Size size = contentSize();
    Rect frame = placed(anchor, size, preferred_edge);
    if (auto screen = Screen::mainScreen()) {
        const Rect visible = screen->visibleFrame();
        if (!visible.contains(frame)) {
            const Rect other = placed(anchor, size, opposite(preferred_edge));
            // The opposite edge is taken only if it fits entirely; otherwise the preferred one
            // stays, even if it sticks out.
            if (visible.contains(other))
                frame = other;
        }
        // Only x is pushed back on screen. The inner max keeps the upper bound from dropping below
        // the lower one, which std::clamp requires, so a popover wider than the screen starts at
        // its left edge.
        frame.origin.x =
            std::clamp(frame.x(), visible.min_x(), std::max(visible.min_x(), visible.max_x() - size.width));
    }

    m_window = std::make_shared<PopoverWindow>(frame, *this);
    m_window->setShowsMainMenu(false);
    m_window->setContentViewController(m_content);
    auto watcher = std::make_shared<PopoverWindowWatcher>();
    watcher->popover = self;
    m_window_delegate = watcher;
    m_window->setDelegate(watcher);
    parent->addChildWindow(m_window);
    m_self = self;
    if (m_behavior != Behavior::ApplicationDefined) {
        // The registered callback holds the popover weakly, so it does not extend its life.
        std::weak_ptr<Popover> weak = self;
        Application::shared().registerTransientWindow(m_window, [weak] {
            if (auto popover = weak.lock())
                popover->performClose();
        });
    }
    m_window->makeKeyAndOrderFront();
    if (auto* d = delegate())
        d->popoverDidShow(*this);
}

void Popover::performClose(UserInterfaceItem*) {
    if (!m_window)
        return;
    if (auto* d = delegate(); d && !d->popoverShouldClose(*this))
        return;
    close();
}

void Popover::close() {
    if (!m_window || m_closing)
        return;
    // The delegate's popoverWillClose runs while m_window is still set; this flag stops a nested
    // close from starting over.
    m_closing = true;
    auto keep = std::exchange(m_self, nullptr); // freed at the end of this call at the latest
    if (auto* d = delegate())
        d->popoverWillClose(*this);
    auto window = std::exchange(m_window, nullptr);
    Application::shared().unregisterTransientWindow(window.get());
    // Detached before the window closes, so the watcher does not call back into close.
    window->setDelegate(nullptr);
    m_window_delegate.reset();
    window->close();
    // The controller stays with the popover; the window lets go of it.
    window->setContentViewController(nullptr);
    m_closing = false;
    if (auto* d = delegate())
        d->popoverDidClose(*this);
}

} // namespace plat
