/*
 * Keeps a window's frame, view tree, focus, sheets and drag state, and mirrors changes to the
 * system window through m_impl. Frames set by the program and frames reported by the system meet
 * in applyFrame, which resizes the content view and moves child windows. sendEvent brings the
 * layout up to date, then hands an event to the view under the pointer, the view that took the
 * press, or the first responder. Dirty layout and dirty rectangles gather here until the next
 * update or paint. Delegates hear of a change before its notification is posted, and methods that
 * call out hold a reference to the window where a callback could drop it.
 */
#include "Platform/UI/Window.h"

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Dragging.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/Screen.h"
#include "Platform/UI/TrackingArea.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"
#include "Platform/UI/internal/QtBridge.h"
#include "Platform/UI/internal/WindowHost.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace plat {

namespace {

// Counts up from 1, so 0 is not handed out as a window number.
int next_window_number() {
    static int counter = 0;
    return ++counter;
}

// Calls `visit` for every view of the tree, parents before children.
template <class F> void for_each_view(View* root, F&& visit) {
    if (!root)
        return;
    visit(root);
    // Copied after the visit, so subviews that the visit added are included, while changes made
    // during the loop cannot upset it.
    for (auto& sub : std::vector<std::shared_ptr<View>>(root->subviews()))
        for_each_view(sub.get(), visit);
}

} // namespace

Window::Window(Rect content_rect, std::uint32_t style_mask)
    : m_impl(std::make_unique<Impl>()), m_frame(content_rect), m_style(style_mask),
      m_shows_main_menu((style_mask & WindowStyleTitled) && !(style_mask & WindowStyleUtility)),
      m_number(next_window_number()) {
    // The frame is taken as given, without clamping or resize messages. The new content view has
    // no subviews yet, so setting its window pointer directly is enough.
    m_content_view = std::make_shared<View>(Rect{{}, content_rect.size});
    m_content_view->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    m_content_view->m_window = this;
    install_qt_bridge();
    Application::shared().windowCreated(this);
}

// The content view, child windows and sheet may have other owners and live on, so their plain
// pointers back to this window are cleared before it goes.
Window::~Window() {
    m_impl->destroyHost();
    if (m_content_view)
        m_content_view->setWindowRecursively(nullptr);
    for (auto& child : m_children)
        child->m_parent = nullptr;
    if (m_sheet)
        m_sheet->m_sheet_parent = nullptr;
    Application::shared().windowDestroyed(this);
}

// ---------------------------------------------------------------- frame

Size Window::clampedSize(Size size) const {
    // std::clamp needs a lower bound no greater than the upper one, so the maximum is raised to
    // the minimum where they cross. With minimum 300 and maximum 200, a request for 250 gives 300.
    return {std::clamp(size.width, m_min_size.width, std::max(m_min_size.width, m_max_size.width)),
            std::clamp(size.height, m_min_size.height, std::max(m_min_size.height, m_max_size.height))};
}

void Window::setFrame(Rect frame, bool display) {
    applyFrame({frame.origin, clampedSize(frame.size)}, false);
    if (display)
        this->display();
}

void Window::setFrame(Rect frame, bool display, bool animate) {
    if (!animate) {
        setFrame(frame, display);
        return;
    }
    // A short, synchronous series of frames with the panes laid out at each
    // step, ending exactly at the target.
    const Rect start = m_frame;
    // Runs to the end before returning, with no pause between steps, and the delegate hears of
    // each one. The steps shrink towards the target: at i = 4, t is 0.5 and p is 0.75, so half of
    // the steps cover three quarters of the way. The last step uses the target itself, which
    // avoids rounding errors.
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps; ++i) {
        const double t = double(i) / kSteps;
        const double p = 1 - (1 - t) * (1 - t); // ease out
        const Rect step = i == kSteps ? frame
                                      : Rect{start.x() + (frame.x() - start.x()) * p,
                                             start.y() + (frame.y() - start.y()) * p,
                                             start.width() + (frame.width() - start.width()) * p,
                                             start.height() + (frame.height() - start.height()) * p};
        setFrame(step, false);
        layoutIfNeeded();
        if (display)
            displayIfNeeded();
    }
}

void Window::setFrameOrigin(Point origin) {
    setFrame({origin, m_frame.size});
}

// The frame includes the top inset: content of 400 x 300 under an inset of 24 asks for a frame of
// 400 x 324, which setFrame then clamps.
void Window::setContentSize(Size size) {
    setFrame({m_frame.origin, {size.width, size.height + m_top_inset}});
}

// The frame keeps its size here, so a new inset is paid for by the content view.
void Window::setTopInset(double inset) {
    if (inset == m_top_inset)
        return;
    m_top_inset = inset;
    if (m_content_view)
        m_content_view->setFrame({{}, contentSize()});
}

void Window::setShowsMainMenu(bool shows) {
    m_shows_main_menu = shows;
    m_impl->syncMenuBar(*this);
}

void Window::center() {
    const auto screen = Screen::mainScreen();
    if (!screen)
        return;
    // Centres within the visible part of the screen: with a visible x of 0 and width of 1920, a
    // window 800 wide goes to x = 560.
    const Rect visible = screen->visibleFrame();
    setFrameOrigin({visible.x() + (visible.width() - m_frame.width()) / 2,
                    visible.y() + (visible.height() - m_frame.height()) / 2});
}

