/*
 * Applies the per-record results of one push to the sync state. Confirmed saves and deletions
 * update metadata, tombstones and the pending list; errors are settled here, counted as failed
 * attempts or sorted into lists for the caller. Both paths consult what the push sent, so that a
 * confirmed item loses just the pending changes the push had read. Labels are kept in the state by
 * unique name but travel under a prefixed record name, so names are translated between the two
 * forms throughout.
 */
#include "Vardelle/Sync/VDLCloudPushResults.h"

#include "Platform/Cloud/CloudEncoding.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudRecords.h"

#include <QSet>

namespace {

// Tells a label from a note where just a record name is at hand, as with deletions and errors. It
// must stay equal to the prefix that cloud_label_record puts before the unique name.
const QString kLabelPrefix = QStringLiteral("label:");

VDLCloudRecordMeta new_meta(const plat::CloudRecordID& id, VDLCloudScope scope) {
    VDLCloudRecordMeta meta;
    meta.record_name = id.name;
    meta.zone = {id.zone.name, id.zone.owner};
    meta.scope = scope;
    meta.is_owner = true;
    return meta;
}

// Shared notes have a signature of their own, and cloud_note_record_fields writes fewer fields for
// them. Storing the wrong one would make later comparisons meaningless.
QString note_signature(const VDLCloudNoteSnapshot& snapshot, VDLCloudScope scope) {
    return scope == VDLCloudScope::shared_db ? snapshot.shared_signature() : snapshot.signature();
}

bool has_pending(const VDLCloudState& state, VDLCloudEntity entity, const QString& identifier,
                 std::optional<VDLCloudPendingKind> kind = std::nullopt) {
    return std::any_of(state.pending.cbegin(), state.pending.cend(), [&](const VDLCloudPendingChange& c) {
        return c.entity == entity && c.identifier == identifier && (!kind || c.kind == *kind);
    });
}

// Unlike remove_pending_read, this also drops changes queued after the push read the state. It is
// for items whose record is gone from the server and which this device was deleting or leaving.
void remove_all_pending(VDLCloudState& state, VDLCloudEntity entity, const QString& identifier) {
    state.pending.removeIf(
        [&](const VDLCloudPendingChange& c) { return c.entity == entity && c.identifier == identifier; });
}

// A changed label on the server: adopt its system fields, and when its
// content is what this device has, what was sent counts as synced.
void settle_label_conflict(VDLCloudState& state, const QString& name, const plat::CloudRecord& server,
                           const VDLCloudPushSent& sent) {
    const auto remote = VDLCloudRemoteLabel::read(server);
    if (!remote) {
        QVRLogger::app_log().warn(QStringLiteral("cloud push ") + name +
                                  QStringLiteral(": server record changed without a record"));
        return;
    }
    const QString u = remote->unique_name;
    const auto local = sent.labels.constFind(u);
    // A label this push didn't send has no local snapshot and counts as different, so its pending
    // change stays.
    const bool same = local != sent.labels.cend() && local->signature() == remote->signature();
    const auto it = state.labels.find(u);
    VDLCloudRecordMeta meta =
        it != state.labels.end() ? it->second : new_meta(server.record_id, VDLCloudScope::private_db);
    // Adopted even when the contents differ: the pending change then stays, and the next save is
    // built on the server's current version by way of these fields.
    meta.system_fields = plat::cloud_encode_system_fields(server);
    if (same) {
        meta.synced_signature = remote->signature();
        VDLCloudPushResults::remove_pending_read(state, VDLCloudEntity::label, u, sent);
    }
    state.labels[u] = meta;
}

} // namespace

QString VDLCloudPushResults::record_name(const VDLCloudPendingChange& change) {
    return change.entity == VDLCloudEntity::label ? kLabelPrefix + change.identifier : change.identifier;
}

void VDLCloudPushResults::remove_pending_read(VDLCloudState& state, VDLCloudEntity entity,
                                              const QString& identifier, const VDLCloudPushSent& sent) {
    // With `read_up_to` at 7, a change stamped 7 is removed and one stamped 8 stays for the next
    // push.
    state.pending.removeIf([&](const VDLCloudPendingChange& c) {
        return c.entity == entity && c.identifier == identifier && sent.was_read(c);
    });
}

