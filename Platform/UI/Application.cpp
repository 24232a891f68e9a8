/*
 * Keeps the process-wide state of the user interface and routes events, actions and modal answers
 * through it. Windows report their creation, visibility and destruction here, and from these
 * reports come the front-to-back list and the key and main window. Events pass the monitors, then
 * the transient windows, then reach their own window; actions search from the key window outwards
 * to the application delegate. Callbacks may change these lists while they run, so several methods
 * work on copies or check the state again after a call.
 */
#include "Platform/UI/Application.h"

#include "Platform/Foundation/NotificationCenter.h"

#include "Platform/Text/Color.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/QtBridge.h"
#include "Platform/UI/internal/WindowHost.h"

#include "Platform/UI/Alert.h"
#include "Platform/UI/DesktopAppearance.h"

#include <QApplication>
#include <QEventLoop>

#include <algorithm>

namespace plat {

Application& Application::shared() {
    // Never destroyed: windows may still report to it while the process ends.
    static Application* app = new Application;
    return *app;
}

// effectiveAppearance() reads m_appearance, which is declared before m_last_effective and so is
// already empty at this point. Keep that order of the members.
Application::Application() : m_last_effective(effectiveAppearance()) {
    Color::set_dark_appearance(m_last_effective == Appearance::Dark);
    install_qt_bridge();
}
Application::~Application() = default;

// ---------------------------------------------------------------- windows

std::vector<std::shared_ptr<Window>> Application::windows() const {
    // A window that no shared_ptr owns, such as one still being constructed or already being
    // destroyed, fails to lock and is left out, as is one that is closing. The result holds strong
    // references, so callers can loop over it while windows close.
    std::vector<std::shared_ptr<Window>> list;
    for (Window* w : m_windows)
        if (auto strong = std::static_pointer_cast<Window>(w->weak_from_this().lock());
            strong && !w->m_closing)
            list.push_back(strong);
    return list;
}

std::vector<std::shared_ptr<Window>> Application::orderedWindows() const {
    return m_visible;
}

Window* Application::keyWindow() const {
    return m_key;
}
Window* Application::mainWindow() const {
    return m_main;
}

Window* Application::windowWithWindowNumber(int number) const {
    for (Window* w : m_windows)
        if (w->windowNumber() == number)
            return w;
    return nullptr;
}

void Application::windowCreated(Window* window) {
    m_windows.push_back(window);
}

// Only drops the pointers. Unlike windowDidBecomeHidden, it picks no successor and calls nothing
// on the dying window.
void Application::windowDestroyed(Window* window) {
    std::erase(m_windows, window);
    std::erase_if(m_visible, [window](const auto& w) { return w.get() == window; });
    if (m_key == window)
        m_key = nullptr;
    if (m_main == window)
        m_main = nullptr;
}

// Inserts at the front only when the window is new to the list; one already listed keeps its place
// until windowOrderedFront moves it.
void Application::windowDidBecomeVisible(const std::shared_ptr<Window>& window) {
    if (std::none_of(m_visible.begin(), m_visible.end(), [&](const auto& w) { return w == window; }))
        m_visible.insert(m_visible.begin(), window);
}

void Application::windowOrderedFront(Window* window) {
    auto it = std::find_if(m_visible.begin(), m_visible.end(),
                           [window](const auto& w) { return w.get() == window; });
    // Moves one window to the front and keeps the order of the others: with A, B, C and `it` at C,
    // the result is C, A, B.
    if (it != m_visible.end())
        std::rotate(m_visible.begin(), it, it + 1);
}

void Application::windowDidBecomeHidden(Window* window) {
    // The list may hold the last reference. `keep` holds the window alive until the end, since
    // setKeyWindow and setMainWindow still call resignKey and resignMain on it.
    std::shared_ptr<Window> keep;
    auto it = std::find_if(m_visible.begin(), m_visible.end(),
                           [window](const auto& w) { return w.get() == window; });
    if (it != m_visible.end()) {
        keep = *it;
        m_visible.erase(it);
    }
    // The frontmost remaining window that can take over does.
    if (m_key == window) {
        // The window has already left m_visible, so it can't be chosen as its own successor. If no
        // other window qualifies, `next` stays null and there is no key window.
        Window* next = nullptr;
        for (auto& w : m_visible)
            if (w->canBecomeKeyWindow()) {
                next = w.get();
                break;
            }
        setKeyWindow(next);
    }
    if (m_main == window) {
        Window* next = nullptr;
        for (auto& w : m_visible)
            if (w->canBecomeMainWindow()) {
                next = w.get();
                break;
            }
        setMainWindow(next);
    }
}

void Application::setKeyWindow(Window* window) {
    if (m_key == window)
        return;
    // The new value is stored before resignKey runs, so code called from there already sees it.
    Window* old = std::exchange(m_key, window);
    if (old)
        old->resignKey();
    // resignKey may itself have made another window key; then this one must not be told that it
    // became key.
    if (window && m_key == window)
        window->becomeKey();
}

void Application::setMainWindow(Window* window) {
    if (m_main == window)
        return;
    Window* old = std::exchange(m_main, window);
    if (old)
        old->resignMain();
    if (window && m_main == window)
        window->becomeMain();
}

void Application::registerTransientWindow(const std::shared_ptr<Window>& window,
                                          std::function<void()> close) {
    // Removing first leaves one entry for each window, with the newest close callback. The same
    // pass clears entries whose window is gone.
    unregisterTransientWindow(window.get());
    m_transients.push_back({window, std::move(close)});
}

void Application::unregisterTransientWindow(Window* window) {
    std::erase_if(m_transients, [window](const Transient& t) {
        auto w = t.window.lock();
        return !w || w.get() == window;
    });
}

// ---------------------------------------------------------------- actions

void Application::setMainMenu(const std::shared_ptr<Menu>& menu) {
    m_main_menu = menu;
    for (auto& w : windows())
        w->impl().syncMenuBar(*w);
}

namespace {

Responder* responding_in_chain(Responder* start, const QString& action) {
    for (Responder* r = start; r; r = r->nextResponder())
        if (r->respondsToAction(action))
            return r;
    return nullptr;
}

Responder* responding_in_window(Window* window, const QString& action) {
    if (!window)
        return nullptr;
    if (Responder* r = responding_in_chain(window->firstResponder(), action))
        return r;
    if (window->respondsToAction(action))
        return window;
    // A window delegate need not be a Responder, so the cast decides whether it can take actions;
    // a null delegate gives null as well.
    if (auto* delegate = dynamic_cast<Responder*>(window->delegate());
        delegate && delegate->respondsToAction(action))
        return delegate;
    return nullptr;
}

} // namespace

Responder* Application::targetForAction(const QString& action, Responder* target) const {
    if (action.isEmpty())
        return nullptr;
    // An explicit target is final: if it doesn't respond, the action isn't offered to the chain.
    if (target)
        return target->respondsToAction(action) ? target : nullptr;
    if (Responder* r = responding_in_window(m_key, action))
        return r;
    if (m_main != m_key)
        if (Responder* r = responding_in_window(m_main, action))
            return r;
    auto* self = const_cast<Application*>(this);
    if (self->respondsToAction(action))
        return self;
    if (Responder* d = delegate(); d && d->respondsToAction(action))
        return d;
    return nullptr;
}

bool Application::sendAction(const QString& action, Responder* target, UserInterfaceItem* sender) {
    Responder* receiver = targetForAction(action, target);
    if (!receiver)
        return false;
    // The action may close the receiver's own window. This reference keeps a shared receiver alive
    // until performAction returns; for the application, which no shared_ptr owns, it is simply
    // null.
    auto keep = receiver->weak_from_this().lock();
    return receiver->performAction(action, sender);
}

// ---------------------------------------------------------------- events

void Application::sendEvent(const Event& event) {
    EventScope scope(event);
    std::optional<Event> current = event;
    // Loops over a copy, so a handler can add or remove monitors. One removed during this event
    // still sees it, and one added waits for the next.
    for (const Monitor& m : std::vector<Monitor>(m_monitors)) {
        // The mask is tested against the event as the previous monitors left it. A monitor that
        // changes the type thus decides which later ones are asked.
        if (!(m.mask & event_mask(current->type())))
            continue;
        current = m.handler(*current);
        // A swallowed event goes no further, so such a press closes no transient window either.
        if (!current)
            return;
    }
    // A press anywhere but inside a transient window closes it.
    if (current->type() == EventType::LeftMouseDown || current->type() == EventType::RightMouseDown) {
        // Copied because closing a popover usually unregisters it, which would change the list
        // under the loop.
        for (const Transient& t : std::vector<Transient>(m_transients)) {
            auto w = t.window.lock();
            if (!w || current->window() == w.get())
                continue;
            bool inside_child = false;
            // A press in a child window of the popover, at any depth, counts as inside and leaves
            // it open. An event without a window counts as outside.
            for (Window* p = current->window(); p; p = p->parentWindow())
                if (p == w.get())
                    inside_child = true;
            if (!inside_child && t.close)
                t.close();
        }
    }
    if (Window* w = current->window()) {
        // currentEvent() must now give the event as the monitors changed it; until here it gave
        // the original.
        EventScope inner(*current);
        w->sendEvent(*current);
    }
}

int Application::addLocalMonitorForEvents(EventMask mask, EventMonitor handler) {
    const int id = m_next_monitor++;
    m_monitors.push_back({id, mask, std::move(handler)});
    return id;
}

void Application::removeMonitor(int id) {
    std::erase_if(m_monitors, [id](const Monitor& m) { return m.id == id; });
}

// ---------------------------------------------------------------- appearance

Appearance Application::effectiveAppearance() const {
    if (m_appearance)
        return *m_appearance;
    // The desktop's stated preference, else what its palette looks like.
    return DesktopAppearance::shared().preference().value_or(system_appearance());
}

void Application::setAppearance(std::optional<Appearance> appearance) {
    m_appearance = appearance;
    systemAppearanceDidChange();
}

void Application::systemAppearanceDidChange() {
    const Appearance now = effectiveAppearance();
    if (now == m_last_effective)
        return;
    m_last_effective = now;
    // System colours converted outside drawing follow the application.
    Color::set_dark_appearance(now == Appearance::Dark);
    // Windows with their own appearance are unaffected by the change and are not told.
    for (auto& w : windows())
        if (!w->appearance())
            w->appearanceDidChange();
}

// ---------------------------------------------------------------- modal sessions

struct Application::ModalSession {
    QEventLoop loop;
    // Stays Abort when the loop ends without stopModalWithCode, for instance because the program
    // quits.
    int code = ModalResponse::Abort;
};

int Application::runModalForWindow(Window* window) {
    // Takes the stored code and clears it, so an early stop ends one run only.
    if (m_pending_stop)
        return *std::exchange(m_pending_stop, std::nullopt);
    if (!qt_gui_available())
        return ModalResponse::Abort;
    // The window, if shown, keeps the focus; sheets and dialogs shown for
    // it are modal on their own.
    if (window && window->isVisible())
        window->makeKeyWindow();
    ModalSession session;
    // The list points to this stack object, so it must be removed again before returning.
    m_modal.push_back(&session);
    session.loop.exec(QEventLoop::DialogExec);
    std::erase(m_modal, &session);
    return session.code;
}

void Application::stopModalWithCode(int code) {
    if (m_modal.empty()) {
        m_pending_stop = code;
        return;
    }
    // Stops the innermost session; outer ones go on. The session stays listed until its loop
    // returns, so a second stop before then replaces the code.
    ModalSession* session = m_modal.back();
    session->code = code;
    session->loop.quit();
}

void Application::stopModal() {
    stopModalWithCode(ModalResponse::Stop);
}

void Application::abortModal() {
    stopModalWithCode(ModalResponse::Abort);
}

// ---------------------------------------------------------------- the rest

void Application::beep() {
    // Counted even without a GUI, where no sound is made.
    ++m_beeps;
    if (qt_gui_available())
        QApplication::beep();
}

int Application::run() {
    return qt_gui_available() ? QApplication::exec() : 0;
}

void Application::terminate() {
    if (QCoreApplication::instance())
        QCoreApplication::quit();
}

void Application::activateIgnoringOtherApps(bool) {
    if (m_key)
        m_key->impl().activate(*m_key);
}

void Application::setActive(bool active) {
    if (active == m_active)
        return;
    // Stored before posting, so observers that ask isActive() get the new state. Setting the same
    // state again posts nothing.
    m_active = active;
    NotificationCenter::shared().post(active ? ApplicationDidBecomeActiveNotification
                                             : ApplicationDidResignActiveNotification);
}

} // namespace plat
