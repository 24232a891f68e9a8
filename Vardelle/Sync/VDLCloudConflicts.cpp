#include "Vardelle/Sync/VDLCloudConflicts.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Sync/VDLCloudApplier.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudInstaller.h"
#include "Vardelle/Sync/VDLCloudLocalFiles.h"
#include "Vardelle/Sync/VDLCloudStore.h"
#include "Vardelle/Sync/VDLCloudStoreUpdates.h"
#include "Vardelle/Sync/VDLCloudSync.h"
#include "Vardelle/Sync/VDLCloudVClock.h"

#include <algorithm>

namespace {

using ConflictOutcome = VDLCloudConflictOutcome;

plat::Date conflicts_update_date(const VDLCloudNoteSnapshot& local) {
    return local.update_date.value_or(VDLCloudDistantPast);
}

// What a conflict copy holds.
struct ConflictCopyValues {
    QString title;
    QString snippet;
    bool is_star = false;
    QStringList labels;
    std::optional<QString> color_code;
};

plat::Result<void> conflicts_create_copy(const QString& zguid, const ConflictCopyValues& values,
                                         plat::Transaction& t) {
    auto made = cloud_create_local_note(zguid, false, t);
    if (!made)
        return made.error();
    const auto& note = made.value();
    const plat::Date now = plat::Date::now();
    note->set_title(values.title);
    note->set_snippet(values.snippet);
    note->set_date(now);
    note->set_update_date(now);
    if (values.is_star) {
        note->set_is_star(1);
        auto star = VDLLabelUtility::fetch_label(label_type::star, t);
        if (!star)
            return star.error();
        if (star.value()) {
            star.value()->add_note(note);
            if (auto recounted = VDLLabelUtility::recount_label(star.value(), t); !recounted)
                return recounted.error();
        }
    }
    if (auto tagged = VDLNoteUtility::set_note_tags(note, values.labels, t); !tagged)
        return tagged.error();
    if (values.color_code && !values.color_code->isEmpty()) {
        for (const auto& color : KLPColorsHelper::util_color_objects()) {
            if (color->code() != *values.color_code)
                continue;
            if (auto moved = VDLNoteUtility::move_note_color(note, color, t); !moved)
                return moved.error();
            break;
        }
    }
    return {};
}

// Whether what a note holds beside its document (star, Trash, deletion
// mark, colour and tags; in a shared zone its tags) is as last synced. Title
// and snippet are left out: every write of the document writes them from
// its text. The fields close the signature, after title and snippet.
bool conflicts_fields_as_synced(const VDLCloudRecordMeta& meta, const VDLCloudNoteSnapshot& local) {
    if (!meta.synced_signature)
        return false;
    VDLCloudNoteSnapshot fields = local;
    fields.title.clear();
    fields.snippet.clear();
    const QString signature =
        meta.scope == VDLCloudScope::shared_db ? fields.shared_signature() : fields.signature();
    // An empty title and snippet leave two separators in front; the fields
    // after the second one end the synced signature when they agree.
    return meta.synced_signature->endsWith(QStringView(signature).mid(1));
}

// Adds the copy `copy` of the conflicting note `zguid` to the store, its
// file already in place. Once added it is indexed and queued for upload and
// `made` goes on, on the sync queue; a copy the store refuses leaves no
// file behind and `failed` gets false.
void make_conflict_copy(const std::shared_ptr<VDLCloudSync>& engine, const QString& zguid,
                        const QString& copy, const ConflictCopyValues& values, const QString& outcome,
                        std::function<void(const std::shared_ptr<VDLCloudSync>&)> made,
                        std::function<void(bool)> failed) {
    const std::weak_ptr<VDLCloudSync> weak = engine;
    engine->stack()->perform(
        [copy, values](plat::Transaction& t) { return conflicts_create_copy(copy, values, t); },
        [weak, zguid, copy, values, outcome, made] {
            VDLCloudSync::on_queue(weak, [=](const std::shared_ptr<VDLCloudSync>& self) {
                QVRLogger::app_log().warn(QStringLiteral("cloud conflict on ") + zguid + outcome + copy);
                cloud_reindex_note(self->config(), copy, values.title, values.snippet);
                if (const auto store = self->store())
                    store->enqueue_pending(VDLCloudEntity::note, copy, VDLCloudPendingKind::upsert);
                made(self);
            });
        },
        [weak, zguid, copy, failed](const plat::Error& error) {
            QVRLogger::app_log().error(QStringLiteral("cloud conflict copy model ") + zguid +
                                       QStringLiteral(": ") + error.description);
            VDLCloudSync::on_queue(weak, [copy, failed](const std::shared_ptr<VDLCloudSync>& self) {
                cloud_remove_note_folder(self->config(), copy);
                failed(false);
            });
        });
}

} // namespace

