/*
 * Opens the note store in the background and reports whether that worked. start_store queues
 * setup_store, which works out the file path, makes a new data stack the default one and then adds
 * the SQLite store to it. The outcome goes through store_added, which logs it and tells the
 * caller. The completion may be empty.
 */
#include "Vardelle/Store/QVRBoot.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Store/DataStack.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/KLPCustomSQLiteStore.h"
#include "Vardelle/Store/VardelleModel.h"

namespace {

void log_store_line(plat::StoreLogLevel level, const QString& line) {
    const QVRLogger& log = QVRLogger::app_log();
    switch (level) {
    case plat::StoreLogLevel::Error:
        log.error(line);
        break;
    case plat::StoreLogLevel::Warning:
        log.warn(line);
        break;
    case plat::StoreLogLevel::Info:
        log.info(line);
        break;
    case plat::StoreLogLevel::Verbose:
        log.verbose(line);
        break;
    }
}

} // namespace

void QVRBoot::start_store(const QString& name, StoreCompletion completion) {
    // Name and completion are captured by value, because the caller's own may be gone by the time
    // the block runs.
    plat::DispatchQueue::global(plat::QualityOfService::user_interactive)
        .async([name, completion = std::move(completion)] { setup_store(name, completion); });
}

void QVRBoot::setup_store(const QString& name, StoreCompletion completion) {
    const QString store_name = name.isEmpty() ? default_store_name : name;
    QVRLogger::app_log().verbose(QStringLiteral("QVRBoot_data ") + store_name);

    const QString folder = QVRConfig::shared().app_data_path;
    if (folder.isEmpty()) {
        if (completion)
            completion(false);
        return;
    }
    // With the folder /data and an empty name this gives /data/Vardelle.sqlite.
    const QString file = folder + u'/' + store_name + QStringLiteral(".sqlite");

    // The model stays "Vardelle" whatever the file is called.
    const auto stack = plat::DataStack::create(vardelle_model());
    // The stack is the default before its store is added, so finding a default stack does not
    // prove that the store opened; only the completion tells that.
    plat::DataStack::set_default_stack(stack);
    stack->set_logger(&log_store_line);

    auto store = std::make_shared<KLPCustomSQLiteStore>(
        file, std::nullopt, KLPLocalStorageOptions::allow_synchronous_lightweight_migration);
    // The store learns of its stack before the adding begins, and a failed add undoes this in the
    // callback, which also keeps the store alive until then.
    store->did_add_to_stack(stack);
    stack->add_storage(store->storage(),
                       [store, completion = std::move(completion)](plat::Result<void> outcome) {
                           if (!outcome)
                               store->did_remove_from_stack();
                           store_added(outcome, completion);
                       });
}

void QVRBoot::store_added(const plat::Result<void>& outcome, const StoreCompletion& completion) {
    if (outcome) {
        QVRLogger::app_log().info(QStringLiteral("Successfully added sqlite store"));
    } else {
        QVRLogger::app_log().error(QStringLiteral("Failed adding sqlite store with error: ") +
                                   outcome.error().description);
    }
    if (completion)
        completion(outcome.ok());
}
