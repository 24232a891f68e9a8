/*
 * Takes log messages with a severity flag and delivers them to a shared list of sinks, of which
 * the system log and a rolling file are built here. hand_over is the gate: it applies the quiet
 * setting, delivers errors on the calling thread and queues the rest for a single writer thread.
 * That thread also flushes the sinks, because the file sink holds lines in memory. The queue and
 * the sink list have separate mutexes, and the writer lets go of the queue's before it touches the
 * sinks, so logging threads need not wait for slow output.
 */
#include "Orvane/Core/Utils/KLPLogger.h"

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/SignalStack.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/syslog_sink.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

spdlog::level::level_enum spdlog_level(int flag) {
    switch (flag) {
    case KLPLogFlagError:
        return spdlog::level::err;
    case KLPLogFlagWarning:
        return spdlog::level::warn;
    case KLPLogFlagInfo:
        return spdlog::level::info;
    case KLPLogFlagDebug:
        return spdlog::level::debug;
    default:
        return spdlog::level::trace;
    }
}

// The system log, one line per message in the formatter's form.
class SystemLogSink final : public KLPLogSink {
public:
    explicit SystemLogSink(std::shared_ptr<KLPLogFormatter> formatter)
        : m_formatter(std::move(formatter)),
          m_sink(std::make_shared<spdlog::sinks::syslog_sink_mt>("larkspan", 0, LOG_USER, true)) {
        // The text arrives already shaped by m_formatter, so the pattern passes it through bare;
        // spdlog's default would add its own time and level.
        m_sink->set_pattern("%v");
    }

    void log(const KLPLogMessage& message) override {
        // log_msg keeps only a view of the text, so this string must live until the sink has taken
        // the message.
        const std::string text = m_formatter->formatLogMessage(message).toStdString();
        spdlog::details::log_msg msg(spdlog::string_view_t("larkspan"), spdlog_level(message.flag),
                                     spdlog::string_view_t(text));
        m_sink->log(msg);
    }

private:
    std::shared_ptr<KLPLogFormatter> m_formatter;
    std::shared_ptr<spdlog::sinks::syslog_sink_mt> m_sink;
};

QString default_log_folder() {
    return QDir(plat::Folders::state_home()).filePath("larkspan/logs");
}

} // namespace

// MARK: - KLPLogFormatter

QString KLPLogFormatter::formatLogMessage(const KLPLogMessage& message) const {
    QString letter;
    switch (message.flag) {
    case KLPLogFlagError:
        letter = QStringLiteral("E");
        break;
    case KLPLogFlagWarning:
        letter = QStringLiteral("W");
        break;
    case KLPLogFlagInfo:
        letter = QStringLiteral("I");
        break;
    case KLPLogFlagDebug:
        letter = QStringLiteral("D");
        break;
    default:
        letter = QStringLiteral("V");
        break;
    }
    // An error with the text "Disk full" becomes "E | Disk full".
    return plat::format("%@ | %@", {letter, message.text});
}

// MARK: - KLPLogger

struct KLPLogger::Impl {
    std::atomic<bool> quiet{false};

    mutable std::mutex sinks_mutex;
    std::vector<std::shared_ptr<KLPLogSink>> sinks;

    // The queue of asynchronous messages and its writer thread.
    std::mutex queue_mutex;
    // Serves both directions: the writer waits on it for messages or the stop request, and flush
    // waits on it for the writer to finish. Waking only one waiter could pick the wrong one, hence
    // notify_all.
    std::condition_variable queue_changed;
    std::deque<KLPLogMessage> queue;
    // True while a message taken off the queue is still on its way to the sinks. An empty queue
    // alone does not mean everything has been delivered.
    bool writing = false;
    bool stopping = false;
    std::thread writer;

