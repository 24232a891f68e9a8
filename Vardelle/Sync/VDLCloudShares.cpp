/*
 * Finds, makes, changes and ends the shares of notes on the server, and accepts shares offered by
 * others. Sharing runs in steps: prepare_share looks for a share already known, share_zone_step
 * readies the zone and has open editors save, and create_share sends the note and its share
 * together. Links and metadata for accepting wait in two pending lists until the engine is ready.
 * Server answers hop back to the engine's queue through a weak reference before they touch the
 * store, whose note metadata remembers the name of the share record. The completion therefore
 * stays silent if the engine is gone by then.
 */
#include "Vardelle/Sync/VDLCloudShares.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Sync/VDLCloudApplier.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudCycles.h"
#include "Vardelle/Sync/VDLCloudHandOver.h"
#include "Vardelle/Sync/VDLCloudInstaller.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudLocalFiles.h"
#include "Vardelle/Sync/VDLCloudRecords.h"
#include "Vardelle/Sync/VDLCloudSharing.h"
#include "Vardelle/Sync/VDLCloudSync.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"
#include "Vardelle/Sync/VDLCloudVClock.h"

#include <QUrlQuery>

#include <algorithm>
#include <mutex>

namespace {

// The zone in this user's own database. A note that has never been synced has no metadata to take
// a zone from, so its first record is placed here.
plat::CloudZoneID own_notes_zone() {
    return plat::CloudZoneID{VDLCloudSync::zone_name, plat::cloud_current_user_owner};
}

plat::CloudError sync_error(cloud_sync_error error) {
    return cloud_sync_error_value(error);
}

// The first saved record that is a share, if any.
std::optional<plat::CloudRecord> saved_share(const VDLCloudModifyResult& result) {
    // A save of a new share sends the note's root record as well, so the share is picked by its
    // kind and not by its place in the list.
    for (const plat::CloudRecord& record : result.saved)
        if (record.is_share())
            return record;
    return std::nullopt;
}

} // namespace

// --- share links

QUrl cloud_share_link(const QString& server_url) {
    QUrl link;
    link.setScheme(QStringLiteral("larkspan"));
    link.setHost(QStringLiteral("share"));
    QUrlQuery query;
    // The value is percent-encoded before it enters the query, because a server address may hold a
    // query of its own: "a&b" goes in as "a%26b" and stays one value instead of splitting into two
    // items.
    query.addQueryItem(QStringLiteral("url"), QString::fromLatin1(QUrl::toPercentEncoding(server_url)));
    link.setQuery(query);
    return link;
}

bool cloud_is_share_link(const QUrl& link) {
    if (link.scheme().toLower() != QLatin1String("larkspan"))
        return false;
    // The word "share" may stand as the host or, when the host is empty, as the path. The path
    // loses its slashes at both ends, so "/share/" becomes "share", while "/share/x" is refused.
    // Case does not matter in either place.
    QString target = link.host().toLower();
    if (target.isEmpty()) {
        target = link.path();
        while (target.startsWith(QLatin1Char('/')))
            target.remove(0, 1);
        while (target.endsWith(QLatin1Char('/')))
            target.chop(1);
        target = target.toLower();
    }
    return target == QLatin1String("share");
}

// Reverses cloud_share_link. Gives nothing when the link is of another kind, has no "url" item, or
// holds a value that does not pass the check.
std::optional<QString> cloud_share_server_url(const QUrl& link) {
    if (!cloud_is_share_link(link))
        return std::nullopt;
    const QUrlQuery query(link);
    // The first item named "url" decides, in any letter case: if its value is refused, a later one
    // is not tried. Full decoding turns "a%26b" back into "a&b".
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name.toLower() != QLatin1String("url"))
            continue;
        const QString url = value.trimmed();
        if (!plat::cloud_name_is_valid(url))
            return std::nullopt;
        return url;
    }
    return std::nullopt;
}

