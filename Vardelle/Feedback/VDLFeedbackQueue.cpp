/*
 * Keeps feedback reports as files on disk and posts them one after another until each is
 * delivered, refused or dropped. A report goes from enqueue() to a file written on the serial
 * queue m_io, then back to the main thread, where flush() starts a pass: list_and_cap() trims the
 * folder, step() and attempt_file() walk the list, and handle_attempt() decides whether the walk
 * goes on or ends. Blocks on m_io work from captured copies and hop back through the main queue
 * with a weak reference, so the object must be owned by a shared_ptr. m_flushing stays set across
 * those hops, which keeps passes from overlapping.
 */
#include "Vardelle/Feedback/VDLFeedbackQueue.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/WorkItem.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/MainThread.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Foundation/ValueMap.h"
#include "Platform/Net/NetworkPathMonitor.h"
#include "Vardelle/Feedback/VDLFeedbackDiagnostics.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace {

// Gives the "state" word that notify() posts; failedPermanent is shortened to "failed" there.
QString state_text(VDLFeedbackDelivery::Kind kind) {
    switch (kind) {
    case VDLFeedbackDelivery::Kind::queued:
        return QStringLiteral("queued");
    case VDLFeedbackDelivery::Kind::failedPermanent:
        return QStringLiteral("failed");
    case VDLFeedbackDelivery::Kind::delivered:
        return QStringLiteral("delivered");
    }
    return {};
}

// The enqueue time that leads an outbox file's name; -1 when there is none.
std::int64_t enqueued_ms_of(const QString& name) {
    bool ok = false;
    // "001700000000000-12.5-1a2b3c4d.json" gives 1700000000000: the padding zeros don't change the
    // number.
    const std::int64_t ms = name.left(15).toLongLong(&ok);
    // The length is tested before at(15) is read, as that index must exist. A name like
    // "notes.json" gives -1, and list_and_cap() then never counts it as too old.
    return ok && name.size() > 15 && name.at(15) == u'-' ? ms : -1;
}

} // namespace

const QString& VDLFeedbackQueue::not_configured_reason() {
    static const QString reason =
        QStringLiteral("waits in the outbox on this computer until a feedback address is set");
    return reason;
}

const QString& VDLFeedbackQueue::missing_key_reason() {
    static const QString reason = QStringLiteral(
        "waits in the outbox on this computer until the feedback service’s key is in the keyring");
    return reason;
}

const QString& VDLFeedbackQueue::offline_reason() {
    static const QString reason = QStringLiteral("offline — sent when back online");
    return reason;
}

VDLFeedbackQueue& VDLFeedbackQueue::shared() {
    // The first call must come from the main thread, because make() asserts it. The outbox is only
    // created here; start() is a separate call.
    static const std::shared_ptr<VDLFeedbackQueue> queue = make(plat::NetworkPathMonitor::make_system());
    return *queue;
}

std::shared_ptr<VDLFeedbackQueue> VDLFeedbackQueue::make(std::shared_ptr<plat::NetworkPathMonitor> monitor) {
    PLAT_ASSERT_MAIN_THREAD("the feedback outbox keeps its state on the main thread");
    // The constructor is private, so std::make_shared can't reach it. The shared_ptr is what makes
    // weak_from_this() work in every method that leaves the main thread.
    return std::shared_ptr<VDLFeedbackQueue>(new VDLFeedbackQueue(std::move(monitor)));
}

VDLFeedbackQueue::VDLFeedbackQueue(std::shared_ptr<plat::NetworkPathMonitor> monitor)
    : m_io(plat::DispatchQueue::make_serial("com.morvell.note.feedback.outbox.io")),
      m_monitor(std::move(monitor)),
      m_monitorQueue(plat::DispatchQueue::make_serial("com.morvell.note.feedback.outbox.net")) {}

VDLFeedbackQueue::~VDLFeedbackQueue() {
    if (m_monitor)
        m_monitor->cancel();
    if (m_settingsObserver)
        plat::NotificationCenter::shared().remove_observer(m_settingsObserver);
    // The delayed closure of schedule_retry() shares ownership of the item, so letting go of the
    // pointer alone would not stop it.
    if (m_retryWork)
        m_retryWork->cancel();
}