QString VDLCloudConflictResolver::copy_title(const QString& title, const QString& device_name) {
    const QString source = title.isEmpty() ? KLPLocalizedString(QStringLiteral("Note")) : title;
    const QString device =
        device_name.isEmpty() ? KLPLocalizedString(QStringLiteral("another device")) : device_name;
    return source + QStringLiteral(" (") + KLPLocalizedString(QStringLiteral("Conflicted")) +
           QLatin1Char(' ') + device + QLatin1Char(')');
}

VDLCloudConflictOutcome VDLCloudConflictResolver::winner(const VDLCloudConflictInputs& in) {
    if (in.remote->device_id == in.device_guid)
        return ConflictOutcome::local_wins;
    return conflicts_update_date(*in.local) > in.remote->modified ? ConflictOutcome::local_wins_copy_remote
                                                                  : ConflictOutcome::remote_wins_copy_local;
}

VDLCloudConflictOutcome VDLCloudConflictResolver::decide(const VDLCloudConflictInputs& in) {
    if (!in.local)
        return ConflictOutcome::remote_wins;
    const bool local_later = conflicts_update_date(*in.local) > in.remote->modified;
    if (!in.meta) {
        // Never synced here (or the state was lost): equal notes need no
        // copy; different ones keep the loser, as nothing tells which edit
        // came later but the dates.
        if (in.same_content)
            return local_later ? ConflictOutcome::local_wins : ConflictOutcome::remote_wins;
        return local_later ? ConflictOutcome::local_wins_copy_remote
                           : ConflictOutcome::remote_wins_copy_local;
    }
    const VDLCloudVClock& remote_clock = in.remote->vclock;
    const VDLCloudVClock& meta_clock = in.meta->vclock;
    if (remote_clock == meta_clock)
        return in.pending_upsert ? ConflictOutcome::local_wins : ConflictOutcome::in_sync;
    // A record older than the one this device saved last (a pull fetched it
    // before a push or a share saved the note): what the meta holds of the
    // server, its change tag and share included, is newer than the record,
    // however alike their contents.
    if (cloud_vclock_dominates(meta_clock, remote_clock))
        return in.pending_upsert ? ConflictOutcome::keep_local_resend : ConflictOutcome::keep_local;
    if (in.same_content)
        return ConflictOutcome::same_content;
    // The note already holds this record's document and nothing else has
    // changed here since the sync: an install of this very record cut short
    // between placing the file and storing the note (which a conflict copy,
    // when one was due, came before). The difference is the download, no
    // edit of this device's: installed again, never copied.
    if (in.holds_remote_document)
        return ConflictOutcome::remote_wins;
    if (cloud_vclock_dominates(remote_clock, meta_clock))
        return in.pending_upsert ? winner(in) : ConflictOutcome::remote_wins;
    // Concurrent clocks: both sides changed since they last agreed, and the
    // contents differ, so one side is kept as a copy whatever is pending.
    return winner(in);
}