// m_frame is not clamped in this method; setFrame applies the limits to the frames it is given.
void Window::setMinSize(Size size) {
    m_min_size = size;
    m_impl->syncSizeLimits(*this);
}

void Window::setMaxSize(Size size) {
    m_max_size = size;
    m_impl->syncSizeLimits(*this);
}

// Takes the frame as it is, so callers that want the size limits go through setFrame. A frame that
// came from the system is not sent back to it. m_frame is stored before the sync, so a report of
// the same frame during that call ends at the equality check.
void Window::applyFrame(Rect frame, bool from_system) {
    if (frame == m_frame)
        return;
    const Rect old = m_frame;
    m_frame = frame;
    if (!from_system)
        m_impl->syncFrame(*this);
    const bool moved = old.origin != frame.origin;
    const bool resized = old.size != frame.size;
    if (resized && m_content_view)
        m_content_view->setFrame({{}, contentSize()});
    if (moved) {
        // Child windows keep their place relative to the parent.
        const double dx = frame.x() - old.x();
        const double dy = frame.y() - old.y();
        // Goes through the child's own setFrameOrigin, so grandchildren shift along with it.
        for (auto& child : std::vector<std::shared_ptr<Window>>(m_children))
            child->setFrameOrigin({child->m_frame.x() + dx, child->m_frame.y() + dy});
    }
    // The content view and children are in place before anyone is told. The lock keeps the window
    // alive through the callbacks and, unlike shared_from_this, gives null rather than throwing
    // when no shared pointer owns the window.
    auto keep = weak_from_this().lock();
    if (resized) {
        if (auto* d = delegate())
            d->windowDidResize(*this);
        post(WindowDidResizeNotification);
    }
    if (moved) {
        if (auto* d = delegate())
            d->windowDidMove(*this);
        post(WindowDidMoveNotification);
    }
}

// Writes the shortest digits that read back as the same doubles, for example {{10, 20}, {640,
// 480.5}}, in the form that setFrameFromString parses.
QString Window::stringWithSavedFrame() const {
    auto num = [](double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); };
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(num(m_frame.x()), num(m_frame.y()), num(m_frame.width()), num(m_frame.height()));
}

// Returns false, with the frame untouched, for text that is malformed or has a size of zero or
// less.
bool Window::setFrameFromString(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*\{\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*,\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*\}\s*$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = match.captured(i + 1).toDouble(&ok);
        if (!ok || !std::isfinite(v[i]))
            return false;
    }
    if (v[2] <= 0 || v[3] <= 0)
        return false;
    Rect frame{v[0], v[1], v[2], v[3]};
    // Clamped before the reach test, so the overlap is measured on the size the window will have.
    frame.size = clampedSize(frame.size);
    // A frame saved on a screen that is gone would open out of reach: it must
    // overlap a screen, else it moves onto the main one.
    const auto screens = Screen::screens();
    // With no screens there is nothing to measure against and the frame is accepted. That also
    // means the list has a first element whenever the branch below uses it.
    const bool reachable =
        screens.empty() || std::any_of(screens.begin(), screens.end(), [&](const Screen& s) {
            const Rect overlap = s.visibleFrame().intersected(frame);
            // A sliver is not enough to grab: a window at x = -600 and 630 wide shows just 30 on a
            // screen starting at 0, so that screen does not count.
            return overlap.width() >= 40 && overlap.height() >= 20;
        });
    if (!reachable) {
        const auto main = Screen::mainScreen();
        const Rect target = main ? main->visibleFrame() : screens.front().visibleFrame();
        // Shrinks the frame to the target screen and centres it; setFrame clamps again, so a
        // larger minimum size still wins.
        frame.size.width = std::min(frame.width(), target.width());
        frame.size.height = std::min(frame.height(), target.height());
        frame.origin = {target.x() + (target.width() - frame.width()) / 2,
                        target.y() + (target.height() - frame.height()) / 2};
    }
    setFrame(frame);
    return true;
}

// ---------------------------------------------------------------- content

void Window::setContentView(const std::shared_ptr<View>& view) {
    if (view == m_content_view)
        return;
    if (m_content_view) {
        // Must come before the swap: focus and the pressed view are held by weak pointers, which
        // would go on naming views of the old tree for as long as those live.
        viewWillLeave(m_content_view.get());
        m_content_view->setWindowRecursively(nullptr);
    }
    m_content_view = view ? view : std::make_shared<View>();
    // The content view is a root, so a view that still sits in another tree is taken out first.
    if (m_content_view->superview())
        m_content_view->removeFromSuperview();
    m_content_view->setFrame({{}, contentSize()});
    m_content_view->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    m_content_view->setWindowRecursively(this);
    // Asked for after the window is set, because the request reaches viewNeedsLayout through the
    // view's window pointer.
    m_content_view->setNeedsLayout(true);
    m_cursor_rects_valid = false;
    viewNeedsDisplay({{}, contentSize()});
}

void Window::setContentViewController(const std::shared_ptr<ViewController>& controller) {
    if (controller == m_content_controller)
        return;
    // `old` keeps the previous controller alive until its view has left the window. Asking the new
    // controller for its view loads it if needed.
    auto old = std::exchange(m_content_controller, controller);
    setContentView(controller ? controller->view() : nullptr);
}

void Window::setTitle(const QString& title) {
    m_title = title;
    m_impl->syncTitle(*this);
}

void Window::setStyleMask(std::uint32_t style) {
    m_style = style;
    m_impl->syncStyle(*this);
}

