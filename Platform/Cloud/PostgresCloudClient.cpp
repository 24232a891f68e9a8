/*
 * Answers cloud database operations by calling SQL functions of the larkspan schema over one
 * PostgreSQL connection, and listens for change notifications on a second connection in a thread
 * of its own. An operation is put on the client's serial queue by `enqueue`, which gets the
 * connection, runs a body that issues the statements, and then runs the closure the body returned,
 * where the caller's callbacks are made. The connection, its back-off and its read sent ahead are
 * touched only on that queue, so they have no lock. The listener state is shared by the client and
 * the thread, and its notification counter also goes to the query connection. Operations that only
 * read may run a second time after a lost connection; operations that write are not repeated.
 */
#include "Platform/Cloud/CloudAssetDelivery.h"
#include "Platform/Cloud/PostgresCloudServer.h"
#include "Platform/Cloud/PostgresSchema.h"
#include "Platform/Cloud/internal/CloudFieldCodec.h"
#include "Platform/Cloud/internal/CloudRequestFront.h"
#include "Platform/Cloud/internal/PostgresConnection.h"
#include "Platform/Cloud/internal/PostgresRecords.h"
#include "Platform/Foundation/SignalStack.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <variant>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace plat {

namespace postgres_cloud {

// The thread that listens for the user's notifications on a connection of
// its own.
struct NotificationListener {
    // Filled in by the client's constructor before the thread exists and only read by `loop`
    // afterwards, so the mutex need not cover it.
    PostgresSettings settings;
    std::mutex mutex; // guards events
    CloudBackendEvents events;
    // Counts raised notifications. It is a shared pointer because the query connection holds it
    // too, and either side may go first.
    std::shared_ptr<std::atomic<quint64>> notifications = std::make_shared<std::atomic<quint64>>(0);
    // Becomes readable when the client's destructor writes to it. Nothing reads the value back, so
    // it stays readable and a poll that starts later still sees the stop.
    int stop_fd = eventfd(0, EFD_CLOEXEC);

    // Runs when the last holder lets go, the client or the thread's own reference, so the
    // descriptor is not closed while `loop` still polls it.
    ~NotificationListener() {
        if (stop_fd >= 0)
            close(stop_fd);
    }

    // Waits `seconds` or until told to stop; true when told to stop.
    bool wait_stop(double seconds) const {
        // The pause is given in milliseconds: 0.25 becomes 250. A time-out gives 0 and an
        // interrupted poll gives -1; both count as not stopped, so a signal merely ends the pause
        // early.
        pollfd fd{stop_fd, POLLIN, 0};
        return poll(&fd, 1, int(seconds * 1000)) > 0;
    }

    void raise(const CloudNotification& n) {
        // Counted before anyone hears of it: whatever a handler asks for
        // next does not take a read sent before.
        notifications->fetch_add(1);
        // The handler is copied under the lock and called without it. A handler that calls
        // `set_events` would otherwise lock the same mutex twice and hang.
        std::function<void(const ValueMap&)> handler;
        {
            std::lock_guard lock(mutex);
            handler = events.notification;
        }
        // Empty when the events were replaced by a set without a notification handler; the count
        // above has gone up all the same.
        if (handler)
            handler(n.payload());
    }

    // Starts listening on the user's channel: the secret name in the user's
    // own row, or the name servers of before it derive from the user name.
    static void listen(PostgresConnection& c, const QString& user) {
        QString channel;
        (void)query(c, "SELECT larkspan.hello()");
        try {
            channel =
                query(c, "SELECT u.channel FROM larkspan.users u WHERE u.name = session_user").text(0, 0);
        } catch (const PgFailure& f) {
            // The fallback name would be used on the same dead connection, so a loss goes up to
            // `loop`, which connects again. Only a query the server refused leads to the derived
            // name.
            if (f.lost)
                throw;
            channel = PostgresCloudClient::channel_of(user);
        }
        const PgRows statement = query(c, "SELECT format('LISTEN %I', $1::text)", {PgParam::text(channel)});
        run_script(c, statement.text(0, 0).toUtf8().constData());
    }

    // The notifications that arrived, each kind once: a burst is read whole
    // (until the channel has been quiet for a moment, a second at most)
    // before anything is raised, so that a flood of notifications costs the
    // client one pull. False when the connection was lost; `stop` when told
    // to stop.
    bool take_burst(PostgresConnection& c, std::vector<CloudNotification>& heard, bool& stop) const {
        // Empties libpq's list of notifications that have already been received. It does not read
        // the socket; `PQconsumeInput` has to run before it to bring in new ones.
        auto take = [&] {
            while (PGnotify* n = pq().PQnotifies(c.raw())) {
                // The payload is copied into a QByteArray before the next line frees `n`. Text
                // that is not a JSON object gives an empty object, whose type then reads as 0.
                const QJsonObject o = QJsonDocument::fromJson(QByteArray(n->extra)).object();
                pq().PQfreemem(n);
                const int type = o.value("type").toInt();
                // Checked before the number is cast to the enum below, so other types are dropped
                // here.
                if (type != int(CloudNotification::Type::record_zone) &&
                    type != int(CloudNotification::Type::database))
                    continue;
                CloudNotification note;
                note.type = CloudNotification::Type(type);
                // Without a string here the id keeps its default, and such notes are merged with
                // one another by type alone.
                if (o.value("subscription").isString())
                    note.subscription_id = o.value("subscription").toString();
                // Two notes are the same when type and subscription agree: 500 payloads for one
                // subscription leave one entry, while the same type for another subscription adds
                // a second.
                if (std::none_of(heard.cbegin(), heard.cend(), [&](const CloudNotification& h) {
                        return h.type == note.type && h.subscription_id == note.subscription_id;
                    }))
                    heard.push_back(std::move(note));
            }
        };
        // Called right after poll reported the socket readable, so it does not wait. A failure
        // here means the connection is gone, with nothing heard yet.
        if (!pq().PQconsumeInput(c.raw()))
            return false;
        take();
        // The limit is fixed once, before the loop, so a steady stream of notifications cannot
        // hold back the raise for longer than about a second.
        const double until = monotonic_seconds() + 1.0;
        // When the socket woke us for something other than a notification that counts, `heard` is
        // empty and there is no waiting.
        while (!heard.empty() && monotonic_seconds() < until) {
            pollfd fds[2] = {{stop_fd, POLLIN, 0}, {pq().PQsocket(c.raw()), POLLIN, 0}};
            // Silence for 50 ms ends the burst. Three notifications 10 ms apart are returned
            // together about 50 ms after the last; a stream with one every 20 ms is cut at the
            // one-second limit.
            const int ready = poll(fds, 2, 50);
            if (ready == 0)
                break;
            if (ready < 0) {
                // A signal is no sign of silence. Going round again also checks the time limit
                // again.
                if (errno == EINTR)
                    continue;
                break;
            }
            // Stopping wins over delivering: the caller returns without raising what is in
            // `heard`.
            if (fds[0].revents & POLLIN) {
                stop = true;
                return true;
            }
            // What was heard before the loss stays in `heard`, and `loop` raises it before it
            // connects again.
            if (!pq().PQconsumeInput(c.raw()))
                return false;
            take();
        }
        // Notifications may have arrived together with the end of the connection, so its state is
        // checked once more after the last read.
        return c.alive();
    }