// Works in two steps: the saved and deleted records update the metadata and collect their
// identifiers, then one pass over the pending list drops the matching changes. Notes and labels
// are collected apart, because the same identifier under the other entity must not be settled.
void VDLCloudPushResults::record_push_successes(VDLCloudState& state, const VDLCloudModifyResult& result,
                                                VDLCloudScope scope, const VDLCloudPushSent& sent,
                                                plat::Date now) {
    // The confirmed items' pending changes, removed in one pass at the end:
    // a batch confirms up to 50 of a list that may hold thousands.
    QSet<QString> notes;
    QSet<QString> labels;
    for (const plat::CloudRecord& record : result.saved) {
        const QString& n = record.record_id.name;
        if (record.record_type == QLatin1String("Note")) {
            const auto it = state.notes.find(n);
            VDLCloudRecordMeta meta =
                it != state.notes.end() ? it->second : new_meta(record.record_id, scope);
            // The fields the server returned replace the older ones, so the next save starts from
            // the version just written.
            meta.system_fields = plat::cloud_encode_system_fields(record);
            if (const auto clock = sent.vclocks.find(n); clock != sent.vclocks.end())
                meta.vclock = clock->second;
            const auto snapshot = sent.notes.constFind(n);
            const bool known = snapshot != sent.notes.cend();
            // Without a sent snapshot the synced date and signature are cleared, since nothing
            // shows what content the server now holds. The clock and file hash differ: they keep
            // their earlier values when the push has none for the note.
            meta.synced_modified = known ? snapshot->update_date : std::nullopt;
            meta.synced_signature = known ? std::optional(note_signature(*snapshot, scope)) : std::nullopt;
            if (const auto hash = sent.hashes.find(n); hash != sent.hashes.end())
                meta.synced_file_hash = hash->second;
            // A saved record without a share leaves the stored share name as it was.
            if (record.system.share)
                meta.share_record_name = record.system.share->name;
            state.notes[n] = meta;
            notes.insert(n);
        } else if (record.record_type == QLatin1String("Label")) {
            // The state is keyed by this field, not by the record name. A label record without it
            // can't be matched, so its metadata and pending change are left alone.
            const auto u = record.get<QString>(QStringLiteral("unique_name"));
            if (!u || u->isEmpty())
                continue;
            const auto it = state.labels.find(*u);
            VDLCloudRecordMeta meta =
                it != state.labels.end() ? it->second : new_meta(record.record_id, scope);
            meta.system_fields = plat::cloud_encode_system_fields(record);
            const auto snapshot = sent.labels.constFind(*u);
            meta.synced_signature =
                snapshot != sent.labels.cend() ? std::optional(snapshot->signature()) : std::nullopt;
            state.labels[*u] = meta;
            labels.insert(*u);
        }
    }
    for (const plat::CloudRecordID& id : result.deleted) {
        const QString& n = id.name;
        // Checked first, because a shared note is left by deleting its share record, whose name
        // differs from the zguid. Falling through to the last branch would put a tombstone under
        // the share's name and keep the note's metadata. Leaving sets no tombstone.
        if (const auto left = sent.leaving.constFind(n); left != sent.leaving.cend()) {
            state.notes.erase(*left);
            notes.insert(*left);
        } else if (n.startsWith(kLabelPrefix)) {
            // "label:work" becomes "work", the key used in the state.
            const QString u = n.mid(kLabelPrefix.size());
            state.labels.erase(u);
            labels.insert(u);
        } else {
            state.notes.erase(n);
            state.tombstones[n] = now;
            notes.insert(n);
        }
    }
    // Being confirmed is not enough: a change queued while the push was under way has a higher
    // stamp and must survive, or its edit would not be sent.
    state.pending.removeIf([&](const VDLCloudPendingChange& c) {
        return (c.entity == VDLCloudEntity::note ? notes : labels).contains(c.identifier) && sent.was_read(c);
    });
    // An empty result confirms nothing, so the time of the last sync stands.
    if (!result.saved.isEmpty() || !result.deleted.isEmpty())
        state.last_sync = now;
}

// Finds the first pending change that goes by this record name and raises its count. A name
// without a pending change returns false, so it is not reported as given up.
bool VDLCloudPushResults::count_push_failure(VDLCloudState& state, const QString& record_name) {
    for (VDLCloudPendingChange& change : state.pending) {
        // Labels arrive with their prefix and notes without, so both forms are compared.
        if (change.identifier != record_name && kLabelPrefix + change.identifier != record_name)
            continue;
        ++change.attempts;
        // The eighth failure returns false and the ninth true. A change tried again after that
        // returns true at each further failure, as its count is not reset here.
        if (change.attempts < give_up_attempts)
            return false;
        // Kept, not removed: the note or label is still not on the server,
        // and the status says so until a new change or a manual sync.
        QVRLogger::app_log().error(QStringLiteral("cloud push %1: giving up after %2 attempts")
                                       .arg(record_name)
                                       .arg(change.attempts));
        return true;
    }
    return false;
}

void VDLCloudPushResults::forget_missing_label(VDLCloudState& state, const QString& unique_name) {
    // A label waiting to be deleted has reached its goal when the server doesn't know it, so its
    // metadata and pending changes go. Otherwise the label still exists here and must be uploaded
    // again.
    if (has_pending(state, VDLCloudEntity::label, unique_name, VDLCloudPendingKind::delete_)) {
        state.labels.erase(unique_name);
        remove_all_pending(state, VDLCloudEntity::label, unique_name);
    } else if (const auto it = state.labels.find(unique_name); it != state.labels.end()) {
        it->second.system_fields.reset(); // saved as a new record next time
    }
}

