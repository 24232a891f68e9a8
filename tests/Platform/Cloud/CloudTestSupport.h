/*
 * Turns the container's callback-driven operations into blocking calls, so a test can take a step
 * and check its result on the next line. A Session method fills in an operation, hooks callbacks
 * that gather into an outcome struct, adds the operation to the container and waits in await()
 * until the finished callback fulfils a promise. The outcome structs keep the operation's own
 * error apart from what was reported per item. Notifications take a second path: a handler
 * installed for the Session's lifetime appends them to a guarded list that tests wait on or copy.
 */
#pragma once

// Synchronous calls on a CloudContainer for tests: each starts one operation
// and waits for its completion (a bounded wait on a future, never a sleep),
// collecting what the per-item callbacks reported.

#include "Platform/Cloud/CloudContainer.h"

#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <vector>

namespace cloud_test {

using namespace plat;

inline std::string text(const std::optional<CloudError>& error) {
    return error ? error->text().toStdString() : std::string("no error");
}

// Waits for a future; a test that would hang fails instead.
template <class T> T await(std::future<T> future) {
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the operation did not complete";
        // There is no T to return here, and leaving by an exception would destroy the caller's
        // promise while a late finished callback still refers to it. Ending the process avoids
        // both, at the price of the tests that would have run afterwards.
        std::abort();
    }
    return future.get();
}

// Zone used by the helpers that have a default for it. Its owner is the current-user placeholder
// rather than a name, so Ada's and Ben's sessions can both pass it and each mean their own zone.
inline const CloudZoneID kNotes{QStringLiteral("Notes"), cloud_current_user_owner};

struct ModifyOutcome {
    std::map<CloudRecordID, CloudResult<CloudRecord>> saved;
    std::map<CloudRecordID, std::optional<CloudError>> deleted;
    std::optional<CloudError> error;

    const CloudRecord& record(const CloudRecordID& id) const { return saved.at(id).value(); }
    // The per-record error code of a save or delete, 0 on success.
    int code(const CloudRecordID& id) const {
        // A save answer wins over a delete answer for the same ID. The -1 below sets an unreported
        // ID apart from a success: with N1 saved, N2 refused with code 10 and N3 unreported, the
        // calls give 0, 10 and -1.
        if (const auto s = saved.find(id); s != saved.end())
            return s->second.ok() ? 0 : s->second.error().code;
        const auto d = deleted.find(id);
        return d == deleted.end() ? -1 : (d->second ? d->second->code : 0);
    }
};

// Result of one batch, or of several joined by fetch_all(). Different callbacks fill end and
// error, so a test for success looks at both.
struct ZoneFetch {
    std::vector<CloudRecord> changed;
    std::vector<std::pair<CloudRecordID, QString>> deleted;
    std::vector<std::pair<CloudRecordID, CloudError>> failed; // records that came as their error
    std::map<QString, QByteArray> asset_bytes;                // record name → bytes read while delivered
    std::optional<CloudResult<CloudZoneFetchEnd>> end;
    std::optional<CloudError> error;

    QStringList changed_names() const {
        QStringList names;
        for (const auto& r : changed)
            names << r.record_id.name;
        return names;
    }
    // A zone that has not ended well yields a default token and a false more_coming(), which is
    // what stops the loop in fetch_all() on a zone error.
    CloudChangeToken token() const { return end && end->ok() ? end->value().token : CloudChangeToken(); }
    bool more_coming() const { return end && end->ok() && end->value().more_coming; }
    // Gives 0 both for a zone that ended well and for one that reported no end, so check end
    // before reading 0 as success.
    int zone_code() const { return end && !end->ok() ? end->error().code : 0; }
};

struct RecordsFetch {
    std::map<CloudRecordID, CloudResult<CloudRecord>> records;
    std::optional<CloudError> error;
    int code(const CloudRecordID& id) const {
        const auto it = records.find(id);
        return it == records.end() ? -1 : (it->second.ok() ? 0 : it->second.error().code);
    }
};

struct QueryResult {
    std::vector<CloudRecord> records;
    std::optional<CloudError> error;

    QStringList names() const {
        QStringList names;
        for (const auto& r : records)
            names << r.record_id.name;
        return names;
    }
};

struct DatabaseFetch {
    std::vector<CloudZoneID> changed, deleted, purged;
    std::optional<CloudResult<CloudChangeToken>> end;
};