// One text for a missing share and for one this user has no right to, so the wording must fit
// both.
QString cloud_share_link_refused_text() {
    return KLPLocalizedString(
        QStringLiteral("This share link does not work: the note was not shared with you, or it is no "
                       "longer shared. Ask its owner for a new invitation."));
}

QString cloud_share_link_own_text() {
    return KLPLocalizedString(QStringLiteral("This is the link of a note you share yourself."));
}

// --- the note's share

void VDLCloudShares::prepare_share(const QString& zguid, const QString& title,
                                   const VDLCloudShareCompletion& completion) {
    // Runs on the engine's queue. A note with a known share name has that share fetched; a note of
    // one's own without a name goes straight on to the making of a share.
    m_engine.assert_on_queue();
    const auto store = m_engine.store();
    if (!m_engine.ready() || !store) {
        completion(sync_error(cloud_sync_error::not_started));
        return;
    }
    const std::optional<VDLCloudRecordMeta> meta = m_engine.note_meta(zguid);
    const std::weak_ptr<VDLCloudSync> weak = m_engine.weak_from_this();
    if (meta && meta->share_record_name) {
        // The zone comes from the note's metadata and not from own_notes_zone, since a note shared
        // by someone else lives in a zone of that owner.
        const plat::CloudRecordID id{*meta->share_record_name, {meta->zone.name, meta->zone.owner}};
        const VDLCloudScope scope = meta->scope;
        m_engine.transport()->fetch_records(
            scope, {id},
            [weak, id, scope, zguid, title, completion](plat::CloudResult<VDLCloudFetchedRecords> fetched) {
                VDLCloudSync::on_queue(weak, [=](VDLCloudSync& engine) {
                    if (!fetched.ok()) {
                        completion(fetched.error());
                        return;
                    }
                    // Only the share record is wanted, so the fetched assets are removed before
                    // the outcomes part ways, and no return below can leave them behind.
                    cloud_remove_file(fetched.value().assets);
                    // A fetch can succeed as a whole and still carry an error for this one record.
                    // Such an error goes to the caller and leaves the stored share name as it is.
                    if (const auto error = fetched.value().errors.constFind(id);
                        error != fetched.value().errors.cend()) {
                        completion(*error);
                        return;
                    }
                    const auto found = fetched.value().records.constFind(id);
                    if (found != fetched.value().records.cend() && found->is_share() && engine.transport()) {
                        completion(VDLCloudPreparedShare{*found, engine.transport()->container()});
                        return;
                    }
                    // A participant cannot make a share for somebody else's note, so without a
                    // share record the search ends here.
                    if (scope == VDLCloudScope::shared_db) {
                        completion(sync_error(cloud_sync_error::not_shared));
                        return;
                    }
                    // The share went away on the server: a new one is made.
                    if (const auto store = engine.store())
                        store->mutate([&](VDLCloudState& state) {
                            // The name is forgotten before the new attempt. If that attempt fails,
                            // the next prepare_share finds no name and goes directly to making a
                            // share instead of asking for the lost one again.
                            if (const auto it = state.notes.find(zguid); it != state.notes.end())
                                it->second.share_record_name.reset();
                        });
                    engine.shares().share_zone_step(zguid, title, completion);
                });
            });
        return;
    }
    // Someone else's note with no share name recorded: there is nothing to fetch, and a new share
    // may be made only for one's own notes.
    if (meta && meta->scope == VDLCloudScope::shared_db) {
        completion(sync_error(cloud_sync_error::not_shared));
        return;
    }
    share_zone_step(zguid, title, completion);
}

