// Baseline (same notes, same batches): creating them locally through the store, one
// transaction for each 400 notes, the size of the pull's batches.
//
// Pulling 10,000 new notes (each with a colour, a third with a tag) from an
// SQLite server file into an empty store,
// against creating the same number of notes locally through the store (the
// baseline, aim: the pull within 3 times its time), committed in batches as
// the pull commits them: a transaction per note would make the baseline pay
// 10,000 commits the pull never makes. The pull also reports
// the longest turn of the main queue while it ran ("main_block_ms", aim:
// under 50 ms): a 2 ms timer on the main loop while it runs as in the
// application, the longest gap between two of its ticks ("main_cpu_ms": the
// main thread's own processor time in that gap, without the waits a loaded
// machine adds).
#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Cloud/SqliteCloudServer.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Store/VDLInitUtility.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VardelleModel.h"
#include "Vardelle/Sync/VDLCloudConfig.h"
#include "Vardelle/Sync/VDLCloudKitTransport.h"
#include "Vardelle/Sync/VDLCloudStoreUpdates.h"
#include "Vardelle/Sync/VDLCloudSync.h"
#include "Vardelle/Sync/VDLCloudVClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

// LARKSPAN_BENCH_NOTES sets another count for a quick look.
const int NoteCount = qEnvironmentVariableIsSet("LARKSPAN_BENCH_NOTES")
                          ? qEnvironmentVariableIntValue("LARKSPAN_BENCH_NOTES")
                          : 10'000;
constexpr int BatchSize = 400;

QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}

// Waits for `done` on the main queue, pumping it.
template <class F> void wait_on_main(F done) {
    plat::MainQueue::shared().run_until(done, std::chrono::minutes(30));
}