std::optional<bool> VDLCloudConflictResolver::changed_since_sync(const VDLCloudConfig& config,
                                                                 const VDLCloudRecordMeta& meta,
                                                                 const VDLCloudNoteSnapshot& local) {
    if (!meta.synced_signature || !meta.synced_file_hash)
        return std::nullopt;
    const QString signature =
        meta.scope == VDLCloudScope::shared_db ? local.shared_signature() : local.signature();
    if (signature != *meta.synced_signature)
        return true;
    return cloud_file_hash(config.note_file_path(local.zguid)) != meta.synced_file_hash;
}

bool VDLCloudConflictResolver::note_matches_remote(const VDLCloudSync& engine,
                                                   const VDLCloudNoteSnapshot& local,
                                                   const VDLCloudRemoteNote& remote, VDLCloudScope scope) {
    const QString mine = scope == VDLCloudScope::shared_db ? local.shared_signature() : local.signature();
    if (mine != VDLCloudInstaller::remote_note_signature(remote, scope))
        return false;
    return cloud_note_file_hash(engine.config(), remote, local.zguid);
}

void VDLCloudConflictResolver::decide_remote_note(const std::shared_ptr<VDLCloudSync>& engine,
                                                  const VDLCloudRemoteNote& remote,
                                                  const std::optional<VDLCloudNoteSnapshot>& local,
                                                  VDLCloudScope scope, std::uint64_t read_up_to,
                                                  std::function<void(bool)> completion) {
    const auto store = engine->store();
    if (!store) {
        completion(true);
        return;
    }
    const auto [meta, pending] = store->read([&](const VDLCloudState& state) {
        const auto it = state.notes.find(remote.guid);
        const bool upsert =
            std::any_of(state.pending.cbegin(), state.pending.cend(), [&](const auto& change) {
                return change.entity == VDLCloudEntity::note && change.identifier == remote.guid &&
                       change.kind == VDLCloudPendingKind::upsert;
            });
        return std::pair(it != state.notes.end() ? std::optional(it->second) : std::nullopt, upsert);
    });
    // A note this device never synced whose document is, byte for byte, the
    // one downloaded for this record: an install cut short between placing
    // the file and storing the note, whose file the launch repair gave a
    // record of its own. It is the remote version: installed, never copied.
    if (local && (!meta || !meta->synced_file_hash) &&
        cloud_note_file_hash(engine->config(), remote, local->zguid)) {
        plat::NotificationCenter::shared().post(will_settle_notification, plat::Value(remote.guid));
        settle(engine, ConflictOutcome::remote_wins, remote, local, scope, read_up_to, std::move(completion));
        return;
    }
    VDLCloudConflictInputs inputs;
    inputs.remote = &remote;
    inputs.local = local ? &*local : nullptr;
    inputs.meta = meta ? &*meta : nullptr;
    // A local edit no pending upsert tells of yet counts as one: without it
    // the remote version would be installed over the edit, with no copy. And
    // a pending upsert of a note that still holds what was last synced is no
    // edit: the catch-up after a crash queues every note dated after the
    // last watch, and a version from elsewhere installs over such a note
    // without a conflict copy of it.
    const std::optional<bool> changed =
        local && meta ? changed_since_sync(engine->config(), *meta, *local) : std::nullopt;
    inputs.pending_upsert = changed.value_or(pending);
    inputs.same_content = local && note_matches_remote(*engine, *local, remote, scope);
    inputs.device_guid = engine->config().device_guid();
    ConflictOutcome outcome = decide(inputs);
    // Whether the note holds the remote's document can only spare a copy;
    // both documents are read for it then only.
    const bool copy = outcome == ConflictOutcome::remote_wins_copy_local ||
                      outcome == ConflictOutcome::local_wins_copy_remote;
    if (copy && local && meta && conflicts_fields_as_synced(*meta, *local)) {
        inputs.holds_remote_document = cloud_note_file_hash(engine->config(), remote, local->zguid);
        outcome = decide(inputs);
    }
    // What the decision saw, one line per copy, so that a copy a user did
    // not expect reads as a row of the decision's table: ids, dates (seconds
    // since 1970), clocks and flags, never a note's text.
    if (outcome == ConflictOutcome::remote_wins_copy_local ||
        outcome == ConflictOutcome::local_wins_copy_remote) {
        const auto seconds = [](plat::Date date) {
            return QString::number(date.seconds_since_1970(), 'f', 3);
        };
        const auto flag = [](bool on) { return on ? QStringLiteral("yes") : QStringLiteral("no"); };
        QVRLogger::app_log().info(
            QStringLiteral(
                "cloud conflict decision %1: local dated %2, remote dated %3 by %4, this device %5, "
                "synced clock %6, remote clock %7, edit pending %8, same content %9, "
                "holds the remote document %10: %11 wins")
                .arg(remote.guid, local ? seconds(conflicts_update_date(*local)) : QStringLiteral("none"),
                     seconds(remote.modified), remote.device_id, inputs.device_guid,
                     meta ? QString::fromUtf8(cloud_vclock_text(meta->vclock)) : QStringLiteral("none"),
                     QString::fromUtf8(cloud_vclock_text(remote.vclock)), flag(inputs.pending_upsert),
                     flag(inputs.same_content), flag(inputs.holds_remote_document),
                     outcome == ConflictOutcome::local_wins_copy_remote ? QStringLiteral("local")
                                                                        : QStringLiteral("remote")));
    }
    plat::NotificationCenter::shared().post(will_settle_notification, plat::Value(remote.guid));
    settle(engine, outcome, remote, local, scope, read_up_to, std::move(completion));
}

