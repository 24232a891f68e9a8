/*
 * Runs the feedback conversation on the main thread: draft and attachments become a history entry,
 * the queue takes the message, and delivery updates change the entry afterwards. The timestamp
 * ties these together, as the key of the entry, of the message kept in m_outbox, of the mark in
 * m_inFlight and of the updates. First sends and resends go through sendEntry(), which needs the
 * message in m_outbox. Setters store a value and then call publish(); code that changes an entry
 * in place must call publish() and saveHistory() itself.
 */
#include "Vardelle/Feedback/VDLFeedbackChatVM.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/MainThread.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Vardelle/Feedback/VDLFeedbackPayload.h"
#include "Vardelle/Feedback/VDLFeedbackQueue.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <QLocale>

#include <algorithm>

namespace {

// The largest image the service takes, as the rejection names it.
constexpr qint64 LargestImageBytes = 5'242'880;

// The HTTP status that a failure's reason names as "HTTP " and three
// digits; none otherwise.
std::optional<int> http_status_in(const QString& reason) {
    // Only the first "HTTP " counts. "HTTP 413 too large" gives the digits "413", while "HTTP
    // 4130" gives four digits and so no status.
    const qsizetype at = reason.indexOf(QLatin1String("HTTP "));
    if (at < 0)
        return std::nullopt;
    qsizetype end = at + 5;
    while (end < reason.size() && reason.at(end).isNumber())
        ++end;
    const QStringView digits = QStringView(reason).mid(at + 5, end - at - 5);
    if (digits.size() != 3)
        return std::nullopt;
    // isNumber() also accepts number characters other than 0 to 9, so the digits are checked again
    // before toInt().
    for (const QChar c : digits)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    return digits.toInt();
}

} // namespace

VDLFeedbackChatVM& VDLFeedbackChatVM::shared() {
    static const std::shared_ptr<VDLFeedbackChatVM> model =
        make(VDLFeedbackQueue::shared().shared_from_this());
    return *model;
}

std::shared_ptr<VDLFeedbackChatVM> VDLFeedbackChatVM::make(std::shared_ptr<VDLFeedbackQueue> outbox) {
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    std::shared_ptr<VDLFeedbackChatVM> model(new VDLFeedbackChatVM(std::move(outbox)));
    model->load_history();
    // listen() uses weak_from_this(), which works only once a shared_ptr owns the model, so it
    // cannot run in the constructor.
    model->listen();
    return model;
}

VDLFeedbackChatVM::VDLFeedbackChatVM(std::shared_ptr<VDLFeedbackQueue> outbox) : m_queue(std::move(outbox)) {}

VDLFeedbackChatVM::~VDLFeedbackChatVM() {
    if (m_updates)
        plat::NotificationCenter::shared().remove_observer(m_updates);
}

// All or nothing: absent, unreadable or partly bad data leaves the conversation empty. Only
// entries come back, not their messages in m_outbox, so canRetry() is false for them. No publish()
// is needed, as make() calls this before anyone can observe the model.
void VDLFeedbackChatVM::load_history() {
    const QByteArray data = plat::UserDefaults::standard().data(HistoryKey);
    if (data.isEmpty())
        return;
    const plat::Result<plat::Value> decoded = plat::json_value(data);
    if (!decoded || !decoded.value().is_array())
        return;
    QList<VDLFeedbackEntry> history;
    for (const plat::Value& item : decoded.value().to_array()) {
        std::optional<VDLFeedbackEntry> entry = VDLFeedbackEntry::from_value(item);
        if (!entry)
            return; // one bad entry spoils the stored conversation
        history << *entry;
    }
    m_history = history;
}

