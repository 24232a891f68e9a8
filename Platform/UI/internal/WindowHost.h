#pragma once

// The system window behind a plat::Window: one QWidget that paints the view
// tree and turns Qt input into our events. Private to Platform/UI.

#include "Platform/UI/Event.h"
#include "Platform/UI/Window.h"

#include <QPointer>
#include <QWidget>

class QMenuBar;

namespace plat {

// The content area: paints the view tree and receives input.
class WindowCanvas : public QWidget {
public:
    WindowCanvas(Window& window, QWidget* parent);

    // True while the canvas paints the view tree (views attach native
    // widgets from their drawing code).
    bool painting() const { return m_painting; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    void dispatch(const Event& e);
    void updateCursor(Point p);

    Window& m_window;
    bool m_painting = false;
    // Click counting: Qt reports double clicks but not triple ones.
    int m_click_count = 0;
    double m_last_press_time = -1;
    QPointF m_last_press_pos;
    Qt::MouseButton m_last_press_button = Qt::NoButton;
    // Momentum phases are derived: wheel events after an end are momentum.
    bool m_momentum = false;
};

// The system window: an optional menu bar above the canvas.
class WindowHost : public QWidget {
public:
    explicit WindowHost(Window& window);
    ~WindowHost() override;

    Window& window() { return m_window; }
    WindowCanvas* canvas() { return m_canvas; }
    void setMenuBarShown(bool shown);
    // Set while the model closes the window, so the close event is accepted
    // instead of asking the model again.
    bool closing_from_model = false;
    // Set while the model moves or resizes the widget, so the resulting
    // events are not reported back as user changes.
    bool syncing = false;
    // A placement of the native widgets waits for the event loop.
    bool native_widgets_placement_queued = false;

protected:
    // Places the native widgets before Qt paints the window.
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void watchScreen();

    Window& m_window;
    WindowCanvas* m_canvas;
    QMenuBar* m_menu_bar = nullptr;
    double m_scale = 0;
    bool m_screen_watched = false;
};

struct Window::Impl {
    QPointer<WindowHost> host;

    // Creates the system window when Qt runs and there is none yet.
    WindowHost* ensureHost(Window& window);
    void destroyHost();

    void syncFrame(Window& window);
    void syncSizeLimits(Window& window);
    void syncTitle(Window& window);
    void syncStyle(Window& window);
    void syncVisible(Window& window);
    void syncFullScreen(Window& window);
    void syncParent(Window& window);
    void syncMenuBar(Window& window);
    void raise(Window& window);
    void activate(Window& window);
    void hide(Window& window);
    // Schedules a layout and repaint on the next loop turn; false without
    // a system window (callers then lay out themselves).
    bool scheduleUpdate(Window& window);
    void invalidate(Window& window, Rect rect);
    // Copies the canvas's pixels inside `rect` (whole canvas points) by
    // (dx, dy); false when there is nothing shown to copy.
    bool scroll(Window& window, Rect rect, int dx, int dy);
    // Paints the parts of the canvas in `dirty` (canvas points) now.
    void repaintNow(Window& window, const std::vector<Rect>& dirty);
    double scale(const Window& window) const;

    // Reports from the system window to the model.
    static void systemFrameChanged(Window& window, Rect frame);
    // The canvas was laid out `top` points below the top of the system
    // window (under the menu bar): that is the inset. Read from the canvas's
    // place, not from the model's frame, which the system window may not
    // have updated yet.
    static void systemContentTopChanged(Window& window, double top);
    static void systemFullScreenChanged(Window& window, bool full_screen);
    static void systemActivated(Window& window);
    // The system painted: nothing remains dirty, and what waited for the
    // paint runs next.
    static void didPaint(Window& window);
};

// The system window of `window`, created when needed; null without Qt.
QWidget* host_widget(Window& window);

} // namespace plat
