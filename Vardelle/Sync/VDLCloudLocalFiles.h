#pragma once

// Note files for sync: hashing, putting a downloaded document in place
// without ever leaving a half-written note, copying a note file under a new
// zguid, and the clean-up of staged upload copies. Paths of notes come from
// the engine's configuration, which refuses any zguid that is not canonical.

#include "Platform/Cloud/CloudError.h"
#include "Platform/Cloud/CloudTypes.h"
#include "Platform/Foundation/Error.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class VDLCloudConfig;
class VDLCloudSync;
class VDLSearchEngine;
struct VDLCloudRemoteNote;

// The file steps of an install, replaceable so that tests can fail each one
// the way a full or failing disk does.
struct VDLCloudFileSteps {
    std::function<plat::Result<void>(const QString& from, const QString& to)> copy;
    // Flushes the written copy to disk before it replaces anything.
    std::function<plat::Result<void>(const QString& path)> sync;
    std::function<plat::Result<void>(const QString& destination, const QString& source)> replace;

    static VDLCloudFileSteps system();
};

// SHA-256 of the file as 64 lower-case hex digits, read 64 KiB at a time;
// none for no path or a file that can't be opened (silently) or read
// (logged "cloud hash ").
std::optional<QString> cloud_file_hash(const std::optional<QString>& path);
// Whether the downloaded document of `remote` and the note file of `zguid`
// have the same bytes; false when either is missing.
bool cloud_note_file_hash(const VDLCloudConfig& config, const VDLCloudRemoteNote& remote,
                          const QString& zguid);
// Puts a copy of `source` at `destination` in one step: a ".cloud-<UUID>.kelpin"
// copy in the destination's folder, flushed to disk, then renamed over it.
// On failure the destination is as it was and no temporary file is left; the
// source always stays.
plat::Result<void> cloud_install_file(const QString& source, const QString& destination,
                                      const VDLCloudFileSteps& steps = VDLCloudFileSteps::system());
// Installs the downloaded document of `remote` as the note file of `zguid`;
// missing_file without a download or note path.
plat::CloudResult<bool>
cloud_install_note_asset(const VDLCloudConfig& config, const VDLCloudRemoteNote& remote, const QString& zguid,
                         const VDLCloudFileSteps& steps = VDLCloudFileSteps::system());
// Installs the downloaded documents of several notes, each as
// cloud_install_note_asset does one: every copy is written beside its note
// file first, then all copies are flushed to disk together (a few at a time,
// so that their waits for the disk overlap), then each is renamed over its
// note file. One result per note, in order; a failed one leaves its note file
// as it was and no temporary file.
QList<plat::CloudResult<bool>>
cloud_install_note_assets(const VDLCloudConfig& config, const QList<VDLCloudRemoteNote>& remotes,
                          const VDLCloudFileSteps& steps = VDLCloudFileSteps::system());
// Copies the note file of `zguid` to that of `new_zguid` (a conflict copy),
// replacing a file there; missing_file when either path or the source is missing.
plat::CloudResult<bool> cloud_copy_note_file(const VDLCloudConfig& config, const QString& zguid,
                                             const QString& new_zguid);
// Removes the note's folder with everything in it; failures are ignored.
void cloud_remove_note_folder(const VDLCloudConfig& config, const QString& zguid);
// Removes the staged "document" copy of every record; failures are ignored.
void cloud_remove_staged_assets(const QList<plat::CloudRecord>& records);
// The byte size of the record's staged document; 0 without one.
qint64 cloud_record_asset_size(const plat::CloudRecord& record);

// The text of the note document at `path` (opened, read and closed again);
// empty for a document without a controller or text storage. The
// document's reading error otherwise.
plat::Result<QString> cloud_note_plain_text(const QString& path);
using VDLCloudTextReader = std::function<plat::Result<QString>(const QString& path)>;
// Refreshes the note's row of the full-text index from its document file,
// with the title and snippet given, all lower-cased, when the index is open.
// Nothing happens without a note file; an unreadable one is logged
// ("cloud index ") and the row stays as it was. On the main thread it
// returns when the row is written; from another thread the reading and
// writing are handed to the main thread.
void cloud_reindex_note(const VDLCloudConfig& config, const QString& zguid, const QString& title,
                        const QString& snippet, const VDLCloudTextReader& read = cloud_note_plain_text,
                        VDLSearchEngine* index = nullptr /* the shared one */);

// The first-launch question: how many notes the first pull of `engine`
// found on the server, answered on the main queue once that pull ended, or
// none (at once) when sync is off, the build has no server or no first pull
// will come.
void cloud_run_on_sync_queue(const std::shared_ptr<VDLCloudSync>& engine,
                             std::function<void(std::optional<qint64> notes)> completion);
