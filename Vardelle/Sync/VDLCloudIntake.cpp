#include "Vardelle/Sync/VDLCloudIntake.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Predicate.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Sync/VDLCloudSync.h"

#include <cmath>

namespace {

using Reason = VDLCloudScheduler::Reason;

// Whether a note write carries the update date that sync itself applied.
bool is_echo(const std::optional<plat::Date>& applied, const std::optional<plat::Date>& written) {
    if (!applied || !written)
        return false;
    // Whole microseconds, so that a written date 1 ms away never counts as
    // an echo through the rounding of large second counts.
    const double apart = std::fabs(written->seconds_since(*applied));
    return std::llround(apart * 1e6) < 1000;
}

// Whether a change of the note or label still waits in the list, whatever
// its kind.
bool has_pending(const VDLCloudState& state, VDLCloudEntity entity, const QString& identifier) {
    return std::any_of(state.pending.cbegin(), state.pending.cend(),
                       [&](const VDLCloudPendingChange& change) {
                           return change.entity == entity && change.identifier == identifier;
                       });
}

} // namespace

// --- the change tracker's reports

void VDLCloudIntake::note_changed(const VDLCloudNoteSnapshot& snapshot) {
    m_read.note_changed(snapshot.zguid);
    intake_note(snapshot);
}

void VDLCloudIntake::note_deleted(const QString& zguid) {
    m_read.note_changed(zguid);
    intake_note_deleted(zguid);
}

void VDLCloudIntake::note_content_changed(const QString& zguid) {
    m_read.note_changed(zguid);
    intake_content(zguid);
}

void VDLCloudIntake::label_changed(const VDLCloudLabelSnapshot& snapshot) {
    // A label's change (a renamed tag) may change notes too.
    m_read.all_changed();
    intake_label(snapshot);
}

void VDLCloudIntake::label_deleted(const QString& unique_name) {
    m_read.all_changed();
    intake_label_deleted(unique_name);
}

// --- the bodies, on the sync queue

void VDLCloudIntake::upsert(VDLCloudEntity entity, const QString& identifier) {
    m_engine.assert_on_queue();
    const auto store = m_engine.store();
    if (!store)
        return;
    store->enqueue_pending(entity, identifier, VDLCloudPendingKind::upsert);
    m_engine.update_pending_count();
    m_engine.scheduler()->request_push(Reason::local_change);
}

void VDLCloudIntake::delete_or_forget(VDLCloudEntity entity, const QString& identifier) {
    m_engine.assert_on_queue();
    const auto store = m_engine.store();
    if (!store)
        return;
    const bool synced = store->read([&](const VDLCloudState& state) {
        return entity == VDLCloudEntity::note ? state.notes.count(identifier) > 0
                                              : state.labels.count(identifier) > 0;
    });
    if (synced) {
        store->enqueue_pending(entity, identifier, VDLCloudPendingKind::delete_);
        m_engine.update_pending_count();
        m_engine.scheduler()->request_push(Reason::local_change);
        return;
    }
    store->remove_pending(entity, identifier);
    if (entity == VDLCloudEntity::note) {
        // A note that never reached the server: its late file writes must
        // not bring it back as a new record.
        const plat::Date now = plat::Date::now();
        store->mutate([&](VDLCloudState& state) { state.tombstones[identifier] = now; });
        m_engine.update_pending_count();
        m_engine.scheduler()->request_push(Reason::local_change);
        return;
    }
    m_engine.update_pending_count();
}

void VDLCloudIntake::intake_note(const VDLCloudNoteSnapshot& snapshot) {
    m_engine.assert_on_queue();
    const auto store = m_engine.store();
    if (!m_engine.started() || !store)
        return;
    if (!store->read([](const VDLCloudState& state) { return state.initial_upload_done; })) {
        // The full enqueue covers this note too, but only once its read of
        // the store lands; a pull deciding about the note before then must
        // already see the local edit as pending.
        if (!snapshot.to_delete && !snapshot.in_shared_label)
            upsert(VDLCloudEntity::note, snapshot.zguid);
        enqueue_everything();
        return;
    }
    if (snapshot.to_delete) {
        intake_note_deleted(snapshot.zguid);
        return;
    }
    // The store write of a remote change an install is storing now.
    if (is_install_echo(snapshot))
        return;
    const bool quiet = store->read([&](const VDLCloudState& state) {
        const auto it = state.notes.find(snapshot.zguid);
        if (it == state.notes.end())
            return false;
        const VDLCloudRecordMeta& meta = it->second;
        // The store write of a remote change the pull just applied.
        if (is_echo(meta.applied_update_date, snapshot.update_date))
            return true;
        const QString signature =
            meta.scope == VDLCloudScope::shared_db ? snapshot.shared_signature() : snapshot.signature();
        if (meta.synced_signature != signature)
            return false;
        // Unchanged for sync; a change still waiting is replaced all the same.
        return !has_pending(state, VDLCloudEntity::note, snapshot.zguid);
    });
    if (quiet)
        return;
    store->mutate([&](VDLCloudState& state) { state.tombstones.erase(snapshot.zguid); });
    upsert(VDLCloudEntity::note, snapshot.zguid);
}

