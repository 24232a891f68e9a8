/*
 * Runs one pull as a chain of asynchronous steps: the private zone batch by batch, then the shared
 * database's list of deleted and changed zones, then those zones, and last the records queued for
 * another fetch. Transport answers come back to the sync queue through `next`, and the applier's
 * completion callbacks start the following step. The stored change tokens are what the steps
 * share: a token moves forward after the data it covers has been applied, so a pull that breaks
 * off repeats work instead of skipping changes. The outcome goes to the `Finished` callback,
 * unless the engine has gone meanwhile, in which case the chain just stops.
 */
#include "Vardelle/Sync/VDLCloudFetcher.h"

#include "Platform/Cloud/CloudEncoding.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Sync/VDLCloudApplier.h"
#include "Vardelle/Sync/VDLCloudCycles.h"
#include "Vardelle/Sync/VDLCloudStore.h"
#include "Vardelle/Sync/VDLCloudSync.h"
#include "Vardelle/Sync/VDLCloudSyncError.h"

#include <QSet>

namespace {

// The same value serves as the key of the request and for looking up the private zone in a batch's
// errors, tokens and `more_coming`, so these uses must agree on name and owner.
plat::CloudZoneID fetcher_private_zone() {
    return plat::CloudZoneID{VDLCloudSync::zone_name, plat::cloud_current_user_owner};
}

VDLCloudZoneRef fetcher_zone_ref(const plat::CloudZoneID& zone) {
    return {zone.name, zone.owner};
}

// An error from which `cloud_ck_error` yields nothing counts as not having the code, so callers
// treat it as an ordinary failure.
bool fetcher_has_code(const plat::CloudError& error, plat::CloudErrorCode code) {
    const auto cloud = cloud_ck_error(error);
    return cloud && cloud->has_code(code);
}

} // namespace

// Null and empty bytes both mean that no token is held, and the fetch then starts from the
// beginning instead of from a saved position.
std::optional<plat::CloudChangeToken> cloud_state_token(const std::optional<QByteArray>& bytes) {
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    return plat::CloudChangeToken::decode(*bytes);
}

// The engine is held weakly and the store and transport strongly: a pending answer keeps the
// fetcher and its store usable but doesn't prolong the engine's life, hence the `lock()` checks in
// later steps.
VDLCloudFetcher::VDLCloudFetcher(std::weak_ptr<VDLCloudSync> engine, std::shared_ptr<VDLCloudStore> store,
                                 std::shared_ptr<VDLCloudTransport> transport, Finished finished)
    : m_engine(std::move(engine)), m_store(std::move(store)), m_transport(std::move(transport)),
      m_finished(std::move(finished)) {}

// Must be called on the sync queue. No one stores the fetcher: the local pointer ends with this
// call, and from then on the callbacks waiting for an answer own it through `self`. When the last
// of them is released, the fetcher goes too.
void VDLCloudFetcher::start(const std::shared_ptr<VDLCloudSync>& engine, Finished finished) {
    engine->assert_on_queue();
    const auto store = engine->store();
    const auto transport = engine->transport();
    // Here `finished` runs before `start` returns, so a caller must be ready for the outcome at
    // once.
    if (!store || !transport) {
        finished(*engine, cloud_sync_error_value(cloud_sync_error::not_started),
                 QStringLiteral("private fetch"));
        return;
    }
    std::shared_ptr<VDLCloudFetcher> fetcher(
        new VDLCloudFetcher(engine, store, transport, std::move(finished)));
    // Called after construction, not from the constructor, because `shared_from_this` needs a
    // `shared_ptr` that already owns the object.
    fetcher->fetch_private();
}

void VDLCloudFetcher::next(std::function<void(VDLCloudSync&)> fn) {
    // The step keeps the fetcher alive until it has run.
    VDLCloudSync::on_queue(
        m_engine, [self = shared_from_this(), fn = std::move(fn)](VDLCloudSync& engine) { fn(engine); });
}

// Ends the chain: callers return right after it and start no further step. No error means the pull
// went well; `context` says which stage failed.
void VDLCloudFetcher::finish(std::optional<plat::CloudError> error, const QString& context) {
    if (const auto engine = m_engine.lock())
        m_finished(*engine, std::move(error), context);
}

// --- the private zone

