/*
 * Uploads queued local edits and deletions to the cloud server and writes the outcome back to the
 * store. start copies the pending list and gathers snapshots, build_push_batches turns them into
 * batches, and run_push_batch sends one, whose answer handle_modify_result splits, settles or ends
 * on. Settling is a chain of record results, lost zones, read-only records and conflicts, after
 * which next_push_batch moves m_batch_index on. m_sent holds the snapshots, clocks, hashes and
 * highest sequence of this push for matching results to changes. While the engine lives, a push
 * has to end in finish_push, which closes the cycle.
 */
#include "Vardelle/Sync/VDLCloudPush.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Predicate.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudCycles.h"
#include "Vardelle/Sync/VDLCloudHandOver.h"
#include "Vardelle/Sync/VDLCloudIntake.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudLocalFiles.h"
#include "Vardelle/Sync/VDLCloudRecords.h"
#include "Vardelle/Sync/VDLCloudSync.h"
#include "Vardelle/Sync/VDLCloudVClock.h"

namespace {

using Code = plat::CloudErrorCode;

// Names per store query: well below the bound parameters SQLite allows.
constexpr qsizetype kLookupChunk = 500;

// The English texts are also the keys given to KLPLocalizedString, so rewording one here changes
// its lookup. The %@ takes the names, joined with commas.
const char* const kTooLargeNotice = "Too large for the sync server, not synced: %@";
const char* const kGivenUpNotice = "Not synced to the sync server after repeated failures: %@";
const char* const kHeldBackNotice = "Not synced to the sync server: %@";
const char* const kReadOnlyNotice = "Shared read-only, your edits were kept in a copy: %@";

// The zone of this user's notes and labels.
plat::CloudZoneID home_zone() {
    // Used for a record that has no stored meta yet, and handed to cloud_label_record for each
    // label save.
    return plat::CloudZoneID{VDLCloudSync::zone_name, plat::cloud_current_user_owner};
}

// Takes the zone a record was last known in, owner included, so that a note shared by somebody
// else is addressed in the owner's zone and not in this user's.
plat::CloudZoneID zone_of(const VDLCloudRecordMeta& meta) {
    return plat::CloudZoneID{meta.zone.name, meta.zone.owner};
}

// The pointer reaches into the map passed in, so it is valid while that map lives and the entry
// stays. Null means that nothing is stored about the record.
template <class T>
const VDLCloudRecordMeta* find_meta(const std::map<QString, T>& metas, const QString& key) {
    const auto it = metas.find(key);
    return it == metas.end() ? nullptr : &it->second;
}

// Fetches the objects of `request` whose `key` is one of `names`, a chunk at
// a time; the first failure ends it.
plat::Result<QList<plat::ObjectPtr>> fetch_named(plat::ObjectContext& context, plat::FetchRequest request,
                                                 const QString& key, const QStringList& names) {
    // With 1200 names this runs three queries, of 500, 500 and 200 names. An empty list runs none
    // and gives an empty result, and names without an object are simply absent from it.
    QList<plat::ObjectPtr> all;
    for (qsizetype start = 0; start < names.size(); start += kLookupChunk) {
        plat::ValueList values;
        for (const QString& name : names.mid(start, kLookupChunk))
            values.append(plat::Value(name));
        // The request is this function's own copy: each chunk replaces its predicate while the
        // other settings, such as the prefetched relationships, carry over.
        request.predicate = plat::Key(key).in(values);
        auto fetched = context.fetch_all(request);
        if (!fetched)
            return fetched.error();
        all.append(fetched.value());
    }
    return all;
}

} // namespace

VDLCloudPush::VDLCloudPush(const std::shared_ptr<VDLCloudSync>& engine, Reason reason,
                           std::shared_ptr<VDLCloudStore> store, std::shared_ptr<VDLCloudTransport> transport)
    : m_engine(engine), m_reason(reason), m_store(std::move(store)), m_transport(std::move(transport)) {}

