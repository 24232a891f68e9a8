// Fair baseline: bare SQLite reads (the change log joined to the records, every column the
// backend reads) and writes the same rows and asset bytes in the same batches.
// The SQLite file backend on the fetch and modify of the in-memory bench: a
// zone fetch of 10,000 changed records (in batches, following more-coming)
// and a modify of 50 records with a 1 MB asset each, through a container.
// Baselines in the same run: the same rows inserted into and selected from
// plain tables of a file with the same settings (WAL, synchronous FULL, the
// clients' page cache). The fetch's baseline reads what the backend reads
// for each change: the log's entry (name, type, sequence, kind) and its
// record's row found by row number (type, change tag, dates, last writer,
// the fields, asset size, share), the fields as plain columns.
// The aim is at most twice the baseline. CPU times are the whole process's:
// the backend works on its client's queue while the caller waits, so the
// calling thread's own time says nothing. Each runs a while before it is
// measured: otherwise whichever runs first in the process pays for the
// allocator's warming up to buffers of megabytes.
#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Cloud/SqliteCloudServer.h"
#include "Platform/Store/SqlDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace plat;

const CloudZoneID kNotes{QStringLiteral("Notes"), cloud_current_user_owner};
constexpr int kFetchRecords = 10'000;
constexpr int kModifyRecords = 50;
constexpr qsizetype kAssetBytes = 1024 * 1024;

CloudRecord make_note(int i) {
    CloudRecord r(QStringLiteral("Note"), CloudRecordID{QStringLiteral("note-%1").arg(i), kNotes});
    r.set("title", CloudValue(QStringLiteral("Title of note %1").arg(i)));
    r.set("snippet", CloudValue(QString(200, QChar('a' + i % 26))));
    r.set("labels", CloudValue(QStringList{"work", "home"}));
    r.set("version", CloudValue(qint64(1)));
    return r;
}

std::optional<CloudError> run_modify(CloudContainer& container, QList<CloudRecord> records,
                                     QList<CloudRecord>* saved = nullptr) {
    std::promise<std::optional<CloudError>> done;
    CloudModifyRecordsOperation op;
    op.records_to_save = std::move(records);
    op.record_saved = [saved](const CloudRecordID&, const CloudResult<CloudRecord>& r) {
        if (saved && r.ok())
            saved->append(r.value());
    };
    op.finished = [&done](std::optional<CloudError> e) { done.set_value(std::move(e)); };
    container.add(std::move(op));
    return done.get_future().get();
}

struct Backend {
    QTemporaryDir dir;
    std::shared_ptr<SqliteCloudServer> server;
    std::shared_ptr<CloudContainer> container;

    ~Backend() {
        container.reset();
        server.reset();
        // The server's last reference can go on one of its own threads, whose
        // closing of the file takes the file's log away while the folder is
        // being removed: that removal then fails and left the folder behind.
        // It is tried again until the closing is over.
        dir.setAutoRemove(false);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!QDir(dir.path()).removeRecursively() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
    }

    bool open() {
        auto opened = SqliteCloudServer::open(dir.filePath("cloud.db"));
        if (!opened)
            return false;
        server = opened.value();
        container = CloudContainer::make("com.larkspan.bench", server->connect("user-ada"));
        std::promise<std::optional<CloudError>> zone;
        CloudModifyZonesOperation op;
        op.zones_to_save = {kNotes};
        op.finished = [&zone](std::optional<CloudError> e) { zone.set_value(e); };
        container->add(std::move(op));
        return !zone.get_future().get();
    }
};