void VDLCloudFetcher::fetch_private() {
    const auto token =
        cloud_state_token(m_store->read([](const VDLCloudState& s) { return s.private_zone_token; }));
    m_transport->fetch_zone_changes(
        VDLCloudScope::private_db, {{fetcher_private_zone(), token}},
        [self = shared_from_this()](plat::CloudResult<VDLCloudZoneChanges> result) {
            self->next([self, result = std::move(result)](VDLCloudSync&) { self->private_fetched(result); });
        });
}

// Failure comes at two levels: the whole request can fail, or the request succeeds and the zone
// has its own entry in `zone_errors`. Both must be ruled out before the batch is applied.
void VDLCloudFetcher::private_fetched(const plat::CloudResult<VDLCloudZoneChanges>& result) {
    if (!result.ok()) {
        finish(result.error(), QStringLiteral("private fetch"));
        return;
    }
    const VDLCloudZoneChanges& batch = result.value();
    if (const auto error = batch.zone_errors.constFind(fetcher_private_zone());
        error != batch.zone_errors.cend()) {
        // This path doesn't hand the batch to the applier, so its asset files are removed here,
        // before either the retry or the failure.
        cloud_remove_file(batch.assets);
        if (fetcher_has_code(*error, plat::CloudErrorCode::change_token_expired) && !m_retried) {
            QVRLogger::app_log().warn(
                QStringLiteral("cloud private zone token expired: fetching the zone again"));
            // `fetch_private` reads the token from the state, so it has to be cleared first, or
            // the same expired token would be sent again. `m_retried` allows this once; a second
            // expiry before the private zone is done ends the pull with the error.
            m_store->mutate([](VDLCloudState& state) { state.private_zone_token.reset(); });
            m_retried = true;
            fetch_private();
            return;
        }
        finish(*error, QStringLiteral("private fetch"));
        return;
    }
    const auto engine = m_engine.lock();
    if (!engine)
        return;
    // The callback takes its own copy of the batch, since `result` belongs to the queue step that
    // is running now and may be gone when applying ends.
    VDLCloudApplier::apply_zone_changes(
        engine, batch, VDLCloudScope::private_db,
        [self = shared_from_this(), batch] { self->private_batch_applied(batch); });
}

// Loops through `fetch_private` while the server has more. With two batches, the first is applied
// and its token saved, the second request starts from that token, and a stop in between costs at
// most the second batch.
void VDLCloudFetcher::private_batch_applied(const VDLCloudZoneChanges& batch) {
    // Only now that the batch is in the store does the token move past it.
    if (const auto token = batch.tokens.constFind(fetcher_private_zone()); token != batch.tokens.cend())
        m_store->mutate([&](VDLCloudState& state) { state.private_zone_token = token->encoded(); });
    if (batch.more_coming.contains(fetcher_private_zone())) {
        const auto engine = m_engine.lock();
        if (!engine)
            return;
        // The engine may have been stopped while the batch was applied, so this is checked before
        // asking for another one. The token just saved lets a later pull carry on from here.
        if (!engine->started()) {
            finish(cloud_sync_error_value(cloud_sync_error::not_started), QStringLiteral("private fetch"));
            return;
        }
        fetch_private();
        return;
    }
    // The private zone is done, so the shared database gets a retry of its own for an expired
    // token.
    m_retried = false;
    fetch_shared_database();
}

// --- the shared database

void VDLCloudFetcher::fetch_shared_database() {
    const auto token =
        cloud_state_token(m_store->read([](const VDLCloudState& s) { return s.shared_database_token; }));
    m_transport->fetch_database_changes(
        VDLCloudScope::shared_db, token,
        [self = shared_from_this()](plat::CloudResult<VDLCloudDatabaseChanges> result) {
            self->next(
                [self, result = std::move(result)](VDLCloudSync&) { self->shared_database_fetched(result); });
        });
}