// Must run on the engine's queue. The push is made with make_shared because the later steps call
// shared_from_this, and once this returns nothing but the closures handed out keep it alive.
void VDLCloudPush::start(const std::shared_ptr<VDLCloudSync>& engine, Reason reason,
                         std::shared_ptr<VDLCloudStore> store, std::shared_ptr<VDLCloudTransport> transport) {
    engine->assert_on_queue();
    auto push = std::make_shared<VDLCloudPush>(engine, reason, std::move(store), std::move(transport));
    // The rest of the push walks this copy, so a change queued from here on is left for a later
    // push. The code that edits the stored list afterwards asks m_sent.was_read to leave such
    // newer changes alone.
    push->m_pending = push->m_store->read([](const VDLCloudState& state) { return state.pending; });
    // Takes the highest sequence, whatever the order of the list: sequences 4, 9 and 7 give 9.
    for (const VDLCloudPendingChange& change : push->m_pending)
        push->m_sent.read_up_to = std::max(push->m_sent.read_up_to, change.sequence);
    QVRLogger::app_log().verbose(QStringLiteral("cloud push (") + VDLCloudScheduler::raw_value(reason) +
                                 QStringLiteral("): %1 pending").arg(push->m_pending.size()));
    // What the last full enqueue read and nothing changed since is used as
    // read; the rest is looked up in the store. One push takes them all.
    NoteSnapshots notes;
    LabelSnapshots labels;
    QStringList zguids;
    QStringList names;
    const auto [read_notes, read_labels] = engine->intake().take_read_snapshots();
    // A deletion needs no snapshot, since it is planned from the stored meta alone. An upsert
    // takes the snapshot already read or puts its name on the list for the store lookup.
    for (const VDLCloudPendingChange& change : push->m_pending) {
        if (change.kind != VDLCloudPendingKind::upsert)
            continue;
        if (change.entity == VDLCloudEntity::note) {
            if (const auto read = read_notes.constFind(change.identifier); read != read_notes.cend())
                notes.insert(change.identifier, *read);
            else
                zguids.append(change.identifier);
        } else if (const auto read = read_labels.constFind(change.identifier); read != read_labels.cend()) {
            labels.insert(change.identifier, *read);
        } else {
            names.append(change.identifier);
        }
    }
    // With nothing to look up, as when only deletions are pending, the batches are built in this
    // same turn, without the trip to the main queue.
    if (zguids.isEmpty() && names.isEmpty()) {
        push->build_push_batches(notes, labels);
        return;
    }
    push->lookup_push_snapshots(zguids, names, std::move(notes), std::move(labels));
}

// Needs the push to be owned by a shared_ptr already, so it can't be called from the constructor.
void VDLCloudPush::on_queue(std::function<void(VDLCloudSync&)> fn) {
    // The step keeps the push alive until it has run.
    VDLCloudSync::on_queue(
        m_engine, [self = shared_from_this(), fn = std::move(fn)](VDLCloudSync& engine) { fn(engine); });
}

void VDLCloudPush::lookup_push_snapshots(const QStringList& zguids, const QStringList& names,
                                         NoteSnapshots known_notes, LabelSnapshots known_labels) {
    // The store objects belong to the main context and are read on its queue. What travels back to
    // the engine's queue are the snapshots made from them, not the objects.
    plat::MainQueue::shared().async([self = shared_from_this(), zguids, names, notes = std::move(known_notes),
                                     labels = std::move(known_labels)]() mutable {
        const auto engine = self->m_engine.lock();
        if (!engine)
            return;
        plat::ObjectContext& context = engine->stack()->main_context();
        std::optional<plat::Error> failed;
        if (!zguids.isEmpty()) {
            plat::FetchRequest request = VDLNote::fetch_request();
            // Loads the labels along with the notes, so that reading the relationship needn't cost
            // a fetch per note.
            request.prefetch_relationships = {QStringLiteral("labels")};
            auto fetched = fetch_named(context, request, QStringLiteral("zguid"), zguids);
            if (fetched) {
                // A note that isn't found, or that yields no snapshot, gets no entry here.
                // plan_note_save later takes the missing entry as a note that is gone and drops
                // its change.
                for (const auto& object : fetched.value())
                    if (const auto* note = dynamic_cast<const VDLNote*>(object.get()))
                        if (auto snapshot = VDLCloudNoteSnapshot::make(*note))
                            notes.insert(snapshot->zguid, *snapshot);
            } else {
                failed = fetched.error();
            }
        }
        // One failed fetch is enough to call off the whole push, so the labels aren't tried after
        // the notes failed.
        if (!names.isEmpty() && !failed) {
            auto fetched =
                fetch_named(context, VDLLabel::fetch_request(), QStringLiteral("unique_name"), names);
            if (fetched) {
                for (const auto& object : fetched.value())
                    if (const auto* label = dynamic_cast<const VDLLabel*>(object.get()))
                        if (auto snapshot = VDLCloudLabelSnapshot::make(*label))
                            labels.insert(snapshot->unique_name, *snapshot);
            } else {
                failed = fetched.error();
            }
        }
        self->on_queue([self, notes, labels, failed](VDLCloudSync& live) {
            if (failed) {
                // Without the snapshots every upsert would look like a note
                // that is gone: nothing is decided, the changes wait.
                const auto error = plat::CloudError::other(failed->domain, failed->code, failed->description);
                live.cycles().cycle_failed(error, QStringLiteral("push lookup"));
                self->finish_push(error);
                return;
            }
            self->build_push_batches(notes, labels);
        });
    });
}