    // The mutex is held while the sinks run, so they get one message at a time. A sink must not
    // log an error or change the sink list from inside log: both take this mutex again on the same
    // thread.
    void deliver(const KLPLogMessage& message) {
        std::lock_guard lock(sinks_mutex);
        for (const auto& sink : sinks)
            sink->log(message);
    }

    void flush_sinks() {
        std::lock_guard lock(sinks_mutex);
        for (const auto& sink : sinks)
            sink->flush();
    }

    // Sinks may hold lines back; what they hold is written at least once a
    // second: when the queue has been idle that long, and between messages
    // once that long has passed since the last time.
    void run() {
        using namespace std::chrono;
        constexpr auto kFlushEvery = seconds(1);
        auto flushed_at = steady_clock::now();
        bool unflushed = false;
        std::unique_lock lock(queue_mutex);
        for (;;) {
            const bool woken =
                queue_changed.wait_for(lock, kFlushEvery, [&] { return stopping || !queue.empty(); });
            // Reached when a second passed with nothing queued, or when stopping with an empty
            // queue. Stopping ends the thread only once the queue is empty, so messages queued
            // before it are still delivered.
            if (!woken || queue.empty()) {
                if (queue.empty() && stopping)
                    return;
                if (unflushed) {
                    // The queue is unlocked during the flush so that other threads can go on
                    // logging while the sinks write.
                    lock.unlock();
                    flush_sinks();
                    lock.lock();
                    unflushed = false;
                    flushed_at = steady_clock::now();
                }
                continue;
            }
            KLPLogMessage message = std::move(queue.front());
            queue.pop_front();
            // Set before the lock is released; otherwise flush could see an empty queue and return
            // while this message is still undelivered.
            writing = true;
            lock.unlock();
            deliver(message);
            unflushed = true;
            // Under a steady stream the wait above does not time out, so the age is checked here
            // too. With a message every 300 ms, the flush follows the one at 1.2 s.
            if (steady_clock::now() - flushed_at >= kFlushEvery) {
                flush_sinks();
                unflushed = false;
                flushed_at = steady_clock::now();
            }
            lock.lock();
            writing = false;
            // Lets a waiting flush test again whether the queue is empty and nothing is being
            // written.
            queue_changed.notify_all();
        }
    }
};

KLPLogger& KLPLogger::shared() {
    static KLPLogger logger;
    return logger;
}

KLPLogger::KLPLogger() : m_impl(std::make_unique<Impl>()) {
    // The thread works on Impl through a plain pointer, which stays valid because the destructor
    // joins the thread before m_impl is released.
    m_impl->writer = std::thread([impl = m_impl.get()] {
        plat::ensure_signal_stack();
        impl->run();
    });
}

KLPLogger::~KLPLogger() {
    {
        std::lock_guard lock(m_impl->queue_mutex);
        // Set under the mutex so that the writer cannot miss it between testing its condition and
        // going to sleep. The join then waits until the queue is drained, and the last flush
        // writes what the sinks still hold.
        m_impl->stopping = true;
    }
    m_impl->queue_changed.notify_all();
    if (m_impl->writer.joinable())
        m_impl->writer.join();
    std::lock_guard lock(m_impl->sinks_mutex);
    for (const auto& sink : m_impl->sinks)
        sink->flush();
}

// 2 turns quiet on, 0 and 1 turn it off, and any other value leaves it as it is.
void KLPLogger::ConfigLogger(int value) {
    if (value == 2)
        m_impl->quiet = true;
    else if (value == 0 || value == 1)
        m_impl->quiet = false;
}

bool KLPLogger::is_quiet() const {
    return m_impl->quiet;
}

void KLPLogger::register_standard_loggers() {
    register_standard_loggers(nullptr);
}

