/*
 * Tests derive from a fixture that hosts a controller's view in a window, adds recording views to
 * its layers, and sends events to that window through the shared application. The views append
 * each recorded hook to one log, which a test can then compare with the calls it expects. Nothing
 * waits on real time: a test moves the manual clock itself, and queued work runs when the fixture
 * pumps the main queue. Hosting comes first, since events are addressed to the hosted window and a
 * snapshot reads its content view.
 */
#pragma once

// A window whose content is a layer host controller, driven with events as
// the platform delivers them, on a manual clock.

#include "Vardelle/ViewKit/TNDLeafViews.h"
#include "Vardelle/ViewKit/TNDNSViewController.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Layers/LayerTransaction.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Window.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>
#include <ostream>

namespace plat {
// GoogleTest finds these printers by argument-dependent lookup, so they must stay in the namespace
// of Point and Rect; elsewhere a failed comparison would not print readable coordinates.
inline void PrintTo(Point p, std::ostream* os) {
    *os << '(' << p.x << ", " << p.y << ')';
}
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << '(' << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ')';
}
} // namespace plat

namespace viewkit_test {

// Kit views record the hooks they receive into one shared list.
struct Log {
    // Entries from all views stand in order of arrival, so a test can check order across views
    // too. A view named "a" that gets a press adds "a.mouse_down".
    QStringList calls;
    void add(const QString& who, const char* what) {
        calls.append(who + QLatin1Char('.') + QLatin1String(what));
    }
};

// A kit view whose answers to the capability queries are set by the test.
class RecordingView : public TNDOverView {
public:
    // Not owned, so the log must outlive the view. While it is null, hooks still run but leave no
    // entry.
    Log* log = nullptr;
    QString name_in_log;
    bool first_responder = false;
    bool mouse_down_ok = false;
    bool drag_ok = false;
    bool hover_ok = false;
    bool menu_ok = false;
    bool keys_ok = false;
    bool handles_keys = false;
    bool wheel_ok = false;
    std::shared_ptr<plat::Menu> menu;

    bool accepts_first_responder(const TNDEvent&) override { return first_responder; }
    // A drag begins with a press, so drag_ok alone is enough to take the mouse down. The reverse
    // does not hold: mouse_down_ok alone leaves accepts_drag false.
    bool accepts_mouse_down(const TNDEvent&) override { return mouse_down_ok || drag_ok; }
    bool accepts_drag(const TNDEvent&) override { return drag_ok; }
    bool accepts_hover(const TNDEvent&) override { return hover_ok; }
    bool accepts_menu(const TNDEvent&) override { return menu_ok; }
    bool accepts_key_events(const TNDEvent&) override { return keys_ok; }
    bool accepts_scroll_wheel(const TNDEvent&) override { return wheel_ok; }
    // The entry is made before the base class acts, so anything the base triggers is logged after
    // it. The drag, enter and exit hooks pass on to the base; the press, move, release, wheel and
    // key hooks end here.
    void drag_began(const TNDEvent& e) override {
        note("drag_began");
        TNDOverView::drag_began(e);
    }
    void drag_ended(const TNDEvent& e) override {
        note("drag_ended");
        TNDOverView::drag_ended(e);
    }
    void mouse_down(const TNDEvent&) override { note("mouse_down"); }
    void mouse_dragged(const TNDEvent&) override { note("mouse_dragged"); }
    void mouse_up(const TNDEvent&) override { note("mouse_up"); }
    void right_mouse_up(const TNDEvent&) override { note("right_mouse_up"); }
    void mouse_entered(const TNDEvent& e) override {
        note("mouse_entered");
        TNDOverView::mouse_entered(e);
    }
    void mouse_exited(const TNDEvent& e) override {
        note("mouse_exited");
        TNDOverView::mouse_exited(e);
    }
    void scroll_wheel(const TNDEvent&) override { note("scroll_wheel"); }
    // Logged whether or not the key is handled; handles_keys only sets the answer the caller gets.
    bool key_down(const TNDEvent&) override {
        note("key_down");
        return handles_keys;
    }
    std::shared_ptr<plat::Menu> menu_for_event(const TNDEvent&) override { return menu; }

private:
    void note(const char* what) {
        if (log)
            log->add(name_in_log, what);
    }
};

class KitTest : public ::testing::Test {
protected:
    // The main queue is shared by the whole process, so work left by an earlier test is run off
    // before this one starts.
    void SetUp() override { drain(); }
    void TearDown() override {
        // Closing comes before draining, so that work queued by the close runs while the log, the
        // clock and the window object still exist.
        if (window)
            window->close();
        drain();
    }