// Runs once per push, on the engine's queue, with each snapshot that could be found. It has to
// lead to finish_push or to a first batch, because the cycle stays held until then.
void VDLCloudPush::build_push_batches(const NoteSnapshots& notes, const LabelSnapshots& labels) {
    const auto engine = m_engine.lock();
    if (!engine)
        return;
    const VDLCloudConfig& config = engine->config();
    // Kept past the planning because display_name takes the note titles for the notices from here,
    // and the settling of results is given m_sent as well.
    m_sent.notes = notes;
    m_sent.labels = labels;
    // A local copy, on which the meta pointers passed to the planners rest. The planners change
    // the store during the walk, and the copy keeps those pointers valid.
    const VDLCloudState state = m_store->snapshot();
    PushPlan plan;
    plan.device = config.device_guid();
    // plan_label handles both kinds of label change, while note changes are split into deletions
    // and saves. Each planner adds to the plan, drops the change, or settles it in the store
    // itself.
    for (const VDLCloudPendingChange& change : m_pending) {
        // Given up earlier: left out until changed again or synced by hand.
        if (change.attempts >= VDLCloudPushResults::give_up_attempts && m_reason != Reason::manual)
            continue;
        if (change.entity == VDLCloudEntity::label)
            plan_label(change, find_meta(state.labels, change.identifier), labels, config, plan);
        else if (change.kind == VDLCloudPendingKind::delete_)
            plan_note_deletion(change, find_meta(state.notes, change.identifier), plan);
        else
            plan_note_save(change, find_meta(state.notes, change.identifier), notes, config, plan);
    }
    // Comes before update_pending_count below, so that the count no longer includes the dropped
    // changes.
    remove_dropped(plan);
    // A note record has no document attached yet, so its size comes from m_document_sizes, noted
    // while planning. Measuring the record itself would leave the document out and pack batches
    // too full.
    m_batches = cloud_order_push_batches(plan.own, plan.others, cloud_push_batch_limit(batch_size),
                                         [this](const plat::CloudRecord& record) -> qint64 {
                                             if (record.record_type == QLatin1String("Note"))
                                                 return m_document_sizes.value(record.record_id.name);
                                             return cloud_record_asset_size(record);
                                         });
    // Maps the name of a deleted share record back to the note's identifier. The server's answer
    // names the share, and without this map the note couldn't be found from it.
    m_sent.leaving = plan.leaving;
    if (!plan.given_up.isEmpty())
        notice(kGivenUpNotice, plan.given_up);
    engine->update_pending_count();
    // An empty plan is a success and still has to end the cycle.
    if (m_batches.isEmpty())
        finish_push(std::nullopt);
    else
        run_push_batch(0);
}

// Notes and labels go into separate sets, so that a label whose name equals a note's identifier
// isn't dropped along with it.
void VDLCloudPush::PushPlan::drop(const VDLCloudPendingChange& change) {
    (change.entity == VDLCloudEntity::note ? dropped_notes : dropped_labels).insert(change.identifier);
}

// Labels go to the private database. A deletion without meta has no known record to delete, and an
// upsert without a snapshot has no label left to save, so both are dropped. A label that still
// exists is sent without comparing it to what was last synced.
void VDLCloudPush::plan_label(const VDLCloudPendingChange& change, const VDLCloudRecordMeta* meta,
                              const LabelSnapshots& labels, const VDLCloudConfig& config, PushPlan& plan) {
    if (change.kind == VDLCloudPendingKind::delete_) {
        if (meta)
            plan.own.deletions.append(plat::CloudRecordID{meta->record_name, zone_of(*meta)});
        else
            plan.drop(change);
    } else if (const auto snapshot = labels.constFind(change.identifier); snapshot != labels.cend()) {
        plan.own.saves.append(cloud_label_record(config, *snapshot, meta, home_zone()));
    } else {
        plan.drop(change);
    }
}