void Window::setLevel(WindowLevel level) {
    m_level = level;
    m_impl->syncStyle(*this);
}

// ---------------------------------------------------------------- ordering

void Window::updateControllerAppearance(bool will, bool visible) {
    for_each_view(m_content_view.get(), [&](View* v) {
        auto controller = v->m_controller.lock();
        if (!controller || controller->m_appeared == visible)
            return;
        if (will) {
            if (visible)
                controller->viewWillAppear();
            else
                controller->viewWillDisappear();
        } else {
            // Set before the callback, so isAppeared() already gives the new answer inside it.
            controller->m_appeared = visible;
            if (visible)
                controller->viewDidAppear();
            else
                controller->viewDidDisappear();
        }
    });
}

// Order matters here. The controllers' will-callbacks run while the old state holds. On the way
// in, layout comes before the system window is shown, so it opens with finished frames; on the way
// out, child windows follow their parent. The did-callbacks come after that, and the application
// hears of a hidden window last.
void Window::setVisible(bool visible) {
    if (visible == m_visible)
        return;
    // The application or a callback may let go of the window while this runs.
    auto keep = shared();
    updateControllerAppearance(true, visible);
    m_visible = visible;
    if (visible) {
        Application::shared().windowDidBecomeVisible(keep);
        layoutIfNeeded();
        m_impl->syncVisible(*this);
    } else {
        m_impl->syncVisible(*this);
        for (auto& child : std::vector<std::shared_ptr<Window>>(m_children))
            child->orderOut();
    }
    updateControllerAppearance(false, visible);
    if (!visible)
        Application::shared().windowDidBecomeHidden(this);
}

void Window::orderFront() {
    // Lowers the guard set by close, so a closed window can be shown and closed again.
    m_closing = false;
    setVisible(true);
    Application::shared().windowOrderedFront(this);
    m_impl->raise(*this);
}

void Window::makeKeyAndOrderFront() {
    // Shown first, because canBecomeMainWindow refuses a window that is not visible.
    orderFront();
    makeKeyWindow();
}

void Window::orderOut() {
    setVisible(false);
}

void Window::makeKeyWindow() {
    if (!canBecomeKeyWindow())
        return;
    Application::shared().setKeyWindow(this);
    if (canBecomeMainWindow())
        makeMainWindow();
}

void Window::makeMainWindow() {
    if (canBecomeMainWindow())
        Application::shared().setMainWindow(this);
}

bool Window::isKeyWindow() const {
    return Application::shared().keyWindow() == this;
}
bool Window::isMainWindow() const {
    return Application::shared().mainWindow() == this;
}

bool Window::canBecomeKeyWindow() const {
    return (m_style & WindowStyleTitled) != 0;
}

// A sheet is refused, which leaves its parent as the main window while the sheet has the keyboard.
bool Window::canBecomeMainWindow() const {
    return (m_style & WindowStyleTitled) && !(m_style & WindowStyleUtility) && !m_sheet_parent && m_visible;
}

void Window::becomeKey() {
    // The initial responder is used just when no view holds the focus, so a window that becomes
    // key again keeps the focus where it was.
    if (m_first_responder_is_window || !m_first_responder.lock())
        if (auto initial = m_initial_first_responder.lock())
            makeFirstResponder(initial.get());
    m_impl->activate(*this);
    if (auto* d = delegate())
        d->windowDidBecomeKey(*this);
    post(WindowDidBecomeKeyNotification);
}

void Window::resignKey() {
    if (auto* d = delegate())
        d->windowDidResignKey(*this);
    post(WindowDidResignKeyNotification);
}

void Window::becomeMain() {
    if (auto* d = delegate())
        d->windowDidBecomeMain(*this);
    post(WindowDidBecomeMainNotification);
}

void Window::resignMain() {
    if (auto* d = delegate())
        d->windowDidResignMain(*this);
    post(WindowDidResignMainNotification);
}

// Asks the delegate for consent first; close() itself does not ask.
void Window::performClose(UserInterfaceItem*) {
    if (auto* d = delegate(); d && !d->windowShouldClose(*this))
        return;
    close();
}

// Ends what hangs on the window before the window itself: its own sheet, then its children, then
// its role as a sheet or child of another. Several of these steps can lead back here, and
// m_closing stops the second entry.
void Window::close() {
    if (m_closing)
        return;
    m_closing = true;
    auto keep = shared();
    if (auto* d = delegate())
        d->windowWillClose(*this);
    post(WindowWillCloseNotification);
    if (m_sheet)
        endSheet(m_sheet.get(), 0);
    for (auto& child : std::vector<std::shared_ptr<Window>>(m_children))
        child->close();
    // endSheet orders this window out and clears m_sheet_parent, so the orderOut below then finds
    // it hidden and returns at once.
    if (m_sheet_parent)
        m_sheet_parent->endSheet(this, 0);
    orderOut();
    if (m_parent)
        m_parent->removeChildWindow(this);
    // A presented controller's window closed by the user ends the
    // presentation, which also breaks the controller↔window cycle.
    if (m_content_controller) {
        if (auto* presenting = m_content_controller->m_presenting;
            presenting && m_content_controller->m_presentation_window.get() == this)
            presenting->dismissViewController(m_content_controller.get());
    }
    // Reached even if the window was not visible, in which case orderOut has done nothing.
    m_impl->hide(*this);
}

