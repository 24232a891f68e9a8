// Fair baseline: bare libpq reads and writes the same rows and asset bytes in the same batches.
// The PostgreSQL backend on the fetch and modify of the other backends'
// benches: a zone fetch of 10,000 changed records (in batches, following
// more-coming) and a modify of 50 records with a 1 MB asset each, through a
// container; and how long a notification takes to reach a listener after
// another client's commit. Baselines in the same run, on the same throwaway
// cluster (tests/Platform/Cloud/PostgresCluster.h): the same rows selected
// from and inserted into a plain table with plain parameterised statements
// through libpq. The aim is at most twice the baseline, and a notification
// within a second. The fetch's baseline is measured three times: reading
// each batch in one result, as the backend reads; row by row (libpq's
// single-row mode, which the backend used before); and, in one result per
// batch, rows that also carry the system columns every fetched record has
// (type, change tag, dates, last writer, change number).
#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Cloud/PostgresCloudServer.h"

#include "tests/Platform/Cloud/PostgresCluster.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>

namespace {

using namespace plat;
using cloud_test::PostgresCluster;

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

// A fresh database of the cluster with a container of one user.
struct Backend {
    PostgresCluster* cluster = nullptr;
    QString database;
    std::shared_ptr<CloudContainer> container;

    bool open(benchmark::State& state) {
        QString why;
        cluster = PostgresCluster::shared(&why);
        if (!cluster) {
            state.SkipWithError(why.toStdString().c_str());
            return false;
        }
        database = cluster->new_database();
        container = CloudContainer::make("com.larkspan.bench",
                                         PostgresCloudClient::make(cluster->user(database, "user-ada")));
        std::promise<std::optional<CloudError>> zone;
        CloudModifyZonesOperation op;
        op.zones_to_save = {kNotes};
        op.finished = [&zone](std::optional<CloudError> e) { zone.set_value(e); };
        container->add(std::move(op));
        if (zone.get_future().get()) {
            state.SkipWithError("the zone could not be created");
            return false;
        }
        return true;
    }
    ~Backend() {
        container.reset();
        if (cluster && !database.isEmpty())
            cluster->drop_database(database);
    }
};

// A plain libpq connection of the cluster's administrator, with a plain
// table of the same rows.
struct Bare {
    PostgresCluster* cluster = nullptr;
    QString database;
    PGconn* conn = nullptr;