// First half of making a share, also entered again by create_share after it has waited for a
// cycle. Each entry takes a new stamp and a new snapshot, so nothing read before the wait is
// reused.
void VDLCloudShares::share_zone_step(const QString& zguid, const QString& title,
                                     const VDLCloudShareCompletion& completion) {
    m_engine.assert_on_queue();
    const auto store = m_engine.store();
    if (!store || !m_engine.transport()) {
        completion(sync_error(cloud_sync_error::not_started));
        return;
    }
    // The note and its share are saved into the zone, so the zone step has to succeed before the
    // editors are asked to save.
    m_engine.cycles().zone_step(
        [weak = m_engine.weak_from_this(), zguid, title, completion](std::optional<plat::CloudError> error) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (error) {
                completion(*error);
                return;
            }
            // Taken before the editors save and the note is read: every change
            // stamped up to here is in what the share saves (its document is
            // staged later still), so those are settled by it; one queued after
            // may not be, and stays for the next push.
            const auto store = self->store();
            const std::uint64_t read_up_to = store ? store->last_stamp() : 0;
            VDLCloudInstaller::save_open_editors(
                self, zguid,
                [weak, zguid, title, completion, read_up_to](std::optional<VDLCloudNoteSnapshot> snapshot) {
                    // create_share must run on the engine's queue, so the snapshot is carried
                    // there whichever thread the editors answer on. An empty snapshot is passed on
                    // too and is reported as a missing note there.
                    VDLCloudSync::on_queue(weak, [=](VDLCloudSync& e) {
                        e.shares().create_share(zguid, title, snapshot, read_up_to, completion);
                    });
                });
        });
}

namespace {

// The note record and the share made for it, saved together.
struct ShareRecords {
    plat::CloudRecord root;
    plat::CloudRecord share;
    // The staged document's hash: what the share syncs. The note's file
    // may hold an edit saved meanwhile, which must not pass for synced, or
    // the next push would find the note unchanged and drop the edit.
    std::optional<QString> hash;
};

// Builds the note's root record and a share that points to it, without sending anything. Earlier
// metadata, if there is any, goes into the root record. The caller has to remove the staged asset
// once the save has been answered.
plat::CloudResult<ShareRecords> share_records(const VDLCloudConfig& config,
                                              const VDLCloudNoteSnapshot& snapshot,
                                              const std::optional<VDLCloudRecordMeta>& meta,
                                              const VDLCloudVClock& clock, const QString& title) {
    // What goes up is the staged document (note files are replaced whole,
    // so it keeps the bytes of this moment).
    auto built = cloud_note_record(config, snapshot, meta ? &*meta : nullptr, own_notes_zone(), clock, false);
    if (!built.ok())
        return built.error();
    const plat::CloudRecord root = built.value();
    const auto asset = root.get<plat::CloudAsset>(VDLCloudDocumentField);
    // The title people see on the share: the note's own title, else the one the caller gave, else
    // the localized word "Note". An untitled note opened from a window titled "Plans" is therefore
    // shared as "Plans".
    const QString shown_title = !snapshot.title.isEmpty() ? snapshot.title
                                : !title.isEmpty()        ? title
                                                          : KLPLocalizedString(QStringLiteral("Note"));
    // The hash is taken now, while the staged file still exists; create_share removes that file as
    // soon as the server has answered. A record without a document asset gets no hash.
    return ShareRecords{root, plat::CloudRecord::make_share(root, shown_title, VDLCloudShareType),
                        asset ? cloud_file_hash(asset->file_path) : std::nullopt};
}

// Records the shared note as synced with the saved root, settling the
// pending changes stamped up to `read_up_to`.
void record_created_share(VDLCloudStore& store, const QString& zguid, const plat::CloudRecord& saved_root,
                          const plat::CloudRecord& share, const VDLCloudVClock& clock,
                          const VDLCloudNoteSnapshot& snapshot, const std::optional<QString>& hash,
                          std::uint64_t read_up_to) {
    // The metadata and the pending list change in one mutation, so no reader of the store sees the
    // note marked as synced while its settled changes are still queued.
    store.mutate([&](VDLCloudState& state) {
        // A note shared before its first push has no entry yet. One is made in the private
        // database, in the zone the server reports for the saved root.
        auto it = state.notes.find(zguid);
        if (it == state.notes.end()) {
            VDLCloudRecordMeta made;
            made.record_name = zguid;
            made.zone = {saved_root.record_id.zone.name, saved_root.record_id.zone.owner};
            made.scope = VDLCloudScope::private_db;
            it = state.notes.emplace(zguid, made).first;
        }
        VDLCloudRecordMeta& meta = it->second;
        // The system fields come from the saved record, not the one that was sent: they carry the
        // new change tag, without which the next push of this note would be refused as changed on
        // the server.
        meta.system_fields = plat::cloud_encode_system_fields(saved_root);
        meta.vclock = clock;
        // These values describe the snapshot that went up, not the note as it is now, so an edit
        // made during the upload still shows as a difference.
        meta.synced_modified = snapshot.update_date;
        meta.synced_signature = snapshot.signature();
        meta.synced_file_hash = hash;
        meta.share_record_name = share.record_id.name;
        meta.is_owner = true;
        // With read_up_to at 7, this note's changes stamped 6 and 7 are dropped and one stamped 8
        // stays for the next push. Changes of other notes and of other kinds of entity are not
        // touched.
        state.pending.removeIf([&](const VDLCloudPendingChange& change) {
            return change.entity == VDLCloudEntity::note && change.identifier == zguid &&
                   change.sequence <= read_up_to;
        });
    });
}

} // namespace