void Window::toggleFullScreen(UserInterfaceItem*) {
    setFullScreenState(!isFullScreen());
}

// Messages that announce the change go out while m_style still has the old full-screen bit, and
// those that confirm it after the bit and the system window have followed. A request for the
// present state sends nothing.
void Window::setFullScreenState(bool entering) {
    if (entering == isFullScreen())
        return;
    auto keep = shared();
    if (auto* d = delegate())
        entering ? d->windowWillEnterFullScreen(*this) : d->windowWillExitFullScreen(*this);
    post(entering ? WindowWillEnterFullScreenNotification : WindowWillExitFullScreenNotification);
    m_style =
        entering ? (m_style | WindowStyleFullScreen) : (m_style & ~std::uint32_t(WindowStyleFullScreen));
    m_impl->syncFullScreen(*this);
    if (auto* d = delegate())
        entering ? d->windowDidEnterFullScreen(*this) : d->windowDidExitFullScreen(*this);
    post(entering ? WindowDidEnterFullScreenNotification : WindowDidExitFullScreenNotification);
}

void Window::post(const QString& name) {
    // Posts nothing while no shared pointer owns the window, as during construction and
    // destruction.
    if (auto self = weak_from_this().lock())
        NotificationCenter::shared().post(name, Value(std::static_pointer_cast<Object>(self)));
}

// ---------------------------------------------------------------- responders

Responder* Window::firstResponder() const {
    // Focus is held weakly: once the focused view is destroyed, the window itself takes its place,
    // so the result is not null.
    if (auto r = m_first_responder.lock())
        return r.get();
    return const_cast<Window*>(this);
}

namespace {

// The window's key views in reading order: by the top edge, then the left
// edge (in window coordinates); views that share both keep tree order.
std::vector<View*> key_view_loop(View* root) {
    struct Entry {
        View* view;
        Rect rect;
    };
    std::vector<Entry> entries;
    for_each_view(root, [&](View* v) {
        // Converted to window coordinates, since frames of views with different superviews cannot
        // be compared directly.
        if (v->canBecomeKeyView() && !v->isHiddenOrHasHiddenAncestor())
            entries.push_back({v, v->convertRect_toView(v->bounds(), nullptr)});
    });
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Rows are told apart by exact top edge: a view at y = 10.5 follows one at y = 10, even if
        // it lies further left.
        if (a.rect.y() != b.rect.y())
            return a.rect.y() < b.rect.y();
        return a.rect.x() < b.rect.x();
    });
    std::vector<View*> loop;
    for (const Entry& e : entries)
        loop.push_back(e.view);
    return loop;
}

} // namespace

// Tries each later view in turn, wrapping round, until one accepts the focus, and gives up on
// coming back to `from`.
bool Window::selectNextKeyView(View* from) {
    const std::vector<View*> loop = key_view_loop(m_content_view.get());
    if (loop.empty())
        return false;
    const auto at = std::find(loop.begin(), loop.end(), from);
    // A `from` outside the loop starts at the last index, so the first step lands on the first
    // view: with three views, (2 + 1) % 3 = 0.
    const std::size_t start = at == loop.end() ? loop.size() - 1 : std::size_t(at - loop.begin());
    for (std::size_t step = 1; step <= loop.size(); ++step) {
        View* next = loop[(start + step) % loop.size()];
        if (next == from)
            return false;
        if (makeFirstResponder(next))
            return true;
    }
    return false;
}

bool Window::selectPreviousKeyView(View* from) {
    const std::vector<View*> loop = key_view_loop(m_content_view.get());
    if (loop.empty())
        return false;
    const auto at = std::find(loop.begin(), loop.end(), from);
    // The mirror image: starting at 0 makes the first step land on the last view, (0 + 3 - 1) % 3
    // = 2. Adding the size before subtracting keeps the unsigned sum from going below zero.
    const std::size_t start = at == loop.end() ? 0 : std::size_t(at - loop.begin());
    for (std::size_t step = 1; step <= loop.size(); ++step) {
        View* previous = loop[(start + loop.size() - step) % loop.size()];
        if (previous == from)
            return false;
        if (makeFirstResponder(previous))
            return true;
    }
    return false;
}

// The current view may refuse to resign, and then nothing changes. Once it has resigned, the
// window takes the focus until the new responder accepts; if that one refuses, the result is false
// and the focus stays with the window, not with the former view.
bool Window::makeFirstResponder(Responder* responder) {
    Responder* current = firstResponder();
    if (responder == current)
        return true;
    if (current != this && !current->resignFirstResponder())
        return false;
    m_first_responder.reset();
    m_first_responder_is_window = true;
    if (!responder || responder == this)
        return true;
    if (!responder->acceptsFirstResponder() || !responder->becomeFirstResponder())
        return false;
    // Just a weak reference, so holding the focus does not keep a view alive.
    m_first_responder = responder->weak_from_this();
    m_first_responder_is_window = false;
    return true;
}

// Call this while `view` is still joined to its subtree, because isDescendantOf decides what is
// affected. The first responder is not asked to resign and cannot refuse, and a dropped press
// means later drags and the release reach no view.
void Window::viewWillLeave(View* view) {
    // A first responder that leaves the window (or hides) hands over to the window.
    if (auto r = m_first_responder.lock()) {
        if (auto* v = dynamic_cast<View*>(r.get()); v && v->isDescendantOf(view)) {
            m_first_responder.reset();
            m_first_responder_is_window = true;
        }
    }
    if (auto down = m_mouse_down_view.lock(); down && down->isDescendantOf(view))
        m_mouse_down_view.reset();
    m_cursor_rects_valid = false;
}