// The formatter shapes only the system log's lines; the file sink has its own. Each call adds two
// more sinks, so a second call without remove_all_sinks in between makes messages appear twice.
void KLPLogger::register_standard_loggers(std::shared_ptr<KLPLogFormatter> formatter, const QString& folder) {
    if (!formatter)
        formatter = std::make_shared<KLPLogFormatter>();
    add_sink(std::make_shared<SystemLogSink>(std::move(formatter)));
    add_sink(std::make_shared<KLPRollingFileLog>(folder.isEmpty() ? default_log_folder() : folder));
}

void KLPLogger::add_sink(std::shared_ptr<KLPLogSink> sink) {
    std::lock_guard lock(m_impl->sinks_mutex);
    m_impl->sinks.push_back(std::move(sink));
}

std::vector<std::shared_ptr<KLPLogSink>> KLPLogger::sinks() const {
    std::lock_guard lock(m_impl->sinks_mutex);
    return m_impl->sinks;
}

void KLPLogger::remove_all_sinks() {
    // Comes before the clearing so that messages already queued still reach the sinks they were
    // meant for.
    flush();
    std::lock_guard lock(m_impl->sinks_mutex);
    m_impl->sinks.clear();
}

// Waits for the queue to empty and the last message to be delivered, then has the sinks write what
// they hold. It must not be called from a sink's log: on the writer thread it would wait for its
// own delivery to end.
void KLPLogger::flush() {
    {
        std::unique_lock lock(m_impl->queue_mutex);
        m_impl->queue_changed.wait(lock, [&] { return m_impl->queue.empty() && !m_impl->writing; });
    }
    m_impl->flush_sinks();
}

// When quiet, an info message is dropped here and a warning is queued with the quiet mask;
// otherwise both are queued with the full mask. An error passes in either mode.
void KLPLogger::hand_over(int flag, QString text) {
    const bool quiet = m_impl->quiet;
    const bool written_while_quiet = flag == KLPLogFlagError || flag == KLPLogFlagWarning;
    if (quiet && !written_while_quiet)
        return;
    KLPLogMessage message;
    message.flag = flag;
    message.level_mask = (quiet && flag != KLPLogFlagVerbose) ? KLPLogLevelQuiet : KLPLogLevelAll;
    message.synchronous = flag == KLPLogFlagError;
    message.text = std::move(text);
    // An error reaches the sinks before this call returns, even if the program ends right after.
    // It does not wait for the queue, so it can appear ahead of warnings logged earlier.
    if (message.synchronous) {
        m_impl->deliver(message);
        return;
    }
    {
        std::lock_guard lock(m_impl->queue_mutex);
        m_impl->queue.push_back(std::move(message));
    }
    m_impl->queue_changed.notify_all();
}

QString KLPLogger::call_stack_symbols() {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    // The result is one allocated block, so a single free covers all the strings. When it is null
    // the loop is skipped and the answer is empty; freeing null does nothing.
    char** symbols = ::backtrace_symbols(frames, count);
    QStringList lines;
    for (int i = 1; symbols && i < count; ++i) // skip this function's own frame
        lines << QString::fromLocal8Bit(symbols[i]);
    std::free(symbols);
    return lines.join(u'\n');
}

// Exceptions are logged at the error severity (flag 1), like errors.
void KLPLogger::WQMLogError(const char* format, std::initializer_list<plat::FormatArg> args) {
    hand_over(KLPLogFlagError, plat::format(format, args));
}
void KLPLogger::WQMLogException(const char* format, std::initializer_list<plat::FormatArg> args) {
    hand_over(KLPLogFlagError, plat::format(format, args));
}
void KLPLogger::WQMLogWarn(const char* format, std::initializer_list<plat::FormatArg> args) {
    hand_over(KLPLogFlagWarning, plat::format(format, args));
}
void KLPLogger::WQMLogInfo(const char* format, std::initializer_list<plat::FormatArg> args) {
    hand_over(KLPLogFlagInfo, plat::format(format, args));
}
void KLPLogger::WQMLogVerbose(const char* format, std::initializer_list<plat::FormatArg> args) {
    hand_over(KLPLogFlagVerbose, plat::format(format, args));
}
// The message skips plat::format, so a percent sign in it stays as written.
void KLPLogger::WQMFullLogError(const QString& message) {
    hand_over(KLPLogFlagError, message);
}
void KLPLogger::WQMFullLogException(const QString& message) {
    hand_over(KLPLogFlagError, message);
}
void KLPLogger::WQMFullLogWarn(const QString& message) {
    hand_over(KLPLogFlagWarning, message);
}
void KLPLogger::WQMFullLogInfo(const QString& message) {
    hand_over(KLPLogFlagInfo, message);
}
void KLPLogger::WQMFullLogVerbose(const QString& message) {
    hand_over(KLPLogFlagVerbose, message);
}