void VDLCloudShares::create_share(const QString& zguid, const QString& title,
                                  const std::optional<VDLCloudNoteSnapshot>& snapshot,
                                  std::uint64_t read_up_to, const VDLCloudShareCompletion& completion) {
    m_engine.assert_on_queue();
    const auto store = m_engine.store();
    // A push under way may be saving the note's record right now: a root
    // built before its answer carries the change tag from before that save
    // and is refused as changed on the server. The share waits until no
    // cycle runs, then asks the editors again.
    if (store && m_engine.cycles().in_progress() && store->read([&](const VDLCloudState& state) {
            // Waiting is needed only when a cycle runs and this note has a change pending. A
            // running cycle without such a change does not hold the share up.
            return std::any_of(state.pending.cbegin(), state.pending.cend(), [&](const auto& change) {
                return change.entity == VDLCloudEntity::note && change.identifier == zguid;
            });
        })) {
        // The snapshot in hand is dropped here. Starting over from the zone step also takes a
        // later read_up_to, so changes the finished cycle left queued can be settled by the share.
        m_engine.cycles().when_idle([weak = m_engine.weak_from_this(), zguid, title, completion](bool) {
            VDLCloudSync::on_queue(weak, [=](VDLCloudSync& engine) {
                engine.shares().share_zone_step(zguid, title, completion);
            });
        });
        return;
    }
    if (!snapshot) {
        completion(sync_error(cloud_sync_error::missing_note));
        return;
    }
    if (!store || !m_engine.transport()) {
        completion(sync_error(cloud_sync_error::not_started));
        return;
    }
    const std::optional<VDLCloudRecordMeta> meta = m_engine.note_meta(zguid);
    // This save counts as an edit by this device, so its clock moves forward from the last synced
    // one, or from an empty clock for a note never synced. The same clock is stored once the save
    // succeeds.
    const VDLCloudVClock clock =
        cloud_vclock_increment(meta ? meta->vclock : VDLCloudVClock(), m_engine.config().device_guid());
    auto built = share_records(m_engine.config(), *snapshot, meta, clock, title);
    if (!built.ok()) {
        completion(built.error());
        return;
    }
    const ShareRecords records = built.value();
    // The root goes along even if the note was synced before, because the share hangs on it. Both
    // go to the private database, as only the owner makes a share.
    m_engine.transport()->modify_records(
        VDLCloudScope::private_db, {records.root, records.share}, {}, true,
        [weak = m_engine.weak_from_this(), zguid, records, snapshot = *snapshot, clock, read_up_to,
         completion](VDLCloudModifyResult result) {
            VDLCloudSync::on_queue(weak, [=](VDLCloudSync& engine) {
                const plat::CloudRecord& root = records.root;
                // The upload is over, whether it worked or not, so the staged file goes before any
                // of the returns below. The hash needed later is already held in records.
                cloud_remove_staged_assets({root});
                if (result.error) {
                    completion(*result.error);
                    return;
                }
                if (const auto error = result.record_errors.constFind(root.record_id);
                    error != result.record_errors.cend()) {
                    const plat::CloudError failure = *error;
                    // Another device saved the note first. The server's version is fetched and
                    // merged, but the share is not tried again here: the caller gets the failure
                    // and may ask once more.
                    if (failure.has_code(plat::CloudErrorCode::server_record_changed) && engine.transport())
                        engine.shares().refetch_shared_root(root.record_id);
                    completion(failure);
                    return;
                }
                const std::optional<plat::CloudRecord> share = saved_share(result);
                // The root had no error of its own, yet no share came back. An error on another
                // record explains it best; without one the general share_failed is reported.
                if (!share) {
                    completion(result.record_errors.isEmpty() ? sync_error(cloud_sync_error::share_failed)
                                                              : result.record_errors.first());
                    return;
                }
                // Starts from the root that was sent, in case the answer does not list it, and is
                // replaced by the server's copy when it does.
                plat::CloudRecord saved_root = root;
                for (const plat::CloudRecord& record : result.saved)
                    if (record.record_id == root.record_id)
                        saved_root = record;
                if (const auto store = engine.store())
                    record_created_share(*store, zguid, saved_root, *share, clock, snapshot, records.hash,
                                         read_up_to);
                // Recording the share may have removed pending changes, so the count is brought up
                // to date afterwards.
                engine.update_pending_count();
                QVRLogger::app_log().verbose(QStringLiteral("cloud shared ") + zguid);
                if (engine.transport())
                    completion(VDLCloudPreparedShare{*share, engine.transport()->container()});
                else
                    completion(sync_error(cloud_sync_error::not_started));
            });
        });
}

