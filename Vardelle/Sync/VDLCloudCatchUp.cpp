#include "Vardelle/Sync/VDLCloudCatchUp.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudStore.h"
#include "Vardelle/Sync/VDLCloudSync.h"

#include <QSet>

void VDLCloudCatchUp::start(const std::shared_ptr<VDLCloudSync>& engine, VDLCloudScheduler::Reason reason) {
    const std::weak_ptr<VDLCloudSync> weak = engine;
    const quint64 run = engine->stops();
    plat::MainQueue::shared().async([weak, reason, run] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->read_local([weak, reason, run](std::optional<VDLCloudLocalSnapshots> read) {
            VDLCloudSync::on_queue(weak, [reason, run, read = std::move(read)](VDLCloudSync& engine) {
                // Stopped since: a later start has a catch-up of its own.
                if (engine.stops() != run)
                    return;
                if (read && engine.started())
                    catch_up(engine, *read);
                engine.cycles().catch_up_ended(reason);
            });
        });
    });
}

bool VDLCloudCatchUp::mass_missing(qsizetype synced, qsizetype missing) {
    if (synced <= 39)
        return missing >= 21;
    return missing > synced / 2;
}

VDLCloudCatchUpLists VDLCloudCatchUp::compare(const VDLCloudState& state, const VDLCloudLocalSnapshots& local,
                                              bool find_missing,
                                              const std::function<plat::Date(const QString&)>& file_date) {
    VDLCloudCatchUpLists lists;
    const plat::Date cutoff = state.watched_until.value_or(VDLCloudDistantPast).adding(-look_back);
    QSet<QString> seen;
    for (const VDLCloudNoteSnapshot& note : local.notes) {
        if (note.to_delete)
            continue;
        const auto it = state.notes.find(note.zguid);
        const VDLCloudRecordMeta* meta = it != state.notes.end() ? &it->second : nullptr;
        if (note.in_shared_label && !(meta && meta->scope == VDLCloudScope::shared_db))
            continue;
        if (seen.contains(note.zguid))
            continue;
        if (!meta) {
            if (!state.tombstones.count(note.zguid)) {
                lists.changed_notes.append(note.zguid);
                seen.insert(note.zguid);
            }
            continue;
        }
        const QString signature =
            meta->scope == VDLCloudScope::shared_db ? note.shared_signature() : note.signature();
        bool changed = !meta->synced_signature || *meta->synced_signature != signature;
        if (!changed)
            changed =
                note.update_date.value_or(VDLCloudDistantPast) > cutoff || file_date(note.zguid) > cutoff;
        if (changed) {
            lists.changed_notes.append(note.zguid);
            seen.insert(note.zguid);
        }
    }
    for (const VDLCloudLabelSnapshot& label : local.labels) {
        const auto it = state.labels.find(label.unique_name);
        if (it == state.labels.end() || !it->second.synced_signature ||
            *it->second.synced_signature != label.signature())
            if (!lists.changed_labels.contains(label.unique_name))
                lists.changed_labels.append(label.unique_name);
    }
    if (!find_missing)
        return lists;
    QSet<QString> present;
    for (const VDLCloudNoteSnapshot& note : local.notes)
        if (!note.to_delete)
            present.insert(note.zguid);
    for (const auto& [zguid, meta] : state.notes)
        if (!present.contains(zguid))
            lists.missing_notes.append(zguid);
    QSet<QString> labels;
    for (const VDLCloudLabelSnapshot& label : local.labels)
        labels.insert(label.unique_name);
    for (const auto& [name, meta] : state.labels)
        if (!labels.contains(name))
            lists.missing_labels.append(name);
    return lists;
}

void VDLCloudCatchUp::queue_changes(VDLCloudState& state, const VDLCloudCatchUpLists& lists) {
    const auto key = [](VDLCloudEntity entity, const QString& identifier) {
        return raw_value(entity) + QLatin1Char('|') + identifier;
    };
    QSet<QString> queued;
    for (const auto& change : state.pending)
        queued.insert(key(change.entity, change.identifier));
    const plat::Date now = plat::Date::now();
    const auto upsert = [&](VDLCloudEntity entity, const QStringList& identifiers) {
        for (const QString& identifier : identifiers)
            if (!queued.contains(key(entity, identifier)))
                state.pending.append({entity, identifier, VDLCloudPendingKind::upsert, now, 0});
    };
    const auto remove = [&](VDLCloudEntity entity, const QStringList& identifiers) {
        for (const QString& identifier : identifiers) {
            state.pending.removeIf([&](const VDLCloudPendingChange& change) {
                return change.entity == entity && change.identifier == identifier;
            });
            state.pending.append({entity, identifier, VDLCloudPendingKind::delete_, now, 0});
        }
    };
    upsert(VDLCloudEntity::note, lists.changed_notes);
    upsert(VDLCloudEntity::label, lists.changed_labels);
    remove(VDLCloudEntity::note, lists.missing_notes);
    remove(VDLCloudEntity::label, lists.missing_labels);
}

void VDLCloudCatchUp::catch_up(VDLCloudSync& engine, const VDLCloudLocalSnapshots& local) {
    engine.assert_on_queue();
    const auto store = engine.store();
    if (!store)
        return;
    const VDLCloudState state = store->snapshot();
    const VDLCloudConfig& config = engine.config();
    VDLCloudCatchUpLists lists =
        compare(state, local, !engine.cycle_in_progress(),
                [&](const QString& zguid) { return config.note_file_modification_date(zguid); });
    const auto synced = qsizetype(state.notes.size());
    const qsizetype missing = lists.missing_notes.size();
    if (mass_missing(synced, missing)) {
        QVRLogger::app_log().error(
            QStringLiteral(
                "cloud catch-up: %1 of %2 synced notes missing locally, fetching them again instead of "
                "deleting them")
                .arg(missing)
                .arg(synced));
        const QStringList forget = lists.missing_notes;
        store->mutate([&](VDLCloudState& s) {
            for (const QString& zguid : forget)
                s.notes.erase(zguid);
            s.private_zone_token.reset();
            s.shared_database_token.reset();
            s.shared_zone_tokens.clear();
        });
        lists.missing_notes.clear();
        lists.missing_labels.clear();
    }
    if (lists.changed_notes.isEmpty() && lists.changed_labels.isEmpty() && lists.missing_notes.isEmpty() &&
        lists.missing_labels.isEmpty())
        return;
    store->mutate([&](VDLCloudState& s) { queue_changes(s, lists); });
    QVRLogger::app_log().verbose(
        QStringLiteral(
            "cloud catch-up: %1 notes and %2 labels to check, %3 notes and %4 labels deleted while not "
            "watching")
            .arg(lists.changed_notes.size())
            .arg(lists.changed_labels.size())
            .arg(lists.missing_notes.size())
            .arg(lists.missing_labels.size()));
    engine.update_pending_count();
}