void VDLCloudConflictResolver::settle_meta(const std::shared_ptr<VDLCloudSync>& engine,
                                           ConflictOutcome outcome, const VDLCloudRemoteNote& remote,
                                           VDLCloudScope scope, std::uint64_t read_up_to) {
    const auto store = engine->store();
    const QString zguid = remote.guid;
    // What the note's file was found to hold is the downloaded document:
    // that is what is synced. The file itself may have been saved again
    // since it was compared, and that edit is not on the server.
    const auto hash =
        outcome == ConflictOutcome::same_content ? cloud_file_hash(remote.asset_path) : std::nullopt;
    store->mutate([&](VDLCloudState& state) {
        auto it = state.notes.find(zguid);
        VDLCloudRecordMeta meta =
            it != state.notes.end() ? it->second : VDLCloudInstaller::new_meta(remote.record, scope);
        const bool keep =
            outcome == ConflictOutcome::keep_local || outcome == ConflictOutcome::keep_local_resend;
        if (!keep || !meta.system_fields)
            VDLCloudInstaller::take_system_fields(meta, remote.record);
        // Only the changes stamped before the note was read are settled by
        // what was decided on it; one queued after may carry an edit the
        // decision did not see, and stays for the next push. Tells whether
        // such a change is left.
        const auto remove_pending = [&] {
            state.pending.removeIf([&](const VDLCloudPendingChange& change) {
                return change.entity == VDLCloudEntity::note && change.identifier == zguid &&
                       change.sequence <= read_up_to;
            });
            return std::any_of(state.pending.cbegin(), state.pending.cend(), [&](const auto& change) {
                return change.entity == VDLCloudEntity::note && change.identifier == zguid;
            });
        };
        if (outcome == ConflictOutcome::same_content) {
            meta.vclock = cloud_vclock_merge(meta.vclock, remote.vclock);
            meta.synced_modified = remote.modified;
            meta.synced_signature = VDLCloudInstaller::remote_note_signature(remote, meta.scope);
            meta.synced_file_hash = hash;
            remove_pending();
        }
        if (keep || outcome == ConflictOutcome::local_wins) {
            meta.vclock = cloud_vclock_merge(meta.vclock, remote.vclock);
            meta.is_owner = scope == VDLCloudScope::private_db;
        }
        // The local version goes up again; a change queued since the read
        // already sends the note as it is now, or its deletion.
        if ((outcome == ConflictOutcome::keep_local_resend || outcome == ConflictOutcome::local_wins) &&
            !remove_pending())
            state.pending.append(
                {VDLCloudEntity::note, zguid, VDLCloudPendingKind::upsert, plat::Date::now(), 0});
        state.notes[zguid] = meta;
    });
}