// One user's container with blocking helpers.
class Session {
public:
    explicit Session(std::shared_ptr<CloudBackend> backend,
                     QString container = QStringLiteral("com.larkspan.test"))
        : container(CloudContainer::make(std::move(container), std::move(backend))) {
        // The constructor parameter has the member's name and was moved from above, so the body
        // must say this->container. The handler captures this and so depends on the Session's
        // address; the mutex member already rules out copying and moving.
        this->container->set_notification_handler([this](const CloudNotification& n) {
            std::lock_guard lock(m_mutex);
            m_notifications.push_back(n);
            m_cv.notify_all();
        });
    }
    // Takes the handler off before the members it uses are destroyed; the container is shared and
    // may outlive this object.
    ~Session() { container->set_notification_handler({}); }

    // An empty result means success, here and in the three helpers below, hence
    // ASSERT_FALSE(create_zone()) in tests. Just the operation's own error comes back, as no
    // per-item callbacks are hooked.
    std::optional<CloudError> create_zone(const CloudZoneID& zone = kNotes) {
        CloudModifyZonesOperation op;
        op.zones_to_save = {zone};
        return finish(op);
    }
    std::optional<CloudError> delete_zone(const CloudZoneID& zone = kNotes) {
        CloudModifyZonesOperation op;
        op.zones_to_delete = {zone};
        return finish(op);
    }
    std::optional<CloudError> subscribe(const CloudSubscription& sub,
                                        CloudScope scope = CloudScope::private_db) {
        CloudModifySubscriptionsOperation op;
        op.scope = scope;
        op.subscriptions_to_save = {sub};
        return finish(op);
    }
    std::optional<CloudError> unsubscribe(const QString& id, CloudScope scope = CloudScope::private_db) {
        CloudModifySubscriptionsOperation op;
        op.scope = scope;
        op.subscription_ids_to_delete = {id};
        return finish(op);
    }

    ModifyOutcome modify(QList<CloudRecord> saves, QList<CloudRecordID> deletes = {}, bool atomic = false,
                         CloudScope scope = CloudScope::private_db) {
        // Callbacks may run on another thread, so they write under a mutex. They share ownership
        // of the outcome and the mutex, so a callback object kept after this call returns still
        // points at live data.
        auto out = std::make_shared<ModifyOutcome>();
        auto mutex = std::make_shared<std::mutex>();
        std::promise<void> done;
        auto future = done.get_future();
        CloudModifyRecordsOperation op;
        op.scope = scope;
        op.records_to_save = std::move(saves);
        op.record_ids_to_delete = std::move(deletes);
        op.atomic = atomic;
        op.record_saved = [out, mutex](const CloudRecordID& id, const CloudResult<CloudRecord>& r) {
            std::lock_guard lock(*mutex);
            out->saved.insert_or_assign(id, r);
        };
        op.record_deleted = [out, mutex](const CloudRecordID& id, const std::optional<CloudError>& e) {
            std::lock_guard lock(*mutex);
            out->deleted[id] = e;
        };
        // The order matters: the error is stored before the promise is fulfilled, since the
        // waiting thread copies the outcome once the future is ready. finished has to come once,
        // as a second set_value() throws std::future_error.
        op.finished = [out, mutex, &done](std::optional<CloudError> e) {
            {
                std::lock_guard lock(*mutex);
                out->error = std::move(e);
            }
            done.set_value();
        };
        container->add(std::move(op));
        await(std::move(future));
        // Copied without the mutex, which relies on finished being the operation's last callback.
        return *out;
    }

    // Runs one batch for one zone. Without a token the zone is read from its start; if the result
    // says more_coming(), its token() is where the next call goes on.
    ZoneFetch fetch_changes(const CloudZoneID& zone, std::optional<CloudChangeToken> token = std::nullopt,
                            CloudScope scope = CloudScope::private_db) {
        auto out = std::make_shared<ZoneFetch>();
        auto mutex = std::make_shared<std::mutex>();
        std::promise<void> done;
        auto future = done.get_future();
        CloudFetchZoneChangesOperation op;
        op.scope = scope;
        op.tokens.insert(zone, token);
        op.record_changed = [out, mutex](const CloudRecordID& id, const CloudResult<CloudRecord>& r) {
            if (!r.ok()) {
                std::lock_guard lock(*mutex);
                out->failed.emplace_back(id, r.error());
                return;
            }
            // Asset files are read inside the callback, so the result does not depend on them
            // lasting beyond the delivery. Reading into a local map first keeps file access
            // outside the mutex. A file that cannot be opened adds no entry, while an empty one
            // adds empty bytes.
            QMap<QString, QByteArray> bytes;
            for (auto it = r.value().fields.cbegin(); it != r.value().fields.cend(); ++it)
                if (const auto* a = std::get_if<CloudAsset>(&*it)) {
                    QFile file(a->file_path);
                    if (file.open(QIODevice::ReadOnly))
                        bytes.insert(it.key(), file.readAll());
                }
            std::lock_guard lock(*mutex);
            out->changed.push_back(r.value());
            // Entries are keyed by record name alone. For a record with assets in fields a and b,
            // a's bytes are stored and then replaced by b's, since QMap iterates in key order.
            for (const QByteArray& b : bytes)
                out->asset_bytes[r.value().record_id.name] = b;
        };
        op.record_deleted = [out, mutex](const CloudRecordID& id, const QString& type) {
            std::lock_guard lock(*mutex);
            out->deleted.emplace_back(id, type);
        };
        op.zone_finished = [out, mutex](const CloudZoneID&, const CloudResult<CloudZoneFetchEnd>& r) {
            std::lock_guard lock(*mutex);
            out->end = r;
        };
        op.finished = [out, mutex, &done](std::optional<CloudError> e) {
            {
                std::lock_guard lock(*mutex);
                out->error = std::move(e);
            }
            done.set_value();
        };
        container->add(std::move(op));
        await(std::move(future));
        return *out;
    }

