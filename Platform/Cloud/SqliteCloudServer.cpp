/*
 * Keeps a cloud database in one SQLite file that several processes can open. A client's request
 * becomes work on the client's serial queue, runs in a transaction on the client's own connection
 * and ends with the operation's callbacks. Writes leave entries in logs ordered by a sequence
 * number, and change tokens are positions in those logs, tied to an incarnation. After a commit
 * that others should hear of, the writer touches a bell file; a watcher thread then reads new
 * notification rows and passes them to the clients of the users named. Failures of the file end a
 * request, while failures of an item are mostly reported beside the other results.
 */
#include "Platform/Cloud/SqliteCloudServer.h"
#include "Platform/Cloud/CloudAssetDelivery.h"
#include "Platform/Cloud/SqliteCloudStorage.h"

#include "Platform/Foundation/SignalStack.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/SqlDatabase.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <set>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace plat {

namespace sqlite_cloud {

// Adds the row of `user` unless it is there.
Result<void> add_user(SqlDatabase& db, const QString& user) {
    {
        // The look comes first because a read does not need the file's write lock, and the row is
        // nearly always there after a user's first connection. The block ends before the insert,
        // so the statement and its result are gone by then.
        auto s = bound(db, "SELECT 1 FROM users WHERE name = ?1", user);
        const auto listed = first_row(s);
        if (!listed)
            return listed.error();
        if (listed.value())
            return {};
    }
    // OR IGNORE covers another connection that adds the same user between the look and this write:
    // the row already there keeps its values. The two fresh ids are the user's private and shared
    // incarnations, which a fetch of database changes compares with the caller's token, so
    // replacing them would expire the tokens handed out before.
    return run_bound(db, "INSERT OR IGNORE INTO users VALUES (?1, ?2, ?3)", user, new_uuid_string(),
                     new_uuid_string());
}

// Tells every process with clients on the file that notifications wait:
// touches the bell file, then delivers this process's share at once.
void ring_bell(SqliteCloudServer& server) {
    // What is written doesn't matter to the watchers, which look at the file's name in the event
    // and then at the notifications table. A bell that can't be opened is passed over: other
    // processes then find the rows at their next timed look.
    QFile bell(server.bell_path());
    if (bell.open(QIODevice::WriteOnly | QIODevice::Truncate))
        bell.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
    // The close is what raises the event the watchers listen for, so it comes before this
    // process's own delivery, which may take a while.
    bell.close();
    // The watcher of this process hears the same bell later, but m_notified has moved past these
    // rows by then, so they are not delivered twice.
    server.deliver_notifications();
}

// Runs `change()` in a write transaction when the zone exists; false when it
// doesn't or the file failed. An administrative call on a damaged or locked
// file changes nothing.
template <class Change>
bool change_zone(SqlDatabase& db, const QString& owner, const QString& zone_name, Change&& change) {
    // The transaction starts as a writer's before the zone is looked up, so no other connection
    // can delete the zone between the look and the change.
    auto tx = FileTransaction::begin(db, true);
    if (!tx)
        return false;
    const auto zone = load_zone(db, owner, zone_name);
    if (!zone || !zone.value())
        return false;
    // commit() runs only when the change succeeded. The Result that `change` returns is reduced to
    // true or false here, so the caller learns that nothing was changed but not why.
    return change() && tx.value().commit();
}

// Runs `body` in one transaction of the file (`write`: a writer's) and
// commits it; the file's error when either fails.
template <class Body> Result<void> in_transaction(SqlDatabase& db, bool write, Body&& body) {
    // `body` must use the same `db`, as the transaction belongs to that connection. It returns an
    // error to give up the transaction; something wrong with one item must be kept elsewhere and
    // the body must return success, or the rest would be lost with it.
    auto tx = FileTransaction::begin(db, write);
    if (!tx)
        return tx.error();
    if (auto done = body(); !done)
        return done;
    return tx.value().commit();
}

// Runs `body(items)` in one transaction of the file (`write`: a writer's),
// then `committed()` once it committed. The items' calls run after it.
// Returns what `finished` reports: a failure of the file (nothing was
// written and no item is reported), or the items' partial failure.
template <class Body, class Committed>
std::optional<CloudError> run_items(SqlDatabase& db, bool write, Body&& body, Committed&& committed) {
    // Item results are collected while the transaction is open and handed out after it ended. A
    // callback therefore neither holds the file's lock nor hears of a write that could still fail
    // at the commit.
    cloud_internal::ItemOutcomes items;
    std::optional<CloudError> error;
    if (const auto done = in_transaction(db, write, [&] { return body(items); }); done) {
        // Runs before the items' calls. When it rings the bell, the calling client is on its own
        // queue and holds its notification back, so that still arrives after the results.
        committed();
        error = items.error();
    } else {
        error = cloud_error_of(done.error());
        // The collected calls may report successes that were never committed. With the list
        // emptied, run_calls() below has nothing to do and the caller sees the file's error alone.
        items.calls.clear();
    }
    items.run_calls();
    return error;
}

// The zone of one item of a request: none when the item fails with the
// zone's error, which goes into `error`. A failure of the file is the
// result's error and ends the request.
Result<std::optional<ZoneAccess>> item_zone(SqlDatabase& db, const QString& user, CloudScope scope,
                                            const CloudZoneID& id, std::optional<CloudError>& error) {
    // The result is nested: the outer layer fails when the file does, the inner one when the zone
    // is not to be had for this user. The first ends the whole request, the second just this item.
    auto found = find_zone(db, user, scope, id);
    if (!found)
        return found.error();
    if (!found.value()) {
        error = found.value().error();
        // An empty optional goes with `error` being set. Callers test the outer result first, then
        // this optional, and use the zone after both.
        return std::optional<ZoneAccess>();
    }
    return std::optional(std::move(found.value().value()));
}

} // namespace sqlite_cloud

// ---------------------------------------------------------------------------

