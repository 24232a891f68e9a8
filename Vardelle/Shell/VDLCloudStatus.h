#pragma once

// The sync engine's observable status: the values that the preferences, the
// note list and the share menu follow. The engine owns the one status object
// and changes it on the main thread only; every change is announced to the
// observers, also on the main thread. Here, below both the engine and the
// preferences, so that each reaches the same object.

#include "Platform/Cloud/CloudTypes.h"
#include "Platform/Foundation/Date.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class VDLCloudStatus {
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

    using Observer = std::function<void(const VDLCloudStatus&)>;
    using ObserverId = std::uint64_t;

    // Called after every change until removed; observers that are never
    // removed hold what they update weakly. Main thread.
    ObserverId observe(Observer observer);
    // An observer removed while the observers are being told is not called
    // after that.
    void remove_observer(ObserverId id);

    // Applies `fn` and tells the observers once. Main thread.
    template <class F> void change(F&& fn) {
        fn(*this);
        notify();
    }

    // One localised line: why sync does not run (the build has no sync,
    // sync is off) or the state of the account on the sync server, which
    // it names.
    QString account_text() const;

private:
    void notify() const;

    std::vector<std::pair<ObserverId, Observer>> m_observers;
    ObserverId m_next_id = 0;
};
