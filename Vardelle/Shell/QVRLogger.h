#pragma once

#include "Platform/Foundation/Value.h"

#include <QString>

#include <atomic>
#include <cstdint>

class KLPLogProtocol;

// The application's logger. It writes nothing itself: once attached it hands
// every line, whole, to the framework's logger. Lines sent before that are
// dropped.
class QVRLogger {
public:
    static QVRLogger& app_log();

    // Counts this launch (user default "xlog_run", in memory) and starts
    // handing lines to `logger`.
    void attach(KLPLogProtocol* logger);
    // Stores the count of this launch, when the file doesn't hold it yet.
    // The launch calls it once its first screen is up, so that the settings
    // file is not written while the window is being made.
    void store_launch_count() const;
    std::int64_t log_run() const { return m_log_run; }
    KLPLogProtocol* sub_logger() const { return m_sub_logger.load(); }

    void error(const QString& message) const;
    void warn(const QString& message) const;
    void info(const QString& message) const;
    void verbose(const QString& message) const;

    // "Answers <name> <attributes>" at verbose level.
    void log_event(const QString& name, const plat::ValueMap& attributes = {}) const;

    // The store's fatal errors: one error line, then the program stops.
    [[noreturn]] void abort(const QString& message, const QString& file, int line,
                            const QString& function) const;
    static QString fatal_error_text(const QString& message, const QString& file, int line,
                                    const QString& function);

private:
    QVRLogger() = default;
    std::int64_t m_log_run = 0;
    std::atomic<KLPLogProtocol*> m_sub_logger{nullptr};
};
