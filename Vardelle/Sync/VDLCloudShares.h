#pragma once

// The engine's side of sharing a note: finding or creating the note's share
// (zone and subscription first, open editors saved, the note record and the
// share saved together atomically), managing its participants, stopping it,
// what the sharing window reports back, and accepting the shares of links
// the user opened. Completions run on the sync queue; callers that touch
// windows hop to the main queue.
//
// The engine owns the sharing side and runs every member on its sync queue.

#include "Vardelle/Sync/VDLCloudSharing.h"
#include "Vardelle/Sync/VDLCloudSnapshots.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class VDLCloudSync;

class VDLCloudShares {
public:
    explicit VDLCloudShares(VDLCloudSync& engine) : m_engine(engine) {}
    VDLCloudShares(const VDLCloudShares&) = delete;
    VDLCloudShares& operator=(const VDLCloudShares&) = delete;

    // The note's share as the server has it, made when the note has none.
    void prepare_share(const QString& zguid, const QString& title, const VDLCloudShareCompletion& completion);
    // The owner saves the share with its changed participants.
    void save_share(const QString& zguid, const plat::CloudRecord& share,
                    const VDLCloudShareCompletion& completion);
    // The owner stops sharing (the note stays), a participant leaves (the copy goes).
    void stop_sharing(const QString& zguid,
                      const std::function<void(std::optional<plat::CloudError>)>& completion);
    // What a sharing window reports.
    void share_saved(const QString& zguid, const plat::CloudRecord& share);
    void share_stopped(const QString& zguid);

    // A share link the user opened: its metadata is fetched once the engine
    // is ready, then accepted with the others.
    void open_share_link(const QString& server_url,
                         const std::function<void(std::optional<QString>)>& answered);
    // Share metadata to accept (of this container, not the user's own).
    void queue_share_metadata(const plat::CloudShareMetadata& metadata);
    // Accepts what waits, once the engine is ready.
    void accept_pending_shares();

private:
    void share_zone_step(const QString& zguid, const QString& title,
                         const VDLCloudShareCompletion& completion);
    void create_share(const QString& zguid, const QString& title,
                      const std::optional<VDLCloudNoteSnapshot>& snapshot, std::uint64_t read_up_to,
                      const VDLCloudShareCompletion& completion);
    void refetch_shared_root(const plat::CloudRecordID& id);
    // Fetches the metadata of the links opened before the engine was ready
    // and accepts them together.
    void fetch_pending_share_links();
    // Queues metadata the user may accept (this container's, not the
    // user's own share) without accepting yet; whether it was queued.
    bool accept_share_metadata_on_queue(const plat::CloudShareMetadata& metadata);
    void accept_finished(const QList<plat::CloudShareMetadata>& sent,
                         const plat::CloudResult<QList<plat::CloudRecord>>& result);

    struct PendingShareLink {
        QString server_url;
        std::function<void(std::optional<QString>)> answered;
    };

    VDLCloudSync& m_engine;
    // Links opened before the engine was ready to fetch their metadata.
    QList<PendingShareLink> m_pending_share_links;
    // Metadata waiting to be accepted.
    QList<plat::CloudShareMetadata> m_pending_share_metadatas;
};
