/*
 * Answers from the engine's record meta whether a note is shared or may be, and opens its sharing
 * window. The engine is held weakly and locked in each call that needs it; without one the answers
 * are no, and share_note shows an alert. m_windows keeps the controllers by zguid, and that of a
 * closed window stays there until share_note opens the note again and replaces it.
 */
#include "Vardelle/Sync/VDLCloudShare.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudShareWindow.h"
#include "Vardelle/Sync/VDLCloudSync.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"

VDLCloudShare& VDLCloudShare::shared() {
    static VDLCloudShare share;
    return share;
}

bool VDLCloudShare::is_note_shared(const VDLNote& note) const {
    const auto engine = m_engine.lock();
    if (!engine || note.zguid().isEmpty())
        return false;
    const auto meta = engine->note_meta(note.zguid());
    return meta && (meta->share_record_name || meta->scope == VDLCloudScope::shared_db);
}

bool VDLCloudShare::can_share_note(const VDLNote& note) const {
    const auto engine = m_engine.lock();
    if (!engine || note.zguid().isEmpty() || !engine->available() || !engine->config().sync_enabled())
        return false;
    const auto meta = engine->note_meta(note.zguid());
    if (meta && meta->scope == VDLCloudScope::shared_db && !meta->share_record_name)
        return false;
    // A note under the shared label needs meta that places it in the shared database. Any other
    // note that got this far passes, also one that has no meta yet.
    for (const auto& label : note.labels())
        if (label->label_typex() == int(label_type::shared))
            return meta && meta->scope == VDLCloudScope::shared_db;
    return true;
}

void VDLCloudShare::share_note(const VDLNote& note) {
    const QString zguid = note.zguid();
    if (zguid.isEmpty())
        return;
    const auto engine = m_engine.lock();
    if (!engine || !engine->available() || !engine->config().sync_enabled()) {
        plat::Alert alert;
        alert.setMessageText(KLPLocalizedString(QStringLiteral("The sync server is not available")));
        // A missing engine counts as not started; "disabled" is said only when there is an engine
        // whose configuration tells it.
        alert.setInformativeText(engine && !engine->config().sync_enabled()
                                     ? cloud_sync_error_text(cloud_sync_error::disabled)
                                     : cloud_sync_error_text(cloud_sync_error::not_started));
        alert.addButtonWithTitle(KLPLocalizedString(QStringLiteral("OK")));
        alert.runModal();
        return;
    }
    if (const auto open = window_of(zguid)) {
        open->window()->makeKeyAndOrderFront();
        return;
    }
    m_windows.insert(zguid, VDLCloudShareWindow::open(engine, zguid, note.title()));
}

std::shared_ptr<VDLCloudShareWindow> VDLCloudShare::window_of(const QString& zguid) const {
    const auto window = m_windows.value(zguid);
    // The map may still hold a closed window, so only a visible one counts as open. Otherwise
    // share_note would bring the old one forward instead of loading the share afresh.
    if (!window || !window->window() || !window->window()->isVisible())
        return nullptr;
    return window;
}
