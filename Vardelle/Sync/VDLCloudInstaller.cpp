#include "Vardelle/Sync/VDLCloudInstaller.h"

#include "Platform/Cloud/CloudEncoding.h"
#include "Platform/Dispatch/DispatchGroup.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Predicate.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudIntake.h"
#include "Vardelle/Sync/VDLCloudLocalFiles.h"
#include "Vardelle/Sync/VDLCloudStore.h"
#include "Vardelle/Sync/VDLCloudStoreUpdates.h"
#include "Vardelle/Sync/VDLCloudSync.h"
#include "Vardelle/Sync/VDLCloudVClock.h"

#include <QDateTime>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

void installer_sort_labels(QStringList& names) {
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.normalized(QString::NormalizationForm_C).toUtf8() <
               b.normalized(QString::NormalizationForm_C).toUtf8();
    });
}

std::optional<VDLCloudNoteSnapshot> installer_read_snapshot(const std::shared_ptr<plat::DataStack>& stack,
                                                            const QString& zguid) {
    if (!stack)
        return std::nullopt;
    auto note = VDLNoteUtility::fetch_note(zguid, stack->main_context());
    if (!note || !note.value())
        return std::nullopt;
    return VDLCloudNoteSnapshot::make(*note.value());
}

// The zguids of those of `zguids` the store holds, in queries of a bounded
// number of names; none when a query failed.
std::optional<QSet<QString>> installer_read_stored(const std::shared_ptr<plat::DataStack>& stack,
                                                   const QStringList& zguids) {
    if (!stack)
        return std::nullopt;
    constexpr qsizetype kNamesPerQuery = 500;
    QSet<QString> stored;
    for (qsizetype start = 0; start < zguids.size(); start += kNamesPerQuery) {
        plat::ValueList values;
        for (const QString& zguid : zguids.mid(start, kNamesPerQuery))
            values.append(plat::Value(zguid));
        plat::FetchRequest request = VDLNote::fetch_request();
        request.predicate = plat::Key(QStringLiteral("zguid")).in(values);
        auto fetched = stack->main_context().fetch_all(request);
        if (!fetched) {
            QVRLogger::app_log().error(QStringLiteral("cloud read notes ") + fetched.error().description);
            return std::nullopt;
        }
        for (const auto& note : plat::objects_as<VDLNote>(fetched.value()))
            stored.insert(note->zguid());
    }
    return stored;
}

// Tells the intake that the store's change report of `remote` with its
// update date is the install's own, until the install ended.
void installer_expect_echo(VDLCloudSync& engine, const VDLCloudRemoteNote& remote) {
    engine.intake().expect_install_echo(remote.guid, remote.modified);
}

void installer_forget_echo(VDLCloudSync& engine, const VDLCloudRemoteNote& remote) {
    engine.intake().forget_install_echo(remote.guid, remote.modified);
}

// Dates the installed document as the version it holds, the date its record
// takes next. A record is never older than its file once saved, which is how
// the launch repair tells an install that ended from one cut short between
// the two writes; dated with the moment of the install, every installed note
// would look cut short and be rewritten at each start, as a local change.
void installer_date_file(const VDLCloudConfig& config, const QString& zguid, plat::Date modified) {
    const auto path = config.note_file_path(zguid);
    if (!path)
        return;
    QFile file(*path);
    // Whole milliseconds at most, never after the record's date.
    const QDateTime date =
        QDateTime::fromMSecsSinceEpoch(qint64(std::floor(modified.seconds_since_1970() * 1000.0)), Qt::UTC);
    if (!file.open(QIODevice::ReadOnly) || !file.setFileTime(date, QFileDevice::FileModificationTime))
        QVRLogger::app_log().warn(QStringLiteral("cloud apply ") + zguid +
                                  QStringLiteral(": the file keeps the date of its install: ") +
                                  file.errorString());
}

} // namespace

void VDLCloudSaveGroup::enter() {
    m_group->enter();
}

