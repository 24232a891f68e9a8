/*
 * Mirrors eight on/off preferences into fields that the switches read, and carries clicks back to
 * the preference file, the user defaults or the main window's sidebar. Each setter publishes its
 * field first and goes on to a store or the window only while m_suspended is false. Change
 * notifications lead through the main queue to reload(), which runs the same setters suspended, so
 * that reading writes nothing. create() reads first and then observes, which needs an object a
 * shared_ptr already owns.
 */
#include "Vardelle/Preferences/VDLPreferencesModel.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/MainThread.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/ViewController.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Editor/VDLLinkOpening.h"
#include "Vardelle/MainWindow/QVRMainViewController.h"
#include "Vardelle/MainWindow/VDLSplitLayoutController.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Shell/QVRPreferenceData.h"

#include <QDir>

namespace {

plat::UserDefaults& defaults() {
    return plat::UserDefaults::standard();
}

// Asks for the object first to tell an absent key from a stored false: with no
// LarkspanSidebarEnabled the sidebar counts as shown, with a stored false as hidden.
bool stored_bool(const QString& key, bool when_absent) {
    return defaults().object(key).is_null() ? when_absent : defaults().boolean(key);
}

} // namespace

std::shared_ptr<VDLPreferencesModel> VDLPreferencesModel::create() {
    PLAT_ASSERT_MAIN_THREAD("the preferences model lives on the main thread");
    std::shared_ptr<VDLPreferencesModel> model(new VDLPreferencesModel());
    model->reload();
    model->start_observing();
    return model;
}

VDLPreferencesModel::VDLPreferencesModel() = default;

VDLPreferencesModel::~VDLPreferencesModel() {
    if (m_defaults_observer)
        plat::NotificationCenter::shared().remove_observer(*m_defaults_observer);
    if (m_preference_observer)
        plat::NotificationCenter::shared().remove_observer(*m_preference_observer);
}

void VDLPreferencesModel::start_observing() {
    // Both notifications may come on any thread (the defaults' watcher, the
    // preference file's save queue); the reading happens on the main thread.
    const std::weak_ptr<VDLPreferencesModel> weak = weak_from_this();
    // Holds the model weakly: the notification centre keeps this block, and a strong pointer in it
    // would stop the destructor, which removes the observers, from ever running.
    const auto follow = [weak](const plat::Notification&) {
        plat::MainQueue::shared().async([weak] {
            if (const auto self = weak.lock())
                self->reload_when_idle();
        });
    };
    m_defaults_observer = plat::NotificationCenter::shared().add_observer(
        QString::fromLatin1(plat::UserDefaults::DidChangeNotification), follow);
    m_preference_observer = plat::NotificationCenter::shared().add_observer(open_link_in_bg_key, follow);
}

void VDLPreferencesModel::reload_when_idle() {
    PLAT_ASSERT_MAIN_THREAD("the preferences model lives on the main thread");
    // One reading for a burst of changes: every notification of the burst
    // has been queued before this turn runs the first of them.
    if (m_reload_scheduled)
        return;
    // Of three calls queued in a row, the first sets the flag and queues the reading behind the
    // other two, which return early, so reload() runs once.
    m_reload_scheduled = true;
    const std::weak_ptr<VDLPreferencesModel> weak = weak_from_this();
    plat::MainQueue::shared().async([weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        // Cleared before the reading, so that a change reported from here on queues another
        // reading instead of being dropped.
        self->m_reload_scheduled = false;
        self->reload();
    });
}

// The field is set before the signal, so a listener calling the getter sees the new value. An
// unchanged value signals too: one reload() signals six times, plus once for each sidebar value
// that differs.
void VDLPreferencesModel::publish(bool& field, bool value) {
    PLAT_ASSERT_MAIN_THREAD("the preferences model lives on the main thread");
    field = value;
    changed.notify();
}

void VDLPreferencesModel::write_default(const QString& key, bool value) {
    PLAT_ASSERT_MAIN_THREAD("the preferences model lives on the main thread");
    if (m_suspended)
        return;
    if (plat::Result<void> written = defaults().set(key, value); !written)
        QVRLogger::app_log().error(QStringLiteral("preferences: ") + key + u' ' +
                                   written.error().description);
}

void VDLPreferencesModel::set_open_links_in_background(bool on) {
    publish(m_open_links_in_background, on);
    // This value is kept as 1 or 0 in the preference file, so it can't go through write_default()
    // and needs its own test for suspension.
    if (!m_suspended)
        QVRPreferenceData::shared().set_value(open_link_in_bg_key, on ? 1 : 0);
}

void VDLPreferencesModel::set_find_case_sensitive(bool on) {
    publish(m_find_case_sensitive, on);
    write_default(find_case_sensitive_key, on);
}

void VDLPreferencesModel::set_find_whole_word(bool on) {
    publish(m_find_whole_word, on);
    write_default(find_whole_word_key, on);
}

