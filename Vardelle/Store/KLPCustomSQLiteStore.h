#pragma once

#include "Platform/Foundation/Error.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace plat {
class DataStack;
struct SQLiteStorage;
} // namespace plat

// How a stack may treat a store file written by another model version.
enum class KLPLocalStorageOptions : unsigned {
    none = 0,
    // Bring the file up to the model by inferred, lightweight migration,
    // before the store is used.
    allow_synchronous_lightweight_migration = 1,
};

// What a store is opened with.
struct KLPStoreOptions {
    QString journal_mode; // the SQLite "journal_mode" pragma
    bool migrate_automatically = false;
    bool infer_mapping_automatically = false;

    friend bool operator==(const KLPStoreOptions&, const KLPStoreOptions&) = default;
};

// The description of one SQLite store file: where it lives and how it is
// opened (write-ahead log, migration). The data stack adds the storage it
// describes.
class KLPCustomSQLiteStore {
public:
    explicit KLPCustomSQLiteStore(
        QString file_path, std::optional<QString> configuration = std::nullopt,
        KLPLocalStorageOptions local_storage_options = KLPLocalStorageOptions::none);

    QString fileURL;
    // The model configuration; none for the whole model (the only one there is).
    std::optional<QString> configuration;
    // Always the write-ahead log.
    KLPStoreOptions storeOptions;
    KLPLocalStorageOptions localStorageOptions;
    // The stack that holds this store, while it does; not kept alive by it.
    std::weak_ptr<plat::DataStack> dataStack;

    // The options to open the store with under `options`: storeOptions as
    // they are for none; with automatic, inferred migration added when the
    // set allows lightweight migration.
    KLPStoreOptions store_options_for(KLPLocalStorageOptions options) const;
    // The storage to hand to the stack, opened as localStorageOptions say.
    plat::SQLiteStorage storage() const;

    void did_add_to_stack(const std::shared_ptr<plat::DataStack>& stack);
    void did_remove_from_stack();

    // Folds the write-ahead log into the store file and removes the "-shm"
    // file (ignoring failure). No connection may be open on the file.
    [[nodiscard]] plat::Result<void> finalize() const;
    // Erases the store's files (erase_storage).
    [[nodiscard]] plat::Result<void> erase_and_wait() const;
    // The store file's size in bytes; none when it can't be read.
    std::optional<std::int64_t> file_size() const;

    // Moves the store file and its "-wal" and "-shm" companions into the
    // trash folder under new names and deletes them in the background; when
    // that folder can't be made or the store file can't be moved, deletes
    // them in place. The store file's failure is the answer.
    [[nodiscard]] static plat::Result<void> erase_storage(const QString& store_file);
    // <caches>/<bundle identifier>/trash
    static QString trash_folder();
};