// MARK: files

std::optional<QString> VDLFeedbackQueue::outbox_folder() {
    const std::optional<QString> data = VDLFeedbackDiagnostics::data_folder();
    if (!data)
        return std::nullopt;
    const QString folder = QDir(*data).filePath(QStringLiteral("feedback-outbox"));
    if (!plat::Folders::private_folder(folder))
        return std::nullopt;
    return folder;
}

// With 1700000000000 and 12.5 the name is "001700000000000-12.5-", eight UUID characters and
// ".json". The zero padding makes text order equal time order, and the UUID part keeps two reports
// with the same time and id apart.
QString VDLFeedbackQueue::file_name(std::int64_t enqueued_ms, double id) {
    // The id exactly (its shortest form that reads back the same): a message's
    // timestamp has a fraction, and a report announced from its file's name
    // alone (dropped, unreadable) must still name the message it belongs to.
    return QString::asprintf("%015lld-", static_cast<long long>(enqueued_ms)) +
           QString::number(id, 'f', QLocale::FloatingPointShortest) + u'-' + plat::new_uuid_string().left(8) +
           QStringLiteral(".json");
}

double VDLFeedbackQueue::id_from_file_name(const QString& name) {
    // Fifteen digits, "-", the id, "-", eight characters, ".json".
    if (name.size() < 15 + 1 + 1 + 1 + 8 + 5 || enqueued_ms_of(name) < 0)
        return 0;
    bool ok = false;
    // Cuts off 16 characters in front (digits and dash) and 14 behind (dash, eight characters,
    // ".json"). "001700000000000-12.5-1a2b3c4d.json" has 34 characters, so 4 are left: "12.5".
    const double id = name.mid(16, name.size() - 16 - 14).toDouble(&ok);
    return ok ? id : 0;
}

// Runs on m_io. No folder, a payload that can't become JSON and a failed write all give false,
// which after_write() turns into a permanent failure.
bool VDLFeedbackQueue::write_file(const plat::ValueMap& payload, double id, std::int64_t enqueued_ms) {
    const std::optional<QString> folder = outbox_folder();
    if (!folder)
        return false;
    plat::ValueMap object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("enqueuedAt"), plat::Value(static_cast<long long>(enqueued_ms)));
    object.insert(QStringLiteral("attempts"), 0);
    object.insert(QStringLiteral("payload"), payload);
    const plat::Result<QByteArray> json = plat::json_data(object, {.escape_slash = false});
    if (!json)
        return false;
    const QString path = QDir(*folder).filePath(file_name(enqueued_ms, id));
    // Written atomically so that no half-written report is left under the final name for a later
    // pass to pick up; 0600 lets only the owner read and write it.
    const plat::Result<void> written = plat::FileManager::write_data_atomically(path, json.value(), 0600);
    if (!written)
        QVRLogger::app_log().error(QStringLiteral("A feedback report could not be saved: ") +
                                   written.error().description);
    return bool(written);
}

// A folder that can't be had or read gives the same empty list as an empty one. A file called just
// ".json" is left out by the base name test.
QStringList VDLFeedbackQueue::list_files() {
    const std::optional<QString> folder = outbox_folder();
    if (!folder)
        return {};
    const plat::Result<QStringList> names = plat::FileManager::contents_of_directory(*folder);
    if (!names)
        return {};
    QStringList files;
    for (const QString& name : names.value())
        if (QFileInfo(name).suffix() == QLatin1String("json") &&
            !QFileInfo(name).completeBaseName().isEmpty())
            files << QDir(*folder).filePath(name);
    // All paths share the same folder, so the order is decided by the 15 digits that lead each
    // name: oldest first, whatever order the directory was read in.
    std::sort(files.begin(), files.end());
    return files;
}

