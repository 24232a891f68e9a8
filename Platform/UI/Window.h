#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/Cursor.h"
#include "Platform/UI/DragOperation.h"
#include "Platform/UI/Responder.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plat {

class DraggingInfo;
class Event;
class GraphicsContext;
class View;
class ViewController;
class Window;

enum WindowStyleMask : std::uint32_t {
    WindowStyleBorderless = 0,
    WindowStyleTitled = 1,
    WindowStyleClosable = 2,
    WindowStyleMiniaturizable = 4,
    WindowStyleResizable = 8,
    WindowStyleUtility = 16,
    WindowStyleFullScreen = 1u << 14,
    WindowStyleFullSizeContentView = 1u << 15,
};
inline constexpr std::uint32_t WindowStyleStandard =
    WindowStyleTitled | WindowStyleClosable | WindowStyleMiniaturizable | WindowStyleResizable;

// Stacking levels; a floating window stays above normal ones.
enum class WindowLevel : int { Normal = 0, Floating = 3, ModalPanel = 8, PopUpMenu = 101 };

// Posted with the window as object, right after the delegate heard of the
// same change.
inline const QString WindowDidResizeNotification = QStringLiteral("WindowDidResizeNotification");
inline const QString WindowDidMoveNotification = QStringLiteral("WindowDidMoveNotification");
inline const QString WindowWillCloseNotification = QStringLiteral("WindowWillCloseNotification");
inline const QString WindowDidBecomeKeyNotification = QStringLiteral("WindowDidBecomeKeyNotification");
inline const QString WindowDidResignKeyNotification = QStringLiteral("WindowDidResignKeyNotification");
inline const QString WindowDidBecomeMainNotification = QStringLiteral("WindowDidBecomeMainNotification");
inline const QString WindowDidResignMainNotification = QStringLiteral("WindowDidResignMainNotification");
inline const QString WindowWillEnterFullScreenNotification =
    QStringLiteral("WindowWillEnterFullScreenNotification");
inline const QString WindowDidEnterFullScreenNotification =
    QStringLiteral("WindowDidEnterFullScreenNotification");
inline const QString WindowWillExitFullScreenNotification =
    QStringLiteral("WindowWillExitFullScreenNotification");
inline const QString WindowDidExitFullScreenNotification =
    QStringLiteral("WindowDidExitFullScreenNotification");
inline const QString WindowDidChangeBackingPropertiesNotification =
    QStringLiteral("WindowDidChangeBackingPropertiesNotification");

// Told about a window's changes; all optional.
class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual bool windowShouldClose(Window&) { return true; }
    virtual void windowWillClose(Window&) {}
    virtual void windowDidResize(Window&) {}
    virtual void windowDidMove(Window&) {}
    virtual void windowDidBecomeKey(Window&) {}
    virtual void windowDidResignKey(Window&) {}
    virtual void windowDidBecomeMain(Window&) {}
    virtual void windowDidResignMain(Window&) {}
    virtual void windowWillEnterFullScreen(Window&) {}
    virtual void windowDidEnterFullScreen(Window&) {}
    virtual void windowWillExitFullScreen(Window&) {}
    virtual void windowDidExitFullScreen(Window&) {}
    virtual void windowDidChangeBackingProperties(Window&) {}
};

// A top-level window: a frame on the screen holding one tree of views under
// its content view, the key and main states, the first responder, and the
// routing of events into the tree.
//
// Frames are in screen coordinates with the origin at the top left and y
// downwards. The title bar belongs to the window manager and lies outside
// the frame; a window that shows the main menu has the menu bar at the top
// of its frame, above the content area (contentRectForFrameRect). Content
// views never extend under the menu bar. Windows are created with
// std::make_shared; the application keeps a visible window alive until it
// closes. Without a QApplication a window is a model only: it never gets a
// system window, which tests of layout and routing rely on.
class Window : public Responder {
public:
    explicit Window(Rect content_rect, std::uint32_t style_mask = WindowStyleStandard);
    ~Window() override;

    std::shared_ptr<Window> shared() { return std::static_pointer_cast<Window>(shared_from_this()); }
    QString class_name() const override { return QStringLiteral("Window"); }

