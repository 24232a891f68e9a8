#include "Vardelle/Sync/VDLCloudApplier.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Cloud/CloudEncoding.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudConflicts.h"
#include "Vardelle/Sync/VDLCloudCycles.h"
#include "Vardelle/Sync/VDLCloudInstaller.h"
#include "Vardelle/Sync/VDLCloudLocalFiles.h"
#include "Vardelle/Sync/VDLCloudSharing.h"
#include "Vardelle/Sync/VDLCloudStore.h"
#include "Vardelle/Sync/VDLCloudStoreUpdates.h"
#include "Vardelle/Sync/VDLCloudSync.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace {

const QString kApplierNoteType = QStringLiteral("Note");
const QString kApplierLabelType = QStringLiteral("Label");
const QString kApplierLabelPrefix = QStringLiteral("label:");
const char* const kSetAsideNotice = "Set aside, unreadable on the sync server: %@";

VDLCloudZoneRef applier_zone_ref(const plat::CloudZoneID& zone) {
    return {zone.name, zone.owner};
}

QString applier_zone_text(const plat::CloudZoneID& zone) {
    return zone.name + QLatin1Char('/') + zone.owner;
}

// Whether a change of the note or label waits in the list: of `kind`, or
// of any kind without one.
bool applier_has_pending(const VDLCloudState& state, VDLCloudEntity entity, const QString& identifier,
                         std::optional<VDLCloudPendingKind> kind = std::nullopt) {
    return std::any_of(state.pending.cbegin(), state.pending.cend(),
                       [&](const VDLCloudPendingChange& change) {
                           return change.entity == entity && change.identifier == identifier &&
                                  (!kind || change.kind == *kind);
                       });
}

// The labels of one batch: their signatures first, then one transaction,
// then what the server holds. `done(applied)` runs on the sync queue.
void applier_apply_labels(const std::shared_ptr<VDLCloudSync>& engine, QList<VDLCloudRemoteLabel> labels,
                          std::function<void(bool)> done) {
    const auto store = engine->store();
    const auto stack = engine->stack();
    const std::weak_ptr<VDLCloudSync> weak = engine;
    // A label changed here since it last synced (a pending change, or a
    // deletion deferred until a cycle ends) is not overwritten by a record
    // that holds nothing new, such as the echo of its own upload: an edit
    // made while that upload was on its way, or a deletion, goes up instead.
    // A record another device changed since is applied, and then wins over
    // the local change.
    if (store)
        store->read([&](const VDLCloudState& state) {
            labels.removeIf([&](const VDLCloudRemoteLabel& label) {
                const auto meta = state.labels.find(label.unique_name);
                if (meta == state.labels.end() || meta->second.synced_signature != label.signature())
                    return false;
                return state.deferred_label_deletes.contains(label.unique_name) ||
                       applier_has_pending(state, VDLCloudEntity::label, label.unique_name);
            });
            return 0;
        });
    if (labels.isEmpty() || !store || !stack) {
        VDLCloudSync::on_queue(weak, [done](const std::shared_ptr<VDLCloudSync>&) { done(true); });
        return;
    }
    const auto meta_of = [](VDLCloudState& state, const VDLCloudRemoteLabel& label) -> VDLCloudRecordMeta& {
        auto it = state.labels.find(label.unique_name);
        if (it == state.labels.end())
            it = state.labels
                     .emplace(label.unique_name,
                              VDLCloudInstaller::new_meta(label.record, VDLCloudScope::private_db))
                     .first;
        return it->second;
    };
    // Written before the transaction so that the store's own change reports
    // of these labels are recognised as echoes, not local edits.
    store->mutate([&](VDLCloudState& state) {
        for (const auto& label : labels)
            meta_of(state, label).synced_signature = label.signature();
    });
    stack->perform(
        [labels](plat::Transaction& t) -> plat::Result<void> {
            for (const auto& label : labels)
                if (auto applied = cloud_apply_remote_label(label, t); !applied)
                    return applied.error();
            return {};
        },
        [weak, store, labels, meta_of, done] {
            VDLCloudSync::on_queue(
                weak, [store, labels, meta_of, done](const std::shared_ptr<VDLCloudSync>&) {
                    store->mutate([&](VDLCloudState& state) {
                        for (const auto& label : labels) {
                            VDLCloudRecordMeta& meta = meta_of(state, label);
                            meta.system_fields = plat::cloud_encode_system_fields(label.record);
                            meta.synced_modified = label.modified;
                            meta.synced_signature = label.signature();
                            state.pending.removeIf([&](const VDLCloudPendingChange& change) {
                                return change.entity == VDLCloudEntity::label &&
                                       change.identifier == label.unique_name;
                            });
                        }
                    });
                    done(true);
                });
        },
        [weak, done](const plat::Error& error) {
            QVRLogger::app_log().error(QStringLiteral("cloud apply labels ") + error.description);
            VDLCloudSync::on_queue(weak, [done](const std::shared_ptr<VDLCloudSync>&) { done(false); });
        });
}