    // Listens until told to stop: connects (again, with growing pauses after
    // failures), raises one notification after each connection, then
    // forwards the channel's notifications.
    void loop() {
        // The pause in seconds after a failure: 0.25, 0.5, 1, 2, 4, 8, 16, then 30, since 32 is
        // cut off.
        double backoff = 0.25;
        for (;;) {
            CloudError error;
            auto c = PostgresConnection::open(settings, error);
            if (c) {
                try {
                    listen(*c, settings.user);
                } catch (const PgFailure&) {
                    // A connection that cannot listen is of no use here, so it is dropped and
                    // handled below like one that never opened.
                    c.reset();
                }
            }
            if (!c) {
                // The pause waits on the stop descriptor instead of sleeping, so the client's
                // destructor, which joins this thread, is not held up for as much as 30 seconds.
                if (wait_stop(backoff))
                    return;
                backoff = std::min(backoff * 2, 30.0);
                continue;
            }
            // Reset only once LISTEN has succeeded. A server that accepts the login but refuses to
            // listen still meets growing pauses.
            backoff = 0.25;
            // PostgreSQL does not keep notifications for a session that was not listening. This
            // one stands in for those missed while disconnected, and it has to come after LISTEN:
            // a change before that point is covered by it, a later one by its own notification.
            CloudNotification hello;
            hello.type = CloudNotification::Type::database;
            raise(hello);
            for (;;) {
                // No time-out: the thread sleeps until it is told to stop, a notification arrives
                // or the connection ends, which also makes the socket readable.
                pollfd fds[2] = {{stop_fd, POLLIN, 0}, {pq().PQsocket(c->raw()), POLLIN, 0}};
                const int ready = poll(fds, 2, -1);
                if (ready < 0) {
                    if (errno == EINTR)
                        continue;
                    return;
                }
                if (fds[0].revents & POLLIN)
                    return;
                std::vector<CloudNotification> heard;
                bool stop = false;
                const bool alive = take_burst(*c, heard, stop);
                if (stop)
                    return;
                // Raised before `alive` is looked at, so notifications read just before a loss
                // still reach the handler.
                for (const CloudNotification& note : heard)
                    raise(note);
                // Leaves the inner loop only. The outer one opens a new connection at once,
                // without a pause, and raises its first notification again.
                if (!alive)
                    break; // lost: connect again
            }
        }
    }
};

// What an operation hands over once its statements are done: its items'
// calls, then `finished` with their partial failure, if any.
template <class Operation>
std::function<void()> deliver_items(const Operation& op, cloud_internal::ItemOutcomes items) {
    // The closure owns copies of the operation and the outcomes, because it runs after the body
    // that made them has returned. `finished` comes after the items' calls, so a caller may treat
    // it as the end of the operation.
    return [op, items = std::move(items)]() mutable {
        const auto error = items.error();
        items.run_calls();
        op.finished(error);
    };
}

} // namespace postgres_cloud

// Gives the nested type its definition here, so the class declaration can do without the
// listener's details and hold it by pointer.
struct PostgresCloudClient::Listener : postgres_cloud::NotificationListener {};

// The result has the same length for any user name: 9 characters of prefix and 32 hex digits make
// 41, which stays within PostgreSQL's limit of 63 bytes for identifiers. The server has to derive
// the name in exactly the same way, or the client listens on a channel nobody uses.
QString PostgresCloudClient::channel_of(const QString& user) {
    return QStringLiteral("larkspan_") +
           QString::fromLatin1(QCryptographicHash::hash(user.toUtf8(), QCryptographicHash::Md5).toHex());
}

// The object belongs to a shared pointer from the start, since the operations call
// `shared_from_this`, which fails on an object without such an owner.
std::shared_ptr<PostgresCloudClient> PostgresCloudClient::make(PostgresSettings settings) {
    return std::shared_ptr<PostgresCloudClient>(new PostgresCloudClient(std::move(settings)));
}

// Makes no connection: the first operation opens one, and the listening thread starts once a
// notification handler is set.
PostgresCloudClient::PostgresCloudClient(PostgresSettings settings)
    : m_settings(std::move(settings)),
      m_queue(DispatchQueue::make_serial("cloud.postgres.client", QualityOfService::user_initiated)),
      m_listener(std::make_shared<Listener>()) {
    m_listener->settings = m_settings;
}