    // --- frame
    Rect frame() const { return m_frame; }
    // Keeps the size within minSize/maxSize. `display` repaints at once.
    void setFrame(Rect frame, bool display = false);
    // Steps through intermediate frames, laying out at each, and returns at
    // the final frame.
    void setFrame(Rect frame, bool display, bool animate);
    void setFrameOrigin(Point origin);
    void setContentSize(Size size);
    // Centres on the main screen's visible frame.
    void center();
    Rect contentRectForFrameRect(Rect frame) const {
        return {frame.x(), frame.y() + m_top_inset, frame.width(),
                std::max(0.0, frame.height() - m_top_inset)};
    }
    Rect frameRectForContentRect(Rect content) const {
        return {content.x(), content.y() - m_top_inset, content.width(), content.height() + m_top_inset};
    }
    Size contentSize() const { return contentRectForFrameRect(m_frame).size; }
    Size minSize() const { return m_min_size; }
    void setMinSize(Size size);
    Size maxSize() const { return m_max_size; }
    void setMaxSize(Size size);

    // Frame persistence: "{{x, y}, {w, h}}" and back. setFrameFromString
    // refuses unparsable text and a frame that no screen can show (moving it
    // onto the main screen instead) and keeps the minimum size.
    QString stringWithSavedFrame() const;
    bool setFrameFromString(const QString& text);

    // --- content
    std::shared_ptr<View> contentView() const { return m_content_view; }
    void setContentView(const std::shared_ptr<View>& view);
    std::shared_ptr<ViewController> contentViewController() const { return m_content_controller; }
    void setContentViewController(const std::shared_ptr<ViewController>& controller);

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    // Whether the application's main menu shows as a menu bar in this
    // window; by default titled windows other than utility windows do.
    bool showsMainMenu() const { return m_shows_main_menu; }
    void setShowsMainMenu(bool shows);
    std::uint32_t styleMask() const { return m_style; }
    void setStyleMask(std::uint32_t style);
    WindowLevel level() const { return m_level; }
    void setLevel(WindowLevel level);
    WindowDelegate* delegate() const { return m_delegate.lock().get(); }
    void setDelegate(const std::shared_ptr<WindowDelegate>& delegate) { m_delegate = delegate; }
    int windowNumber() const { return m_number; }

    // --- ordering and state
    bool isVisible() const { return m_visible; }
    void makeKeyAndOrderFront();
    void orderFront();
    void orderOut();
    void makeKeyWindow();
    void makeMainWindow();
    bool isKeyWindow() const;
    bool isMainWindow() const;
    virtual bool canBecomeKeyWindow() const;
    virtual bool canBecomeMainWindow() const;
    // Asks the delegate (windowShouldClose), then closes.
    void performClose(UserInterfaceItem* sender = nullptr);
    // Tells the delegate (windowWillClose), orders out the window with its
    // child windows and sheet, and lets the application drop it.
    void close();
    bool isFullScreen() const { return (m_style & WindowStyleFullScreen) != 0; }
    void toggleFullScreen(UserInterfaceItem* sender = nullptr);

    // --- responders
    Responder* firstResponder() const;
    // Asks the old first responder to resign and the new one to accept;
    // null makes the window itself first responder. False when refused.
    bool makeFirstResponder(Responder* responder);
    // Tab and Shift+Tab: the focus to the key view (View::canBecomeKeyView)
    // after (before) `from` in reading order, top to bottom and then left
    // to right, going round at the ends. False when no other view takes it.
    bool selectNextKeyView(View* from);
    bool selectPreviousKeyView(View* from);
    std::shared_ptr<View> initialFirstResponder() const { return m_initial_first_responder.lock(); }
    void setInitialFirstResponder(const std::shared_ptr<View>& view) { m_initial_first_responder = view; }

    // --- child windows and sheets
    // Child windows move with the parent and stay above it.
    void addChildWindow(const std::shared_ptr<Window>& child, int ordering_above = 1);
    void removeChildWindow(Window* child);
    std::vector<std::shared_ptr<Window>> childWindows() const { return m_children; }
    Window* parentWindow() const { return m_parent; }
    // A sheet is a window-modal child shown over this window; the completion
    // gets endSheet's code.
    void beginSheet(const std::shared_ptr<Window>& sheet, std::function<void(int)> completion);
    void endSheet(Window* sheet, int return_code);
    std::shared_ptr<Window> attachedSheet() const { return m_sheet; }
    Window* sheetParent() const { return m_sheet_parent; }