void VDLCloudSaveGroup::leave() {
    m_group->leave();
}

void VDLCloudInstaller::save_open_editors(
    const std::shared_ptr<VDLCloudSync>& engine, const QString& zguid,
    std::function<void(std::optional<VDLCloudNoteSnapshot>)> completion) {
    const auto stack = engine->stack();
    plat::MainQueue::shared().async([stack, zguid, completion = std::move(completion)] {
        auto group = std::make_shared<plat::DispatchGroup>();
        auto saves = std::make_shared<VDLCloudSaveGroup>(group);
        plat::ValueMap info;
        info.insert(saves_key, plat::Value(std::static_pointer_cast<plat::Object>(saves)));
        plat::NotificationCenter::shared().post(will_apply_notification, plat::Value(zguid), info);
        // Whichever comes first, the last save or the time-out, reads the
        // note; an editor that never answers must not stop sync for good.
        auto done = std::make_shared<bool>(false);
        const auto finish = [stack, zguid, completion, done](bool timed_out) {
            if (std::exchange(*done, true))
                return;
            if (timed_out)
                QVRLogger::app_log().warn(QStringLiteral("cloud: editors of ") + zguid +
                                          QStringLiteral(" did not finish saving within 15 s, applying"));
            completion(installer_read_snapshot(stack, zguid));
        };
        group->notify(plat::MainQueue::shared(), [finish] { finish(false); });
        plat::MainQueue::shared().after_seconds(editor_save_timeout, [finish] { finish(true); });
    });
}

void VDLCloudInstaller::save_open_editors(const std::shared_ptr<VDLCloudSync>& engine,
                                          const QStringList& zguids, std::function<void()> completion) {
    if (zguids.isEmpty()) {
        plat::MainQueue::shared().async(std::move(completion));
        return;
    }
    const QStringList rest = zguids.mid(1);
    save_open_editors(engine, zguids.first(),
                      [weak = std::weak_ptr(engine), rest, completion](std::optional<VDLCloudNoteSnapshot>) {
                          if (const auto self = weak.lock())
                              save_open_editors(self, rest, completion);
                      });
}

void VDLCloudInstaller::save_open_editors_stored(
    const std::shared_ptr<VDLCloudSync>& engine, const QStringList& zguids,
    std::function<void(std::optional<QSet<QString>>)> completion) {
    const auto stack = engine->stack();
    plat::MainQueue::shared().async([stack, zguids, completion = std::move(completion)] {
        // One group for all: every editor that enters it holds the install of
        // the whole chunk back, up to the one time-out.
        auto group = std::make_shared<plat::DispatchGroup>();
        auto saves = std::make_shared<VDLCloudSaveGroup>(group);
        plat::ValueMap info;
        info.insert(saves_key, plat::Value(std::static_pointer_cast<plat::Object>(saves)));
        for (const QString& zguid : zguids)
            plat::NotificationCenter::shared().post(will_apply_notification, plat::Value(zguid), info);
        auto done = std::make_shared<bool>(false);
        const auto finish = [stack, zguids, completion, done](bool timed_out) {
            if (std::exchange(*done, true))
                return;
            if (timed_out)
                QVRLogger::app_log().warn(
                    QStringLiteral("cloud: editors of %1 notes did not finish saving within 15 s, applying")
                        .arg(zguids.size()));
            completion(installer_read_stored(stack, zguids));
        };
        group->notify(plat::MainQueue::shared(), [finish] { finish(false); });
        plat::MainQueue::shared().after_seconds(editor_save_timeout, [finish] { finish(true); });
    });
}

