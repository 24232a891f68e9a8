#include "Vardelle/Preferences/VDLCloudStatus.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Vardelle/Shell/QVRLogger.h"

namespace {

// The engine of a build without sync.
class NoCloudSync final : public VDLCloudSyncControl {
public:
    NoCloudSync() {
        // The raw object is read first to tell an absent switch from one stored as false: absent
        // gives on, a stored false gives off.
        const plat::Value stored = plat::UserDefaults::standard().object(enabled_key);
        m_status->set_enabled(stored.is_null() || plat::UserDefaults::standard().boolean(enabled_key));
    }
    std::shared_ptr<VDLCloudStatus> status() override { return m_status; }
    void set_enabled(bool on) override {
        // A failed write is only logged; the status still takes the new value, so the switch holds
        // for this run but may be back at its old value after a restart.
        if (plat::Result<void> stored = plat::UserDefaults::standard().set(enabled_key, on); !stored)
            QVRLogger::app_log().error(QStringLiteral("cloud switch: ") + stored.error().description);
        m_status->set_enabled(on);
    }
    void sync_now() override {}

private:
    std::shared_ptr<VDLCloudStatus> m_status = std::make_shared<VDLCloudStatus>();
};

// Returns a reference to the slot itself, so shared() and install() work on the same pointer.
std::shared_ptr<VDLCloudSyncControl>& installed() {
    static std::shared_ptr<VDLCloudSyncControl> engine;
    return engine;
}

} // namespace

// The first reason that applies wins: no sync in the build, then sync turned off, then an account
// not yet known, and only then the account's state. An account that is known is therefore not
// shown while sync is off.
QString VDLCloudStatus::account_text() const {
    if (!m_entitled)
        return KLPLocalizedString(QStringLiteral(
            "Not available in this build: sync is not set up for it, the notes stay on this computer."));
    const QString server = m_server.isEmpty()
                               ? KLPLocalizedString(QStringLiteral("the sync server"))
                               : KLPLocalizedString(QStringLiteral("the sync server %1")).arg(m_server);
    const char* text = nullptr;
    if (!m_enabled)
        text = "Sync with %1 is turned off.";
    else if (!m_account)
        text = "Checking the account on %1…";
    else {
        // A value outside the named states (never published) keeps the
        // fallback text.
        text = "Unknown state of the account on %1.";
        switch (*m_account) {
        case plat::CloudAccountStatus::could_not_determine:
            text = "The account on %1 could not be determined.";
            break;
        case plat::CloudAccountStatus::available:
            text = "Signed in to %1";
            break;
        case plat::CloudAccountStatus::restricted:
            text = "The account on %1 is restricted.";
            break;
        case plat::CloudAccountStatus::no_account:
            text = "No account on %1: name your user on it in the settings (LarkspanCloudUser).";
            break;
        case plat::CloudAccountStatus::temporarily_unavailable:
            text = "The account on %1 is temporarily unavailable.";
            break;
        }
    }
    // The text is looked up with its %1 still in place and filled afterwards, so a translation can
    // put the server where its grammar needs it. With a server named "box" and an available
    // account the line is "Signed in to the sync server box".
    return KLPLocalizedString(QString::fromUtf8(text)).arg(server);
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