// Feeds the server's version of the note through the same conflict handling that a hand-over uses.
// The transport is used unchecked, so the caller must have made sure there is one.
void VDLCloudShares::refetch_shared_root(const plat::CloudRecordID& id) {
    m_engine.assert_on_queue();
    m_engine.transport()->fetch_records(
        VDLCloudScope::private_db, {id},
        [weak = m_engine.weak_from_this()](plat::CloudResult<VDLCloudFetchedRecords> fetched) {
            VDLCloudSync::on_queue(weak, [fetched](VDLCloudSync& engine) {
                VDLCloudHandOver::apply_conflict_records(engine.shared_from_this(), fetched,
                                                         VDLCloudScope::private_db, [fetched](QStringList) {
                                                             // The fetched files are removed only when the
                                                             // conflict records have been applied, since the
                                                             // records point to them by path.
                                                             if (fetched.ok())
                                                                 cloud_remove_file(fetched.value().assets);
                                                         });
            });
        });
}

// Sends the share record alone; the note's own record is not part of the save. The result reported
// is the share as the server returned it.
void VDLCloudShares::save_share(const QString& zguid, const plat::CloudRecord& share,
                                const VDLCloudShareCompletion& completion) {
    if (!m_engine.ready() || !m_engine.transport()) {
        completion(sync_error(cloud_sync_error::not_started));
        return;
    }
    const std::optional<VDLCloudRecordMeta> meta = m_engine.note_meta(zguid);
    // Only the owner manages who takes part; the server refuses anyone else too.
    if (!share.is_share() || !meta || meta->scope != VDLCloudScope::private_db ||
        meta->share_record_name != share.record_id.name) {
        // The name must match the share now recorded for the note. After share_stopped has cleared
        // it, a window still holding the old share is refused here instead of saving it again.
        completion(sync_error(cloud_sync_error::not_shared));
        return;
    }
    m_engine.transport()->modify_records(
        VDLCloudScope::private_db, {share}, {}, false,
        [weak = m_engine.weak_from_this(), zguid, id = share.record_id,
         completion](VDLCloudModifyResult result) {
            VDLCloudSync::on_queue(weak, [=](VDLCloudSync& e) {
                if (result.error) {
                    completion(*result.error);
                    return;
                }
                if (const auto error = result.record_errors.constFind(id);
                    error != result.record_errors.cend()) {
                    completion(*error);
                    return;
                }
                // The server's copy carries the new change tag and the current participants, so
                // that copy is recorded and handed back for the caller's next change.
                const std::optional<plat::CloudRecord> saved = saved_share(result);
                if (!saved || !e.transport()) {
                    completion(sync_error(cloud_sync_error::share_failed));
                    return;
                }
                e.shares().share_saved(zguid, *saved);
                completion(VDLCloudPreparedShare{*saved, e.transport()->container()});
            });
        });
}

