#pragma once

// The fetching half of a pull, after the zone and subscriptions are in
// place: the private zone's changes batch after batch (each batch applied
// before its token is stored, so an interruption fetches again and never
// skips), the shared database and the zones others share, then the records
// that earlier batches failed to apply. One step is in flight at a time;
// every step runs on the engine's sync queue and holds the engine weakly.

#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudState.h"

#include <functional>
#include <memory>
#include <optional>

class VDLCloudSync;
class VDLCloudStore;

class VDLCloudFetcher : public std::enable_shared_from_this<VDLCloudFetcher> {
public:
    // How a pull's fetch ended: an error and the step that failed, or none.
    using Finished =
        std::function<void(VDLCloudSync&, std::optional<plat::CloudError>, const QString& context)>;

    static void start(const std::shared_ptr<VDLCloudSync>& engine, Finished finished);

    // Forgets shared zones that went away: their tokens, and the local notes
    // whose records lay there (no tombstones). `then` runs on the sync queue.
    static void forget_shared_zones(const std::shared_ptr<VDLCloudSync>& engine,
                                    const QList<plat::CloudZoneID>& zones, std::function<void()> then = {});

    // Consecutive pulls whose shared zones could not all be fetched before
    // such a pull backs off instead of asking for a quick retry.
    static constexpr int shared_retry_limit = 3;
    static constexpr double shared_retry_delay = 5.0;

private:
    VDLCloudFetcher(std::weak_ptr<VDLCloudSync> engine, std::shared_ptr<VDLCloudStore> store,
                    std::shared_ptr<VDLCloudTransport> transport, Finished finished);

    // Runs `fn(engine)` on the sync queue while the engine exists.
    void next(std::function<void(VDLCloudSync&)> fn);
    void finish(std::optional<plat::CloudError> error, const QString& context);

    void fetch_private();
    void private_fetched(const plat::CloudResult<VDLCloudZoneChanges>& result);
    void private_batch_applied(const VDLCloudZoneChanges& batch);
    void fetch_shared_database();
    void shared_database_fetched(const plat::CloudResult<VDLCloudDatabaseChanges>& result);
    void fetch_shared_zones(QList<plat::CloudZoneID> zones, bool complete_so_far,
                            std::function<void(std::optional<plat::CloudError>, bool complete)> done);
    void shared_zones_finished(std::optional<plat::CloudError> error, bool complete,
                               const std::optional<plat::CloudChangeToken>& token);
    void refetch(QList<VDLCloudScope> scopes);
    void refetched(QList<VDLCloudScope> scopes, VDLCloudScope scope,
                   const plat::CloudResult<VDLCloudFetchedRecords>& result);

    std::weak_ptr<VDLCloudSync> m_engine;
    std::shared_ptr<VDLCloudStore> m_store;
    std::shared_ptr<VDLCloudTransport> m_transport;
    Finished m_finished;
    bool m_retried = false;
};

// The token a state field holds; none for no bytes or bytes that don't decode.
std::optional<plat::CloudChangeToken> cloud_state_token(const std::optional<QByteArray>& bytes);