void VDLFeedbackChatVM::listen() {
    // A weak pointer keeps the subscription from holding the model alive.
    const std::weak_ptr<VDLFeedbackChatVM> weak = weak_from_this();
    m_updates = plat::NotificationCenter::shared().add_observer(
        QString::fromLatin1(VDLFeedbackQueueDidUpdate), [weak](const plat::Notification& n) {
            const plat::Value id = n.user_info.value(QStringLiteral("id"));
            const plat::Value state = n.user_info.value(QStringLiteral("state"));
            if (!id.is_number() || !state.is_string())
                return;
            const plat::Value reason_value = n.user_info.value(QStringLiteral("reason"));
            std::optional<QString> reason;
            if (reason_value.is_string())
                reason = reason_value.to_string();
            // applyDeliveryUpdate() asserts the main thread, so the values are copied out and
            // handed over. The model may be gone by the time the block runs, hence the lock inside
            // it.
            plat::MainQueue::shared().run_on_main(
                [weak, ts = id.to_real(), state = state.to_string(), reason] {
                    if (const auto self = weak.lock())
                        self->applyDeliveryUpdate(state, reason, ts);
                });
        });
}

// MARK: published values

void VDLFeedbackChatVM::publish(Property property) {
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    // The callbacks are copied first, so one that calls observe() or remove_observer() cannot
    // disturb the walk over m_observers. One removed during the round is still called in that
    // round.
    std::vector<std::function<void()>> round;
    for (const auto& [token, observer] : m_observers)
        if (observer.first == property)
            round.push_back(observer.second);
    for (const auto& observer : round)
        observer();
}

std::uint64_t VDLFeedbackChatVM::observe(Property property, std::function<void()> observer) {
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    const std::uint64_t token = m_nextObserver++;
    m_observers[token] = {property, std::move(observer)};
    return token;
}

void VDLFeedbackChatVM::remove_observer(std::uint64_t token) {
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    m_observers.erase(token);
}

void VDLFeedbackChatVM::setDraft(const QString& draft) {
    m_draft = draft;
    publish(Property::draft);
}

void VDLFeedbackChatVM::setAttachNotice(const std::optional<QString>& notice) {
    m_attachNotice = notice;
    publish(Property::attachNotice);
}

void VDLFeedbackChatVM::setHistory(const QList<VDLFeedbackEntry>& history) {
    m_history = history;
    publish(Property::history);
}

void VDLFeedbackChatVM::setPending(const QList<VDLFeedbackAttachment>& pending) {
    m_pending = pending;
    publish(Property::pending);
}

void VDLFeedbackChatVM::setVideoJobs(const QList<VDLVideoJob>& jobs) {
    m_videoJobs = jobs;
    publish(Property::videoJobs);
}

std::optional<VDLFeedbackEntry> VDLFeedbackChatVM::entry(double ts) const {
    for (const VDLFeedbackEntry& e : m_history)
        if (e.ts == ts)
            return e;
    return std::nullopt;
}

// The pointer leads into m_history and must not be kept once that list changes. Doubles are
// compared exactly, so an update must carry the very timestamp that was given to the queue.
VDLFeedbackEntry* VDLFeedbackChatVM::find_entry(double ts) {
    for (VDLFeedbackEntry& e : m_history)
        if (e.ts == ts)
            return &e;
    return nullptr;
}

QString VDLFeedbackChatVM::attachmentRejectedText() {
    return QStringLiteral("attachment rejected: unsupported type or over ") +
           QLocale().formattedDataSize(LargestImageBytes, 1, QLocale::DataSizeSIFormat);
}

// MARK: sending

double VDLFeedbackChatVM::next_timestamp() const {
    // Milliseconds that rise even when the clock stands still or goes back: a clock at 1000 after
    // a last value of 1000 gives 1000.001. Equal values would make two messages share one key.
    const double now = plat::Clock::current().wall_seconds() * 1000.0;
    return now > m_lastTs + 0.001 ? now : m_lastTs + 0.001;
}

