#include "Platform/UI/internal/WindowHost.h"

#include "Platform/Text/QtConversions.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Dragging.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/internal/DragBridge.h"
#include "Platform/UI/internal/GraphicsContextImpl.h"
#include "Platform/UI/internal/MenuBridge.h"
#include "Platform/UI/internal/NativeWidgets.h"
#include "Platform/UI/internal/QtBridge.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDrag>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace plat {

namespace {

// Up to this many parts of a repainted region are drawn one by one; more
// are drawn as their bounding rectangle.
constexpr int kSeparatelyDrawnRects = 8;

Qt::WindowFlags flags_for(const Window& w) {
    Qt::WindowFlags flags;
    const auto style = w.styleMask();
    if (w.sheetParent())
        flags = Qt::Dialog;
    else if (!(style & WindowStyleTitled))
        flags = Qt::Tool | Qt::FramelessWindowHint;
    else if ((style & WindowStyleUtility) || w.parentWindow())
        flags = Qt::Tool;
    else
        flags = Qt::Window;
    if (w.level() >= WindowLevel::Floating)
        flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

QWidget* parent_host(Window& w) {
    Window* parent = w.sheetParent() ? w.sheetParent() : w.parentWindow();
    return parent ? host_widget(*parent) : nullptr;
}

QRect rounded(Rect r) {
    return QRect(int(std::lround(r.x())), int(std::lround(r.y())), int(std::lround(r.width())),
                 int(std::lround(r.height())));
}

bool is_modifier_key(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_CapsLock || key == Qt::Key_AltGr || key == Qt::Key_Super_L ||
           key == Qt::Key_Super_R;
}

double seconds(const QInputEvent* e) {
    return double(e->timestamp()) / 1000.0;
}

} // namespace

// ---------------------------------------------------------------- Impl

WindowHost* Window::Impl::ensureHost(Window& window) {
    if (host || !qt_gui_available())
        return host;
    install_qt_bridge();
    host = new WindowHost(window);
    syncStyle(window);
    syncMenuBar(window);
    syncTitle(window);
    syncSizeLimits(window);
    syncFrame(window);
    return host;
}

void Window::Impl::destroyHost() {
    if (host) {
        host->closing_from_model = true;
        // Once the application object is gone, Qt's widget machinery is
        // too: deleting the widget then crashes. That only happens while
        // the process ends, so the widget is left to it.
        if (QCoreApplication::instance())
            delete host.data();
    }
    host = nullptr;
}

void Window::Impl::syncFrame(Window& window) {
    if (!host)
        return;
    host->syncing = true;
    host->setGeometry(rounded(window.frame()));
    host->syncing = false;
}

void Window::Impl::syncSizeLimits(Window& window) {
    if (!host)
        return;
    const Size min = window.minSize();
    const Size max = window.maxSize();
    host->syncing = true;
    host->setMinimumSize(int(std::ceil(min.width)), int(std::ceil(min.height)));
    host->setMaximumSize(int(std::min(max.width, double(QWIDGETSIZE_MAX))),
                         int(std::min(max.height, double(QWIDGETSIZE_MAX))));
    host->syncing = false;
}

void Window::Impl::syncTitle(Window& window) {
    if (host)
        host->setWindowTitle(window.title());
}

void Window::Impl::syncStyle(Window& window) {
    if (!host)
        return;
    const bool was_visible = host->isVisible();
    host->syncing = true;
    host->setParent(parent_host(window), flags_for(window));
    host->setWindowModality(window.sheetParent() ? Qt::WindowModal : Qt::NonModal);
    host->setGeometry(rounded(window.frame()));
    if (was_visible)
        host->show();
    host->syncing = false;
}

void Window::Impl::syncParent(Window& window) {
    syncStyle(window);
}

void Window::Impl::syncMenuBar(Window& window) {
    if (host)
        host->setMenuBarShown(window.showsMainMenu());
}

void Window::Impl::syncVisible(Window& window) {
    if (window.isVisible()) {
        if (WindowHost* h = ensureHost(window)) {
            h->syncing = true;
            if (window.isFullScreen())
                h->showFullScreen();
            else
                h->show();
            h->syncing = false;
        }
    } else if (host) {
        host->syncing = true;
        host->hide();
        host->syncing = false;
    }
}

void Window::Impl::syncFullScreen(Window& window) {
    if (!host || !window.isVisible())
        return;
    if (window.isFullScreen())
        host->showFullScreen();
    else
        host->showNormal();
}

namespace {

// The offscreen platform (tests, no display) has no stacking to change.
bool platform_stacks_windows() {
    return QGuiApplication::platformName() != QLatin1String("offscreen");
}

} // namespace

void Window::Impl::raise(Window&) {
    if (host && host->isVisible() && platform_stacks_windows())
        host->raise();
}

void Window::Impl::activate(Window&) {
    if (host && host->isVisible() && !host->isActiveWindow() && platform_stacks_windows())
        host->activateWindow();
}

void Window::Impl::hide(Window&) {
    if (!host)
        return;
    host->closing_from_model = true;
    host->close();
    if (host)
        host->closing_from_model = false;
}

bool Window::Impl::scheduleUpdate(Window& window) {
    if (!host)
        return false;
    QPointer<WindowHost> h = host;
    Window* w = &window;
    QTimer::singleShot(0, host, [h, w] {
        if (h)
            w->displayIfNeeded();
    });
    return true;
}

void Window::Impl::invalidate(Window&, Rect rect) {
    if (host)
        host->canvas()->update(to_qt_outer(rect));
}

bool Window::Impl::scroll(Window&, Rect rect, int dx, int dy) {
    if (!host || !host->isVisible() || host->canvas()->painting())
        return false;
    WindowCanvas* canvas = host->canvas();
    const QRect area = rounded(rect);
    // Qt copies within its backing store and repaints the strip that came
    // into view itself; where it cannot copy (a scale that turns the move
    // into part of a device pixel), it repaints the whole area.
    canvas->scroll(dx, dy, area);
    // Native widgets over the area follow their views: placing them again
    // before the paint repaints where they stood and where they go.
    return true;
}

void Window::Impl::repaintNow(Window& window, const std::vector<Rect>& dirty) {
    // Only what changed: a key in a long note dirties its line, and the
    // rest of the window stays as it was drawn.
    if (host && host->isVisible()) {
        QRegion region;
        for (const Rect& rect : dirty)
            region += to_qt_outer(rect);
        host->canvas()->repaint(region);
    }
    place_native_widgets(window);
}

double Window::Impl::scale(const Window&) const {
    if (host)
        return host->devicePixelRatioF();
    if (qt_gui_available())
        if (QScreen* screen = QGuiApplication::primaryScreen())
            return screen->devicePixelRatio();
    return 1.0;
}

void Window::Impl::systemFrameChanged(Window& window, Rect frame) {
    window.applyFrame(frame, true);
}

void Window::Impl::systemContentTopChanged(Window& window, double top) {
    window.setTopInset(std::max(0.0, top));
}

void Window::Impl::systemFullScreenChanged(Window& window, bool full_screen) {
    // The window manager changed it: the model follows (the system window
    // is already in that state, so syncing back changes nothing).
    window.setFullScreenState(full_screen);
}

void Window::Impl::systemActivated(Window& window) {
    if (!window.isKeyWindow())
        window.makeKeyWindow();
}

QWidget* host_widget(Window& window) {
    return window.impl().ensureHost(window);
}

// ---------------------------------------------------------------- WindowHost

WindowHost::WindowHost(Window& window) : m_window(window), m_canvas(new WindowCanvas(window, this)) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_canvas, 1);
    setFocusProxy(m_canvas);
}

