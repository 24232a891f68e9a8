#pragma once

#include "Platform/Documents/WindowController.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Window.h"

#include <atomic>
#include <memory>

class KLPDocumentControllerProtocol;
class KLPPopOverViewController;

// The small borderless window of a popover: it floats beside the note's
// window and never becomes key, so the editor keeps the keyboard and its
// first responder while suggestions show.
class KLPPopOverWindow : public plat::Window {
public:
    explicit KLPPopOverWindow(plat::Rect content_rect);
    QString class_name() const override { return QStringLiteral("KLPPopOverWindow"); }
    bool canBecomeKeyWindow() const override { return false; }
    bool canBecomeMainWindow() const override { return false; }
};

// Keeps a popover window attached to the note's main window (as a child
// window, so it follows it) and closes it as soon as the user clicks in any
// other window, presses Escape, or the main window loses key status or
// closes. The monitors exist only while the window shows.
class KLPPopOverWindowController : public plat::WindowController {
public:
    // Without a window, one is made: a KLPPopOverWindow of window_size(0).
    explicit KLPPopOverWindowController(std::shared_ptr<plat::Window> window = nullptr);
    // Closes the window first.
    ~KLPPopOverWindowController() override;
    QString class_name() const override { return QStringLiteral("KLPPopOverWindowController"); }

    std::shared_ptr<KLPDocumentControllerProtocol> document_controller_proxy() const {
        return m_document_controller_proxy.lock();
    }
    void setDocument_controller_proxy(const std::weak_ptr<KLPDocumentControllerProtocol>& proxy) {
        m_document_controller_proxy = proxy;
    }
    bool is_showing() const { return m_is_showing; }
    void setIs_showing(bool showing) { m_is_showing = showing; }
    bool cancelling() const { return m_cancelling; }
    int localMouseDownEventMonitor() const { return m_local_mouse_down_event_monitor; }
    bool has_lost_focus_observer() const { return m_lost_focus_observer != 0; }

    // The note's main window, asked of the document controller.
    std::shared_ptr<plat::Window> parent_window() const;
    // The content view controller of the window, as a popover's.
    std::shared_ptr<KLPPopOverViewController> view_controller() const;
    // rows × the row height + 10.
    double altezza_window(int rows) const;
    // 200 wide, altezza_window high.
    plat::Size window_size(int rows) const;
    // The view controller asks for window_size(rows); a showing window takes it.
    void update_window_size(int rows);

    // Shows the window below `anchor` (in the parent window's content
    // coordinates), sized for `rows`: as a child window above the parent,
    // without making it key, then installs the monitors. With nothing to
    // show (no rows, no parent) it closes instead. True when shown.
    bool show_below_rect(plat::Rect anchor, int rows);

    // Installs, each only once, the application-local monitor of presses
    // (left down, right down and up) and of Escape, and the observations of
    // the parent window's loss of key status and closing.
    void add_monitor();
    // Closes the window and removes the monitors; nothing unless showing and
    // not already closing.
    void cancel_monitor();

private:
    void remove_monitors();

    std::weak_ptr<KLPDocumentControllerProtocol> m_document_controller_proxy;
    std::weak_ptr<plat::Window> m_attached_parent;
    bool m_is_showing = false;
    bool m_cancelling = false;
    std::atomic<int> m_local_mouse_down_event_monitor{0};
    std::atomic<plat::ObserverToken> m_lost_focus_observer{0};
    plat::ObserverToken m_parent_close_observer = 0;
};