void BM_SqliteZoneFetch10k(benchmark::State& state) {
    Backend backend;
    if (!backend.open()) {
        state.SkipWithError("the file could not be opened");
        return;
    }
    for (int start = 0; start < kFetchRecords; start += 400) {
        QList<CloudRecord> batch;
        for (int i = start; i < start + 400; ++i)
            batch.append(make_note(i));
        if (run_modify(*backend.container, batch)) {
            state.SkipWithError("the records could not be saved");
            return;
        }
    }
    for (auto _ : state) {
        std::optional<CloudChangeToken> token;
        int received = 0;
        for (;;) {
            std::promise<std::optional<CloudZoneFetchEnd>> done;
            CloudFetchZoneChangesOperation op;
            op.tokens.insert(kNotes, token);
            op.record_changed = [&received](const CloudRecordID&, const CloudResult<CloudRecord>& r) {
                received += r.ok() ? 1 : 0;
            };
            auto end = std::make_shared<std::optional<CloudZoneFetchEnd>>();
            op.zone_finished = [end](const CloudZoneID&, const CloudResult<CloudZoneFetchEnd>& r) {
                if (r.ok())
                    *end = r.value();
            };
            op.finished = [&done, end](std::optional<CloudError>) { done.set_value(*end); };
            backend.container->add(std::move(op));
            const auto batch_end = done.get_future().get();
            if (!batch_end || !batch_end->more_coming)
                break;
            token = batch_end->token;
        }
        if (received != kFetchRecords)
            state.SkipWithError("not every record arrived");
    }
    state.SetItemsProcessed(state.iterations() * kFetchRecords);
}
BENCHMARK(BM_SqliteZoneFetch10k)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinWarmUpTime(0.5)
    ->Unit(benchmark::kMillisecond);

// Plain tables of the same rows in a file with the same settings: the
// records, and the change log that names each one's row.
bool open_bare(SqlDatabase& db, const QString& path) {
    return db.open(path, SqlDatabase::Mode::ReadWriteCreate).ok() &&
           db.exec("PRAGMA journal_mode = WAL").ok() && db.exec("PRAGMA synchronous = FULL").ok() &&
           db.exec(SqliteCloudServer::cache_size_pragma).ok() &&
           db.exec("CREATE TABLE IF NOT EXISTS notes (name TEXT PRIMARY KEY, type TEXT, change_tag TEXT, "
                   "created REAL, modified REAL, modified_by TEXT, title TEXT, snippet TEXT, labels TEXT, "
                   "version INTEGER, asset_bytes INTEGER, share_name TEXT, document BLOB)")
               .ok() &&
           db.exec("CREATE TABLE IF NOT EXISTS log (seq INTEGER PRIMARY KEY, name TEXT, type TEXT, "
                   "kind TEXT, rid INTEGER)")
               .ok();
}