// Runs on m_io and touches no member: the limits and the time are passed in, and the drops are
// handed back for flush() to announce on the main thread.
VDLFeedbackQueue::Listing VDLFeedbackQueue::list_and_cap(const Limits& limits, std::int64_t now_ms) {
    Listing listing;
    const auto drop = [&](const QString& path, const QString& reason) {
        (void)plat::FileManager::remove_item(path);
        // The id comes from the name, so a file needn't be opened or readable to be announced.
        listing.dropped.push_back({id_from_file_name(QFileInfo(path).fileName()), reason});
    };
    std::int64_t total = 0;
    std::vector<std::pair<QString, std::int64_t>> kept;
    for (const QString& path : list_files()) {
        const std::int64_t enqueued = enqueued_ms_of(QFileInfo(path).fileName());
        // A report exactly max_age_ms old is still kept. One with a time ahead of now_ms, as after
        // the clock was set back, has a negative age and is kept too.
        if (enqueued >= 0 && now_ms - enqueued > limits.max_age_ms) {
            // The default 2592000000 ms divided by 86400000 ms a day gives "30 days"; a limit that
            // isn't whole days is rounded down in the text.
            drop(path, QStringLiteral("not delivered within %1 days — removed from the outbox")
                           .arg(limits.max_age_ms / (24LL * 3600 * 1000)));
            continue;
        }
        // A file whose size can't be read counts as 0 bytes but still counts as a file.
        const std::int64_t size = plat::FileManager::file_size(path).value_or(0);
        kept.emplace_back(path, size);
        total += size;
    }
    // Over the count or the size: the oldest reports go first.
    qsizetype first = 0;
    // With max_files at 100 and 103 small files, the loop drops indexes 0, 1 and 2 and stops with
    // 100 left. A single file larger than max_bytes is dropped as well, since the loop may run
    // until none is left.
    while (first < qsizetype(kept.size()) &&
           (qsizetype(kept.size()) - first > limits.max_files || total > limits.max_bytes)) {
        drop(kept[size_t(first)].first,
             QStringLiteral("the outbox is full — the oldest reports were removed"));
        total -= kept[size_t(first)].second;
        ++first;
    }
    for (size_t i = size_t(first); i < kept.size(); ++i)
        listing.files << kept[i].first;
    return listing;
}

// MARK: life cycle

void VDLFeedbackQueue::start() {
    PLAT_ASSERT_MAIN_THREAD("the feedback outbox keeps its state on the main thread");
    if (m_started)
        return;
    m_started = true;
    const std::weak_ptr<VDLFeedbackQueue> weak = weak_from_this();
    if (!m_monitorDeferred)
        start_path_monitor();
    // A changed endpoint is taken at once: reports kept for want of one go.
    m_settingsObserver = plat::NotificationCenter::shared().add_observer(
        QString::fromLatin1(plat::UserDefaults::DidChangeNotification), [weak](const plat::Notification& n) {
            // The notification comes for other settings too; only a change of the endpoint starts
            // a pass.
            if (n.user_info.value(QStringLiteral("key")).to_string() !=
                QLatin1String(VDLFeedbackDiagnostics::EndpointKey))
                return;
            plat::MainQueue::shared().run_on_main(
                plat::guarded(weak, [](VDLFeedbackQueue& self) { self.flush(); }));
        });
    // Queued before the pass, so that the count is in when the first attempt ends:
    // schedule_retry() does nothing while m_pendingCount is 0.
    refresh_pending_count();
    flush();
}

void VDLFeedbackQueue::allow_path_monitor() {
    PLAT_ASSERT_MAIN_THREAD("the feedback outbox keeps its state on the main thread");
    m_monitorAllowed = true;
    follow_path_when_needed();
}

void VDLFeedbackQueue::follow_path_when_needed() {
    // An outbox that was never deferred passes this test without allow_path_monitor().
    if (m_monitorStarted || (m_monitorDeferred && !m_monitorAllowed))
        return;
    // Reports kept for want of a service wait for its configuration, not for
    // the network: flush() asks again once one is configured.
    const bool waiting = m_reportTaken || (m_pendingCount > 0 && VDLFeedbackDiagnostics::endpoint_is_usable(
                                                                     VDLFeedbackDiagnostics::endpoint()));
    if (waiting)
        start_path_monitor();
}

