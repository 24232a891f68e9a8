#include "Vardelle/App/VDLCloudSyncBridge.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/UI/Alert.h"
#include "Vardelle/App/VDLAppNotifications.h"
#include "Vardelle/App/VDLNoteLinks.h"
#include "Vardelle/App/VDLSampleNotes.h"
#include "Vardelle/MainWindow/VDLShareWithPeople.h"
#include "Vardelle/OperationKit/QVRCloudKitManager.h"
#include "Vardelle/Preferences/VDLCloudSyncControl.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Sync/VDLCloudLocalFiles.h"
#include "Vardelle/Sync/VDLCloudShare.h"
#include "Vardelle/Sync/VDLCloudSync.h"

#include <climits>

namespace {

class EngineControl final : public VDLCloudSyncControl {
public:
    explicit EngineControl(std::shared_ptr<VDLCloudSync> engine) : m_engine(std::move(engine)) {}
    // The engine's own status: the engine writes it, the preferences read it.
    std::shared_ptr<VDLCloudStatus> status() override { return m_engine->status(); }
    void set_enabled(bool on) override { m_engine->set_enabled(on); }
    void sync_now() override { m_engine->sync_now(); }

private:
    std::shared_ptr<VDLCloudSync> m_engine;
};

} // namespace

void vdl_start_cloud_sync() {
    QVRCloudKitManager& manager = QVRCloudKitManager::shared();
    VDLCloudSyncControl::install(std::make_shared<EngineControl>(manager.engine()));
    // The first launch asks how many notes the account holds before it makes
    // the welcome notes: the engine's first pull answers.
    VDLSampleNotes::set_account_note_count([engine = std::weak_ptr<VDLCloudSync>(manager.engine())](
                                               std::function<void(std::optional<int>)> answer) {
        cloud_run_on_sync_queue(engine.lock(), [answer = std::move(answer)](std::optional<qint64> notes) {
            answer(notes ? std::optional<int>(int(std::min<qint64>(*notes, INT_MAX))) : std::nullopt);
        });
    });
    // An account without notes gets the welcome notes from one device only.
    VDLSampleNotes::set_welcome_notes_claim(
        [engine = std::weak_ptr<VDLCloudSync>(manager.engine())](std::function<void(bool)> answer) {
            if (const auto live = engine.lock())
                live->claim_welcome_notes(std::move(answer));
            else
                plat::MainQueue::shared().async([answer = std::move(answer)] { answer(true); });
        });
    // Share links go to the engine, which asks the server what they share;
    // a link that gives nothing is explained.
    VDLNoteLinks::shared().open_share = [engine = std::weak_ptr<VDLCloudSync>(manager.engine())](
                                            const QString& server_url) {
        const auto live = engine.lock();
        if (!live)
            return;
        live->open_share_link(server_url, [](std::optional<QString> refused) {
            if (!refused)
                return;
            plat::Alert alert;
            alert.setMessageText(KLPLocalizedString(QStringLiteral("The shared note could not be opened")));
            alert.setInformativeText(*refused);
            alert.addButtonWithTitle(KLPLocalizedString(QStringLiteral("OK")));
            alert.runModal();
        });
    };
    // Notices to the desktop, removed when clicked; whether it shows them is
    // kept in the configuration.
    static const std::shared_ptr<VDLAppNotifications> notifications =
        VDLAppNotifications::install(plat::UserNotificationCenter::default_center());
    notifications->register_for_notifications(QVRConfig::shared());
    // "Share with People…" of the main window.
    VDLCloudShare::shared().set_engine(manager.engine());
    VDLShareWithPeople& sharing = VDLShareWithPeople::installed();
    sharing.is_note_shared = [](const VDLNote& note) { return VDLCloudShare::shared().is_note_shared(note); };
    sharing.can_share_note = [](const VDLNote& note) { return VDLCloudShare::shared().can_share_note(note); };
    sharing.share_note = [](const std::shared_ptr<VDLNote>& note) {
        if (note)
            VDLCloudShare::shared().share_note(*note);
    };
    manager.start_cloudkit();
}
