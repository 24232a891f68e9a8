// Baseline (same bytes): copying the fetched and modified records in memory.
//
// The in-memory cloud server is the floor every backend is measured against:
// a zone fetch of 10,000 changed records (in batches, following more-coming)
// and a modify of 50 records with a 1 MB asset each, through a container.
// Baselines in the same run: copying the same bytes in memory.
#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Cloud/MemoryCloudServer.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <future>

namespace {

using namespace plat;

// The zone creation, the record IDs and the fetch tokens all use this one ID, so the fetch reads
// the zone the records were saved into.
const CloudZoneID kNotes{QStringLiteral("Notes"), cloud_current_user_owner};
constexpr int kFetchRecords = 10'000;
constexpr int kModifyRecords = 50;
constexpr qsizetype kAssetBytes = 1024 * 1024;

// The index alone decides the content, so IDs are distinct within a run and both sides of the
// fetch comparison hold equal records. The snippet letter wraps after 26: note 27 gets 200 times
// "b".
CloudRecord make_note(int i) {
    CloudRecord r(QStringLiteral("Note"), CloudRecordID{QStringLiteral("note-%1").arg(i), kNotes});
    r.set("title", CloudValue(QStringLiteral("Title of note %1").arg(i)));
    r.set("snippet", CloudValue(QString(200, QChar('a' + i % 26))));
    r.set("labels", CloudValue(QStringList{"work", "home"}));
    r.set("version", CloudValue(qint64(1)));
    return r;
}

// Turns the callback-style operation into a blocking call. The result is an error or nothing, so a
// true result means failure. Records are appended to `saved`, which is not cleared first.
std::optional<CloudError> run_modify(CloudContainer& container, QList<CloudRecord> records,
                                     QList<CloudRecord>* saved = nullptr) {
    std::promise<std::optional<CloudError>> done;
    CloudModifyRecordsOperation op;
    op.records_to_save = std::move(records);
    // A record that fails on its own is left out here without a word; a caller that cares has to
    // compare the size of `saved` with what it sent.
    op.record_saved = [saved](const CloudRecordID&, const CloudResult<CloudRecord>& r) {
        if (saved && r.ok())
            saved->append(r.value());
    };
    // Capturing `done` by reference works because the function waits below until this callback has
    // set it.
    op.finished = [&done](std::optional<CloudError> e) { done.set_value(std::move(e)); };
    container.add(std::move(op));
    return done.get_future().get();
}

void BM_MemoryZoneFetch10k(benchmark::State& state) {
    auto server = MemoryCloudServer::make();
    auto container = CloudContainer::make("com.larkspan.bench", server->connect("user-ada"));
    {
        std::promise<void> zone;
        CloudModifyZonesOperation op;
        op.zones_to_save = {kNotes};
        op.finished = [&zone](std::optional<CloudError>) { zone.set_value(); };
        container->add(std::move(op));
        // Waits so that the zone request has finished before the first records are sent to it.
        zone.get_future().get();
    }
    // 25 full batches of 400. The inner loop does not stop at kFetchRecords, so that constant must
    // stay a multiple of 400: 10,100 would store 10,400 records and the count check after the
    // fetch would fail.
    for (int start = 0; start < kFetchRecords; start += 400) {
        QList<CloudRecord> batch;
        for (int i = start; i < start + 400; ++i)
            batch.append(make_note(i));
        if (run_modify(*container, batch)) {
            state.SkipWithError("the records could not be saved");
            return;
        }
    }
    for (auto _ : state) {
        // Starts empty in each iteration, so each one fetches the whole zone again and not just
        // what changed since the last.
        std::optional<CloudChangeToken> token;
        int received = 0;
        for (;;) {
            std::promise<std::optional<CloudZoneFetchEnd>> done;
            CloudFetchZoneChangesOperation op;
            op.tokens.insert(kNotes, token);
            op.record_changed = [&received](const CloudRecordID&, const CloudResult<CloudRecord>& r) {
                received += r.ok() ? 1 : 0;
            };
            // Carries the zone's result from zone_finished to finished, which reads it and so must
            // run second. If the zone fails it stays empty, the loop below ends and the record
            // count comes out short.
            auto end = std::make_shared<std::optional<CloudZoneFetchEnd>>();
            op.zone_finished = [end](const CloudZoneID&, const CloudResult<CloudZoneFetchEnd>& r) {
                if (r.ok())
                    *end = r.value();
            };
            op.finished = [&done, end](std::optional<CloudError>) { done.set_value(*end); };
            container->add(std::move(op));
            const auto batch_end = done.get_future().get();
            if (!batch_end || !batch_end->more_coming)
                break;
            // The next request continues where this batch stopped.
            token = batch_end->token;
        }
        if (received != kFetchRecords)
            state.SkipWithError("not every record arrived");
    }
    state.SetItemsProcessed(state.iterations() * kFetchRecords);
}
// Wall-clock time, because this thread waits on futures and its own CPU time would miss work done
// on another thread.
BENCHMARK(BM_MemoryZoneFetch10k)->UseRealTime()->Unit(benchmark::kMillisecond);

// Baseline: a deep copy of the same 10,000 records' texts.
void BM_CopyRecords10k(benchmark::State& state) {
    QList<CloudRecord> records;
    for (int i = 0; i < kFetchRecords; ++i)
        records.append(make_note(i));
    for (auto _ : state) {
        QList<CloudRecord> copy;
        copy.reserve(records.size());
        for (const CloudRecord& r : records) {
            // Building the string from pointer and length allocates new text; a plain QString copy
            // would only share the buffer. The record ID and the fields that are not strings are
            // copied the ordinary way.
            CloudRecord c(QString(r.record_type.constData(), r.record_type.size()), r.record_id);
            for (auto it = r.fields.cbegin(); it != r.fields.cend(); ++it) {
                if (const auto* s = std::get_if<QString>(&*it))
                    c.fields.insert(it.key(), CloudValue(QString(s->constData(), s->size())));
                else
                    c.fields.insert(it.key(), *it);
            }
            copy.append(std::move(c));
        }
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * kFetchRecords);
}
BENCHMARK(BM_CopyRecords10k)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MemoryModify50x1MB(benchmark::State& state) {
    // Removes its files when destroyed, so it has to outlive the loop: the records hold paths into
    // it, not the bytes.
    QTemporaryDir dir;
    auto server = MemoryCloudServer::make();
    auto container = CloudContainer::make("com.larkspan.bench", server->connect("user-ada"));
    std::promise<void> zone;
    CloudModifyZonesOperation zone_op;
    zone_op.zones_to_save = {kNotes};
    zone_op.finished = [&zone](std::optional<CloudError>) { zone.set_value(); };
    container->add(std::move(zone_op));
    zone.get_future().get();

    QList<CloudRecord> records;
    for (int i = 0; i < kModifyRecords; ++i) {
        const QString path = dir.filePath(QString::number(i));
        QFile f(path);
        // A short write counts as failure too. The file closes at the end of each pass, so its
        // bytes are flushed before the first modify.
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
        // A fresh list each round, since run_modify appends; a reused one would hold 100 records
        // after the second round and fail the size check.
        QList<CloudRecord> saved;
        if (run_modify(*container, records, &saved) || saved.size() != kModifyRecords) {
            state.SkipWithError("the modify failed");
            return;
        }
        records = saved; // the next round updates them (assets keep their files)
    }
    state.SetBytesProcessed(state.iterations() * kModifyRecords * kAssetBytes);
}
BENCHMARK(BM_MemoryModify50x1MB)->UseRealTime()->Unit(benchmark::kMillisecond);

// Baseline: copying the same 50 MB from one buffer into another.
void BM_CopyAssetBytes50x1MB(benchmark::State& state) {
    // Both sets of buffers are allocated and filled before timing starts, so the loop measures the
    // copying alone.
    std::vector<QByteArray> sources, targets;
    for (int i = 0; i < kModifyRecords; ++i) {
        sources.emplace_back(kAssetBytes, char('a' + i % 26));
        targets.emplace_back(kAssetBytes, '\0');
    }
    for (auto _ : state) {
        for (int i = 0; i < kModifyRecords; ++i)
            std::memcpy(targets[i].data(), sources[i].constData(), size_t(kAssetBytes));
        benchmark::DoNotOptimize(targets.data());
        // Makes the compiler treat the copied bytes as observed, so it cannot drop the memcpy
        // calls whose result is not read.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kModifyRecords * kAssetBytes);
}
BENCHMARK(BM_CopyAssetBytes50x1MB)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