// What a deletion means depends on where the note lives: without meta there is nothing to delete,
// in the private database the record itself goes, and in the shared one this user leaves the
// share.
void VDLCloudPush::plan_note_deletion(const VDLCloudPendingChange& change, const VDLCloudRecordMeta* meta,
                                      PushPlan& plan) {
    const QString& id = change.identifier;
    if (!meta) {
        plan.drop(change);
    } else if (meta->scope == VDLCloudScope::private_db) {
        plan.own.deletions.append(plat::CloudRecordID{meta->record_name, zone_of(*meta)});
    } else if (meta->share_record_name) {
        // Deleting the share record is how a participant leaves it.
        plan.others.deletions.append(plat::CloudRecordID{*meta->share_record_name, zone_of(*meta)});
        // The deletion is reported under the share's name, which says nothing about the note, so
        // the pair is kept for settling.
        plan.leaving.insert(*meta->share_record_name, id);
    } else {
        // A shared note without a known share record leaves nothing to send. Its meta has to go as
        // well as its pending changes, which plan.drop wouldn't do, so the store is changed here
        // directly. The caller's meta pointer stays valid, as it points into a copy.
        m_store->mutate([&](VDLCloudState& s) {
            s.notes.erase(id);
            s.pending.removeIf([&](const VDLCloudPendingChange& c) {
                return c.entity == VDLCloudEntity::note && c.identifier == id;
            });
        });
    }
}

// The checks run from cheap to costly: first the snapshot, then the flags, then the signature, and
// the file is hashed only if the signature still matches. A change that passes them all gets a
// record, a clock and a size.
void VDLCloudPush::plan_note_save(const VDLCloudPendingChange& change, const VDLCloudRecordMeta* meta,
                                  const NoteSnapshots& notes, const VDLCloudConfig& config, PushPlan& plan) {
    const QString& id = change.identifier;
    const auto snapshot = notes.constFind(id);
    if (snapshot == notes.cend()) {
        plan.drop(change);
        return;
    }
    // The note is marked for deletion, so a deletion is queued in place of a save. This push walks
    // the list it copied at the start, so the deletion goes up with a later one.
    if (snapshot->to_delete) {
        m_store->enqueue_pending(VDLCloudEntity::note, id, VDLCloudPendingKind::delete_);
        return;
    }
    // Without a record in the shared database, a save would land in the private zone, although the
    // note is filed under a shared label.
    if (snapshot->in_shared_label && (!meta || meta->scope == VDLCloudScope::private_db)) {
        plan.drop(change);
        return;
    }
    // Decides three things together: which signature is compared, which fields the record gets and
    // which database it goes to.
    const bool shared = meta && meta->scope == VDLCloudScope::shared_db;
    if (meta && meta->system_fields) {
        // Skipping needs both the fields and the document to match what was synced. The test that
        // synced_file_hash is set matters: when no hash is stored and the file can't be hashed
        // either, two empty values would compare equal and the change would be dropped unsent.
        const QString signature = shared ? snapshot->shared_signature() : snapshot->signature();
        if (meta->synced_signature == signature && meta->synced_file_hash &&
            meta->synced_file_hash == cloud_file_hash(config.note_file_path(id))) {
            plan.drop(change); // as the server has it
            return;
        }
    }
    // A known note goes back to the zone it came from; a new one starts in the user's own zone.
    const plat::CloudZoneID zone = meta ? zone_of(*meta) : home_zone();
    // Counts on from the stored clock, or from an empty one for a new note. The result goes into
    // the record and m_sent, and this function leaves the stored meta as it is.
    const VDLCloudVClock clock = cloud_vclock_increment(meta ? meta->vclock : VDLCloudVClock(), plan.device);
    // The document is staged and hashed when its batch is next (see
    // prepare_push_batch); its size is all the packing needs now.
    auto built = cloud_note_record_fields(config, *snapshot, meta, zone, clock, shared);
    if (!built.ok()) {
        // A document missing for a moment (an atomic save) must not lose
        // the change: it counts as a failed attempt.
        QVRLogger::app_log().error(QStringLiteral("cloud record ") + id + QStringLiteral(": ") +
                                   built.error().description);
        // The attempt is counted in the store at once. gave_up turns true when the count makes the
        // push give up on the note, and such notes are gathered so that one notice names them
        // together.
        bool gave_up = false;
        m_store->mutate([&](VDLCloudState& s) { gave_up = VDLCloudPushResults::count_push_failure(s, id); });
        if (gave_up)
            plan.given_up.append(id);
        return;
    }
    (shared ? plan.others : plan.own).saves.append(std::move(built).value());
    m_sent.vclocks[id] = clock;
    // The size is taken now but the document is staged later, so the two may differ if the note is
    // edited in between. That affects the packing alone. A size that can't be read counts as 0.
    m_document_sizes.insert(id, plat::FileManager::file_size(*config.note_file_path(id)).value_or(0));
}