// The thread holds the listener but not the client, so it does not keep this destructor from
// running. It must be joined or detached here, because destroying a joinable std::thread ends the
// program.
PostgresCloudClient::~PostgresCloudClient() {
    std::lock_guard lock(m_listen_mutex);
    // No thread was ever started, because no handler was set or the client has no user.
    if (!m_listen_thread.joinable())
        return;
    // An eventfd takes exactly eight bytes, and a value above zero makes it readable.
    const uint64_t one = 1;
    (void)!write(m_listener->stop_fd, &one, sizeof one);
    // A thread cannot join itself. Once detached, it goes on with its own reference to the
    // listener, finds the descriptor readable when the handler returns, and ends.
    if (m_listen_thread.get_id() == std::this_thread::get_id())
        m_listen_thread.detach(); // the last reference went away in a notification handler
    else
        m_listen_thread.join();
}

// Replaces all handlers at once. A notification whose handler was already copied by `raise` may
// still arrive at the old handler after this returns.
void PostgresCloudClient::set_events(CloudBackendEvents events) {
    // Read before the move below, which may leave `events` empty.
    const bool listen = bool(events.notification);
    {
        std::lock_guard lock(m_listener->mutex);
        m_listener->events = std::move(events);
    }
    // Removing the handler does not stop a running thread; it goes on counting notifications
    // without passing them on.
    if (listen)
        start_listening();
}

// Starts at most one thread in the client's life; further calls find it joinable and return.
// Without a user there is nobody to log in as.
void PostgresCloudClient::start_listening() {
    std::lock_guard lock(m_listen_mutex);
    if (m_listen_thread.joinable() || m_settings.user.isEmpty())
        return;
    // Captures the listener and not `this`. A reference to the client would keep it alive for as
    // long as the thread runs, and its destructor is what stops the thread.
    m_listen_thread = std::thread([listener = m_listener] {
        ensure_signal_stack();
        listener->loop();
    });
}

// Returns the open connection or makes one; null means `error` is filled in. Call it only from the
// client's queue, which is what guards the connection and the back-off. The pointer stays valid
// until a later call or a failure handler resets the connection, so fetch it anew for each
// attempt.
PostgresConnection* PostgresCloudClient::connection(CloudError& error) {
    using namespace postgres_cloud;
    if (m_connection && m_connection->alive())
        return m_connection.get();
    m_connection.reset();
    const double now = monotonic_seconds();
    // Within the pause the call fails at once without touching the network, and tells the caller
    // how long is left: with the next attempt due at 104 and the clock at 101.5, `retry_after` is
    // 2.5.
    if (now < m_next_attempt) {
        error = CloudError::make(CloudErrorCode::network_unavailable,
                                 QStringLiteral("Waiting before connecting again."), m_next_attempt - now);
        return nullptr;
    }
    auto c = PostgresConnection::open(m_settings, error);
    if (c) {
        try {
            c->login = query(*c, "SELECT larkspan.hello()").text(0, 0);
            // The listener's own counter, not a copy, so that this connection sees notifications
            // raised by the other thread.
            c->notifications = m_listener->notifications;
            const PgRows binds = query(*c, postgres_row_security_check_sql);
            // Direct reads need exactly one row with a value other than zero, and then a
            // successful prepare, which is not tried otherwise. When this is false, zone changes
            // are read through the larkspan functions.
            c->direct_reads = binds.size() == 1 && binds.integer(0, 0) != 0 && prepare_zone_read(*c);
        } catch (const PgFailure& f) {
            // The connection is given up after any failure in its set-up, even if it is still
            // open, so a half-prepared one never becomes `m_connection`.
            error = f.error;
            c.reset();
        }
    }
    if (!c) {
        // A refused login answers at once every time; an unreachable server
        // is tried again after a pause that grows to a minute.
        if (error.code != int(CloudErrorCode::not_authenticated)) {
            // The pauses run 0.5, 1, 2, 4, 8, 16, 32 and then 60 seconds. They count from `now`,
            // which was taken before the attempt.
            m_backoff = m_backoff == 0 ? 0.5 : std::min(m_backoff * 2, 60.0);
            m_next_attempt = now + m_backoff;
            error.retry_after = m_backoff;
        }
        return nullptr;
    }
    // Clearing both after success means that a connection lost later is replaced without a pause,
    // which the second attempt in `enqueue` depends on.
    m_backoff = 0;
    m_next_attempt = 0;
    m_connection = std::move(c);
    return m_connection.get();
}

// Runs `body` on the queue with the operation, a live connection and the asset folder's path. The
// body returns a closure with the callbacks still to be made, and reports trouble by throwing
// PgFailure. It may be run twice when `retry_when_lost` is true, so it gets the operation as const
// and must leave it fit for another run; pass false for anything that writes.
template <class Operation, class Body>
void PostgresCloudClient::enqueue(Operation op, bool retry_when_lost, Body body) {
    using namespace postgres_cloud;
    // Operations keep their client alive until they ran, as a request in
    // flight would.
    m_queue->async([self = shared_from_this(), op = std::move(op), retry_when_lost, body = std::move(body)] {
        // Answered without trying to connect, so being signed out does not start a back-off.
        if (self->m_settings.user.isEmpty()) {
            fail(op, CloudError::make(CloudErrorCode::not_authenticated));
            return;
        }
        // Two rounds at most, since only attempt 0 may continue. If the second cannot connect, the
        // operation fails with that connection error.
        for (int attempt = 0;; ++attempt) {
            CloudError error;
            PostgresConnection* c = self->connection(error);
            if (!c) {
                fail(op, error);
                return;
            }
            // Declared outside the try block and called after it, so the error path below cannot
            // call `finished` for an operation whose closure has already begun.
            std::function<void()> deliver;
            try {
                deliver = body(op, *c, self->m_asset_folder.path());
            } catch (const PgFailure& f) {
                if (f.lost) {
                    // Dropped whether or not the operation is run again; otherwise later
                    // operations would be handed the dead connection. `c` is dangling from here
                    // on.
                    self->m_connection.reset();
                    // All three must hold: the operation only reads, the body did not clear
                    // `retry` because callbacks had been made, and this was the first attempt.
                    if (retry_when_lost && f.retry && attempt == 0)
                        continue;
                }
                // Reached with the connection still in place when the server merely refused a
                // statement; the next operation goes on using it.
                fail(op, f.error);
                return;
            }
            // A read sent ahead that nobody claims soon is dropped: until its
            // rows are read, the server may keep its snapshot open.
            if (c->ahead)
                self->m_queue->after_seconds(
                    kAheadSeconds, [weak = self->weak_from_this(), c, id = c->ahead->id] {
                        // Much may have happened by the time this runs: the client may be gone,
                        // the connection replaced, or the read claimed and another sent. `c` is
                        // therefore only compared until it proves to be the current connection,
                        // and the id tells this read from a later one. The weak reference keeps a
                        // waiting timer from prolonging the client's life.
                        const auto client = weak.lock();
                        if (client && client->m_connection.get() == c && c->ahead && c->ahead->id == id)
                            settle(*c);
                    });
            // The callbacks run on the queue itself, after the body's transaction has ended, so a
            // slow callback holds up this client's next operation but no transaction.
            deliver();
            return;
        }
    });
}