void VDLCloudShares::stop_sharing(const QString& zguid,
                                  const std::function<void(std::optional<plat::CloudError>)>& completion) {
    if (!m_engine.ready() || !m_engine.transport()) {
        completion(sync_error(cloud_sync_error::not_started));
        return;
    }
    const std::optional<VDLCloudRecordMeta> meta = m_engine.note_meta(zguid);
    if (!meta || !meta->share_record_name) {
        completion(sync_error(cloud_sync_error::not_shared));
        return;
    }
    // The owner deletes the share; a participant deleting it leaves it.
    const plat::CloudRecordID id{*meta->share_record_name, {meta->zone.name, meta->zone.owner}};
    m_engine.transport()->modify_records(
        meta->scope, {}, {id}, false,
        [weak = m_engine.weak_from_this(), zguid, id, completion](VDLCloudModifyResult result) {
            VDLCloudSync::on_queue(weak, [=](VDLCloudSync& e) {
                // An error of the whole request comes first; otherwise the one held against this
                // share, if any. Both then pass the same test for a share already gone.
                std::optional<plat::CloudError> error = result.error;
                if (!error)
                    if (const auto it = result.record_errors.constFind(id); it != result.record_errors.cend())
                        error = *it;
                // A share that is gone already has stopped all the same.
                if (error && !error->has_code(plat::CloudErrorCode::unknown_item)) {
                    completion(error);
                    return;
                }
                // The local state is settled before the caller hears of success, so a caller that
                // looks at the note's metadata from the completion finds the owner's share name
                // already cleared.
                e.shares().share_stopped(zguid);
                completion(std::nullopt);
            });
        });
}

void VDLCloudShares::share_saved(const QString& zguid, const plat::CloudRecord& share) {
    m_engine.assert_on_queue();
    const auto store = m_engine.store();
    if (!store)
        return;
    store->mutate([&](VDLCloudState& state) {
        // Updates a known note only. If the note's entry went away while the save was under way,
        // none is made for it again.
        if (const auto it = state.notes.find(zguid); it != state.notes.end())
            it->second.share_record_name = share.record_id.name;
    });
    const qsizetype participants = share.share ? share.share->participants.size() : 0;
    QVRLogger::app_log().verbose(QStringLiteral("cloud share saved for ") + zguid + QStringLiteral(": ") +
                                 QString::number(participants) + QStringLiteral(" participants"));
}

void VDLCloudShares::share_stopped(const QString& zguid) {
    m_engine.assert_on_queue();
    const auto store = m_engine.store();
    const std::optional<VDLCloudRecordMeta> meta = m_engine.note_meta(zguid);
    if (!store || !meta)
        return;
    if (meta->scope == VDLCloudScope::shared_db) {
        // This user took part and left: the copy goes.
        VDLCloudApplier::delete_notes_locally(m_engine.shared_from_this(), {zguid}, false, [] {});
        return;
    }
    // For the owner just the share name goes; the note and the rest of its sync state stay, so it
    // continues to sync as a private note and can be shared anew.
    store->mutate([&](VDLCloudState& state) {
        if (const auto it = state.notes.find(zguid); it != state.notes.end())
            it->second.share_record_name.reset();
    });
    QVRLogger::app_log().verbose(QStringLiteral("cloud share stopped for ") + zguid);
}

// --- accepting shares