void VDLCloudConflictResolver::settle(const std::shared_ptr<VDLCloudSync>& engine, ConflictOutcome outcome,
                                      const VDLCloudRemoteNote& remote,
                                      const std::optional<VDLCloudNoteSnapshot>& local, VDLCloudScope scope,
                                      std::uint64_t read_up_to, std::function<void(bool)> completion) {
    if (!engine->store()) {
        completion(true);
        return;
    }
    switch (outcome) {
    case ConflictOutcome::in_sync:
    case ConflictOutcome::same_content:
    case ConflictOutcome::keep_local:
    case ConflictOutcome::keep_local_resend:
    case ConflictOutcome::local_wins:
        settle_meta(engine, outcome, remote, scope, read_up_to);
        completion(true);
        return;
    case ConflictOutcome::remote_wins:
        VDLCloudInstaller::install_remote_note(engine, remote, scope, local.has_value(),
                                               std::move(completion));
        return;
    case ConflictOutcome::remote_wins_copy_local:
        if (!local) {
            VDLCloudInstaller::install_remote_note(engine, remote, scope, false, std::move(completion));
            return;
        }
        copy_local(engine, remote, *local, scope, std::move(completion));
        return;
    case ConflictOutcome::local_wins_copy_remote:
        copy_remote(engine, remote, local, scope, read_up_to, std::move(completion));
        return;
    }
}

void VDLCloudConflictResolver::copy_local(const std::shared_ptr<VDLCloudSync>& engine,
                                          const VDLCloudRemoteNote& remote, const VDLCloudNoteSnapshot& local,
                                          VDLCloudScope scope, std::function<void(bool)> completion) {
    const QString zguid = remote.guid;
    const QString copy = plat::new_uuid_string();
    if (auto copied = cloud_copy_note_file(engine->config(), zguid, copy); !copied.ok()) {
        QVRLogger::app_log().error(QStringLiteral("cloud conflict copy ") + zguid + QStringLiteral(": ") +
                                   copied.error().description);
        completion(false);
        return;
    }
    const ConflictCopyValues values{copy_title(local.title, engine->config().device_name()), local.snippet,
                                    local.is_star, local.labels, local.color_code};
    make_conflict_copy(
        engine, zguid, copy, values, QStringLiteral(": remote wins, local copy "),
        [remote, scope, completion](const std::shared_ptr<VDLCloudSync>& self) {
            VDLCloudInstaller::install_remote_note(self, remote, scope, true, completion);
        },
        completion);
}

void VDLCloudConflictResolver::copy_remote(const std::shared_ptr<VDLCloudSync>& engine,
                                           const VDLCloudRemoteNote& remote,
                                           const std::optional<VDLCloudNoteSnapshot>& local,
                                           VDLCloudScope scope, std::uint64_t read_up_to,
                                           std::function<void(bool)> completion) {
    const QString zguid = remote.guid;
    const QString copy = plat::new_uuid_string();
    if (auto installed = cloud_install_note_asset(engine->config(), remote, copy); !installed.ok()) {
        QVRLogger::app_log().error(QStringLiteral("cloud conflict asset copy ") + zguid +
                                   QStringLiteral(": ") + installed.error().description);
        completion(false);
        return;
    }
    QStringList labels;
    for (const QString& label : remote.labels)
        labels.append(label.toLower());
    const ConflictCopyValues values{copy_title(remote.title, remote.device_name), remote.snippet,
                                    remote.is_star, labels, remote.color_code};
    make_conflict_copy(
        engine, zguid, copy, values, QStringLiteral(": local wins, remote copy "),
        [remote, local, scope, read_up_to, completion](const std::shared_ptr<VDLCloudSync>& self) {
            settle(self, ConflictOutcome::local_wins, remote, local, scope, read_up_to, completion);
        },
        completion);
}