void VDLFeedbackChatVM::send() {
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    const QString text = m_draft.trimmed();
    if (text.isEmpty() && m_pending.isEmpty())
        return;
    // Nothing is cleared on this path, so draft and attachments wait for a later send().
    if (!m_videoJobs.isEmpty()) {
        setAttachNotice(StillCompressingNotice);
        return;
    }
    const QString message = text.isEmpty() ? AttachmentOnlyText : text;
    setAttachNotice(std::nullopt);
    const double ts = next_timestamp();
    m_lastTs = ts;
    VDLFeedbackEntry entry;
    entry.text = message;
    entry.imageCount = m_pending.size();
    entry.ts = ts;
    m_history << entry;
    publish(Property::history);
    saveHistory();
    // The message must be in m_outbox before sendEntry() looks it up, and must take the
    // attachments before setPending() empties the list.
    m_outbox[ts] = Message{message, m_pending};
    setDraft(QString());
    setPending({});
    sendEntry(ts);
}

void VDLFeedbackChatVM::sendEntry(double ts) {
    const auto it = m_outbox.find(ts);
    if (it == m_outbox.end())
        return;
    const std::optional<plat::ValueMap> payload =
        VDLFeedbackPayload::buildPayload(it->second.text, it->second.images);
    if (payload) {
        if (m_inFlight.count(ts))
            return;
        // Marked before the call, so that an outcome reported during enqueue() finds a mark to
        // clear.
        m_inFlight.insert(ts);
        // Every outcome comes back as a delivery update.
        (void)m_queue->enqueue(*payload, nullptr, ts);
        return;
    }
    // Without a payload nothing reaches the queue and no update will come, so the failure is
    // written here. The message stays in m_outbox, which leaves a text-only retry or a return to
    // the composer open.
    if (VDLFeedbackEntry* e = find_entry(ts)) {
        e->ok = false;
        e->queued = false;
        e->err = attachmentRejectedText();
        publish(Property::history);
        saveHistory();
    }
}

void VDLFeedbackChatVM::applyDeliveryUpdate(const QString& state, const std::optional<QString>& reason,
                                            double ts) {
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    if (state == QLatin1String("delivered")) {
        m_inFlight.erase(ts);
    } else if (state == QLatin1String("failed")) {
        // The mark must go first, or sendEntry() inside resendWithoutVideo() would take the
        // message as still under way and send nothing.
        m_inFlight.erase(ts);
        if (resendWithoutVideo(reason, ts))
            return;
    }
    VDLFeedbackEntry* e = find_entry(ts);
    if (!e)
        return;
    if (state == QLatin1String("delivered")) {
        e->ok = true;
        e->queued = false;
        // Delivery clears the last reason, but the note from resendWithoutVideo() stays if it
        // still stands there.
        if (e->err != VideoNote)
            e->err.reset();
        // From here on canRetry() is false; a failed message keeps its place in m_outbox.
        m_outbox.erase(ts);
    } else if (state == QLatin1String("queued")) {
        e->ok.reset();
        e->queued = true;
        e->err = reason;
    } else if (state == QLatin1String("failed")) {
        e->ok = false;
        e->queued = false;
        e->err = reason;
    }
    publish(Property::history);
    saveHistory();
}

bool VDLFeedbackChatVM::resendWithoutVideo(const std::optional<QString>& reason, double ts) {
    if (!reason)
        return false;
    const std::optional<int> status = http_status_in(*reason);
    // These are the HTTP statuses for a bad request, a body too large and an unsupported media
    // type, which a video may have caused. Other failures are left to the caller to record.
    if (!status || (*status != 400 && *status != 413 && *status != 415))
        return false;
    const auto it = m_outbox.find(ts);
    if (it == m_outbox.end() || it->second.images.isEmpty())
        return false;
    QList<VDLFeedbackAttachment>& images = it->second.images;
    if (std::none_of(images.begin(), images.end(), [](const VDLFeedbackAttachment& a) { return a.isVideo; }))
        return false;
    // A second failure finds no video left and returns false above, so a message is resent this
    // way once at most. Three attachments with one video leave a count of 2; if all were videos,
    // the text goes alone.
    images.removeIf([](const VDLFeedbackAttachment& a) { return a.isVideo; });
    if (VDLFeedbackEntry* e = find_entry(ts)) {
        e->imageCount = images.size();
        e->ok.reset();
        e->queued.reset();
        e->err = VideoNote;
    }
    publish(Property::history);
    saveHistory();
    sendEntry(ts);
    return true;
}