// Available means that a connection is open or could be opened just now. During a back-off pause
// the answer is the connection error, at once.
void PostgresCloudClient::account_status(std::function<void(CloudResult<CloudAccountStatus>)> completion) {
    m_queue->async([self = shared_from_this(), completion = std::move(completion)] {
        if (self->m_settings.user.isEmpty()) {
            completion(CloudAccountStatus::no_account);
            return;
        }
        CloudError error;
        if (self->connection(error))
            completion(CloudAccountStatus::available);
        else
            completion(error);
    });
}

// Being signed out is a successful answer with no name, while failing to reach the server is an
// error.
void PostgresCloudClient::fetch_user_record_name(
    std::function<void(CloudResult<std::optional<QString>>)> completion) {
    using namespace postgres_cloud;
    m_queue->async([self = shared_from_this(), completion = std::move(completion)] {
        if (self->m_settings.user.isEmpty()) {
            completion(std::optional<QString>());
            return;
        }
        CloudError error;
        PostgresConnection* c = self->connection(error);
        if (!c) {
            completion(error);
            return;
        }
        try {
            const PgRows rows = query(*c, "SELECT larkspan.hello()");
            completion(std::optional<QString>(rows.text(0, 0)));
        } catch (const PgFailure& f) {
            // This does not go through `enqueue`, so it must drop a lost connection itself. There
            // is no second attempt here.
            if (f.lost)
                self->m_connection.reset();
            completion(f.error);
        }
    });
}

// Zones refused by the server do not stop the others: a refusal comes back as a code other than
// zero, not as an SQL error, so the transaction stays usable. If one of three saves is refused,
// the other two are committed and `finished` gets a partial failure naming one zone. Not repeated
// after a loss, as the commit may already have taken effect.
void PostgresCloudClient::run(CloudModifyZonesOperation op) {
    using namespace postgres_cloud;
    enqueue(
        std::move(op), false, [](const CloudModifyZonesOperation& op, PostgresConnection& c, const QString&) {
            std::vector<CloudItemError> failures;
            PgTransaction tx(c);
            for (const CloudZoneID& id : op.zones_to_save) {
                const PgRows rows = query(c, "SELECT larkspan.create_zone($1, $2)",
                                          {PgParam::text(id.owner), PgParam::text(id.name)});
                if (const qint64 code = rows.integer(0, 0))
                    failures.push_back({id, error_of_code(code)});
            }
            // Deletions follow the saves, so a zone named in both lists is created and then
            // deleted.
            for (const CloudZoneID& id : op.zones_to_delete) {
                const PgRows rows = query(c, "SELECT larkspan.delete_zone($1, $2)",
                                          {PgParam::text(id.owner), PgParam::text(id.name)});
                if (const qint64 code = rows.integer(0, 0))
                    failures.push_back({id, error_of_code(code)});
            }
            // Must come before the closure is returned, so that the caller hears of success only
            // once the changes are durable; a failed commit throws and fails the whole operation.
            tx.commit();
            return std::function<void()>(
                [op, result = cloud_internal::partial_failure(std::move(failures))] { op.finished(result); });
        });
}

// Saves first and deletes afterwards in one transaction, collecting refusals by item as for zones.
void PostgresCloudClient::run(CloudModifySubscriptionsOperation op) {
    using namespace postgres_cloud;
    enqueue(std::move(op), false,
            [](const CloudModifySubscriptionsOperation& op, PostgresConnection& c, const QString&) {
                std::vector<CloudItemError> failures;
                PgTransaction tx(c);
                for (const CloudSubscription& sub : op.subscriptions_to_save) {
                    const bool zone = sub.kind == CloudSubscription::Kind::zone;
                    // Only a zone subscription sends its zone; for the other kinds both parameters
                    // are null, whatever `sub.zone` holds.
                    const PgRows rows = query(c, "SELECT larkspan.save_subscription($1, $2, $3, $4, $5)",
                                              {PgParam::integer(int(op.scope)), PgParam::text(sub.id),
                                               PgParam::integer(int(sub.kind)),
                                               zone ? PgParam::text(sub.zone.owner) : PgParam::null(),
                                               zone ? PgParam::text(sub.zone.name) : PgParam::null()});
                    if (const qint64 code = rows.integer(0, 0)) {
                        // Decides what the error is filed under. A zone subscription with a valid
                        // id is filed under its zone; one with an invalid id, or of another kind,
                        // under its own id in a record id without a zone. Callers look errors up
                        // by these keys.
                        if (!cloud_name_is_valid(sub.id) || !zone)
                            failures.push_back({CloudRecordID{sub.id, {}}, error_of_code(code)});
                        else
                            failures.push_back({sub.zone, error_of_code(code)});
                    }
                }
                for (const QString& id : op.subscription_ids_to_delete) {
                    const PgRows rows = query(c, "SELECT larkspan.delete_subscription($1, $2)",
                                              {PgParam::integer(int(op.scope)), PgParam::text(id)});
                    if (const qint64 code = rows.integer(0, 0))
                        failures.push_back({CloudRecordID{id, {}}, error_of_code(code)});
                }
                tx.commit();
                return std::function<void()>([op, result = cloud_internal::partial_failure(
                                                      std::move(failures))] { op.finished(result); });
            });
}