void VDLCloudConflictResolver::read_only_fetched(const std::shared_ptr<VDLCloudSync>& engine,
                                                 const plat::CloudResult<VDLCloudFetchedRecords>& result,
                                                 std::function<void()> completion) {
    if (!result.ok()) {
        QVRLogger::app_log().error(QStringLiteral("cloud read-only fetch: ") + result.error().description);
        engine->scheduler()->back_off(cloud_retry_after(result.error()));
        completion();
        return;
    }
    const auto assets = result.value().assets;
    const QList<VDLCloudRemoteNote> notes =
        VDLCloudApplier::remote_notes_by_record(result.value().records, assets);
    auto next = std::make_shared<std::function<void(qsizetype)>>();
    const std::weak_ptr<VDLCloudSync> weak = engine;
    *next = [weak, notes, assets, completion, next](qsizetype index) {
        const auto self = weak.lock();
        if (!self)
            return;
        if (index >= notes.size()) {
            cloud_remove_file(assets);
            completion();
            *next = nullptr; // ends the cycle of references
            return;
        }
        const VDLCloudRemoteNote remote = notes[index];
        const auto go_on = [weak, next, index](bool) {
            VDLCloudSync::on_queue(
                weak, [next, index](const std::shared_ptr<VDLCloudSync>&) { (*next)(index + 1); });
        };
        VDLCloudInstaller::save_open_editors(
            self, remote.guid, [weak, remote, go_on](std::optional<VDLCloudNoteSnapshot> local) {
                VDLCloudSync::on_queue(
                    weak, [remote, local, go_on](const std::shared_ptr<VDLCloudSync>& engine) {
                        QVRLogger::app_log().warn(
                            QStringLiteral("cloud: ") + remote.guid +
                            QStringLiteral(" is shared read-only, local edits kept in a copy"));
                        if (!engine->store())
                            go_on(true);
                        else if (!local)
                            VDLCloudInstaller::install_remote_note(engine, remote, VDLCloudScope::shared_db,
                                                                   false, go_on);
                        else
                            copy_local(engine, remote, *local, VDLCloudScope::shared_db, go_on);
                    });
            });
    };
    (*next)(0);
}

void VDLCloudConflictResolver::conflict_fetched(const std::shared_ptr<VDLCloudSync>& engine,
                                                const plat::CloudResult<VDLCloudFetchedRecords>& result,
                                                VDLCloudScope scope,
                                                std::function<void(QList<VDLCloudRemoteNote>)> completion) {
    const auto store = engine->store();
    if (!store) {
        completion({});
        return;
    }
    if (!result.ok()) {
        QVRLogger::app_log().error(QStringLiteral("cloud conflict fetch: ") + result.error().description);
        engine->scheduler()->back_off(cloud_retry_after(result.error()));
        completion({});
        return;
    }
    if (!result.value().missing.isEmpty()) {
        QSet<QString> names;
        for (const auto& id : result.value().missing)
            names.insert(id.name);
        store->mutate([&](VDLCloudState& state) {
            for (auto& [zguid, meta] : state.notes)
                if (names.contains(meta.record_name))
                    meta.system_fields.reset();
        });
    }
    const QList<VDLCloudRemoteNote> notes =
        VDLCloudApplier::remote_notes_by_record(result.value().records, result.value().assets);
    VDLCloudApplier::apply_notes(engine, notes, scope, std::move(completion));
}