// Baseline: selecting the 10,000 changes with their rows, 400 at a time.
void BM_BareSqliteSelect10k(benchmark::State& state) {
    QTemporaryDir dir;
    SqlDatabase db;
    if (!open_bare(db, dir.filePath("bare.db")) || !db.exec("BEGIN").ok()) {
        state.SkipWithError("the file could not be opened");
        return;
    }
    {
        auto insert = db.prepare("INSERT INTO notes (name, type, change_tag, created, modified, modified_by, "
                                 "title, snippet, labels, version, asset_bytes) "
                                 "VALUES (?1, 'Note', ?2, ?3, ?3, 'user-ada', ?4, ?5, ?6, 1, 0)");
        auto log = db.prepare("INSERT INTO log (name, type, kind, rid) "
                              "VALUES (?1, 'Note', 'changed', last_insert_rowid())");
        for (int i = 0; insert && log && i < kFetchRecords; ++i) {
            const CloudRecord r = make_note(i);
            insert.value().bind_text(1, r.record_id.name);
            insert.value().bind_text(2, QString::number(i + 1));
            insert.value().bind_double(3, 1.7e9 + i);
            insert.value().bind_text(4, *r.get<QString>("title"));
            insert.value().bind_text(5, *r.get<QString>("snippet"));
            insert.value().bind_text(6, r.get<QStringList>("labels")->join('\n'));
            log.value().bind_text(1, r.record_id.name);
            if (!insert.value().run().ok() || !log.value().run().ok())
                break;
            insert.value().reset();
            log.value().reset();
        }
    }
    if (!db.exec("COMMIT").ok()) {
        state.SkipWithError("the rows could not be inserted");
        return;
    }
    for (auto _ : state) {
        int received = 0;
        qint64 after = 0;
        for (;;) {
            auto select = db.cached(
                "SELECT l.name, l.type, l.seq, l.kind = 'changed', r.type, r.change_tag, r.created, "
                "r.modified, r.modified_by, r.title, r.snippet, r.labels, r.version, r.asset_bytes, "
                "r.share_name, r.rowid IS NOT NULL FROM log l LEFT JOIN notes r ON r.rowid = l.rid "
                "WHERE l.seq > ?1 ORDER BY l.seq LIMIT 400");
            if (!select)
                break;
            SqlStatement& s = *select.value();
            s.bind_int64(1, after);
            int batch = 0;
            while (s.step().value_or(false)) {
                // Texts as the file keeps them (UTF-8), as the backend reads them.
                auto text = [&s](int column) { return QString::fromUtf8(s.column_bytes(column)); };
                after = s.column_int64(2);
                ++batch;
                if (s.column_int64(3) == 0 || s.column_int64(15) == 0)
                    continue;
                CloudRecord r(text(4), CloudRecordID{text(0), kNotes});
                r.system.change_tag = text(5);
                r.system.creation_date = Date(s.column_double(6));
                r.system.modification_date = Date(s.column_double(7));
                r.system.last_modified_by = text(8);
                r.set("title", CloudValue(text(9)));
                r.set("snippet", CloudValue(text(10)));
                r.set("labels", CloudValue(text(11).split('\n')));
                r.set("version", CloudValue(qint64(s.column_int64(12))));
                benchmark::DoNotOptimize(s.column_int64(13));
                if (!s.column_is_null(14))
                    r.system.share = CloudRecordID{text(14), kNotes};
                benchmark::DoNotOptimize(r);
                ++received;
            }
            if (batch < 400)
                break;
        }
        if (received != kFetchRecords)
            state.SkipWithError("not every row arrived");
    }
    state.SetItemsProcessed(state.iterations() * kFetchRecords);
}
BENCHMARK(BM_BareSqliteSelect10k)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinWarmUpTime(0.5)
    ->Unit(benchmark::kMillisecond);

void BM_SqliteModify50x1MB(benchmark::State& state) {
    Backend backend;
    if (!backend.open()) {
        state.SkipWithError("the file could not be opened");
        return;
    }
    QList<CloudRecord> records;
    for (int i = 0; i < kModifyRecords; ++i) {
        const QString path = backend.dir.filePath(QString::number(i));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(QByteArray(kAssetBytes, char('a' + i % 26))) != kAssetBytes) {
            state.SkipWithError("the asset files could not be written");
            return;
        }
        CloudRecord r = make_note(i);
        r.set("document", CloudValue(CloudAsset{path, 0}));
        records.append(r);
    }
    for (auto _ : state) {
        QList<CloudRecord> saved;
        if (run_modify(*backend.container, records, &saved) || saved.size() != kModifyRecords) {
            state.SkipWithError("the modify failed");
            return;
        }
        records = saved; // the next round updates them (assets keep their files)
    }
    state.SetBytesProcessed(state.iterations() * kModifyRecords * kAssetBytes);
}
BENCHMARK(BM_SqliteModify50x1MB)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinWarmUpTime(1)
    ->Unit(benchmark::kMillisecond);

