#pragma once

#include "Platform/UI/Window.h"

#include <QString>

#include <memory>

namespace plat {
class Responder;
} // namespace plat

class VDLFeedbackPaletteRoot;

// The one feedback window of the run: made on first use, kept until the
// program ends, hidden (never destroyed) when closed, so that every opening
// shows the same window with the same palette. Its frame is kept in the
// user defaults under FrameKey. Main thread only.
class VDLFeedbackChatWindow : public plat::WindowDelegate,
                              public std::enable_shared_from_this<VDLFeedbackChatWindow> {
public:
    static constexpr double Width = 340;
    static constexpr double Height = 520;
    static constexpr double MinWidth = 300;
    static constexpr double MinHeight = 380;
    static inline const QString FrameKey = QStringLiteral("VDLFeedbackChatWindow");
    static inline const QString Title = QStringLiteral("Send Feedback");
    static inline const QString ShowAction = QStringLiteral("show_feedback:");

    static VDLFeedbackChatWindow& shared();
    // Whether the shared window was made yet (it is not made by asking).
    static bool exists();

    // Brings the application forward and makes the window key and front.
    void show_feedback();
    // Lets `responder` answer ShowAction with show_feedback on the shared
    // window (the application delegate: its menu item and the preferences'
    // button send that action).
    static void answer_show_action(plat::Responder& responder);

    const std::shared_ptr<plat::Window>& window() const { return m_window; }
    const std::shared_ptr<VDLFeedbackPaletteRoot>& palette() const { return m_palette; }

    void windowDidResize(plat::Window& window) override;
    void windowDidMove(plat::Window& window) override;

private:
    VDLFeedbackChatWindow();
    void save_frame();

    std::shared_ptr<plat::Window> m_window;
    std::shared_ptr<VDLFeedbackPaletteRoot> m_palette;
    bool m_restoring = false;
};