Result<std::shared_ptr<SqliteCloudServer>> SqliteCloudServer::open(const QString& path) {
    using namespace sqlite_cloud;
    // The server needs a shared owner from the start: start_watching() takes weak_from_this() and
    // connect() takes shared_from_this(). An early return below destroys it before a thread was
    // started, which the destructor allows for.
    std::shared_ptr<SqliteCloudServer> server(new SqliteCloudServer(path));
    if (auto prepared = prepare_file(*server->m_admin, path); !prepared)
        return prepared.error();
    // Notifications get a connection of their own, used under m_notify_mutex, while m_admin is
    // used under m_mutex. A delivery therefore doesn't wait for an administrative call on the
    // other connection object.
    server->m_notify_db = std::make_unique<SqlDatabase>();
    if (auto opened = server->m_notify_db->open(path, SqlDatabase::Mode::ReadWrite); !opened)
        return opened.error();
    // Delivery starts after the newest row already there, so old notifications are not replayed.
    // With 41 as the highest number the first one delivered is 42; in an empty table max() is
    // null, coalesce makes it 0 and delivery starts with the first row.
    auto last =
        server->m_notify_db->query_value(QStringLiteral("SELECT coalesce(max(seq), 0) FROM notifications"));
    if (!last)
        return last.error();
    server->m_notified = last.value().to_integer();
    {
        // The bell must exist for its permissions to be set below. An existing one is left
        // unopened, since opening and closing it for writing would ring it for every process on
        // the file.
        QFile bell(server->bell_path());
        if (!bell.exists() && bell.open(QIODevice::WriteOnly))
            bell.close();
        // Set at every open, also on a bell that was there before: its owner may read and write
        // it, nobody else.
        QFile::setPermissions(server->bell_path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Comes last because the thread uses m_notify_db and m_notified, which are set above without a
    // lock.
    server->start_watching();
    return server;
}

// Starts the thread that turns bells into deliveries. The server owns the stop descriptor and the
// thread owns the inotify one, which it closes as it ends. The thread holds a weak reference and
// takes a strong one for the length of a look, so it doesn't keep a server alive that nobody else
// uses.
void SqliteCloudServer::start_watching() {
    // A thread of its own waits for writes to the bell file (inotify on its
    // folder, which also sees a bell file that was replaced) and looks every
    // few seconds in case a change went unseen (a file system without
    // notifications, such as some network disks). It needs no event loop.
    // A ring closes the bell file after writing it, so closes and arrivals
    // are what it listens for: every write to the database and its journal
    // in the same folder would otherwise wake it too, thousands of times
    // during a large save.
    m_stop_fd = eventfd(0, EFD_CLOEXEC);
    // Non-blocking, because the thread reads until nothing is left: the last read must fail at
    // once instead of waiting for the next event and missing the stop signal. If inotify is not to
    // be had, watch_fd is negative and the timed look does all the work.
    const int watch_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const QByteArray folder = QFile::encodeName(QFileInfo(bell_path()).absolutePath());
    // Events carry file names as raw bytes, so the bell's name is encoded in the same form once,
    // here, and compared as bytes.
    const QByteArray bell_name = QFile::encodeName(QFileInfo(bell_path()).fileName());
    if (watch_fd >= 0)
        inotify_add_watch(watch_fd, folder.constData(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    std::weak_ptr<SqliteCloudServer> weak = weak_from_this();
    // Descriptors and name are captured by value, so that the loop can wait without touching the
    // server, whose lifetime it doesn't control.
    m_watch_thread = std::thread([weak, watch_fd, stop_fd = m_stop_fd, bell_name] {
        ensure_signal_stack();
        for (;;) {
            pollfd fds[2] = {{stop_fd, POLLIN, 0}, {watch_fd, POLLIN, 0}};
            // Waits three seconds at most. Without inotify the count of 1 keeps poll() from
            // looking at the second entry, whose descriptor is negative.
            const int ready = poll(fds, watch_fd >= 0 ? 2 : 1, 3000);
            // An interrupted wait is no reason to stop: neither entry reports anything and `ready`
            // is not 0, so the round delivers nothing and waits again. Other errors end the
            // thread.
            if (ready < 0 && errno != EINTR)
                break;
            // Looked at before the bell, so a server that is shutting down doesn't start another
            // delivery.
            if (fds[0].revents & POLLIN)
                break;
            bool rang = ready == 0; // the fallback look
            if (watch_fd >= 0 && (fds[1].revents & POLLIN)) {
                // The bytes read are viewed as inotify_event structures below, hence the
                // alignment. The size leaves room for many events, and for at least one with the
                // longest file name Linux allows; a read returns whole events.
                alignas(inotify_event) char buffer[4096];
                ssize_t n;
                // Empties the queue of events before delivering. However many rings are waiting,
                // they lead to a single look, which finds the rows of all of them.
                while ((n = read(watch_fd, buffer, sizeof buffer)) > 0) {
                    for (char* p = buffer; p < buffer + n;) {
                        const auto* event = reinterpret_cast<const inotify_event*>(p);
                        // An event without a name has a length of 0 and concerns the folder
                        // itself. The name is padded with zero bytes; making a QByteArray from the
                        // pointer stops at the first, so the padding doesn't spoil the comparison.
                        if (event->len > 0 && bell_name == QByteArray(event->name))
                            rang = true;
                        // An event is its fixed part plus `len` bytes of padded name. With a fixed
                        // part of 16 bytes and a length of 16, the next one starts 32 bytes on;
                        // stepping by the structure's size alone would land in the name.
                        p += sizeof(inotify_event) + event->len;
                    }
                }
            }
            if (!rang)
                continue;
            // The strong reference lasts for this statement, so the server can't go away during
            // the delivery. When there is no server left to lock, the thread ends.
            if (const auto self = weak.lock())
                self->deliver_notifications();
            else
                break;
        }
        if (watch_fd >= 0)
            close(watch_fd);
    });
}

// Called by whoever rang the bell and by the watcher thread, possibly at the same time. Under the
// mutex one of them reads the new rows and moves m_notified past them, and the other finds
// nothing. What was read is handed out after the mutex is released.
void SqliteCloudServer::deliver_notifications() {
    using namespace sqlite_cloud;
    std::vector<std::pair<QString, ValueMap>> pushes;
    // Declared outside the locked block: if one of these turns out to be the last reference to a
    // client, the client is destroyed after m_notify_mutex was released.
    std::vector<std::shared_ptr<SqliteCloudClient>> clients;
    {
        std::lock_guard lock(m_notify_mutex);
        // When the file fails, the next bell or poll looks again.
        if (auto s = statement(
                *m_notify_db,
                "SELECT seq, user, subscription, type FROM notifications WHERE seq > ?1 ORDER BY seq")) {
            // The statement keeps the number bound here, so moving m_notified while its rows are
            // read doesn't change which rows it returns.
            s.value()->bind_int64(1, m_notified);
            (void)each_row(*s.value(), [&](SqlStatement& r) {
                // Moved with each row, not once at the end. If the file fails after rows 8 and 9
                // of three, those two are still delivered and the next look asks for rows above 9,
                // so none is repeated or lost.
                m_notified = r.column_int64(0);
                CloudNotification n;
                n.type = CloudNotification::Type(r.column_int64(3));
                n.subscription_id = r.column_text(2);
                pushes.emplace_back(r.column_text(1), n.payload());
            });
        }
        // Clients don't sign off when they are destroyed; their expired entries are removed here.
        std::erase_if(m_clients, [](const std::weak_ptr<SqliteCloudClient>& c) { return c.expired(); });
        for (const auto& weak : m_clients)
            if (auto c = weak.lock())
                clients.push_back(std::move(c));
    }
    // Each connected client of the user gets the payload, the one that made the change included.
    // The payload names no client, so they can't be told apart here.
    for (const auto& [user, payload] : pushes)
        for (const auto& client : clients)
            if (client->user_record_name() == user)
                client->deliver_notification(payload);
}

// Does not touch the file: m_admin is made but not opened. A usable server comes from open(),
// which prepares the file and starts the watcher.
SqliteCloudServer::SqliteCloudServer(QString path)
    : m_path(std::move(path)), m_admin(std::make_unique<SqlDatabase>()) {}

SqliteCloudServer::~SqliteCloudServer() {
    // No thread was started when open() gave up early, and then there is no stop descriptor to
    // signal or close either.
    if (!m_watch_thread.joinable())
        return;
    // An eventfd takes an eight-byte number. Adding one makes it readable, which wakes the thread
    // from poll() at once instead of after as much as three seconds.
    const uint64_t one = 1;
    (void)!write(m_stop_fd, &one, sizeof one);
    if (m_watch_thread.get_id() == std::this_thread::get_id())
        m_watch_thread.detach(); // the last reference went away during a look of the watcher
    else
        m_watch_thread.join();
    close(m_stop_fd);
}

// An empty name makes a client without an account: its signed-in operations end with an error, and
// account_status() reports no account.
std::shared_ptr<SqliteCloudClient> SqliteCloudServer::connect(const QString& user_record_name) {
    assert((user_record_name.isEmpty() || cloud_name_is_valid(user_record_name)) &&
           "user names are valid names");
    // The client holds the server strongly and the server holds the client weakly. The server thus
    // lives as long as its clients do, without a cycle that would keep both alive forever.
    std::shared_ptr<SqliteCloudClient> client(new SqliteCloudClient(shared_from_this(), user_record_name));
    std::lock_guard lock(m_notify_mutex);
    m_clients.push_back(client);
    return client;
}

// Operations copy the limits when they are submitted, so a change applies to those submitted
// afterwards and not to work already waiting in a client's queue.
void SqliteCloudServer::set_limits(const CloudLimits& limits) {
    std::lock_guard lock(m_mutex);
    m_limits = limits;
}

CloudLimits SqliteCloudServer::limits() const {
    std::lock_guard lock(m_mutex);
    return m_limits;
}

// Makes deliveries of the named record fail with asset_not_available, as fault_strikes decides
// from `count`. The name is matched without its zone, so records of the same name in several zones
// share one entry. A second call for a name replaces the count.
void SqliteCloudServer::fail_asset_delivery(const QString& record_name, int count) {
    std::lock_guard lock(m_mutex);
    m_asset_failures[record_name] = count;
    // Stays set from the first fault on, so from then on asset_fails() takes the lock for every
    // record. It is set after the entry was stored, so a reader that sees it finds the entry under
    // the lock.
    m_asset_faults_set = true;
}

// Faults are kept by zone; a second call for the same zone replaces both the error and the count
// of the first.
void SqliteCloudServer::fail_zone_fetch(const CloudZoneID& zone, const CloudError& error, int count) {
    std::lock_guard lock(m_mutex);
    m_zone_failures.insert_or_assign(zone, std::pair(error, count));
}

bool SqliteCloudServer::asset_fails(const QString& record_name) {
    // Asked for every record a fetch delivers; no lock while no fault was set.
    if (!m_asset_faults_set)
        return false;
    std::lock_guard lock(m_mutex);
    const auto it = m_asset_failures.find(record_name);
    return it != m_asset_failures.end() && cloud_internal::fault_strikes(it->second);
}

// Returns the injected error for this fetch of the zone, or nothing when no fault is set or
// fault_strikes says it doesn't strike. The error is copied out under the lock.
std::optional<CloudError> SqliteCloudServer::zone_fails(const CloudZoneID& zone) {
    std::lock_guard lock(m_mutex);
    const auto it = m_zone_failures.find(zone);
    if (it == m_zone_failures.end() || !cloud_internal::fault_strikes(it->second.second))
        return std::nullopt;
    return it->second.first;
}

// Acts as the user would when deleting the zone's data: the contents go, but the row stays, marked
// user_deleted, and the log says purged. A deletion through CloudModifyZonesOperation removes the
// row instead and logs it as deleted. Saving the zone again makes it usable under a new
// incarnation.
void SqliteCloudServer::user_delete_zone(const QString& owner, const QString& zone_name) {
    using namespace sqlite_cloud;
    std::lock_guard lock(m_mutex);
    // The steps share one transaction: if one fails, the mark, the clearing and the log entry are
    // all given up, and `changed` is false. Participants are told before the zone is cleared, in
    // the same order as when a client deletes it.
    const bool changed = change_zone(*m_admin, owner, zone_name, [&]() -> Result<void> {
        if (auto told = zone_gone_for_participants(*m_admin, owner, zone_name); !told)
            return told;
        if (auto marked =
                run_bound(*m_admin, "UPDATE zones SET user_deleted = 1 WHERE owner = ?1 AND name = ?2", owner,
                          zone_name);
            !marked)
            return marked;
        if (auto cleared = clear_zone(*m_admin, owner, zone_name); !cleared)
            return cleared;
        return log_zone(*m_admin, owner, zone_name, kPurged);
    });
    // The bell is rung with m_mutex still held, and delivery then takes m_notify_mutex. The order
    // is therefore m_mutex first; code holding m_notify_mutex must not ask for m_mutex, or the two
    // could wait for each other.
    if (changed)
        ring_bell(*this);
}

// Removes the log entries that aren't changes, that is the traces of deleted records, and raises
// the zone's floor. A client whose token is older would not learn of those deletions any more, so
// its token has to expire and it must fetch the zone from the start.
void SqliteCloudServer::compact_tombstones(const QString& owner, const QString& zone_name) {
    using namespace sqlite_cloud;
    std::lock_guard lock(m_mutex);
    change_zone(*m_admin, owner, zone_name, [&]() -> Result<void> {
        // Both statements number their parameters alike, so the same arguments serve the owner's
        // log and the participants' views.
        for (const char* sql : {"DELETE FROM zone_log WHERE owner = ?1 AND zone = ?2 AND kind <> ?3",
                                "DELETE FROM view_log WHERE owner = ?1 AND zone = ?2 AND kind <> ?3"})
            if (auto deleted = run_bound(*m_admin, sql, owner, zone_name, kChanged); !deleted)
                return deleted;
        auto s =
            bound(*m_admin, "UPDATE zones SET floor = ?3 WHERE owner = ?1 AND name = ?2", owner, zone_name);
        if (!s)
            return s.error();
        // A fetch refuses a token whose sequence lies below the floor. With a floor of 50, a token
        // at 49 is expired and one at 50 still works; a fetch without a token isn't checked and
        // reads what the log still has.
        const auto floor = next_counter(*m_admin, false);
        if (!floor)
            return floor.error();
        s.value()->bind_int64(3, floor.value());
        return s.value()->run();
    });
}

// ---------------------------------------------------------------------------

SqliteCloudClient::SqliteCloudClient(std::shared_ptr<SqliteCloudServer> server, QString user)
    : m_server(std::move(server)),
      m_queue(DispatchQueue::make_serial("cloud.sqlite.client", QualityOfService::user_initiated)),
      m_user(std::move(user)) {}

SqliteCloudClient::~SqliteCloudClient() = default;

// May be called from another thread than the queue's. A notification already being raised keeps
// the handler it copied; the next one uses the new events.
void SqliteCloudClient::set_events(CloudBackendEvents events) {
    std::lock_guard lock(m_mutex);
    m_events = std::move(events);
}

void SqliteCloudClient::deliver_notification(const ValueMap& payload) {
    // The bell of this client's own commit rings inside the operation, which
    // is itself work of the queue: queueing the notification as work of its
    // own would cost the queue another turn (a thread woken) per operation
    // for what can run right after it, still after the operation's results.
    if (m_queue->is_current()) {
        // m_held has no lock: it is filled here and emptied in raise_held_notifications(), both on
        // the queue.
        m_held.push_back(payload);
        return;
    }
    // Weak, unlike in enqueue(): a notification waiting in the queue is no reason to keep a client
    // that its user has let go.
    std::weak_ptr<SqliteCloudClient> weak = shared_from_this();
    m_queue->async([weak, payload] {
        if (const auto self = weak.lock())
            self->raise_notification(payload);
    });
}

void SqliteCloudClient::raise_notification(const ValueMap& payload) {
    std::function<void(const ValueMap&)> handler;
    {
        // The handler is copied under the lock and called without it, so that it may call
        // set_events() or submit an operation without blocking on its own client.
        std::lock_guard lock(m_mutex);
        handler = m_events.notification;
    }
    if (handler)
        handler(payload);
}

void SqliteCloudClient::raise_held_notifications() {
    // The list is taken out before the first handler runs. A notification held while these are
    // raised goes into the fresh list and can't disturb the one being walked.
    for (const ValueMap& payload : std::exchange(m_held, {}))
        raise_notification(payload);
}

// Runs `work` on the client's queue with an open connection and a known user, or `failed` with the
// reason why that wasn't possible; one of the two is called, not both. The connection is opened by
// the first operation and used on this queue alone, so it needs no lock.
void SqliteCloudClient::enqueue(std::function<void(SqlDatabase&)> work,
                                std::function<void(CloudError)> failed) {
    using namespace sqlite_cloud;
    // Operations keep their client alive until they ran, as a request in
    // flight would.
    m_queue->async([self = shared_from_this(), work = std::move(work), failed = std::move(failed)] {
        if (!self->m_db) {
            auto db = std::make_unique<SqlDatabase>();
            auto opened = db->open(self->m_server->path(), SqlDatabase::Mode::ReadWrite);
            // A setting of the connection, not of the file, so each new connection has to make it.
            // SQLite then syncs to the disk at the critical moments of a commit, before reporting
            // it done.
            if (opened)
                opened = db->exec(QStringLiteral("PRAGMA synchronous = FULL"));
            if (opened)
                opened = db->exec(SqliteCloudServer::cache_size_pragma);
            if (!opened) {
                failed(cloud_error_of(opened.error()));
                return;
            }
            self->m_db = std::move(db);
            // Commits made while this client had no connection rang no bell
            // it heard: one notification of its own makes its user look.
            CloudNotification hello;
            // Raised before the operation's own work. The user is told to look at the database,
            // not at one zone, as it isn't known what changed.
            hello.type = CloudNotification::Type::database;
            self->raise_notification(hello.payload());
        }
        // The user's row, written only when missing and looked for once per
        // connection: nothing removes it, and a write before every operation
        // would make each read wait for the file's writers.
        if (!self->m_user.isEmpty() && !self->m_user_known) {
            // A failure here leaves the connection open and m_user_known false, so the next
            // operation repeats just this step.
            if (auto listed = add_user(*self->m_db, self->m_user); !listed) {
                failed(cloud_error_of(listed.error()));
                return;
            }
            self->m_user_known = true;
        }
        // `work` calls the operation's callbacks itself before it returns. The notifications its
        // commit caused were held meanwhile and follow here.
        work(*self->m_db);
        self->raise_held_notifications();
    });
}

// The common way in for operations whose `finished` takes an optional error. `work` gets the
// operation and the connection, and has to call `finished` itself.
template <class Operation, class Work> void SqliteCloudClient::enqueue_signed_in(Operation op, Work work) {
    using namespace sqlite_cloud;
    if (auto e = signed_in(m_user)) {
        // Even the refusal goes through the queue: `finished` isn't called before run() returns to
        // a caller outside the queue, and comes in turn after the operations submitted earlier.
        m_queue->async([op = std::move(op), e] { op.finished(e); });
        return;
    }
    // Copied before `op` is moved into the work, since the failure path needs it as well and has
    // no access to the moved operation.
    auto finished = op.finished;
    enqueue([op = std::move(op), work = std::move(work)](SqlDatabase& db) { work(op, db); },
            [finished = std::move(finished)](CloudError e) { finished(e); });
}

// Answers from the name alone, without opening the file, so it works when the file can't be
// opened. The answer still takes its turn in the queue, and the captured reference keeps the
// client until it is given.
void SqliteCloudClient::account_status(std::function<void(CloudResult<CloudAccountStatus>)> completion) {
    const auto status = m_user.isEmpty() ? CloudAccountStatus::no_account : CloudAccountStatus::available;
    m_queue->async(
        [self = shared_from_this(), completion = std::move(completion), status] { completion(status); });
}

void SqliteCloudClient::fetch_user_record_name(
    std::function<void(CloudResult<std::optional<QString>>)> completion) {
    // A client without an account is no error here: the result is a success holding an empty
    // optional.
    m_queue->async([self = shared_from_this(), completion = std::move(completion)] {
        if (self->m_user.isEmpty())
            completion(std::optional<QString>());
        else
            completion(std::optional<QString>(self->m_user));
    });
}

// Saves are done before deletions, so a zone named in both lists ends up deleted. A bad item is
// put among the failures and the others go on; they are committed together at the end.
void SqliteCloudClient::run(CloudModifyZonesOperation op) {
    using namespace sqlite_cloud;
    enqueue_signed_in(std::move(op), [user = m_user, server = m_server](const CloudModifyZonesOperation& op,
                                                                        SqlDatabase& db) {
        auto write = [&](cloud_internal::ItemOutcomes& items) -> Result<void> {
            auto& failures = items.failures;
            for (const CloudZoneID& id : op.zones_to_save) {
                // A user can make zones of their own only. An owner that isn't the caller is
                // refused here, before the name is used to look anything up.
                if (!cloud_name_is_valid(id.name) || !same_owner(id.owner, user)) {
                    failures.push_back({id, CloudError::make(CloudErrorCode::invalid_arguments)});
                    continue;
                }
                const auto zone = load_zone(db, user, id.name);
                if (!zone)
                    return zone.error();
                // Saving a zone that exists changes nothing: it keeps its incarnation, so tokens
                // stay valid, and no log entry is written.
                if (zone.value() && !zone.value()->user_deleted)
                    continue;
                // A new zone, or one the user deleted made usable again:
                // empty, under a new incarnation.
                if (auto cleared = clear_zone(db, user, id.name); !cleared)
                    return cleared;
                // The new incarnation is what expires tokens from an earlier zone of the same
                // name, even if their sequence would fit. REPLACE writes a whole new row, so
                // columns not named here, such as user_deleted and floor, go back to their
                // defaults.
                if (auto made = run_bound(db,
                                          "INSERT OR REPLACE INTO zones (owner, name, incarnation) "
                                          "VALUES (?1, ?2, ?3)",
                                          user, id.name, new_uuid_string());
                    !made)
                    return made;
                if (auto logged = log_zone(db, user, id.name, kChanged); !logged)
                    return logged;
            }
            for (const CloudZoneID& id : op.zones_to_delete) {
                // An invalid name or a zone of someone else is treated like a zone that doesn't
                // exist and ends in zone_not_found, where a save reports invalid_arguments.
                const bool named = cloud_name_is_valid(id.name) && same_owner(id.owner, user);
                const auto zone = named ? load_zone(db, user, id.name) : Result(std::optional<ZoneRow>());
                if (!zone)
                    return zone.error();
                // The user_deleted mark isn't looked at: a zone purged earlier still has its row
                // and can be deleted for good here.
                if (!zone.value()) {
                    failures.push_back({id, CloudError::make(CloudErrorCode::zone_not_found)});
                    continue;
                }
                // Told first, cleared next, and the row removed last. The log entry is written
                // after the row is gone and must carry the zone's names itself.
                if (auto told = zone_gone_for_participants(db, user, id.name); !told)
                    return told;
                if (auto cleared = clear_zone(db, user, id.name); !cleared)
                    return cleared;
                if (auto deleted =
                        run_bound(db, "DELETE FROM zones WHERE owner = ?1 AND name = ?2", user, id.name);
                    !deleted)
                    return deleted;
                if (auto logged = log_zone(db, user, id.name, kDeleted); !logged)
                    return logged;
            }
            return {};
        };
        // The bell rings after the commit, so a reader it wakes already finds the changes. It
        // rings also when the items turned out to need no change.
        op.finished(run_items(db, true, write, [&] { ring_bell(*server); }));
    });
}

void SqliteCloudClient::run(CloudModifySubscriptionsOperation op) {
    using namespace sqlite_cloud;
    enqueue_signed_in(std::move(op), [user = m_user](const CloudModifySubscriptionsOperation& op,
                                                     SqlDatabase& db) {
        auto write = [&](cloud_internal::ItemOutcomes& items) -> Result<void> {
            auto& failures = items.failures;
            // A failure of the file while a zone is looked up ends the
            // request once the check returns.
            std::optional<Error> file_failure;
            // subscription_failure asks for a zone through this function, which can answer with a
            // CloudError only. A failure of the file is therefore also put aside in file_failure,
            // where the loop finds it.
            auto zone_error = [&](const CloudZoneID& zone) -> std::optional<CloudError> {
                const auto found = find_zone(db, user, op.scope, zone);
                if (!found) {
                    file_failure = found.error();
                    return cloud_error_of(found.error());
                }
                return found.value() ? std::nullopt : std::optional(found.value().error());
            };
            for (const CloudSubscription& sub : op.subscriptions_to_save) {
                auto failure = cloud_internal::subscription_failure(sub, op.scope, zone_error);
                // Comes before the test of `failure`: otherwise a failing file would be listed as
                // a fault of this one subscription and the request would go on writing.
                if (file_failure)
                    return *file_failure;
                if (failure) {
                    failures.push_back(std::move(*failure));
                    continue;
                }
                auto s = statement(db, "INSERT OR REPLACE INTO subscriptions (owner, scope, id, kind, zone) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5)");
                if (!s)
                    return s.error();
                s.value()->bind_text(1, user);
                s.value()->bind_int64(2, int(op.scope));
                s.value()->bind_text(3, sub.id);
                s.value()->bind_int64(4, int(sub.kind));
                // The zone's name is stored for subscriptions of the zone kind alone; a zone set
                // on a subscription of another kind is dropped.
                s.value()->bind_text(5,
                                     sub.kind == CloudSubscription::Kind::zone ? sub.zone.name : QString());
                if (auto saved = s.value()->run(); !saved)
                    return saved;
            }
            for (const QString& id : op.subscription_ids_to_delete) {
                auto s =
                    statement(db, "DELETE FROM subscriptions WHERE owner = ?1 AND scope = ?2 AND id = ?3");
                if (!s)
                    return s.error();
                s.value()->bind_text(1, user);
                s.value()->bind_int64(2, int(op.scope));
                s.value()->bind_text(3, id);
                if (auto deleted = s.value()->run(); !deleted)
                    return deleted;
                // changes() counts the rows of the latest statement, so it is read right after the
                // deletion. Zero means that this user has no subscription of that id in this
                // scope; the deletions before and after it still count.
                if (db.changes() == 0)
                    failures.push_back(
                        {CloudRecordID{id, {}}, CloudError::make(CloudErrorCode::unknown_item)});
            }
            return {};
        };
        // Subscriptions aren't entered in the change logs, so there is nothing to ring the bell
        // for.
        op.finished(run_items(db, true, write, [] {}));
    });
}

// Reports which zones changed since the caller's token. It repeats the sign-in test instead of
// using enqueue_signed_in(), because `finished` takes either a token or an error here, not an
// optional error. The calls are collected during the read transaction and made after it.
void SqliteCloudClient::run(CloudFetchDatabaseChangesOperation op) {
    using namespace sqlite_cloud;
    if (auto e = signed_in(m_user)) {
        m_queue->async([op, e] { op.finished(*e); });
        return;
    }
    auto finished = op.finished;
    enqueue(
        [op = std::move(op), user = m_user](SqlDatabase& db) {
            std::vector<std::function<void()>> calls;
            std::optional<CloudError> error;
            CloudChangeToken final_token;
            const auto read = in_transaction(db, false, [&]() -> Result<void> {
                auto inc = statement(db, op.scope == CloudScope::private_db
                                             ? "SELECT private_incarnation FROM users WHERE name = ?1"
                                             : "SELECT shared_incarnation FROM users WHERE name = ?1");
                if (!inc)
                    return inc.error();
                inc.value()->bind_text(1, user);
                // The user's row was added by enqueue() before this ran, so it is normally found.
                // If it isn't, the incarnation is empty.
                const auto listed = inc.value()->step();
                if (!listed)
                    return listed.error();
                const QString incarnation = listed.value() ? inc.value()->column_text(0) : QString();
                // A token from another incarnation counts positions in a history that no longer
                // applies. The body returns success with `error` set, as the file is fine; the
                // error is reported after the transaction.
                if (op.token && op.token->incarnation() != incarnation) {
                    error = CloudError::make(CloudErrorCode::change_token_expired);
                    return {};
                }
                auto s = statement(db, "SELECT zone_owner, zone, kind FROM database_log "
                                       "WHERE owner = ?1 AND scope = ?2 AND seq > ?3 ORDER BY seq");
                if (!s)
                    return s.error();
                s.value()->bind_text(1, user);
                s.value()->bind_int64(2, int(op.scope));
                // A token at 12 brings the entries from 13 on. Without a token the reading starts
                // above 0.
                s.value()->bind_int64(3, op.token ? op.token->sequence() : 0);
                const auto logged = each_row(*s.value(), [&](SqlStatement& r) {
                    // The table gives owner before zone, while a CloudZoneID takes the name first,
                    // hence column 1 before column 0.
                    const CloudZoneID zone{r.column_text(1), r.column_text(0)};
                    const QString kind = r.column_text(2);
                    // Callback and zone are put into the closure by value, because the row is gone
                    // once the statement steps on.
                    calls.push_back([cb = cloud_internal::zone_change_callback(op, kind), zone] {
                        if (cb)
                            cb(zone);
                    });
                });
                if (!logged)
                    return logged;
                // Read in the same transaction as the log, so the token covers just what was seen
                // here. With entries at 13 and 15 and the sequence at 20 the token says 20; a
                // commit made meanwhile gets a higher number and is found next time.
                const auto seq = current_seq(db);
                if (!seq)
                    return seq.error();
                final_token = CloudChangeToken(incarnation, seq.value());
                calls.push_back([cb = op.token_updated, final_token] {
                    if (cb)
                        cb(final_token);
                });
                return {};
            });
            // Replaces an error set inside the body, and an error means that none of the collected
            // calls are made: the caller keeps its old token and can repeat the fetch without
            // having seen half a result.
            if (!read)
                error = cloud_error_of(read.error());
            if (error) {
                op.finished(*error);
                return;
            }
            run_calls(calls);
            op.finished(final_token);
        },
        [finished](CloudError e) { finished(e); });
}

namespace sqlite_cloud {

// A fetch of zone changes inside one read transaction of the file.
class ZoneChangesFetch {
public:
    // `seq_now`: the change sequence when the transaction began.
    ZoneChangesFetch(SqlDatabase& db, const CloudFetchZoneChangesOperation& op, const QString& user,
                     const CloudLimits& limits, const QString& folder, SqliteCloudServer& server,
                     qint64 seq_now)
        : m_db(db), m_op(op), m_user(user), m_limits(limits), m_folder(folder), m_server(server),
          m_seq_now(seq_now) {}

    // Hands the zone's changes since `token` to the callbacks, then its end;
    // the zone's error instead when it can't be read from there. The file's
    // error when it fails.
    Result<void> fetch(const CloudZoneID& zone_id, const std::optional<CloudChangeToken>& token);
    // One entry for each zone that couldn't be read. The operation takes them after the last zone
    // to build its partial failure.
    std::vector<CloudItemError> failures;

private:
    // The owner reads the zone's log, a participant their view of it, with
    // each changed record's content in the same row: column 3 says whether
    // the entry is a change, column 12 whether its record's row came with
    // it. The zone's log finds the record by the row it names (checked to be
    // the record's: the unary + keeps the checks from choosing a search by
    // name); a change whose row has moved comes without one and is looked
    // up by name.
    Result<SqlStatementLease> log_since(const ZoneAccess& access, qint64 since);
    // Hands one changed record of the log's current row to record_changed.
    Result<void> deliver_changed(SqlStatement& s, const ZoneAccess& access, const CloudRecordID& id,
                                 std::optional<StoredRecord>& moved,
                                 const std::optional<CloudError>& unreadable);

    // The references point to things the operation's closure owns, and the object lives inside the
    // transaction's body, so it must not be kept beyond that.
    SqlDatabase& m_db;
    const CloudFetchZoneChangesOperation& m_op;
    const QString& m_user;
    const CloudLimits& m_limits;
    const QString& m_folder;
    SqliteCloudServer& m_server;
    // Becomes the end token of a zone that was read to its end. Being taken once, it is the same
    // for all zones of the operation.
    const qint64 m_seq_now;
    // Passed along for each record read from a log row, so it serves the whole fetch and not one
    // zone.
    FieldKeys m_keys;
};

// The two queries return the same thirteen columns in the same order, so the callers needn't know
// which one ran: 0 to 3 come from the log, 4 to 11 from the record, and 12 tells whether there was
// a record. The type is taken from the log as well, since a deleted record has no row to give it.
Result<SqlStatementLease> ZoneChangesFetch::log_since(const ZoneAccess& access, qint64 since) {
    auto s = access.as_participant()
                 ? statement(m_db, "SELECT l.name, l.type, l.seq, l.kind = ?4, r.type, r.change_tag, "
                                   "r.created, r.modified, r.modified_by, r.fields, r.asset_bytes, "
                                   "r.share_name, r.name IS NOT NULL FROM view_log l "
                                   "LEFT JOIN records r ON r.owner = l.owner AND r.zone = l.zone AND "
                                   "r.name = l.name WHERE l.owner = ?1 AND l.zone = ?2 AND l.seq > ?3 "
                                   "AND l.viewer = ?5 ORDER BY l.seq")
                 : statement(m_db, "SELECT l.name, l.type, l.seq, l.kind = ?4, r.type, r.change_tag, "
                                   "r.created, r.modified, r.modified_by, r.fields, r.asset_bytes, "
                                   "r.share_name, r.rowid IS NOT NULL FROM zone_log l "
                                   "LEFT JOIN records r ON r.rowid = l.rid AND +r.owner = l.owner AND "
                                   "+r.zone = l.zone AND +r.name = l.name "
                                   "WHERE l.owner = ?1 AND l.zone = ?2 AND l.seq > ?3 ORDER BY l.seq");
    if (!s)
        return s;
    s.value()->bind_text(1, access.owner);
    s.value()->bind_text(2, access.name);
    s.value()->bind_int64(3, since);
    // Compared with the entry's kind inside the query, so that column 3 arrives as 1 for a change
    // and 0 for anything else.
    s.value()->bind_text(4, kChanged);
    // The fifth parameter exists in the participants' query alone; the owner's has no place to
    // bind it.
    if (access.as_participant())
        s.value()->bind_text(5, m_user);
    return s;
}

// Success means that the record was dealt with, even if what was reported is an error; the file's
// failure is the one thing that stops the fetch. `moved` is a record already loaded by name and is
// used up here; without it the record is made from the current row.
Result<void> ZoneChangesFetch::deliver_changed(SqlStatement& s, const ZoneAccess& access,
                                               const CloudRecordID& id, std::optional<StoredRecord>& moved,
                                               const std::optional<CloudError>& unreadable) {
    if (m_server.asset_fails(id.name)) {
        if (m_op.record_changed)
            m_op.record_changed(
                id, CloudResult<CloudRecord>(CloudError::make(CloudErrorCode::asset_not_available)));
        return {};
    }
    std::optional<CloudError> error = unreadable;
    if (!moved && !error) {
        // The record's columns start at 4, behind those of the log.
        auto read = record_of_row(m_db, s, 4, access.owner, access.name, id.name, &m_keys);
        if (read)
            moved = std::move(read).value();
        else if (is_unreadable(read.error()))
            error = cloud_error_of(read.error());
        else
            return read.error();
    }
    if (error) {
        if (m_op.record_changed)
            m_op.record_changed(id, CloudResult<CloudRecord>(*error));
        return {};
    }
    StoredRecord stored = std::move(*moved);
    // The owner gets the record as it is stored; for a participant present() is given the owner
    // through whom the record is seen.
    CloudRecord record = access.as_participant() ? present(std::move(stored.record), access.viewer_owner)
                                                 : std::move(stored.record);
    // deliver_record returns a function, and the parentheses at the end call it on the spot. Other
    // operations keep that function for after the transaction, but here records are handed over as
    // they are read.
    if (!stored.assets.isEmpty())
        deliver_record(m_folder, id, std::move(record), std::move(stored.assets), m_op.record_changed)();
    else if (m_op.record_changed)
        m_op.record_changed(id, CloudResult<CloudRecord>(std::move(record)));
    return {};
}

// Reads one zone in three stages: decide whether it can be read from the token, walk the log until
// its end or a limit, then report the new token and the end. Trouble with the zone itself returns
// success, so that the other zones are still fetched.
Result<void> ZoneChangesFetch::fetch(const CloudZoneID& zone_id,
                                     const std::optional<CloudChangeToken>& token) {
    const auto found = find_zone(m_db, m_user, m_op.scope, zone_id);
    if (!found)
        return found.error();
    const CloudResult<ZoneAccess>& zone = found.value();
    // Asked before the real state of the zone is judged, so an injected error wins over a missing
    // zone or an expired token.
    std::optional<CloudError> zone_error = m_server.zone_fails(zone_id);
    if (zone_error) {
        // injected
    } else if (!zone) {
        zone_error = zone.error();
    } else if (token && (token->incarnation() != zone.value().row.incarnation ||
                         token->sequence() < zone.value().row.floor))
        zone_error = CloudError::make(CloudErrorCode::change_token_expired);
    // Two things make a token useless: it belongs to an earlier life of the zone, or deletions
    // after it were compacted away. Either way the caller hears of it through zone_finished as
    // well as in the partial failure at the end.
    if (zone_error) {
        failures.push_back({zone_id, *zone_error});
        if (m_op.zone_finished)
            m_op.zone_finished(zone_id, CloudResult<CloudZoneFetchEnd>(*zone_error));
        return {};
    }
    const ZoneAccess& access = zone.value();
    // Sequence 0 lies before the first entry, so a fetch without a token reads the whole log.
    const qint64 since = token ? token->sequence() : 0;
    auto log = log_since(access, since);
    if (!log)
        return log.error();
    SqlStatement& s = *log.value();
    int count = 0;
    qint64 bytes = 0;
    // The last entry handed over. It starts at the caller's own position, so a fetch that delivers
    // nothing doesn't move back.
    qint64 last = since;
    bool more = false;
    const CloudZoneID viewer = access.viewer_zone();
    for (;;) {
        const auto row = s.step();
        if (!row)
            return row.error();
        if (!row.value())
            break;
        // A change says that the record was saved at that point; whether it still has a row is a
        // separate question, answered by column 12. The two together choose between record, lookup
        // and deletion.
        const bool change = s.column_int64(3) != 0;
        const bool row_found = change && s.column_int64(12) != 0;
        std::optional<StoredRecord> moved;
        // A record whose fields don't read fails alone, so that nobody who
        // writes one holds up the rest of the zone.
        std::optional<CloudError> unreadable;
        // Needed for the owner alone: their query joins by row number, which a replaced row may no
        // longer have. The participant's query joins by name already, so a second look would find
        // nothing more.
        if (change && !row_found && !access.as_participant()) {
            auto loaded = load_record(m_db, access.owner, access.name, s.column_text(0));
            if (loaded)
                moved = std::move(loaded).value();
            else if (is_unreadable(loaded.error()))
                unreadable = cloud_error_of(loaded.error());
            else
                return loaded.error();
        }
        // An unreadable record counts as there, so that it is reported with its error and not as
        // deleted. A change whose record can't be found at all is reported as a deletion.
        const bool present = row_found || moved || unreadable;
        // For an unreadable record without a joined row column 10 is null, which SQLite reads as
        // 0.
        const qint64 size = moved ? moved->asset_bytes : present ? s.column_int64(10) : 0;
        // The first entry passes whatever its size, or a record above the limit would stop the
        // zone forever. With a limit of 100 bytes, a first record of 150 is delivered; a next one
        // of 10 would make 160, so the batch ends before it. Deletions count as entries, with no
        // bytes.
        if (count > 0 && (count >= m_limits.max_fetch_records || bytes + size > m_limits.max_fetch_bytes)) {
            more = true;
            break;
        }
        ++count;
        bytes += size;
        // Updated after the limit was tested, so the entry that ended the batch is not covered by
        // the token and comes first next time.
        last = s.column_int64(2);
        const CloudRecordID id{QString::fromUtf8(s.column_bytes(0)), viewer};
        if (!present) {
            if (m_op.record_deleted)
                m_op.record_deleted(id, s.column_text(1));
            continue;
        }
        if (auto delivered = deliver_changed(s, access, id, moved, unreadable); !delivered)
            return delivered;
    }
    // The log is finished with before the final callbacks run, so they don't find its statement
    // still open.
    s.reset();
    // Say the token was at 10, the entries are at 12 and 15 and the sequence stands at 40. Read to
    // the end, the new token is 40; cut off after the first, it is 12 and `more` is true. The
    // maximum keeps a token from ever going back.
    const CloudChangeToken end_token(access.row.incarnation, more ? last : std::max(m_seq_now, since));
    if (m_op.token_updated)
        m_op.token_updated(zone_id, end_token);
    if (m_op.zone_finished)
        m_op.zone_finished(zone_id, CloudResult<CloudZoneFetchEnd>(CloudZoneFetchEnd{end_token, more}));
    return {};
}

} // namespace sqlite_cloud

// Limits and asset folder are copied when the operation is submitted, and the fetch refers to
// these copies.
void SqliteCloudClient::run(CloudFetchZoneChangesOperation op) {
    using namespace sqlite_cloud;
    // Each zone's changes go to the callbacks as they are read, its end after
    // them: a batch is never held whole, and each record is made, handed
    // over and released before the next is read. A failure of the file
    // part-way ends the operation with its error; the caller goes on from the
    // last token it got.
    enqueue_signed_in(std::move(op),
                      [user = m_user, limits = m_server->limits(), folder = m_server->asset_folder(),
                       server = m_server](const CloudFetchZoneChangesOperation& op, SqlDatabase& db) {
                          std::vector<CloudItemError> failures;
                          // One read transaction spans all zones, so their tokens describe the
                          // same state of the file even while others write to it. Callbacks run
                          // inside it, so a slow one keeps the transaction open.
                          const auto read = in_transaction(db, false, [&]() -> Result<void> {
                              const auto seq_now = current_seq(db);
                              if (!seq_now)
                                  return seq_now.error();
                              ZoneChangesFetch fetch(db, op, user, limits, folder, *server, seq_now.value());
                              // The map gives the zones their tokens; an empty optional asks for
                              // the whole zone.
                              for (auto zt = op.tokens.cbegin(); zt != op.tokens.cend(); ++zt)
                                  if (auto fetched = fetch.fetch(zt.key(), zt.value()); !fetched)
                                      return fetched;
                              // Taken over once all zones went through. If the file fails before
                              // that, its error is the result and the zones' own failures don't
                              // come up in it.
                              failures = std::move(fetch.failures);
                              return {};
                          });
                          if (!read)
                              op.finished(cloud_error_of(read.error()));
                          else
                              op.finished(cloud_internal::partial_failure(std::move(failures)));
                      });
}

// Fetches records by name and reports them after the transaction, in the order they were asked
// for. A record that is missing, hidden or unreadable fails alone.
void SqliteCloudClient::run(CloudFetchRecordsOperation op) {
    using namespace sqlite_cloud;
    enqueue_signed_in(std::move(op), [user = m_user, folder = m_server->asset_folder(), server = m_server](
                                         const CloudFetchRecordsOperation& op, SqlDatabase& db) {
        auto read = [&](cloud_internal::ItemOutcomes& items) -> Result<void> {
            for (const CloudRecordID& id : op.record_ids) {
                // Queues the record's callback with the error and enters the failure for the
                // operation's partial error, so the caller hears of it in both places.
                auto fail = [&](const CloudError& e) {
                    items.report(op.record_fetched, id, CloudResult<CloudRecord>(e), id);
                };
                std::optional<CloudError> zone_error;
                const auto zone = item_zone(db, user, op.scope, id.zone, zone_error);
                if (!zone)
                    return zone.error();
                if (!zone.value()) {
                    fail(*zone_error);
                    continue;
                }
                const ZoneAccess& access = *zone.value();
                // A participant reaches only the records shared with them.
                std::optional<StoredRecord> stored;
                // An invalid name skips the lookup and leaves `stored` empty. So does a record not
                // shared with the participant, who gets the same unknown_item as for one that
                // doesn't exist and can't learn that it does.
                if (cloud_name_is_valid(id.name)) {
                    std::optional<int> permission;
                    if (access.as_participant()) {
                        auto visible = visible_permission(db, access.owner, id.zone.name, user, id.name);
                        if (!visible)
                            return visible.error();
                        permission = visible.value();
                    }
                    if (!access.as_participant() || permission) {
                        auto loaded = load_record(db, access.owner, id.zone.name, id.name);
                        // Tested before the general failure below, which would end the request for
                        // every record in it.
                        if (!loaded && is_unreadable(loaded.error())) {
                            fail(cloud_error_of(loaded.error()));
                            continue;
                        }
                        if (!loaded)
                            return loaded.error();
                        stored = std::move(loaded).value();
                    }
                }
                if (!stored) {
                    fail(CloudError::make(CloudErrorCode::unknown_item));
                    continue;
                }
                // Asked last, so an injected fault applies to a record that would otherwise have
                // been delivered.
                if (server->asset_fails(id.name)) {
                    fail(CloudError::make(CloudErrorCode::asset_not_available));
                    continue;
                }
                // The function that deliver_record returns is stored, not called: it runs once the
                // read transaction is over.
                items.calls.push_back(deliver_record(folder, id,
                                                     present(std::move(stored->record), access.viewer_owner),
                                                     std::move(stored->assets), op.record_fetched));
            }
            return {};
        };
        op.finished(run_items(db, false, read, [] {}));
    });
}

namespace sqlite_cloud {

using ZoneKey = std::pair<QString, QString>; // owner, zone name

// The saves and deletions of a modify-records request, inside the file's
// write transaction. Each step returns the file's error when it fails, which
// ends the request with nothing written.
class RecordWrites {
public:
    // The two vectors have a slot for each save, with the same index as in the batch and the
    // operation.
    RecordWrites(SqlDatabase& db, const QString& user, const CloudLimits& limits,
                 cloud_internal::ModifyBatch& batch)
        : m_db(db), m_user(user), m_limits(limits), m_batch(batch), m_op(batch.op()),
          m_saved_in(size_t(batch.save_count())), m_written(size_t(batch.save_count())) {}

    // The order matters: save() for each record, then remove() for each deletion, then finish()
    // once. Both take an index into the batch, put an item's refusal into the slot of that index
    // and return success for it.
    Result<void> save(int i);
    Result<void> remove(int j);
    // The records as saved, then the participants' views and the zones'
    // entries in the database logs.
    Result<void> finish();

private:
    // Whether the caller may save `rec` over `existing`: permissions, the
    // asset limit, the change tag.
    Result<std::optional<CloudError>> check_save(const CloudRecord& rec, const ZoneAccess& access,
                                                 const std::optional<RecordHead>& existing);
    // The root of the share `rec`, unless it is missing or shared already.
    Result<CloudResult<StoredRecord>> share_root(const CloudRecord& rec, const ZoneAccess& access);
    // Expects that the caller's rights, the limit and the change tag were checked already; it
    // overwrites whatever row is there.
    Result<void> write_record(int i, const CloudRecord& rec, const ZoneAccess& access,
                              const std::optional<RecordHead>& existing);
    Result<void> link_share(const CloudRecord& rec, const ZoneAccess& access, const StoredRecord& root);
    // A participant deleting a share record leaves that share, which stays
    // for its owner and the others.
    Result<void> leave_share(const ZoneAccess& access, const StoredRecord& share);
    Result<void> delete_row(const ZoneAccess& access, const QString& name, const QString& type);
    // A deleted share leaves its root unshared.
    Result<void> unshare_root(const ZoneAccess& access, const StoredRecord& share);
    // May be used for a save that went through, and only when the batch doesn't have to be read
    // back.
    CloudRecord saved_record(int i);

    SqlDatabase& m_db;
    const QString& m_user;
    const CloudLimits& m_limits;
    cloud_internal::ModifyBatch& m_batch;
    const CloudModifyRecordsOperation& m_op;
    // Taken once, so all records of a request carry the same time, and the date returned to the
    // caller equals the one stored.
    const Date m_now = Date::now();
    // A zone with an empty set still counts: finish() walks the keys to write the zones' log
    // entries. Using the brackets on it is therefore a way of marking a zone, not just a lookup.
    std::map<ZoneKey, std::set<QString>> m_touched; // zone → records changed in it
    // Filled by write_record(), so an entry is set wherever a save has left no error; finish()
    // relies on that when it reads one.
    std::vector<std::optional<ZoneAccess>> m_saved_in;
    std::vector<RecordHead> m_written; // the system fields each save wrote
};

// An empty inner optional lets the save through, a filled one is the refusal for this record. The
// outer error is the file's.
Result<std::optional<CloudError>> RecordWrites::check_save(const CloudRecord& rec, const ZoneAccess& access,
                                                           const std::optional<RecordHead>& existing) {
    using Refusal = std::optional<CloudError>;
    const QString& name = rec.record_id.name;
    // Nor does a participant make a record another type, which its readers
    // would take for something else.
    if (access.as_participant() && existing && existing->type != rec.record_type)
        return Refusal(CloudError::make(CloudErrorCode::permission_failure));
    // A caller must have seen the version it replaces. If the server has T7 and the caller sends
    // T6, or no tag because it takes the record for new, the save is refused and the server's
    // record goes along with the error, so that the caller can merge.
    if (existing && existing->change_tag != rec.system.change_tag) {
        CloudError e = CloudError::make(CloudErrorCode::server_record_changed);
        auto server = load_record(m_db, access.owner, access.name, name);
        // A record that can't be read comes without it.
        if (!server && !is_unreadable(server.error()))
            return server.error();
        if (server && server.value())
            e.server_record = std::make_shared<CloudRecord>(
                present(std::move(server.value()->record), access.viewer_owner));
        return Refusal(std::move(e));
    }
    // System fields show that the caller once got this record from the server. With no row left it
    // was deleted since, and saving it must not quietly bring it back.
    if (rec.has_system_fields() && !existing)
        return Refusal(CloudError::make(CloudErrorCode::unknown_item));
    return Refusal();
}

// The inner error refuses the share, the outer one is the file's. A name that isn't valid is
// treated like a root that doesn't exist.
Result<CloudResult<StoredRecord>> RecordWrites::share_root(const CloudRecord& rec, const ZoneAccess& access) {
    using Root = CloudResult<StoredRecord>;
    const QString& root_name = rec.share->root_record_name;
    auto root = cloud_name_is_valid(root_name) ? load_record(m_db, access.owner, access.name, root_name)
                                               : Result(std::optional<StoredRecord>());
    if (!root)
        return root.error();
    if (!root.value())
        return Root(CloudError::make(CloudErrorCode::unknown_item,
                                     QStringLiteral("The shared record does not exist.")));
    // A root that already points to this very share is accepted, so a share can be saved again,
    // for instance with other participants.
    if (root.value()->record.system.share && root.value()->record.system.share->name != rec.record_id.name)
        return Root(CloudError::make(CloudErrorCode::already_shared));
    return Root(std::move(*root.value()));
}

// Writes the row, its log entry and the notes that finish() needs. REPLACE makes a whole new row,
// so what must outlast a save, the creation date and the share reference, is carried over from the
// existing head.
Result<void> RecordWrites::write_record(int i, const CloudRecord& rec, const ZoneAccess& access,
                                        const std::optional<RecordHead>& existing) {
    const QString& name = rec.record_id.name;
    // Every save takes a new tag from the counter, so a counter at 42 gives T42 and a tag is not
    // used again for a later version.
    const auto tag = next_counter(m_db, true);
    if (!tag)
        return tag.error();
    const QString change_tag = QStringLiteral("T%1").arg(tag.value());
    const double created = existing ? existing->created : m_now.seconds_since_1970();
    auto s = statement(m_db, "INSERT OR REPLACE INTO records (owner, zone, name, type, change_tag, "
                             "created, modified, modified_by, fields, asset_bytes, share_name) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!s)
        return s.error();
    SqlStatement& w = *s.value();
    w.bind_text(1, access.owner);
    w.bind_text(2, access.name);
    w.bind_text(3, name);
    w.bind_text(4, rec.record_type);
    w.bind_text(5, change_tag);
    w.bind_double(6, created);
    w.bind_double(7, m_now.seconds_since_1970());
    w.bind_text(8, m_user);
    if (auto fields = w.bind(9, Value(encode_fields(rec.fields, m_batch.assets[i]))); !fields)
        return fields;
    // Stored beside the fields so that a fetch of zone changes can add up its batch without
    // opening the assets.
    w.bind_int64(10, m_batch.asset_bytes[i]);
    // The share reference stays what the server has: only saving or
    // deleting a share changes it.
    if (existing && existing->share_name)
        w.bind_text(11, *existing->share_name);
    else
        w.bind_null(11);
    if (auto written = w.run(); !written)
        return written;
    // Without this entry, clients fetching the zone's changes would not learn of the save.
    if (auto logged = log_record(m_db, access.owner, access.name, name, kChanged, rec.record_type); !logged)
        return logged;
    m_touched[{access.owner, access.name}].insert(name);
    // Kept for saved_record(), which builds the answer from it without reading the row again.
    m_written[i] =
        RecordHead{rec.record_type, change_tag, created, existing ? existing->share_name : std::nullopt};
    m_saved_in[i] = access;
    return {};
}

// Runs after the share's own row was written. The root gets the reference and a log entry, so that
// clients fetch it again, but its change tag stays: someone holding the root can still save it
// without a conflict.
Result<void> RecordWrites::link_share(const CloudRecord& rec, const ZoneAccess& access,
                                      const StoredRecord& root) {
    const QString& name = rec.record_id.name;
    const QString& root_name = root.record.record_id.name;
    if (auto stored = store_share(m_db, access, name, *rec.share); !stored)
        return stored;
    if (auto linked =
            run_bound(m_db, "UPDATE records SET share_name = ?4 WHERE owner = ?1 AND zone = ?2 AND name = ?3",
                      access.owner, access.name, root_name, name);
        !linked)
        return linked;
    if (auto logged =
            log_record(m_db, access.owner, access.name, root_name, kChanged, root.record.record_type);
        !logged)
        return logged;
    // The root is what participants come to see through the share, so it has to be among the
    // records whose views are brought up to date.
    m_touched[{access.owner, access.name}].insert(root_name);
    return {};
}

// Goes from the cheap refusals to the ones that need the file, and writes nothing for this record
// until all of them are passed. Refusals end with success after setting the slot, so the next
// record gets its turn.
Result<void> RecordWrites::save(int i) {
    // A reference to the item's slot in the batch: assigning to it is how the item is refused. One
    // that is set already, before the transaction, is left alone.
    std::optional<CloudError>& error = m_batch.save_errors[i];
    if (error)
        return {};
    const CloudRecord& rec = m_op.records_to_save[i];
    if (!cloud_internal::ModifyBatch::is_well_formed(rec)) {
        error = CloudError::make(CloudErrorCode::invalid_arguments);
        return {};
    }
    const auto zone = item_zone(m_db, m_user, m_op.scope, rec.record_id.zone, error);
    if (!zone)
        return zone.error();
    if (!zone.value())
        return {};
    const ZoneAccess& access = *zone.value();
    // A participant saves only records shared with them for writing, and
    // never a share.
    if (access.as_participant()) {
        // Starts out as no, and for a share it stays that way without a lookup.
        bool may_write = false;
        if (!rec.is_share()) {
            const auto permission =
                visible_permission(m_db, access.owner, access.name, m_user, rec.record_id.name);
            if (!permission)
                return permission.error();
            // No permission at all also compares unequal to kReadWrite, so a record the
            // participant can't see is refused like one they may only read.
            may_write = permission.value() == kReadWrite;
        }
        if (!may_write) {
            error = CloudError::make(CloudErrorCode::permission_failure);
            return {};
        }
    }
    if (m_batch.asset_bytes[i] > m_limits.max_asset_bytes) {
        error = CloudError::make(CloudErrorCode::limit_exceeded);
        return {};
    }
    // What the save needs of the server's version; the whole record (with
    // its assets) only for a conflict.
    const auto existing = load_record_head(m_db, access.owner, access.name, rec.record_id.name);
    if (!existing)
        return existing.error();
    const auto refusal = check_save(rec, access, existing.value());
    if (!refusal)
        return refusal.error();
    // The assignment is meant: it stores the refusal in the slot and tests it in one go.
    if ((error = refusal.value()))
        return {};
    // The root is looked up before anything is written, so that a share without a root, or with
    // one shared already, leaves no row behind.
    std::optional<StoredRecord> root;
    if (rec.is_share()) {
        auto found = share_root(rec, access);
        if (!found)
            return found.error();
        if (!found.value()) {
            error = found.value().error();
            return {};
        }
        root = std::move(found.value()).value();
    }
    // The share's row comes first, then the reference from its root to it.
    if (auto written = write_record(i, rec, access, existing.value()); !written)
        return written;
    if (root)
        return link_share(rec, access, *root);
    return {};
}

// The participant's entry is marked as removed and not deleted. The share is logged as changed, so
// the owner and the others fetch it and see who left. Accepting looks for entries that aren't
// removed, so the participant can't come back through the same entry as it stands.
Result<void> RecordWrites::leave_share(const ZoneAccess& access, const StoredRecord& share) {
    const QString& name = share.record.record_id.name;
    auto s = bound(m_db,
                   "UPDATE participants SET status = ?5 WHERE owner = ?1 AND zone = ?2 "
                   "AND share_name = ?3 AND user_name = ?4",
                   access.owner, access.name, name, m_user);
    if (!s)
        return s.error();
    s.value()->bind_int64(5, kRemoved);
    if (auto left = s.value()->run(); !left)
        return left;
    if (auto logged = log_record(m_db, access.owner, access.name, name, kChanged, share.record.record_type);
        !logged)
        return logged;
    // Makes finish() work out the views under this share again, now without this participant.
    m_touched[{access.owner, access.name}].insert(name);
    return {};
}

// The type is written to the log with the deletion, because a later fetch has to report it when
// the row is long gone.
Result<void> RecordWrites::delete_row(const ZoneAccess& access, const QString& name, const QString& type) {
    if (auto deleted = run_bound(m_db, "DELETE FROM records WHERE owner = ?1 AND zone = ?2 AND name = ?3",
                                 access.owner, access.name, name);
        !deleted)
        return deleted;
    if (auto logged = log_record(m_db, access.owner, access.name, name, kDeleted, type); !logged)
        return logged;
    // The name leaves the set, as there is no record left to bring up to date, but the zone's key
    // stays, so the zone is still logged as changed.
    m_touched[{access.owner, access.name}].erase(name);
    return {};
}

// Clears the root's reference, then forgets the share's own data. The share's row is still there
// afterwards; remove() deletes it next.
Result<void> RecordWrites::unshare_root(const ZoneAccess& access, const StoredRecord& share) {
    const QString& name = share.record.record_id.name;
    const QString root_name = share.record.share->root_record_name;
    // The condition on share_name leaves a root alone that doesn't point to this share, so the
    // reference to another share is not lost.
    if (auto unlinked = run_bound(m_db,
                                  "UPDATE records SET share_name = NULL "
                                  "WHERE owner = ?1 AND zone = ?2 AND name = ?3 AND share_name = ?4",
                                  access.owner, access.name, root_name, name);
        !unlinked)
        return unlinked;
    // Read right after the update, before another statement on the connection changes the count.
    // Zero means that the root is gone or not linked, and then it has nothing to log.
    if (m_db.changes() > 0) {
        const auto root = load_record(m_db, access.owner, access.name, root_name);
        if (!root)
            return root.error();
        if (root.value()) {
            if (auto logged = log_record(m_db, access.owner, access.name, root_name, kChanged,
                                         root.value()->record.record_type);
                !logged)
                return logged;
            m_touched[{access.owner, access.name}].insert(root_name);
        }
    }
    return forget_share(m_db, access.owner, access.name, name);
}

// Finds out whether the caller can see the record, then what deleting it means: a participant
// leaves a share, an owner ends it, a shared root takes its share along, and anything else just
// goes.
Result<void> RecordWrites::remove(int j) {
    std::optional<CloudError>& error = m_batch.delete_errors[j];
    const CloudRecordID& id = m_op.record_ids_to_delete[j];
    const auto zone = item_zone(m_db, m_user, m_op.scope, id.zone, error);
    if (!zone)
        return zone.error();
    if (!zone.value())
        return {};
    const ZoneAccess& access = *zone.value();
    // The whole record is needed, not just its head, since a share names its root in its contents.
    auto loaded = cloud_name_is_valid(id.name) ? load_record(m_db, access.owner, access.name, id.name)
                                               : Result(std::optional<StoredRecord>());
    if (!loaded)
        return loaded.error();
    const std::optional<StoredRecord>& existing = loaded.value();
    std::optional<int> permission;
    if (existing && access.as_participant()) {
        const auto visible = visible_permission(m_db, access.owner, access.name, m_user, id.name);
        if (!visible)
            return visible.error();
        permission = visible.value();
    }
    // A participant gets the same answer for a record hidden from them as for one that doesn't
    // exist.
    if (!existing || (access.as_participant() && !permission)) {
        error = CloudError::make(CloudErrorCode::unknown_item);
        return {};
    }
    // Every zone the deletions reach gets its views and its database log
    // entry brought up to date, also when nothing in it changes.
    m_touched[{access.owner, access.name}];
    // Comes before the test for write permission, because someone who may only read must still be
    // able to leave.
    if (access.as_participant() && existing->record.is_share())
        return leave_share(access, *existing);
    if (access.as_participant() && permission != kReadWrite) {
        error = CloudError::make(CloudErrorCode::permission_failure);
        return {};
    }
    // The root is released while the share's record is at hand, and the share's row is deleted by
    // the last line.
    if (existing->record.is_share()) {
        if (auto unshared = unshare_root(access, *existing); !unshared)
            return unshared;
    } else if (existing->record.system.share) {
        // A deleted root takes its share along.
        const QString share_name = existing->record.system.share->name;
        // A request may name both root and share. With the root first, the share is gone when its
        // own turn comes and that deletion ends with unknown_item; with the share first, the root
        // has no reference left and is deleted alone.
        const auto share = load_record(m_db, access.owner, access.name, share_name);
        if (!share)
            return share.error();
        if (share.value())
            if (auto deleted = delete_row(access, share_name, cloud_share_record_type); !deleted)
                return deleted;
        if (auto forgotten = forget_share(m_db, access.owner, access.name, share_name); !forgotten)
            return forgotten;
    }
    return delete_row(access, id.name, existing->record.record_type);
}

CloudRecord RecordWrites::saved_record(int i) {
    // Without shares or deletions in the request, each record is what the
    // caller sent with the system fields its save wrote.
    const ZoneAccess& access = *m_saved_in[i];
    // Starts from the caller's record and overwrites the system fields, so fields and type are as
    // sent.
    CloudRecord result = m_op.records_to_save[i];
    result.record_id.zone = access.viewer_zone();
    result.system.change_tag = m_written[i].change_tag;
    result.system.creation_date = Date(m_written[i].created);
    result.system.modification_date = m_now;
    result.system.last_modified_by = m_user;
    // A reference the caller sent along was not stored either, so it is replaced by the one the
    // server has, or by none.
    result.system.share.reset();
    if (m_written[i].share_name)
        result.system.share = CloudRecordID{*m_written[i].share_name, access.viewer_zone()};
    return result;
}

Result<void> RecordWrites::finish() {
    // Shares and deletions can change a record after it was saved in the same request, so then the
    // rows are read again; otherwise the answer is put together from memory, which spares a read
    // for each record.
    const bool read_back = m_batch.reads_back();
    for (int i = 0; i < m_batch.save_count(); ++i) {
        if (m_batch.save_errors[i])
            continue;
        CloudRecord result;
        if (read_back) {
            const ZoneAccess& access = *m_saved_in[i];
            auto stored =
                load_record(m_db, access.owner, access.name, m_op.records_to_save[i].record_id.name);
            if (!stored)
                return stored.error();
            // The same request saved this record and deleted it afterwards. There is nothing to
            // return, so the save is reported as failed.
            if (!stored.value()) {
                m_batch.save_errors[i] = CloudError::make(CloudErrorCode::unknown_item);
                continue;
            }
            result = present(std::move(stored.value()->record), access.viewer_owner);
        } else {
            result = saved_record(i);
        }
        // The record goes into the slot of its save, with the caller's assets put back by the
        // batch.
        m_batch.saved[i] = m_batch.with_caller_assets(i, std::move(result));
    }
    // Done once for each zone after all saves and deletions, so a request with a thousand records
    // in a zone makes one entry for it in the database log.
    for (const auto& [key, changed] : m_touched) {
        if (auto synced = sync_views(m_db, key.first, key.second, changed); !synced)
            return synced;
        if (auto logged = log_zone(m_db, key.first, key.second, kChanged); !logged)
            return logged;
    }
    return {};
}

} // namespace sqlite_cloud

// Checks the batch outside the transaction, writes it inside, and reports afterwards. The limits
// are those in force when the operation was submitted.
void SqliteCloudClient::run(CloudModifyRecordsOperation op) {
    using namespace sqlite_cloud;
    enqueue_signed_in(std::move(op), [user = m_user, limits = m_server->limits(), server = m_server](
                                         const CloudModifyRecordsOperation& op, SqlDatabase& db) {
        cloud_internal::ModifyBatch batch(op);
        // The assets are read whole before the transaction begins, so a
        // slow disk never holds the file's write lock.
        if (auto error = batch.check_limits(limits)) {
            op.finished(error);
            return;
        }
        // Needed beside `written`: an atomic batch that was rolled back because of an item is no
        // failure of the file, yet it changed nothing and must not ring the bell.
        bool committed = false;
        // The function is called where it is written. The transaction object ends with it, so no
        // lock is held while the caller's callbacks run.
        const auto written = [&]() -> Result<void> {
            auto tx = FileTransaction::begin(db, true);
            if (!tx)
                return tx.error();
            // Shares the batch with the steps below, which is how refusals noted by the writes
            // reach fail_atomic_batch() and report().
            RecordWrites writes(db, user, limits, batch);
            for (int i = 0; i < batch.save_count(); ++i)
                if (auto saved = writes.save(i); !saved)
                    return saved;
            for (int j = 0; j < batch.delete_count(); ++j)
                if (auto removed = writes.remove(j); !removed)
                    return removed;
            // Asked after all items were tried, so each has had the chance to note its own error,
            // and before finish(), whose work would be thrown away.
            if (batch.fail_atomic_batch())
                return tx.value().rollback();
            if (auto finished = writes.finish(); !finished)
                return finished;
            if (auto done = tx.value().commit(); !done)
                return done;
            // Set after the commit succeeded; each earlier way out leaves it false.
            committed = true;
            return {};
        }();
        if (!written) {
            // Nothing was written: the transaction rolled back.
            op.finished(cloud_error_of(written.error()));
            return;
        }
        if (committed)
            ring_bell(*server);
        // Comes after the bell. The client's own notification is held until this work returns, so
        // the results still arrive first.
        op.finished(batch.report());
    });
}

// Turns invitations into access. Each share is handled for itself, and one that can't be accepted
// is reported without stopping the others; the bell rings only if an acceptance changed something.
void SqliteCloudClient::run(CloudAcceptSharesOperation op) {
    using namespace sqlite_cloud;
    enqueue_signed_in(std::move(op), [user = m_user, server = m_server](const CloudAcceptSharesOperation& op,
                                                                        SqlDatabase& db) {
        bool wrote = false;
        // Accepts the share `id` for the user; the error they see when they may not.
        auto accept = [&](const CloudRecordID& id) -> Result<CloudResult<CloudRecord>> {
            using Accepted = CloudResult<CloudRecord>;
            const QString owner = id.zone.owner;
            // All three names are checked before one is used in a query; a bad one takes the path
            // of a zone that doesn't exist and ends with unknown_item.
            const bool valid = cloud_name_is_valid(id.name) && cloud_name_is_valid(id.zone.name) &&
                               cloud_name_is_valid(owner);
            const auto zone = valid ? load_zone(db, owner, id.zone.name) : Result(std::optional<ZoneRow>());
            if (!zone)
                return zone.error();
            // A zone purged by its owner still has a row, so the mark must be looked at too.
            const bool reachable = zone.value() && !zone.value()->user_deleted;
            const auto share = reachable ? load_record(db, owner, id.zone.name, id.name)
                                         : Result(std::optional<StoredRecord>());
            if (!share)
                return share.error();
            // A name that belongs to an ordinary record gets the same answer as a missing one.
            if (!share.value() || !share.value()->record.is_share())
                return Accepted(CloudError::make(CloudErrorCode::unknown_item));
            // Only an invited participant (or the owner) may accept.
            std::optional<int> status;
            // Left empty for the owner, who needs no acceptance: nothing is written for them and
            // they just get the share back.
            if (owner != user) {
                auto s = bound(db,
                               "SELECT status FROM participants WHERE owner = ?1 AND zone = ?2 AND "
                               "share_name = ?3 AND user_name = ?4 AND status <> ?5 AND role <> ?6",
                               owner, id.zone.name, id.name, user);
                if (!s)
                    return s.error();
                s.value()->bind_int64(5, kRemoved);
                s.value()->bind_int64(6, kRoleOwner);
                const auto invited = s.value()->step();
                if (!invited)
                    return invited.error();
                if (!invited.value())
                    return Accepted(CloudError::make(CloudErrorCode::permission_failure));
                status = int(s.value()->column_int64(0));
            }
            // Accepting again writes nothing and still succeeds, so a repeated request does no
            // harm. The first time, the status comes before sync_views(), which works out what
            // this user can now see.
            if (status && *status != kAccepted) {
                auto s = bound(db,
                               "UPDATE participants SET status = ?5 WHERE owner = ?1 AND zone = ?2 "
                               "AND share_name = ?3 AND user_name = ?4",
                               owner, id.zone.name, id.name, user);
                if (!s)
                    return s.error();
                s.value()->bind_int64(5, kAccepted);
                if (auto accepted = s.value()->run(); !accepted)
                    return accepted.error();
                if (auto logged =
                        log_record(db, owner, id.zone.name, id.name, kChanged, cloud_share_record_type);
                    !logged)
                    return logged.error();
                if (auto synced = sync_views(db, owner, id.zone.name, {id.name}); !synced)
                    return synced.error();
                // The zone's entry in the database logs is what points clients to it when they
                // next ask for changed zones.
                if (auto logged = log_zone(db, owner, id.zone.name, kChanged); !logged)
                    return logged.error();
                wrote = true;
            }
            // Read again after the update, within the same transaction, so the caller doesn't get
            // the share as it was before. It is known to exist, as it was found above.
            const auto accepted = load_record(db, owner, id.zone.name, id.name);
            if (!accepted)
                return accepted.error();
            return Accepted(present(accepted.value()->record, owner == user ? QString() : owner));
        };
        auto write = [&](cloud_internal::ItemOutcomes& items) -> Result<void> {
            for (const CloudShareMetadata& metadata : op.metadatas) {
                const CloudRecordID& id = metadata.share_record_id;
                auto result = accept(id);
                if (!result)
                    return result.error();
                // The metadata is what the callback gets back to tell the items apart, while the
                // record's id goes into the list of failures.
                items.report(op.share_accepted, metadata, std::move(result).value(), id);
            }
            return {};
        };
        // `wrote` is set inside the transaction but read here, after the commit, so a failed
        // commit rings nothing.
        op.finished(run_items(db, true, write, [&] {
            if (wrote)
                ring_bell(*server);
        }));
    });
}

// Looks up what a share's link leads to, without accepting it: the query just reads, and the
// status tells the caller whether an acceptance is still due.
void SqliteCloudClient::run(CloudFetchShareMetadataOperation op) {
    using namespace sqlite_cloud;
    enqueue_signed_in(std::move(op), [user = m_user](const CloudFetchShareMetadataOperation& op,
                                                     SqlDatabase& db) {
        auto read = [&](cloud_internal::ItemOutcomes& items) -> Result<void> {
            for (const QString& url : op.urls) {
                // Only an invited participant (or the owner) learns anything
                // from a link; everyone else gets unknown item, as for a
                // link that doesn't exist.
                auto found = statement(
                    db, "SELECT s.owner, s.zone, s.name, s.root_name, p.role, p.permission, "
                        "p.status FROM shares s "
                        "JOIN zones z ON z.owner = s.owner AND z.name = s.zone AND z.user_deleted = 0 "
                        "JOIN participants p ON p.owner = s.owner AND p.zone = s.zone "
                        "AND p.share_name = s.name AND p.user_name = ?2 AND p.status <> ?3 "
                        "WHERE s.url = ?1");
                if (!found)
                    return found.error();
                SqlStatement& s = *found.value();
                s.bind_text(1, url);
                s.bind_text(2, user);
                // Someone who left the share, or was removed from it, is treated like someone who
                // was never invited.
                s.bind_int64(3, kRemoved);
                const auto row = s.step();
                if (!row)
                    return row.error();
                // A purged zone, an unknown link and a missing invitation all end here, as the
                // joins find no row. The item is a link and not a record, so the failure carries
                // an empty record id.
                if (!row.value()) {
                    items.report(
                        op.metadata_fetched, url,
                        CloudResult<CloudShareMetadata>(CloudError::make(CloudErrorCode::unknown_item)),
                        CloudRecordID{});
                    continue;
                }
                // Name first, then owner, the other way round from the query's columns.
                const CloudZoneID zone{s.column_text(1), s.column_text(0)};
                CloudShareMetadata m;
                m.share_record_id = CloudRecordID{s.column_text(2), zone};
                m.root_record_id = CloudRecordID{s.column_text(3), zone};
                m.owner_name = zone.owner;
                m.participant_role = CloudParticipantRole(s.column_int64(4));
                m.participant_permission = CloudSharePermission(s.column_int64(5));
                m.participant_status = CloudParticipantStatus(s.column_int64(6));
                m.url = url;
                items.report(op.metadata_fetched, url, CloudResult<CloudShareMetadata>(m), CloudRecordID{});
            }
            return {};
        };
        op.finished(run_items(db, false, read, [] {}));
    });
}

// Finds records of one type in one zone that match all filters. The database narrows them down by
// type and visibility, the filters run here on the loaded records, and the matches are reported
// after the transaction in the order of their names.
void SqliteCloudClient::run(CloudQueryOperation op) {
    using namespace sqlite_cloud;
    enqueue_signed_in(std::move(op), [user = m_user, limits = m_server->limits(),
                                      folder = m_server->asset_folder()](const CloudQueryOperation& op,
                                                                         SqlDatabase& db) {
        std::vector<std::function<void()>> calls;
        std::optional<CloudError> error;
        // Checked before the transaction, so a malformed query costs no access to the zone.
        if (!cloud_internal::query_is_valid(op)) {
            op.finished(CloudError::make(CloudErrorCode::invalid_arguments));
            return;
        }
        const auto read = in_transaction(db, false, [&]() -> Result<void> {
            const auto zone = item_zone(db, user, op.scope, op.zone, error);
            if (!zone)
                return zone.error();
            if (!zone.value())
                return {};
            const ZoneAccess& access = *zone.value();
            // The names are gathered first and the statement ends with the block, so that the
            // records are loaded without a listing still open, and one by one up to the limit.
            std::vector<QString> names;
            {
                // A participant's candidates are the records shared with them.
                auto s =
                    access.as_participant()
                        ? statement(db, "SELECT r.name FROM records r JOIN visible v ON v.owner = r.owner "
                                        "AND v.zone = r.zone AND v.name = r.name AND v.viewer = ?4 "
                                        "WHERE r.owner = ?1 AND r.zone = ?2 AND r.type = ?3 ORDER BY r.name")
                        : statement(db, "SELECT name FROM records WHERE owner = ?1 AND zone = ?2 AND "
                                        "type = ?3 ORDER BY name");
                if (!s)
                    return s.error();
                s.value()->bind_text(1, access.owner);
                s.value()->bind_text(2, access.name);
                s.value()->bind_text(3, op.record_type);
                if (access.as_participant())
                    s.value()->bind_text(4, user);
                if (auto listed =
                        each_row(*s.value(), [&](SqlStatement& r) { names.push_back(r.column_text(0)); });
                    !listed)
                    return listed;
            }
            const int limit = cloud_internal::query_limit(op, limits.max_fetch_records);
            int count = 0;
            for (const QString& name : names) {
                // The limit counts matches, not candidates. With a limit of 2 and records a, b, c
                // and d of which b doesn't match, a and c are reported and d is not even loaded.
                if (count >= limit)
                    break;
                auto stored = load_record(db, access.owner, access.name, name);
                if (!stored)
                    return stored.error();
                if (!stored.value())
                    continue;
                // Done before the filters, so they judge the record in the form the caller will
                // get.
                CloudRecord record = present(std::move(stored.value()->record), access.viewer_owner);
                // Without filters all_of is true, and every record of the type matches.
                if (!std::all_of(op.filters.cbegin(), op.filters.cend(),
                                 [&](const CloudQueryFilter& f) { return f.matches(record); }))
                    continue;
                ++count;
                // Copied first, because the record is moved into the call on the next line.
                const CloudRecordID id = record.record_id;
                calls.push_back(deliver_record(folder, id, std::move(record),
                                               std::move(stored.value()->assets), op.record_matched));
            }
            return {};
        });
        if (!read)
            error = cloud_error_of(read.error());
        // Matches found before the failure are dropped, so the caller gets either the error or the
        // results, not some of both.
        if (error)
            calls.clear();
        run_calls(calls);
        op.finished(error);
    });
}

} // namespace plat
