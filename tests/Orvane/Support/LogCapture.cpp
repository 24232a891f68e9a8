#include "tests/Orvane/Support/LogCapture.h"

#include "Orvane/Core/Utils/KLPLogger.h"

#include <mutex>
#include <vector>

struct LogCapture::Sink final : KLPLogSink {
    void log(const KLPLogMessage& message) override {
        std::lock_guard lock(mutex);
        messages.push_back(message);
    }
    std::mutex mutex;
    std::vector<KLPLogMessage> messages;
};

LogCapture::LogCapture() : m_sink(std::make_shared<Sink>()) {
    // Messages still queued from before (an earlier test in the same
    // process) are written out first, so they don't reach this capture.
    KLPLogger::shared().flush();
    KLPLogger::shared().add_sink(m_sink);
}

LogCapture::~LogCapture() {
    KLPLogger::shared().flush();
    KLPLogger::shared().remove_all_sinks();
}

QStringList LogCapture::texts(int flag) const {
    KLPLogger::shared().flush();
    std::lock_guard lock(m_sink->mutex);
    QStringList texts;
    for (const KLPLogMessage& m : m_sink->messages)
        if (flag == 0 || m.flag == flag)
            texts.append(m.text);
    return texts;
}

bool LogCapture::contains(const QString& part, int flag) const {
    for (const QString& text : texts(flag))
        if (text.contains(part))
            return true;
    return false;
}