void VDLCloudPush::remove_dropped(const PushPlan& plan) {
    if (plan.dropped_notes.isEmpty() && plan.dropped_labels.isEmpty())
        return;
    // The was_read test spares a change of the same name that was queued after the push read the
    // list, since the decision to drop was made without knowing of it.
    m_store->mutate([&](VDLCloudState& s) {
        s.pending.removeIf([&](const VDLCloudPendingChange& c) {
            const QSet<QString>& dropped =
                c.entity == VDLCloudEntity::note ? plan.dropped_notes : plan.dropped_labels;
            return dropped.contains(c.identifier) && m_sent.was_read(c);
        });
    });
}

// May run twice for one batch, ahead of time from the staging turn and again from run_push_batch.
// The second run skips records that already carry a document, so nothing is staged twice.
void VDLCloudPush::prepare_push_batch(qsizetype index) {
    const auto engine = m_engine.lock();
    if (!engine || index >= m_batches.size())
        return;
    const VDLCloudConfig& config = engine->config();
    QList<plat::CloudRecord>& records = m_batches[index].records_to_save;
    const std::optional<QString> folder = config.asset_directory();
    QStringList given_up;
    // The index moves on only when a record stays, because removing one shifts the next into its
    // place. With A, B and C, if B fails at index 1, C moves to index 1 and is looked at next.
    for (qsizetype i = 0; i < records.size();) {
        plat::CloudRecord& record = records[i];
        // A copy and not a reference, because the record it comes from may be removed from the
        // list before the name is last used.
        const QString id = record.record_id.name;
        // Labels have no document to stage, and a note with its document attached was handled in
        // an earlier run.
        if (record.record_type != QLatin1String("Note") ||
            record.get<plat::CloudAsset>(VDLCloudDocumentField)) {
            ++i;
            continue;
        }
        const auto staged = cloud_attach_note_document(config, record, folder);
        if (staged.ok()) {
            // The staged link keeps the bytes that go up (note files are
            // replaced whole), so its hash is the hash of what was sent.
            if (const auto hash = cloud_file_hash(staged.value()))
                m_sent.hashes[id] = *hash;
            else
                m_sent.hashes.erase(id);
            ++i;
            continue;
        }
        // A document missing for a moment (an atomic save) must not lose
        // the change: it counts as a failed attempt and stays pending.
        QVRLogger::app_log().error(QStringLiteral("cloud record ") + id + QStringLiteral(": ") +
                                   staged.error().description);
        bool gave_up = false;
        m_store->mutate([&](VDLCloudState& s) { gave_up = VDLCloudPushResults::count_push_failure(s, id); });
        if (gave_up)
            given_up.append(id);
        // The record isn't going up, so its clock and hash must not remain among the things sent.
        m_sent.vclocks.erase(id);
        m_sent.hashes.erase(id);
        records.removeAt(i);
    }
    if (!given_up.isEmpty())
        notice(kGivenUpNotice, given_up);
}

// The index must lie within m_batches, which isn't checked here. m_batch_index is set first
// because next_push_batch counts on from it and the staging turn compares itself against it.
void VDLCloudPush::run_push_batch(qsizetype index) {
    m_batch_index = index;
    prepare_push_batch(index);
    // This can happen after planning, when staging has removed the batch's last record. An empty
    // request isn't sent; the push goes on to the next batch or ends.
    if (m_batches[index].record_count() == 0) {
        next_push_batch(std::nullopt); // every document of it was missing
        return;
    }
    const VDLCloudPushBatch& batch = m_batches[index];
    // The completion does nothing but hop to the engine's queue, where the push's state is
    // handled. The index is captured so that the result is matched to the batch it was sent for.
    m_transport->modify_records(batch.scope, batch.records_to_save, batch.record_ids_to_delete, false,
                                [self = shared_from_this(), index](VDLCloudModifyResult result) {
                                    self->on_queue([self, index, result = std::move(result)](VDLCloudSync&) {
                                        self->handle_modify_result(result, index);
                                    });
                                });
    // The batches before this one are settled and none of their records is
    // sent again in this push: their staged documents go while this batch is
    // with the server, instead of all of them at the end; and the next
    // batch's documents are staged meanwhile. That file work takes a turn of
    // its own on the queue, so that this turn ends at once: the server's
    // turn, just handed over, can then start on the thread this one frees
    // instead of waiting for another thread to be woken and given a processor
    // while this one stages. A result that comes back before the staging
    // turn has run finds the next batch unstaged and stages it itself; the
    // staging turn then does nothing.
    on_queue([self = shared_from_this(), index](VDLCloudSync&) {
        // By the time this turn runs, the result may have come back and moved the push on or ended
        // it. Staging after the end would leave files that nothing removes.
        if (self->m_finished || self->m_batch_index != index)
            return;
        // Stops short of the batch at index, whose staged files the server request is still using.
        self->remove_staged_before(index);
        self->prepare_push_batch(index + 1);
    });
}