void VDLCloudShares::accept_pending_shares() {
    m_engine.assert_on_queue();
    if (!m_engine.ready())
        return;
    // The links' answers come later and call this method again, so what is sent below is only the
    // metadata already waiting.
    fetch_pending_share_links();
    if (m_pending_share_metadatas.isEmpty())
        return;
    // The list is emptied before sending, so a second call during the request cannot send the same
    // shares twice. accept_finished puts them back if the failure is a passing one.
    const auto metadatas = std::exchange(m_pending_share_metadatas, {});
    m_engine.transport()->accept_shares(metadatas, [weak = m_engine.weak_from_this(), metadatas](
                                                       plat::CloudResult<QList<plat::CloudRecord>> result) {
        VDLCloudSync::on_queue(weak, [metadatas, result = std::move(result)](VDLCloudSync& engine) {
            engine.shares().accept_finished(metadatas, result);
        });
    });
}

namespace {

// The answer to a link opened by the user, on the main queue.
void answer_link(const std::function<void(std::optional<QString>)>& answered,
                 const std::optional<QString>& text) {
    // The callback may be empty. Otherwise it is always posted and never called directly, so it
    // cannot run inside the call that opened the link.
    if (answered)
        plat::MainQueue::shared().async([answered, text] { answered(text); });
}

} // namespace

void VDLCloudShares::open_share_link(const QString& server_url,
                                     const std::function<void(std::optional<QString>)>& answered) {
    if (!m_engine.started() || !m_engine.transport() || !m_engine.config().sync_enabled()) {
        answer_link(answered, cloud_sync_error_text(cloud_sync_error::not_started));
        return;
    }
    // Until the account is known the server answers nothing: the link
    // waits with the accepting.
    m_pending_share_links.append({server_url, answered});
    // Does nothing while the engine is not ready: the link stays in the list, and
    // accept_pending_shares picks it up later.
    fetch_pending_share_links();
}

void VDLCloudShares::fetch_pending_share_links() {
    m_engine.assert_on_queue();
    if (!m_engine.ready() || m_pending_share_links.isEmpty())
        return;
    const QList<PendingShareLink> links = std::exchange(m_pending_share_links, {});
    // Shared by the answers of one batch, which may arrive in any order and on any thread. Each
    // link has its own slot, so the shares are queued in the order the links were opened.
    struct Gathered {
        std::mutex lock;
        qsizetype left = 0;
        QList<std::optional<plat::CloudShareMetadata>> metadatas;
    };
    auto gathered = std::make_shared<Gathered>();
    // The count and the slots are complete before the first request goes out. With three links,
    // left falls from 3 to 0 and only the third answer goes on; counting up while sending could
    // let an early answer pass for the last.
    gathered->left = links.size();
    gathered->metadatas.resize(links.size());
    const std::weak_ptr<VDLCloudSync> weak = m_engine.weak_from_this();
    for (qsizetype i = 0; i < links.size(); ++i) {
        const auto answered = links[i].answered;
        // The link is a secret: only what the server says about it is logged.
        m_engine.transport()->fetch_share_metadata(
            links[i].server_url,
            [weak, gathered, i, answered](plat::CloudResult<plat::CloudShareMetadata> got) {
                std::optional<QString> refused;
                if (!got.ok()) {
                    const plat::CloudError& error = got.error();
                    QVRLogger::app_log().error(QStringLiteral("cloud share link: ") + error.description);
                    // A link that does not exist and one not meant for this
                    // user look alike, so that a link tells nothing.
                    const bool by_server = error.has_code(plat::CloudErrorCode::unknown_item) ||
                                           error.has_code(plat::CloudErrorCode::permission_failure);
                    // Other failures, such as a lost connection, say nothing about the link itself
                    // and keep their own description.
                    refused = by_server ? cloud_share_link_refused_text() : error.description;
                } else if (got.value().participant_role == plat::CloudParticipantRole::owner) {
                    refused = cloud_share_link_own_text();
                } else if (got.value().participant_status == plat::CloudParticipantStatus::removed) {
                    refused = cloud_share_link_refused_text();
                }
                if (refused) {
                    if (const auto self = weak.lock())
                        self->publish(
                            [text = *refused](VDLCloudStatus& status) { status.last_error = text; });
                }
                // An empty answer means the link was good, not that the share is accepted yet:
                // accepting starts only when the whole batch has been answered.
                answer_link(answered, refused);
                bool last = false;
                {
                    std::lock_guard guard(gathered->lock);
                    if (!refused)
                        gathered->metadatas[i] = got.value();
                    // Refused links count down as well, otherwise one bad link would hold back the
                    // good ones. The slot is written under the same lock, so whoever reaches 0
                    // finds the slots filled and can read them without it.
                    last = --gathered->left == 0;
                }
                if (!last)
                    return;
                VDLCloudSync::on_queue(weak, [gathered](VDLCloudSync& engine) {
                    for (const auto& metadata : gathered->metadatas)
                        if (metadata)
                            engine.shares().accept_share_metadata_on_queue(*metadata);
                    // Called once after the loop, so the shares of the batch go out in a single
                    // request. It also takes up links opened in the meantime.
                    engine.shares().accept_pending_shares();
                });
            });
    }
}

