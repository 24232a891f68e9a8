/*
 * Turns a problem into one JSON post to the feedback service. report_error writes the log line,
 * passes the sending checks and should_send, then hands error_payload's object to
 * post_error_report, which finishes on a background queue. report_native_crash goes through
 * report_error as well, so a crash text is subject to the same throttle. The only state kept here
 * is the throttle, guarded by its own mutex; a report that fails or is refused is not stored for
 * later.
 */
#include "Vardelle/Feedback/VDLFeedbackErrorReports.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Net/URLSession.h"
#include "Vardelle/Feedback/VDLFeedbackDiagnostics.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <QTextBoundaryFinder>

#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace VDLFeedbackDiagnostics {

namespace {

using Duration = plat::Clock::Duration;
constexpr Duration KeyInterval = std::chrono::seconds(60);
constexpr Duration Window = std::chrono::seconds(60);
constexpr std::size_t MaxPerWindow = 12;
// Checked just after an insertion, so the sweep runs once the map holds 201 keys, not on each
// call.
constexpr std::size_t PruneAt = 201;
constexpr int MessageLimit = 2000;
constexpr int StackLimit = 48000;
// Characters set aside for the marker that elide puts between head and tail. Its fixed wording and
// three counts fit within them, so the result stays inside the limit; longer wording must still
// fit.
constexpr int MarkerReserve = 160;

// last_sent holds the latest attempt for each key, recent the times of accepted reports, oldest
// first. Both use the monotonic clock, so changing the system's date neither blocks nor frees a
// report.
struct Throttle {
    std::mutex mutex;
    std::map<QString, Duration> last_sent;
    std::deque<Duration> recent;
};

// The first call creates the object, which C++ makes thread-safe. It is never deleted, so a report
// made during exit still finds a live mutex.
Throttle& throttle() {
    static Throttle* state = new Throttle; // used until the process ends
    return *state;
}

// Offsets (UTF-16) where each user-perceived character starts, and the
// text's length at the end: n characters give n + 1 entries.
std::vector<qsizetype> grapheme_starts(const QString& text) {
    // An "e" with a combining accent followed by "x" gives 0, 2, 3: two characters, three entries.
    // Empty text gives the single entry 0, so callers can take size minus one as the count.
    std::vector<qsizetype> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype at = 0;
    while (at >= 0) {
        starts.push_back(at);
        if (at >= text.size())
            break;
        at = finder.toNextBoundary();
    }
    // The finder answers -1 when it has no further boundary; this keeps the closing entry in place
    // even then.
    if (starts.back() != text.size())
        starts.push_back(text.size());
    return starts;
}

// A "\r\n" pair is one user-perceived character, so it counts as one break. `character` must be
// below the character count, because the entry after it is read too.
bool is_line_break(const QString& text, const std::vector<qsizetype>& starts, qsizetype character) {
    const QStringView c = QStringView(text).mid(starts[size_t(character)],
                                                starts[size_t(character) + 1] - starts[size_t(character)]);
    return c == u"\n" || c == u"\r\n" || c == u"\r";
}

// Cuts between whole characters, so neither a surrogate pair nor an accent is split from its base.
QString first_characters(const QString& text, int limit) {
    const std::vector<qsizetype> starts = grapheme_starts(text);
    const qsizetype n = qsizetype(starts.size()) - 1;
    return n <= limit ? text : text.left(starts[size_t(limit)]);
}

} // namespace

