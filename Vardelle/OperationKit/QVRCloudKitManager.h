#pragma once

// Where the application starts sync: once per launch, on the main thread,
// after the notes are loaded. It makes the application's engine (its
// configuration, folders and the configured server) and starts it; in a
// build with a server it also records this device's identifier and checks
// the account once, keeping what it learns in `ck_status`. The engine does
// not depend on that check: it checks the account by itself.

#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Dispatch/OperationQueue.h"

#include <QString>

#include <memory>
#include <mutex>

class VDLCloudSync;
class VDLCloudConfig;
class QVRBaseOperation;
struct VDLCloudSettings;

struct QVRCKStatus {
    std::shared_ptr<plat::CloudContainer> ck_container;
    bool ck_logged = false;
    bool ck_tried_auth = false;
    QString ck_device_guid;
};

class QVRCloudKitManager {
public:
    // The application's manager, over the application's settings.
    static QVRCloudKitManager& shared();
    explicit QVRCloudKitManager(const VDLCloudSettings& settings);
    ~QVRCloudKitManager();

    // Starts the engine; with a configured server also prepares the status
    // and queues the account check (QVRCKAuthOperation) on ck_queue. Main
    // thread; a second call does nothing.
    void start_cloudkit();
    // Fills ck_device_guid through the one function that creates it.
    void prepare_ck_status();

    const std::shared_ptr<VDLCloudSync>& engine() const { return m_engine; }
    // A copy of the status (the account answer writes it on another thread).
    QVRCKStatus ck_status() const;

    // Runs one operation at a time: the account check.
    plat::OperationQueue& ck_queue() { return m_ck_queue; }

private:
    // The complete block of the account check.
    void auth_finished(const QVRBaseOperation& operation);

    std::shared_ptr<VDLCloudConfig> m_config;
    std::shared_ptr<VDLCloudSync> m_engine;
    mutable std::mutex m_lock; // guards m_status
    QVRCKStatus m_status;
    bool m_started = false;
    plat::OperationQueue m_ck_queue;
};