// Notes of one apply_notes run, applied in order.
struct ApplierRun {
    struct Item {
        VDLCloudRemoteNote note;
        bool singly = false; // not to be tried in a chunk (again)
    };
    QList<Item> items;
    QList<VDLCloudRemoteNote> failed;
    qsizetype next = 0;
    VDLCloudScope scope = VDLCloudScope::private_db;
    std::function<void(QList<VDLCloudRemoteNote>)> completion;
    std::function<void(const std::shared_ptr<VDLCloudSync>&)> step;

    // Puts `notes` next in line, each to be applied on its own.
    void insert_singly(const QList<VDLCloudRemoteNote>& notes) {
        for (qsizetype i = notes.size(); i-- > 0;)
            items.insert(next, Item{notes[i], true});
    }
};

// Notes this device neither synced nor deleted, installed together: one
// store transaction and one flush of their documents per chunk instead of
// one per note. Small enough that the main thread's list monitors place a
// chunk's notes (and the lists they join) one by one: past 32 changed
// records they fetch their whole lists again, a turn that grows with every
// note the store holds.
constexpr qsizetype kNewNotesChunk = 24;

// The new notes next in line, up to a chunk; none when the next one is not
// new (it then goes on its own).
QList<VDLCloudRemoteNote> applier_new_notes_chunk(const VDLCloudSync& engine, const ApplierRun& run) {
    const auto store = engine.store();
    QList<VDLCloudRemoteNote> chunk;
    if (!store)
        return chunk;
    store->read([&](const VDLCloudState& state) {
        QSet<QString> deleted_here;
        for (const VDLCloudPendingChange& change : state.pending)
            if (change.entity == VDLCloudEntity::note && change.kind == VDLCloudPendingKind::delete_)
                deleted_here.insert(change.identifier);
        QSet<QString> taken;
        for (qsizetype i = run.next; i < run.items.size() && chunk.size() < kNewNotesChunk; ++i) {
            const auto& [note, singly] = run.items[i];
            if (singly || taken.contains(note.guid) || deleted_here.contains(note.guid) ||
                state.notes.count(note.guid) > 0)
                break;
            taken.insert(note.guid);
            chunk.append(note);
        }
        return 0;
    });
    return chunk;
}

} // namespace

bool VDLCloudApplier::meta_matches(const VDLCloudRecordMeta& meta, VDLCloudScope scope,
                                   const plat::CloudZoneID& zone) {
    return meta.scope == scope && meta.zone == applier_zone_ref(zone);
}

QList<VDLCloudRemoteNote>
VDLCloudApplier::remote_notes_by_record(const QMap<plat::CloudRecordID, plat::CloudRecord>& records,
                                        const QMap<plat::CloudRecordID, QString>& assets) {
    QList<VDLCloudRemoteNote> notes;
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        const auto asset = assets.constFind(it.key());
        if (auto note = VDLCloudRemoteNote::read(
                it.value(), asset != assets.cend() ? std::optional<QString>(*asset) : std::nullopt))
            notes.append(std::move(*note));
    }
    return notes;
}

