/*
 * Owns the cloud status of the older layer and the sync engine, and starts both at launch.
 * start_cloudkit starts the engine and queues one QVRCKAuthOperation; its complete block calls
 * auth_finished, which stores the container in m_status. Because that block can run on another
 * thread, m_lock guards each access to m_status, and ck_status hands out a copy.
 */
#include "Vardelle/OperationKit/QVRCloudKitManager.h"

#include "Vardelle/OperationKit/QVRCKOperations.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Sync/VDLCloudBackend.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudSync.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"

QVRCloudKitManager& QVRCloudKitManager::shared() {
    // The manager is created once and not deleted, so its destructor does not run at exit. The
    // entitlements are filled in first, because the constructor builds m_config from these
    // settings.
    static QVRCloudKitManager* const manager = [] {
        VDLCloudSettings settings = VDLCloudSettings::from_application();
        settings.entitlements = cloud_server_entitlements(settings.defaults);
        return new QVRCloudKitManager(settings);
    }();
    return *manager;
}

QVRCloudKitManager::QVRCloudKitManager(const VDLCloudSettings& settings)
    : m_config(std::make_shared<VDLCloudConfig>(settings)) {
    m_ck_queue.set_max_concurrent_operation_count(1);
    const auto defaults = settings.defaults;
    // The server is looked up at each request for a container, not once here. Without a configured
    // server the engine gets missing_container as the answer.
    m_engine = VDLCloudSync::make(
        {m_config, nullptr, [defaults](const QString& container_id) -> VDLCloudMadeContainer {
             const auto choice = defaults ? cloud_configured_server(*defaults) : std::nullopt;
             if (!choice)
                 return plat::Error(VDLCloudSyncErrorDomain, int(cloud_sync_error::missing_container),
                                    cloud_sync_error_text(cloud_sync_error::missing_container));
             return cloud_make_container(*choice, container_id);
         }});
}

QVRCloudKitManager::~QVRCloudKitManager() {
    // The account check's complete block writes into this manager.
    m_ck_queue.wait_until_all_operations_are_finished();
}

QVRCKStatus QVRCloudKitManager::ck_status() const {
    std::lock_guard guard(m_lock);
    return m_status;
}

void QVRCloudKitManager::prepare_ck_status() {
    // Fetched before the lock is taken, so readers of the status do not wait for it.
    const QString guid = m_config->device_guid();
    std::lock_guard guard(m_lock);
    m_status.ck_device_guid = guid;
}

void QVRCloudKitManager::start_cloudkit() {
    // The first call sets the flag and goes on; later calls return here. The flag is not covered
    // by m_lock, so two calls must not run at the same time.
    if (std::exchange(m_started, true))
        return;
    // The engine starts even in a build that is not entitled; only the account check below is
    // skipped then.
    m_engine->start();
    const QString container_id = m_config->container_identifier();
    if (!m_config->is_entitled()) {
        QVRLogger::app_log().verbose(QStringLiteral("CloudKit disabled: binary not entitled for ") +
                                     container_id);
        return;
    }
    prepare_ck_status();
    {
        std::lock_guard guard(m_lock);
        m_status.ck_tried_auth = true;
    }
    auto auth = std::make_shared<QVRCKAuthOperation>();
    auth->identifier = container_id;
    auth->is_entitled = [config = m_config] { return config->is_entitled(); };
    auth->make_container = [defaults = m_config->settings().defaults](const QString& identifier) {
        const auto choice = defaults ? cloud_configured_server(*defaults) : std::nullopt;
        if (!choice)
            return std::shared_ptr<plat::CloudContainer>();
        // A failure to make the container becomes a null pointer here. The operation then ends
        // without an error, and auth_finished logs the container as missing.
        return cloud_make_container(*choice, identifier).value_or(nullptr);
    };
    auth->set_complete_block([this](QVRBaseOperation& operation) { auth_finished(operation); });
    m_ck_queue.add_operation(auth);
}

void QVRCloudKitManager::auth_finished(const QVRBaseOperation& operation) {
    if (const auto error = operation.error()) {
        QVRLogger::app_log().error(QStringLiteral("QVRCKAuthOperation ") + error->description);
        return;
    }
    const auto result = operation.result();
    const auto container = result ? result->to_object_as<QVRCKContainerObject>() : nullptr;
    if (!container || !container->container) {
        QVRLogger::app_log().error(QStringLiteral("QVRCKAuthOperation missing CKContainer"));
        return;
    }
    // Both fields change under one lock, so a reader sees the login together with its container.
    // The early returns above leave the status as it was.
    std::lock_guard guard(m_lock);
    m_status.ck_logged = true;
    m_status.ck_container = container->container;
}
