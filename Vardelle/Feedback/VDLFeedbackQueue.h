#pragma once

#include "Platform/Foundation/MainThread.h"
#include "Platform/Foundation/Value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace plat {
class DispatchQueue;
class NetworkPathMonitor;
class WorkItem;
struct URLResponse;
struct Error;
} // namespace plat

// Posted on the main thread for every outcome of every report: user info
// "id" (the report id), "state" ("queued", "failed", "delivered") and, but
// for "delivered", "reason".
inline constexpr const char* VDLFeedbackQueueDidUpdate = "VDLFeedbackQueueDidUpdate";

// A report's outcome as its sender hears it.
struct VDLFeedbackDelivery {
    enum class Kind { queued, failedPermanent, delivered };
    Kind kind;
    QString reason; // empty for delivered
};

// The outbox: each feedback report is a JSON file (0600) in
// "feedback-outbox" of the data folder until the service took or refused
// it, so reports survive being offline, a busy service and a restart.
// One pass at a time posts the files oldest first, one request in flight;
// a passing trouble keeps the file and retries after 15, 30, 60, 120 and
// then every 300 seconds. Reports that cannot be sent because the service
// is not set up stay in the outbox, which looks again when the address
// changes and every SetupCheckSeconds. The outbox is capped by age, count
// and size, and announces what it drops.
//
// State lives on the main thread; every file operation runs on the serial
// queue `io`; the network path monitor reports on its own queue.
class VDLFeedbackQueue : public std::enable_shared_from_this<VDLFeedbackQueue> {
public:
    // The result of one delivery attempt.
    struct Attempt {
        enum class Kind {
            transient,    // kept; retried after a delay
            permanent,    // refused by the service; the file goes
            ok,           // delivered; the file goes
            not_attempted // nothing sent (no usable configuration); kept, no retry
        };
        Kind kind;
        QString reason;
        friend bool operator==(const Attempt&, const Attempt&) = default;
    };
    enum class EnqueueResult { accepted, skippedUnderTests, notConfigured };

    // One outbox file ready to go.
    struct Request {
        double id = 0;
        QByteArray body;
        QByteArray content_type;
        // Stable across every attempt of one report (the file's name): the
        // service drops a report it has already taken under that key.
        QByteArray report_key;
    };

    struct Limits {
        std::int64_t max_age_ms = 30LL * 24 * 3600 * 1000;
        int max_files = 100;
        std::int64_t max_bytes = 256LL * 1024 * 1024;
    };

    // Reasons the user reads.
    static const QString& not_configured_reason();
    static const QString& missing_key_reason();
    static const QString& offline_reason();
    // How often reports kept for want of a usable service look again: a key
    // put into the keyring by hand announces itself to nobody.
    static constexpr double SetupCheckSeconds = 60;

    // The process's outbox, following the desktop's network path.
    static VDLFeedbackQueue& shared();
    // An outbox following `monitor`.
    static std::shared_ptr<VDLFeedbackQueue> make(std::shared_ptr<plat::NetworkPathMonitor> monitor);
    ~VDLFeedbackQueue();

    // Main thread. Follows the network path, counts the waiting reports and
    // runs a first pass. Once; later calls do nothing.
    void start();
    // Main thread, before start(): start() doesn't follow the network path.
    // The path is followed once allow_path_monitor() was called and
    // something waits for the network: a report in the outbox while a
    // service is configured, or a report taken. Until then the outbox counts
    // as online: a send that fails for want of a network is kept and retried
    // as any passing trouble, and the path, followed from then on, sends it
    // once it returns. The system's network library, loaded by the first
    // monitor that starts, is then no part of a start with nothing to send.
    void defer_path_monitor() {
        PLAT_ASSERT_MAIN_THREAD("the feedback outbox keeps its state on the main thread");
        m_monitorDeferred = true;
    }
    // Main thread. Lets a deferred outbox follow the path when something
    // waits for the network (at once when something does already).
    void allow_path_monitor();
    // Whether the network path is being followed (main thread).
    bool followsPath() const { return m_monitorStarted; }
    // Main thread. Stores the report and sends it when online. `callback`
    // hears the report's first outcome only.
    EnqueueResult enqueue(const plat::ValueMap& payload,
                          std::function<void(const VDLFeedbackDelivery&)> callback, double id);
    // Main thread. Asks for a delivery pass.
    void flush();