// ---------------------------------------------------------------- children, sheets

void Window::addChildWindow(const std::shared_ptr<Window>& child, int) {
    if (!child || child.get() == this)
        return;
    // A window has one parent at a time; leaving the old one first also keeps the child from being
    // listed twice.
    if (child->m_parent)
        child->m_parent->removeChildWindow(child.get());
    m_children.push_back(child);
    child->m_parent = this;
    child->m_impl->syncParent(*child);
}

void Window::removeChildWindow(Window* child) {
    auto it = std::find_if(m_children.begin(), m_children.end(),
                           [child](const auto& c) { return c.get() == child; });
    if (it == m_children.end())
        return;
    // The list may hold the last reference, and the child is still needed after the erase.
    auto keep = *it;
    m_children.erase(it);
    keep->m_parent = nullptr;
    keep->m_impl->syncParent(*keep);
}

// Takes one sheet at a time: a request made while another is up is ignored, and its completion is
// not called.
void Window::beginSheet(const std::shared_ptr<Window>& sheet, std::function<void(int)> completion) {
    if (!sheet || m_sheet)
        return;
    m_sheet = sheet;
    m_sheet_completion = std::move(completion);
    // Set before the sheet is shown, so that it can become key but not main.
    sheet->m_sheet_parent = this;
    // The system window may exist already (native field editors make it):
    // its menu bar goes too.
    sheet->setShowsMainMenu(false);
    // Centred horizontally over the parent, at the top of its content, under
    // its menu bar.
    const Rect content = contentRectForFrameRect(m_frame);
    // With content at x = 100 and 800 wide, a sheet 400 wide goes to x = 300.
    sheet->setFrameOrigin({content.x() + (content.width() - sheet->m_frame.width()) / 2, content.y()});
    sheet->m_impl->syncParent(*sheet);
    sheet->makeKeyAndOrderFront();
}

void Window::endSheet(Window* sheet, int return_code) {
    if (!sheet || sheet != m_sheet.get())
        return;
    // Sheet and completion are taken out of the members before anything else runs. A nested call
    // for the same sheet then finds nothing to end, and the completion, which runs last, is free
    // to begin another sheet.
    auto keep = std::exchange(m_sheet, nullptr);
    auto completion = std::exchange(m_sheet_completion, nullptr);
    keep->m_sheet_parent = nullptr;
    keep->orderOut();
    keep->m_impl->syncParent(*keep);
    if (m_visible)
        makeKeyWindow();
    if (completion)
        completion(return_code);
}

// ---------------------------------------------------------------- events

void Window::sendEvent(const Event& incoming) {
    // The copy can be given a window when the incoming event has none.
    Event e = incoming;
    if (!e.window())
        e.setWindow(this);
    Application::EventScope scope(e);
    auto keep = shared();
    // Hit testing depends on frames, so pending layout is done first.
    layoutIfNeeded();
    const Point p = e.locationInWindow();
    // Returns an owning pointer, so the view outlives a handler that removes it from the tree.
    auto hit_view = [&]() -> std::shared_ptr<View> {
        View* hit = m_content_view ? m_content_view->hitTest(p) : nullptr;
        return hit ? hit->shared() : nullptr;
    };

    switch (e.type()) {
    case EventType::LeftMouseDown: {
        // Becoming key runs delegate code that may change the views, so the hit test comes after
        // it.
        if (!isKeyWindow())
            makeKeyWindow();
        auto hit = hit_view();
        m_mouse_down_view.reset();
        if (!hit)
            return;
        // A failed change of focus does not hold back the click, which is delivered either way.
        if (hit->acceptsFirstResponder() && firstResponder() != hit.get())
            makeFirstResponder(hit.get());
        // Stored before the call, so that viewWillLeave can clear it if the handler takes the view
        // out of the window.
        m_mouse_down_view = hit;
        hit->mouseDown(e);
        return;
    }
    case EventType::LeftMouseDragged:
        // Drags belong to the view that took the press, even when the pointer is outside it.
        if (auto v = m_mouse_down_view.lock())
            v->mouseDragged(e);
        routeMouseTracking(e);
        return;
    case EventType::LeftMouseUp:
        if (auto v = m_mouse_down_view.lock()) {
            // Cleared first, so the press is over by the time the handler runs; `v` keeps the view
            // alive.
            m_mouse_down_view.reset();
            v->mouseUp(e);
        }
        // Tracking areas that do not follow drags were left as they were, and catch up here on the
        // enter or exit they missed.
        routeMouseTracking(e);
        return;
    case EventType::RightMouseDown: {
        auto hit = hit_view();
        // Kept apart from the left button's view, so the two presses do not disturb each other. A
        // right press moves neither key status nor focus.
        m_right_mouse_down_view = hit;
        if (hit)
            hit->rightMouseDown(e);
        return;
    }
    case EventType::RightMouseDragged:
        if (auto v = m_right_mouse_down_view.lock())
            v->rightMouseDragged(e);
        return;
    case EventType::RightMouseUp:
        if (auto v = m_right_mouse_down_view.lock()) {
            m_right_mouse_down_view.reset();
            v->rightMouseUp(e);
        }
        return;
    case EventType::MouseMoved:
    case EventType::MouseEntered:
    case EventType::MouseExited:
        routeMouseTracking(e);
        return;
    case EventType::ScrollWheel:
        if (auto hit = hit_view())
            hit->scrollWheel(e);
        return;
    case EventType::Swipe:
        if (auto hit = hit_view())
            hit->swipeWithEvent(e);
        return;
    case EventType::CursorUpdate:
        if (auto hit = hit_view())
            hit->cursorUpdate(e);
        return;
    case EventType::KeyDown: {
        // Shortcuts go to the view tree's key equivalents, then the menu bar.
        if (e.modifierFlags() & Command) {
            if (m_content_view && m_content_view->performKeyEquivalent(e))
                return;
            if (auto menu = Application::shared().mainMenu(); menu && menu->performKeyEquivalent(e))
                return;
        }
        // Held for the length of the call, as handling a key can move the focus and release the
        // view.
        auto responder = firstResponder()->weak_from_this().lock();
        responder->keyDown(e);
        return;
    }
    case EventType::KeyUp:
        firstResponder()->keyUp(e);
        return;
    case EventType::FlagsChanged:
        firstResponder()->flagsChanged(e);
        return;
    }
}