WindowHost::~WindowHost() = default;

void WindowHost::setMenuBarShown(bool shown) {
    if (shown && !m_menu_bar) {
        m_menu_bar = new QMenuBar(this);
        m_menu_bar->setNativeMenuBar(false);
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, m_menu_bar);
    }
    if (m_menu_bar) {
        // A menu of this window's bar acts on this window, wherever the keys
        // were before (without a window manager a click on the bar does not
        // activate the window); a sheet or child window of it keeps them.
        QPointer<WindowHost> owner(this);
        fill_menu_bar(*m_menu_bar, shown ? Application::shared().mainMenu() : nullptr, [owner] {
            if (!owner || !owner->m_window.isVisible())
                return;
            for (Window* key = Application::shared().keyWindow(); key;
                 key = key->sheetParent() ? key->sheetParent() : key->parentWindow())
                if (key == &owner->m_window)
                    return;
            owner->m_window.makeKeyWindow();
        });
        m_menu_bar->setVisible(shown && !m_menu_bar->actions().isEmpty());
    }
    layout()->activate();
}

WindowCanvas::WindowCanvas(Window& window, QWidget* parent) : QWidget(parent), m_window(window) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void WindowCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The host's layout resizes the canvas before the host hears of its own
    // new size: an inset taken as the model's (old) height minus the
    // canvas's height left a content view of no height when the window
    // shrank, and one taller than the canvas when it grew.
    Window::Impl::systemContentTopChanged(m_window, y());
}

void WindowCanvas::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    Window::Impl::systemContentTopChanged(m_window, y());
}

void WindowCanvas::dispatch(const Event& e) {
    Application::shared().sendEvent(e);
}

