#pragma once

// A preferences window opened as the application menu opens it, in a
// profile of its own (user defaults, preference file), with the desktop's
// file manager and browser replaced by a recorder, and helpers that click
// through the window's real event routing.

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/Workspace.h"
#include "Vardelle/Preferences/QVRPreferenceWindowController.h"
#include "Vardelle/Preferences/VDLCloudSyncControl.h"
#include "Vardelle/Preferences/VDLPreferencesForm.h"
#include "Vardelle/Preferences/VDLPreferencesSplitViewController.h"
#include "Vardelle/Shell/QVRPreferenceData.h"
#include "tests/Support/WindowInput.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace preferences_test {

using window_input::click;
using window_input::mouse;

class PreferencesWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        qputenv("LARKSPAN_HOME", home.path().toUtf8());
        forget_settings();
        ASSERT_TRUE(QDir().mkpath(preference_folder()));
        QVRPreferenceData::shared().load(preference_folder());
        plat::Workspace::setHandler([this](const QString& verb, const QList<QUrl>& urls) {
            for (const QUrl& url : urls)
                desktop << verb + u' ' + (url.isLocalFile() ? url.toLocalFile() : url.toString());
            desktop_urls << urls;
            return true;
        });
    }
    void TearDown() override {
        close();
        plat::Workspace::setHandler({});
        VDLCloudSyncControl::install(nullptr);
        QVRPreferenceData::shared().flush();
        QVRPreferenceData::shared().load(std::nullopt);
        forget_settings();
        qunsetenv("LARKSPAN_HOME");
        plat::MainQueue::shared().pump();
    }

    // The standard defaults keep the file of the first profile they were
    // used with: each test starts that file empty.
    static void forget_settings() {
        plat::UserDefaults& defaults = plat::UserDefaults::standard();
        defaults.reload();
        for (const QString& key : defaults.persistent_keys())
            EXPECT_TRUE(defaults.remove(key));
    }

    QString preference_folder() const { return home.filePath(QStringLiteral("Preferences")); }

    // Preferences…, as the menu item sends it.
    std::shared_ptr<plat::Window> open() {
        presenter->preference_out();
        plat::MainQueue::shared().pump();
        const auto& controller = presenter->my_preference_controller();
        EXPECT_TRUE(controller);
        if (!controller)
            return nullptr;
        controller->window()->layoutIfNeeded();
        return controller->window();
    }
    void close() {
        if (const auto& controller = presenter->my_preference_controller())
            controller->window()->close();
        plat::MainQueue::shared().pump();
    }
    std::shared_ptr<plat::Window> window() const {
        const auto& controller = presenter->my_preference_controller();
        return controller ? controller->window() : nullptr;
    }
    std::shared_ptr<VDLPreferencesSplitViewController> split() const {
        const auto& controller = presenter->my_preference_controller();
        return controller ? controller->split_view_controller() : nullptr;
    }
    std::shared_ptr<VDLPreferencesForm> pane() const { return split()->detail()->pane(); }

    // Clicks the section's row in the sidebar.
    void choose(VDLPreferencesSection section) {
        const auto sidebar = split()->sidebar();
        const plat::Rect row = sidebar->row_rect(section);
        click(*sidebar, plat::Point{row.x() + row.width() / 2, row.y() + row.height() / 2});
    }
    std::shared_ptr<plat::Button> control(const QString& title) const {
        auto button = pane()->button_titled(title);
        EXPECT_TRUE(button) << "no control titled " << title.toStdString();
        return button;
    }
    static bool on(const plat::Button& button) { return button.state() == plat::ControlStateValue::On; }

    QTemporaryDir home;
    std::shared_ptr<VDLPreferencesPresenter> presenter = VDLPreferencesPresenter::create();
    QStringList desktop; // "verb path" of each URL handed to the desktop
    QList<QUrl> desktop_urls;
};

} // namespace preferences_test
