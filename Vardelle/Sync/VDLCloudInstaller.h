#pragma once

// Installing a downloaded note: open editors of the note save their typing
// first (a handshake on the main queue with a time-out, so that one stuck
// editor cannot stop sync), then the document file is put in place in one
// step, the note record takes the remote values, the record meta learns what
// the server holds, and the note's search row follows.

#include "Platform/Foundation/Value.h"
#include "Vardelle/Sync/VDLCloudRecords.h"
#include "Vardelle/Sync/VDLCloudSnapshots.h"
#include "Vardelle/Sync/VDLCloudState.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class VDLCloudSync;
class VDLCloudConfig;

namespace plat {
class DispatchGroup;
}

// The saves group an observer of the will-apply notification finds under
// "saves" in the user info: an observer whose save ends after its handler
// returned enters it before returning and leaves it once, when saved.
class VDLCloudSaveGroup final : public plat::Object {
public:
    explicit VDLCloudSaveGroup(std::shared_ptr<plat::DispatchGroup> group) : m_group(std::move(group)) {}
    QString class_name() const override { return QStringLiteral("VDLCloudSaveGroup"); }
    void enter();
    void leave();

private:
    std::shared_ptr<plat::DispatchGroup> m_group;
};

class VDLCloudInstaller {
public:
    // The notification posted on the main queue before a downloaded version
    // replaces a note; object: the zguid; user info "saves": a VDLCloudSaveGroup.
    static inline const QString will_apply_notification =
        QStringLiteral("VDLCloudWillApplyRemoteNoteNotification");
    static inline const QString saves_key = QStringLiteral("saves");
    // How long the handshake waits for editors that entered the saves group.
    static constexpr double editor_save_timeout = 15.0;

    // Lets open editors of `zguid` save, then reads the stored note (none
    // when there is no such note). Any queue; `completion` runs on the main
    // queue.
    static void save_open_editors(const std::shared_ptr<VDLCloudSync>& engine, const QString& zguid,
                                  std::function<void(std::optional<VDLCloudNoteSnapshot>)> completion);
    // The same for several notes, one after the other.
    static void save_open_editors(const std::shared_ptr<VDLCloudSync>& engine, const QStringList& zguids,
                                  std::function<void()> completion);

    // The handshake for several notes at once: their open editors save (one
    // time-out for all), then the zguids of those the store holds are read in
    // one query. `completion` runs on the main queue with them, or with none
    // when the read failed.
    static void save_open_editors_stored(const std::shared_ptr<VDLCloudSync>& engine,
                                         const QStringList& zguids,
                                         std::function<void(std::optional<QSet<QString>>)> completion);

    // Installs `remote` over the note of its zguid, or as a new note. Sync
    // queue; `completion` (installed) runs once, on the sync queue.
    static void install_remote_note(const std::shared_ptr<VDLCloudSync>& engine,
                                    const VDLCloudRemoteNote& remote, VDLCloudScope scope, bool exists,
                                    std::function<void(bool)> completion);

    // Installs notes this device has neither stored nor synced, as
    // install_remote_note does each one, with their documents flushed
    // together and the notes made in one store transaction. Sync queue;
    // `completion` runs once, on the sync queue, with the notes that failed
    // and are to be fetched again, and those to be applied one by one
    // instead (all of them when the transaction failed).
    static void install_new_notes(
        const std::shared_ptr<VDLCloudSync>& engine, const QList<VDLCloudRemoteNote>& remotes,
        VDLCloudScope scope,
        std::function<void(QList<VDLCloudRemoteNote> failed, QList<VDLCloudRemoteNote> singly)> completion);

    // A new meta for the record of `remote` in `scope`, as an install makes it.
    static VDLCloudRecordMeta new_meta(const plat::CloudRecord& record, VDLCloudScope scope);
    // The signature of a remote note in the form local notes sign with.
    static QString remote_note_signature(const VDLCloudRemoteNote& remote, VDLCloudScope scope);
    // Records `remote` as installed and synced: its meta takes the record's
    // fields, clocks and signature, with `hash` as the synced file's.
    static void take_installed(VDLCloudState& state, const VDLCloudRemoteNote& remote, VDLCloudScope scope,
                               const std::optional<QString>& hash);
    // Archived system fields and the share's record name of a fetched record.
    static void take_system_fields(VDLCloudRecordMeta& meta, const plat::CloudRecord& record);
};