namespace {

// Tells the open sharing windows that the shares of the batch changed.
void applier_announce_shares(const VDLCloudZoneChanges& batch) {
    for (const plat::CloudRecord& record : batch.changed)
        if (record.is_share())
            plat::MainQueue::shared().async([name = record.record_id.name] {
                plat::NotificationCenter::shared().post(VDLCloudShareChangedNotification, plat::Value(name));
            });
}

// Forgets the labels and shares the batch deleted; returns the notes it
// deleted, those whose records match what this device knows of them.
QStringList applier_forget_deleted(VDLCloudStore& store, const VDLCloudZoneChanges& batch,
                                   VDLCloudScope scope) {
    QStringList notes;
    for (const VDLCloudDeletedRecord& deleted : batch.deleted) {
        const QString& name = deleted.record_id.name;
        if (deleted.record_type == kApplierNoteType) {
            // Only the note this record is known to be may go: never a note
            // of another database or zone that happens to bear the name.
            const bool matches = store.read([&](const VDLCloudState& state) {
                const auto it = state.notes.find(name);
                if (it == state.notes.end())
                    return scope == VDLCloudScope::private_db;
                return VDLCloudApplier::meta_matches(it->second, scope, deleted.record_id.zone);
            });
            if (matches)
                notes.append(name);
            else
                QVRLogger::app_log().warn(QStringLiteral("cloud: deletion of ") + name +
                                          QStringLiteral(" in ") + applier_zone_text(deleted.record_id.zone) +
                                          QStringLiteral(" does not match the note's record, ignored"));
        } else if (deleted.record_type == kApplierLabelType) {
            if (scope != VDLCloudScope::private_db)
                continue;
            const QString unique =
                name.startsWith(kApplierLabelPrefix) ? name.mid(kApplierLabelPrefix.size()) : name;
            store.mutate([&](VDLCloudState& state) { state.labels.erase(unique); });
        } else if (deleted.record_type == plat::cloud_share_record_type) {
            store.mutate([&](VDLCloudState& state) {
                for (auto& [zguid, meta] : state.notes)
                    if (meta.share_record_name == name)
                        meta.share_record_name.reset();
            });
        }
    }
    return notes;
}

// The notes of `zguids` as the store holds them now. Main thread.
QHash<QString, VDLCloudNoteSnapshot> applier_read_notes(const std::shared_ptr<plat::DataStack>& stack,
                                                        const QStringList& zguids) {
    QHash<QString, VDLCloudNoteSnapshot> local;
    for (const QString& zguid : zguids) {
        auto note = stack ? VDLNoteUtility::fetch_note(zguid, stack->main_context())
                          : plat::Result<std::shared_ptr<VDLNote>>(nullptr);
        if (note && note.value())
            if (auto snapshot = VDLCloudNoteSnapshot::make(*note.value()))
                local.insert(zguid, *snapshot);
    }
    return local;
}

// Of the notes deleted elsewhere, those edited here stay and go up again as
// new records; returns the others, which go.
QStringList applier_keep_edited(const VDLCloudConfig& config, VDLCloudStore& store, const QStringList& zguids,
                                const QHash<QString, VDLCloudNoteSnapshot>& local, VDLCloudScope scope) {
    QStringList kept;
    QStringList doomed;
    store.read([&](const VDLCloudState& state) {
        for (const QString& zguid : zguids) {
            const auto meta = state.notes.find(zguid);
            const auto snapshot = local.constFind(zguid);
            // Only an edit made here keeps the note: a pending upsert of a
            // note that is as it was synced is no edit. The catch-up of a
            // start queues every note touched shortly before the last
            // watched moment, the sync's own installs included, for the
            // push to check.
            if (scope == VDLCloudScope::private_db && snapshot != local.cend() &&
                applier_has_pending(state, VDLCloudEntity::note, zguid, VDLCloudPendingKind::upsert) &&
                (meta == state.notes.end() ||
                 VDLCloudConflictResolver::changed_since_sync(config, meta->second, *snapshot)
                     .value_or(true)))
                kept.append(zguid);
            else
                doomed.append(zguid);
        }
        return 0;
    });
    if (!kept.isEmpty()) {
        store.mutate([&](VDLCloudState& state) {
            for (const QString& zguid : kept)
                if (auto it = state.notes.find(zguid); it != state.notes.end())
                    it->second.system_fields.reset();
        });
        QVRLogger::app_log().warn(
            QStringLiteral("cloud: %1 notes deleted elsewhere keep their local edits and are uploaded again")
                .arg(kept.size()));
    }
    return doomed;
}

} // namespace

