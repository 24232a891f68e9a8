// This program is the launch bench's baseline: a bare Qt window, nothing else.
//
// The launch bench's baseline: a separate, bare Qt widgets program that
// shows one window and exits at its first paint, printing its peak resident
// memory. It links Qt's widgets and nothing else, so its start-up is the
// least a Qt program with a window costs.
#include "bench/Vardelle/App/PeakMemory.h"

#include <QApplication>
#include <QWidget>

namespace {

class FirstPaintWidget final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_done) {
            m_done = true;
            QCoreApplication::exit(0);
        }
    }

private:
    bool m_done = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    FirstPaintWidget window;
    window.resize(1200, 800);
    window.show();
    const int status = app.exec();
    print_peak_memory();
    return status;
}