void VDLFeedbackQueue::start_path_monitor() {
    if (m_monitorStarted || !m_monitor)
        return;
    m_monitorStarted = true;
    const std::weak_ptr<VDLFeedbackQueue> weak = weak_from_this();
    // The handler is set before start(), so the first report of the path has somewhere to go. It
    // runs off the main thread and therefore only hops over to path_changed().
    m_monitor->set_update_handler([weak](bool satisfied) {
        plat::MainQueue::shared().async(
            plat::guarded(weak, [satisfied](VDLFeedbackQueue& self) { self.path_changed(satisfied); }));
    });
    m_monitor->start(*m_monitorQueue);
}

void VDLFeedbackQueue::path_changed(bool satisfied) {
    PLAT_ASSERT_MAIN_THREAD("the feedback outbox keeps its state on the main thread");
    const bool was_online = m_isOnline;
    m_isOnline = satisfied;
    // Only the change from offline to online starts a pass; repeated reports of a good path do
    // nothing. As m_isOnline begins true, a first report of a good path starts none either. When
    // the path goes down, step() sees it before the next file and ends the pass.
    if (satisfied && !was_online) {
        m_backoffStep = 0;
        flush();
    }
}

// MARK: enqueue

VDLFeedbackQueue::EnqueueResult
VDLFeedbackQueue::enqueue(const plat::ValueMap& payload,
                          std::function<void(const VDLFeedbackDelivery&)> callback, double id) {
    PLAT_ASSERT_MAIN_THREAD("the feedback outbox keeps its state on the main thread");
    // Leaves before anything is stored: no file is written and the callback is not kept, so it is
    // never called.
    if (VDLFeedbackDiagnostics::is_running_tests())
        return EnqueueResult::skippedUnderTests;
    // Kept before the write starts, so that even a failed save finds it. A second report with the
    // same id replaces a callback that hasn't been called yet.
    if (callback)
        m_firstOutcome[id] = std::move(callback);
    // Without a usable service the report still waits in the outbox: it
    // goes once one is configured.
    const bool configured = VDLFeedbackDiagnostics::endpoint_is_usable(VDLFeedbackDiagnostics::endpoint());
    if (configured) {
        // On its way until an attempt says otherwise.
        set_waits_for_setup(false);
        // Heard before the file is written, so that its send knows the path.
        m_reportTaken = true;
        follow_path_when_needed();
    }
    // Taken here rather than on m_io, so the file's name carries the time of the call and not that
    // of the write.
    const std::int64_t enqueued_ms = VDLFeedbackDiagnostics::now_milliseconds();
    // Settled before the write: after_write() announces the report by the configuration found at
    // the call, even if it changes meanwhile.
    const AfterWrite mode = configured ? AfterWrite::send : AfterWrite::announce_not_configured;
    const std::weak_ptr<VDLFeedbackQueue> weak = weak_from_this();
    m_io->async([weak, payload, id, enqueued_ms, mode] {
        const bool saved = write_file(payload, id, enqueued_ms);
        plat::MainQueue::shared().async(plat::guarded(
            weak, [saved, id, mode](VDLFeedbackQueue& self) { self.after_write(saved, id, mode); }));
    });
    // Says only that the report was taken in. Whether it could be saved is known later and reaches
    // the caller through the callback.
    return configured ? EnqueueResult::accepted : EnqueueResult::notConfigured;
}