// The counter only moves forward, so a batch is cleaned up once: after a call with 2 has handled
// batches 0 and 1, a call with 3 handles just batch 2. A split inserts behind the current batch,
// past the counter, so the positions already counted stay right.
void VDLCloudPush::remove_staged_before(qsizetype end) {
    for (; m_staged_removed < std::min(end, m_batches.size()); ++m_staged_removed)
        cloud_remove_staged_assets(m_batches[m_staged_removed].records_to_save);
}

// Handles an error of the whole request here; errors of single records come with a request that
// succeeded and go to apply_push_results. A refused size or a lost shared zone lets the push
// continue, while other errors end it.
void VDLCloudPush::handle_modify_result(const VDLCloudModifyResult& result, qsizetype index) {
    const auto engine = m_engine.lock();
    if (!engine)
        return;
    // Read in place: a split below replaces this batch only after its
    // halves are made, and nothing reads it after that.
    const VDLCloudPushBatch& batch = m_batches.at(index);
    if (!result.error) {
        apply_push_results(result, batch.scope);
        return;
    }
    const auto cloud = cloud_ck_error(*result.error);
    // An error that isn't a cloud error gets code 0, matches none of the cases below and ends the
    // push.
    const int code = cloud ? cloud->code : 0;
    if (code == int(Code::limit_exceeded)) {
        // A refused batch is cut again and again until it fits or is down to one record. Four
        // records may thus become two and then one, and a single record that is still refused is
        // given up as too large.
        if (batch.record_count() >= 2) {
            QVRLogger::app_log().warn(QStringLiteral("cloud push: request too large, %1 records split in two")
                                          .arg(batch.record_count()));
            auto [first, second] = cloud_split_push_batch(batch);
            // The first half takes the place of the refused batch and is sent under the same
            // index, with the second half next in line. Documents already staged stay with their
            // records and aren't staged again.
            m_batches[index] = std::move(first);
            m_batches.insert(index + 1, std::move(second));
            run_push_batch(index);
            return;
        }
        QList<plat::CloudRecordID> ids;
        for (const plat::CloudRecord& record : batch.records_to_save)
            ids.append(record.record_id);
        ids.append(batch.record_ids_to_delete);
        drop_too_large(ids);
        next_push_batch(std::nullopt);
        return;
    }
    if (batch.scope == VDLCloudScope::shared_db &&
        (code == int(Code::zone_not_found) || code == int(Code::user_deleted_zone))) {
        // Many records can share a zone, so each zone is listed once, from the saves as well as
        // the deletions.
        QList<plat::CloudZoneID> zones;
        const auto add = [&](const plat::CloudZoneID& zone) {
            if (!zones.contains(zone))
                zones.append(zone);
        };
        for (const plat::CloudRecord& record : batch.records_to_save)
            add(record.record_id.zone);
        for (const plat::CloudRecordID& id : batch.record_ids_to_delete)
            add(id.zone);
        // The next batch waits until the zones are forgotten, and the callback returns to the
        // engine's queue before touching the push.
        VDLCloudHandOver::forget_shared_zones(engine, zones, [self = shared_from_this()] {
            self->on_queue([self](VDLCloudSync&) { self->next_push_batch(std::nullopt); });
        });
        return;
    }
    // The batches not sent stay pending for a later push.
    engine->cycles().cycle_failed(*result.error, QStringLiteral("push"));
    finish_push(result.error);
}

// An error ends the push even if batches remain. The size is read afresh each time, because a
// split adds a batch along the way.
void VDLCloudPush::next_push_batch(std::optional<plat::CloudError> error) {
    if (error)
        finish_push(std::move(error));
    else if (m_batch_index + 1 < m_batches.size())
        run_push_batch(m_batch_index + 1);
    else
        finish_push(std::nullopt);
}

// Lets the current turn finish before the push moves on or ends.
void VDLCloudPush::next_push_batch_async(std::optional<plat::CloudError> error) {
    on_queue([self = shared_from_this(), error](VDLCloudSync&) { self->next_push_batch(error); });
}

