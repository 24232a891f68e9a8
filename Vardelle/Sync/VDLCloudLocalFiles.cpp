/*
 * Moves note documents between staged sync files and the note folders, compares them by hash and
 * feeds their text to the search index. Note paths come from the configuration and may be none, so
 * each function that asks for one has its own answer for that case. Installs and conflict copies
 * share one sequence, copy, flush, rename, whose steps are passed in as VDLCloudFileSteps; the
 * batch install runs the same sequence in three passes over all notes. Errors of the file layer
 * become cloud errors on the way out. Indexing reads the note file from disk, so it has to follow
 * the install whose text it should pick up.
 */
#include "Vardelle/Sync/VDLCloudLocalFiles.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/SignalStack.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudRecords.h"
#include "Vardelle/Sync/VDLCloudSync.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Bytes per read while hashing.
constexpr qsizetype kHashChunk = 65536;
// Threads that flush installed documents at the same time.
constexpr qsizetype kParallelFlushes = 4;

// Carries domain, code and description over unchanged, so a file failure can travel in a
// CloudResult and still be told apart by its original code.
plat::CloudError as_cloud_error(const plat::Error& error) {
    return plat::CloudError::other(error.domain, error.code, error.description);
}

} // namespace

// The members are filled by position: copy, sync, replace. Copy and replace both take two strings,
// so swapping them would still compile; note that copy takes the source first and replace the
// destination first.
VDLCloudFileSteps VDLCloudFileSteps::system() {
    return {&plat::FileManager::copy_item, &plat::FileManager::sync_item, &plat::FileManager::replace_item};
}

std::optional<QString> cloud_file_hash(const std::optional<QString>& path) {
    if (!path)
        return std::nullopt;
    // Plain system calls: a push hashes every note file it sends, most of
    // them a few KiB, and QFile's status calls on opening cost more than the
    // hashing.
    const int fd = ::open(QFile::encodeName(*path).constData(), O_RDONLY | O_CLOEXEC);
    // From here on every way out has to close fd; the return above is the only one that has
    // nothing to close.
    if (fd < 0)
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // One buffer per thread, reused by later calls, so hashing many small files allocates it once
    // and threads never share it.
    static thread_local QByteArray buffer(kHashChunk, Qt::Uninitialized);
    // A read may return less than the buffer holds, so only a result of 0 ends the file. A file of
    // 150000 bytes arrives, for instance, as 65536, 65536 and 18928 bytes, then 0. An empty file
    // ends at the first read and still yields a digest, not none.
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (got > 0) {
            hash.addData(QByteArrayView(buffer.constData(), got));
            continue;
        }
        if (got == 0)
            break;
        // Saved at once, because close and the logging below may overwrite errno. An interrupted
        // read is simply repeated.
        const int err = errno;
        if (err == EINTR)
            continue;
        ::close(fd);
        if (err != EISDIR) // a folder is no file to hash, as one that can't be opened
            QVRLogger::app_log().warn(QStringLiteral("cloud hash ") + QFileInfo(*path).fileName() +
                                      QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err)));
        return std::nullopt;
    }
    ::close(fd);
    return cloud_hex_digest(hash.result());
}

// False also covers a file that could not be hashed, so it means "not known to be equal" rather
// than "different". The note file is read only once the download has been hashed.
bool cloud_note_file_hash(const VDLCloudConfig& config, const VDLCloudRemoteNote& remote,
                          const QString& zguid) {
    if (!remote.asset_path)
        return false;
    const auto note_path = config.note_file_path(zguid);
    if (!note_path)
        return false;
    const auto downloaded = cloud_file_hash(remote.asset_path);
    if (!downloaded)
        return false;
    const auto local = cloud_file_hash(note_path);
    return local && *local == *downloaded;
}

plat::Result<void> cloud_install_file(const QString& source, const QString& destination,
                                      const VDLCloudFileSteps& steps) {
    const QString folder = QFileInfo(destination).path();
    if (!plat::FileManager::exists(folder))
        if (auto made = plat::FileManager::create_directory(folder); !made)
            return made;
    // The copy lies in the destination's own folder so that the final rename stays within one file
    // system. The fresh UUID keeps two installs of the same note from writing to one temporary
    // file.
    const QString temporary = QDir(folder).filePath(QStringLiteral(".cloud-") + plat::new_uuid_string() +
                                                    QStringLiteral(".kelpin"));
    if (auto copied = steps.copy(source, temporary); !copied) {
        (void)plat::FileManager::remove_item(temporary); // a partial copy
        return copied;
    }
    // The flush has to come before the rename: otherwise a power loss could leave the note's name
    // pointing at contents that never reached the disk. A failed flush skips the rename, and the
    // old note file stays.
    plat::Result<void> placed = steps.sync(temporary);
    if (placed)
        placed = steps.replace(destination, temporary);
    if (!placed)
        (void)plat::FileManager::remove_item(temporary);
    return placed;
}

