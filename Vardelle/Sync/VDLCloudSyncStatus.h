#pragma once

// The engine's observable status: the values that the preferences, the note
// list and the share menu follow. The engine changes them on the main thread
// only and announces every change to the observers, also on the main thread.

#include "Platform/Cloud/CloudTypes.h"
#include "Platform/Foundation/Date.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class VDLCloudSyncStatus {
public:
    bool entitled = false;
    bool enabled = true;
    bool running = false;
    bool syncing = false;
    // The account's state on the sync server; none while it is being checked.
    std::optional<plat::CloudAccountStatus> account;
    std::optional<plat::Date> last_sync;
    std::int64_t pending = 0;
    std::optional<QString> last_error;
    QString container_id;
    bool container_overridden = false;
    // The configured sync server as people know it (its file's path, its
    // user and host); empty when none is named.
    QString server;

    // Called after every change; observers are never removed, so they hold
    // what they update weakly.
    void observe(std::function<void(const VDLCloudSyncStatus&)> observer) {
        m_observers.push_back(std::move(observer));
    }
    // Applies `change` and tells the observers. Main thread.
    template <class F> void change(F&& fn) {
        fn(*this);
        for (const auto& observer : m_observers)
            observer(*this);
    }

private:
    std::vector<std::function<void(const VDLCloudSyncStatus&)>> m_observers;
};