// The answer names zones, not records. An expired token is cleared and the list read again once,
// as for the private zone.
void VDLCloudFetcher::shared_database_fetched(const plat::CloudResult<VDLCloudDatabaseChanges>& result) {
    if (!result.ok()) {
        if (fetcher_has_code(result.error(), plat::CloudErrorCode::change_token_expired) && !m_retried) {
            QVRLogger::app_log().warn(
                QStringLiteral("cloud shared database token expired: reading the database again"));
            m_store->mutate([](VDLCloudState& state) { state.shared_database_token.reset(); });
            m_retried = true;
            fetch_shared_database();
            return;
        }
        finish(result.error(), QStringLiteral("shared fetch"));
        return;
    }
    const VDLCloudDatabaseChanges changes = result.value();
    const auto engine = m_engine.lock();
    if (!engine)
        return;
    // Deleted zones are forgotten before the changed ones are fetched. The new database token is
    // not saved yet but passed along to `shared_zones_finished`: if it moved now and a zone then
    // failed, the next pull would no longer be told that this zone had changed.
    forget_shared_zones(engine, changes.deleted_zones, [self = shared_from_this(), changes] {
        self->fetch_shared_zones(
            changes.changed_zones, true,
            [self, token = changes.token](std::optional<plat::CloudError> error, bool complete) {
                self->shared_zones_finished(std::move(error), complete, token);
            });
    });
}

// Fetches the zones in rounds, calling itself for those with more to come. `done` gets an error if
// a request failed or the engine stopped, otherwise whether the zones were brought up to date in
// this round and the earlier ones. It isn't called when the engine has gone.
void VDLCloudFetcher::fetch_shared_zones(QList<plat::CloudZoneID> zones, bool complete_so_far,
                                         std::function<void(std::optional<plat::CloudError>, bool)> done) {
    // The set drops duplicates. An empty list is a success that keeps `complete_so_far`, so a pull
    // without changed zones can still move the database token.
    const QSet<plat::CloudZoneID> unique(zones.cbegin(), zones.cend());
    if (unique.isEmpty()) {
        next([done, complete_so_far](VDLCloudSync&) { done(std::nullopt, complete_so_far); });
        return;
    }
    QMap<plat::CloudZoneID, std::optional<plat::CloudChangeToken>> tokens;
    m_store->read([&](const VDLCloudState& state) {
        for (const auto& zone : unique) {
            // A zone without a saved token, such as a newly shared one, is asked for from its
            // beginning.
            const auto it = state.shared_zone_tokens.find(cloud_zone_token_key(fetcher_zone_ref(zone)));
            tokens.insert(zone, it != state.shared_zone_tokens.end() ? cloud_state_token(it->second)
                                                                     : std::nullopt);
        }
        return 0;
    });
    const auto self = shared_from_this();
    m_transport->fetch_zone_changes(
        VDLCloudScope::shared_db, tokens,
        [self, done, complete_so_far](plat::CloudResult<VDLCloudZoneChanges> result) {
            self->next([self, done, complete_so_far, result = std::move(result)](VDLCloudSync& engine) {
                // A failed request ends the pull with its error, while the error of a single zone,
                // handled below, leaves the other zones of the batch to be applied.
                if (!result.ok()) {
                    done(result.error(), false);
                    return;
                }
                const VDLCloudZoneChanges batch = result.value();
                bool success = true;
                QList<plat::CloudZoneID> gone;
                QSet<QString> expired;
                for (auto it = batch.zone_errors.cbegin(); it != batch.zone_errors.cend(); ++it) {
                    QVRLogger::app_log().warn(QStringLiteral("cloud shared zone ") + it.key().name +
                                              QLatin1Char('/') + it.key().owner + QStringLiteral(": ") +
                                              it.value().description);
                    const auto cloud = cloud_ck_error(it.value());
                    // A zone that no longer exists on the server isn't a failure: it is forgotten
                    // locally further down and doesn't make the round incomplete.
                    if (cloud && (cloud->has_code(plat::CloudErrorCode::zone_not_found) ||
                                  cloud->has_code(plat::CloudErrorCode::user_deleted_zone))) {
                        gone.append(it.key());
                        continue;
                    }
                    // Any other zone error makes the pull incomplete. An expired token is also
                    // dropped, so the next pull reads that zone from its beginning; unlike the
                    // private zone, it isn't fetched again in this run.
                    success = false;
                    if (cloud && cloud->has_code(plat::CloudErrorCode::change_token_expired))
                        expired.insert(cloud_zone_token_key(fetcher_zone_ref(it.key())));
                }
                if (!expired.isEmpty())
                    self->m_store->mutate([&](VDLCloudState& state) {
                        for (const QString& key : expired)
                            state.shared_zone_tokens.erase(key);
                    });
                // One failed round marks the whole run. If A has more to come and B fails, the
                // second round fetches A alone and succeeds, yet the result stays incomplete
                // because of B.
                const bool complete = complete_so_far && success;
                VDLCloudApplier::apply_zone_changes(
                    engine.shared_from_this(), batch, VDLCloudScope::shared_db,
                    [self, batch, gone, complete, done] {
                        // Tokens are saved after the batch is applied, and not for zones with an
                        // error, whose stored position must stay as it is, or stay erased if it
                        // expired.
                        self->m_store->mutate([&](VDLCloudState& state) {
                            for (auto it = batch.tokens.cbegin(); it != batch.tokens.cend(); ++it)
                                if (!batch.zone_errors.contains(it.key()))
                                    state.shared_zone_tokens[cloud_zone_token_key(
                                        fetcher_zone_ref(it.key()))] = it.value().encoded();
                        });
                        const auto engine = self->m_engine.lock();
                        if (!engine)
                            return;
                        forget_shared_zones(engine, gone, [self, batch, complete, done] {
                            // Zones with an error are left out even if marked as having more,
                            // otherwise a failing zone could be asked for again and again within
                            // one pull.
                            QList<plat::CloudZoneID> again;
                            for (const auto& zone : batch.more_coming)
                                if (!batch.zone_errors.contains(zone))
                                    again.append(zone);
                            if (again.isEmpty()) {
                                done(std::nullopt, complete);
                                return;
                            }
                            const auto engine = self->m_engine.lock();
                            if (!engine)
                                return;
                            if (!engine->started()) {
                                done(cloud_sync_error_value(cloud_sync_error::not_started), false);
                                return;
                            }
                            self->fetch_shared_zones(again, complete, done);
                        });
                    });
            });
        });
}

