#pragma once

#include "Orvane/Core/Utils/KLPLogger.h"

#include <QStringList>

#include <mutex>

namespace vardelle_test {

// A sub-logger for the application logger that keeps every line, prefixed
// with its level ("E ", "X ", "W ", "I ", "V "). Lines may come from any
// thread.
class RecordingLogger final : public KLPLogProtocol {
public:
    void WQMLogError(const char*, std::initializer_list<plat::FormatArg>) override {}
    void WQMLogException(const char*, std::initializer_list<plat::FormatArg>) override {}
    void WQMLogWarn(const char*, std::initializer_list<plat::FormatArg>) override {}
    void WQMLogInfo(const char*, std::initializer_list<plat::FormatArg>) override {}
    void WQMLogVerbose(const char*, std::initializer_list<plat::FormatArg>) override {}
    void WQMFullLogError(const QString& m) override { add("E " + m); }
    void WQMFullLogException(const QString& m) override { add("X " + m); }
    void WQMFullLogWarn(const QString& m) override { add("W " + m); }
    void WQMFullLogInfo(const QString& m) override { add("I " + m); }
    void WQMFullLogVerbose(const QString& m) override { add("V " + m); }

    QStringList lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // The lines that begin with `prefix`.
    QStringList starting_with(const QString& prefix) const {
        QStringList out;
        for (const QString& line : lines())
            if (line.startsWith(prefix))
                out << line;
        return out;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    void add(const QString& line) {
        std::lock_guard lock(m_mutex);
        m_lines << line;
    }

    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace vardelle_test
