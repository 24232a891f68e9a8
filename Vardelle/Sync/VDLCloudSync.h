#pragma once

// The sync engine: one per profile (the application makes one at launch;
// tests make as many as they like, each with its own configuration, folders
// and note store). It owns the serial sync queue on which every step runs,
// the scheduler, the change tracker, the status and the parts that do the
// work, each with the state it alone uses: the run (VDLCloudRun: start,
// account, stop; the store and the transport), the intake of local changes
// (VDLCloudIntake), the cycles (VDLCloudCycles) and the sharing side
// (VDLCloudShares). The entry points below hop onto the sync queue and
// hand over to them; they reach each other through the engine.
//
// Threads: the parts and the fields below belong to the sync queue, except
// m_tracker (main thread) and what says otherwise; the status changes on the
// main thread only. Closures that outlive a call hold the engine weakly.

#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/Lock.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Vardelle/Shell/VDLCloudStatus.h"
#include "Vardelle/Sync/VDLCloudChangeTracker.h"
#include "Vardelle/Sync/VDLCloudScheduler.h"
#include "Vardelle/Sync/VDLCloudSharing.h"
#include "Vardelle/Sync/VDLCloudStore.h"

#include <QMap>
#include <QObject>
#include <QSet>

#include <cassert>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

class VDLCloudConfig;
class VDLCloudCycles;
class VDLCloudIntake;
class VDLCloudRun;
class VDLCloudShares;
class VDLCloudTransport;
struct VDLCloudFetchedRecords;

namespace plat {
class DataStack;
}

// A completion that runs at most once, whichever road reaches it first.
class VDLCloudOnce {
public:
    explicit VDLCloudOnce(std::function<void(bool)> block) : m_block(std::move(block)) {}
    // Calls the block with `flag` unless an earlier call did; the block runs
    // outside the lock and is released. Any thread.
    void fire(bool flag);

private:
    std::mutex m_lock;
    std::function<void(bool)> m_block;
};

// What the first pull of this install found: the number of notes the
// server held, not yet known, or that none will come.
struct VDLCloudFirstPull {
    enum class Kind { unknown, server_notes, unavailable };
    Kind kind = Kind::unknown;
    qint64 count = 0;
};

// A container over the configured server, or why the server can't be used
// (a text for people, naming the server).
using VDLCloudMadeContainer = plat::Result<std::shared_ptr<plat::CloudContainer>>;

// What the engine is made of; everything it reads lives here, never in a
// process-wide global.
struct VDLCloudSyncEnvironment {
    std::shared_ptr<VDLCloudConfig> config;
    // The note store; the default stack when none.
    std::shared_ptr<plat::DataStack> stack;
    // The container of an identifier over the configured backend. Without
    // one the engine stays stopped, shows why, and tries again with its
    // back-off and at Sync Now.
    std::function<VDLCloudMadeContainer(const QString& container_id)> make_container;
};