    bool open(benchmark::State& state) {
        QString why;
        cluster = PostgresCluster::shared(&why);
        if (!cluster) {
            state.SkipWithError(why.toStdString().c_str());
            return false;
        }
        database = cluster->new_database();
        const PostgresSettings s = cluster->admin(database);
        const QByteArray host = s.host.toUtf8(), port = QByteArray::number(s.port), db = s.database.toUtf8(),
                         user = s.user.toUtf8(), password = s.password.toUtf8();
        const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
        const char* values[] = {host.constData(), port.constData(),     db.constData(),
                                user.constData(), password.constData(), nullptr};
        conn = PQconnectdbParams(keys, values, 0);
        if (PQstatus(conn) != CONNECTION_OK ||
            !exec("CREATE TABLE notes (name text PRIMARY KEY, title text, "
                  "snippet text, labels text, version bigint, document bytea)")) {
            state.SkipWithError("the plain table could not be made");
            return false;
        }
        return true;
    }
    bool exec(const char* sql) {
        PGresult* r = PQexec(conn, sql);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        PQclear(r);
        return ok;
    }
    // A statement with text parameters and one optional binary parameter
    // last; the rows in binary form (the caller clears them).
    PGresult* exec(const char* sql, const std::vector<QByteArray>& text, const QByteArray* binary = nullptr) {
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (const QByteArray& t : text) {
            values.push_back(t.constData());
            lengths.push_back(int(t.size()));
            formats.push_back(0);
        }
        if (binary) {
            values.push_back(binary->constData());
            lengths.push_back(int(binary->size()));
            formats.push_back(1);
        }
        return PQexecParams(conn, sql, int(values.size()), nullptr, values.data(), lengths.data(),
                            formats.data(), 1);
    }
    ~Bare() {
        PQfinish(conn);
        if (cluster && !database.isEmpty())
            cluster->drop_database(database);
    }
};

void BM_PostgresZoneFetch10k(benchmark::State& state) {
    Backend backend;
    if (!backend.open(state))
        return;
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
BENCHMARK(BM_PostgresZoneFetch10k)->UseRealTime()->Unit(benchmark::kMillisecond);

// The 10,000 rows of the fetch baselines in a plain table.
bool insert_bare_rows(Bare& bare) {
    bool ok = bare.exec("BEGIN");
    for (int i = 0; ok && i < kFetchRecords; ++i) {
        const CloudRecord r = make_note(i);
        PGresult* res = bare.exec("INSERT INTO notes VALUES ($1, $2, $3, $4, $5, NULL)",
                                  {r.record_id.name.toUtf8(), r.get<QString>("title")->toUtf8(),
                                   r.get<QString>("snippet")->toUtf8(),
                                   r.get<QStringList>("labels")->join('\n').toUtf8(), "1"});
        ok = PQresultStatus(res) == PGRES_COMMAND_OK;
        PQclear(res);
    }
    return ok && bare.exec("COMMIT");
}

// Selects the rows 400 at a time and makes a record of each; in one result
// per batch, as the backend reads, or row by row (libpq's single-row mode).
int bare_select_all(Bare& bare, bool single_row) {
    int received = 0;
    QString after;
    for (;;) {
        const char* sql = "SELECT name, title, snippet, labels, version FROM notes WHERE name > $1 "
                          "ORDER BY name LIMIT 400";
        int rows = 0;
        auto decode = [&](PGresult* res, int row) {
            auto text = [&](int col) {
                return QString::fromUtf8(PQgetvalue(res, row, col), PQgetlength(res, row, col));
            };
            CloudRecord r(QStringLiteral("Note"), CloudRecordID{text(0), kNotes});
            r.set("title", CloudValue(text(1)));
            r.set("snippet", CloudValue(text(2)));
            r.set("labels", CloudValue(text(3).split('\n')));
            r.set("version", CloudValue(qint64(1)));
            after = r.record_id.name;
            benchmark::DoNotOptimize(r);
            ++rows;
        };
        const QByteArray from = after.toUtf8();
        if (single_row) {
            const char* values[] = {from.constData()};
            if (!PQsendQueryParams(bare.conn, sql, 1, nullptr, values, nullptr, nullptr, 1))
                return -1;
            PQsetSingleRowMode(bare.conn);
            bool failed = false;
            while (PGresult* res = PQgetResult(bare.conn)) {
                if (PQresultStatus(res) == PGRES_SINGLE_TUPLE)
                    decode(res, 0);
                else if (PQresultStatus(res) != PGRES_TUPLES_OK)
                    failed = true;
                PQclear(res);
            }
            if (failed)
                return -1;
        } else {
            PGresult* res = bare.exec(sql, {from});
            const int n = PQresultStatus(res) == PGRES_TUPLES_OK ? PQntuples(res) : 0;
            for (int row = 0; row < n; ++row)
                decode(res, row);
            PQclear(res);
        }
        received += rows;
        if (rows < 400)
            return received;
    }
}

// Baseline: selecting the 10,000 rows, 400 at a time.
void BM_BarePostgresSelect10k(benchmark::State& state) {
    Bare bare;
    if (!bare.open(state))
        return;
    if (!insert_bare_rows(bare)) {
        state.SkipWithError("the rows could not be inserted");
        return;
    }
    for (auto _ : state) {
        if (bare_select_all(bare, false) != kFetchRecords)
            state.SkipWithError("not every row arrived");
    }
    state.SetItemsProcessed(state.iterations() * kFetchRecords);
}
BENCHMARK(BM_BarePostgresSelect10k)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same baseline reading row by row: libpq then holds one row at a time
// instead of a whole batch, and makes a result of each.
void BM_BarePostgresSelect10kRowByRow(benchmark::State& state) {
    Bare bare;
    if (!bare.open(state))
        return;
    if (!insert_bare_rows(bare)) {
        state.SkipWithError("the rows could not be inserted");
        return;
    }
    for (auto _ : state) {
        if (bare_select_all(bare, true) != kFetchRecords)
            state.SkipWithError("not every row arrived");
    }
    state.SetItemsProcessed(state.iterations() * kFetchRecords);
}
BENCHMARK(BM_BarePostgresSelect10kRowByRow)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same rows with the columns every fetched record carries besides its
// fields (type, change tag, creation and modification dates, last writer)
// and the change number a fetch orders by and ends its token with.
bool insert_full_rows(Bare& bare) {
    bool ok = bare.exec("CREATE TABLE full_notes (seq bigint PRIMARY KEY, name text, type text, "
                        "change_tag text, created float8, modified float8, modified_by text, "
                        "title text, snippet text, labels text, version bigint)") &&
              bare.exec("BEGIN");
    for (int i = 0; ok && i < kFetchRecords; ++i) {
        const CloudRecord r = make_note(i);
        PGresult* res =
            bare.exec("INSERT INTO full_notes VALUES ($1, $2, 'Note', $3, 1700000000.25, 1700000000.5, "
                      "'user-ada', $4, $5, $6, 1)",
                      {QByteArray::number(i + 1), r.record_id.name.toUtf8(), QByteArray::number(100000 + i),
                       r.get<QString>("title")->toUtf8(), r.get<QString>("snippet")->toUtf8(),
                       r.get<QStringList>("labels")->join('\n').toUtf8()});
        ok = PQresultStatus(res) == PGRES_COMMAND_OK;
        PQclear(res);
    }
    return ok && bare.exec("COMMIT");
}

// Selects those rows 400 at a time in the order of their change numbers,
// each batch in one result, and makes a record of each with its system
// fields.
int full_select_all(Bare& bare) {
    auto number = [](const char* p) {
        quint64 v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | quint8(p[i]);
        return v;
    };
    auto real = [&](const char* p) {
        const quint64 bits = number(p);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    };
    int received = 0;
    qint64 after = 0;
    for (;;) {
        PGresult* res =
            bare.exec("SELECT seq, name, type, change_tag, created, modified, modified_by, title, "
                      "snippet, labels, version FROM full_notes WHERE seq > $1 ORDER BY seq "
                      "LIMIT 400",
                      {QByteArray::number(after)});
        const int n = PQresultStatus(res) == PGRES_TUPLES_OK ? PQntuples(res) : 0;
        for (int row = 0; row < n; ++row) {
            auto text = [&](int col) {
                return QString::fromUtf8(PQgetvalue(res, row, col), PQgetlength(res, row, col));
            };
            CloudRecord r(text(2), CloudRecordID{text(1), kNotes});
            r.system.change_tag = text(3);
            r.system.creation_date = Date(real(PQgetvalue(res, row, 4)));
            r.system.modification_date = Date(real(PQgetvalue(res, row, 5)));
            r.system.last_modified_by = text(6);
            r.set("title", CloudValue(text(7)));
            r.set("snippet", CloudValue(text(8)));
            r.set("labels", CloudValue(text(9).split('\n')));
            r.set("version", CloudValue(qint64(number(PQgetvalue(res, row, 10)))));
            after = qint64(number(PQgetvalue(res, row, 0)));
            benchmark::DoNotOptimize(r);
        }
        PQclear(res);
        received += n;
        if (n < 400)
            return received;
    }
}

// Baseline: the 10,000 rows with their system columns, 400 at a time.
void BM_BarePostgresSelect10kWithSystemColumns(benchmark::State& state) {
    Bare bare;
    if (!bare.open(state))
        return;
    if (!insert_full_rows(bare)) {
        state.SkipWithError("the rows could not be inserted");
        return;
    }
    for (auto _ : state) {
        if (full_select_all(bare) != kFetchRecords)
            state.SkipWithError("not every row arrived");
    }
    state.SetItemsProcessed(state.iterations() * kFetchRecords);
}
BENCHMARK(BM_BarePostgresSelect10kWithSystemColumns)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PostgresModify50x1MB(benchmark::State& state) {
    Backend backend;
    if (!backend.open(state))
        return;
    QTemporaryDir dir;
    QList<CloudRecord> records;
    for (int i = 0; i < kModifyRecords; ++i) {
        const QString path = dir.filePath(QString::number(i));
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
BENCHMARK(BM_PostgresModify50x1MB)->UseRealTime()->Unit(benchmark::kMillisecond);

// Baseline: the same 50 rows with their asset bytes read from the files and
// written in one transaction.
void BM_BarePostgresInsert50x1MB(benchmark::State& state) {
    Bare bare;
    if (!bare.open(state))
        return;
    QTemporaryDir dir;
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
        bool ok = bare.exec("BEGIN");
        for (int i = 0; ok && i < kModifyRecords; ++i) {
            QFile f(paths[i]);
            if (!f.open(QIODevice::ReadOnly)) {
                ok = false;
                break;
            }
            const QByteArray document = f.readAll();
            const CloudRecord r = make_note(i);
            PGresult* res = bare.exec(
                "INSERT INTO notes VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (name) DO "
                "UPDATE SET title = EXCLUDED.title, snippet = EXCLUDED.snippet, labels = "
                "EXCLUDED.labels, version = EXCLUDED.version, document = EXCLUDED.document",
                {r.record_id.name.toUtf8(), r.get<QString>("title")->toUtf8(),
                 r.get<QString>("snippet")->toUtf8(), r.get<QStringList>("labels")->join('\n').toUtf8(), "1"},
                &document);
            ok = PQresultStatus(res) == PGRES_COMMAND_OK;
            PQclear(res);
        }
        if (!ok || !bare.exec("COMMIT")) {
            state.SkipWithError("the rows could not be written");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kModifyRecords * kAssetBytes);
}
BENCHMARK(BM_BarePostgresInsert50x1MB)->UseRealTime()->Unit(benchmark::kMillisecond);

// Another client's modify, until the listener has heard of it (aim: < 1 s).
void BM_PostgresNotificationLatency(benchmark::State& state) {
    Backend backend;
    if (!backend.open(state))
        return;
    std::mutex mutex;
    std::condition_variable cv;
    int heard = 0;
    backend.container->set_notification_handler([&](const CloudNotification& n) {
        if (!n.subscription_id)
            return; // the listener's own, after it connected
        std::lock_guard lock(mutex);
        ++heard;
        cv.notify_all();
    });
    {
        std::promise<std::optional<CloudError>> done;
        CloudModifySubscriptionsOperation op;
        op.subscriptions_to_save = {{"larkspan-notes-zone", CloudSubscription::Kind::zone, kNotes}};
        op.finished = [&done](std::optional<CloudError> e) { done.set_value(e); };
        backend.container->add(std::move(op));
        if (done.get_future().get()) {
            state.SkipWithError("the subscription could not be saved");
            return;
        }
    }
    auto writer = CloudContainer::make(
        "com.larkspan.bench", PostgresCloudClient::make(backend.cluster->user(backend.database, "user-ada")));
    QList<CloudRecord> record{make_note(0)};
    for (auto _ : state) {
        int before;
        {
            std::lock_guard lock(mutex);
            before = heard;
        }
        QList<CloudRecord> saved;
        if (run_modify(*writer, record, &saved) || saved.size() != 1) {
            state.SkipWithError("the modify failed");
            return;
        }
        record = saved;
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return heard > before; })) {
            state.SkipWithError("no notification within 5 s");
            return;
        }
    }
    backend.container->set_notification_handler({});
}
BENCHMARK(BM_PostgresNotificationLatency)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
