/*
 * Closes out or deletes a store's files on disk. finalize() works through a short-lived connection
 * of its own, while erase() uses only file operations: it first tries to move the files out of the
 * way and leaves their deletion to the caller's background runner, so the caller need not wait for
 * it.
 */
#include "Platform/Store/SQLiteStorage.h"

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/SqlDatabase.h"
#include "Platform/Store/StoreError.h"

#include <QDir>

namespace plat {

QStringList SQLiteStorage::companion_paths() const {
    return {file_path + QStringLiteral("-wal"), file_path + QStringLiteral("-shm")};
}

Result<void> SQLiteStorage::finalize(const QString& file_path) {
    {
        // The inner scope closes the connection before the "-shm" file is removed below.
        SqlDatabase db;
        if (auto opened = db.open(file_path, SqlDatabase::Mode::ReadWrite); !opened)
            return opened;
        // Leaving WAL mode checkpoints the log and removes it.
        auto mode = db.query_value(QStringLiteral("PRAGMA journal_mode = DELETE"));
        if (!mode)
            return mode.error();
        if (mode.value().to_string().compare(QLatin1StringView("delete"), Qt::CaseInsensitive) != 0)
            return store_error(
                StoreError::Sqlite,
                QStringLiteral("%1 stayed in journal mode %2").arg(file_path, mode.value().to_string()));
    }
    (void)FileManager::remove_item(file_path + QStringLiteral("-shm"));
    return {};
}

Result<void> SQLiteStorage::erase(const QString& file_path, const QString& trash_folder,
                                  const std::function<void(std::function<void()>)>& run_in_background) {
    const QStringList companions = SQLiteStorage{file_path}.companion_paths();
    if (!FileManager::exists(file_path)) {
        for (const QString& path : companions)
            (void)FileManager::remove_item(path);
        return {};
    }
    QStringList moved;
    auto move_aside = [&](const QString& path) {
        const QString target = QDir(trash_folder).filePath(new_uuid_string());
        if (!FileManager::move_item(path, target))
            return false;
        moved << target;
        return true;
    };
    // The store file goes first: if it cannot be moved, nothing has been moved yet and the
    // in-place deletion below still finds the files.
    if (FileManager::create_directory(trash_folder) && move_aside(file_path)) {
        for (const QString& path : companions) {
            if (FileManager::exists(path))
                (void)move_aside(path);
        }
        // The list is captured by copy because the job may run after this function has returned.
        run_in_background([moved] {
            for (const QString& path : moved)
                (void)FileManager::remove_item(path);
        });
        return {};
    }
    auto removed = FileManager::remove_item(file_path);
    for (const QString& path : companions)
        (void)FileManager::remove_item(path);
    return removed;
}

} // namespace plat
