#pragma once

#include "Platform/Foundation/Format.h"

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <vector>

// Message flags, as carried to the sinks.
enum KLPLogFlag : int {
    KLPLogFlagError = 1,
    KLPLogFlagWarning = 2,
    KLPLogFlagInfo = 4,
    KLPLogFlagDebug = 8,
    KLPLogFlagVerbose = 16,
};

// Level masks: errors and warnings only while quiet, every level otherwise.
inline constexpr int KLPLogLevelQuiet = 3;
inline constexpr int KLPLogLevelAll = 31;

// One message as handed to the sinks.
struct KLPLogMessage {
    int flag = KLPLogFlagInfo;
    int level_mask = KLPLogLevelAll;
    bool synchronous = false;
    QString text;
};

// Gives the lines of the system log their form: "E | message".
class KLPLogFormatter {
public:
    virtual ~KLPLogFormatter() = default;
    virtual QString formatLogMessage(const KLPLogMessage& message) const;
};

// Where messages end up. Sinks are called on the logging thread (warnings,
// info, verbose) or on the caller's thread (errors, exceptions), one message
// at a time.
class KLPLogSink {
public:
    virtual ~KLPLogSink() = default;
    virtual void log(const KLPLogMessage& message) = 0;
    virtual void flush() {}
};

// The ten logging operations. The first five take a format and its arguments
// (locale-independent printf conversions; "%@" for texts); the last five take
// one finished message, never used as a format.
class KLPLogProtocol {
public:
    virtual ~KLPLogProtocol() = default;
    virtual void WQMLogError(const char* format, std::initializer_list<plat::FormatArg> args = {}) = 0;
    virtual void WQMLogException(const char* format, std::initializer_list<plat::FormatArg> args = {}) = 0;
    virtual void WQMLogWarn(const char* format, std::initializer_list<plat::FormatArg> args = {}) = 0;
    virtual void WQMLogInfo(const char* format, std::initializer_list<plat::FormatArg> args = {}) = 0;
    virtual void WQMLogVerbose(const char* format, std::initializer_list<plat::FormatArg> args = {}) = 0;
    virtual void WQMFullLogError(const QString& message) = 0;
    virtual void WQMFullLogException(const QString& message) = 0;
    virtual void WQMFullLogWarn(const QString& message) = 0;
    virtual void WQMFullLogInfo(const QString& message) = 0;
    virtual void WQMFullLogVerbose(const QString& message) = 0;
};

// The one logger of the framework and, through the application's logger, of
// the whole program. Errors and exceptions are written before the call
// returns; warnings, info and verbose messages are queued and written in
// order on the logger's own thread. A caller that wants its place in the
// line begins its format with "%s [Line %d] " and passes __func__ and __LINE__.
class KLPLogger final : public KLPLogProtocol {
public:
    static KLPLogger& shared();

    // 2 turns the quiet switch on; 0 or 1 turn it off; above 2 leaves it.
    void ConfigLogger(int value);
    bool is_quiet() const;

    // Installs the system-log sink (with `formatter`, or a KLPLogFormatter)
    // and a rolling file log in `folder` (the application's log folder when
    // empty) that starts a new file every 3 days and keeps 7.
    void register_standard_loggers();
    void register_standard_loggers(std::shared_ptr<KLPLogFormatter> formatter, const QString& folder = {});

    void add_sink(std::shared_ptr<KLPLogSink> sink);
    void remove_all_sinks();
    // The sinks in the order they were added.
    std::vector<std::shared_ptr<KLPLogSink>> sinks() const;
    // Waits until every queued message has been written.
    void flush();

    // The current call stack, one frame per line (for exception reports).
    static QString call_stack_symbols();

    void WQMLogError(const char* format, std::initializer_list<plat::FormatArg> args = {}) override;
    void WQMLogException(const char* format, std::initializer_list<plat::FormatArg> args = {}) override;
    void WQMLogWarn(const char* format, std::initializer_list<plat::FormatArg> args = {}) override;
    void WQMLogInfo(const char* format, std::initializer_list<plat::FormatArg> args = {}) override;
    void WQMLogVerbose(const char* format, std::initializer_list<plat::FormatArg> args = {}) override;
    void WQMFullLogError(const QString& message) override;
    void WQMFullLogException(const QString& message) override;
    void WQMFullLogWarn(const QString& message) override;
    void WQMFullLogInfo(const QString& message) override;
    void WQMFullLogVerbose(const QString& message) override;

    ~KLPLogger() override;

private:
    KLPLogger();
    void hand_over(int flag, QString text);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A log file that starts anew every `roll_seconds` (by the installed clock)
// and keeps at most `max_files` files in its folder.
class KLPRollingFileLog final : public KLPLogSink {
public:
    static constexpr double DefaultRollSeconds = 259200; // 3 days
    static constexpr int DefaultMaxFiles = 7;

    explicit KLPRollingFileLog(const QString& folder, double roll_seconds = DefaultRollSeconds,
                               int max_files = DefaultMaxFiles);
    ~KLPRollingFileLog() override;

    void log(const KLPLogMessage& message) override;
    void flush() override;
    QString current_file() const;
    // The paths of this log's files in its folder, newest first.
    QStringList log_files() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
