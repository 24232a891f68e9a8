/*
 * Opens, reuses and forgets the single preferences window. The presenter keeps the controller in
 * `m_controller`: while it is set, preference_out() only raises the window; otherwise it picks a
 * frame, builds the window and its controller, and shows them. The controller first supplies the
 * content and then dresses the window with title, toolbar and size limits, because the toolbar
 * hangs on the content's detail part. window_controller_closed() drops the controller, so the next
 * preference_out() starts afresh.
 */
#include "Vardelle/Preferences/QVRPreferenceWindowController.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Foundation/MainThread.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Vardelle/MainWindow/QVRWindowState.h"
#include "Vardelle/Preferences/VDLPreferencesSplitViewController.h"
#include "Vardelle/Preferences/VDLPreferencesToolbar.h"

namespace {

// Where a new window goes when another one of the program already stands
// at its origin.
constexpr double kCascadeX = 20;
constexpr double kCascadeY = 50;

} // namespace

std::shared_ptr<plat::Window> QVRPreferenceWindowController::make_window(plat::Rect content) {
    auto window = std::make_shared<QVRPreferenceWindow>(
        content, plat::WindowStyleTitled | plat::WindowStyleClosable | plat::WindowStyleMiniaturizable |
                     plat::WindowStyleResizable | plat::WindowStyleFullSizeContentView);
    // The main window carries the menu bar; this one has its panes only.
    window->setShowsMainMenu(false);
    return window;
}

// Needs the content view controller to be in the window already: without it
// split_view_controller() answers null and the toolbar is left out, while the title and the sizes
// are still applied.
void QVRPreferenceWindowController::setup_window() {
    const auto& win = window();
    if (!win)
        return;
    win->setTitle(KLPLocalizedString(QStringLiteral("General")));
    // An empty toolbar that merges with the title: the window's top edge
    // above the panes.
    if (const auto split = split_view_controller(); split && split->detail()) {
        auto toolbar = std::make_shared<VDLPreferencesToolbar>(toolbar_identifier);
        toolbar->set_allows_user_customization(false);
        toolbar->set_display_mode(VDLPreferencesToolbar::DisplayMode::IconOnly);
        toolbar->set_style(VDLPreferencesToolbar::Style::Unified);
        split->detail()->set_toolbar(toolbar);
    }
    // A frame kept from a smaller window opens at the default size.
    const plat::Size frame = win->frame().size;
    // Decided before the minimum is set, so a resize by setMinSize() cannot hide a small frame. A
    // 600 × 450 frame is too narrow and gets the default content size; one of exactly 640 × 400 is
    // kept.
    const bool too_small = frame.width < min_width || frame.height < min_height;
    win->setMinSize({min_width, min_height});
    if (too_small)
        win->setContentSize({default_width, default_height});
}

std::shared_ptr<plat::ViewController> QVRPreferenceWindowController::make_content_view_controller() {
    auto controller = std::make_shared<VDLPreferencesSplitViewController>();
    if (const auto& win = window()) {
        const plat::Size size = win->contentRectForFrameRect(win->frame()).size;
        controller->view()->setFrame({0, 0, size.width, size.height});
    }
    return controller;
}

std::shared_ptr<VDLPreferencesSplitViewController>
QVRPreferenceWindowController::split_view_controller() const {
    // Null without a window, and also while the window's content is unset or of another type.
    return window() ? std::dynamic_pointer_cast<VDLPreferencesSplitViewController>(
                          window()->contentViewController())
                    : nullptr;
}

// The constructor is private, so make_shared cannot reach it. The object must be held by a
// shared_ptr, or weak_from_this() in preference_out() would give an empty owner.
std::shared_ptr<VDLPreferencesPresenter> VDLPreferencesPresenter::create() {
    PLAT_ASSERT_MAIN_THREAD("the preferences window is opened and closed on the main thread");
    return std::shared_ptr<VDLPreferencesPresenter>(new VDLPreferencesPresenter());
}

void VDLPreferencesPresenter::preference_out() {
    PLAT_ASSERT_MAIN_THREAD("the preferences window is opened and closed on the main thread");
    if (m_controller) {
        if (const auto& window = m_controller->window())
            window->makeKeyAndOrderFront();
        return;
    }
    const plat::Size size = QVRPreferenceWindowController::default_window_size();
    plat::Rect frame = QVRWindowState::restored_frame(frame_key, size.width, size.height);
    // The shift is made once, without looking again: a frame at 100, 100 on an occupied origin
    // opens at 120, 150.
    if (QVRWindowState::window_at_origin(frame.x(), frame.y()))
        frame.origin = {frame.x() + kCascadeX, frame.y() + kCascadeY};
    const auto window = QVRPreferenceWindowController::make_window(frame);
    auto controller = std::make_shared<QVRPreferenceWindowController>(window);
    // A weak link back: the presenter owns the controller, and a strong one would keep both alive
    // in a cycle.
    controller->pref_owner = weak_from_this();
    controller->window_state = std::make_shared<QVRWindowState>(window, frame_key);
    controller->window_state->observe_window();
    window->setContentViewController(controller->make_content_view_controller());
    // Stored before the close is observed, so a report of the close finds the controller it is
    // compared with.
    m_controller = controller;
    controller->observe_window_close();
    controller->setup_window();
    window->makeKeyAndOrderFront();
}

// Compares by identity, so a report from another controller leaves the open window alone. The
// reset may destroy the controller, so the reference must not be used after it.
void VDLPreferencesPresenter::window_controller_closed(QVRGenericWindowController& controller) {
    PLAT_ASSERT_MAIN_THREAD("the preferences window is opened and closed on the main thread");
    if (&controller == m_controller.get())
        m_controller.reset();
}