class VDLCloudSync final : public VDLCloudChangeTrackerDelegate,
                           public std::enable_shared_from_this<VDLCloudSync> {
public:
    using Reason = VDLCloudScheduler::Reason;

    static inline const QString zone_name = QStringLiteral("Notes");
    static inline const QString zone_subscription_id = QStringLiteral("larkspan-notes-zone");
    static inline const QString shared_subscription_id = QStringLiteral("larkspan-shared-database");
    // Consecutive immediate re-pulls for one cause ("change token expired",
    // "zone not found") before such errors back off like any other.
    static constexpr int quick_retry_limit = 2;
    static constexpr double remote_notification_timeout = 25.0;
    // How long a question for the first pull's note count waits for it.
    static constexpr double first_pull_timeout = 30.0;

    static std::shared_ptr<VDLCloudSync> make(VDLCloudSyncEnvironment environment);
    ~VDLCloudSync() override;

    // Runs `fn` with the engine on its sync queue while the engine exists:
    // nothing runs once it is gone, before the hop or before the work. `fn`
    // takes the engine as `VDLCloudSync&` or, for code that passes it on, as
    // `const std::shared_ptr<VDLCloudSync>&`. Any thread.
    template <class F> static void on_queue(const std::weak_ptr<VDLCloudSync>& engine, F fn);
    // A completion for any thread that hands its value to `fn(engine, value)`
    // on the sync queue, as on_queue does.
    template <class T>
    static std::function<void(T)> completion_on_queue(std::weak_ptr<VDLCloudSync> engine,
                                                      std::function<void(VDLCloudSync&, T)> fn);

    const std::shared_ptr<VDLCloudStatus>& status() const { return m_status; }
    const std::shared_ptr<plat::DispatchQueue>& queue() const { return m_queue; }
    // Stops a debug build at a step run off the sync queue, whose state the
    // engine reads and writes without a lock. Nothing in a release build.
    void assert_on_queue() const { assert(m_queue->is_current() && "a sync step ran off the sync queue"); }
    const VDLCloudConfig& config() const { return *m_config; }
    // The store of the current container (any thread).
    std::shared_ptr<VDLCloudStore> store() const;
    // Ready for cycles, as the share menu asks (any thread).
    bool available() const;

    // --- entry points; any thread, each returns at once
    void start();
    void set_enabled(bool enabled);
    void sync_now();
    // A push payload of the backend; `completion` gets the success of the
    // next idle moment, or false (other container, sync off, 25 s passed).
    void did_receive_remote_notification(const plat::ValueMap& payload,
                                         std::function<void(bool)> completion = {});
    void accept_share_metadata(const plat::CloudShareMetadata& metadata);
    // The number of notes the first pull found, on the main queue; none when
    // no first pull will come (no account, sync off, not entitled) or none
    // ended within first_pull_timeout. Answers exactly once.
    void first_pull_answer(std::function<void(std::optional<qint64>)> completion);
    // Whether this device makes the account's welcome notes, asked once the
    // first pull found no notes: the first device to save the account's
    // welcome marker on the server does (and again when it asks again after
    // a restart); a device that finds another's marker does not, and pulls
    // what that one makes. Yes when the server can't settle it. Answers once,
    // on the main queue.
    void claim_welcome_notes(std::function<void(bool make_here)> completion);
    static inline const QString welcome_marker_type = QStringLiteral("Welcome");
    static inline const QString welcome_marker_name = QStringLiteral("welcome-notes");
    // Before the application ends: marks what was watched and writes the
    // state file synchronously. Main thread.
    void will_terminate();

    // --- the change tracker's delegate (main thread; each returns at once)
    void note_changed(const VDLCloudNoteSnapshot& snapshot) override;
    void note_deleted(const QString& zguid) override;
    void note_content_changed(const QString& zguid) override;
    void label_changed(const VDLCloudLabelSnapshot& snapshot) override;
    void label_deleted(const QString& unique_name) override;

    // --- on the sync queue (public for the push side and for tests)
    void run_start();
    void stop();
    // A pull of the ready engine (readying it first when not); a push.
    void pull(Reason reason);
    void push(Reason reason);
    bool started() const;
    bool cycle_in_progress() const;
    bool ready() const;
    const std::shared_ptr<VDLCloudScheduler>& scheduler() const { return m_scheduler; }
    const VDLCloudFirstPull& first_pull() const { return m_first_pull; }
    void finish_first_pull(std::optional<qint64> count);

    // --- the pull's fetching and applying side (VDLCloudFetcher, VDLCloudApplier,
    // VDLCloudInstaller, VDLCloudConflictResolver, VDLCloudCatchUp); sync queue
    const std::shared_ptr<VDLCloudTransport>& transport() const;
    const std::shared_ptr<plat::DataStack>& stack() const { return m_stack; }
    // For the start's catch-up: how often the engine stopped so far (a
    // catch-up of a stopped run finds more and leaves the gate to the
    // next run's), and every local note and label read (main thread).
    quint64 stops() const;
    void read_local(std::function<void(std::optional<VDLCloudLocalSnapshots>)> done);
    // Publishes the number of pending changes (any thread).
    void update_pending_count();
    // Applies `change` to the status on the main thread (any thread).
    void publish(std::function<void(VDLCloudStatus&)> change);
    // The parts that do the work (sync queue).
    VDLCloudIntake& intake() { return *m_intake; }
    VDLCloudCycles& cycles() { return *m_cycles; }
    VDLCloudShares& shares() { return *m_shares; }
    VDLCloudRun& run() { return *m_run; }
    const std::shared_ptr<VDLCloudConfig>& shared_config() const { return m_config; }
    // The change tracker (main thread).
    const std::shared_ptr<VDLCloudChangeTracker>& tracker() const { return m_tracker; }

    // --- sharing a note, on the sharing side (VDLCloudShares) on the sync
    // queue. Completions run on the sync queue; callers that touch windows
    // hop to the main queue.
    // The note's record meta; none without one or without a store. Any thread.
    std::optional<VDLCloudRecordMeta> note_meta(const QString& zguid) const;
    // The note's share as the server has it, made (with the zone, after open
    // editors saved, atomically with the note record) when the note has none.
    void prepare_share(const QString& zguid, const QString& title, VDLCloudShareCompletion completion);
    // The owner saves the share with its changed participants.
    void save_share(const QString& zguid, const plat::CloudRecord& share, VDLCloudShareCompletion completion);
    // The owner stops sharing (the note stays), a participant leaves (the copy goes).
    void stop_sharing(const QString& zguid, std::function<void(std::optional<plat::CloudError>)> completion);
    // What a sharing window reports.
    void share_saved(const QString& zguid, const plat::CloudRecord& share);
    void share_stopped(const QString& zguid);
    // A share link the user opened: its metadata is fetched from the server,
    // queued and accepted. `answered` (main queue) gets none once the share
    // is queued for acceptance, or the text to show when the link gives
    // nothing: forged, stale, not for this user, or the user's own.
    void open_share_link(const QString& server_url,
                         std::function<void(std::optional<QString>)> answered = {});

private:
    explicit VDLCloudSync(VDLCloudSyncEnvironment environment);
    void init_scheduler();
    // on_queue for the engine's own closures.
    void on_queue(std::function<void(VDLCloudSync&)> fn) { on_queue(weak_from_this(), std::move(fn)); }
    void handle_remote_notification(const std::shared_ptr<VDLCloudOnce>& once,
                                    const plat::CloudNotification& notification, bool has_completion);

    const std::shared_ptr<VDLCloudConfig> m_config;
    const std::shared_ptr<plat::DataStack> m_stack;
    const std::shared_ptr<VDLCloudStatus> m_status;
    const std::shared_ptr<plat::DispatchQueue> m_queue;
    std::shared_ptr<VDLCloudScheduler> m_scheduler;
    std::shared_ptr<VDLCloudChangeTracker> m_tracker; // main thread
    VDLCloudFirstPull m_first_pull;
    QList<std::function<void(std::optional<qint64>)>> m_first_pull_waiters;
    const std::unique_ptr<VDLCloudIntake> m_intake;
    const std::unique_ptr<VDLCloudCycles> m_cycles;
    const std::unique_ptr<VDLCloudShares> m_shares;
    const std::unique_ptr<VDLCloudRun> m_run;
};

template <class F> void VDLCloudSync::on_queue(const std::weak_ptr<VDLCloudSync>& engine, F fn) {
    const auto self = engine.lock();
    if (!self)
        return;
    if constexpr (std::is_invocable_v<F&, VDLCloudSync&>)
        self->m_queue->async(plat::guarded(engine, std::move(fn)));
    else
        self->m_queue->async(plat::guarded(
            engine, [fn = std::move(fn)](VDLCloudSync& live) mutable { fn(live.shared_from_this()); }));
}

template <class T>
std::function<void(T)> VDLCloudSync::completion_on_queue(std::weak_ptr<VDLCloudSync> engine,
                                                         std::function<void(VDLCloudSync&, T)> fn) {
    return [engine = std::move(engine), fn = std::move(fn)](T value) {
        on_queue(engine, [fn, value = std::move(value)](VDLCloudSync& self) { fn(self, value); });
    };
}
