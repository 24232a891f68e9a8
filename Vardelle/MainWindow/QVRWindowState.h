#pragma once

#include "Platform/Foundation/Geometry.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace plat {
class Window;
}

// Remembers one window's frame in the user defaults under a key of its own:
// the frame a window opens with, and the frame written back after every move
// or resize until the window closes. Main thread only.
//
// The stored form is "{{x, y}, {w, h}}" in screen points, the form
// plat::Window::stringWithSavedFrame writes.
class QVRWindowState {
public:
    QVRWindowState(const std::shared_ptr<plat::Window>& window, QString pref_window_frame);
    ~QVRWindowState();
    QVRWindowState(const QVRWindowState&) = delete;
    QVRWindowState& operator=(const QVRWindowState&) = delete;

    // Writes the frame after every move and resize; stops at will-close.
    void observe_window();
    void stop_observing();

    const QString& pref_window_frame() const { return m_pref_window_frame; }

    // The frame a window opens with: the one stored under `key` when it reads
    // as a frame, kept at least `min_size` and brought onto a screen there is
    // (a frame stored on a screen since removed would open out of reach);
    // otherwise the default size centred on the main screen's visible frame,
    // or at (0, 0) without a screen.
    static plat::Rect restored_frame(const std::optional<QString>& key, double width, double height,
                                     plat::Size min_size = {});
    // "{{x, y}, {w, h}}" with finite numbers and a positive size; none else.
    static std::optional<plat::Rect> parse_frame(const QString& text);
    // The frame moved (and shrunk, never below min_size) onto the main
    // screen unless it already overlaps a screen's visible frame enough to be
    // grabbed. Unchanged when there are no screens.
    static plat::Rect fitted_to_screens(plat::Rect frame, plat::Size min_size = {});
    // A visible window of the application sits exactly at this origin.
    static bool window_at_origin(double x, double y);
    // The text stored under `key`; empty when none or not a text.
    static QString stored_frame_string(const QString& key);
    // Stores the window's frame under `key` when it differs from the stored one.
    static void save_frame(const QString& key, const plat::Window* window);

private:
    std::weak_ptr<plat::Window> m_window;
    QString m_pref_window_frame;
    std::optional<std::uint64_t> m_observer_resize;
    std::optional<std::uint64_t> m_observer_move;
    std::optional<std::uint64_t> m_observer_close;
};