// MARK: - KLPRollingFileLog

namespace {
constexpr auto kLogPrefix = "larkspan-";
constexpr auto kLogSuffix = ".log";
// Fields run from year to second at fixed width, so sorting by name is sorting by time; existing
// and prune depend on this.
constexpr auto kStampFormat = "yyyy-MM-dd'T'HH-mm-ss";

QString file_name_for(double start) {
    // Fractions of a second are cut off: a start of 90.7 is named for second 90, with a stamp
    // ending in T00-01-30.
    const QDateTime t = QDateTime::fromSecsSinceEpoch(qint64(start), Qt::UTC);
    return QString::fromLatin1(kLogPrefix) + t.toString(QString::fromLatin1(kStampFormat)) +
           QString::fromLatin1(kLogSuffix);
}

// Start time encoded in a log file's name; negative when it isn't one of ours.
double start_of(const QString& name) {
    if (!name.startsWith(QLatin1String(kLogPrefix)) || !name.endsWith(QLatin1String(kLogSuffix)))
        return -1;
    const QString stamp =
        name.mid(int(strlen(kLogPrefix)), name.size() - int(strlen(kLogPrefix)) - int(strlen(kLogSuffix)));
    QDateTime t = QDateTime::fromString(stamp, QString::fromLatin1(kStampFormat));
    if (!t.isValid())
        return -1;
    // fromString reads the stamp as local time. This relabels the same digits as UTC, matching
    // file_name_for; converting instead would shift the start by the zone's offset.
    t.setTimeSpec(Qt::UTC);
    return double(t.toSecsSinceEpoch());
}
} // namespace

// Lines are kept in memory and written whole, all that are held in one write
// call: at each error or warning, when much is held, and when the logger
// flushes (at least once a second). A kill loses at most the last second of
// verbose lines and never leaves half a line.
struct KLPRollingFileLog::Impl {
    // 65536 bytes, tested after a line is added, so the held text can pass it by part of that
    // line.
    static constexpr qsizetype kHoldAtMost = 64 * 1024;

    QString folder;
    double roll_seconds;
    int max_files;
    std::mutex mutex;
    int fd = -1;
    QString path;
    QByteArray held;
    // Negative until the first message opens a file; nothing is created on disk before then.
    double started = -1;
    spdlog::pattern_formatter formatter;

    ~Impl() {
        write_held();
        close_file();
    }

    // Our log files in the folder, oldest first.
    QStringList existing() const {
        // The pattern also matches names such as "larkspan-old.log"; those whose stamp cannot be
        // read are taken out, which keeps prune from deleting them.
        QStringList names = QDir(folder).entryList({QString::fromLatin1(kLogPrefix) + "*" + kLogSuffix},
                                                   QDir::Files, QDir::Name);
        names.erase(
            std::remove_if(names.begin(), names.end(), [](const QString& n) { return start_of(n) < 0; }),
            names.end());
        return names;
    }

    // Runs after a new file is opened, so that file counts too: with a limit of 3 and four names,
    // the first in order is removed.
    void prune() {
        QStringList names = existing();
        while (names.size() > max_files)
            QFile::remove(QDir(folder).filePath(names.takeFirst()));
    }