// Also called directly when no view has the focus, since firstResponder is then the window. A key
// that no view answers ends here.
void Window::keyDown(const Event& e) {
    // The end of the key chain: default and cancel buttons (Return, Escape)
    // answer as key equivalents.
    if (m_content_view)
        m_content_view->performKeyEquivalent(e);
}

// Collects the areas first and calls their owners afterwards, so owners may change views and areas
// freely. The inside test is therefore settled before the first callback.
void Window::routeMouseTracking(const Event& e) {
    // An exit from the window puts the pointer outside each area, so those that held it are told.
    const bool in_window = e.type() != EventType::MouseExited;
    const bool dragging = e.type() == EventType::LeftMouseDragged;
    struct Candidate {
        std::shared_ptr<View> view;
        std::shared_ptr<TrackingArea> area;
        bool inside;
    };
    std::vector<Candidate> candidates;
    for_each_view(m_content_view.get(), [&](View* v) {
        if (v->trackingAreas().empty())
            return;
        const bool visible = !v->isHiddenOrHasHiddenAncestor();
        const Rect visible_rect = v->visibleRect();
        const Point local = v->convertPoint_fromView(e.locationInWindow(), nullptr);
        for (auto& area : v->trackingAreas()) {
            const auto options = area->options();
            // An area that does not follow drags is left out altogether, which freezes its
            // pointerInside until the drag ends.
            if (dragging && !(options & TrackingArea::EnabledDuringMouseDrag))
                continue;
            // An inactive area counts as outside. One tied to the key window thus gets its exit
            // with the next event after the window loses key status.
            const bool active =
                (options & TrackingArea::ActiveAlways) ||
                ((options & TrackingArea::ActiveInKeyWindow) && isKeyWindow()) ||
                ((options & TrackingArea::ActiveInActiveApp) && Application::shared().keyWindow()) ||
                ((options & TrackingArea::ActiveWhenFirstResponder) && firstResponder() == v);
            // InVisibleRect tracks whatever the view shows and disregards the area's own
            // rectangle; otherwise that rectangle is clipped to the visible part.
            const Rect r = (options & TrackingArea::InVisibleRect) ? visible_rect
                                                                   : area->rect().intersected(visible_rect);
            const bool inside = in_window && visible && active && r.contains(local);
            candidates.push_back({v->shared(), area, inside});
        }
    });
    // Leaving first, so that an owner moving between areas sees exit then enter.
    for (auto& c : candidates) {
        if (c.inside || !c.area->pointerInside())
            continue;
        // The state is kept even when the owner does not want enter and exit messages.
        c.area->setPointerInside(false);
        if (auto owner = c.area->owner();
            owner && (c.area->options() & TrackingArea::MouseEnteredAndExited)) {
            Event exit = e;
            exit.setType(EventType::MouseExited).setTrackingArea(c.area.get());
            owner->mouseExited(exit);
        }
    }
    for (auto& c : candidates) {
        if (!c.inside)
            continue;
        auto owner = c.area->owner();
        if (!c.area->pointerInside()) {
            c.area->setPointerInside(true);
            if (owner && (c.area->options() & TrackingArea::MouseEnteredAndExited)) {
                Event enter = e;
                enter.setType(EventType::MouseEntered).setTrackingArea(c.area.get());
                owner->mouseEntered(enter);
            }
        }
        // A move that brings the pointer in is reported too, right after its enter message.
        if (owner && e.type() == EventType::MouseMoved && (c.area->options() & TrackingArea::MouseMoved))
            owner->mouseMoved(e);
    }
}

// ---------------------------------------------------------------- dragging

namespace {

// Climbs from the view under the pointer to the nearest one registered for a type on offer, so a
// container can take drops over its subviews. Null when there is none.
View* drag_destination_at(View* content, Point p, const QStringList& types) {
    View* hit = content ? content->hitTest(p) : nullptr;
    for (View* v = hit; v; v = v->superview())
        for (const auto& t : v->registeredDraggedTypes())
            if (types.contains(t))
                return v;
    return nullptr;
}

} // namespace