void VDLPreferencesModel::set_find_regular_expression(bool on) {
    publish(m_find_regular_expression, on);
    write_default(find_regular_expression_key, on);
}

void VDLPreferencesModel::set_send_diagnostics(bool on) {
    publish(m_send_diagnostics, on);
    write_default(send_diagnostics_key, on);
}

void VDLPreferencesModel::set_allow_external_control(bool on) {
    publish(m_allow_external_control, on);
    write_default(allow_external_control_key, on);
}

void VDLPreferencesModel::set_sidebar_visible(bool on) {
    const bool previous = m_sidebar_visible;
    publish(m_sidebar_visible, on);
    // Only a real change made outside a reload goes to the window, which is why the old value is
    // taken before publish() overwrites it.
    if (m_suspended || on == previous)
        return;
    const auto main = find_main_view_controller();
    const auto layout = main ? main->split_layout() : nullptr;
    if (!layout)
        return;
    // Asks only when the window differs. If the sidebar is still shown after a request for false,
    // the check below publishes true and the switch springs back.
    if (layout->sidebar_enabled() != on)
        layout->set_sidebar_enabled(on, false);
    // The window ignores a request while its sidebar animates.
    if (layout->sidebar_enabled() != m_sidebar_visible)
        publish(m_sidebar_visible, layout->sidebar_enabled());
}

void VDLPreferencesModel::set_sidebar_extended(bool on) {
    const bool previous = m_sidebar_extended;
    publish(m_sidebar_extended, on);
    if (m_suspended || on == previous)
        return;
    const auto main = find_main_view_controller();
    const auto layout = main ? main->split_layout() : nullptr;
    if (!layout)
        return;
    // Same exchange as in set_sidebar_visible(): ask if different, then take over what the window
    // reports.
    if (layout->sidebar_extended() != on)
        layout->set_sidebar_extended(on);
    if (layout->sidebar_extended() != m_sidebar_extended)
        publish(m_sidebar_extended, layout->sidebar_extended());
}

void VDLPreferencesModel::reload() {
    // Without this each setter would store the value just read, and that write could bring on the
    // next change notification and another reload.
    m_suspended = true;
    // Waits for the preference file's queued changes, so that a value set a
    // moment ago is the one read.
    QVRPreferenceData::shared().flush();
    set_open_links_in_background(
        VDLLinkOpening::is_background_value(QVRPreferenceData::shared().value(open_link_in_bg_key)));
    set_find_case_sensitive(stored_bool(find_case_sensitive_key, false));
    set_find_whole_word(stored_bool(find_whole_word_key, false));
    set_find_regular_expression(stored_bool(find_regular_expression_key, false));
    set_send_diagnostics(stored_bool(send_diagnostics_key, false));
    set_allow_external_control(stored_bool(allow_external_control_key, false));
    reload_sidebar();
    m_suspended = false;
}

void VDLPreferencesModel::reload_sidebar() {
    // Remembers the caller's state: within reload() the suspension must last until reload() ends
    // it, while a direct call goes back to unsuspended.
    const bool was_suspended = std::exchange(m_suspended, true);
    const bool visible = stored_bool(sidebar_enabled_key, true);
    const plat::Value width = defaults().object(sidebar_width_key);
    // A stored width of 60 gives the minimal sidebar and 61 the extended one; no stored width
    // counts as extended.
    const bool extended = width.is_null() ? true : defaults().real(sidebar_width_key) > minimal_sidebar_width;
    if (visible != m_sidebar_visible)
        set_sidebar_visible(visible);
    if (extended != m_sidebar_extended)
        set_sidebar_extended(extended);
    m_suspended = was_suspended;
}

// A key that can't be removed is logged and the loop goes on. One of the five is
// sidebar_width_key, so a reload() that finds it gone reads the sidebar as extended.
void VDLPreferencesModel::reset_pane_widths() {
    for (const QString& key : pane_width_keys) {
        if (plat::Result<void> removed = defaults().remove(key); !removed)
            QVRLogger::app_log().error(QStringLiteral("preferences: ") + key + u' ' +
                                       removed.error().description);
    }
}

// Only builds the path, without looking for the folder: a state folder /s gives /s/larkspan/logs.
std::optional<QUrl> VDLPreferencesModel::logs_folder_url() {
    const QString state = plat::Folders::state_home();
    if (state.isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(QDir(state).filePath(QStringLiteral("larkspan/logs")));
}

std::shared_ptr<QVRMainViewController> VDLPreferencesModel::find_main_view_controller() {
    for (const auto& window : plat::Application::shared().windows()) {
        // The cast gives null for a window with another kind of content controller, or with none,
        // and the search moves on.
        if (auto main = std::dynamic_pointer_cast<QVRMainViewController>(window->contentViewController()))
            return main;
    }
    return nullptr;
}
