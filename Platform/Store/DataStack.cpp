/*
 * Runs write transactions on the store queue and carries what they changed to the main thread.
 * open_storage makes both connections: the writer stays on the store queue and storage_opened
 * gives the reader to the main context. run_transaction turns a body into a COMMIT with a
 * ChangeSet or a ROLLBACK with an error, and deliver merges that set into the main context before
 * it tells the monitors. The two sides share no lock and pass results on as queued work, so code
 * that touches m_writer or m_main has to stay on its own side. Without an added store,
 * transactions fail with NoStorage.
 */
#include "Platform/Store/DataStack.h"

#include "Platform/Foundation/FileManager.h"
#include "Platform/Store/ChangeSet.h"
#include "Platform/Store/ObjectModel.h"
#include "Platform/Store/StoreConnection.h"
#include "Platform/Store/StoreError.h"
#include "Platform/Store/StoreQueues.h"
#include "Platform/Store/StoreSchema.h"

#include <QFileInfo>
#include <QHash>

#include <cassert>
#include <mutex>

namespace plat {

namespace {

std::mutex g_default_mutex;
std::shared_ptr<DataStack> g_default_stack;

// Removes the monitors nobody holds any longer and returns strong references to the rest. Callers
// loop over this copy, so a monitor's callback may add another monitor to the list, or let go of
// one, without upsetting the loop. With three entries of which one has expired, the list shrinks
// to two and two are returned.
template <class T> std::vector<std::shared_ptr<T>> live(std::vector<std::weak_ptr<T>>& list) {
    std::erase_if(list, [](const std::weak_ptr<T>& w) { return w.expired(); });
    std::vector<std::shared_ptr<T>> out;
    for (const auto& w : list) {
        // Checked again, as the last owner may have let go since the erase above.
        if (auto p = w.lock())
            out.push_back(std::move(p));
    }
    return out;
}

} // namespace

std::shared_ptr<DataStack> DataStack::create(std::shared_ptr<const ObjectModel> model,
                                             std::shared_ptr<StoreQueues> queues) {
    if (!queues)
        queues = StoreQueues::make_default();
    // The constructor is private, out of reach of std::make_shared. The stack has to be owned by a
    // shared_ptr, because queued work keeps it alive through shared_from_this.
    return std::shared_ptr<DataStack>(new DataStack(std::move(model), std::move(queues)));
}

// The main context starts without a connection; storage_opened gives it one.
DataStack::DataStack(std::shared_ptr<const ObjectModel> model, std::shared_ptr<StoreQueues> queues)
    : m_model(std::move(model)), m_queues(std::move(queues)),
      m_main(std::shared_ptr<ObjectContext>(new ObjectContext(nullptr, true))) {}

DataStack::~DataStack() = default;

std::shared_ptr<DataStack> DataStack::default_stack() {
    std::lock_guard lock(g_default_mutex);
    return g_default_stack;
}

void DataStack::set_default_stack(std::shared_ptr<DataStack> stack) {
    std::lock_guard lock(g_default_mutex);
    g_default_stack = std::move(stack);
}

void DataStack::set_logger(std::function<void(StoreLogLevel, const QString&)> logger) {
    // Transactions and the opening of a store call the logger from the store queue, and no lock
    // guards it, so set it before either begins.
    m_logger = std::move(logger);
}

void DataStack::log(StoreLogLevel level, const QString& line) const {
    if (m_logger)
        m_logger(level, line);
}

// Storage -------------------------------------------------------------------

Result<std::shared_ptr<StoreConnection>> DataStack::open_storage(const SQLiteStorage& storage) {
    // m_writer is set only at the very end, once all steps have succeeded. A failure on the way
    // closes what was opened and leaves the stack without a store, so adding one can be tried
    // again.
    if (m_writer)
        return store_error(StoreError::StorageAdded, QStringLiteral("the stack already has a store"));
    if (auto made = FileManager::create_directory(QFileInfo(storage.file_path).absolutePath()); !made)
        return made.error();
    auto writer = StoreConnection::open(storage.file_path, true);
    if (!writer)
        return writer.error();
    // Creates or migrates the tables through the writer before the reader opens, so the reader
    // meets only the finished schema. Both connections then share the one schema object.
    auto schema = StoreSchema::prepare(writer.value()->db, m_model, storage.allow_lightweight_migration);
    if (!schema)
        return schema.error();
    writer.value()->schema = schema.value();
    // Before the reader opens, so that it loads them.
    if (auto analysed = writer.value()->gather_missing_statistics(); !analysed)
        log(StoreLogLevel::Warning, QStringLiteral("store statistics: ") + analysed.error().description);
    auto reader = StoreConnection::open(storage.file_path, false);
    if (!reader)
        return reader.error();
    reader.value()->schema = schema.value();
    m_writer = std::move(writer).value();
    return reader;
}

void DataStack::storage_opened(const SQLiteStorage& storage, std::shared_ptr<StoreConnection> reader) {
    m_storage = storage;
    // Comes before the monitors are refetched, since they read through this context.
    m_main->m_connection = std::move(reader);
    // Monitors made before the store was there start now.
    for (const auto& monitor : live(m_list_monitors))
        monitor->refetch(monitor->request());
}

void DataStack::add_storage(SQLiteStorage storage, std::function<void(Result<void>)> completion) {
    m_queues->store_async([self = shared_from_this(), storage, completion = std::move(completion)]() mutable {
        auto reader = self->open_storage(storage);
        // The stack is moved on to the main queue, so that its last reference
        // is never let go on the store queue (see perform_erased).
        const std::shared_ptr<StoreQueues> queues = self->m_queues;
        // `queues` is a reference of its own because `self` is moved away while this very call is
        // being made.
        queues->main_async([self = std::move(self), storage, reader, completion] {
            if (reader)
                self->storage_opened(storage, reader.value());
            completion(reader ? Result<void>() : Result<void>(reader.error()));
        });
    });
}

Result<void> DataStack::add_storage_sync(SQLiteStorage storage) {
    std::optional<Result<std::shared_ptr<StoreConnection>>> reader;
    // Waits, so the optional is filled when the next line reads it. The rest runs on the calling
    // thread, which has to be the main one because storage_opened touches the main context.
    m_queues->store_sync([&] { reader.emplace(open_storage(storage)); });
    if (!*reader)
        return reader->error();
    storage_opened(storage, reader->value());
    return {};
}

Result<void> DataStack::close_storage() {
    if (!m_storage)
        return store_error(StoreError::NoStorage, QStringLiteral("no store has been added"));
    // Work already in the serial queue finishes first, so no transaction loses its connection
    // halfway. The writer is let go on the queue that uses it, after a last optimize while it is
    // still open.
    m_queues->store_sync([this] {
        if (m_writer)
            m_writer->optimize();
        m_writer.reset();
    });
    m_main->detach_all();
    m_storage.reset();
    return {};
}

Result<void> DataStack::finalize_storage() {
    // Taken now because close_storage clears m_storage. Without a store the path is empty, but
    // close_storage then fails and the path is never used.
    const QString path = m_storage ? m_storage->file_path : QString();
    if (auto closed = close_storage(); !closed)
        return closed;
    return SQLiteStorage::finalize(path);
}

Result<void> DataStack::erase_storage(const QString& trash_folder) {
    const QString path = m_storage ? m_storage->file_path : QString();
    if (auto closed = close_storage(); !closed)
        return closed;
    // The erase work holds the queues and not the stack, so the stack may be gone before the files
    // are.
    auto queues = m_queues;
    return SQLiteStorage::erase(path, trash_folder, [queues](std::function<void()> work) {
        queues->background_async(std::move(work));
    });
}

// Transactions ----------------------------------------------------------------

Result<ChangeSet> DataStack::run_transaction(const ErasedBody& body) {
    if (!m_writer)
        return store_error(StoreError::NoStorage, QStringLiteral("no store has been added"));
    SqlDatabase& db = m_writer->db;
    // IMMEDIATE takes SQLite's write lock at once. If another connection holds it, the transaction
    // fails here, before the body has run, and not at its first write.
    if (auto begun = db.exec(QStringLiteral("BEGIN IMMEDIATE")); !begun)
        return begun.error();
    std::shared_ptr<Transaction> transaction(new Transaction(m_writer));
    // Brings the ways to fail (an error returned by the body, a failed save, something thrown)
    // into one outcome, so that a single place below decides between COMMIT and ROLLBACK.
    Result<ChangeSet> outcome = [&]() -> Result<ChangeSet> {
        // Nothing thrown in a body or a hook leaves the store queue.
        try {
            // An error from the body skips save.
            if (auto r = body(*transaction); !r)
                return r.error();
            return transaction->save();
        } catch (const Error& e) {
            return e;
        } catch (const std::exception& e) {
            return store_error(StoreError::BodyThrew, QString::fromUtf8(e.what()));
        } catch (...) {
            return store_error(StoreError::BodyThrew,
                               QStringLiteral("a transaction threw an unknown exception"));
        }
    }();
    if (outcome) {
        // A failed COMMIT turns the outcome into an error, and the block below rolls back. The
        // counter moves only on a successful commit: at 999 the next one makes it 1000, which
        // resets it to 0 and runs optimize, outside any transaction.
        if (auto committed = db.exec(QStringLiteral("COMMIT")); !committed)
            outcome = committed.error();
        else if (++m_commits_since_optimize >= commits_between_optimizations) {
            m_commits_since_optimize = 0;
            m_writer->optimize();
        }
    }
    if (!outcome) {
        // SQLite ends the transaction itself after some errors, such as a full disk, and a
        // ROLLBACK would then fail for want of one.
        if (db.in_transaction())
            (void)db.exec(QStringLiteral("ROLLBACK"));
        log(StoreLogLevel::Verbose,
            QStringLiteral("transaction rolled back: ") + outcome.error().description);
    }
    transaction->finish(outcome.ok());
    // Its objects are detached before anyone else sees the outcome.
    transaction.reset();
    return outcome;
}

void DataStack::perform_erased(ErasedBody body, std::function<void()> success,
                               std::function<void(const Error&)> failure) {
    // The reference taken here keeps the stack alive until the outcome is delivered, even if the
    // caller drops its own right after the call.
    m_queues->store_async([self = shared_from_this(), body = std::move(body), success = std::move(success),
                           failure = std::move(failure)]() mutable {
        auto outcome = self->run_transaction(body);
        // The stack holds main-thread objects (the main context, monitors):
        // if the store queue kept its reference until this work is destroyed,
        // the stack could be destroyed here, racing with the main thread. So
        // the reference moves on to the main queue with the outcome.
        const std::shared_ptr<StoreQueues> queues = self->m_queues;
        queues->main_async([self = std::move(self), outcome = std::move(outcome),
                            success = std::move(success), failure = std::move(failure)] {
            if (outcome) {
                self->deliver(outcome.value());
                success();
            } else {
                failure(outcome.error());
            }
        });
    });
}

Result<void> DataStack::perform_sync_erased(ErasedBody body) {
    assert(!m_queues->on_store_queue() && "perform_sync on the store queue would wait for itself");
    std::optional<Result<ChangeSet>> outcome;
    m_queues->store_sync([&] { outcome.emplace(run_transaction(body)); });
    if (!*outcome)
        return outcome->error();
    // The main context and monitors belong to the main thread. Called from another thread, this
    // returns with the changes committed but perhaps not yet visible in the main context.
    if (m_queues->on_main_thread()) {
        deliver(outcome->value());
    } else {
        m_queues->main_async(
            [self = shared_from_this(), changes = outcome->value()] { self->deliver(changes); });
    }
    return {};
}

// Monitors --------------------------------------------------------------------

void DataStack::deliver(const ChangeSet& changes) {
    if (changes.is_empty())
        return;
    // First, so that a monitor's callback reads the new values from the main context.
    m_main->merge(changes);
    // Points at the key sets inside `changes`, which outlives this map, and so copies none of
    // them.
    QHash<ObjectID, const QSet<QString>*> updated;
    for (const ChangeSet::Update& u : changes.updated)
        updated.insert(u.id, &u.keys);
    QSet<ObjectID> deleted;
    for (const ChangeSet::Deletion& d : changes.deleted)
        deleted.insert(d.id);
    // A deletion wins over an update of the same record and is reported once. If a commit wrote
    // `title` of one record and deleted another, the first one's monitor gets updated with
    // {title}, the second one's gets deleted, and monitors of other records hear nothing.
    for (const auto& monitor : live(m_object_monitors)) {
        const ObjectID id = monitor->object()->object_id();
        if (deleted.contains(id)) {
            if (!monitor->is_deleted())
                monitor->deleted();
        } else if (auto it = updated.constFind(id); it != updated.cend()) {
            monitor->updated(**it);
        }
    }
    // List monitors get the whole set, insertions included, since a new or changed record may now
    // belong in their lists.
    for (const auto& monitor : live(m_list_monitors))
        monitor->commit(changes);
}

std::shared_ptr<ListMonitor> DataStack::monitor_list(const FetchRequest& request) {
    std::shared_ptr<ListMonitor> monitor(new ListMonitor(m_main, request));
    // Only a weak reference is kept: the caller owns the monitor, and dropping it ends the
    // updates. One made before a store is added is fetched again in storage_opened.
    m_list_monitors.push_back(monitor);
    return monitor;
}

std::shared_ptr<ObjectMonitor> DataStack::monitor_object(const ObjectPtr& object) {
    // Exchanges the caller's object for the main context's own one, which is the one deliver keeps
    // current. When there is none, nothing is registered.
    ObjectPtr mine = m_main->existing(object);
    if (!mine)
        return nullptr;
    std::shared_ptr<ObjectMonitor> monitor(new ObjectMonitor(std::move(mine)));
    m_object_monitors.push_back(monitor);
    return monitor;
}

} // namespace plat