    // Fetches from `token` until no more is coming.
    ZoneFetch fetch_all(const CloudZoneID& zone, std::optional<CloudChangeToken> token = std::nullopt,
                        CloudScope scope = CloudScope::private_db) {
        ZoneFetch all;
        // The cap ends the call even if the server keeps announcing more: after 1000 rounds the
        // last batch's end is returned with more_coming() still true, which a test can check.
        for (int round = 0; round < 1000; ++round) {
            ZoneFetch batch = fetch_changes(zone, token, scope);
            // Lists are joined without removing duplicates, so a record delivered in two rounds
            // appears twice. end and error are replaced instead and describe the last round;
            // batches gathered before an error are kept. If 7 records come 3 at a time, the rounds
            // add 3, 3 and 1, and the third ends the loop.
            all.changed.insert(all.changed.end(), batch.changed.begin(), batch.changed.end());
            all.deleted.insert(all.deleted.end(), batch.deleted.begin(), batch.deleted.end());
            all.failed.insert(all.failed.end(), batch.failed.begin(), batch.failed.end());
            all.asset_bytes.insert(batch.asset_bytes.begin(), batch.asset_bytes.end());
            all.end = batch.end;
            all.error = batch.error;
            if (batch.error || !batch.more_coming())
                break;
            token = batch.token();
        }
        return all;
    }

    RecordsFetch fetch_records(QList<CloudRecordID> ids, CloudScope scope = CloudScope::private_db) {
        auto out = std::make_shared<RecordsFetch>();
        auto mutex = std::make_shared<std::mutex>();
        std::promise<void> done;
        auto future = done.get_future();
        CloudFetchRecordsOperation op;
        op.scope = scope;
        op.record_ids = std::move(ids);
        op.record_fetched = [out, mutex](const CloudRecordID& id, const CloudResult<CloudRecord>& r) {
            std::lock_guard lock(*mutex);
            out->records.insert_or_assign(id, r);
        };
        op.finished = [out, mutex, &done](std::optional<CloudError> e) {
            {
                std::lock_guard lock(*mutex);
                out->error = std::move(e);
            }
            done.set_value();
        };
        container->add(std::move(op));
        await(std::move(future));
        return *out;
    }

    DatabaseFetch database_changes(CloudScope scope, std::optional<CloudChangeToken> token = std::nullopt) {
        auto out = std::make_shared<DatabaseFetch>();
        auto mutex = std::make_shared<std::mutex>();
        std::promise<void> done;
        auto future = done.get_future();
        CloudFetchDatabaseChangesOperation op;
        op.scope = scope;
        op.token = token;
        op.zone_changed = [out, mutex](const CloudZoneID& z) {
            std::lock_guard lock(*mutex);
            out->changed.push_back(z);
        };
        op.zone_deleted = [out, mutex](const CloudZoneID& z) {
            std::lock_guard lock(*mutex);
            out->deleted.push_back(z);
        };
        op.zone_purged = [out, mutex](const CloudZoneID& z) {
            std::lock_guard lock(*mutex);
            out->purged.push_back(z);
        };
        op.finished = [out, mutex, &done](CloudResult<CloudChangeToken> r) {
            {
                std::lock_guard lock(*mutex);
                out->end = std::move(r);
            }
            done.set_value();
        };
        container->add(std::move(op));
        await(std::move(future));
        return *out;
    }

