// This program is the launch bench's baseline: a bare Qt window, nothing else.
//
// The launch bench's baseline: a separate, bare Qt widgets program that
// shows one window and exits at its first paint, printing its peak resident
// memory. It links Qt's widgets and nothing else, so its start-up is the
// least a Qt program with a window costs.
#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    // The high-water mark of this program's own memory: getrusage's peak
    // carries over the forking parent's across exec.
    long peak_kib = -1;
    if (std::FILE* file = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, file))
            if (std::strncmp(line, "VmHWM:", 6) == 0)
                peak_kib = std::atol(line + 6);
        std::fclose(file);
    }
    std::printf("peak_kib %ld\n", peak_kib);
    return status;
}