// Looking up and recording happen under one lock, so two threads with the same key can't both be
// let through.
bool should_send(const QString& key) {
    Throttle& t = throttle();
    std::lock_guard lock(t.mutex);
    const Duration now = plat::Clock::current().monotonic();
    // A refusal here leaves the old time in place, so a problem that repeats every second still
    // gets another attempt after 60 seconds.
    if (const auto it = t.last_sent.find(key); it != t.last_sent.end() && now - it->second < KeyInterval)
        return false;
    // Stamped before the window is checked: a report refused because the window is full also holds
    // its key back for the next 60 seconds.
    t.last_sent[key] = now;
    // Entries this old no longer hold anything back, so dropping them changes no answer. Younger
    // ones stay, even if the map remains above the mark.
    if (t.last_sent.size() >= PruneAt)
        std::erase_if(t.last_sent, [&](const auto& entry) { return now - entry.second >= KeyInterval; });
    while (!t.recent.empty() && now - t.recent.front() > Window)
        t.recent.pop_front();
    if (t.recent.size() >= MaxPerWindow)
        return false;
    // Only accepted reports take a place in the window; refused ones don't prolong it.
    t.recent.push_back(now);
    return true;
}

void reset_throttle_for_testing() {
    Throttle& t = throttle();
    std::lock_guard lock(t.mutex);
    t.last_sent.clear();
    t.recent.clear();
}

QString elide(const QString& text, int limit) {
    const std::vector<qsizetype> starts = grapheme_starts(text);
    const qsizetype n = qsizetype(starts.size()) - 1;
    if (n <= limit)
        return text;
    // Limits of 360 and less get a plain cut without a marker, since the reserve would take up too
    // much of them.
    if (limit < 361)
        return text.left(starts[size_t(limit)]);

    // Two thirds of the room goes to the head, the rest to the tail. For a limit of 48000: 47840
    // remain after the reserve, 31893 for the head and 15947 for the tail.
    const qsizetype head_length = qsizetype(limit - MarkerReserve) * 2 / 3;
    // The head ends just after its last line break, if it has one.
    qsizetype head_end = head_length;
    // Searching backwards finds the last break that fits, and the head keeps it. Without one the
    // head is cut in mid-line at head_length.
    for (qsizetype i = head_length - 1; i >= 0; --i) {
        if (is_line_break(text, starts, i)) {
            head_end = i + 1;
            break;
        }
    }
    const qsizetype tail_length = limit - MarkerReserve - head_length;
    // The tail begins at the first line break from n - tail length on.
    qsizetype tail_start = n - tail_length;
    // The tail starts with the break itself, so the partial line before it is dropped. Moving
    // forward only shortens the tail, which keeps the result within the limit.
    for (qsizetype i = n - tail_length; i < n; ++i) {
        if (is_line_break(text, starts, i)) {
            tail_start = i;
            break;
        }
    }
    if (tail_start < head_end)
        tail_start = head_end;

    qsizetype elided_lines = 0;
    for (qsizetype i = head_end; i < tail_start; ++i)
        if (is_line_break(text, starts, i))
            ++elided_lines;
    const qsizetype elided = tail_start - head_end;
    return text.left(starts[size_t(head_end)]) + QStringLiteral("\n… ") + QString::number(elided) +
           QStringLiteral(" characters (") + QString::number(elided_lines) +
           QStringLiteral(" lines) elided here — the crash text was ") + QString::number(n) +
           QStringLiteral(" characters …\n") + text.mid(starts[size_t(tail_start)]);
}

// The "stack" entry is left out when there is no stack or an empty one. Message and stack are cut
// here, so callers may pass texts of any length.
plat::ValueMap error_payload(const QString& message_text, const std::optional<QString>& stack,
                             const QString& channel) {
    plat::ValueMap context;
    context.insert(QStringLiteral("host"), host_name());
    context.insert(QStringLiteral("channel"), channel);
    context.insert(QStringLiteral("version"), app_version());
    context.insert(QStringLiteral("appName"), QStringLiteral("Larkspan"));
    context.insert(QStringLiteral("bundle"), bundle_identifier());
    context.insert(QStringLiteral("repo"), QStringLiteral("larkspan"));
    context.insert(QStringLiteral("platform"), QStringLiteral("linux"));

    plat::ValueMap payload;
    payload.insert(QStringLiteral("type"), QStringLiteral("error"));
    payload.insert(QStringLiteral("app"), QStringLiteral("Larkspan"));
    payload.insert(QStringLiteral("bundle"), bundle_identifier());
    payload.insert(QStringLiteral("repo"), QStringLiteral("larkspan"));
    payload.insert(QStringLiteral("version"), app_version());
    payload.insert(QStringLiteral("os"), os_text());
    payload.insert(QStringLiteral("build_type"), build_type());
    payload.insert(QStringLiteral("message"), first_characters(message_text, MessageLimit));
    payload.insert(QStringLiteral("ts"), plat::Value(static_cast<long long>(now_milliseconds())));
    payload.insert(QStringLiteral("context"), context);
    if (stack && !stack->isEmpty())
        payload.insert(QStringLiteral("stack"), elide(*stack, StackLimit));
    return payload;
}

