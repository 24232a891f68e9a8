// Baseline (same records and documents): the backend's own modify calls in batches of 50.
//
// The initial upload of 10,000 notes to the SQLite file backend: an engine
// started on a fresh server file reads every note, queues it, and pushes the
// notes with their documents in batches of 50, until the server holds them
// all and nothing is pending. Baseline in the same run: the backend's own
// modify calls of the same records (the same fields and documents, built
// beforehand) in batches of 50 through a container. Aim: at most 1.5 times
// the baseline.
//
// The notes and their documents are made once, outside every timed loop.
// The scheduler runs in virtual time, so its 2 s debounce never shows: the
// push is asked for as soon as the upload is queued.
#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Cloud/SqliteCloudServer.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VardelleModel.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudLocalFiles.h"
#include "Vardelle/Sync/VDLCloudRecords.h"
#include "Vardelle/Sync/VDLCloudSnapshots.h"
#include "Vardelle/Sync/VDLCloudSync.h"
#include "Vardelle/Sync/VDLCloudVClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <future>

namespace {

// The count is also the test of the setup and of the result: both benchmarks skip unless exactly
// this many snapshots were made, and the engine's run ends only when its state lists this many
// notes.
constexpr int kNotes = 10'000;
// Sets the baseline's batches only: 10,000 records make 200 modify calls. The engine is not given
// this number, so changing it here alone makes the two figures incomparable.
constexpr int kBatch = 50;
constexpr qsizetype kDocumentBytes = 2048;
const plat::CloudZoneID kZone{VDLCloudSync::zone_name, plat::cloud_current_user_owner};

// Fixture shared by both benchmarks. home is declared first and so destroyed last: the stack,
// whose store file lies in that folder, goes before it.
struct Library {
    QTemporaryDir home;
    std::shared_ptr<plat::DataStack> stack;
    QList<VDLCloudNoteSnapshot> notes;
    // Counted up by both benchmarks and made part of each run's folder name, so no iteration meets
    // the server file, state or staged files of an earlier one. Run in order, the names go
    // engine-1 to engine-3, then backend-4 to backend-6.
    int runs = 0;

    // A configuration of its own per run (state, staging), over the one
    // notes folder.
    std::shared_ptr<VDLCloudConfig> config(const QString& run) const {
        VDLCloudSettings settings;
        settings.app_path = home.filePath(run + "/app");
        settings.app_note_path = home.filePath("notes");
        settings.app_custom_temp_path = home.filePath(run + "/tmp");
        settings.host_localized_name = "Bench";
        settings.defaults = std::make_shared<plat::UserDefaults>(home.filePath(run + "/defaults.plist"));
        // Two answers are enough here: the services key gives CloudKit, and every other key gives
        // the default container's name.
        settings.entitlements = [](const QString& key) {
            if (key == QLatin1String("com.apple.developer.icloud-services"))
                return QStringList{"CloudKit"};
            return QStringList{VDLCloudDefaultContainer};
        };
        return std::make_shared<VDLCloudConfig>(settings);
    }
};

// Built on the first call and kept until the program ends. A failed step returns early with notes
// still empty, so callers learn of the failure from the size of notes, not from an error.
Library& library() {
    static Library made = [] {
        Library lib;
        lib.stack = plat::DataStack::create(vardelle_model());
        if (!lib.stack->add_storage_sync({lib.home.filePath("store/Vardelle.sqlite")}).ok())
            return lib;
        // The identifiers are collected inside the transaction because the document files are
        // written after it, when only the strings are needed.
        QStringList zguids;
        const auto created = lib.stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
            for (int i = 0; i < kNotes; ++i) {
                auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
                note->set_title(QStringLiteral("Note %1").arg(i));
                note->set_snippet(QStringLiteral("The first line of note %1").arg(i));
                zguids.append(note->zguid());
            }
            return {};
        });
        if (!created.ok())
            return lib;
        // The run name does not enter the notes path, so the documents written through this
        // configuration are the ones every later run reads.
        const auto config = lib.config("setup");
        for (const QString& zguid : zguids) {
            const QString path = *config->note_file_path(zguid);
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            // Each document is one letter repeated 2,048 times, picked by the first character of
            // the identifier: 'A' is 65, 65 % 26 is 13, and 'a' + 13 is 'n'. A short write counts
            // as a failure, like a file that does not open.
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(QByteArray(kDocumentBytes, char('a' + zguid.at(0).unicode() % 26))) !=
                    kDocumentBytes)
                return lib;
        }
        // A failed fetch becomes an empty list, and a note that yields no snapshot is left out.
        // Either way the count falls short of kNotes and the benchmarks skip.
        auto all = lib.stack->main_context().fetch_all(VDLNote::fetch_request());
        for (const auto& note : plat::objects_as<VDLNote>(all.value_or({})))
            if (auto snapshot = VDLCloudNoteSnapshot::make(*note))
                lib.notes.append(*snapshot);
        return lib;
    }();
    return made;
}

// Gives null when the file cannot be opened; both callers check for it before they use the server.
std::shared_ptr<plat::SqliteCloudServer> fresh_server(const QString& run) {
    auto opened = plat::SqliteCloudServer::open(library().home.filePath(run + "/server/cloud.db"));
    return opened.ok() ? opened.value() : nullptr;
}