    static void drain() { plat::MainQueue::shared().pump(); }
    void advance(double seconds) {
        // The whole interval is one jump followed by one pump; a test that needs the states in
        // between has to advance in smaller steps.
        clock.advance_seconds(seconds);
        drain();
    }

    // A key window of `size` whose content is `controller`'s view.
    void host(const std::shared_ptr<TNDNSViewController>& hosted, plat::Size size = {300, 200}) {
        controller = hosted;
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, size.width, size.height});
        window->setContentViewController(controller);
        window->makeKeyWindow();
        window->layoutIfNeeded();
        drain();
    }

    // A recording view placed in `parent` without animation.
    std::shared_ptr<RecordingView> add(const QString& name, plat::Rect frame, plat::Layer& parent) {
        auto view = TNDView::make<RecordingView>();
        // Log and name are set before the view joins the tree, so hooks called while it is being
        // added are recorded under the right name.
        view->log = &log;
        view->name_in_log = name;
        immediately([&] {
            view->setFrame(frame);
            parent.addSublayer(view);
        });
        // A parent that is itself a kit view hands its host view down to the newcomer; a plain
        // layer has none to give. If the parent's host is gone or was never set, lock() gives null
        // and that is what is passed on.
        if (auto* kit = dynamic_cast<TNDView*>(&parent))
            kit->propagate_host_view(kit->nsview.lock());
        return view;
    }

    template <class F> static void immediately(F&& change) {
        plat::LayerTransaction::begin();
        // Set after begin, so that it applies to this transaction and not to the one around it.
        plat::LayerTransaction::setDisableActions(true);
        change();
        plat::LayerTransaction::commit();
    }

    void send(const plat::Event& e) {
        // The window is set on a copy, so the caller's event stays as it was and can be sent
        // again.
        plat::Application::shared().sendEvent(plat::Event(e).setWindow(window.get()));
    }
    void mouse(plat::EventType type, plat::Point p, plat::ModifierFlags flags = 0) {
        send(plat::Event::mouseEvent(type, p, flags));
    }
    void click(plat::Point p) {
        // Press and release follow each other with no clock time and no pump between them, and
        // none after; a test that expects queued work drains afterwards.
        mouse(plat::EventType::LeftMouseDown, p);
        mouse(plat::EventType::LeftMouseUp, p);
    }
    void move(plat::Point p) { mouse(plat::EventType::MouseMoved, p); }

    // What the window shows, one point per pixel.
    std::unique_ptr<plat::BitmapContext> snapshot() {
        auto content = window->contentView();
        // With a scale of 1, the point (10, 20) of the view is also pixel (10, 20) of the bitmap.
        auto bitmap = content->bitmapImageRepForCachingDisplayInRect(content->bounds(), 1);
        content->cacheDisplayInRect(content->bounds(), *bitmap);
        return bitmap;
    }

    // Declaration order matters, as members are destroyed in reverse: window and controller go
    // before the log their views write to, and the scope ends before the clock it refers to.
    plat::ManualClock clock;
    plat::ScopedClock scope{clock};
    Log log;
    std::shared_ptr<TNDNSViewController> controller;
    std::shared_ptr<plat::Window> window;
};

} // namespace viewkit_test
