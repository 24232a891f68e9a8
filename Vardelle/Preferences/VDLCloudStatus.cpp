#include "Vardelle/Preferences/VDLCloudStatus.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Vardelle/Shell/QVRLogger.h"

namespace {

// The engine of a build without sync.
class NoCloudSync final : public VDLCloudSyncControl {
public:
    NoCloudSync() {
        const plat::Value stored = plat::UserDefaults::standard().object(enabled_key);
        m_status->set_enabled(stored.is_null() || plat::UserDefaults::standard().boolean(enabled_key));
    }
    std::shared_ptr<VDLCloudStatus> status() override { return m_status; }
    void set_enabled(bool on) override {
        if (plat::Result<void> stored = plat::UserDefaults::standard().set(enabled_key, on); !stored)
            QVRLogger::app_log().error(QStringLiteral("cloud switch: ") + stored.error().description);
        m_status->set_enabled(on);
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

QString VDLCloudStatus::account_text() const {
    const char* text = nullptr;
    if (!m_entitled)
        text = "Not available in this build: sync is not set up for it, the notes stay on this computer.";
    else if (!m_enabled)
        text = "iCloud sync is turned off.";
    else if (!m_account)
        text = "Checking the iCloud account…";
    else {
        switch (*m_account) {
        case 0:
            text = "The iCloud account could not be determined.";
            break;
        case 1:
            text = "Signed in to iCloud";
            break;
        case 2:
            text = "The iCloud account is restricted.";
            break;
        case 3:
            text = "No iCloud account: sign in to iCloud in System Settings.";
            break;
        case 4:
            text = "The iCloud account is temporarily unavailable.";
            break;
        default:
            text = "Unknown iCloud account state.";
            break;
        }
    }
    return KLPLocalizedString(QString::fromUtf8(text));
}

std::shared_ptr<VDLCloudSyncControl> VDLCloudSyncControl::shared() {
    std::shared_ptr<VDLCloudSyncControl>& engine = installed();
    if (!engine)
        engine = std::make_shared<NoCloudSync>();
    return engine;
}

void VDLCloudSyncControl::install(std::shared_ptr<VDLCloudSyncControl> engine) {
    installed() = std::move(engine);
}
