#pragma once

#include "Vardelle/Preferences/VDLPreferencesForm.h"
#include "Vardelle/Shell/VDLCloudStatus.h"

#include <memory>
#include <optional>

class VDLCloudSyncControl;

namespace plat {
class Button;
class TextField;
} // namespace plat

// The state of sync and its two controls: the switch that turns sync on or
// off and "Sync Now". Everything shown comes from the engine's status and
// follows its changes; both controls call the engine, and the switch shows
// a new state only once the engine has published it.
class VDLSyncPane final : public VDLPreferencesForm {
public:
    static std::shared_ptr<VDLSyncPane> make(std::shared_ptr<VDLCloudSyncControl> engine);
    ~VDLSyncPane() override;
    QString class_name() const override { return QStringLiteral("VDLSyncPane"); }

    // "Syncing…" while a cycle runs; the last error while sync is on and
    // idle; otherwise the account text.
    static QString status_text(const VDLCloudStatus& status);
    // The last sync in the medium date and short time of the locale, or
    // "Never".
    static QString last_sync_text(const VDLCloudStatus& status);
    // Entitled, on, no cycle running, and an account that is available or
    // is worth asking again (not determined, temporarily unavailable).
    static bool can_sync_now(const VDLCloudStatus& status);

    const std::shared_ptr<plat::Button>& enabled_switch() const { return m_switch; }
    const std::shared_ptr<plat::Button>& sync_now_button() const { return m_sync_now; }
    const std::shared_ptr<plat::TextField>& status_field() const { return m_status_value; }
    const std::shared_ptr<plat::TextField>& last_sync_field() const { return m_last_sync_value; }
    const std::shared_ptr<plat::TextField>& pending_field() const { return m_pending_value; }

private:
    explicit VDLSyncPane(std::shared_ptr<VDLCloudSyncControl> engine);
    void refresh();

    std::shared_ptr<VDLCloudSyncControl> m_engine;
    std::shared_ptr<VDLCloudStatus> m_status;
    std::optional<VDLCloudStatus::ObserverId> m_observer;
    std::shared_ptr<plat::Button> m_switch;
    std::shared_ptr<plat::Button> m_sync_now;
    std::shared_ptr<plat::TextField> m_status_value;
    std::shared_ptr<plat::TextField> m_last_sync_value;
    std::shared_ptr<plat::TextField> m_pending_value;
};
