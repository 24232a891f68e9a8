#pragma once

// Benchmarks that lay out text or load fonts need a GUI application; they
// run off screen. Called at the start of each benchmark: the first call
// makes the application, which lives until the program ends.

#include <QGuiApplication>

#include <cstdlib>
#include <memory>

namespace bench_support {

inline void ensure_gui() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QGuiApplication> app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return std::make_unique<QGuiApplication>(argc, argv);
    }();
}

} // namespace bench_support
