#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace plat {

// Owns the process's Qt application and the event loop of the main thread.
// Without a display (no DISPLAY or WAYLAND_DISPLAY) it runs offscreen.
// SIGINT and SIGTERM end the loop as quit() does.
class EventLoop {
public:
    EventLoop(int& argc, char** argv, const QString& name, const QString& version);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Runs until quit() or the last window closes.
    int run();
    // Ends run() once the current event has been handled, whatever windows
    // are open: no window can refuse. The windows stay as they are.
    static void quit();
    // Work to run as the event loop ends, while the application object
    // still stands; in the order given.
    static void at_end(std::function<void()> work);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace plat