plat::CloudResult<bool> cloud_install_note_asset(const VDLCloudConfig& config,
                                                 const VDLCloudRemoteNote& remote, const QString& zguid,
                                                 const VDLCloudFileSteps& steps) {
    const auto note_path = config.note_file_path(zguid);
    // Checked up front so that a missing download is reported as missing_file and not as whatever
    // error the copy would give. Success is always true; a failure is always an error, never
    // false.
    if (!remote.asset_path || !plat::FileManager::exists(*remote.asset_path) || !note_path)
        return cloud_sync_error_value(cloud_sync_error::missing_file);
    if (auto installed = cloud_install_file(*remote.asset_path, *note_path, steps); !installed)
        return as_cloud_error(installed.error());
    return true;
}

QList<plat::CloudResult<bool>> cloud_install_note_assets(const VDLCloudConfig& config,
                                                         const QList<VDLCloudRemoteNote>& remotes,
                                                         const VDLCloudFileSteps& steps) {
    // The state of one note between the passes. An empty temporary means that no copy was
    // attempted; step holds the latest outcome, and once it has failed the later passes leave the
    // note alone.
    struct Item {
        QString destination;
        QString temporary;
        plat::Result<void> step;
    };
    QList<Item> items(remotes.size());
    QList<plat::CloudResult<bool>> results;
    for (qsizetype i = 0; i < remotes.size(); ++i) {
        const VDLCloudRemoteNote& remote = remotes[i];
        Item& item = items[i];
        const auto note_path = config.note_file_path(remote.guid);
        if (!remote.asset_path || !plat::FileManager::exists(*remote.asset_path) || !note_path) {
            // Marks the note as failed for the later passes; the caller gets the missing_file
            // result appended next.
            item.step = plat::Error();
            results.append(cloud_sync_error_value(cloud_sync_error::missing_file));
            continue;
        }
        // Provisional: a later failure overwrites it. Both branches append exactly one entry,
        // which keeps results[i], items[i] and remotes[i] on the same note.
        results.append(true);
        item.destination = *note_path;
        const QString folder = QFileInfo(item.destination).path();
        if (!plat::FileManager::exists(folder))
            item.step = plat::FileManager::create_directory(folder);
        if (!item.step)
            continue;
        item.temporary = QDir(folder).filePath(QStringLiteral(".cloud-") + plat::new_uuid_string() +
                                               QStringLiteral(".kelpin"));
        item.step = steps.copy(*remote.asset_path, item.temporary);
        if (!item.step)
            (void)plat::FileManager::remove_item(item.temporary); // a partial copy
    }
    // The flushes wait for the disk far more than they work: a few threads
    // let the file system commit many of them at once.
    std::atomic<qsizetype> next{0};
    // Each thread draws the next index until none is left, so every item is touched by one thread
    // only. With 6 items and 4 threads, indexes 0 to 5 are handed out once each and next ends at
    // 10, since each thread draws one index too many. The sync step must bear being called from
    // several threads at once, and items must not be copied meanwhile, as a shared QList would
    // detach on access.
    const auto flush = [&] {
        plat::ensure_signal_stack();
        for (qsizetype i = next++; i < items.size(); i = next++)
            if (items[i].step && !items[i].temporary.isEmpty())
                items[i].step = steps.sync(items[i].temporary);
    };
    {
        // The calling thread flushes too, hence one helper fewer: 2 items start 1 helper, 1 or 0
        // items start none. Leaving this block joins the helpers, so no rename below can overtake
        // a flush.
        std::vector<std::jthread> helpers;
        for (qsizetype n = std::min<qsizetype>(kParallelFlushes, items.size()) - 1; n > 0; --n)
            helpers.emplace_back(flush);
        flush();
    }
    // Renames run on the calling thread in list order, so if a guid comes twice, the later
    // document ends up in place.
    for (qsizetype i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        if (item.temporary.isEmpty()) {
            // Without a temporary, a result that is still ok means the folder could not be made;
            // otherwise missing_file is already recorded and stays.
            if (results[i].ok())
                results[i] = as_cloud_error(item.step.error());
            continue;
        }
        if (item.step)
            item.step = steps.replace(item.destination, item.temporary);
        if (!item.step) {
            (void)plat::FileManager::remove_item(item.temporary);
            results[i] = as_cloud_error(item.step.error());
        }
    }
    return results;
}