// Gives the sender an answer on each way out: failed, waiting for setup, offline, or the outcome
// of the pass that flush() asks for.
void VDLFeedbackQueue::after_write(bool saved, double id, AfterWrite mode) {
    refresh_pending_count();
    if (!saved) {
        // Only a file on disk is ever sent: a report that has none failed,
        // and its sender may offer to try again.
        notify(VDLFeedbackDelivery::Kind::failedPermanent, QStringLiteral("could not be saved to disk"), id);
        return;
    }
    switch (mode) {
    case AfterWrite::announce_not_configured:
        set_waits_for_setup(true);
        notify(VDLFeedbackDelivery::Kind::queued, not_configured_reason(), id);
        return;
    case AfterWrite::send:
        break;
    }
    // A new report starts the delays over, so the next passing trouble waits 15 seconds again.
    m_backoffStep = 0;
    // The path as it is now: a monitor started by this report may have
    // heard it down while the file was written, and a pass then does
    // nothing, which would leave the sender without an answer.
    if (m_isOnline)
        flush();
    else
        notify(VDLFeedbackDelivery::Kind::queued, offline_reason(), id);
}

// MARK: passes

void VDLFeedbackQueue::flush() {
    PLAT_ASSERT_MAIN_THREAD("the feedback outbox keeps its state on the main thread");
    // Comes before the online test because a service configured since the last call may now allow
    // the monitor to start.
    follow_path_when_needed();
    if (!m_isOnline)
        return;
    // The running pass walks a list made earlier and may miss a file written since. However many
    // calls come in meanwhile, end_pass() makes one further pass for them all.
    if (m_flushing) {
        m_needsAnotherPass = true;
        return;
    }
    m_flushing = true;
    // This pass does what the waiting retry was meant to do. Clearing the pointer also makes
    // retry_scheduled() false.
    if (m_retryWork) {
        m_retryWork->cancel();
        m_retryWork.reset();
    }
    const std::weak_ptr<VDLFeedbackQueue> weak = weak_from_this();
    const Limits limits = m_limits;
    const std::int64_t now_ms = VDLFeedbackDiagnostics::now_milliseconds();
    m_io->async([weak, limits, now_ms] {
        Listing listing = list_and_cap(limits, now_ms);
        plat::MainQueue::shared().async(
            plat::guarded(weak, [listing = std::move(listing)](VDLFeedbackQueue& self) {
                for (const Listing::Dropped& dropped : listing.dropped)
                    self.notify(VDLFeedbackDelivery::Kind::failedPermanent, dropped.reason, dropped.id);
                if (!listing.dropped.empty())
                    self.refresh_pending_count();
                // Called for an empty list as well: step() then goes straight to end_pass(),
                // without which m_flushing would stay set and no later pass could start.
                self.step(listing.files, 0);
            }));
    });
}

void VDLFeedbackQueue::step(const QStringList& files, qsizetype index) {
    // Going offline ends the pass early. The files not reached stay on disk and are listed afresh
    // by the next pass.
    if (index < files.size() && m_isOnline) {
        attempt_file(files, index);
        return;
    }
    end_pass();
}

void VDLFeedbackQueue::end_pass() {
    // Cleared before flush() is called, which would otherwise take the ended pass for a running
    // one and only ask for another.
    m_flushing = false;
    if (m_needsAnotherPass) {
        m_needsAnotherPass = false;
        flush();
    }
}

// Reads and builds the request on m_io, posts it from the main thread, and leaves it to the
// outcome to call step() with the next index. This chain is what keeps a single request in flight.
void VDLFeedbackQueue::attempt_file(const QStringList& files, qsizetype index) {
    const std::weak_ptr<VDLFeedbackQueue> weak = weak_from_this();
    m_io->async([weak, files, index] {
        const QString& file = files.at(index);
        std::optional<Request> request = build_request(file);
        if (!request) {
            // A file that can't become a request never will: it goes, and
            // its sender hears so.
            const bool existed = plat::FileManager::exists(file);
            (void)plat::FileManager::remove_item(file);
            const double id = id_from_file_name(QFileInfo(file).fileName());
            plat::MainQueue::shared().async(plat::guarded(weak, [files, index, id,
                                                                 existed](VDLFeedbackQueue& self) {
                self.refresh_pending_count();
                // A file that was already gone is passed over without an outcome, as this attempt
                // removed nothing.
                if (existed)
                    self.notify(VDLFeedbackDelivery::Kind::failedPermanent,
                                QStringLiteral("the report could not be read or built — it was removed"), id);
                self.step(files, index + 1);
            }));
            return;
        }
        plat::MainQueue::shared().async(
            plat::guarded(weak, [weak, files, index, request = std::move(*request)](VDLFeedbackQueue&) {
                post_report(request, [weak, files, index, id = request.id](const Attempt& attempt) {
                    // The lock keeps the outbox alive while the outcome is handled. If it is gone
                    // already, nothing more is done and the file stays in the folder.
                    if (const auto self = weak.lock())
                        self->handle_attempt(attempt, id, files.at(index), files, index);
                });
            }));
    });
}

