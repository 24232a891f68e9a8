#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Store/ListMonitor.h"
#include "Platform/Store/ObjectContext.h"
#include "Platform/Store/ObjectMonitor.h"
#include "Platform/Store/SQLiteStorage.h"
#include "Platform/Store/Transaction.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace plat {

class ObjectModel;
class StoreQueues;
struct ChangeSet;
struct StoreConnection;

enum class StoreLogLevel { Error, Warning, Info, Verbose };

namespace store_detail {
template <class R> struct ResultValue;
template <class T> struct ResultValue<Result<T>> { using type = T; };
} // namespace store_detail

// The object store of one model over one SQLite file: a serial store queue
// on which transactions run with the write connection, and a read-only main
// context on the main thread with a connection of its own. After every
// commit the main context and the monitors are brought up to date on the
// main queue, before the transaction's success is delivered.
class DataStack : public std::enable_shared_from_this<DataStack> {
public:
    static std::shared_ptr<DataStack> create(std::shared_ptr<const ObjectModel> model,
                                             std::shared_ptr<StoreQueues> queues = {});
    ~DataStack();
    DataStack(const DataStack&) = delete;
    DataStack& operator=(const DataStack&) = delete;

    // The process-wide stack, set once at start-up (thread-safe).
    static std::shared_ptr<DataStack> default_stack();
    static void set_default_stack(std::shared_ptr<DataStack> stack);

    const ObjectModel& model() const { return *m_model; }
    StoreQueues& queues() const { return *m_queues; }
    // Lines about migrations and failed transactions go here.
    void set_logger(std::function<void(StoreLogLevel, const QString&)> logger);

    // Opens (creating when missing, with its folder) or migrates the file on
    // the store queue, then reports on the main queue. A stack holds one
    // store; adding another replaces it once nothing runs.
    void add_storage(SQLiteStorage storage, std::function<void(Result<void>)> completion);
    // The same, waiting. Call it from the main thread.
    [[nodiscard]] Result<void> add_storage_sync(SQLiteStorage storage);
    const std::optional<SQLiteStorage>& storage() const { return m_storage; }

    // Closes both connections (waiting for the store queue) and folds the
    // write-ahead log into the file. Call on the main thread.
    [[nodiscard]] Result<void> finalize_storage();
    // Closes both connections and erases the files (SQLiteStorage::erase),
    // deleting them on the background queue. Call on the main thread.
    [[nodiscard]] Result<void> erase_storage(const QString& trash_folder);

    // Reads on the main thread.
    ObjectContext& main_context() { return *m_main; }

    // Runs `body(Transaction&)` on the store queue. When it returns a value
    // (a plat::Result<T>), everything it changed is saved at once; when it
    // returns an error, throws, or the save fails, nothing is saved. Then
    // exactly one of success(T) (success() for void) and failure(Error) runs
    // on the main queue. The body's own error arrives unchanged; something
    // else thrown arrives as StoreError::BodyThrew.
    template <class Body, class Success, class Failure>
    void perform(Body body, Success success, Failure failure);
    // The same, waiting for the outcome; the main context and monitors are
    // brought up to date before it returns when called on the main thread
    // (else on the main queue). Never call it on the store queue.
    template <class Body> auto perform_sync(Body body) -> std::invoke_result_t<Body, Transaction&>;

    // A fetch kept current (see ListMonitor). Main thread.
    std::shared_ptr<ListMonitor> monitor_list(const FetchRequest& request);
    // One record kept watched; `object` may come from any context of this
    // stack. nullptr when it no longer exists. Main thread.
    std::shared_ptr<ObjectMonitor> monitor_object(const ObjectPtr& object);

private:
    using ErasedBody = std::function<Result<void>(Transaction&)>;

    DataStack(std::shared_ptr<const ObjectModel> model, std::shared_ptr<StoreQueues> queues);
    void perform_erased(ErasedBody body, std::function<void()> success,
                        std::function<void(const Error&)> failure);
    Result<void> perform_sync_erased(ErasedBody body);
    // On the store queue: one transaction from BEGIN to COMMIT or ROLLBACK.
    Result<ChangeSet> run_transaction(const ErasedBody& body);
    Result<std::shared_ptr<StoreConnection>> open_storage(const SQLiteStorage& storage);
    void storage_opened(const SQLiteStorage& storage, std::shared_ptr<StoreConnection> reader);
    Result<void> close_storage();
    // On the main queue: the main context and monitors after a commit.
    void deliver(const ChangeSet& changes);
    void log(StoreLogLevel level, const QString& line) const;

    std::shared_ptr<const ObjectModel> m_model;
    std::shared_ptr<StoreQueues> m_queues;
    std::function<void(StoreLogLevel, const QString&)> m_logger;
    std::optional<SQLiteStorage> m_storage;
    std::shared_ptr<StoreConnection> m_writer; // store queue only
    // The writer keeps the planner's statistics current every so many commits.
    static constexpr int commits_between_optimizations = 1000;
    int m_commits_since_optimize = 0;      // store queue only
    std::shared_ptr<ObjectContext> m_main; // main thread only
    std::vector<std::weak_ptr<ListMonitor>> m_list_monitors;
    std::vector<std::weak_ptr<ObjectMonitor>> m_object_monitors;
};

template <class Body, class Success, class Failure>
void DataStack::perform(Body body, Success success, Failure failure) {
    using T = typename store_detail::ResultValue<std::invoke_result_t<Body, Transaction&>>::type;
    if constexpr (std::is_void_v<T>) {
        perform_erased(std::move(body), std::move(success), std::move(failure));
    } else {
        auto value = std::make_shared<std::optional<T>>();
        perform_erased(
            [body = std::move(body), value](Transaction& t) -> Result<void> {
                auto r = body(t);
                if (!r)
                    return r.error();
                value->emplace(std::move(r).value());
                return {};
            },
            [success = std::move(success), value] { success(std::move(**value)); }, std::move(failure));
    }
}

template <class Body> auto DataStack::perform_sync(Body body) -> std::invoke_result_t<Body, Transaction&> {
    using T = typename store_detail::ResultValue<std::invoke_result_t<Body, Transaction&>>::type;
    if constexpr (std::is_void_v<T>) {
        return perform_sync_erased(std::move(body));
    } else {
        std::optional<T> value;
        auto done = perform_sync_erased([&](Transaction& t) -> Result<void> {
            auto r = body(t);
            if (!r)
                return r.error();
            value.emplace(std::move(r).value());
            return {};
        });
        if (!done)
            return done.error();
        return std::move(*value);
    }
}

} // namespace plat
