#include "Platform/UI/EventLoop.h"

#include "Platform/UI/internal/QtBridge.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace plat {

namespace {

int g_signal_fds[2] = {-1, -1};

void on_signal(int) {
    // Only async-signal-safe work here: wake the event loop through the pipe.
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_signal_fds[0], &byte, 1);
}

void choose_platform() {
    const bool has_display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (!has_display && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

} // namespace

struct EventLoop::Impl {
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QSocketNotifier> signal_notifier;
};

EventLoop::EventLoop(int& argc, char** argv, const QString& name, const QString& version)
    : m_impl(std::make_unique<Impl>()) {
    choose_platform();
    m_impl->app = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(name);
    QApplication::setApplicationVersion(version);
    install_qt_bridge();

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signal_fds) == 0) {
        m_impl->signal_notifier = std::make_unique<QSocketNotifier>(g_signal_fds[1], QSocketNotifier::Read);
        QObject::connect(m_impl->signal_notifier.get(), &QSocketNotifier::activated, [] {
            char byte;
            [[maybe_unused]] auto n = ::read(g_signal_fds[1], &byte, 1);
            EventLoop::quit();
        });
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    }
}

namespace {

std::vector<std::function<void()>>& end_work() {
    static std::vector<std::function<void()>> work;
    return work;
}

} // namespace

void EventLoop::at_end(std::function<void()> work) {
    end_work().push_back(std::move(work));
}

EventLoop::~EventLoop() {
    for (const auto& work : std::exchange(end_work(), {}))
        work();
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    m_impl->signal_notifier.reset();
    if (g_signal_fds[0] >= 0) {
        ::close(g_signal_fds[0]);
        ::close(g_signal_fds[1]);
        g_signal_fds[0] = g_signal_fds[1] = -1;
    }
    uninstall_qt_bridge();
}

int EventLoop::run() {
    return QApplication::exec();
}

void EventLoop::quit() {
    // Not QApplication::quit(): that one first closes every window and gives
    // up when one stays open (a window whose delegate refuses, or one that
    // closes through its model and so answers its close event as refused).
    // Ending the run is the caller's decision; what has to happen before
    // the program ends (saving, closing documents) follows run().
    QApplication::exit(0);
}

} // namespace plat
