#pragma once

#include "Platform/Foundation/Error.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace plat {

// One SQLite store file as a stack adds it, and what can be done to the file
// itself. The file is kept in WAL mode; its companions are the paths with
// "-wal" and "-shm" appended.
struct SQLiteStorage {
    QString file_path;
    // Bring a file written by an older model version up to the current one
    // (adding what is missing, as lightweight migration does). When false such
    // a file is refused.
    bool allow_lightweight_migration = true;

    QStringList companion_paths() const;

    // Folds the write-ahead log into the store file and leaves the file in
    // rollback-journal mode, then removes the "-shm" file (ignoring failure).
    // No connection may be open on the file.
    [[nodiscard]] static Result<void> finalize(const QString& file_path);

    // Moves the store file and its companions into `trash_folder` (made when
    // missing) under new random names, then deletes them with
    // `run_in_background`. When the folder can't be made or the store file
    // can't be moved, deletes the store file in place (its failure is the
    // answer) and the companions (ignoring failures). A store file that does
    // not exist is no failure. No connection may be open on the file.
    [[nodiscard]] static Result<void>
    erase(const QString& file_path, const QString& trash_folder,
          const std::function<void(std::function<void()>)>& run_in_background);
};

} // namespace plat