// MARK: retries

bool VDLFeedbackChatVM::canRetry(double ts) const {
    return m_outbox.count(ts) != 0;
}

bool VDLFeedbackChatVM::hasRetryAttachments(double ts) const {
    const auto it = m_outbox.find(ts);
    return it != m_outbox.end() && !it->second.images.isEmpty();
}

void VDLFeedbackChatVM::retry(double ts) {
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    if (!canRetry(ts) || isInFlight(ts))
        return;
    // The entry goes back to having no outcome and keeps its timestamp, so the updates of the new
    // attempt find it.
    if (VDLFeedbackEntry* e = find_entry(ts)) {
        e->ok.reset();
        e->err.reset();
        e->queued.reset();
    }
    publish(Property::history);
    saveHistory();
    sendEntry(ts);
}

void VDLFeedbackChatVM::retryTextOnly(double ts) {
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    if (!hasRetryAttachments(ts) || isInFlight(ts))
        return;
    // The check above has shown that the key exists; operator[] would otherwise add an empty
    // message. The attachments are dropped for good, so backToComposer() later brings back only
    // the text.
    m_outbox[ts].images.clear();
    if (VDLFeedbackEntry* e = find_entry(ts)) {
        e->ok.reset();
        e->err.reset();
        e->queued.reset();
        e->imageCount = 0;
    }
    publish(Property::history);
    saveHistory();
    sendEntry(ts);
}

void VDLFeedbackChatVM::backToComposer(double ts) {
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    const auto it = m_outbox.find(ts);
    if (it == m_outbox.end())
        return;
    // AttachmentOnlyText is what send() uses when nothing was typed, so it does not go into the
    // draft.
    const QString text = it->second.text == AttachmentOnlyText ? QString() : it->second.text;
    setDraft(m_draft.isEmpty() ? text : m_draft + u'\n' + text);
    QList<VDLFeedbackAttachment> pending = m_pending;
    // Attachments already pending keep their places. With room for two, the first two of three
    // returning ones go in and the third is left out. The message itself stays in m_outbox and can
    // still be retried.
    for (const VDLFeedbackAttachment& attachment : it->second.images)
        if (pending.size() < MaxPending)
            pending << attachment;
    setPending(pending);
}

void VDLFeedbackChatVM::removeAttachment(qsizetype index) {
    PLAT_ASSERT_MAIN_THREAD("the feedback conversation lives on the main thread");
    if (index < 0 || index >= m_pending.size())
        return;
    QList<VDLFeedbackAttachment> pending = m_pending;
    pending.removeAt(index);
    setPending(pending);
}

void VDLFeedbackChatVM::saveHistory() {
    plat::ValueList stored;
    // Only the newest StoredEntries entries are written; the list in memory keeps them all. With
    // 12 entries and a limit of 10 the loop would start at 2, and a shorter history starts at 0.
    for (qsizetype i = std::max<qsizetype>(0, m_history.size() - StoredEntries); i < m_history.size(); ++i)
        stored.append(m_history.at(i).to_value());
    const plat::Result<QByteArray> json = plat::json_data(plat::Value(stored), {.escape_slash = false});
    // Nothing is written in this case, so the conversation stored earlier stays.
    if (!json)
        return;
    if (const plat::Result<void> kept = plat::UserDefaults::standard().set(HistoryKey, json.value()); !kept)
        QVRLogger::app_log().warn(QStringLiteral("The feedback conversation could not be stored: ") +
                                  kept.error().description);
}
