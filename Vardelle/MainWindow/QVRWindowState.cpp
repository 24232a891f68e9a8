/*
 * Saves a window's frame as text in the user defaults and turns that text back into a frame that
 * suits the screens present now. Writing starts in observe_window: a resize or move notification
 * leads to save_frame, which skips unchanged text. Reading starts in the static restored_frame,
 * which passes the stored text through parse_frame and fitted_to_screens or falls back to a
 * centred default. The object holds its window weakly; its three observer tokens are set by
 * observe_window and cleared by stop_observing.
 */
#include "Vardelle/MainWindow/QVRWindowState.h"

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Screen.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// How much of a window must lie on a screen for the user to grab it.
constexpr double kReachableWidth = 40;
constexpr double kReachableHeight = 20;

} // namespace

QVRWindowState::QVRWindowState(const std::shared_ptr<plat::Window>& window, QString pref_window_frame)
    : m_window(window), m_pref_window_frame(std::move(pref_window_frame)) {}

QVRWindowState::~QVRWindowState() {
    // The observers' closures capture `this`, so they have to be removed before the members go.
    stop_observing();
    QVRLogger::app_log().verbose(QStringLiteral("deinit QVRWindowState ") + m_pref_window_frame);
}

void QVRWindowState::observe_window() {
    // Without this a second call would overwrite the tokens, and the first set of observers could
    // no longer be removed.
    stop_observing();
    // Filtered here rather than by the centre, which would hold the window
    // for as long as the observers stay.
    const plat::Window* const observed = m_window.lock().get();
    auto& center = plat::NotificationCenter::shared();
    // If the window was already gone, `observed` is null and no notification matches. The pointer
    // is compared but not dereferenced.
    const auto mine = [observed](const plat::Notification& notification) {
        return observed && notification.object.to_object().get() == observed;
    };
    const auto save = [this, mine](const plat::Notification& notification) {
        if (!mine(notification))
            return;
        // Locked anew for each save, as the closure keeps no strong reference; save_frame accepts
        // the null of a window that has gone.
        const std::shared_ptr<plat::Window> current = m_window.lock();
        save_frame(m_pref_window_frame, current.get());
    };
    m_observer_resize = center.add_observer(plat::WindowDidResizeNotification, save);
    m_observer_move = center.add_observer(plat::WindowDidMoveNotification, save);
    m_observer_close = center.add_observer(plat::WindowWillCloseNotification,
                                           [this, mine](const plat::Notification& notification) {
                                               if (mine(notification))
                                                   stop_observing();
                                           });
}

void QVRWindowState::stop_observing() {
    auto& center = plat::NotificationCenter::shared();
    // Empty tokens are skipped and each one is reset, so will-close followed by the destructor
    // removes an observer once.
    for (std::optional<std::uint64_t>* token : {&m_observer_resize, &m_observer_move, &m_observer_close}) {
        if (*token)
            center.remove_observer(**token);
        token->reset();
    }
}

std::optional<plat::Rect> QVRWindowState::parse_frame(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*\{\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*,\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*\}\s*$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = match.captured(i + 1).toDouble(&ok);
        // One bad number rejects the whole frame, including one too large for a double, such as
        // "1e999".
        if (!ok || !std::isfinite(v[i]))
            return std::nullopt;
    }
    if (v[2] <= 0 || v[3] <= 0)
        return std::nullopt;
    return plat::Rect{v[0], v[1], v[2], v[3]};
}

plat::Rect QVRWindowState::fitted_to_screens(plat::Rect frame, plat::Size min_size) {
    // The minimum comes before the reach test, so that the test sees the size that is returned
    // when the frame stays put.
    frame.size.width = std::max(frame.width(), min_size.width);
    frame.size.height = std::max(frame.height(), min_size.height);
    const std::vector<plat::Screen> screens = plat::Screen::screens();
    if (screens.empty())
        return frame;
    const bool reachable = std::any_of(screens.begin(), screens.end(), [&](const plat::Screen& screen) {
        // One screen must show enough in both directions; parts on two screens are not added up. A
        // frame {-170, 100, 200, 300} on a visible frame {0, 0, 1440, 900} overlaps by 30 x 300
        // and counts as out of reach.
        const plat::Rect overlap = screen.visibleFrame().intersected(frame);
        return overlap.width() >= kReachableWidth && overlap.height() >= kReachableHeight;
    });
    if (reachable)
        return frame;
    const std::optional<plat::Screen> main = plat::Screen::mainScreen();
    const plat::Rect target = main ? main->visibleFrame() : screens.front().visibleFrame();
    // Cut to the target first and raised to the minimum second, so the minimum wins on a smaller
    // screen. For a 2000 x 500 frame and a target {0, 0, 1440, 900} the size becomes 1440 x 500
    // and the origin (0, 200).
    frame.size.width = std::max(std::min(frame.width(), target.width()), min_size.width);
    frame.size.height = std::max(std::min(frame.height(), target.height()), min_size.height);
    frame.origin = {target.x() + (target.width() - frame.width()) / 2,
                    target.y() + (target.height() - frame.height()) / 2};
    return frame;
}

plat::Rect QVRWindowState::restored_frame(const std::optional<QString>& key, double width, double height,
                                          plat::Size min_size) {
    if (key) {
        const QString stored = stored_frame_string(*key);
        if (!stored.isEmpty()) {
            if (const std::optional<plat::Rect> frame = parse_frame(stored))
                return fitted_to_screens(*frame, min_size);
            // An unreadable value is left in the defaults, and the code goes on to the centred
            // default.
            QVRLogger::app_log().warn(QStringLiteral("window frame: unreadable value under ") + *key);
        }
    }
    const std::optional<plat::Screen> main = plat::Screen::mainScreen();
    if (!main)
        return {0, 0, width, height};
    // Centred on the visible frame itself, so that a panel on the left or
    // top and a second screen are taken into account.
    const plat::Rect visible = main->visibleFrame();
    // A visible frame {80, 0, 1360, 900} and a size of 800 x 600 give the origin (360, 150). The
    // given size is returned as it is; min_size plays no part here.
    return {visible.x() + visible.width() * 0.5 - width * 0.5,
            visible.y() + visible.height() * 0.5 - height * 0.5, width, height};
}

bool QVRWindowState::window_at_origin(double x, double y) {
    for (const std::shared_ptr<plat::Window>& window : plat::Application::shared().windows()) {
        // The doubles are compared exactly, so a window half a point away does not count, and
        // neither does a hidden one.
        if (window->isVisible() && window->frame().x() == x && window->frame().y() == y)
            return true;
    }
    return false;
}

QString QVRWindowState::stored_frame_string(const QString& key) {
    return plat::UserDefaults::standard().string(key);
}

void QVRWindowState::save_frame(const QString& key, const plat::Window* window) {
    if (!window)
        return;
    const QString frame = window->stringWithSavedFrame();
    // Spares a write when a notification arrives but the frame text is the same as before.
    if (frame == stored_frame_string(key))
        return;
    // A failed write is logged and not passed on to the caller. A later notification tries again,
    // as the stored text still differs.
    if (plat::Result<void> saved = plat::UserDefaults::standard().set(key, frame); !saved)
        QVRLogger::app_log().error(QStringLiteral("window frame: ") + saved.error().description);
}