DragOperations Window::draggingEntered(DraggingInfo& info) {
    info.setDraggingDestinationWindow(this);
    // With no destination stored, draggingUpdated sees any target as new and sends it
    // draggingEntered.
    m_drag_destination.reset();
    m_last_drag_operation = DragOperationNone;
    return draggingUpdated(info);
}

DragOperations Window::draggingUpdated(DraggingInfo& info) {
    info.setDraggingDestinationWindow(this);
    layoutIfNeeded();
    const QStringList types = info.draggingPasteboard() ? info.draggingPasteboard()->types() : QStringList{};
    View* target = drag_destination_at(m_content_view.get(), info.draggingLocation(), types);
    auto current = m_drag_destination.lock();
    // A change of target sends an exit to the old view before the new one is entered. The answer
    // is remembered, because performDragOperation goes by the last one given.
    if (target != current.get()) {
        if (current)
            current->draggingExited(&info);
        m_drag_destination.reset();
        m_last_drag_operation = DragOperationNone;
        if (target) {
            m_drag_destination = target->shared();
            m_last_drag_operation = target->draggingEntered(info);
        }
    } else if (current) {
        m_last_drag_operation = current->draggingUpdated(info);
    }
    return m_last_drag_operation;
}

void Window::draggingExited(DraggingInfo& info) {
    if (auto current = m_drag_destination.lock())
        current->draggingExited(&info);
    m_drag_destination.reset();
    m_last_drag_operation = DragOperationNone;
}

bool Window::performDragOperation(DraggingInfo& info) {
    auto target = m_drag_destination.lock();
    const DragOperations op = m_last_drag_operation;
    // Cleared before the view is called, so the drag is already over for the window while the drop
    // is handled.
    m_drag_destination.reset();
    m_last_drag_operation = DragOperationNone;
    if (!target)
        return false;
    // The view's last answer was to take nothing, so it sees the drag leave instead of a drop.
    if (op == DragOperationNone) {
        target->draggingExited(&info);
        return false;
    }
    bool done = false;
    // conclude follows a successful drop, whereas draggingEnded comes whether or not the view took
    // the data.
    if (target->prepareForDragOperation(info)) {
        done = target->performDragOperation(info);
        if (done)
            target->concludeDragOperation(info);
    }
    target->draggingEnded(info);
    return done;
}

// ---------------------------------------------------------------- layout, display

void Window::viewNeedsLayout() {
    if (m_layout_scheduled)
        return;
    // Further requests are merged until layoutIfNeeded lowers the flag. If scheduling fails the
    // flag stays down, and the next request tries again.
    m_layout_scheduled = m_impl->scheduleUpdate(*this);
}

void Window::layoutIfNeeded() {
    // Lowered before the pass, so that views made dirty during it can schedule another update.
    m_layout_scheduled = false;
    if (m_content_view)
        m_content_view->layoutSubtreeIfNeeded();
}

void Window::viewNeedsDisplay(Rect rect) {
    if (rect.empty())
        return;
    // Keeps the list at 32 rectangles at most: the next one merges them all into their union,
    // which may repaint more than was asked for.
    if (m_dirty.size() >= 32) {
        Rect all = rect;
        for (const Rect& r : m_dirty)
            all = all.united(r);
        m_dirty.assign(1, all);
    } else {
        m_dirty.push_back(rect);
    }
    m_impl->invalidate(*this, rect);
}

namespace {

// The parts of `r` outside `hole`: up to four rectangles.
std::vector<Rect> subtracted(const Rect& r, const Rect& hole) {
    // The upper and lower strips take the full width and the side ones just the height of the cut,
    // so the parts do not overlap. Taking a hole at y = 10, height 80 and full width from a 100 x
    // 100 square leaves two strips of 100 x 10; the sides have no width and are dropped.
    const Rect cut = r.intersected(hole);
    if (cut.empty())
        return r.empty() ? std::vector<Rect>{} : std::vector<Rect>{r};
    std::vector<Rect> parts{
        {r.min_x(), r.min_y(), r.width(), cut.min_y() - r.min_y()},
        {r.min_x(), cut.max_y(), r.width(), r.max_y() - cut.max_y()},
        {r.min_x(), cut.min_y(), cut.min_x() - r.min_x(), cut.height()},
        {cut.max_x(), cut.min_y(), r.max_x() - cut.max_x(), cut.height()},
    };
    std::erase_if(parts, [](const Rect& p) { return p.width() <= 0 || p.height() <= 0; });
    return parts;
}

bool whole(double v) {
    return std::abs(v - std::round(v)) < 1e-6;
}

} // namespace

