#include "Platform/UI/internal/X11Clipboard.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace plat::x11 {

namespace {

xcb_connection_t* connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Notes the property notice of one window and property as Qt reads it,
// before Qt handles it in the same turn.
class PropertyNoticeFilter : public QAbstractNativeEventFilter {
public:
    PropertyNoticeFilter(xcb_window_t window, xcb_atom_t property) : m_window(window), m_property(property) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notice = static_cast<const xcb_property_notify_event_t*>(message);
        seen = seen || (notice->window == m_window && notice->atom == m_property);
        return false;
    }
    bool seen = false;

private:
    xcb_window_t m_window;
    xcb_atom_t m_property;
};

// A top-level window of ours that exists on the server; Qt asks for
// property notices on all of them.
QWindow* server_window() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->handle())
            return window;
    return nullptr;
}

} // namespace

bool clipboard_claimed() {
    xcb_connection_t* c = connection();
    if (!c)
        return true;
    // Atoms are the server's: the same for every connection to it.
    static const xcb_atom_t clipboard = atom(c, "CLIPBOARD");
    const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(c, clipboard);
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(c, cookie, nullptr), &std::free);
    if (!reply)
        return true;
    // Every window a connection creates has an id in the connection's own
    // range, so the owner is ours when its id is.
    const xcb_setup_t* setup = xcb_get_setup(c);
    return (reply->owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

bool refresh_server_time() {
    xcb_connection_t* c = connection();
    QWindow* window = server_window();
    if (!c || !window)
        return false;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t property = atom(c, "_LARKSPAN_SERVER_TIME");
    PropertyNoticeFilter filter(id, property);
    QCoreApplication::instance()->installNativeEventFilter(&filter);
    // Appending nothing leaves the property as it was but still brings a
    // notice stamped with the server's time.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, id, property, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(c);
    const QDeadlineTimer deadline(500);
    while (!filter.seen && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!filter.seen)
            QThread::msleep(1);
    }
    QCoreApplication::instance()->removeNativeEventFilter(&filter);
    return filter.seen;
}

} // namespace plat::x11