void VDLCloudShares::queue_share_metadata(const plat::CloudShareMetadata& metadata) {
    m_engine.assert_on_queue();
    m_pending_share_metadatas.append(metadata);
    // Starts at once when the engine is ready; otherwise the metadata stays queued for the next
    // call.
    accept_pending_shares();
}

// Checks and queues one share but does not send it, which lets a caller queue several and then
// call accept_pending_shares once. Returns false when there is nothing to accept.
bool VDLCloudShares::accept_share_metadata_on_queue(const plat::CloudShareMetadata& metadata) {
    m_engine.assert_on_queue();
    if (metadata.container_id != m_engine.config().container_identifier()) {
        QVRLogger::app_log().warn(QStringLiteral("cloud share of another container (") +
                                  metadata.container_id + QStringLiteral(") ignored"));
        return false;
    }
    if (metadata.participant_role == plat::CloudParticipantRole::owner) {
        QVRLogger::app_log().verbose(
            QStringLiteral("cloud share link opened by its owner: nothing to accept"));
        return false;
    }
    m_pending_share_metadatas.append(metadata);
    return true;
}

void VDLCloudShares::accept_finished(const QList<plat::CloudShareMetadata>& sent,
                                     const plat::CloudResult<QList<plat::CloudRecord>>& result) {
    m_engine.assert_on_queue();
    if (result.ok()) {
        QVRLogger::app_log().verbose(QStringLiteral("cloud accepted ") +
                                     QString::number(result.value().size()) + QStringLiteral(" shares"));
        // Accepting only gives access; the notes themselves arrive with this pull.
        m_engine.cycles().queue_pull(VDLCloudScheduler::Reason::share_accepted);
        return;
    }
    const plat::CloudError& error = result.error();
    QVRLogger::app_log().error(QStringLiteral("cloud accept shares ") + error.description);
    m_engine.publish([text = error.description](VDLCloudStatus& status) { status.last_error = text; });
    if (!cloud_is_transient_error(error))
        return;
    // Only a passing failure puts the shares back in the list. After any other they are dropped,
    // since asking again would bring the same answer.
    m_pending_share_metadatas.append(sent);
    const std::optional<double> retry_after = cloud_retry_after(error);
    m_engine.scheduler()->back_off(retry_after);
    // Nothing else asks again before the account changes: the links are
    // tried once more when the back-off ends.
    const auto& until = m_engine.scheduler()->backoff_until();
    // The longer of the two waits counts. If the server asks for 30 seconds and the back-off has
    // 12 left, the wait is 30; with no server time and 45 left, it is 45. A back-off already past
    // gives a negative number, which the 0 replaces.
    const double wait =
        std::max(retry_after.value_or(0.0), until ? until->seconds_since(plat::Date::now()) : 0.0);
    // The weak reference keeps the timer from holding the engine alive. By then the list may have
    // grown, and whatever is in it is sent together.
    m_engine.queue()->after_seconds(wait, [weak = m_engine.weak_from_this()] {
        if (const auto self = weak.lock())
            self->shares().accept_pending_shares();
    });
}