bool Window::scrollDrawing(Rect area, Rect movable, double dx, double dy) {
    // Returning false here or below means that nothing was moved or marked, so the caller still
    // has the whole area to redraw.
    if (!whole(dx) || !whole(dy))
        return false;
    dx = std::round(dx);
    dy = std::round(dy);
    // The copy moves whole pixels: the slivers of a rectangle with
    // fractional edges are repainted.
    constexpr double kSlack = 1e-6;
    // Rounds inwards: 10.4 to 50.6 becomes 11 to 50. The slack keeps an edge that misses a whole
    // number by a rounding error, such as 10.0000000001, from losing a pixel.
    const double x0 = std::ceil(movable.min_x() - kSlack);
    const double y0 = std::ceil(movable.min_y() - kSlack);
    const Rect inner{x0, y0, std::floor(movable.max_x() + kSlack) - x0,
                     std::floor(movable.max_y() + kSlack) - y0};
    // A shift as long as the area itself leaves no pixels worth copying.
    if (inner.width() <= std::abs(dx) || inner.height() <= std::abs(dy))
        return false;
    if (!m_impl->scroll(*this, inner, int(dx), int(dy)))
        return false;
    // What waited for a repaint moved with the pixels (the system window
    // moved its own record of it alike).
    std::vector<Rect> moved;
    for (const Rect& r : m_dirty) {
        // The part of a dirty rectangle outside the copied area stays put. The part inside shifts
        // with the pixels: y 50 to 60 becomes 30 to 40 for dy = -20.
        for (const Rect& part : subtracted(r, inner))
            moved.push_back(part);
        const Rect shifted = r.intersected(inner).offset(dx, dy).intersected(inner);
        if (!shifted.empty())
            moved.push_back(shifted);
    }
    // Stored before the new strips are added, since those are already in the coordinates that hold
    // after the move.
    m_dirty = std::move(moved);
    // Where copied pixels now lie; the rest of `area` needs drawing. For an area and inner of 100
    // x 100 and dy = -20, the top 80 rows are kept and the strip from 80 to 100 is repainted.
    const Rect kept = inner.offset(dx, dy).intersected(inner);
    for (const Rect& part : subtracted(area, kept))
        viewNeedsDisplay(part);
    return true;
}

void Window::displayIfNeeded() {
    // Layout comes before the check, as it can add dirty rectangles of its own.
    layoutIfNeeded();
    if (m_dirty.empty())
        return;
    m_impl->repaintNow(*this, m_dirty);
    m_dirty.clear();
}

void Window::performAfterNextDisplay(std::function<void()> work) {
    if (!work)
        return;
    // A hidden window may not paint for a long time, so its work is queued at once. Either way it
    // runs from the event loop, not inside this call.
    if (!m_visible) {
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
        return;
    }
    m_after_display.push_back(std::move(work));
}

void Window::Impl::didPaint(Window& window) {
    // A paint settles what was dirty. The waiting work is taken out of the list as a whole, so
    // anything added later waits for the next paint.
    window.m_dirty.clear();
    // After the paint: queued behind the events being handled.
    for (auto& work : std::exchange(window.m_after_display, {}))
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
}

void Window::display() {
    viewNeedsDisplay({{}, contentSize()});
    displayIfNeeded();
}

void Window::drawContent(GraphicsContext& context, Rect dirty) {
    layoutIfNeeded();
    if (!m_content_view)
        return;
    m_content_view->drawHierarchy(context, dirty.intersected({{}, contentSize()}));
}

void Window::viewGeometryChanged() {
    m_cursor_rects_valid = false;
}

// Nothing is rebuilt for one view alone: cursorAtPoint renews the rectangles of the whole window
// when it is next asked.
void Window::invalidateCursorRectsForView(View*) {
    m_cursor_rects_valid = false;
}

std::optional<Cursor> Window::cursorAtPoint(Point point) {
    layoutIfNeeded();
    if (!m_cursor_rects_valid) {
        for_each_view(m_content_view.get(), [](View* v) {
            // Discarded for hidden views too, so they keep no old rectangles.
            v->discardCursorRects();
            if (!v->isHiddenOrHasHiddenAncestor())
                v->resetCursorRects();
        });
        m_cursor_rects_valid = true;
    }
    // The deepest view wins; among one view's rectangles the last added.
    std::optional<Cursor> found;
    // Parents are visited before children and later matches overwrite earlier ones, so the search
    // must not stop at the first hit.
    for_each_view(m_content_view.get(), [&](View* v) {
        if (v->cursorRects().empty() || v->isHiddenOrHasHiddenAncestor())
            return;
        const Point local = v->convertPoint_fromView(point, nullptr);
        const Rect visible = v->visibleRect();
        for (const auto& cr : v->cursorRects())
            if (cr.rect.intersected(visible).contains(local))
                found = cr.cursor;
    });
    return found;
}

QString Window::toolTipAtPoint(Point point) {
    layoutIfNeeded();
    View* hit = m_content_view ? m_content_view->hitTest(point) : nullptr;
    // The nearest view with a text wins, so a container's tip also covers subviews that have none.
    for (View* v = hit; v; v = v->superview()) {
        const QString tip = v->toolTipAtPoint(v->convertPoint_fromView(point, nullptr));
        if (!tip.isEmpty())
            return tip;
    }
    return {};
}

double Window::backingScaleFactor() const {
    return m_impl->scale(*this);
}

void Window::setAppearance(std::optional<Appearance> appearance) {
    // Compares what is in effect, not what is set: choosing explicitly what the application
    // already gives causes no redraw.
    const Appearance before = effectiveAppearance();
    m_appearance = appearance;
    if (before != effectiveAppearance())
        appearanceDidChange();
}

Appearance Window::effectiveAppearance() const {
    return m_appearance ? *m_appearance : Application::shared().effectiveAppearance();
}

void Window::appearanceDidChange() {
    if (m_content_view)
        m_content_view->notifyAppearanceChanged();
    // Colours may differ anywhere in the window, so the whole content is repainted.
    viewNeedsDisplay({{}, contentSize()});
}

void Window::backingPropertiesDidChange() {
    if (m_content_view)
        m_content_view->notifyBackingChanged();
    if (auto* d = delegate())
        d->windowDidChangeBackingProperties(*this);
    post(WindowDidChangeBackingPropertiesNotification);
}

} // namespace plat
