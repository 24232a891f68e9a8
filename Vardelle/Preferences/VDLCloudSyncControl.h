#pragma once

#include "Vardelle/Shell/VDLCloudStatus.h"

#include <QString>

#include <memory>

// What the preferences ask of the sync engine: its status, the sync switch
// and a sync now. The engine installs itself at start-up; until one is
// installed, shared() answers a stand-in for a build without sync: a status
// that is not entitled, with the stored switch ("LarkspanCloudSyncEnabled",
// on when absent), whose set_enabled stores and publishes the switch and
// whose sync_now does nothing.
class VDLCloudSyncControl {
public:
    static inline const QString enabled_key = QStringLiteral("LarkspanCloudSyncEnabled");

    virtual ~VDLCloudSyncControl() = default;
    virtual std::shared_ptr<VDLCloudStatus> status() = 0;
    // Stores the switch, publishes it, starts or stops sync; returns at once.
    virtual void set_enabled(bool on) = 0;
    // Queues a pull and a push when sync can run; returns at once.
    virtual void sync_now() = 0;

    static std::shared_ptr<VDLCloudSyncControl> shared();
    // None puts the stand-in back.
    static void install(std::shared_ptr<VDLCloudSyncControl> engine);
};
