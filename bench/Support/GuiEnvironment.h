#pragma once

// Benchmarks that lay out text or load fonts need a GUI application; they
// run off screen. Called at the start of each benchmark: the first call
// makes the application, which lives until the program ends and is never
// destroyed: destroying it among the program's static objects tore Qt down
// while threads that use it were still running, and the program crashed on
// its way out.

#include <QGuiApplication>

#include <cstdlib>

namespace bench_support {

inline void ensure_gui() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* const app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

} // namespace bench_support
