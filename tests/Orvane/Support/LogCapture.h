#pragma once

#include <QString>
#include <QStringList>

#include <memory>

struct KLPLogMessage;

// Records what the framework's logger writes while it lives. Only one
// capture at a time: it removes every sink of the logger when it ends.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The texts written so far (queued messages flushed first), optionally
    // of one severity (KLPLogFlag).
    QStringList texts(int flag = 0) const;
    // True when some text written so far contains `part`.
    bool contains(const QString& part, int flag = 0) const;

private:
    struct Sink;
    std::shared_ptr<Sink> m_sink;
};
