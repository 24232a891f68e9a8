#pragma once

// The web engine's renderer processes of this test process: forked by the
// engine's renderer zygote (which this process starts) and named as their
// zygote is, so found by their parent. Killing them is how a test makes a
// renderer end under its pages.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace web_renderers {

inline QString parent_of(const QString& pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromLatin1(stat.readAll());
    return text.mid(text.lastIndexOf(u')') + 2).split(u' ').value(1);
}

// Their process ids, sorted.
inline std::vector<pid_t> renderers() {
    const QStringList all = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    QStringList zygotes;
    for (const QString& pid : all) {
        // The other zygote (no sandbox for what it starts) starts the
        // engine's helper processes.
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (parent_of(pid) == QString::number(::getpid()) && command.open(QIODevice::ReadOnly) &&
            !command.readAll().contains("--no-zygote-sandbox"))
            zygotes << pid;
    }
    std::vector<pid_t> found;
    for (const QString& pid : all)
        if (zygotes.contains(parent_of(pid)))
            found.push_back(pid.toInt());
    std::sort(found.begin(), found.end());
    return found;
}

// Kills every renderer at once; how many there were.
inline int kill_renderers() {
    const std::vector<pid_t> found = renderers();
    for (const pid_t pid : found)
        ::kill(pid, SIGKILL);
    return int(found.size());
}

} // namespace web_renderers
