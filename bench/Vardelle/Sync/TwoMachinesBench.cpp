// An edit in one running program shown in the other: the edit's push, the
// server's notification and the other program's pull and install, on each
// backend, as p50 and p95 over the runs (aim: within 2 s on PostgreSQL,
// whose notifications travel by LISTEN/NOTIFY). The baseline, measured in
// the same run against the same server: one fetch round trip of a record by
// a client of this process ("fetch_round_trip_ms").
//
// The time is from the edit's answer to the first look at the other program
// that finds the new text; looks come every 40 ms or so, so the time
// includes at most one pause and one look. The push's 2 s debounce is part
// of every figure: "beyond_debounce_*" gives the rest, in fetch round trips.

#include "tests/Vardelle/Sync/TwoMachines.h"

#include "Platform/Cloud/CloudContainer.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <vector>

namespace {

using namespace two_machines;

// A push starts this long after the last local change: the sync scheduler's
// debounce, a fixed part of every figure.
constexpr double kPushDebounceMs = 2000;

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// One fetch of one record by ID through a fresh client of the server, in
// milliseconds; negative when it failed.
double fetch_round_trip(const std::shared_ptr<plat::CloudBackend>& client, const plat::CloudRecordID& id) {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool found = false;
    plat::CloudFetchRecordsOperation fetch;
    fetch.record_ids = {id};
    fetch.record_fetched = [&](const plat::CloudRecordID&, const plat::CloudResult<plat::CloudRecord>& r) {
        std::lock_guard lock(mutex);
        found = bool(r);
    };
    fetch.finished = [&](std::optional<plat::CloudError>) {
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    };
    QElapsedTimer timer;
    timer.start();
    client->run(std::move(fetch));
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
    return done && found ? double(timer.nsecsElapsed()) / 1e6 : -1;
}

void EditShownOnTheOtherMachine(benchmark::State& state, Backend backend) {
    ensure_application();
    QString why;
    bool skip = false;
    auto server = SharedServer::make(backend, why, skip);
    if (!server) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    Machine a("A");
    Machine b("B");
    const QString user = SharedServer::user(0);
    if (!a.start(server->arguments(user), *server) || !b.start(server->arguments(user), *server)) {
        state.SkipWithError("a program did not start");
        return;
    }
    const QString zguid = a.create("Bench note", "Start");
    if (zguid.isEmpty() || !eventually([&] { return b.markdown(zguid).contains("Start"); }, 120)) {
        state.SkipWithError("the first note did not arrive");
        return;
    }

    std::vector<double> shown;
    int edit = 0;
    for (auto _ : state) {
        const QString words = QStringLiteral("Edit number %1").arg(++edit);
        a.ok({{"cmd", "set_markdown"}, {"zguid", zguid}, {"markdown", "# Bench note\n" + words}});
        QElapsedTimer timer;
        timer.start();
        if (!eventually([&] { return b.markdown(zguid).contains(words); }, 120)) {
            state.SkipWithError("an edit did not arrive");
            return;
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        shown.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }

    // The baseline: one fetch round trip of the same record on the same server.
    const auto client = server->client(user);
    std::vector<double> trips;
    const plat::CloudRecordID id{zguid, plat::CloudZoneID{QStringLiteral("Notes")}};
    for (int i = 0; i < 20; ++i)
        if (const double ms = fetch_round_trip(client, id); ms >= 0)
            trips.push_back(ms);
    if (trips.empty()) {
        state.SkipWithError("the record could not be fetched");
        return;
    }
    state.counters["shown_p50_ms"] = percentile(shown, 0.50);
    state.counters["shown_p95_ms"] = percentile(shown, 0.95);
    state.counters["fetch_round_trip_ms"] = percentile(trips, 0.50);
    // What the road adds to the push's debounce: the push, the notification,
    // the pull and the install, in round trips of one fetch.
    const double trip = std::max(percentile(trips, 0.50), 0.001);
    state.counters["beyond_debounce_p50_trips"] = (percentile(shown, 0.50) - kPushDebounceMs) / trip;
    state.counters["beyond_debounce_p95_trips"] = (percentile(shown, 0.95) - kPushDebounceMs) / trip;
    a.stop();
    b.stop();
}

BENCHMARK_CAPTURE(EditShownOnTheOtherMachine, sqlite, Backend::sqlite)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EditShownOnTheOtherMachine, postgres, Backend::postgres)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