// Sets m_finished before the cleanup, so that a staging turn still waiting on the queue finds it
// and does nothing. The cleanup needs no engine and therefore comes before the check for one.
void VDLCloudPush::finish_push(std::optional<plat::CloudError> error) {
    // Every record built is in one of the batches (a split keeps them all).
    m_finished = true;
    remove_staged_before(m_batches.size());
    const auto engine = m_engine.lock();
    if (!engine)
        return;
    // Read afresh from the store rather than from m_pending, so that it includes attempts counted
    // during this push and changes given up in earlier ones.
    QStringList held_back;
    for (const VDLCloudPendingChange& change :
         m_store->read([](const VDLCloudState& s) { return s.pending; }))
        if (change.attempts >= VDLCloudPushResults::give_up_attempts)
            held_back.append(display_name(VDLCloudPushResults::record_name(change)));
    engine->cycles().held_back(held_back.isEmpty()
                                   ? std::nullopt
                                   : std::optional(plat::format(KLPLocalizedString(kHeldBackNotice),
                                                                {held_back.join(QStringLiteral(", "))})));
    engine->cycles().cycle_finished(!error, error);
}

// A note with a title is shown as that title in curly quotes. Labels, untitled notes and notes
// without a snapshot, such as deleted ones, are shown by their record name.
QString VDLCloudPush::display_name(const QString& record_name) const {
    const auto snapshot = m_sent.notes.constFind(record_name);
    if (snapshot != m_sent.notes.cend() && !snapshot->title.isEmpty())
        return QChar(0x201C) + snapshot->title + QChar(0x201D);
    return record_name;
}

void VDLCloudPush::notice(const QString& format, const QStringList& names) {
    const auto engine = m_engine.lock();
    if (!engine)
        return;
    QStringList shown;
    for (const QString& name : names)
        shown.append(display_name(name));
    const QString text = plat::format(KLPLocalizedString(format), {shown.join(QStringLiteral(", "))});
    engine->cycles().add_notice(text);
}

void VDLCloudPush::drop_too_large(const QList<plat::CloudRecordID>& ids) {
    if (ids.isEmpty())
        return;
    // The bare names are needed to match pending changes and to look up titles; the quoted ones
    // are for the log.
    QStringList names;
    QStringList quoted;
    for (const plat::CloudRecordID& id : ids) {
        names.append(id.name);
        quoted.append(QLatin1Char('"') + id.name + QLatin1Char('"'));
    }
    QVRLogger::app_log().error(QStringLiteral("cloud push: too large for the sync server, not synced: [") +
                               quoted.join(QStringLiteral(", ")) + QLatin1Char(']'));
    m_store->mutate([&](VDLCloudState& state) {
        // Raises the attempts to the limit at once, so that build_push_batches leaves the change
        // out of pushes that aren't manual. max keeps a higher count as it is, and a change queued
        // since the push read the list keeps its own count.
        for (VDLCloudPendingChange& change : state.pending)
            if (names.contains(VDLCloudPushResults::record_name(change)) && m_sent.was_read(change))
                change.attempts = std::max(change.attempts, VDLCloudPushResults::give_up_attempts);
    });
    notice(kTooLargeNotice, names);
}

// Settles a request that the server accepted as a whole, though single records in it may have
// failed. The store is updated first, then notices are given, and the zone errors are handled
// before anything that needs a further fetch.
void VDLCloudPush::apply_push_results(const VDLCloudModifyResult& result, VDLCloudScope scope) {
    const auto engine = m_engine.lock();
    if (!engine)
        return;
    const plat::Date now = plat::Date::now();
    VDLCloudRecordErrors errors;
    // Successes and errors are settled in one mutation with one timestamp, so the batch's outcome
    // goes into the state as a single change.
    m_store->mutate([&](VDLCloudState& state) {
        VDLCloudPushResults::record_push_successes(state, result, scope, m_sent, now);
        errors = VDLCloudPushResults::settle_record_errors(state, result.record_errors, scope, m_sent, now);
    });
    if (!errors.given_up.isEmpty())
        notice(kGivenUpNotice, errors.given_up);
    drop_too_large(errors.too_large);
    // The user's own zone is gone, so the remaining batches aren't sent. The error passed on makes
    // next_push_batch end the push rather than run the next one.
    if (errors.private_zone_deleted && scope == VDLCloudScope::private_db) {
        engine->cycles().handle_zone_deleted_by_user();
        next_push_batch_async(plat::CloudError::make(Code::user_deleted_zone));
        return;
    }
    if (!errors.lost_zones.isEmpty()) {
        // A lost shared zone concerns somebody else's notes: it is forgotten and the push
        // continues. A lost zone in the private database fails the cycle and ends the push.
        if (scope == VDLCloudScope::shared_db) {
            VDLCloudHandOver::forget_shared_zones(engine, errors.lost_zones,
                                                  [self = shared_from_this(), errors, scope] {
                                                      self->on_queue([self, errors, scope](VDLCloudSync&) {
                                                          self->after_lost_zones(errors, scope);
                                                      });
                                                  });
            return;
        }
        const auto error = plat::CloudError::make(Code::zone_not_found);
        engine->cycles().cycle_failed(error, QStringLiteral("push"));
        next_push_batch_async(error);
        return;
    }
    after_lost_zones(errors, scope);
}