// Reads the whole answer before any callback is made, so running it again after a lost connection
// cannot report a zone twice.
void PostgresCloudClient::run(CloudFetchDatabaseChangesOperation op) {
    using namespace postgres_cloud;
    enqueue(
        std::move(op), true,
        [](const CloudFetchDatabaseChangesOperation& op, PostgresConnection& c, const QString&) {
            // Both halves of the token are sent or both are null; null stands for a caller that
            // has no token yet.
            const PgRows rows = query(c, "SELECT * FROM larkspan.database_changes($1, $2, $3)",
                                      {PgParam::integer(int(op.scope)),
                                       op.token ? PgParam::text(op.token->incarnation()) : PgParam::null(),
                                       op.token ? PgParam::integer(op.token->sequence()) : PgParam::null()});
            std::vector<std::function<void()>> calls;
            std::optional<CloudChangeToken> token;
            for (int r = 0; r < rows.size(); ++r) {
                const QString kind = rows.text(r, c_kind);
                // Returns at once and drops calls collected so far, so the caller hears only the
                // error and none of the changes.
                if (kind == QLatin1String("expired")) {
                    const CloudError e = error_of_code(rows.integer(r, c_code));
                    return std::function<void()>([op, e] { op.finished(CloudResult<CloudChangeToken>(e)); });
                }
                // The row that carries the new token: its incarnation comes in the tag column and
                // its sequence in the seq column.
                if (kind == QLatin1String("end")) {
                    token = CloudChangeToken(rows.text(r, c_tag), rows.integer(r, c_seq));
                    continue;
                }
                // Zone rows: the zone's name, then its owner.
                const CloudZoneID zone{rows.text(r, c_name), rows.text(r, c_type)};
                calls.push_back([cb = cloud_internal::zone_change_callback(op, kind), zone] {
                    if (cb)
                        cb(zone);
                });
            }
            // Without a token the caller could not go on from here. Throwing fails the operation
            // before any of the collected calls is made.
            if (!token)
                throw PgFailure{CloudError::make(CloudErrorCode::internal_error,
                                                 QStringLiteral("The database sent no token.")),
                                false};
            // Queued after the zones, so a caller that stores the token on this call has already
            // heard of the changes it covers.
            calls.push_back([cb = op.token_updated, t = *token] {
                if (cb)
                    cb(t);
            });
            return std::function<void()>([op, calls, t = *token]() mutable {
                for (auto& call : calls)
                    call();
                op.finished(t);
            });
        });
}

// Unlike the other operations, this one makes its callbacks while the body runs; only `finished`
// is left for the closure.
void PostgresCloudClient::run(CloudFetchZoneChangesOperation op) {
    using namespace postgres_cloud;
    // Each zone's changes go to the callbacks one by one, as they are
    // decoded, its end after them. Once anything went to a
    // callback, a lost connection fails the operation instead of running it
    // again (the caller goes on from the last token it got).
    enqueue(
        std::move(op), true,
        [](const CloudFetchZoneChangesOperation& op, PostgresConnection& c, const QString& folder) {
            std::vector<CloudItemError> failures;
            bool handed_over = false;
            auto hand = [&](const CloudRecordID& id, CloudResult<CloudRecord>&& record,
                            QMap<QString, QByteArray>&& assets) {
                // Set before the callback is looked at, so it errs on the side of not running the
                // operation again.
                handed_over = true;
                if (!record.ok() || assets.isEmpty()) {
                    if (op.record_changed)
                        op.record_changed(id, record);
                } else {
                    // `deliver_record` returns a callable, and the second pair of parentheses runs
                    // it at once, which keeps the records in the order they were read.
                    deliver_record(folder, id, std::move(record).value(), std::move(assets),
                                   op.record_changed)();
                }
            };
            try {
                for (auto zt = op.tokens.cbegin(); zt != op.tokens.cend(); ++zt) {
                    const CloudZoneID zone_id = zt.key();
                    const std::optional<CloudChangeToken>& token = zt.value();
                    // The caller's own zone straight from the tables where
                    // row-level security binds the login, unless deletions
                    // follow the token.
                    std::optional<std::variant<ZoneBatchEnd, CloudError>> read;
                    // With one zone, the next batch is read ahead: a caller
                    // asks for it next.
                    if (op.scope == CloudScope::private_db && c.direct_reads)
                        read = read_own_zone(c, zone_id, token, op.tokens.size() == 1,
                                             [&](const CloudRecordID& id, CloudResult<CloudRecord>&& record,
                                                 QMap<QString, QByteArray>&& assets) {
                                                 hand(id, std::move(record), std::move(assets));
                                             });
                    // Empty when the direct way was not open or `read_own_zone` declined the zone.
                    // The functions then read it from the same token.
                    if (!read) {
                        auto batch = read_zone_through_functions(c, op.scope, zone_id, token);
                        if (ZoneBatch* b = std::get_if<ZoneBatch>(&batch)) {
                            for (ZoneBatch::Change& change : b->changes) {
                                if (change.record) {
                                    hand(change.id, std::move(*change.record), std::move(change.assets));
                                } else {
                                    // Deletions count as handed over like changed records, since a
                                    // second run would report them again.
                                    handed_over = true;
                                    if (op.record_deleted)
                                        op.record_deleted(change.id, change.deleted_type);
                                }
                            }
                            // Brings the result into the form the direct read gives, so that one
                            // piece of code below ends the zone for both.
                            read = ZoneBatchEnd{b->end, b->more};
                        } else {
                            read = std::get<CloudError>(batch);
                        }
                    }
                    // Needed even for a zone without changes: its end is about to be reported, and
                    // a second run would report it again.
                    handed_over = true;
                    if (const CloudError* e = std::get_if<CloudError>(&*read)) {
                        // A failed zone goes both to its own `zone_finished` and into the
                        // operation's partial failure, and the loop moves on to the next zone.
                        failures.push_back({zone_id, *e});
                        if (op.zone_finished)
                            op.zone_finished(zone_id, CloudResult<CloudZoneFetchEnd>(*e));
                        continue;
                    }
                    const ZoneBatchEnd& end = std::get<ZoneBatchEnd>(*read);
                    // Called after the zone's records, so a stored token does not run ahead of
                    // what was delivered. `more` tells the caller to ask again from this token.
                    if (op.token_updated)
                        op.token_updated(zone_id, end.end);
                    if (op.zone_finished)
                        op.zone_finished(
                            zone_id, CloudResult<CloudZoneFetchEnd>(CloudZoneFetchEnd{end.end, end.more}));
                }
            } catch (PgFailure& f) {
                // With two zones, a connection lost during the first statement leaves `retry`
                // true; lost after the first zone has ended, it is false and `enqueue` fails the
                // operation. The catch is by reference, so the rethrow carries the change.
                f.retry = !handed_over;
                throw;
            }
            return std::function<void()>(
                [op, error = cloud_internal::partial_failure(std::move(failures))] { op.finished(error); });
        });
}