void VDLFeedbackQueue::handle_attempt(const Attempt& attempt, double id, const QString& file,
                                      const QStringList& files, qsizetype index) {
    const std::weak_ptr<VDLFeedbackQueue> weak = weak_from_this();
    // An attempt that went out, even one that failed, shows that the configuration was usable, so
    // the other three kinds clear the flag.
    set_waits_for_setup(attempt.kind == Attempt::Kind::not_attempted);
    switch (attempt.kind) {
    case Attempt::Kind::ok:
    case Attempt::Kind::permanent:
        // The file goes first, and only then is the outcome told and the next file taken, so the
        // count asked for after the removal no longer includes it.
        m_io->async([weak, file, files, index, id, attempt] {
            (void)plat::FileManager::remove_item(file);
            plat::MainQueue::shared().async(
                plat::guarded(weak, [files, index, id, attempt](VDLFeedbackQueue& self) {
                    self.refresh_pending_count();
                    if (attempt.kind == Attempt::Kind::ok) {
                        // A delivery shows the service is answering, so the delays start over; a
                        // refusal leaves them as they are.
                        self.m_backoffStep = 0;
                        self.notify(VDLFeedbackDelivery::Kind::delivered, {}, id);
                    } else {
                        self.notify(VDLFeedbackDelivery::Kind::failedPermanent, attempt.reason, id);
                    }
                    self.step(files, index + 1);
                }));
        });
        return;
    case Attempt::Kind::transient:
        // This uses up the sender's callback: after a "queued", the later outcomes of the report
        // are heard only through the notification.
        notify(VDLFeedbackDelivery::Kind::queued, attempt.reason, id);
        // Before schedule_retry(), because end_pass() may start a new pass at once, and flush()
        // would cancel a retry stored earlier. The files behind this one wait for the next pass.
        end_pass();
        schedule_retry();
        return;
    case Attempt::Kind::not_attempted:
        // Nothing can go until the configuration changes: no retry, but a
        // look now and then for a key that came into the keyring.
        notify(VDLFeedbackDelivery::Kind::queued, attempt.reason, id);
        end_pass();
        schedule_setup_check();
        return;
    }
}

void VDLFeedbackQueue::schedule_setup_check() {
    // One check at a time, however many attempts end for want of a configuration.
    if (m_setupCheckScheduled)
        return;
    m_setupCheckScheduled = true;
    const std::weak_ptr<VDLFeedbackQueue> weak = weak_from_this();
    plat::MainQueue::shared().after_seconds(SetupCheckSeconds, [weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        // Cleared before flush(), so that an attempt which again finds no usable configuration can
        // schedule the next check. Once nothing waits for setup, the checks stop by themselves.
        self->m_setupCheckScheduled = false;
        if (self->m_waitsForSetup && self->m_pendingCount > 0)
            self->flush();
    });
}

void VDLFeedbackQueue::set_waits_for_setup(bool waits) {
    if (m_waitsForSetup == waits)
        return;
    m_waitsForSetup = waits;
    // Goes over a copy, so an observer may add or remove observers while it is called. The count
    // passed is unchanged here; what changed is read from waitsForSetup().
    const auto observers = m_countObservers;
    for (const auto& [token, observer] : observers)
        observer(m_pendingCount);
}

