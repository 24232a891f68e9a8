/*
 * Describes one SQLite store file and leaves the work on it to plat::SQLiteStorage. storage()
 * turns the description into what a data stack opens, with the migration choice worked out by
 * store_options_for(). The finalizing, erasing and measuring methods act on the file at fileURL
 * and change nothing in the object.
 */
#include "Vardelle/Store/KLPCustomSQLiteStore.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Store/SQLiteStorage.h"
#include "Vardelle/Shell/BundleInfo.h"

#include <QFileInfo>

namespace {

// Stands in for the bundle identifier when the application has none.
const QString kFallbackFolder = QStringLiteral("larkspan.store");

bool includes(KLPLocalStorageOptions set, KLPLocalStorageOptions option) {
    // The options are bits of one number, so the test masks them; asking for none gives false.
    return (unsigned(set) & unsigned(option)) != 0;
}

} // namespace

KLPCustomSQLiteStore::KLPCustomSQLiteStore(QString file_path, std::optional<QString> configuration_,
                                           KLPLocalStorageOptions local_storage_options)
    : fileURL(std::move(file_path)),
      configuration(std::move(configuration_)), storeOptions{QStringLiteral("WAL")},
      localStorageOptions(local_storage_options) {}

KLPStoreOptions KLPCustomSQLiteStore::store_options_for(KLPLocalStorageOptions options) const {
    // A copy, so that adding migration for one call leaves storeOptions as it was.
    KLPStoreOptions result = storeOptions;
    if (includes(options, KLPLocalStorageOptions::allow_synchronous_lightweight_migration)) {
        result.migrate_automatically = true;
        result.infer_mapping_automatically = true;
    }
    return result;
}

plat::SQLiteStorage KLPCustomSQLiteStore::storage() const {
    const KLPStoreOptions options = store_options_for(localStorageOptions);
    plat::SQLiteStorage storage;
    storage.file_path = fileURL;
    // Both switches are needed: automatic migration without an inferred mapping doesn't count as
    // lightweight here.
    storage.allow_lightweight_migration =
        options.migrate_automatically && options.infer_mapping_automatically;
    return storage;
}

void KLPCustomSQLiteStore::did_add_to_stack(const std::shared_ptr<plat::DataStack>& stack) {
    dataStack = stack;
}

void KLPCustomSQLiteStore::did_remove_from_stack() {
    dataStack.reset();
}

plat::Result<void> KLPCustomSQLiteStore::finalize() const {
    return plat::SQLiteStorage::finalize(fileURL);
}

plat::Result<void> KLPCustomSQLiteStore::erase_and_wait() const {
    return erase_storage(fileURL);
}

std::optional<std::int64_t> KLPCustomSQLiteStore::file_size() const {
    const QFileInfo info(fileURL);
    // None for a missing file keeps it apart from an empty file, which gives 0.
    if (!info.exists())
        return std::nullopt;
    return info.size();
}

plat::Result<void> KLPCustomSQLiteStore::erase_storage(const QString& store_file) {
    // The storage passes its deletion work to this function, which queues it in the background, so
    // the call can return before the files are gone.
    return plat::SQLiteStorage::erase(store_file, trash_folder(), [](std::function<void()> work) {
        plat::DispatchQueue::global(plat::QualityOfService::background).async(std::move(work));
    });
}

QString KLPCustomSQLiteStore::trash_folder() {
    QString identifier = main_bundle_info().value(QStringLiteral("CFBundleIdentifier")).to_string();
    // Without the fallback, an empty identifier would put the trash straight into the cache folder
    // instead of a folder of the application's own.
    if (identifier.isEmpty())
        identifier = kFallbackFolder;
    return plat::Folders::cache_home() + u'/' + identifier + QStringLiteral("/trash");
}