// Settles the shared zones and goes on to the refetch queue. An incomplete result isn't an error
// here: the pull continues, and another one is requested from the scheduler.
void VDLCloudFetcher::shared_zones_finished(std::optional<plat::CloudError> error, bool complete,
                                            const std::optional<plat::CloudChangeToken>& token) {
    const auto engine = m_engine.lock();
    if (!engine)
        return;
    if (error) {
        finish(error, QStringLiteral("shared fetch"));
        return;
    }
    // The database token moves only in this branch. After an incomplete run the old one stays, so
    // the next pull is told of the same changed zones again; those that did succeed continue from
    // their own saved tokens.
    if (complete) {
        engine->cycles().shared_zones_complete();
        if (token)
            m_store->mutate([&](VDLCloudState& state) { state.shared_database_token = token->encoded(); });
    } else {
        // A zone that keeps failing is retried soon a few times, then ever
        // later: the pull itself still ends well, which would otherwise
        // start the same quick retry every few seconds for good.
        const int retries = engine->cycles().shared_zones_incomplete();
        // Up to `shared_retry_limit` incomplete pulls in a row get the plain delay, and each
        // further one doubles it: two past the limit gives four times `shared_retry_delay`. The
        // loop stops at `longest_backoff`, so a long row of failures can't inflate the number.
        double delay = shared_retry_delay;
        for (int extra = retries - shared_retry_limit;
             extra > 0 && delay < VDLCloudScheduler::longest_backoff; --extra)
            delay *= 2;
        delay = std::min(delay, VDLCloudScheduler::longest_backoff);
        if (retries > shared_retry_limit)
            QVRLogger::app_log().warn(
                QStringLiteral("cloud shared zones incomplete %1 times in a row, next try in %2 s")
                    .arg(retries)
                    .arg(qint64(delay)));
        engine->scheduler()->request_pull(VDLCloudScheduler::Reason::retry, delay);
    }
    // Records that earlier batches could not apply, one fetch per database.
    QList<VDLCloudScope> scopes;
    // Entries for private, private and shared give the list private, shared, hence two fetches
    // however many records wait.
    m_store->read([&](const VDLCloudState& state) {
        for (const auto& [key, entry] : state.refetch)
            if (!scopes.contains(entry.scope))
                scopes.append(entry.scope);
        return 0;
    });
    refetch(scopes);
}

