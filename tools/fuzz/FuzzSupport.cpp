/*
 * Prepares the process for a driver on the first input, and does nothing on later calls. It points
 * LARKSPAN_HOME at a temporary folder and, for drivers that need Qt's GUI classes, creates an
 * application. If LARKSPAN_FUZZ_WRITE_SEEDS names a folder, the driver's seeds are written there
 * and the process ends before any input is tried.
 */
#include "FuzzDriver.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz_support {

void start(bool gui) {
    static bool started = false;
    if (started)
        return;
    started = true;
    static QTemporaryDir home;
    qputenv("LARKSPAN_HOME", QFile::encodeName(home.path()));
    // The last argument, 0, keeps a QT_QPA_PLATFORM that the environment already sets.
    if (gui) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QGuiApplication holds on to argc and argv, so both must live as long as it does.
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(argc, argv);
    }
    if (const QByteArray folder = qgetenv("LARKSPAN_FUZZ_WRITE_SEEDS"); !folder.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(folder));
        int n = 0;
        for (const QByteArray& seed : larkspan_fuzz_seeds()) {
            QFile f(QDir(QString::fromLocal8Bit(folder))
                        .filePath(QStringLiteral("seed-%1").arg(n++, 4, 10, QLatin1Char('0'))));
            if (!f.open(QIODevice::WriteOnly) || f.write(seed) != seed.size()) {
                std::fprintf(stderr, "can't write the seeds into %s\n", folder.constData());
                std::exit(1);
            }
        }
        std::fprintf(stderr, "%d seeds written into %s\n", n, folder.constData());
        // Quick exit: libFuzzer takes a normal exit from inside an input
        // for a failure of the target.
        std::fflush(stderr);
        std::_Exit(0);
    }
}

} // namespace fuzz_support