    // Whether the last network path reported was satisfied (main thread).
    bool isOnline() const { return m_isOnline; }
    // The number of reports in the outbox at the last count (main thread).
    int pendingCount() const { return m_pendingCount; }
    // Whether the waiting reports wait for the service to be set up (its
    // address, or its key in the keyring) rather than being sent (main
    // thread).
    bool waitsForSetup() const { return m_waitsForSetup; }
    // Called on the main thread with the count whenever it or waitsForSetup
    // changes.
    std::uint64_t observe_pending_count(std::function<void(int)> observer);
    void remove_pending_count_observer(std::uint64_t token);

    // The outbox folder, created private when missing; none without a data folder.
    static std::optional<QString> outbox_folder();
    // The enqueue time in 15 digits, "-", the id (exact, in fixed notation),
    // "-", 8 characters of a UUID, ".json"; sorting such names as text sorts
    // by age.
    static QString file_name(std::int64_t enqueued_ms, double id);
    // The report id written in such a name; 0 when there is none.
    static double id_from_file_name(const QString& name);

    // Delivery (what one outbox file becomes on the wire).
    // Runs on `io`: the request of an outbox file, or none when the file is
    // unreadable, not a JSON object, without a "payload" object, or when its
    // multipart body can't be built.
    static std::optional<Request> build_request(const QString& path);
    static bool needs_multipart(const plat::ValueMap& payload);
    static std::optional<QByteArray> multipart_body(const plat::ValueMap& payload, const QString& boundary);
    static std::optional<QString> form_value_text(const plat::Value& value);
    static QString make_boundary();
    // Main thread: posts one report; `completion` runs exactly once, on the
    // main thread.
    static void post_report(const Request& request, std::function<void(const Attempt&)> completion);
    static Attempt classify_response(const std::optional<QByteArray>& data,
                                     const std::optional<plat::URLResponse>& response,
                                     const std::optional<plat::Error>& error);

    // Tests: the caps of the outbox.
    void set_limits_for_testing(const Limits& limits) { m_limits = limits; }
    // Tests: the delay of the next retry, and whether one is scheduled.
    double next_backoff_seconds() const;
    bool retry_scheduled() const { return m_retryWork != nullptr; }

private:
    explicit VDLFeedbackQueue(std::shared_ptr<plat::NetworkPathMonitor> monitor);

    struct Listing {
        QStringList files; // full paths, oldest first
        struct Dropped {
            double id;
            QString reason;
        };
        std::vector<Dropped> dropped;
    };

    enum class AfterWrite { send, announce_not_configured };
    static bool write_file(const plat::ValueMap& payload, double id, std::int64_t enqueued_ms);
    void after_write(bool saved, double id, AfterWrite mode);
    static QStringList list_files();
    static Listing list_and_cap(const Limits& limits, std::int64_t now_ms);
    void step(const QStringList& files, qsizetype index);
    void attempt_file(const QStringList& files, qsizetype index);
    void handle_attempt(const Attempt& attempt, double id, const QString& file, const QStringList& files,
                        qsizetype index);
    void end_pass();
    void schedule_retry();
    void schedule_setup_check();
    void set_waits_for_setup(bool waits);
    void notify(VDLFeedbackDelivery::Kind state, const QString& reason, double id);
    void refresh_pending_count();
    void set_pending_count(int count);
    void path_changed(bool satisfied);
    void start_path_monitor();
    // Starts the path monitor when allowed and something waits for the network.
    void follow_path_when_needed();

    int m_pendingCount = 0;
    std::shared_ptr<plat::DispatchQueue> m_io;
    std::shared_ptr<plat::NetworkPathMonitor> m_monitor;
    std::shared_ptr<plat::DispatchQueue> m_monitorQueue;
    bool m_isOnline = true;
    bool m_monitorDeferred = false;
    bool m_monitorAllowed = false;
    bool m_reportTaken = false;
    bool m_monitorStarted = false;
    bool m_started = false;
    bool m_flushing = false;
    bool m_needsAnotherPass = false;
    static constexpr double backoffSchedule[] = {15, 30, 60, 120, 300};
    int m_backoffStep = 0;
    std::shared_ptr<plat::WorkItem> m_retryWork;
    bool m_waitsForSetup = false;
    bool m_setupCheckScheduled = false;
    std::map<double, std::function<void(const VDLFeedbackDelivery&)>> m_firstOutcome;
    std::map<std::uint64_t, std::function<void(int)>> m_countObservers;
    std::uint64_t m_nextObserver = 1;
    Limits m_limits;
    std::uint64_t m_settingsObserver = 0;
};
