#pragma once

#include "Platform/UI/Appearance.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Responder.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plat {

class Menu;
class Window;

// Posted with no object when the application as a whole becomes or stops
// being the active one (its windows gain or lose the keyboard to another
// program).
inline const QString ApplicationDidBecomeActiveNotification =
    QStringLiteral("ApplicationDidBecomeActiveNotification");
inline const QString ApplicationDidResignActiveNotification =
    QStringLiteral("ApplicationDidResignActiveNotification");

// The application: its windows, key and main window, main menu, the sending
// of actions along the responder chain, event dispatch with local monitors,
// and the appearance. One per process (shared()); it works without a
// QApplication (a model for tests) and uses the system once one exists.
class Application : public Responder {
public:
    static Application& shared();

    // --- windows
    // Open windows in the order they were created.
    std::vector<std::shared_ptr<Window>> windows() const;
    // Visible windows, front to back.
    std::vector<std::shared_ptr<Window>> orderedWindows() const;
    Window* keyWindow() const;
    Window* mainWindow() const;
    Window* windowWithWindowNumber(int number) const;

    // --- menus and actions
    std::shared_ptr<Menu> mainMenu() const { return m_main_menu; }
    void setMainMenu(const std::shared_ptr<Menu>& menu);
    // The responder that would handle `action`: the target itself when
    // given, otherwise the first responder of the key window and its chain,
    // the key window, its delegate when that is a responder, then the same
    // for the main window, then the application and its delegate.
    Responder* targetForAction(const QString& action, Responder* target = nullptr) const;
    // Sends `action` to targetForAction; false when nobody handles it.
    bool sendAction(const QString& action, Responder* target, UserInterfaceItem* sender);
    // The last responder of the action chain (the application delegate).
    void setDelegate(const std::shared_ptr<Responder>& delegate) { m_delegate = delegate; }
    Responder* delegate() const { return m_delegate.lock().get(); }

    // --- events
    // Runs the local monitors, closes transient popovers on an outside
    // click, then hands the event to its window.
    void sendEvent(const Event& event);
    // The event being dispatched, or null between events.
    const Event* currentEvent() const { return m_current_event; }
    // A monitor sees matching events before their window; it answers the
    // event to dispatch (possibly changed) or none to swallow it.
    using EventMonitor = std::function<std::optional<Event>(const Event&)>;
    int addLocalMonitorForEvents(EventMask mask, EventMonitor handler);
    void removeMonitor(int id);

    // --- appearance
    // The override set with setAppearance, or the system's, read from the
    // palette (a dark window colour means dark).
    Appearance effectiveAppearance() const;
    std::optional<Appearance> appearance() const { return m_appearance; }
    void setAppearance(std::optional<Appearance> appearance);
    // Re-reads the system appearance and tells every window when the
    // effective one changed (the palette watcher calls it).
    void systemAppearanceDidChange();

    // --- modal sessions
    // Runs a nested event loop until stopModalWithCode or abortModal, with
    // `window` (if shown) made key; answers the code. A stop that came before the run (an
    // answer given at once) ends it immediately.
    int runModalForWindow(Window* window);
    void stopModalWithCode(int code);
    void stopModal();
    void abortModal();
    bool isRunningModal() const { return !m_modal.empty(); }

    // --- the rest
    void beep();
    int beepCount() const { return m_beeps; }
    // Runs the Qt event loop until terminate(); needs an EventLoop.
    int run();
    void terminate();
    void activateIgnoringOtherApps(bool flag = true);
    // Whether one of the application's windows has the keyboard. The
    // desktop reports changes through setActive (also a hook for tests),
    // which posts the notification of the change.
    bool isActive() const { return m_active; }
    void setActive(bool active);

    // Window bookkeeping, called by Window.
    void windowCreated(Window* window);
    void windowDestroyed(Window* window);
    void windowDidBecomeVisible(const std::shared_ptr<Window>& window);
    void windowDidBecomeHidden(Window* window);
    void windowOrderedFront(Window* window);
    void setKeyWindow(Window* window);
    void setMainWindow(Window* window);
    // Popovers register while shown so that outside clicks close them.
    void registerTransientWindow(const std::shared_ptr<Window>& window, std::function<void()> close);
    void unregisterTransientWindow(Window* window);

    struct EventScope; // sets currentEvent for a dispatch

private:
    Application();
    ~Application() override;
    friend struct EventScope;

    std::vector<Window*> m_windows;                 // creation order, alive
    std::vector<std::shared_ptr<Window>> m_visible; // front to back, kept alive
    Window* m_key = nullptr;
    Window* m_main = nullptr;
    std::shared_ptr<Menu> m_main_menu;
    std::weak_ptr<Responder> m_delegate;
    const Event* m_current_event = nullptr;
    struct Monitor {
        int id;
        EventMask mask;
        EventMonitor handler;
    };
    std::vector<Monitor> m_monitors;
    int m_next_monitor = 1;
    struct Transient {
        std::weak_ptr<Window> window;
        std::function<void()> close;
    };
    std::vector<Transient> m_transients;
    struct ModalSession;
    std::vector<ModalSession*> m_modal;
    std::optional<int> m_pending_stop;
    std::optional<Appearance> m_appearance;
    Appearance m_last_effective = Appearance::Light;
    int m_beeps = 0;
    bool m_active = false;
};

struct Application::EventScope {
    explicit EventScope(const Event& e) : m_saved(Application::shared().m_current_event) {
        Application::shared().m_current_event = &e;
    }
    ~EventScope() { Application::shared().m_current_event = m_saved; }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

private:
    const Event* m_saved;
};

} // namespace plat