void VDLCloudInstaller::install_new_notes(
    const std::shared_ptr<VDLCloudSync>& engine, const QList<VDLCloudRemoteNote>& remotes,
    VDLCloudScope scope,
    std::function<void(QList<VDLCloudRemoteNote> failed, QList<VDLCloudRemoteNote> singly)> completion) {
    engine->assert_on_queue();
    const auto store = engine->store();
    const auto stack = engine->stack();
    if (!store || !stack || remotes.isEmpty()) {
        completion({}, {});
        return;
    }
    // The documents first, as for one note: a note never exists without its
    // file. What is synced is what was downloaded, as for one note.
    QList<VDLCloudRemoteNote> failed;
    QList<VDLCloudRemoteNote> placed;
    QList<std::optional<QString>> hashes;
    for (const VDLCloudRemoteNote& remote : remotes)
        hashes.append(cloud_file_hash(remote.asset_path));
    // The install settles the notes' changes queued before it wrote
    // anything of them; a later one may carry an edit made on top of the
    // installed version and stays for the next push.
    const std::uint64_t read_up_to = store->last_stamp();
    QList<std::optional<QString>> placed_hashes;
    const auto results = cloud_install_note_assets(engine->config(), remotes);
    for (qsizetype i = 0; i < remotes.size(); ++i) {
        if (results[i].ok()) {
            installer_date_file(engine->config(), remotes[i].guid, remotes[i].modified);
            placed.append(remotes[i]);
            placed_hashes.append(hashes[i]);
            continue;
        }
        QVRLogger::app_log().error(QStringLiteral("cloud apply ") + remotes[i].guid + QStringLiteral(": ") +
                                   results[i].error().description);
        failed.append(remotes[i]);
    }
    if (placed.isEmpty()) {
        completion(failed, {});
        return;
    }
    // The state learns of the notes once the store holds them; until then
    // the engine alone knows which update date their change reports carry.
    for (const VDLCloudRemoteNote& remote : placed)
        installer_expect_echo(*engine, remote);
    const std::weak_ptr<VDLCloudSync> weak = engine;
    const bool shared = scope == VDLCloudScope::shared_db;
    stack->perform(
        [placed, shared](plat::Transaction& t) -> plat::Result<void> {
            for (const VDLCloudRemoteNote& remote : placed) {
                // Made meanwhile (nothing else makes a note of a zguid the
                // server chose, but the install must not make it twice).
                auto found = VDLNoteUtility::fetch_note(remote.guid, t);
                if (!found)
                    return found.error();
                std::shared_ptr<VDLNote> note = found.value();
                if (!note) {
                    auto created = cloud_create_local_note(remote.guid, shared, t);
                    if (!created)
                        return created.error();
                    note = created.value();
                }
                if (auto applied = cloud_apply_remote_to_note(remote, note, !shared, t); !applied)
                    return applied.error();
            }
            return {};
        },
        [weak, store, placed, hashes = placed_hashes, read_up_to, failed, scope, completion] {
            VDLCloudSync::on_queue(weak, [store, placed, hashes, read_up_to, failed, scope,
                                          completion](const std::shared_ptr<VDLCloudSync>& self) {
                QSet<QString> installed;
                for (const VDLCloudRemoteNote& remote : placed)
                    installed.insert(remote.guid);
                store->mutate([&](VDLCloudState& state) {
                    for (qsizetype i = 0; i < placed.size(); ++i) {
                        const VDLCloudRemoteNote& remote = placed[i];
                        take_installed(state, remote, scope, hashes[i]);
                    }
                    state.pending.removeIf([&](const VDLCloudPendingChange& change) {
                        return change.entity == VDLCloudEntity::note &&
                               installed.contains(change.identifier) && change.sequence <= read_up_to;
                    });
                });
                for (const VDLCloudRemoteNote& remote : placed) {
                    installer_forget_echo(*self, remote);
                    cloud_reindex_note(self->config(), remote.guid, remote.title, remote.snippet);
                }
                completion(failed, {});
            });
        },
        [weak, placed, failed, completion](const plat::Error& error) {
            QVRLogger::app_log().error(QStringLiteral("cloud apply model of %1 notes: ").arg(placed.size()) +
                                       error.description + QStringLiteral(", applying them one by one"));
            VDLCloudSync::on_queue(weak,
                                   [placed, failed, completion](const std::shared_ptr<VDLCloudSync>& self) {
                                       // Nothing of the chunk is in the store: the notes go the way
                                       // of one note each, which keeps any that fails apart.
                                       for (const VDLCloudRemoteNote& remote : placed)
                                           installer_forget_echo(*self, remote);
                                       completion(failed, placed);
                                   });
        });
}