void VDLCloudPushResults::forget_missing_note(VDLCloudState& state, const QString& zguid, plat::Date now) {
    // Same choice as for labels, but a finished deletion also leaves a tombstone, as a confirmed
    // one does in record_push_successes.
    if (has_pending(state, VDLCloudEntity::note, zguid, VDLCloudPendingKind::delete_)) {
        state.notes.erase(zguid);
        state.tombstones[zguid] = now;
        remove_all_pending(state, VDLCloudEntity::note, zguid);
    } else if (const auto it = state.notes.find(zguid); it != state.notes.end()) {
        // base_record starts a new record when these fields are absent. The pending change stays,
        // so the note is still due to be sent.
        it->second.system_fields.reset();
    }
}

// Each error takes one route: noted as transient, settled in the state, handed back in a list or
// flag, or passed to `fail`. Just the last of these uses up an attempt, so which route a code
// takes decides whether it can lead to giving up.
VDLCloudRecordErrors
VDLCloudPushResults::settle_record_errors(VDLCloudState& state,
                                          const QMap<plat::CloudRecordID, plat::CloudError>& errors,
                                          VDLCloudScope scope, const VDLCloudPushSent& sent, plat::Date now) {
    using Code = plat::CloudErrorCode;
    VDLCloudRecordErrors out;
    const auto fail = [&](const QString& n, const plat::CloudError& error) {
        QVRLogger::app_log().error(QStringLiteral("cloud push ") + n + QStringLiteral(": ") +
                                   error.description);
        if (count_push_failure(state, n))
            out.given_up.append(n);
    };
    // Many records of one zone can report the same loss, and the caller should handle the zone
    // once.
    const auto lose_zone = [&](const plat::CloudZoneID& zone) {
        if (!out.lost_zones.contains(zone))
            out.lost_zones.append(zone);
    };
    for (auto entry = errors.cbegin(); entry != errors.cend(); ++entry) {
        const plat::CloudRecordID& id = entry.key();
        const plat::CloudError& error = entry.value();
        const QString& n = id.name;
        // No attempt is counted here, so a long outage can't use up the nine attempts of changes
        // that have nothing wrong with them.
        if (cloud_is_transient_error(error)) {
            if (!out.transient)
                out.transient = error;
            // Waits of 3, 30 and 10 seconds leave 30, so that the retry doesn't come too early for
            // one of the records.
            if (const auto after = cloud_retry_after(error);
                after && (!out.retry_after || *after > *out.retry_after))
                out.retry_after = after;
            continue;
        }
        const auto cloud = cloud_ck_error(error);
        // Without a cloud error there is no code to switch on, so it counts as a plain failure.
        if (!cloud) {
            fail(n, error);
            continue;
        }
        switch (cloud->code) {
        case int(Code::asset_file_not_found):
        case int(Code::asset_file_modified):
        case int(Code::batch_request_failed):
            // These ask for another push without counting an attempt. A failed batch in particular
            // says that another item sank the request, not that this record is bad.
            out.retry = true;
            break;
        case int(Code::permission_failure):
            // Being refused a write marks a shared note as read-only. For a label, a share being
            // left or anything in the private database that reading doesn't apply, so it counts as
            // a failure.
            if (scope == VDLCloudScope::shared_db && !n.startsWith(kLabelPrefix) && !sent.leaving.contains(n))
                out.read_only.append(id);
            else
                fail(n, error);
            break;
        case int(Code::server_record_changed):
            // Without the server's record (it can't be read) there is
            // nothing to settle against: a failure, given up on in time.
            if (!cloud->server_record)
                fail(n, error);
            else if (cloud->server_record->record_type == QLatin1String("Note"))
                out.conflicts.append(id);
            else
                settle_label_conflict(state, n, *cloud->server_record, sent);
            break;
        case int(Code::unknown_item):
            if (n.startsWith(kLabelPrefix)) {
                forget_missing_label(state, n.mid(kLabelPrefix.size()));
            } else if (const auto left = sent.leaving.constFind(n); left != sent.leaving.cend()) {
                state.notes.erase(*left); // the share was gone already
                // The note is no longer available here, so edits queued since the push have
                // nowhere to go and are dropped too.
                remove_all_pending(state, VDLCloudEntity::note, *left);
            } else {
                forget_missing_note(state, n, now);
            }
            break;
        case int(Code::zone_not_found):
            lose_zone(id.zone);
            break;
        case int(Code::limit_exceeded):
            out.too_large.append(id);
            break;
        case int(Code::user_deleted_zone):
            // A deleted zone in the private database gets its own flag, so the caller can tell it
            // from a zone that was merely not found; in the shared database both end up in the
            // same list.
            if (scope == VDLCloudScope::private_db)
                out.private_zone_deleted = true;
            else
                lose_zone(id.zone);
            break;
        default:
            // Codes without a case of their own use up an attempt, so an error that keeps coming
            // back is given up in the end.
            fail(n, error);
            break;
        }
    }
    return out;
}
