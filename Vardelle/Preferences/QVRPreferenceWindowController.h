#pragma once

#include "Vardelle/ViewKit/QVRGenericWindowController.h"

#include <memory>

class VDLPreferencesSplitViewController;

// The preferences window.
class QVRPreferenceWindow final : public QVRGenericWindow {
public:
    using QVRGenericWindow::QVRGenericWindow;
    QString class_name() const override { return QStringLiteral("QVRPreferenceWindow"); }
};

// The controller of the preferences window: a 720 × 480 window (at least
// 640 × 400) titled after the chosen section, whose content is the
// sidebar and the pane of the section.
class QVRPreferenceWindowController final : public QVRGenericWindowController {
public:
    static constexpr double default_width = 720;
    static constexpr double default_height = 480;
    static constexpr double min_width = 640;
    static constexpr double min_height = 400;
    static inline const QString toolbar_identifier = QStringLiteral("VDLPreferencesToolbar");

    using QVRGenericWindowController::QVRGenericWindowController;

    // Titled, closable, miniaturizable and resizable, without a menu bar.
    static std::shared_ptr<plat::Window> make_window(plat::Rect content);
    static plat::Size default_window_size() { return {default_width, default_height}; }
    // The title, the minimum size, and the default size for a window
    // smaller than the minimum.
    void setup_window() override;
    std::shared_ptr<plat::ViewController> make_content_view_controller() override;

    std::shared_ptr<VDLPreferencesSplitViewController> split_view_controller() const;
};

// Opens the one preferences window (the application menu's "Preferences…")
// and forgets it when it closes. Main thread only.
class VDLPreferencesPresenter final : public QVRManageWindowControllerProtocol,
                                      public std::enable_shared_from_this<VDLPreferencesPresenter> {
public:
    // The frame is kept under this user-defaults key.
    static inline const QString frame_key = QStringLiteral("preference_framex");

    static std::shared_ptr<VDLPreferencesPresenter> create();

    // Brings the open window to the front, or makes and shows a new one.
    void preference_out();
    const std::shared_ptr<QVRPreferenceWindowController>& my_preference_controller() const {
        return m_controller;
    }

    void window_controller_closed(QVRGenericWindowController& controller) override;

private:
    VDLPreferencesPresenter() = default;
    std::shared_ptr<QVRPreferenceWindowController> m_controller;
};