VDLCloudRecordMeta VDLCloudInstaller::new_meta(const plat::CloudRecord& record, VDLCloudScope scope) {
    VDLCloudRecordMeta meta;
    meta.record_name = record.record_id.name;
    meta.zone = {record.record_id.zone.name, record.record_id.zone.owner};
    meta.scope = scope;
    return meta;
}

QString VDLCloudInstaller::remote_note_signature(const VDLCloudRemoteNote& remote, VDLCloudScope scope) {
    VDLCloudNoteSnapshot sign;
    sign.zguid = remote.guid;
    sign.title = remote.title;
    sign.snippet = remote.snippet;
    sign.is_star = remote.is_star;
    sign.is_trash = remote.is_trash;
    sign.color_code = remote.color_code;
    for (const QString& label : remote.labels)
        sign.labels.append(plat::to_lower(label));
    installer_sort_labels(sign.labels);
    return scope == VDLCloudScope::shared_db ? sign.shared_signature() : sign.signature();
}

void VDLCloudInstaller::take_installed(VDLCloudState& state, const VDLCloudRemoteNote& remote,
                                       VDLCloudScope scope, const std::optional<QString>& hash) {
    auto it = state.notes.find(remote.guid);
    VDLCloudRecordMeta meta = it != state.notes.end() ? it->second : new_meta(remote.record, scope);
    meta.scope = scope;
    meta.zone = {remote.record.record_id.zone.name, remote.record.record_id.zone.owner};
    take_system_fields(meta, remote.record);
    meta.vclock = cloud_vclock_merge(meta.vclock, remote.vclock);
    meta.synced_modified = remote.modified;
    meta.applied_update_date = remote.modified;
    meta.synced_signature = remote_note_signature(remote, scope);
    meta.synced_file_hash = hash;
    meta.is_owner = scope == VDLCloudScope::private_db;
    state.notes[remote.guid] = meta;
    state.tombstones.erase(remote.guid);
}

void VDLCloudInstaller::take_system_fields(VDLCloudRecordMeta& meta, const plat::CloudRecord& record) {
    meta.system_fields = plat::cloud_encode_system_fields(record);
    meta.share_record_name =
        record.system.share ? std::optional<QString>(record.system.share->name) : std::nullopt;
}

namespace {

// The note of `remote` in the store, made when missing, filed under Shared
// with Me when shared, and given the remote's fields. In a transaction.
plat::Result<void> installer_store_remote(const VDLCloudRemoteNote& remote, bool shared,
                                          plat::Transaction& t) {
    auto found = VDLNoteUtility::fetch_note(remote.guid, t);
    if (!found)
        return found.error();
    std::shared_ptr<VDLNote> note = found.value();
    if (!note) {
        auto made = cloud_create_local_note(remote.guid, shared, t);
        if (!made)
            return made.error();
        note = made.value();
    } else if (shared) {
        auto label = cloud_shared_with_me_label(t);
        if (!label)
            return label.error();
        const auto notes = label.value()->notes();
        if (std::find(notes.cbegin(), notes.cend(), note) == notes.cend()) {
            label.value()->add_note(note);
            auto recounted = label.value()->label_typex() == int(label_type::trash)
                                 ? VDLLabelUtility::recount_note_labels(note, t)
                                 : VDLLabelUtility::recount_label(label.value(), t);
            if (!recounted)
                return recounted;
        }
    }
    auto applied = cloud_apply_remote_to_note(remote, note, !shared, t);
    if (!applied)
        return applied.error();
    return {};
}

// The sync mark tells an open editor that this version came from
// elsewhere, so that it reloads instead of saving over it: the editor
// reloads when the file's version id is one it did not write, so the
// installed file gets a version id of its own. `then` runs on the sync
// queue whether or not the mark was saved.
void installer_mark_remote_version(const std::shared_ptr<VDLCloudSync>& engine, const QString& zguid,
                                   std::function<void()> then) {
    const std::weak_ptr<VDLCloudSync> weak = engine;
    engine->stack()->perform(
        [zguid](plat::Transaction& t) -> plat::Result<void> {
            auto found = VDLNoteUtility::fetch_note(zguid, t);
            if (!found)
                return found.error();
            if (found.value()) {
                found.value()->set_editor(QStringLiteral("cloud-") + plat::new_uuid_string());
                found.value()->set_doc_last_edit_guid(plat::new_uuid_string());
            }
            return {};
        },
        [weak, then] { VDLCloudSync::on_queue(weak, [then](VDLCloudSync&) { then(); }); },
        [weak, zguid, then](const plat::Error& error) {
            QVRLogger::app_log().error(QStringLiteral("cloud apply editor ") + zguid + QStringLiteral(": ") +
                                       error.description);
            VDLCloudSync::on_queue(weak, [then](VDLCloudSync&) { then(); });
        });
}

} // namespace