void BM_EngineInitialUpload10k(benchmark::State& state) {
    Library& lib = library();
    if (lib.notes.size() != kNotes) {
        state.SkipWithError("the notes could not be made");
        return;
    }
    // Declared before the scope that installs it, so that the clock outlives its use as the
    // current one.
    plat::ManualClock clock{1'800'000'000.0};
    plat::ScopedClock scoped{clock};
    for (auto _ : state) {
        state.PauseTiming();
        const QString run = QStringLiteral("engine-%1").arg(++lib.runs);
        const auto server = fresh_server(run);
        if (!server) {
            state.SkipWithError("the server file could not be opened");
            return;
        }
        auto container = plat::CloudContainer::make(VDLCloudDefaultContainer, server->connect("user-bench"));
        // The engine gets the one container made above, whatever name it asks for, so all its
        // traffic goes to this run's server.
        auto engine = VDLCloudSync::make(
            {lib.config(run), lib.stack, [container](const QString&) { return container; }});
        state.ResumeTiming();

        engine->start();
        bool asked = false;
        // The condition is looked at repeatedly while the main queue runs, so it must cope with a
        // store that does not exist yet. The three values are copied out in a single read and
        // belong to the same state.
        const bool done = plat::MainQueue::shared().run_until(
            [&] {
                const auto store = engine->store();
                if (!store)
                    return false;
                const auto [queued, pending, synced] = store->read([](const VDLCloudState& s) {
                    return std::tuple(s.initial_upload_done, s.pending.size(), s.notes.size());
                });
                // asked keeps later looks from requesting a second push. The request goes through
                // the engine's own queue, and the block holds its own copy of engine until it has
                // run.
                if (queued && !asked) {
                    asked = true;
                    engine->queue()->async(
                        [engine] { engine->push(VDLCloudScheduler::Reason::local_change); });
                }
                // An empty pending list is not enough, since it may also be empty before anything
                // was queued; the upload flag and the full count of notes rule that out.
                return queued && pending == 0 && synced == std::size_t(kNotes);
            },
            std::chrono::minutes(10));

        state.PauseTiming();
        if (!done)
            state.SkipWithError("the upload did not end");
        // Stopping synchronously on the engine's queue means stop has returned before the main
        // queue is drained and this reference dropped. None of it is timed.
        engine->queue()->sync([&] { engine->stop(); });
        plat::MainQueue::shared().pump();
        engine.reset();
        state.ResumeTiming();
        if (!done)
            return;
    }
    // Turns the time into notes per second: three iterations count as 30,000 items.
    state.SetItemsProcessed(state.iterations() * kNotes);
}
BENCHMARK(BM_EngineInitialUpload10k)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BackendModify10k(benchmark::State& state) {
    Library& lib = library();
    if (lib.notes.size() != kNotes) {
        state.SkipWithError("the notes could not be made");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const QString run = QStringLiteral("backend-%1").arg(++lib.runs);
        const auto config = lib.config(run);
        QList<plat::CloudRecord> records;
        // Records are built anew for each iteration, untimed, with that run's configuration and a
        // version clock incremented from empty.
        for (const VDLCloudNoteSnapshot& note : lib.notes) {
            auto built = cloud_note_record(*config, note, nullptr, kZone,
                                           cloud_vclock_increment({}, config->device_guid()), false);
            if (!built.ok()) {
                state.SkipWithError("a record could not be built");
                return;
            }
            records.append(built.value());
        }
        const auto server = fresh_server(run);
        auto container =
            server ? plat::CloudContainer::make(VDLCloudDefaultContainer, server->connect("user-bench"))
                   : nullptr;
        // Carries the zone operation's outcome back to this thread; an empty optional means
        // success.
        std::promise<std::optional<plat::CloudError>> zone;
        plat::CloudModifyZonesOperation make_zone;
        make_zone.zones_to_save = {kZone};
        make_zone.finished = [&zone](std::optional<plat::CloudError> e) { zone.set_value(std::move(e)); };
        if (container)
            container->add(std::move(make_zone));
        // The order of the test matters: without a container no operation was added, nothing would
        // fulfil the promise, and get would wait forever.
        if (!container || zone.get_future().get()) {
            state.SkipWithError("the server could not be prepared");
            return;
        }
        state.ResumeTiming();

        // start runs 0, 50, up to 9,950, and mid would shorten a last, partial batch. Each batch
        // is waited for before the next is added, so one is in flight at a time and the promise,
        // captured by reference, outlives its callback's use of it.
        for (qsizetype start = 0; start < records.size(); start += kBatch) {
            std::promise<std::optional<plat::CloudError>> done;
            plat::CloudModifyRecordsOperation op;
            op.records_to_save = records.mid(start, kBatch);
            op.finished = [&done](std::optional<plat::CloudError> e) { done.set_value(std::move(e)); };
            container->add(std::move(op));
            if (done.get_future().get()) {
                state.SkipWithError("a batch failed");
                break;
            }
        }

        state.PauseTiming();
        // The break after a failed batch leads here too, so the staged files are removed in that
        // case as well.
        cloud_remove_staged_assets(records);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kNotes);
}
// Wall time is the measure because this thread mostly waits on futures, which its CPU time would
// not show.
BENCHMARK(BM_BackendModify10k)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    // Written out instead of using the library's main macro so that the Qt application object
    // exists before any benchmark runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