// Drops the zones' tokens and the local copies of their notes, then runs `then` on the sync queue.
// An empty list goes straight to `then`, so callers needn't check.
void VDLCloudFetcher::forget_shared_zones(const std::shared_ptr<VDLCloudSync>& engine,
                                          const QList<plat::CloudZoneID>& zones, std::function<void()> then) {
    const auto store = engine->store();
    const auto go_on = [weak = std::weak_ptr(engine), then] {
        if (then)
            VDLCloudSync::on_queue(weak, [then](VDLCloudSync&) { then(); });
    };
    if (!store || zones.isEmpty()) {
        go_on();
        return;
    }
    // Zones by their token key, "name|owner".
    QSet<QString> keys;
    for (const auto& zone : zones)
        keys.insert(cloud_zone_token_key(fetcher_zone_ref(zone)));
    // The scope is compared as well as the key, so that a note in the private database isn't taken
    // for a shared one. The key includes the owner: losing "Notes|a" leaves the notes of "Notes|b"
    // alone.
    const QStringList zguids = store->read([&](const VDLCloudState& state) {
        QStringList found;
        for (const auto& [zguid, meta] : state.notes)
            if (meta.scope == VDLCloudScope::shared_db && keys.contains(cloud_zone_token_key(meta.zone)))
                found.append(zguid);
        return found;
    });
    // With the token gone, a zone that is shared again later is read from its beginning, which is
    // needed because its notes are no longer here.
    store->mutate([&](VDLCloudState& state) {
        for (const QString& key : keys)
            state.shared_zone_tokens.erase(key);
    });
    if (zguids.isEmpty()) {
        go_on();
        return;
    }
    VDLCloudApplier::delete_notes_locally(engine, zguids, false, [go_on] { go_on(); });
}

// --- the refetch queue

void VDLCloudFetcher::refetch(QList<VDLCloudScope> scopes) {
    // The good end of a pull: the private zone, the shared zones and the refetch scopes have been
    // gone through.
    if (scopes.isEmpty()) {
        finish(std::nullopt, {});
        return;
    }
    // Taking the scope off the list before anything can fail is what ends the recursion: a scope
    // is tried once per pull, whatever comes of it.
    const VDLCloudScope scope = scopes.takeFirst();
    const QList<plat::CloudRecordID> ids = m_store->read([&](const VDLCloudState& state) {
        QList<plat::CloudRecordID> found;
        for (const auto& [key, entry] : state.refetch)
            if (entry.scope == scope)
                found.append(plat::CloudRecordID{entry.record_name, {entry.zone.name, entry.zone.owner}});
        return found;
    });
    if (ids.isEmpty()) {
        refetch(scopes);
        return;
    }
    m_transport->fetch_records(
        scope, ids, [self = shared_from_this(), scopes, scope](plat::CloudResult<VDLCloudFetchedRecords> r) {
            self->next([self, scopes, scope, r = std::move(r)](VDLCloudSync&) {
                self->refetched(scopes, scope, r);
            });
        });
}

// A failed request is logged but doesn't fail the pull. Its entries stay in `state.refetch`, so a
// later pull that gets this far asks for them again.
void VDLCloudFetcher::refetched(QList<VDLCloudScope> scopes, VDLCloudScope scope,
                                const plat::CloudResult<VDLCloudFetchedRecords>& result) {
    const auto engine = m_engine.lock();
    if (!engine || !engine->store())
        return;
    if (!result.ok()) {
        QVRLogger::app_log().warn(QStringLiteral("cloud refetch (") + raw_value(scope) +
                                  QStringLiteral("): ") + result.error().description);
        refetch(scopes);
        return;
    }
    const VDLCloudFetchedRecords fetched = result.value();
    // Records the server no longer has leave the queue, otherwise later pulls would keep asking
    // for them.
    if (!fetched.missing.isEmpty())
        m_store->mutate([&](VDLCloudState& state) {
            for (const auto& id : fetched.missing)
                state.refetch.erase(cloud_refetch_key(scope, fetcher_zone_ref(id.zone), id.name));
        });
    QList<VDLCloudRemoteLabel> labels;
    // Labels are read from the private database alone; for the shared one the list stays empty.
    if (scope == VDLCloudScope::private_db)
        labels = cloud_remote_labels(fetched.records);
    const QList<VDLCloudRemoteNote> notes =
        VDLCloudApplier::remote_notes_by_record(fetched.records, fetched.assets);
    // The records that failed singly are passed on by ID next to the good ones. The asset files
    // are removed after applying ends, because the notes were built with them, and only then does
    // the next scope start.
    VDLCloudApplier::apply_records(engine, labels, notes, fetched.errors.keys(), scope,
                                   [self = shared_from_this(), scopes, assets = fetched.assets] {
                                       cloud_remove_file(assets);
                                       self->refetch(scopes);
                                   });
}