    QueryResult query(const QString& type, QList<CloudQueryFilter> filters, const CloudZoneID& zone = kNotes,
                      int limit = 0, CloudScope scope = CloudScope::private_db) {
        auto out = std::make_shared<QueryResult>();
        auto mutex = std::make_shared<std::mutex>();
        std::promise<void> done;
        auto future = done.get_future();
        CloudQueryOperation op;
        op.scope = scope;
        op.zone = zone;
        op.record_type = type;
        op.filters = std::move(filters);
        op.results_limit = limit;
        // A match that comes as an error is left out, so the list can be shorter than the matches
        // while error stays empty.
        op.record_matched = [out, mutex](const CloudRecordID&, const CloudResult<CloudRecord>& r) {
            std::lock_guard lock(*mutex);
            if (r.ok())
                out->records.push_back(r.value());
        };
        op.finished = [out, mutex, &done](std::optional<CloudError> e) {
            {
                std::lock_guard lock(*mutex);
                out->error = std::move(e);
            }
            done.set_value();
        };
        container->add(std::move(op));
        await(std::move(future));
        return *out;
    }

    // Prefers the URL's own result. Without one it returns the operation's error and, if finished
    // brought none either, internal_error, so the caller gets a failed result in place of an empty
    // optional. accept() falls back in the same order.
    CloudResult<CloudShareMetadata> share_metadata(const QString& url) {
        auto out = std::make_shared<std::optional<CloudResult<CloudShareMetadata>>>();
        std::promise<std::optional<CloudError>> done;
        auto future = done.get_future();
        CloudFetchShareMetadataOperation op;
        op.urls = {url};
        op.metadata_fetched = [out](const QString&, const CloudResult<CloudShareMetadata>& r) { *out = r; };
        op.finished = [&done](std::optional<CloudError> e) { done.set_value(std::move(e)); };
        container->add(std::move(op));
        const auto error = await(std::move(future));
        if (*out)
            return **out;
        return error.value_or(CloudError::make(CloudErrorCode::internal_error));
    }

    CloudResult<CloudRecord> accept(const CloudShareMetadata& metadata) {
        auto out = std::make_shared<std::optional<CloudResult<CloudRecord>>>();
        std::promise<std::optional<CloudError>> done;
        auto future = done.get_future();
        CloudAcceptSharesOperation op;
        op.metadatas = {metadata};
        op.share_accepted = [out](const CloudShareMetadata&, const CloudResult<CloudRecord>& r) { *out = r; };
        op.finished = [&done](std::optional<CloudError> e) { done.set_value(std::move(e)); };
        container->add(std::move(op));
        const auto error = await(std::move(future));
        if (*out)
            return **out;
        return error.value_or(CloudError::make(CloudErrorCode::internal_error));
    }

    // A plain call with one callback, so the promise carries the whole result and no shared
    // outcome is needed.
    CloudResult<CloudAccountStatus> account_status() {
        std::promise<CloudResult<CloudAccountStatus>> done;
        auto future = done.get_future();
        container->account_status(
            [&done](CloudResult<CloudAccountStatus> r) { done.set_value(std::move(r)); });
        return await(std::move(future));
    }

    CloudResult<std::optional<QString>> user_record_name() {
        std::promise<CloudResult<std::optional<QString>>> done;
        auto future = done.get_future();
        container->fetch_user_record_name(
            [&done](CloudResult<std::optional<QString>> r) { done.set_value(std::move(r)); });
        return await(std::move(future));
    }

    // Waits until at least `count` notifications arrived; false after
    // `patience`.
    bool wait_for_notifications(size_t count, std::chrono::seconds patience = std::chrono::seconds(30)) {
        // The count covers the Session's whole life and the predicate is tested before waiting, so
        // earlier arrivals satisfy it at once. To wait for a new one, take notifications().size()
        // before the action and wait for one more: with 4 heard, wait for 5.
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, patience, [&] { return m_notifications.size() >= count; });
    }
    std::vector<CloudNotification> notifications() {
        std::lock_guard lock(m_mutex);
        return m_notifications;
    }

    std::shared_ptr<CloudContainer> container;

private:
    // Serves operations whose finished takes an optional error. It replaces op.finished and moves
    // op away, so callers set up the rest first and do not use op afterwards.
    template <class Op> std::optional<CloudError> finish(Op& op) {
        std::promise<std::optional<CloudError>> done;
        auto future = done.get_future();
        op.finished = [&done](std::optional<CloudError> e) { done.set_value(std::move(e)); };
        container->add(std::move(op));
        return await(std::move(future));
    }

    // Guards m_notifications, which the handler fills while the test's thread waits on it or
    // copies it.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<CloudNotification> m_notifications;
};

inline CloudRecord note(const QString& name, const QString& title, const CloudZoneID& zone = kNotes) {
    CloudRecord r(QStringLiteral("Note"), CloudRecordID{name, zone});
    r.set(QStringLiteral("title"), CloudValue(title));
    return r;
}

} // namespace cloud_test