void WindowCanvas::paintEvent(QPaintEvent* event) {
    {
        m_painting = true;
        QPainter painter(this);
        {
            DrawingAppearanceScope appearance(m_window.effectiveAppearance());
            painter.fillRect(event->rect(), to_qcolor(Color::system(SystemColor::WindowBackground)));
        }
        painter.setRenderHint(QPainter::Antialiasing, true);
        auto context = make_graphics_context(painter);
        // Each part of the region on its own, clipped to it (views draw
        // past the rectangle they are given): two small changes far apart
        // don't draw every view between them.
        const QRegion& region = event->region();
        if (region.rectCount() > 1 && region.rectCount() <= kSeparatelyDrawnRects) {
            for (const QRect& part : region) {
                context->saveGState();
                context->clipToRect(from_qt(part));
                m_window.drawContent(*context, from_qt(part));
                context->restoreGState();
            }
        } else {
            m_window.drawContent(*context, from_qt(event->rect()));
        }
        m_painting = false;
    }
    Window::Impl::didPaint(m_window);
    // Views drawn may have moved (a text laid out while drawing): Qt goes on
    // painting the window's other widgets after this, the native widgets
    // among them, which must keep the places this paint was planned with.
    place_native_widgets_after_paint(m_window);
}

bool WindowHost::event(QEvent* event) {
    // Qt paints the whole window on this event (update() posts it, repaint()
    // sends it): the native widgets take their places before it works out
    // what each widget paints and where.
    if (event->type() == QEvent::UpdateRequest)
        place_native_widgets(m_window);
    return QWidget::event(event);
}

void WindowHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!syncing)
        Window::Impl::systemFrameChanged(m_window, from_qt(geometry()));
}

void WindowHost::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (!syncing)
        Window::Impl::systemFrameChanged(m_window, from_qt(geometry()));
}

void WindowHost::closeEvent(QCloseEvent* event) {
    if (closing_from_model) {
        event->accept();
        return;
    }
    // The user closes: the model decides (its delegate may refuse) and
    // closes the widget itself when it agrees.
    event->ignore();
    m_window.performClose();
}

void WindowHost::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchScreen();
}

void WindowHost::watchScreen() {
    if (m_screen_watched || !windowHandle())
        return;
    m_screen_watched = true;
    m_scale = devicePixelRatioF();
    auto check = [this] {
        const double now = devicePixelRatioF();
        if (now != m_scale) {
            m_scale = now;
            m_window.backingPropertiesDidChange();
        }
    };
    connect(windowHandle(), &QWindow::screenChanged, this, [this, check](QScreen* screen) {
        if (screen)
            connect(screen, &QScreen::logicalDotsPerInchChanged, this, check, Qt::UniqueConnection);
        check();
    });
}

void WindowHost::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::ActivationChange:
        if (isActiveWindow())
            Window::Impl::systemActivated(m_window);
        break;
    case QEvent::WindowStateChange:
        if (!syncing)
            Window::Impl::systemFullScreenChanged(m_window, (windowState() & Qt::WindowFullScreen) != 0);
        break;
    default:
        break;
    }
}

void WindowCanvas::mousePressEvent(QMouseEvent* e) {
    const double now = seconds(e);
    const QPointF pos = e->position();
    const bool same_place = (pos - m_last_press_pos).manhattanLength() <= QApplication::startDragDistance();
    const bool soon =
        m_last_press_time >= 0 && now - m_last_press_time <= QApplication::doubleClickInterval() / 1000.0;
    m_click_count = (e->button() == m_last_press_button && same_place && soon) ? m_click_count + 1 : 1;
    m_last_press_time = now;
    m_last_press_pos = pos;
    m_last_press_button = e->button();

    EventType type;
    if (e->button() == Qt::LeftButton)
        type = EventType::LeftMouseDown;
    else if (e->button() == Qt::RightButton)
        type = EventType::RightMouseDown;
    else
        return;
    dispatch(Event::mouseEvent(type, from_qt(pos), modifier_flags_from_qt(e->modifiers()), m_click_count,
                               &m_window)
                 .setTimestamp(now));
}

void WindowCanvas::mouseDoubleClickEvent(QMouseEvent* e) {
    // Qt replaces the second press by this event.
    mousePressEvent(e);
}

void WindowCanvas::mouseMoveEvent(QMouseEvent* e) {
    EventType type = EventType::MouseMoved;
    if (e->buttons() & Qt::LeftButton)
        type = EventType::LeftMouseDragged;
    else if (e->buttons() & Qt::RightButton)
        type = EventType::RightMouseDragged;
    const Point p = from_qt(e->position());
    dispatch(Event::mouseEvent(type, p, modifier_flags_from_qt(e->modifiers()), 0, &m_window)
                 .setTimestamp(seconds(e)));
    updateCursor(p);
}

