#pragma once

// What changed while no engine watched: once per run, before the first
// cycle, every local note and label is compared with what the sync state
// last synced. Changed ones are queued for upload and vanished ones for
// deletion, unless so many synced notes are missing that the local store
// was more likely replaced than emptied by the user: then the missing notes
// are forgotten and fetched again instead of being deleted on the server.

#include "Vardelle/Sync/VDLCloudChangeTracker.h"
#include "Vardelle/Sync/VDLCloudScheduler.h"
#include "Vardelle/Sync/VDLCloudState.h"

#include <memory>
#include <optional>

class VDLCloudSync;

struct VDLCloudCatchUpLists {
    QStringList changed_notes;
    QStringList changed_labels;
    QStringList missing_notes;
    QStringList missing_labels;
};

class VDLCloudCatchUp {
public:
    // Seconds before the last watched moment that still count as unwatched.
    static constexpr double look_back = 120.0;

    // Reads every note and label, compares and queues, then queues the
    // first cycle with `reason`; the cycle is queued on every road, unless
    // the engine was stopped meanwhile.
    static void start(const std::shared_ptr<VDLCloudSync>& engine, VDLCloudScheduler::Reason reason);
    // The comparison and the queuing, on the sync queue.
    static void catch_up(VDLCloudSync& engine, const VDLCloudLocalSnapshots& local);

    // Whether `missing` of `synced` notes is more than a user deletes by hand.
    static bool mass_missing(qsizetype synced, qsizetype missing);
    static VDLCloudCatchUpLists compare(const VDLCloudState& state, const VDLCloudLocalSnapshots& local,
                                        bool find_missing,
                                        const std::function<plat::Date(const QString&)>& file_date);
    static void queue_changes(VDLCloudState& state, const VDLCloudCatchUpLists& lists);
};
