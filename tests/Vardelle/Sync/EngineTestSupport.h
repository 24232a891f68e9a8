#pragma once

#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Cloud/MemoryCloudServer.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VardelleModel.h"
#include "Vardelle/Sync/VDLCloudCycles.h"
#include "Vardelle/Sync/VDLCloudIntake.h"
#include "Vardelle/Sync/VDLCloudSync.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/StoreTestSupport.h"
#include "tests/Vardelle/Sync/SyncTestSupport.h"

#include <QTemporaryDir>

#include <future>

#include <gtest/gtest.h>

namespace sync_test {

// Engines against the in-memory server over a real note store, in virtual
// time: the scheduler's timers move only when the test advances the clock.
// Every engine has its own folders and defaults below `home`.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Other suites of this program attach loggers of their own.
        QVRLogger::app_log().attach(&vardelle_test::app_log());
        vardelle_test::app_log().clear();
        stack = plat::DataStack::create(vardelle_model());
        ASSERT_OK(stack->add_storage_sync({home.filePath("store/Vardelle.sqlite")}));
    }
    void TearDown() override {
        for (const auto& engine : engines)
            engine->queue()->sync([&] { engine->stop(); });
        plat::MainQueue::shared().pump();
    }

    struct Made {
        std::shared_ptr<VDLCloudSync> engine;
        std::shared_ptr<plat::MemoryCloudClient> client;
    };
    Made make_engine(const QString& name, const QString& user) {
        return make_engine_with(make_config(home, name)->settings(), user);
    }
    Made make_engine_with(const VDLCloudSettings& settings, const QString& user) {
        auto config = std::make_shared<VDLCloudConfig>(settings);
        auto client = server->connect(user);
        auto container = plat::CloudContainer::make(VDLCloudDefaultContainer, client);
        auto engine = VDLCloudSync::make({config, stack, [container](const QString&) { return container; }});
        engine->status()->observe(
            [ends = ends, was = std::make_shared<bool>(false)](const VDLCloudStatus& status) {
                if (*was && !status.syncing)
                    ++*ends;
                *was = status.syncing;
            });
        engines.push_back(engine);
        return {engine, client};
    }
    // Pumps the main queue until `done` holds (real time bounded as a guard).
    static bool wait_for(const std::function<bool()>& done) {
        return plat::MainQueue::shared().run_until(done, std::chrono::seconds(20));
    }
    // The same for what changes on other queues without a word to the main
    // queue, or for a `done` that pumps the main queue itself (and so may
    // take the wake meant for this wait): each look that finds it not done
    // yet asks for another.
    static bool wait_for_off_main(const std::function<bool()>& done) {
        return wait_for([&] {
            if (done())
                return true;
            plat::MainQueue::shared().async([] {});
            return false;
        });
    }
    // Started, signed in, its identity checked and its first cycles ended.
    void start_ready(const std::shared_ptr<VDLCloudSync>& engine, int cycles = 2) {
        const int before = *ends;
        engine->start();
        ASSERT_TRUE(wait_for([&] {
            const auto& s = *engine->status();
            return s.running && s.account == plat::CloudAccountStatus::available && !s.syncing &&
                   *ends >= before + cycles;
        }));
    }
    template <class F> auto on_queue(const std::shared_ptr<VDLCloudSync>& engine, F fn) {
        using R = decltype(fn());
        if constexpr (std::is_void_v<R>) {
            engine->queue()->sync(fn);
        } else {
            std::optional<R> result;
            engine->queue()->sync([&] { result.emplace(fn()); });
            return std::move(*result);
        }
    }
    // Takes the cycle gate once the cycles already under way (a pull that a
    // notification of the engine's own writes asked for) have ended.
    void hold_cycle(const std::shared_ptr<VDLCloudSync>& engine) {
        ASSERT_TRUE(
            wait_for([&] { return on_queue(engine, [&] { return engine->cycles().begin_cycle(); }); }));
    }
    // A hold of the store's queue: it begins when the work queued before it
    // has run, and lasts until `release` is kept (or dropped). Store work
    // asked for meanwhile waits behind it.
    struct StoreHold {
        std::promise<void> release;
        std::shared_future<void> begun;
    };
    StoreHold queue_store_hold() {
        StoreHold hold;
        auto begun = std::make_shared<std::promise<void>>();
        hold.begun = begun->get_future().share();
        stack->perform(
            [begun, released = hold.release.get_future().share()](plat::Transaction&) -> plat::Result<void> {
                begun->set_value();
                released.wait();
                return {};
            },
            [] {}, [](const plat::Error&) {});
        return hold;
    }
    // Holds the store's queue from now until the returned promise is kept.
    std::promise<void> hold_store_queue() {
        StoreHold hold = queue_store_hold();
        hold.begun.wait();
        return std::move(hold.release);
    }
    static VDLCloudState state_of(const std::shared_ptr<VDLCloudSync>& engine) {
        return engine->store()->snapshot();
    }
    // Moves virtual time and lets each engine's queue run what fell due.
    // Work already queued runs first, so that a back-off it sets up counts
    // from before the jump.
    void advance(double seconds) {
        for (const auto& engine : engines)
            engine->queue()->sync([] {});
        clock.advance_seconds(seconds);
        for (const auto& engine : engines)
            engine->queue()->sync([] {});
        plat::MainQueue::shared().pump();
    }
    QString make_note(const QString& title) {
        QString zguid;
        auto made = stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
            auto note = t.create_as<VDLNote>(QStringLiteral("VDLNote"));
            note->set_title(title);
            zguid = note->zguid();
            return {};
        });
        EXPECT_OK(made);
        return zguid;
    }
    static VDLCloudRecordMeta meta(const QString& record_name, const QString& zone = "Notes",
                                   const QString& owner = plat::cloud_current_user_owner,
                                   VDLCloudScope scope = VDLCloudScope::private_db) {
        VDLCloudRecordMeta made;
        made.record_name = record_name;
        made.zone = {zone, owner};
        made.scope = scope;
        return made;
    }
    bool note_exists(const QString& zguid) {
        auto notes = stack->main_context().fetch_all(VDLNote::fetch_request());
        for (const auto& note : plat::objects_as<VDLNote>(notes.value_or({})))
            if (note->zguid() == zguid)
                return true;
        return false;
    }

    plat::ManualClock clock{1'800'000'000.0};
    plat::ScopedClock scoped_clock{clock};
    QTemporaryDir home;
    std::shared_ptr<plat::DataStack> stack;
    std::shared_ptr<plat::MemoryCloudServer> server = plat::MemoryCloudServer::make();
    std::vector<std::shared_ptr<VDLCloudSync>> engines;
    // Cycles ended, as the status showed them (main thread).
    std::shared_ptr<int> ends = std::make_shared<int>(0);
};

} // namespace sync_test