void VDLCloudApplier::apply_zone_changes(const std::shared_ptr<VDLCloudSync>& engine,
                                         const VDLCloudZoneChanges& batch, VDLCloudScope scope,
                                         Done completion) {
    const auto store = engine->store();
    if (!store) {
        cloud_remove_file(batch.assets);
        completion();
        return;
    }
    applier_announce_shares(batch);
    const QStringList deleted = applier_forget_deleted(*store, batch, scope);
    const std::weak_ptr<VDLCloudSync> weak = engine;
    const auto changed = [weak, batch, scope, completion] {
        VDLCloudSync::on_queue(weak, [batch, scope, completion](const std::shared_ptr<VDLCloudSync>& self) {
            apply_changed_records(self, batch, scope, [batch, completion] {
                cloud_remove_file(batch.assets);
                completion();
            });
        });
    };
    if (deleted.isEmpty()) {
        changed();
        return;
    }
    // Open editors save first, so typing not yet saved becomes a pending
    // upsert that keeps the note, instead of being lost with it. The notes
    // are read once they have.
    const auto stack = engine->stack();
    VDLCloudInstaller::save_open_editors(engine, deleted, [weak, stack, deleted, scope, changed] {
        VDLCloudSync::on_queue(weak, [deleted, scope, changed, local = applier_read_notes(stack, deleted)](
                                         const std::shared_ptr<VDLCloudSync>& self) {
            const auto store = self->store();
            if (!store) {
                changed();
                return;
            }
            const QStringList doomed = applier_keep_edited(self->config(), *store, deleted, local, scope);
            if (doomed.isEmpty()) {
                changed();
                return;
            }
            delete_notes_locally(self, doomed, true, changed);
        });
    });
}

void VDLCloudApplier::apply_changed_records(const std::shared_ptr<VDLCloudSync>& engine,
                                            const VDLCloudZoneChanges& batch, VDLCloudScope scope,
                                            Done completion) {
    // One record per ID: a later copy replaces an earlier one in its place.
    QList<plat::CloudRecord> unique;
    QHash<plat::CloudRecordID, qsizetype> position;
    for (const plat::CloudRecord& record : batch.changed) {
        const auto it = position.constFind(record.record_id);
        if (it != position.cend()) {
            unique[*it] = record;
            continue;
        }
        position.insert(record.record_id, unique.size());
        unique.append(record);
    }
    QList<VDLCloudRemoteLabel> labels;
    QList<VDLCloudRemoteNote> notes;
    for (const plat::CloudRecord& record : unique) {
        if (auto label = VDLCloudRemoteLabel::read(record)) {
            // Tags and colours are the user's own: another user's zone has no say.
            if (scope == VDLCloudScope::private_db)
                labels.append(std::move(*label));
            continue;
        }
        const auto asset = batch.assets.constFind(record.record_id);
        if (auto note = VDLCloudRemoteNote::read(
                record, asset != batch.assets.cend() ? std::optional<QString>(*asset) : std::nullopt))
            notes.append(std::move(*note));
    }
    apply_records(engine, labels, notes, batch.failed, scope, std::move(completion));
}

