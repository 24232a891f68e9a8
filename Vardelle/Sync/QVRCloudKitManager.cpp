/*
 * Owns the sync engine and keeps a status of the cloud account for other code to read.
 * start_cloudkit starts the engine first, then, if the application is entitled and a server is
 * configured, asks the container for its account status, and auth_finished records a positive
 * answer. The status is guarded by m_lock, and ck_status returns a copy of it.
 */
#include "Vardelle/Sync/QVRCloudKitManager.h"

#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Sync/VDLCloudBackend.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudSync.h"

QVRCloudKitManager& QVRCloudKitManager::shared() {
    // Allocated on first use and never deleted, so an account callback holding a bare this stays
    // valid.
    static QVRCloudKitManager* const manager = [] {
        VDLCloudSettings settings = VDLCloudSettings::from_application();
        settings.entitlements = cloud_server_entitlements(settings.defaults);
        return new QVRCloudKitManager(settings);
    }();
    return *manager;
}

QVRCloudKitManager::QVRCloudKitManager(const VDLCloudSettings& settings)
    : m_config(std::make_shared<VDLCloudConfig>(settings)) {
    const auto defaults = settings.defaults;
    // The server choice is looked up at each call, not once here; without defaults or a choice the
    // result is a null container.
    m_engine = VDLCloudSync::make({m_config, nullptr, [defaults](const QString& container_id) {
                                       const auto choice =
                                           defaults ? cloud_configured_server(*defaults) : std::nullopt;
                                       return choice ? cloud_make_container(*choice, container_id) : nullptr;
                                   }});
}

QVRCloudKitManager::~QVRCloudKitManager() = default;

QVRCKStatus QVRCloudKitManager::ck_status() const {
    std::lock_guard guard(m_lock);
    return m_status;
}

void QVRCloudKitManager::prepare_ck_status() {
    // Fetched before locking, so m_lock is not held during the config call.
    const QString guid = m_config->device_guid();
    std::lock_guard guard(m_lock);
    m_status.ck_device_guid = guid;
}

void QVRCloudKitManager::start_cloudkit() {
    if (std::exchange(m_started, true))
        return;
    m_engine->start();
    const QString container_id = m_config->container_identifier();
    // The engine has already been started; a missing entitlement ends just the status part.
    if (!m_config->is_entitled()) {
        QVRLogger::app_log().verbose(QStringLiteral("CloudKit disabled: binary not entitled for ") +
                                     container_id);
        return;
    }
    prepare_ck_status();
    {
        // Tried without logged covers a missing container, a pending request and a refusal.
        std::lock_guard guard(m_lock);
        m_status.ck_tried_auth = true;
    }
    const auto choice = cloud_configured_server(m_config->defaults());
    const auto container = choice ? cloud_make_container(*choice, container_id) : nullptr;
    if (!container) {
        QVRLogger::app_log().error(QStringLiteral("QVRCKAuthOperation missing CKContainer"));
        return;
    }
    container->account_status([this, container](plat::CloudResult<plat::CloudAccountStatus> result) {
        auth_finished(std::move(result), container);
    });
}

void QVRCloudKitManager::auth_finished(plat::CloudResult<plat::CloudAccountStatus> result,
                                       std::shared_ptr<plat::CloudContainer> container) {
    if (!result.ok()) {
        QVRLogger::app_log().error(QStringLiteral("CK authenticate ") + result.error().description);
        return;
    }
    if (result.value() != plat::CloudAccountStatus::available) {
        QVRLogger::app_log().verbose(QStringLiteral("CK not authenticated ") +
                                     QString::number(int(result.value())));
        return;
    }
    // One lock spans both writes, so no reader sees ck_logged without its container.
    std::lock_guard guard(m_lock);
    m_status.ck_logged = true;
    m_status.ck_container = std::move(container);
}
