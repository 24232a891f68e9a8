#pragma once

// Another program on the X display (tests/Orvane/Support/
// OtherApplicationChild.cpp) that takes the system clipboard or starts a
// drag on request, so that a paste or a drop carries what a different
// program offered. Only a real display is shared between programs:
// available() is false offscreen.
//
// A test target that uses it depends on other_application_child and
// defines OTHER_APPLICATION_CHILD as its path.

#include "tests/Support/EventLoopWait.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QStringList>

#include <functional>

class OtherApplication {
public:
    static bool available() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

    OtherApplication() {
        m_process.setProgram(QStringLiteral(OTHER_APPLICATION_CHILD));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        m_started = m_process.waitForStarted() && read_line() == "ready";
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &m_context,
                         [this](QClipboard::Mode mode) { m_changes += mode == QClipboard::Clipboard; });
    }
    ~OtherApplication() {
        m_process.write("quit\n");
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    bool started() const { return m_started; }

    // Puts data on the clipboard ("text …", "png W H", "files …") and runs
    // this program's events until it has heard that the clipboard changed
    // hands, as it has before a person can press a key.
    bool take_clipboard(const QByteArray& command) {
        const int before = m_changes;
        m_process.write(command + '\n');
        if (read_line() != "owned")
            return false;
        return run_events_until([&] { return m_changes > before; });
    }

    // Puts data on the clipboard without running this program's events:
    // this program has not heard of it yet, as in the moment after another
    // program copied.
    bool take_clipboard_unheard(const QByteArray& command) {
        m_process.write(command + '\n');
        return read_line() == "owned";
    }

    // Shows the small window that a press drags `paths` from, its top left
    // corner at (x, y) on the screen.
    bool show_drag_source(int x, int y, const QStringList& paths) {
        m_process.write(QStringLiteral("drag %1 %2 %3\n").arg(x).arg(y).arg(paths.join(u' ')).toUtf8());
        return read_line() == "shown";
    }
    // What the other program reads from the clipboard as `mime_type`; this
    // program's events run meanwhile, as it answers for what it owns.
    QByteArray read_clipboard(const QString& mime_type) {
        m_process.write("read " + mime_type.toUtf8() + '\n');
        QByteArray line;
        run_events_until([&] {
            while (line.isEmpty() && m_process.canReadLine()) {
                const QByteArray next = m_process.readLine().trimmed();
                if (next.startsWith("data"))
                    line = next;
            }
            return !line.isEmpty();
        });
        return QByteArray::fromBase64(line.mid(4).trimmed());
    }

    // Runs this program's events until the other program reports a line
    // that starts with `prefix` (earlier lines are passed over); answers the
    // rest of it as a number, or -1 when no such line came.
    int wait_for_report(const QByteArray& prefix, int guard_ms = 20000) {
        QByteArray line;
        run_events_until(guard_ms, [&] {
            while (line.isEmpty() && m_process.canReadLine()) {
                const QByteArray next = m_process.readLine().trimmed();
                if (next.startsWith(prefix))
                    line = next;
            }
            return !line.isEmpty();
        });
        return line.isEmpty() ? -1 : line.mid(prefix.size()).toInt();
    }

    // Qt's events and the child's output, until `done` (a guard of 20 s
    // keeps a broken build from hanging; no test waits for it).
    static bool run_events_until(const std::function<bool()>& done) { return run_events_until(20000, done); }
    static bool run_events_until(int guard_ms, const std::function<bool()>& done) {
        return plat::test::run_events_until(done, guard_ms);
    }

private:
    QByteArray read_line() {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(10000))
                return {};
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
    QObject m_context;
    bool m_started = false;
    int m_changes = 0;
};
