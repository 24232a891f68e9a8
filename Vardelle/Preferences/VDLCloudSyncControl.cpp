#include "Vardelle/Preferences/VDLCloudSyncControl.h"

#include "Platform/Foundation/UserDefaults.h"
#include "Vardelle/Shell/QVRLogger.h"

namespace {

// The engine of a build without sync.
class NoCloudSync final : public VDLCloudSyncControl {
public:
    NoCloudSync() {
        const plat::Value stored = plat::UserDefaults::standard().object(enabled_key);
        // Set directly, since nobody else can hold the status before the constructor ends; later
        // changes go through change().
        m_status->enabled = stored.is_null() || plat::UserDefaults::standard().boolean(enabled_key);
    }
    std::shared_ptr<VDLCloudStatus> status() override { return m_status; }
    void set_enabled(bool on) override {
        if (plat::Result<void> stored = plat::UserDefaults::standard().set(enabled_key, on); !stored)
            QVRLogger::app_log().error(QStringLiteral("cloud switch: ") + stored.error().description);
        m_status->change([on](VDLCloudStatus& status) { status.enabled = on; });
    }
    void sync_now() override {}

private:
    std::shared_ptr<VDLCloudStatus> m_status = std::make_shared<VDLCloudStatus>();
};

std::shared_ptr<VDLCloudSyncControl>& installed() {
    static std::shared_ptr<VDLCloudSyncControl> engine;
    return engine;
}

} // namespace

std::shared_ptr<VDLCloudSyncControl> VDLCloudSyncControl::shared() {
    std::shared_ptr<VDLCloudSyncControl>& engine = installed();
    if (!engine)
        engine = std::make_shared<NoCloudSync>();
    return engine;
}

void VDLCloudSyncControl::install(std::shared_ptr<VDLCloudSyncControl> engine) {
    installed() = std::move(engine);
}