void WindowCanvas::mouseReleaseEvent(QMouseEvent* e) {
    EventType type;
    if (e->button() == Qt::LeftButton)
        type = EventType::LeftMouseUp;
    else if (e->button() == Qt::RightButton)
        type = EventType::RightMouseUp;
    else
        return;
    dispatch(Event::mouseEvent(type, from_qt(e->position()), modifier_flags_from_qt(e->modifiers()),
                               m_click_count, &m_window)
                 .setTimestamp(seconds(e)));
}

void WindowCanvas::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    const QPointF local = mapFromGlobal(QCursor::pos());
    dispatch(Event::mouseEvent(EventType::MouseExited, from_qt(local), 0, 0, &m_window));
}

void WindowCanvas::wheelEvent(QWheelEvent* e) {
    const QPoint pixels = e->pixelDelta();
    const QPoint angle = e->angleDelta();
    const bool precise = !pixels.isNull();
    const double dx = precise ? pixels.x() : angle.x() / 120.0;
    const double dy = precise ? pixels.y() : angle.y() / 120.0;
    EventPhase phase = EventPhase::None;
    EventPhase momentum = EventPhase::None;
    switch (e->phase()) {
    case Qt::NoScrollPhase:
        m_momentum = false;
        break;
    case Qt::ScrollBegin:
        phase = EventPhase::Began;
        m_momentum = false;
        break;
    case Qt::ScrollUpdate:
        phase = EventPhase::Changed;
        break;
    case Qt::ScrollEnd:
        if (m_momentum) {
            momentum = EventPhase::Ended;
            m_momentum = false;
        } else {
            phase = EventPhase::Ended;
        }
        break;
    case Qt::ScrollMomentum:
        momentum = m_momentum ? EventPhase::Changed : EventPhase::Began;
        m_momentum = true;
        break;
    }
    Event ev = Event::scrollEvent(from_qt(e->position()), dx, dy, precise, phase, momentum,
                                  modifier_flags_from_qt(e->modifiers()), &m_window);
    ev.setDirectionInvertedFromDevice(e->inverted()).setTimestamp(seconds(e));
    dispatch(ev);
}

void WindowCanvas::keyPressEvent(QKeyEvent* e) {
    if (is_modifier_key(e->key())) {
        dispatch(Event::keyEvent(EventType::FlagsChanged, KeyCode::Unknown, {},
                                 modifier_flags_from_qt(e->modifiers()), {}, false, &m_window));
        return;
    }
    dispatch(Event::keyEventForQtKey(EventType::KeyDown, e->key(), e->modifiers(), e->text(),
                                     e->isAutoRepeat(), &m_window)
                 .setTimestamp(seconds(e)));
}

void WindowCanvas::keyReleaseEvent(QKeyEvent* e) {
    if (is_modifier_key(e->key())) {
        dispatch(Event::keyEvent(EventType::FlagsChanged, KeyCode::Unknown, {},
                                 modifier_flags_from_qt(e->modifiers()), {}, false, &m_window));
        return;
    }
    dispatch(Event::keyEventForQtKey(EventType::KeyUp, e->key(), e->modifiers(), e->text(), e->isAutoRepeat(),
                                     &m_window)
                 .setTimestamp(seconds(e)));
}

void WindowCanvas::contextMenuEvent(QContextMenuEvent* event) {
    // Context menus come from the right mouse down (View::rightMouseDown).
    event->accept();
}

void WindowCanvas::updateCursor(Point p) {
    if (auto cursor = m_window.cursorAtPoint(p))
        setCursor(to_qt(cursor->shape()));
    else
        unsetCursor();
}

bool WindowCanvas::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = m_window.toolTipAtPoint(from_qt(QPointF(help->pos())));
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        return true;
    }
    return QWidget::event(event);
}

// ---------------------------------------------------------------- drops

void WindowCanvas::dragEnterEvent(QDragEnterEvent* e) {
    DraggingInfo info = dragging_info_for(*e, m_window);
    const DragOperations op = m_window.draggingEntered(info);
    apply_drop_answer(*e, op);
}

void WindowCanvas::dragMoveEvent(QDragMoveEvent* e) {
    DraggingInfo info = dragging_info_for(*e, m_window);
    const DragOperations op = m_window.draggingUpdated(info);
    apply_drop_answer(*e, op);
}

void WindowCanvas::dragLeaveEvent(QDragLeaveEvent*) {
    DraggingInfo info = dragging_info_for_leave(m_window);
    m_window.draggingExited(info);
}

void WindowCanvas::dropEvent(QDropEvent* e) {
    DraggingInfo info = dragging_info_for(*e, m_window);
    const DragOperations op = m_window.draggingUpdated(info);
    const bool done = m_window.performDragOperation(info);
    if (done)
        apply_drop_answer(*e, op);
    else
        e->ignore();
    end_drop(m_window);
}

} // namespace plat