void VDLCloudApplier::apply_records(const std::shared_ptr<VDLCloudSync>& engine,
                                    const QList<VDLCloudRemoteLabel>& labels,
                                    const QList<VDLCloudRemoteNote>& notes,
                                    const QList<plat::CloudRecordID>& failed, VDLCloudScope scope,
                                    Done completion) {
    const std::weak_ptr<VDLCloudSync> weak = engine;
    applier_apply_labels(
        engine, labels, [weak, labels, notes, failed, scope, completion](bool labels_applied) {
            const auto self = weak.lock();
            if (!self)
                return;
            apply_notes(self, notes, scope,
                        [weak, labels, notes, failed, scope, completion,
                         labels_applied](QList<VDLCloudRemoteNote> bad) {
                            VDLCloudSync::on_queue(weak, [=](const std::shared_ptr<VDLCloudSync>& engine) {
                                QList<plat::CloudRecordID> failed_ids;
                                for (const auto& note : bad)
                                    failed_ids.append(note.record.record_id);
                                failed_ids += failed;
                                QList<plat::CloudRecordID> applied_ids;
                                for (const auto& label : labels) {
                                    applied_ids.append(label.record.record_id);
                                    if (!labels_applied)
                                        failed_ids.append(label.record.record_id);
                                }
                                for (const auto& note : notes)
                                    applied_ids.append(note.record.record_id);
                                report_set_aside(engine,
                                                 update_refetch_queue(engine, applied_ids, failed_ids, scope),
                                                 completion);
                            });
                        });
        });
}

void VDLCloudApplier::apply_notes(const std::shared_ptr<VDLCloudSync>& engine,
                                  const QList<VDLCloudRemoteNote>& notes, VDLCloudScope scope,
                                  std::function<void(QList<VDLCloudRemoteNote>)> completion) {
    auto run = std::make_shared<ApplierRun>();
    run->scope = scope;
    run->completion = std::move(completion);
    for (const auto& note : notes)
        run->items.append({note, false});
    const std::weak_ptr<VDLCloudSync> weak = engine;
    const std::weak_ptr<ApplierRun> weak_run = run;
    const auto go_on = [weak](const std::shared_ptr<ApplierRun>& run) {
        VDLCloudSync::on_queue(weak, [run](const std::shared_ptr<VDLCloudSync>& engine) {
            if (run->step)
                run->step(engine);
        });
    };
    // Exactly one note, or one chunk of new notes, is between editors,
    // decision and install at a time.
    run->step = [weak, weak_run, go_on](const std::shared_ptr<VDLCloudSync>& self) {
        const auto run = weak_run.lock();
        if (!run)
            return;
        if (run->next >= run->items.size()) {
            auto done = std::move(run->completion);
            auto failed = std::move(run->failed);
            run->step = nullptr;
            done(std::move(failed));
            return;
        }
        const QList<VDLCloudRemoteNote> chunk = applier_new_notes_chunk(*self, *run);
        if (chunk.isEmpty()) {
            const VDLCloudRemoteNote remote = run->items[run->next++].note;
            apply_remote_note(self, remote, run->scope, [run, remote, go_on](bool applied) {
                if (!applied)
                    run->failed.append(remote);
                go_on(run);
            });
            return;
        }
        run->next += chunk.size();
        QStringList zguids;
        for (const auto& note : chunk)
            zguids.append(note.guid);
        VDLCloudInstaller::save_open_editors_stored(
            self, zguids, [weak, run, chunk, go_on](std::optional<QSet<QString>> stored) {
                VDLCloudSync::on_queue(
                    weak, [run, chunk, stored, go_on](const std::shared_ptr<VDLCloudSync>& engine) {
                        // A note the store holds (all of them when that could not
                        // be read) runs the whole decision on its own.
                        QList<VDLCloudRemoteNote> fresh;
                        QList<VDLCloudRemoteNote> known;
                        for (const auto& note : chunk)
                            (stored && !stored->contains(note.guid) ? fresh : known).append(note);
                        run->insert_singly(known);
                        VDLCloudInstaller::install_new_notes(
                            engine, fresh, run->scope,
                            [run, go_on](QList<VDLCloudRemoteNote> failed, QList<VDLCloudRemoteNote> singly) {
                                run->failed.append(failed);
                                run->insert_singly(singly);
                                go_on(run);
                            });
                    });
            });
    };
    VDLCloudSync::on_queue(weak, [run](const std::shared_ptr<VDLCloudSync>& self) { run->step(self); });
}

