#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the network tests. One thread per
// connection; every request is recorded on arrival. Routes:
//   /ok                 200 "hello"
//   /status/<code>      that status, body "boom"
//   /hold/<id>          answers 200 "<id>" once release("<id>") is called
//   /silent             never answers (until the server stops)
//   /big                200 with a body of 1 MiB
//   /echo               200 with the request head as the body
//   /redirect?<target>  302 to <target>
//   /huge               200 with a body of 50 MiB
//   any path given to set_body: 200 with that body
// Waiting is bounded by a 30-second guard that only keeps a broken build from
// hanging; no test waits for it to pass.

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace net_test {

// A listening socket on 127.0.0.1 at a port the system picks; `port` gets it.
inline int open_loopback_listener(int& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

class LoopbackHttpServer {
public:
    LoopbackHttpServer() {
        m_listener = open_loopback_listener(m_port);
        m_acceptor = std::thread([this] { accept_loop(); });
    }

    ~LoopbackHttpServer() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            for (int fd : m_open)
                ::shutdown(fd, SHUT_RDWR);
        }
        m_changed.notify_all();
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_acceptor.join();
        for (auto& t : m_handlers)
            t.join();
    }

    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    int port() const { return m_port; }

    // The paths requested so far, in order of arrival.
    std::vector<std::string> arrivals() {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }
    bool wait_for_arrivals(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_arrivals.size() >= count; });
    }
    void set_body(const std::string& path, const QByteArray& body) {
        std::lock_guard lock(m_mutex);
        m_bodies[path] = body;
    }
    void release(const std::string& id) {
        {
            std::lock_guard lock(m_mutex);
            m_released.insert(id);
        }
        m_changed.notify_all();
    }

private:
    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                ::close(fd);
                return;
            }
            m_open.insert(fd);
            m_handlers.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        QByteArray head;
        char buffer[4096];
        while (!head.contains("\r\n\r\n") && head.size() < 65536) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            head.append(buffer, qsizetype(n));
            if (!std::isalpha(static_cast<unsigned char>(head[0])))
                break; // not HTTP (a TLS handshake): hang up
        }
        const QList<QByteArray> request_line = head.left(head.indexOf("\r\n")).split(' ');
        const std::string path = request_line.size() > 1 ? request_line[1].toStdString() : std::string();
        {
            std::lock_guard lock(m_mutex);
            m_arrivals.push_back(path);
        }
        m_changed.notify_all();

        std::optional<QByteArray> set;
        {
            std::lock_guard lock(m_mutex);
            if (const auto it = m_bodies.find(path); it != m_bodies.end())
                set = it->second;
        }
        if (set)
            respond(fd, 200, *set);
        else if (path == "/huge")
            respond(fd, 200, QByteArray(50 << 20, 'x'));
        else if (path == "/ok")
            respond(fd, 200, "hello");
        else if (path.rfind("/status/", 0) == 0)
            respond(fd, std::stoi(path.substr(8)), "boom");
        else if (path == "/big")
            respond(fd, 200, QByteArray(1 << 20, 'x'));
        else if (path == "/echo")
            respond(fd, 200, head);
        else if (path.rfind("/redirect?", 0) == 0)
            respond(fd, 302, {}, "Location: " + QByteArray::fromStdString(path.substr(10)) + "\r\n");
        else if (path.rfind("/hold/", 0) == 0) {
            const std::string id = path.substr(6);
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopping || m_released.count(id); });
            const bool answer = !m_stopping;
            lock.unlock();
            if (answer)
                respond(fd, 200, QByteArray::fromStdString(id));
        } else if (path == "/silent") {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopping; });
        }
        std::lock_guard lock(m_mutex);
        m_open.erase(fd);
        ::close(fd);
    }

    static void respond(int fd, int status, const QByteArray& body, const QByteArray& extra_headers = {}) {
        const QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) +
                                 " Status\r\nContent-Length: " + QByteArray::number(body.size()) +
                                 "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
        qsizetype sent = 0;
        while (sent < reply.size()) {
            const ssize_t n =
                ::send(fd, reply.constData() + sent, std::size_t(reply.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
    }

    int m_listener = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_handlers; // joined at the end; guarded by m_mutex while running

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    std::set<int> m_open;
    std::set<std::string> m_released;
    std::map<std::string, QByteArray> m_bodies;
    std::vector<std::string> m_arrivals;
};

// A port on 127.0.0.1 where nothing listens.
inline int closed_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace net_test