double VDLFeedbackQueue::next_backoff_seconds() const {
    // The schedule has five entries, so 4 is the last index; the step itself is not moved by
    // asking.
    return backoffSchedule[std::min(m_backoffStep, 4)];
}

void VDLFeedbackQueue::schedule_retry() {
    if (m_pendingCount < 1)
        return;
    const double delay = backoffSchedule[std::min(m_backoffStep, 4)];
    // Steps 0 to 4 give 15, 30, 60, 120 and 300 seconds, and the step then stays at 4. The first
    // trouble waits 15 seconds and leaves step 1 for the next.
    m_backoffStep = std::min(m_backoffStep + 1, 4);
    const std::weak_ptr<VDLFeedbackQueue> weak = weak_from_this();
    auto item = std::make_shared<plat::WorkItem>([weak] {
        if (const auto self = weak.lock())
            self->flush();
    });
    // An item stored before is replaced, not cancelled: it still runs.
    m_retryWork = item;
    // The closure holds the same item as m_retryWork, so it lives until its time comes and a
    // cancel() from flush() still reaches it.
    plat::MainQueue::shared().after_seconds(delay, [item] { item->perform(); });
}

// MARK: outcomes and count

void VDLFeedbackQueue::notify(VDLFeedbackDelivery::Kind state, const QString& reason, double id) {
    PLAT_ASSERT_MAIN_THREAD("feedback outcomes are posted on the main thread");
    // The key is the exact double. file_name() writes the id so that it reads back the same, and a
    // report known only by its file's name therefore still finds its callback.
    if (const auto it = m_firstOutcome.find(id); it != m_firstOutcome.end()) {
        const auto callback = std::move(it->second);
        // Taken out of the map before the call, so a callback that enqueues the same id again
        // stores a new entry that isn't erased here.
        m_firstOutcome.erase(it);
        callback(VDLFeedbackDelivery{state, reason});
    }
    plat::ValueMap info;
    info.insert(QStringLiteral("id"), id);
    info.insert(QStringLiteral("state"), state_text(state));
    if (state != VDLFeedbackDelivery::Kind::delivered)
        info.insert(QStringLiteral("reason"), reason);
    plat::NotificationCenter::shared().post(QString::fromLatin1(VDLFeedbackQueueDidUpdate), {}, info);
}

void VDLFeedbackQueue::refresh_pending_count() {
    const std::weak_ptr<VDLFeedbackQueue> weak = weak_from_this();
    m_io->async([weak] {
        // Counted from the folder rather than kept by adding and subtracting. As m_io is serial,
        // the count comes after the writes and removals queued before it.
        const int count = int(list_files().size());
        plat::MainQueue::shared().async(
            plat::guarded(weak, [count](VDLFeedbackQueue& self) { self.set_pending_count(count); }));
    });
}

void VDLFeedbackQueue::set_pending_count(int count) {
    PLAT_ASSERT_MAIN_THREAD("the outbox count is announced on the main thread");
    if (count == m_pendingCount)
        return;
    // Set before follow_path_when_needed(), which reads it: the first waiting report may be what
    // lets a deferred outbox follow the path.
    m_pendingCount = count;
    follow_path_when_needed();
    const auto observers = m_countObservers;
    for (const auto& [token, observer] : observers)
        observer(count);
}

std::uint64_t VDLFeedbackQueue::observe_pending_count(std::function<void(int)> observer) {
    PLAT_ASSERT_MAIN_THREAD("the feedback outbox keeps its state on the main thread");
    // Tokens begin at 1 and go up, so one isn't given out again after its removal. The observer
    // isn't called on being added; the present count is read from pendingCount().
    const std::uint64_t token = m_nextObserver++;
    m_countObservers[token] = std::move(observer);
    return token;
}

void VDLFeedbackQueue::remove_pending_count_observer(std::uint64_t token) {
    PLAT_ASSERT_MAIN_THREAD("the feedback outbox keeps its state on the main thread");
    // An unknown token does nothing. An observer removed during a round of calls may still be
    // called in that round, which goes over a copy.
    m_countObservers.erase(token);
}