void VDLCloudApplier::apply_remote_note(const std::shared_ptr<VDLCloudSync>& engine,
                                        const VDLCloudRemoteNote& remote, VDLCloudScope scope,
                                        std::function<void(bool)> completion) {
    const auto store = engine->store();
    if (!store) {
        completion(true);
        return;
    }
    const QString& zguid = remote.guid;
    enum class Gate { go, deleted_here, foreign, unknown };
    const Gate gate = store->read([&](const VDLCloudState& state) {
        if (applier_has_pending(state, VDLCloudEntity::note, zguid, VDLCloudPendingKind::delete_))
            return Gate::deleted_here;
        const auto it = state.notes.find(zguid);
        if (it == state.notes.end())
            return Gate::unknown;
        return meta_matches(it->second, scope, remote.record.record_id.zone) ? Gate::go : Gate::foreign;
    });
    const auto refuse = [zguid, zone = remote.record.record_id.zone] {
        QVRLogger::app_log().warn(QStringLiteral("cloud: ") + zguid + QStringLiteral(" of ") +
                                  applier_zone_text(zone) +
                                  QStringLiteral(" does not match the note's record, ignored"));
    };
    if (gate == Gate::deleted_here) {
        completion(true);
        return;
    }
    if (gate == Gate::foreign) {
        refuse();
        completion(true);
        return;
    }
    const bool unknown_shared = gate == Gate::unknown && scope == VDLCloudScope::shared_db;
    // Taken before the editors save and the note is read: the changes
    // stamped up to here are in what the decision sees.
    const std::uint64_t read_up_to = store->last_stamp();
    const std::weak_ptr<VDLCloudSync> weak = engine;
    VDLCloudInstaller::save_open_editors(
        engine, zguid,
        [weak, remote, scope, unknown_shared, refuse, read_up_to,
         completion](std::optional<VDLCloudNoteSnapshot> local) {
            VDLCloudSync::on_queue(weak, [=](const std::shared_ptr<VDLCloudSync>& self) {
                // A shared record may bring a new note, never take over one
                // of the user's own that merely bears its name.
                if (unknown_shared && local && !local->in_shared_label) {
                    refuse();
                    completion(true);
                    return;
                }
                VDLCloudConflictResolver::decide_remote_note(self, remote, local, scope, read_up_to,
                                                             completion);
            });
        });
}

QList<plat::CloudRecordID> VDLCloudApplier::update_refetch_queue(const std::shared_ptr<VDLCloudSync>& engine,
                                                                 const QList<plat::CloudRecordID>& applied,
                                                                 const QList<plat::CloudRecordID>& failed,
                                                                 VDLCloudScope scope) {
    QList<plat::CloudRecordID> given_up;
    const auto store = engine->store();
    if (!store)
        return given_up;
    if (failed.isEmpty() && store->read([](const VDLCloudState& state) { return state.refetch.empty(); }))
        return given_up;
    const auto key_of = [scope](const plat::CloudRecordID& id) {
        return cloud_refetch_key(scope, applier_zone_ref(id.zone), id.name);
    };
    QSet<QString> failed_keys;
    for (const auto& id : failed)
        failed_keys.insert(key_of(id));
    store->mutate([&](VDLCloudState& state) {
        for (const auto& id : applied)
            if (const QString key = key_of(id); !failed_keys.contains(key))
                state.refetch.erase(key);
        for (const auto& id : failed) {
            const QString key = key_of(id);
            auto it = state.refetch.find(key);
            VDLCloudRefetch entry = it != state.refetch.end()
                                        ? it->second
                                        : VDLCloudRefetch{id.name, applier_zone_ref(id.zone), scope, 0};
            entry.attempts += 1;
            if (entry.attempts >= refetch_attempt_limit) {
                QVRLogger::app_log().error(
                    QStringLiteral("cloud: ") + id.name +
                    QStringLiteral(" could not be applied after %1 attempts, left on the server")
                        .arg(entry.attempts - 1));
                state.refetch.erase(key);
                given_up.append(id);
            } else {
                state.refetch[key] = entry;
            }
        }
    });
    return given_up;
}

