/*
 * Forwards log lines to an attached logger and keeps the launch count. Until attach has run, the
 * level methods find a null pointer and drop their lines, and store_launch_count does nothing. The
 * pointer is atomic, so other threads may log while attach runs; it is not owned, so the logger
 * must outlive its use here.
 */
#include "Vardelle/Shell/QVRLogger.h"

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/UserDefaults.h"

#include <QFileInfo>
#include <QStringList>

#include <cstdlib>

namespace {

const QString kLaunchCountKey = QStringLiteral("xlog_run");

// A map as the scripting side writes it: [:] when empty, else ["key": value, ...].
QString describe(const plat::ValueMap& map) {
    if (map.isEmpty())
        return QStringLiteral("[:]");
    QStringList items;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const plat::Value& v = it.value();
        const QString value = v.is_string() ? u'"' + v.to_string() + u'"' : v.description();
        items << u'"' + it.key() + QStringLiteral("\": ") + value;
    }
    return u'[' + items.join(QStringLiteral(", ")) + u']';
}

} // namespace

QVRLogger& QVRLogger::app_log() {
    static QVRLogger logger;
    return logger;
}

void QVRLogger::attach(KLPLogProtocol* logger) {
    plat::UserDefaults& defaults = plat::UserDefaults::standard();
    // With 4 stored, this launch becomes 5 in memory; the stored 4 stays until store_launch_count.
    m_log_run = defaults.integer(kLaunchCountKey) + 1;
    m_sub_logger = logger;
}

void QVRLogger::store_launch_count() const {
    plat::UserDefaults& defaults = plat::UserDefaults::standard();
    // Zero means attach has not run. An equal stored count means this launch is already written,
    // so a repeated call writes nothing.
    if (m_log_run <= 0 || defaults.integer(kLaunchCountKey) == m_log_run)
        return;
    if (plat::Result<void> stored =
            defaults.set(kLaunchCountKey, plat::Value(static_cast<long long>(m_log_run)));
        !stored)
        warn(QStringLiteral("launch count: ") + stored.error().description);
}

void QVRLogger::error(const QString& message) const {
    // Loaded once, so the test and the call use the same pointer even if attach changes it in
    // between.
    if (auto* l = m_sub_logger.load())
        l->WQMFullLogError(message);
}
void QVRLogger::warn(const QString& message) const {
    if (auto* l = m_sub_logger.load())
        l->WQMFullLogWarn(message);
}
void QVRLogger::info(const QString& message) const {
    if (auto* l = m_sub_logger.load())
        l->WQMFullLogInfo(message);
}
void QVRLogger::verbose(const QString& message) const {
    if (auto* l = m_sub_logger.load())
        l->WQMFullLogVerbose(message);
}

void QVRLogger::log_event(const QString& name, const plat::ValueMap& attributes) const {
    verbose(QStringLiteral("Answers ") + name + u' ' + describe(attributes));
}

QString QVRLogger::fatal_error_text(const QString& message, const QString& file, int line,
                                    const QString& function) {
    // The folder part of the path is dropped: "/src/Store.cpp", 42 and "open" give "Store.cpp:42
    // open", with the message on the next line.
    return QString(QChar(0x2757)) + QStringLiteral(" [Store: Fatal Error] ") + QFileInfo(file).fileName() +
           u':' + QString::number(line) + u' ' + function + QStringLiteral("\n  ") + QChar(0x21AA) +
           QChar(0xFE0E) + u' ' + message + u'\n';
}

void QVRLogger::abort(const QString& message, const QString& file, int line, const QString& function) const {
    error(fatal_error_text(message, file, line, function));
    // std::abort runs no destructors, so a KLPLogger is flushed first, or the line just logged
    // could be lost. For another kind of logger, or none, the cast gives null and the flush is
    // skipped.
    if (auto* l = dynamic_cast<KLPLogger*>(m_sub_logger.load()))
        l->flush();
    std::abort();
}