void VDLCloudIntake::expect_install_echo(const QString& zguid, plat::Date modified) {
    m_engine.assert_on_queue();
    m_installing.insert(zguid, modified);
}

void VDLCloudIntake::forget_install_echo(const QString& zguid, plat::Date modified) {
    m_engine.assert_on_queue();
    // A later install of the same note may have taken its place meanwhile.
    if (const auto it = m_installing.constFind(zguid); it != m_installing.cend() && *it == modified)
        m_installing.erase(it);
}

bool VDLCloudIntake::is_install_echo(const VDLCloudNoteSnapshot& snapshot) const {
    m_engine.assert_on_queue();
    const auto it = m_installing.constFind(snapshot.zguid);
    return it != m_installing.cend() && is_echo(*it, snapshot.update_date);
}

void VDLCloudIntake::intake_note_deleted(const QString& zguid) {
    m_engine.assert_on_queue();
    if (!m_engine.started())
        return;
    delete_or_forget(VDLCloudEntity::note, zguid);
}

void VDLCloudIntake::intake_content(const QString& zguid) {
    m_engine.assert_on_queue();
    const auto store = m_engine.store();
    if (!m_engine.started() || !store)
        return;
    const bool uploaded = store->read([](const VDLCloudState& state) { return state.initial_upload_done; });
    if (!uploaded)
        enqueue_everything();
    // A late write of a note deleted before it ever synced.
    if (store->read([&](const VDLCloudState& state) {
            return state.tombstones.count(zguid) > 0 && state.notes.count(zguid) == 0;
        }))
        return;
    // Before the first upload too: the full enqueue reads the store later,
    // and a pull deciding about this note meanwhile (the editors' save
    // handshake) must see the saved typing as pending, or it would install
    // the remote version over it.
    upsert(VDLCloudEntity::note, zguid);
}

void VDLCloudIntake::intake_label(const VDLCloudLabelSnapshot& snapshot) {
    m_engine.assert_on_queue();
    const auto store = m_engine.store();
    if (!m_engine.started() || !store)
        return;
    // Until the first upload is queued, which reads every label, label
    // changes wait for it.
    const bool skip = store->read([&](const VDLCloudState& state) {
        if (!state.initial_upload_done)
            return true;
        const auto it = state.labels.find(snapshot.unique_name);
        if (it == state.labels.end() || it->second.synced_signature != snapshot.signature())
            return false;
        // As synced, unless a change still waits: its upload may be on its
        // way, and once confirmed it would record another content as
        // synced. The label goes up again as it is now; the fresh change
        // outlives the confirmation of the one read before it.
        return !has_pending(state, VDLCloudEntity::label, snapshot.unique_name);
    });
    if (!skip)
        upsert(VDLCloudEntity::label, snapshot.unique_name);
}

void VDLCloudIntake::intake_label_deleted(const QString& unique_name) {
    m_engine.assert_on_queue();
    if (!m_engine.started() || !m_engine.store())
        return;
    // A cycle may be applying this label right now: decide once it ended.
    // The state keeps the name too, so that a quit before then still
    // decides it at the next start.
    if (m_engine.cycle_in_progress()) {
        m_deferred_label_deletes.insert(unique_name);
        m_engine.store()->mutate([&](VDLCloudState& state) {
            if (!state.deferred_label_deletes.contains(unique_name))
                state.deferred_label_deletes.append(unique_name);
        });
        return;
    }
    delete_or_forget(VDLCloudEntity::label, unique_name);
}

void VDLCloudIntake::recheck_deferred_labels(const QSet<QString>& names) {
    // Main thread: the labels as the store has them now.
    plat::ValueList values;
    for (const QString& name : names)
        values.append(plat::Value(name));
    plat::FetchRequest request = VDLLabel::fetch_request();
    request.predicate = plat::Key(QStringLiteral("unique_name")).in(values);
    auto fetched = m_engine.stack()->main_context().fetch_all(request);
    if (!fetched) {
        // Deleting from the server labels that may still exist would delete
        // them on every device: they wait for the end of the next cycle.
        QVRLogger::app_log().error(QStringLiteral("cloud recheck labels ") + fetched.error().description);
        VDLCloudSync::on_queue(m_engine.weak_from_this(), [names](VDLCloudSync& engine) {
            engine.intake().m_deferred_label_deletes.unite(names);
        });
        return;
    }
    QMap<QString, VDLCloudLabelSnapshot> still_there;
    for (const auto& object : fetched.value())
        if (const auto* label = dynamic_cast<const VDLLabel*>(object.get()))
            if (auto snapshot = VDLCloudLabelSnapshot::make(*label))
                still_there.insert(snapshot->unique_name, *snapshot);
    VDLCloudSync::on_queue(m_engine.weak_from_this(), [names, still_there](VDLCloudSync& engine) {
        VDLCloudIntake& self = engine.intake();
        for (const QString& name : names) {
            if (const auto it = still_there.constFind(name); it != still_there.cend())
                self.intake_label(*it);
            else
                self.intake_label_deleted(name);
        }
        // Decided now (queued or dropped), unless deferred once more.
        if (const auto store = engine.store())
            store->mutate([&](VDLCloudState& state) {
                state.deferred_label_deletes.removeIf([&](const QString& name) {
                    return names.contains(name) && !self.m_deferred_label_deletes.contains(name);
                });
            });
    });
}