// Baseline: the same 50 rows with their asset bytes read from the files and
// written in one transaction.
void BM_BareSqliteInsert50x1MB(benchmark::State& state) {
    QTemporaryDir dir;
    SqlDatabase db;
    if (!open_bare(db, dir.filePath("bare.db"))) {
        state.SkipWithError("the file could not be opened");
        return;
    }
    QStringList paths;
    for (int i = 0; i < kModifyRecords; ++i) {
        paths << dir.filePath(QString::number(i));
        QFile f(paths.back());
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(QByteArray(kAssetBytes, char('a' + i % 26))) != kAssetBytes) {
            state.SkipWithError("the asset files could not be written");
            return;
        }
    }
    for (auto _ : state) {
        bool ok = db.exec("BEGIN IMMEDIATE").ok();
        for (int i = 0; ok && i < kModifyRecords; ++i) {
            QFile f(paths[i]);
            if (!f.open(QIODevice::ReadOnly)) {
                ok = false;
                break;
            }
            const CloudRecord r = make_note(i);
            auto insert =
                db.cached("INSERT OR REPLACE INTO notes (name, title, snippet, labels, version, document) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
            ok = insert.ok();
            if (!ok)
                break;
            insert.value()->bind_text(1, r.record_id.name);
            insert.value()->bind_text(2, *r.get<QString>("title"));
            insert.value()->bind_text(3, *r.get<QString>("snippet"));
            insert.value()->bind_text(4, r.get<QStringList>("labels")->join('\n'));
            insert.value()->bind_int64(5, 1);
            ok = insert.value()->bind(6, Value(f.readAll())).ok() && insert.value()->run().ok();
        }
        if (!ok || !db.exec("COMMIT").ok()) {
            state.SkipWithError("the rows could not be written");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kModifyRecords * kAssetBytes);
}
BENCHMARK(BM_BareSqliteInsert50x1MB)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinWarmUpTime(1)
    ->Unit(benchmark::kMillisecond);

// How long a client waits on the bell: another profile of the same file
// (a server object of its own, as in another process) saves a record; the
// time until this client's subscription hears it. The aim is well under 1 s.
void BM_SqliteBellLatency(benchmark::State& state) {
    Backend listener;
    if (!listener.open()) {
        state.SkipWithError("the file could not be opened");
        return;
    }
    auto other_server = SqliteCloudServer::open(listener.dir.filePath("cloud.db"));
    if (!other_server) {
        state.SkipWithError("the second profile could not open the file");
        return;
    }
    auto writer = CloudContainer::make("com.larkspan.bench", other_server.value()->connect("user-ada"));
    struct Heard {
        std::mutex lock;
        std::condition_variable changed;
        int count = 0;
    };
    auto heard = std::make_shared<Heard>();
    listener.container->set_notification_handler([heard](const CloudNotification& n) {
        if (n.subscription_id != std::optional<QString>("larkspan-notes-zone"))
            return;
        std::lock_guard guard(heard->lock);
        ++heard->count;
        heard->changed.notify_all();
    });
    std::promise<std::optional<CloudError>> subscribed;
    CloudModifySubscriptionsOperation sub;
    sub.subscriptions_to_save = {
        CloudSubscription{"larkspan-notes-zone", CloudSubscription::Kind::zone, kNotes}};
    sub.finished = [&subscribed](std::optional<CloudError> e) { subscribed.set_value(e); };
    listener.container->add(std::move(sub));
    if (subscribed.get_future().get()) {
        state.SkipWithError("the subscription failed");
        return;
    }
    QList<CloudRecord> records{make_note(0)};
    for (auto _ : state) {
        int before;
        {
            std::lock_guard guard(heard->lock);
            before = heard->count;
        }
        QList<CloudRecord> saved;
        if (run_modify(*writer, records, &saved) || saved.size() != 1) {
            state.SkipWithError("the save failed");
            return;
        }
        records = saved;
        std::unique_lock guard(heard->lock);
        if (!heard->changed.wait_for(guard, std::chrono::seconds(10),
                                     [&] { return heard->count > before; })) {
            state.SkipWithError("the listener heard nothing within 10 s");
            return;
        }
    }
}
BENCHMARK(BM_SqliteBellLatency)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace

BENCHMARK_MAIN();