// Reached directly when no zone was lost, or after the lost shared zones were forgotten. A
// transient error ends the push here, so the steps after it can assume there was none.
void VDLCloudPush::after_lost_zones(VDLCloudRecordErrors errors, VDLCloudScope scope) {
    const auto engine = m_engine.lock();
    if (!engine)
        return;
    if (errors.transient) {
        // The read-only, conflict and retry work of this batch waits for the
        // next push.
        engine->scheduler()->back_off(errors.retry_after);
        next_push_batch_async(errors.transient);
        return;
    }
    // Asks for a further push for the records to be retried, while this one carries on with its
    // own remaining work.
    if (errors.retry)
        engine->scheduler()->request_push(Reason::retry);
    read_only_step(errors, scope);
}

// Fetches the server's version of the records this user may not change, so that the local edits
// can be kept in copies. The conflicts are passed along through both callbacks because their step
// must follow.
void VDLCloudPush::read_only_step(const VDLCloudRecordErrors& errors, VDLCloudScope scope) {
    const auto engine = m_engine.lock();
    if (!engine)
        return;
    if (errors.read_only.isEmpty() || !engine->transport()) {
        resolve_push_conflicts(errors.conflicts, scope);
        return;
    }
    QStringList names;
    for (const plat::CloudRecordID& id : errors.read_only)
        names.append(id.name);
    notice(kReadOnlyNotice, names);
    m_transport->fetch_records(
        VDLCloudScope::shared_db, errors.read_only,
        [self = shared_from_this(), conflicts = errors.conflicts,
         scope](plat::CloudResult<VDLCloudFetchedRecords> fetched) {
            self->on_queue([self, conflicts, scope, fetched = std::move(fetched)](VDLCloudSync& live) {
                VDLCloudHandOver::keep_read_only_copies(
                    live.shared_from_this(), fetched, [self, conflicts, scope] {
                        self->on_queue([self, conflicts, scope](VDLCloudSync&) {
                            self->resolve_push_conflicts(conflicts, scope);
                        });
                    });
            });
        });
}

// Either moves on at once or fetches the conflicting records from the batch's own database. The
// next batch starts after they have been applied and their files removed.
void VDLCloudPush::resolve_push_conflicts(const QList<plat::CloudRecordID>& conflicts, VDLCloudScope scope) {
    const auto engine = m_engine.lock();
    if (!engine)
        return;
    if (conflicts.isEmpty() || !engine->transport()) {
        next_push_batch(std::nullopt);
        return;
    }
    m_transport->fetch_records(
        scope, conflicts,
        [self = shared_from_this(), scope](plat::CloudResult<VDLCloudFetchedRecords> fetched) {
            self->on_queue([self, scope, fetched = std::move(fetched)](VDLCloudSync& live) {
                VDLCloudHandOver::apply_conflict_records(
                    live.shared_from_this(), fetched, scope, [self, fetched](QStringList failed) {
                        self->on_queue([self, fetched, failed](VDLCloudSync&) {
                            // A fetch can succeed as a whole and still lack single records, so all
                            // three conditions are needed: the fetch worked, no record in it
                            // failed, and none failed to be applied.
                            const bool clean =
                                fetched.ok() && fetched.value().errors.isEmpty() && failed.isEmpty();
                            self->conflict_fetch_done(fetched.ok() ? fetched.value().assets
                                                                   : QMap<plat::CloudRecordID, QString>(),
                                                      clean);
                        });
                    });
            });
        });
}

// The fetched files may go now, because the records they belong to have been applied. A failed
// fetch passes an empty map.
void VDLCloudPush::conflict_fetch_done(const QMap<plat::CloudRecordID, QString>& staged, bool clean) {
    const auto engine = m_engine.lock();
    if (!engine)
        return;
    cloud_remove_file(staged);
    // A clean round asks for another push, and anything less backs off first, so that a conflict
    // that can't be resolved doesn't cause pushes in quick succession. Neither stops this push,
    // which continues with its next batch.
    if (clean)
        engine->scheduler()->request_push(Reason::retry);
    else
        engine->scheduler()->back_off(std::nullopt);
    next_push_batch(std::nullopt);
}