// A record that cannot be read is reported as its own error and the rest go on. The calls are
// collected and made after the commit, so nothing has been handed over if a lost connection makes
// the operation run again.
void PostgresCloudClient::run(CloudFetchRecordsOperation op) {
    using namespace postgres_cloud;
    enqueue(std::move(op), true,
            [](const CloudFetchRecordsOperation& op, PostgresConnection& c, const QString& folder) {
                cloud_internal::ItemOutcomes items;
                // One snapshot for the whole request.
                PgTransaction tx(c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
                for (const CloudRecordID& id : op.record_ids) {
                    // `zone_params` supplies the first three parameters; the name and the flag
                    // make $4 and $5. Other statements here count their placeholders the same way.
                    auto params = zone_params(op.scope, id.zone);
                    params.push_back(PgParam::text(id.name));
                    params.push_back(PgParam::boolean(true));
                    const PgRows rows =
                        query(c, "SELECT * FROM larkspan.fetch_record($1, $2, $3, $4, $5)", params);
                    // Success is exactly one row with code 0. A code from the server is passed on,
                    // and any other number of rows becomes an internal error.
                    if (rows.size() != 1 || rows.integer(0, c_code) != 0) {
                        const CloudError e = error_of_code(
                            rows.size() == 1 ? rows.integer(0, c_code) : int(CloudErrorCode::internal_error));
                        items.report(op.record_fetched, id, CloudResult<CloudRecord>(e), id);
                        continue;
                    }
                    QMap<QString, QByteArray> assets;
                    auto record = record_of_row(rows, 0, viewer_zone(op.scope, id.zone), &assets);
                    if (!record.ok()) {
                        items.report(op.record_fetched, id, std::move(record), id);
                        continue;
                    }
                    items.calls.push_back(deliver_record(folder, id, std::move(record).value(),
                                                         std::move(assets), op.record_fetched));
                }
                tx.commit();
                return deliver_items(op, std::move(items));
            });
}

namespace postgres_cloud {

// Saves record `i` of the batch through larkspan.save_record, which checks
// the caller's rights and the change tag; the record as saved, or its error,
// goes into the batch. `asset_array` is the buffer its assets are sent in.
void save_record(PostgresConnection& c, cloud_internal::ModifyBatch& batch, int i, const QString& user,
                 QByteArray& asset_array) {
    const CloudModifyRecordsOperation& op = batch.op();
    const CloudRecord& rec = op.records_to_save[i];
    std::optional<CloudError>& error = batch.save_errors[i];
    // Caught before anything is sent: the name must be valid, and a record must have share data
    // exactly when it is a share.
    if (!cloud_name_is_valid(rec.record_id.name) || rec.is_share() != rec.share.has_value()) {
        error = CloudError::make(CloudErrorCode::invalid_arguments);
        return;
    }
    QList<QByteArray> keys;
    // Reads the asset files now and fills `keys` and the shared buffer. If that fails, only this
    // record gets an error; nothing was sent for it.
    if (!read_asset_array(rec, batch.asset_sizes[i], keys, asset_array)) {
        error = CloudError::make(CloudErrorCode::asset_file_not_found);
        return;
    }
    auto params = zone_params(op.scope, rec.record_id.zone);
    params.push_back(PgParam::text(rec.record_id.name));
    params.push_back(PgParam::text(rec.record_type));
    params.push_back(PgParam::text(rec.system.change_tag));
    params.push_back(PgParam::bytes(cloud_internal::encode_fields(rec.fields, batch.asset_sizes[i])));
    params.push_back(PgParam::array(kTextArrayOid, kTextOid, keys));
    params.push_back(PgParam{asset_array, kByteaArrayOid, true});
    // The tenth parameter: three for the zone, then name, type, change tag, fields, asset keys,
    // asset bytes and share. A new parameter has to be placed by this order.
    params.push_back(rec.share ? PgParam::text(share_json(*rec.share)) : PgParam::null());
    const PgRows rows =
        query(c, "SELECT * FROM larkspan.save_record($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)", params);
    const qint64 code = rows.integer(0, 0);
    if (code == 0) {
        // The answer is built from the caller's record, with the tag and dates the server
        // assigned, which saves reading it back.
        CloudRecord done = rec;
        const CloudZoneID zone = viewer_zone(op.scope, rec.record_id.zone);
        done.record_id.zone = zone;
        done.system.change_tag = rows.text(0, 1);
        done.system.creation_date = Date(rows.real(0, 2));
        done.system.modification_date = Date(rows.real(0, 3));
        done.system.last_modified_by = user;
        // The caller's link to a share is discarded and replaced by what the server returned, or
        // by none if that column is null.
        done.system.share.reset();
        if (!rows.null(0, 4))
            done.system.share = CloudRecordID{rows.text(0, 4), zone};
        batch.saved[i] = std::move(done);
    } else if (code == int(CloudErrorCode::server_record_changed)) {
        CloudError e = error_of_code(code);
        // Read in the same transaction, so the caller gets the record its change tag lost against.
        // The error goes out without it if it cannot be fetched.
        if (auto server = fetch_one(c, op.scope, rec.record_id, nullptr))
            e.server_record = std::make_shared<CloudRecord>(std::move(*server));
        error = std::move(e);
    } else {
        error = error_of_code(code);
    }
}

// Each record as saved, read back at the end when the request had shares or
// deletions (a share gets its link and participants from the server), with
// the caller's asset files.
void finish_saved_records(PostgresConnection& c, cloud_internal::ModifyBatch& batch) {
    const bool read_back = batch.reads_back();
    for (int i = 0; i < batch.save_count(); ++i) {
        if (batch.save_errors[i])
            continue;
        if (read_back)
            batch.saved[i] = fetch_one(c, batch.op().scope, batch.op().records_to_save[i].record_id, nullptr);
        // Happens when the record was saved and then deleted by the same request: the read-back
        // finds nothing, and the save is reported as an unknown item.
        if (!batch.saved[i]) {
            batch.save_errors[i] = CloudError::make(CloudErrorCode::unknown_item);
            continue;
        }
        batch.saved[i] = batch.with_caller_assets(i, std::move(*batch.saved[i]));
    }
}

} // namespace postgres_cloud

// Sends saves, then deletions, in one transaction, and decides at the end whether to commit.
// Single refusals are kept in the batch and do not stop the work, so each record gets its own
// result.
void PostgresCloudClient::run(CloudModifyRecordsOperation op) {
    using namespace postgres_cloud;
    enqueue(std::move(op), false,
            [user = m_settings.user](const CloudModifyRecordsOperation& op, PostgresConnection& c,
                                     const QString&) {
                cloud_internal::ModifyBatch batch(op);
                // The request's size from the asset files' sizes; each file is
                // read when its record is sent, straight into the parameter.
                const qint64 total = batch.read_assets(false);
                // Generic plans: a custom plan would copy each asset into the
                // plan as a constant, more than once.
                PgTransaction tx(c, "BEGIN; SET LOCAL plan_cache_mode = force_generic_plan");
                // The request is measured as a whole before any record is sent: 3 saves and 2
                // deletions count as 5. A code other than zero refuses all of it.
                const PgRows limits = query(
                    c, "SELECT larkspan.begin_modify($1, $2)",
                    {PgParam::integer(batch.save_count() + batch.delete_count()), PgParam::integer(total)});
                if (const qint64 code = limits.integer(0, 0)) {
                    tx.rollback();
                    const CloudError e = error_of_code(code);
                    return std::function<void()>([op, e] { op.finished(e); });
                }
                // One buffer for every record's asset array, so its memory
                // stays mapped from one record to the next.
                QByteArray asset_array;
                // Records that already have an error from the asset check are skipped.
                for (int i = 0; i < batch.save_count(); ++i)
                    if (!batch.save_errors[i])
                        save_record(c, batch, i, user, asset_array);
                for (int j = 0; j < batch.delete_count(); ++j) {
                    const CloudRecordID& id = op.record_ids_to_delete[j];
                    auto params = zone_params(op.scope, id.zone);
                    params.push_back(PgParam::text(id.name));
                    const PgRows rows = query(c, "SELECT larkspan.delete_record($1, $2, $3, $4)", params);
                    if (const qint64 code = rows.integer(0, 0))
                        batch.delete_errors[j] = error_of_code(code);
                }
                // Has to run before the decision below, because it can still turn a save into an
                // error, and before the commit, so that it reads what this transaction sees.
                finish_saved_records(c, batch);
                // When the batch has to fail as a whole, the rollback also undoes the records that
                // were saved without error.
                if (batch.fail_atomic_batch()) {
                    tx.rollback();
                } else {
                    // Only a loss during the commit gets the special error, with a second's wait
                    // before the caller tries again. A connection lost earlier keeps its own
                    // error, since no commit had been sent by then.
                    try {
                        tx.commit();
                    } catch (PgFailure& f) {
                        // The commit may or may not have happened.
                        if (f.lost)
                            f.error = CloudError::make(CloudErrorCode::server_response_lost,
                                                       f.error.description, 1.0);
                        throw;
                    }
                }
                return std::function<void()>([batch] { batch.op().finished(batch.report()); });
            });
}

// Accepts the shares one by one in a single transaction and returns each share record as this user
// now sees it.
void PostgresCloudClient::run(CloudAcceptSharesOperation op) {
    using namespace postgres_cloud;
    enqueue(std::move(op), false,
            [user = m_settings.user](const CloudAcceptSharesOperation& op, PostgresConnection& c,
                                     const QString&) {
                cloud_internal::ItemOutcomes items;
                PgTransaction tx(c);
                for (const CloudShareMetadata& metadata : op.metadatas) {
                    const CloudRecordID& id = metadata.share_record_id;
                    const PgRows rows = query(
                        c, "SELECT larkspan.accept_share($1, $2, $3)",
                        {PgParam::text(id.zone.owner), PgParam::text(id.zone.name), PgParam::text(id.name)});
                    qint64 code = rows.integer(0, 0);
                    std::optional<CloudRecord> share;
                    if (code == 0) {
                        // An owner finds the share in the private database, under the current-user
                        // owner name; others find it in the shared one, under the id as given. For
                        // user u1, a share in a zone of u1 is read privately and one in a zone of
                        // u2 as shared.
                        const bool own = id.zone.owner == user;
                        share = fetch_one(
                            c, own ? CloudScope::private_db : CloudScope::shared_db,
                            own ? CloudRecordID{id.name, CloudZoneID{id.zone.name, cloud_current_user_owner}}
                                : id,
                            nullptr);
                        // The server accepted but the record cannot be read. Setting the code also
                        // keeps the empty `share` from being dereferenced below.
                        if (!share)
                            code = int(CloudErrorCode::unknown_item);
                    }
                    items.report(op.share_accepted, metadata,
                                 code == 0 ? CloudResult<CloudRecord>(*share)
                                           : CloudResult<CloudRecord>(error_of_code(code)),
                                 id);
                }
                tx.commit();
                return deliver_items(op, std::move(items));
            });
}

// Looks up each link with a statement of its own, with no transaction around them, so two links
// may be answered from different states of the database.
void PostgresCloudClient::run(CloudFetchShareMetadataOperation op) {
    using namespace postgres_cloud;
    enqueue(std::move(op), true,
            [](const CloudFetchShareMetadataOperation& op, PostgresConnection& c, const QString&) {
                cloud_internal::ItemOutcomes items;
                for (const QString& url : op.urls) {
                    const PgRows rows =
                        query(c, "SELECT * FROM larkspan.share_metadata($1)", {PgParam::text(url)});
                    // Whatever the code, the caller hears unknown item. The error is filed under
                    // an empty record id because a link that leads nowhere names no record.
                    if (rows.size() != 1 || rows.integer(0, 0) != 0) {
                        items.report(
                            op.metadata_fetched, url,
                            CloudResult<CloudShareMetadata>(CloudError::make(CloudErrorCode::unknown_item)),
                            CloudRecordID{});
                        continue;
                    }
                    // The columns come as owner, then zone name, while CloudZoneID takes the name
                    // first.
                    const CloudZoneID zone{rows.text(0, 2), rows.text(0, 1)};
                    CloudShareMetadata m;
                    m.share_record_id = CloudRecordID{rows.text(0, 3), zone};
                    m.root_record_id = CloudRecordID{rows.text(0, 4), zone};
                    m.owner_name = zone.owner;
                    // The three numbers are cast as they come, so the values of these enums must
                    // stay equal to those the database returns.
                    m.participant_role = CloudParticipantRole(rows.integer(0, 5));
                    m.participant_permission = CloudSharePermission(rows.integer(0, 6));
                    m.participant_status = CloudParticipantStatus(rows.integer(0, 7));
                    m.url = url;
                    items.report(op.metadata_fetched, url, CloudResult<CloudShareMetadata>(m),
                                 CloudRecordID{});
                }
                return deliver_items(op, std::move(items));
            });
}

// The server selects by zone and record type; the filters and the limit are applied here, on the
// decoded records.
void PostgresCloudClient::run(CloudQueryOperation op) {
    using namespace postgres_cloud;
    // Checked before sign-in and connection, so a malformed query gets this error in either case.
    // The answer still goes through the queue, which keeps callbacks off the caller's stack and in
    // order with earlier operations.
    if (!cloud_internal::query_is_valid(op)) {
        m_queue->async(
            [op = std::move(op)] { fail(op, CloudError::make(CloudErrorCode::invalid_arguments)); });
        return;
    }
    enqueue(
        std::move(op), true, [](const CloudQueryOperation& op, PostgresConnection& c, const QString& folder) {
            std::vector<std::function<void()>> calls;
            std::optional<CloudError> error;
            // One snapshot for the whole request.
            PgTransaction tx(c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
            const PgRows limit_rows = query(c, "SELECT max_fetch_records FROM larkspan.limits WHERE id = 1");
            // 400 stands in when the limits table has no such row.
            const int server_limit = limit_rows.size() == 1 ? int(limit_rows.integer(0, 0)) : 400;
            const int limit = cloud_internal::query_limit(op, server_limit);
            auto params = zone_params(op.scope, op.zone);
            params.push_back(PgParam::text(op.record_type));
            const PgRows rows = query(c, "SELECT * FROM larkspan.query_records($1, $2, $3, $4)", params);
            // A refusal comes as a first row of kind error. No calls are collected then, and
            // `finished` gets the error alone.
            if (rows.size() >= 1 && rows.text(0, c_kind) == QLatin1String("error")) {
                error = error_of_code(rows.integer(0, c_code));
            } else {
                const CloudZoneID zone = viewer_zone(op.scope, op.zone);
                int count = 0;
                // The limit counts what is reported, not what is read. With a limit of 2 and rows
                // A, B, C, D of which A does not match, B and C are reported and D is not decoded.
                for (int r = 0; r < rows.size() && count < limit; ++r) {
                    QMap<QString, QByteArray> assets;
                    auto read = record_of_row(rows, r, zone, &assets);
                    // Filters cannot be tried on a record that does not decode, so it is reported
                    // as an error under its name and uses up one place of the limit.
                    if (!read.ok()) {
                        calls.push_back(
                            [cb = op.record_matched, id = CloudRecordID{rows.text(r, c_name), zone}, read] {
                                if (cb)
                                    cb(id, read);
                            });
                        ++count;
                        continue;
                    }
                    CloudRecord record = std::move(read).value();
                    // Without filters `all_of` is true and the record passes. A record that fails
                    // one is skipped silently and does not count.
                    if (!std::all_of(op.filters.cbegin(), op.filters.cend(),
                                     [&](const CloudQueryFilter& f) { return f.matches(record); }))
                        continue;
                    ++count;
                    // Copied out first, because the record is moved in the same call that takes
                    // the id.
                    const CloudRecordID id = record.record_id;
                    calls.push_back(
                        deliver_record(folder, id, std::move(record), std::move(assets), op.record_matched));
                }
            }
            // Ends the snapshot before the closure makes any callback, so a slow caller does not
            // keep it open on the server.
            tx.commit();
            return std::function<void()>([op, calls, error]() mutable {
                for (auto& call : calls)
                    call();
                op.finished(error);
            });
        });
}

} // namespace plat