void VDLCloudApplier::report_set_aside(const std::shared_ptr<VDLCloudSync>& engine,
                                       const QList<plat::CloudRecordID>& ids, Done completion) {
    const auto stack = engine->stack();
    if (ids.isEmpty() || !stack) {
        completion();
        return;
    }
    // Notes by the titles this device has for them, anything else by its
    // record name.
    auto titles = std::make_shared<QMap<QString, QString>>();
    QStringList zguids;
    for (const auto& id : ids)
        if (!id.name.startsWith(kApplierLabelPrefix))
            zguids.append(id.name);
    const std::weak_ptr<VDLCloudSync> weak = engine;
    const auto report = [weak, ids, titles, completion] {
        VDLCloudSync::on_queue(weak, [ids, titles, completion](const std::shared_ptr<VDLCloudSync>& self) {
            QStringList names;
            for (const auto& id : ids) {
                const QString title = titles->value(id.name);
                names.append(title.isEmpty() ? id.name : QChar(0x201C) + title + QChar(0x201D));
            }
            // They go into the cycle's notice, by the names the user knows.
            if (!names.isEmpty())
                self->cycles().add_notice(
                    plat::format(KLPLocalizedString(kSetAsideNotice), {names.join(QStringLiteral(", "))}));
            completion();
        });
    };
    stack->perform(
        [zguids, titles](plat::Transaction& t) -> plat::Result<void> {
            for (const QString& zguid : zguids)
                if (auto note = VDLNoteUtility::fetch_note(zguid, t); note && note.value())
                    titles->insert(zguid, note.value()->title());
            return {};
        },
        report, [report](const plat::Error&) { report(); });
}

void VDLCloudApplier::delete_notes_locally(const std::shared_ptr<VDLCloudSync>& engine,
                                           const QStringList& zguids, bool tombstone, Done completion) {
    delete_notes_locally(engine, zguids, tombstone,
                         [completion = std::move(completion)](bool) { completion(); });
}

void VDLCloudApplier::delete_notes_locally(const std::shared_ptr<VDLCloudSync>& engine,
                                           const QStringList& zguids, bool tombstone,
                                           std::function<void(bool deleted)> completion) {
    const auto store = engine->store();
    const auto stack = engine->stack();
    if (zguids.isEmpty()) {
        completion(true);
        return;
    }
    if (!store || !stack) {
        completion(false);
        return;
    }
    // The notes live in the folder of the engine's configuration, which
    // need not be the application's.
    QMap<QString, QString> folders;
    for (const QString& zguid : zguids)
        if (const auto path = engine->config().note_file_path(zguid))
            folders.insert(zguid, QFileInfo(*path).path());
    const std::weak_ptr<VDLCloudSync> weak = engine;
    stack->perform(
        [zguids, folders](plat::Transaction& t) -> plat::Result<void> {
            for (const QString& zguid : zguids) {
                auto note = VDLNoteUtility::fetch_note(zguid, t);
                if (!note)
                    return note.error();
                if (!note.value())
                    continue;
                if (auto deleted =
                        VDLNoteUtility::delete_note_completely(note.value(), t, folders.value(zguid));
                    !deleted)
                    return deleted.error();
            }
            return {};
        },
        [weak, store, zguids, tombstone, completion] {
            VDLCloudSync::on_queue(
                weak, [store, zguids, tombstone, completion](const std::shared_ptr<VDLCloudSync>& self) {
                    const plat::Date now = plat::Date::now();
                    store->mutate([&](VDLCloudState& state) {
                        for (const QString& zguid : zguids) {
                            state.notes.erase(zguid);
                            state.pending.removeIf([&](const VDLCloudPendingChange& change) {
                                return change.entity == VDLCloudEntity::note && change.identifier == zguid;
                            });
                            if (tombstone)
                                state.tombstones[zguid] = now;
                        }
                    });
                    // The engine's own note folders, wherever the store keeps its.
                    for (const QString& zguid : zguids)
                        cloud_remove_note_folder(self->config(), zguid);
                    QVRLogger::app_log().verbose(
                        QStringLiteral("cloud deleted locally %1 notes").arg(zguids.size()));
                    completion(true);
                });
        },
        [weak, completion](const plat::Error& error) {
            QVRLogger::app_log().error(QStringLiteral("cloud delete locally ") + error.description);
            VDLCloudSync::on_queue(weak,
                                   [completion](const std::shared_ptr<VDLCloudSync>&) { completion(false); });
        });
}
