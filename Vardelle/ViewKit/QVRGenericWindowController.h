#pragma once

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Window.h"

#include <memory>
#include <optional>
#include <set>

class QVRGenericWindowController;
class QVRWindowState;

namespace plat {
class ViewController;
}

// A window of the application's window controllers.
class QVRGenericWindow : public plat::Window {
public:
    using plat::Window::Window;
    ~QVRGenericWindow() override;
    QString class_name() const override { return QStringLiteral("QVRGenericWindow"); }
};

// The holder of a window controller, told when its window is about to close.
class QVRManageWindowControllerProtocol {
public:
    virtual ~QVRManageWindowControllerProtocol() = default;
    virtual void window_controller_closed(QVRGenericWindowController& controller) = 0;
    // Told when a controller's window was put on screen; nothing calls it yet.
    virtual void window_controller_opened(QVRGenericWindowController&) {}
};

// Builds a window in place of the controller class's own operations.
class QVRWindowGeneratorProtocol {
public:
    virtual ~QVRWindowGeneratorProtocol() = default;
    virtual std::shared_ptr<plat::Window> make_window(plat::Rect content) = 0;
    // The content size to use when no frame is saved.
    virtual plat::Size window_size() = 0;
};

// The base of window controllers with a frame kept in the user defaults
// (window_state), a close observation that tells the owner, and the
// operations from which a creator builds the window, in this order: the
// content size (default_window_size, or the generator's), the frame (saved or
// centred), the window (make_window of the class or the generator), the
// controller with the window, window_state, make_content_view_controller,
// observe_window_close, setup_window. make_window and default_window_size are
// class operations: a subclass hides them with its own static ones.
class QVRGenericWindowController : public std::enable_shared_from_this<QVRGenericWindowController> {
public:
    explicit QVRGenericWindowController(std::shared_ptr<plat::Window> window);
    virtual ~QVRGenericWindowController();

    const std::shared_ptr<plat::Window>& window() const { return m_window; }

    std::shared_ptr<QVRWindowState> window_state;
    std::weak_ptr<QVRManageWindowControllerProtocol> pref_owner;
    std::weak_ptr<QVRWindowGeneratorProtocol> pref_generator;
    std::optional<plat::ObserverToken> observer_close;
    bool modal = false;

    // Observes the window's will-close notification; the observation keeps
    // the controller alive until the window closes or it is removed.
    virtual void observe_window_close();
    // Titled, closable, miniaturizable and resizable, at least 800 × 800.
    static std::shared_ptr<plat::Window> make_window(plat::Rect content);
    static plat::Size default_window_size() { return {800, 600}; }
    virtual void setup_window() {}
    virtual std::shared_ptr<plat::ViewController> make_content_view_controller() { return nullptr; }
    virtual void remove_close_observer();

    // The action of a Cancel button: closes the window.
    void cancel();

private:
    std::shared_ptr<plat::Window> m_window;
};

// Keeps window controllers open until their windows close.
class QVRPresenterUtility {
public:
    class QVRPresenterUtilityWindowManager : public QVRManageWindowControllerProtocol {
    public:
        std::set<std::shared_ptr<QVRGenericWindowController>> windows;
        void window_controller_closed(QVRGenericWindowController& controller) override;
    };

    QVRPresenterUtility() = delete;
};