plat::CloudResult<bool> cloud_copy_note_file(const VDLCloudConfig& config, const QString& zguid,
                                             const QString& new_zguid) {
    const auto source = config.note_file_path(zguid);
    if (!source || !plat::FileManager::exists(*source))
        return cloud_sync_error_value(cloud_sync_error::missing_file);
    // Asked only after the source is known to exist; a new zguid the configuration refuses ends
    // here with nothing written.
    const auto destination = config.note_file_path(new_zguid);
    if (!destination)
        return cloud_sync_error_value(cloud_sync_error::missing_file);
    // The copy goes in whole or not at all, like an install.
    if (auto copied = cloud_install_file(*source, *destination); !copied)
        return as_cloud_error(copied.error());
    return true;
}

// Deletes the parent folder of the note file, so it relies on each note having a folder of its
// own. Without a path nothing is touched.
void cloud_remove_note_folder(const VDLCloudConfig& config, const QString& zguid) {
    const auto path = config.note_file_path(zguid);
    if (path)
        (void)plat::FileManager::remove_item(QFileInfo(*path).path());
}

// The records keep naming the removed paths, so anything that needs the files, such as
// cloud_record_asset_size, has to run first. A path listed twice only makes the second unlink
// fail.
void cloud_remove_staged_assets(const QList<plat::CloudRecord>& records) {
    // A staged document is a single file (a link or a copy): one unlink each,
    // where a general removal would first look for a folder to empty. A push
    // removes one per note it sent.
    for (const plat::CloudRecord& record : records)
        if (const auto asset = record.get<plat::CloudAsset>(VDLCloudDocumentField);
            asset && !asset->file_path.isEmpty())
            (void)::unlink(QFile::encodeName(asset->file_path).constData());
}

// A size that can't be read also counts as 0, so 0 does not prove that the document is empty.
qint64 cloud_record_asset_size(const plat::CloudRecord& record) {
    const auto asset = record.get<plat::CloudAsset>(VDLCloudDocumentField);
    if (!asset || asset->file_path.isEmpty())
        return 0;
    return plat::FileManager::file_size(asset->file_path).value_or(0);
}

plat::Result<QString> cloud_note_plain_text(const QString& path) {
    plat::Error error;
    const auto document =
        KLPDocument::initWithContentsOfURL(QUrl::fromLocalFile(path), KLPNotePackage::DocumentType, &error);
    if (!document)
        return error;
    // The text is taken into its own string before the document is closed, and it stays empty when
    // there is no controller or storage.
    QString text;
    if (const auto& controller = document->document_controller())
        if (const auto storage = controller->doc_text_storage())
            text = storage->string();
    document->force_close();
    return text;
}

void cloud_reindex_note(const VDLCloudConfig& config, const QString& zguid, const QString& title,
                        const QString& snippet, const VDLCloudTextReader& read, VDLSearchEngine* engine) {
    VDLSearchEngine& index = engine ? *engine : VDLSearchEngine::shared();
    const auto path = config.note_file_path(zguid);
    if (!path || !index.search_db() || !plat::FileManager::exists(*path))
        return;
    // May run after the caller has returned, so the strings and the reader are captured by value.
    // The index is captured by reference: an engine passed in must outlive the queued work. The
    // file can vanish in between; the read then fails and is logged.
    const auto reindex = [path = *path, zguid, title, snippet, read, &index] {
        const auto text = read(path);
        if (!text) {
            QVRLogger::app_log().warn(QStringLiteral("cloud index ") + zguid + QStringLiteral(": ") +
                                      text.error().description);
            return;
        }
        // add_to_search_index writes inside the index's queue before it returns.
        index.add_to_search_index(
            NoteSearchIndexed(zguid, title.toLower(), snippet.toLower(), text.value().toLower()));
    };
    // Note documents are opened on the main thread only; the sync queue
    // hands the reading over.
    if (plat::MainQueue::is_main_thread())
        reindex();
    else
        plat::MainQueue::shared().async(reindex);
}

// Without an engine the answer still goes through the main queue instead of being called directly,
// so callers get it on the same queue either way. The completion is called unchecked there and
// must not be empty.
void cloud_run_on_sync_queue(const std::shared_ptr<VDLCloudSync>& engine,
                             std::function<void(std::optional<qint64>)> completion) {
    if (!engine) {
        plat::MainQueue::shared().async([completion = std::move(completion)] { completion(std::nullopt); });
        return;
    }
    engine->first_pull_answer(std::move(completion));
}