void report_error(const QString& message, const std::optional<QString>& stack,
                  const std::optional<QString>& file, std::optional<int> line, const QString& channel) {
    const QString trimmed = message.trimmed();
    if (trimmed.isEmpty())
        return;
    // Logged before the checks, so the log has the problem even when nothing is sent.
    QVRLogger::app_log().error(u'[' + channel + QStringLiteral("] ") + trimmed);
    // These checks come before should_send, so a report that may not go out uses up no place in
    // the throttle.
    if (is_running_tests() || !send_diagnostic_logs() || endpoint().isEmpty())
        return;
    const QString key =
        trimmed + u'|' + file.value_or(QString()) + u'|' + QString::number(line.value_or(0)) + u'|' + channel;
    if (!should_send(key))
        return;
    // The same example is sent as "Disk full @a.cpp:12".
    QString text = trimmed;
    if (file && !file->isEmpty())
        text += QStringLiteral(" @") + *file;
    if (line)
        text += u':' + QString::number(*line);
    post_error_report(error_payload(text, stack, channel));
}

void post_error_report(const plat::ValueMap& payload) {
    const std::optional<QUrl> url = service_url(QStringLiteral("/report"));
    if (!url)
        return;
    const plat::Result<QByteArray> json = plat::json_data(payload, {.escape_slash = false});
    // Address and body are copied into the closure, so the caller's payload may go away before it
    // runs.
    if (!json)
        return;
    // The key comes from the keyring, which may keep a caller waiting.
    plat::DispatchQueue::global(plat::QualityOfService::utility).async([url = *url, body = json.value()] {
        // Without a key feedback is not configured, and the report is dropped quietly.
        const QString key = ingest_key();
        if (key.isEmpty())
            return;
        plat::URLRequest request;
        request.url = url;
        request.http_method = "POST";
        request.timeout_interval = 75;
        request.body = body;
        request.headers = {
            {"Content-Type", "application/json"},
            {"X-Api-Key", key.toUtf8()},
            {"X-Device-Id", device_id().toUtf8()},
            {"X-Bundle", bundle_identifier().toUtf8()},
        };
        http_session()->data_task(request, [](const auto&, const auto&, const auto&) {})->resume();
    });
}

// The crash text's first non-empty line becomes the message and the whole text the stack. "\n
// SIGSEGV\r\nframe 0" is reported as "native crash: SIGSEGV".
void report_native_crash(const QString& text) {
    if (is_running_tests() || !send_diagnostic_logs() || endpoint().isEmpty())
        return;
    QString first = QStringLiteral("native crash");
    // Splitting at "\n" leaves the "\r" of Windows line ends on the line, so it is trimmed at the
    // back together with blanks.
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        QString cut = line;
        while (!cut.isEmpty() && (cut.front() == u' ' || cut.front() == u'\t'))
            cut.remove(0, 1);
        while (!cut.isEmpty() && (cut.back() == u' ' || cut.back() == u'\t' || cut.back() == u'\r'))
            cut.chop(1);
        first = cut;
        break;
    }
    report_error(QStringLiteral("native crash: ") + first, text, std::nullopt, std::nullopt,
                 QStringLiteral("native-crash"));
}

} // namespace VDLFeedbackDiagnostics