void VDLCloudIntake::defer_label_deletes(const QStringList& names) {
    m_engine.assert_on_queue();
    for (const QString& name : names)
        m_deferred_label_deletes.insert(name);
}

void VDLCloudIntake::cycle_ended() {
    m_engine.assert_on_queue();
    if (m_deferred_label_deletes.isEmpty())
        return;
    const QSet<QString> names = std::exchange(m_deferred_label_deletes, {});
    plat::MainQueue::shared().async([weak = m_engine.weak_from_this(), names] {
        if (const auto engine = weak.lock())
            engine->intake().recheck_deferred_labels(names);
    });
}

// --- the initial upload and every later full re-enqueue

void VDLCloudIntake::enqueue_everything() {
    m_engine.assert_on_queue();
    const auto store = m_engine.store();
    if (!store)
        return;
    if (m_read.reading()) {
        m_enqueue_everything_again = true;
        return;
    }
    m_read.read_started();
    plat::MainQueue::shared().async([weak = m_engine.weak_from_this(), store] {
        const auto engine = weak.lock();
        if (!engine)
            return;
        engine->read_local([weak, store](std::optional<VDLCloudLocalSnapshots> read) {
            VDLCloudSync::on_queue(weak, [read, store](VDLCloudSync& e) {
                e.intake().queue_initial_upload(std::move(read), store);
            });
        });
    });
}

void VDLCloudIntake::finish_enqueue_everything() {
    m_engine.assert_on_queue();
    m_read.read_ended();
    if (std::exchange(m_enqueue_everything_again, false))
        enqueue_everything();
}

void VDLCloudIntake::queue_initial_upload(std::optional<VDLCloudLocalSnapshots> read,
                                          const std::shared_ptr<VDLCloudStore>& store) {
    m_engine.assert_on_queue();
    if (!read) {
        // The read failed (logged): nothing is queued and the first upload
        // stays to be done, but a re-enqueue asked for meanwhile still runs.
        finish_enqueue_everything();
        return;
    }
    const plat::Date now = plat::Date::now();
    store->mutate([&](VDLCloudState& state) {
        // Each queued item replaces its earlier pending changes; one pass
        // over the list removes them all, keeping the others in order.
        QList<VDLCloudPendingChange> queued;
        QSet<QString> notes;
        QSet<QString> labels;
        for (const VDLCloudNoteSnapshot& note : read->notes) {
            if (note.to_delete)
                continue;
            // Notes filed under Shared go up only into the zone they came from.
            if (note.in_shared_label) {
                const auto it = state.notes.find(note.zguid);
                if (it == state.notes.end() || it->second.scope != VDLCloudScope::shared_db)
                    continue;
            }
            notes.insert(note.zguid);
            queued.append({VDLCloudEntity::note, note.zguid, VDLCloudPendingKind::upsert, now, 0});
        }
        for (const VDLCloudLabelSnapshot& label : read->labels) {
            labels.insert(label.unique_name);
            queued.append({VDLCloudEntity::label, label.unique_name, VDLCloudPendingKind::upsert, now, 0});
        }
        const auto replaced = [&](const VDLCloudPendingChange& change) {
            return (change.entity == VDLCloudEntity::note ? notes : labels).contains(change.identifier);
        };
        state.pending.removeIf(replaced);
        // A name read twice keeps its last place.
        QHash<QString, qsizetype> last;
        const auto key = [](const VDLCloudPendingChange& c) { return raw_value(c.entity) + c.identifier; };
        for (qsizetype i = 0; i < queued.size(); ++i)
            last.insert(key(queued[i]), i);
        for (qsizetype i = 0; i < queued.size(); ++i)
            if (last.value(key(queued[i])) == i)
                state.pending.append(queued[i]);
        state.initial_upload_done = true;
    });
    // The next push takes what this read found, unless changed since.
    m_read.read_landed(*read);
    m_engine.update_pending_count();
    QVRLogger::app_log().verbose(QStringLiteral("cloud sync: initial upload queued (%1 notes, %2 labels)")
                                     .arg(read->notes.size())
                                     .arg(read->labels.size()));
    m_engine.scheduler()->request_push(Reason::local_change);
    finish_enqueue_everything();
}