std::shared_ptr<plat::SqliteCloudServer> server() {
    static std::shared_ptr<plat::SqliteCloudServer> made = [] {
        auto opened = plat::SqliteCloudServer::open(home().filePath("server/cloud.sqlite"));
        if (!opened.ok())
            std::abort();
        auto server = opened.value();
        // Another device of the user writes the notes once for every run.
        auto container = plat::CloudContainer::make(VDLCloudDefaultContainer, server->connect("bench-user"));
        const QString docs = home().filePath("docs");
        QDir().mkpath(docs);
        VDLCloudKitTransport transport(container, [docs] { return std::optional<QString>(docs); });
        const plat::CloudZoneID zone{VDLCloudSync::zone_name, plat::cloud_current_user_owner};
        bool made_zone = false;
        transport.create_zone(zone, [&](std::optional<plat::CloudError>) {
            plat::MainQueue::shared().async([&] { made_zone = true; });
        });
        wait_on_main([&] { return made_zone; });
        const KLPColorNameList& colors = KLPColorsHelper::util_color_objects();
        for (int first = 0; first < NoteCount; first += BatchSize) {
            QList<plat::CloudRecord> records;
            for (int i = first; i < std::min(first + BatchSize, NoteCount); ++i) {
                const QString zguid = plat::new_uuid_string();
                const QString doc = QDir(docs).filePath(zguid + ".kelpin");
                QFile file(doc);
                if (!file.open(QIODevice::WriteOnly))
                    std::abort();
                file.write(QByteArray("Note body ") + QByteArray::number(i));
                file.close();
                plat::CloudRecord record(QStringLiteral("Note"), plat::CloudRecordID{zguid, zone});
                record.set("guid", zguid);
                record.set("title", QString("Note %1").arg(i));
                record.set("snippet", QString("Snippet %1").arg(i));
                record.set("modified", plat::Date(1'700'000'000.0 + i));
                record.set("deviceId", QStringLiteral("BENCH-DEVICE"));
                record.set("deviceName", QStringLiteral("Bench"));
                record.set("vclock", cloud_vclock_text({{"BENCH-DEVICE", 1}}));
                record.set("document", plat::CloudAsset{doc, 0});
                // Filed as a user's notes are: every note has a colour (most
                // the default one), a third of them a tag.
                record.set("color", colors.at(i % 10 == 0 ? 1 : 0)->code());
                if (i % 3 == 0)
                    record.set("labels", QStringList{QStringLiteral("tag%1").arg(i % 6)});
                records.append(record);
            }
            bool saved = false;
            transport.modify_records(VDLCloudScope::private_db, records, {}, false,
                                     [&](VDLCloudModifyResult r) {
                                         if (r.error || !r.record_errors.isEmpty())
                                             std::abort();
                                         plat::MainQueue::shared().async([&] { saved = true; });
                                     });
            wait_on_main([&] { return saved; });
        }
        return server;
    }();
    return made;
}

std::shared_ptr<plat::DataStack> fresh_stack(const QString& folder) {
    auto stack = plat::DataStack::create(vardelle_model());
    if (!stack->add_storage_sync({QDir(folder).filePath("Vardelle.sqlite")}))
        std::abort();
    if (!stack->perform_sync([](plat::Transaction& t) { return VDLInitUtility::create_system_labels(t); }))
        std::abort();
    return stack;
}

std::shared_ptr<VDLCloudConfig> fresh_config(const QString& folder) {
    VDLCloudSettings settings;
    settings.app_path = QDir(folder).filePath("app");
    settings.app_note_path = QDir(folder).filePath("notes");
    settings.app_custom_temp_path = QDir(folder).filePath("tmp");
    settings.host_localized_name = QStringLiteral("Bench");
    settings.defaults = std::make_shared<plat::UserDefaults>(QDir(folder).filePath("defaults.plist"));
    settings.entitlements = [](const QString& key) {
        if (key == QLatin1String("com.apple.developer.icloud-services"))
            return QStringList{"CloudKit"};
        return QStringList{VDLCloudDefaultContainer};
    };
    return std::make_shared<VDLCloudConfig>(settings);
}

int run_number = 0;

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void BM_Pull_10000_New_Notes(benchmark::State& state) {
    const auto cloud = server();
    double longest_ms = 0;
    // The main thread's own time between two ticks: on a loaded machine a
    // gap also holds the time the thread waited for a processor.
    double busiest_ms = 0;
    for (auto _ : state) {
        const QString folder = home().filePath(QString("pull-%1").arg(++run_number));
        const auto stack = fresh_stack(folder);
        auto container = plat::CloudContainer::make(VDLCloudDefaultContainer, cloud->connect("bench-user"));
        auto engine = VDLCloudSync::make(
            {fresh_config(folder), stack, [container](const QString&) { return container; }});
        // The pull is over when the store knows every note and no cycle
        // runs (the first-pull question gives up after 30 s, long before
        // 10,000 notes are in).
        const auto pulled = [&] {
            const auto store = engine->store();
            return store && !engine->status()->syncing && store->read([](const VDLCloudState& s) {
                return s.notes.size();
            }) == std::size_t(NoteCount);
        };
        // The main loop runs as in the application; a precise timer on it
        // measures the longest time between its turns, which is how long
        // the main thread was held at once.
        QEventLoop loop;
        QElapsedTimer since;
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        beat.setInterval(2);
        double cpu_at = thread_cpu_ms();
        QObject::connect(&beat, &QTimer::timeout, [&] {
            longest_ms = std::max(longest_ms, double(since.nsecsElapsed()) / 1e6);
            since.restart();
            const double cpu = thread_cpu_ms();
            busiest_ms = std::max(busiest_ms, cpu - cpu_at);
            cpu_at = cpu;
            if (pulled())
                loop.quit();
        });
        engine->start();
        since.start();
        beat.start();
        loop.exec();
        beat.stop();
        state.PauseTiming();
        engine->queue()->sync([&] { engine->stop(); });
        plat::MainQueue::shared().pump();
        state.ResumeTiming();
    }
    state.counters["main_block_ms"] = longest_ms;
    state.counters["main_cpu_ms"] = busiest_ms;
}

void BM_Create_10000_Notes_Locally(benchmark::State& state) {
    for (auto _ : state) {
        const QString folder = home().filePath(QString("local-%1").arg(++run_number));
        const auto stack = fresh_stack(folder);
        // Notes made through the store keep their documents in the
        // application's notes folder.
        QVRConfig::shared().app_note_path = QDir(folder).filePath("notes");
        QDir().mkpath(QVRConfig::shared().app_note_path);
        const QString notes = QDir(folder).filePath("notes");
        const KLPColorNameList& colors = KLPColorsHelper::util_color_objects();
        for (int first = 0; first < NoteCount; first += BatchSize) {
            const int end = std::min(first + BatchSize, NoteCount);
            QStringList zguids;
            for (int i = first; i < end; ++i)
                zguids << plat::new_uuid_string();
            // The note records with their lists, colour and tag, a batch in
            // one transaction.
            auto made = stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
                for (int i = first; i < end; ++i) {
                    auto note = cloud_create_local_note(zguids[i - first], false, t);
                    if (!note)
                        return note.error();
                    note.value()->set_title(QString("Note %1").arg(i));
                    note.value()->set_snippet(QString("Snippet %1").arg(i));
                    note.value()->set_update_date(plat::Date::now());
                    if (auto colored =
                            VDLNoteUtility::move_note_color(note.value(), colors.at(i % 10 == 0 ? 1 : 0), t);
                        !colored)
                        return colored;
                    if (i % 3 != 0)
                        continue;
                    if (auto tagged = VDLNoteUtility::set_note_tags(note.value(),
                                                                    {QStringLiteral("tag%1").arg(i % 6)}, t);
                        !tagged)
                        return tagged;
                }
                return {};
            });
            if (!made) {
                const std::string why =
                    ("notes could not be created: " + made.error().description).toStdString();
                state.SkipWithError(why.c_str());
                break;
            }
            // Their document files, as a note made here has them.
            for (int i = first; i < end; ++i) {
                const QString& zguid = zguids[i - first];
                QDir().mkpath(QDir(notes).filePath(zguid));
                QFile file(QDir(notes).filePath(zguid + "/" + zguid + ".kelpin"));
                if (!file.open(QIODevice::WriteOnly) ||
                    file.write(QByteArray("Note body ") + QByteArray::number(i)) < 0)
                    state.SkipWithError("a note file could not be written");
            }
        }
    }
}

BENCHMARK(BM_Create_10000_Notes_Locally)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Pull_10000_New_Notes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