void VDLCloudInstaller::install_remote_note(const std::shared_ptr<VDLCloudSync>& engine,
                                            const VDLCloudRemoteNote& remote, VDLCloudScope scope,
                                            bool exists, std::function<void(bool)> completion) {
    engine->assert_on_queue();
    const auto store = engine->store();
    const auto stack = engine->stack();
    if (!store || !stack) {
        completion(true);
        return;
    }
    const QString zguid = remote.guid;
    // What is synced is what was downloaded: an edit saved here while the
    // install goes on must neither pass for synced (by the hash of the file
    // it wrote) nor lose the upsert it queued.
    const auto hash = cloud_file_hash(remote.asset_path);
    const std::uint64_t read_up_to = store->last_stamp();
    if (auto installed = cloud_install_note_asset(engine->config(), remote, zguid); !installed.ok()) {
        QVRLogger::app_log().error(QStringLiteral("cloud apply ") + zguid + QStringLiteral(": ") +
                                   installed.error().description);
        completion(false);
        return;
    }
    installer_date_file(engine->config(), zguid, remote.modified);
    // The meta takes the record once the store holds the note; until then
    // the engine alone knows the update date of the install's change report.
    installer_expect_echo(*engine, remote);
    const std::weak_ptr<VDLCloudSync> weak = engine;
    const bool shared = scope == VDLCloudScope::shared_db;
    const auto model = [weak, stack, store, remote, scope, shared, hash, read_up_to, completion] {
        stack->perform(
            [remote, shared](plat::Transaction& t) { return installer_store_remote(remote, shared, t); },
            [weak, store, remote, scope, hash, read_up_to, completion] {
                VDLCloudSync::on_queue(
                    weak, [store, remote, scope, hash, read_up_to, completion](VDLCloudSync& self) {
                        store->mutate([&](VDLCloudState& state) {
                            take_installed(state, remote, scope, hash);
                            state.pending.removeIf([&](const VDLCloudPendingChange& change) {
                                return change.entity == VDLCloudEntity::note &&
                                       change.identifier == remote.guid && change.sequence <= read_up_to;
                            });
                        });
                        installer_forget_echo(self, remote);
                        cloud_reindex_note(self.config(), remote.guid, remote.title, remote.snippet);
                        completion(true);
                    });
            },
            [weak, remote, completion](const plat::Error& error) {
                QVRLogger::app_log().error(QStringLiteral("cloud apply model ") + remote.guid +
                                           QStringLiteral(": ") + error.description);
                VDLCloudSync::on_queue(weak, [remote, completion](VDLCloudSync& self) {
                    installer_forget_echo(self, remote);
                    completion(false);
                });
            });
    };
    if (exists)
        installer_mark_remote_version(engine, zguid, model);
    else
        model();
}