    void close_file() {
        if (fd >= 0)
            ::close(fd);
        // Marks the file as closed, so a repeated call does not close a descriptor number that may
        // since belong to something else.
        fd = -1;
    }

    // One write of everything held, unless the file can't take it: a log
    // that can't be written must not take the program down.
    void write_held() {
        if (held.isEmpty() || fd < 0)
            return;
        const char* data = held.constData();
        // A write may take only part: if 4 of 10 bytes go out, the loop continues with the
        // remaining 6. An interrupted call is repeated; after any other failure the rest is
        // dropped, not kept for a later try.
        qsizetype left = held.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, size_t(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break;
            data += written;
            left -= written;
        }
        held.clear();
    }

    void open_at(double start, bool append) {
        // Held lines belong to the file that is still open, so they are written before it is
        // closed.
        write_held();
        close_file();
        started = start;
        path = QDir(folder).filePath(file_name_for(start));
        fd = ::open(QFile::encodeName(path).constData(),
                    O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND | (append ? 0 : O_TRUNC), 0600);
    }

    // Opens the right file for `now`: the newest one while it is young enough,
    // else a new one. A clock that went back starts a new file too.
    void ensure_file(double now) {
        // With roll_seconds 86400 and a start of 1000, the file is kept at 87399 and replaced at
        // 87400.
        if (started >= 0 && now - started < roll_seconds && now >= started)
            return;
        QDir().mkpath(folder);
        // Only the first message looks for a file left by an earlier run. Continuing it keeps the
        // start from its name, so its age counts from then and not from this run.
        if (started < 0) {
            const QStringList names = existing();
            if (!names.isEmpty()) {
                const double newest = start_of(names.last());
                if (now - newest < roll_seconds && now >= newest) {
                    open_at(newest, true);
                    return;
                }
            }
        }
        open_at(now, false);
        prune();
    }
};

KLPRollingFileLog::KLPRollingFileLog(const QString& folder, double roll_seconds, int max_files)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->folder = folder;
    m_impl->roll_seconds = roll_seconds;
    // At least one file is kept, even when the caller asks for 0 or fewer.
    m_impl->max_files = std::max(1, max_files);
}

KLPRollingFileLog::~KLPRollingFileLog() = default;

void KLPRollingFileLog::log(const KLPLogMessage& message) {
    std::lock_guard lock(m_impl->mutex);
    // Must come before the line is added: if the file rolls over, lines held so far go to the old
    // file and this one to the new. Wall time is used because it is compared with the start times
    // in file names.
    m_impl->ensure_file(plat::Clock::current().wall_seconds());
    const std::string text = message.text.toStdString();
    spdlog::details::log_msg msg(spdlog::string_view_t("larkspan"), spdlog_level(message.flag),
                                 spdlog::string_view_t(text));
    spdlog::memory_buf_t line;
    m_impl->formatter.format(msg, line);
    m_impl->held.append(line.data(), qsizetype(line.size()));
    // Errors and warnings go to the file at once, taking along the quieter lines held before them;
    // other lines wait for a flush or for the size limit.
    if (message.synchronous || message.flag == KLPLogFlagError || message.flag == KLPLogFlagWarning ||
        m_impl->held.size() >= Impl::kHoldAtMost)
        m_impl->write_held();
}

void KLPRollingFileLog::flush() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->write_held();
}

QString KLPRollingFileLog::current_file() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->started < 0 ? QString() : m_impl->path;
}

QStringList KLPRollingFileLog::log_files() const {
    std::lock_guard lock(m_impl->mutex);
    QStringList paths;
    const QStringList names = m_impl->existing();
    // existing lists oldest first, so walking it backwards gives the newest file first.
    for (auto name = names.crbegin(); name != names.crend(); ++name)
        paths.append(QDir(m_impl->folder).filePath(*name));
    return paths;
}
