#pragma once

#include <QString>

#include <memory>

namespace plat {

class Window;

// The desktop application object: owns the event loop of the main thread.
// Without a display (no DISPLAY or WAYLAND_DISPLAY) it runs offscreen.
// SIGINT and SIGTERM end the loop cleanly.
class Application {
public:
    Application(int& argc, char** argv, const QString& name, const QString& version);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the event loop until terminate() or the last window closes.
    int run();
    static void terminate();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A top-level window (sizes in points).
class Window {
public:
    Window(const QString& title, int width, int height);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void show();
    QString title() const;
    int width() const;
    int height() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace plat