    // --- events
    // Routes an event into the view tree: mouse downs to the view under the
    // pointer (which may become first responder), drags and ups to the view
    // that took the down, keys to the first responder (key equivalents
    // first), tracking-area transitions to their owners.
    void sendEvent(const Event& event);
    // Reached when no responder before the window handled a key: offers it
    // to the view tree as a key equivalent.
    void keyDown(const Event& e) override;
    // The view tree's drag destination routing (used by the system bridge
    // and by tests): the deepest view under the location that registered for
    // a type on the pasteboard receives the calls.
    DragOperations draggingEntered(DraggingInfo& info);
    DragOperations draggingUpdated(DraggingInfo& info);
    void draggingExited(DraggingInfo& info);
    bool performDragOperation(DraggingInfo& info);

    // --- layout and display
    void layoutIfNeeded();
    void displayIfNeeded();
    void display();
    // Runs `work` on the main queue once the system has drawn this window
    // the next time; at once (on the main queue) when it shows nothing.
    void performAfterNextDisplay(std::function<void()> work);
    bool viewsNeedDisplay() const { return !m_dirty.empty(); }
    // Draws the content view tree into `context` (window coordinates).
    void drawContent(GraphicsContext& context, Rect dirty);
    void invalidateCursorRectsForView(View* view);
    // The cursor of the topmost cursor rectangle at a point (window
    // coordinates), rebuilding the rectangles when they were invalidated.
    std::optional<Cursor> cursorAtPoint(Point point);
    // The tooltip text at a point (window coordinates), empty when none.
    QString toolTipAtPoint(Point point);
    double backingScaleFactor() const;
    std::optional<Appearance> appearance() const { return m_appearance; }
    void setAppearance(std::optional<Appearance> appearance);
    Appearance effectiveAppearance() const;

    // Called by the application when the system appearance or this window's
    // screen scale changed.
    void appearanceDidChange();
    void backingPropertiesDidChange();

    // The bridge to the system window; private to Platform/UI.
    struct Impl;
    Impl& impl() { return *m_impl; }

protected:
    Responder* defaultNextResponder() const override { return nullptr; }

private:
    friend class View;
    friend class ViewController;
    friend class Application;
    friend class ClipView;

    void viewNeedsDisplay(Rect rect_in_window);
    // A scroll of what `area` (window coordinates) shows by (dx, dy) whole
    // points: moves the pixels inside `movable` (a part of it), moves the
    // parts still to be repainted along, and marks what came into view and
    // the rest of `area`. False when the pixels cannot be copied (no system
    // window, not whole pixels, a paint under way): the caller marks the
    // whole area then.
    bool scrollDrawing(Rect area, Rect movable, double dx, double dy);
    void viewNeedsLayout();
    void viewGeometryChanged();
    void viewWillLeave(View* view);
    void applyFrame(Rect frame, bool from_system);
    void post(const QString& name);
    void setFullScreenState(bool full_screen);
    void setTopInset(double inset);
    void setVisible(bool visible);
    void becomeKey();
    void resignKey();
    void becomeMain();
    void resignMain();
    void routeMouseTracking(const Event& event);
    void updateControllerAppearance(bool will, bool visible);
    Size clampedSize(Size size) const;

    std::unique_ptr<Impl> m_impl;
    Rect m_frame;
    double m_top_inset = 0;
    std::uint32_t m_style;
    bool m_shows_main_menu;
    QString m_title;
    WindowLevel m_level = WindowLevel::Normal;
    std::weak_ptr<WindowDelegate> m_delegate;
    int m_number;
    Size m_min_size;
    Size m_max_size{1e7, 1e7};
    bool m_visible = false;
    bool m_closing = false;
    std::shared_ptr<View> m_content_view;
    std::shared_ptr<ViewController> m_content_controller;
    std::weak_ptr<Responder> m_first_responder;
    bool m_first_responder_is_window = true;
    std::weak_ptr<View> m_initial_first_responder;
    std::vector<std::shared_ptr<Window>> m_children;
    Window* m_parent = nullptr;
    std::shared_ptr<Window> m_sheet;
    Window* m_sheet_parent = nullptr;
    std::function<void(int)> m_sheet_completion;
    std::optional<Appearance> m_appearance;
    std::vector<Rect> m_dirty;
    std::vector<std::function<void()>> m_after_display;
    bool m_layout_scheduled = false;

    // Event routing state.
    std::weak_ptr<View> m_mouse_down_view;
    std::weak_ptr<View> m_right_mouse_down_view;
    std::weak_ptr<View> m_drag_destination;
    DragOperations m_last_drag_operation = DragOperationNone;
    bool m_cursor_rects_valid = false;
};

} // namespace plat
