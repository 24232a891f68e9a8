/*
 * Passes a list of strings from one process to another over a Unix stream socket. The listening
 * side binds the socket file and starts a thread that takes one connection at a time, checks the
 * peer, reads a length-prefixed message, queues the receiver on the main queue and answers with a
 * single byte. The sending side encodes the list, connects with retries and counts the transfer as
 * done only when that byte arrives. Both sides share the message format and the size limit, so a
 * change to either must reach both. Destroying the channel stops the thread and removes the socket
 * file.
 */
#include "Platform/System/InstanceChannel.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/SignalStack.h"

#include <QByteArray>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr char ack = 1;
// Bounds the count as well as the bytes: 1048576 NULs fit into max_message_bytes and would
// otherwise decode to as many empty strings.
constexpr int max_arguments = 4096;

// `err` is an errno value, or 0 when no system call failed; then no failure reason is added.
Error channel_error(const QString& what, const QString& path, int err = 0) {
    Error e(QStringLiteral("plat.InstanceChannel"), err, what + QStringLiteral(" “") + path + u'”');
    if (err)
        e.failure_reason = QString::fromLocal8Bit(std::strerror(err));
    return e;
}

Result<sockaddr_un> address_of(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    // The name needs a closing NUL, which the zeroed struct supplies: with the 108 bytes of
    // sun_path on Linux, 107 encoded bytes pass and 108 are refused.
    if (native.isEmpty() || std::size_t(native.size()) >= sizeof(address.sun_path))
        return channel_error(QStringLiteral("The socket path is too long:"), path);
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
    return address;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE, which ends
        // the process by default.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

bool read_all(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means the peer closed before `size` bytes came, and a timeout shows as -1; both fail,
        // so a partial message is not decoded.
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

void set_timeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    // 2500 ms becomes 2 s and 500000 µs. The limit applies to each send or recv, not to a whole
    // message.
    tv.tv_sec = time_t(timeout.count() / 1000);
    tv.tv_usec = suseconds_t((timeout.count() % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A message: its length as 4 bytes, most significant first, then the
// arguments in UTF-8, each ended by a NUL (arguments never hold one).
QByteArray encode(const QStringList& arguments) {
    QByteArray body;
    for (const QString& argument : arguments) {
        body += argument.toUtf8();
        body += '\0';
    }
    // "a" and "bc" make a body of 5 bytes (a, NUL, b, c, NUL) behind the header 0 0 0 5. An empty
    // argument is a lone NUL, so it isn't lost.
    const auto size = std::uint32_t(body.size());
    QByteArray message(4, '\0');
    for (int i = 0; i < 4; ++i)
        message[i] = char((size >> (24 - 8 * i)) & 0xFF);
    return message + body;
}

std::optional<QStringList> decode(const QByteArray& body) {
    QStringList arguments;
    qsizetype start = 0;
    while (start < body.size()) {
        const qsizetype end = body.indexOf('\0', start);
        // A body that doesn't end in a NUL is refused whole. The count is tested before adding, so
        // 4096 arguments pass and one more fails.
        if (end < 0 || arguments.size() >= max_arguments)
            return std::nullopt;
        arguments << QString::fromUtf8(body.constData() + start, end - start);
        start = end + 1;
    }
    return arguments;
}

} // namespace

// Shared with the thread, which works on it through a raw pointer. What serve() reads is set
// before the thread starts; only `stopping` changes later, hence the atomic.
struct InstanceChannel::Impl {
    QString path;
    int listen_fd = -1;
    Receiver receiver;
    std::atomic<bool> stopping{false};
    std::thread thread;

    void serve() {
        for (;;) {
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (stopping.load())
                break;
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                break;
            }
            answer(fd);
            ::close(fd);
        }
    }

    void answer(int fd) {
        // The folder is private already; the peer's user is checked as well.
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid())
            return;
        // Connections are served one after another, so a peer that sends nothing would hold up the
        // next ones and the destructor's join.
        set_timeout(fd, std::chrono::seconds(2));
        unsigned char header[4];
        if (!read_all(fd, reinterpret_cast<char*>(header), 4))
            return;
        // Each byte is widened before the shift, as 0x80 or more shifted by 24 would overflow an
        // int. The bytes 0 0 1 44 give 300.
        const std::uint32_t size = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                                   (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
        // Checked before the buffer is allocated, since the header alone can ask for almost 4 GiB.
        if (size > max_message_bytes)
            return;
        QByteArray body(qsizetype(size), '\0');
        if (size > 0 && !read_all(fd, body.data(), size))
            return;
        std::optional<QStringList> arguments = decode(body);
        if (!arguments)
            return;
        // The lambda holds its own copies because it may run after this connection, or the channel
        // itself, is gone. The byte sent afterwards therefore means "queued", not "handled".
        MainQueue::shared().async([receiver = receiver, arguments = *arguments] {
            if (receiver)
                receiver(arguments);
        });
        (void)write_all(fd, &ack, 1);
    }
};

InstanceChannel::InstanceChannel(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

InstanceChannel::~InstanceChannel() {
    // The flag must be set before the shutdown, or the woken thread could miss it. The descriptor
    // is closed only after the join, so that its number can't be reused while accept4 still works
    // on it.
    m_impl->stopping.store(true);
    // Wakes the blocked accept; the thread then sees `stopping`.
    (void)::shutdown(m_impl->listen_fd, SHUT_RDWR);
    if (m_impl->thread.joinable())
        m_impl->thread.join();
    ::close(m_impl->listen_fd);
    (void)::unlink(QFile::encodeName(m_impl->path).constData());
}

const QString& InstanceChannel::path() const {
    return m_impl->path;
}

Result<std::unique_ptr<InstanceChannel>> InstanceChannel::listen(const QString& path, Receiver receiver) {
    Result<sockaddr_un> address = address_of(path);
    if (!address)
        return address.error();
    const QByteArray native = QFile::encodeName(path);
    // bind fails on a path that exists, so an old socket has to go first. lstat doesn't follow
    // links: a link to a socket counts as something else.
    struct stat existing {};
    if (::lstat(native.constData(), &existing) == 0) {
        // Only a socket is replaced; anything else in its place is left alone.
        if (!S_ISSOCK(existing.st_mode))
            return channel_error(QStringLiteral("Something else is in the socket's place:"), path);
        (void)::unlink(native.constData());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return channel_error(QStringLiteral("Couldn't make the socket"), path, errno);
    // Private before anyone can connect: the mode comes from the umask at bind.
    const mode_t old_mask = ::umask(0177);
    // The mask 0177 leaves 0600 of the full 0777, read and write for the owner alone. The umask
    // belongs to the whole process, so it is put back right after the bind.
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un));
    const int bind_errno = errno;
    ::umask(old_mask);
    if (bound != 0 || ::listen(fd, 16) != 0) {
        const int err = bound != 0 ? bind_errno : errno;
        ::close(fd);
        return channel_error(QStringLiteral("Couldn't listen at"), path, err);
    }
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->listen_fd = fd;
    impl->receiver = std::move(receiver);
    // The pointer stays valid when the unique_ptr is moved into the channel, since the Impl itself
    // doesn't move.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] {
        ensure_signal_stack();
        raw->serve();
    });
    return std::unique_ptr<InstanceChannel>(new InstanceChannel(std::move(impl)));
}

Result<void> InstanceChannel::send(const QString& path, const QStringList& arguments,
                                   std::chrono::milliseconds timeout) {
    Result<sockaddr_un> address = address_of(path);
    if (!address)
        return address.error();
    const QByteArray message = encode(arguments);
    if (std::size_t(message.size()) - 4 > max_message_bytes)
        return channel_error(QStringLiteral("The arguments are too long for"), path);

    const auto give_up = std::chrono::steady_clock::now() + timeout;
    int last_error = 0;
    for (;;) {
        // Each attempt takes a new socket, as POSIX leaves a socket's state unspecified after a
        // failed connect.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return channel_error(QStringLiteral("Couldn't make a socket for"), path, errno);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) == 0) {
            set_timeout(fd, timeout);
            char answer = 0;
            // Only connecting is retried. Once bytes may have reached the listener, a second try
            // could deliver the same arguments twice.
            const bool ok = write_all(fd, message.constData(), std::size_t(message.size())) &&
                            read_all(fd, &answer, 1) && answer == ack;
            const int err = errno;
            ::close(fd);
            if (ok)
                return {};
            return channel_error(QStringLiteral("No answer from the running copy at"), path, err);
        }
        // Saved before close can change errno.
        last_error = errno;
        ::close(fd);
        // Not listening yet, or gone: try again for a while.
        if (std::chrono::steady_clock::now() >= give_up)
            return channel_error(QStringLiteral("Couldn't reach the running copy at"), path, last_error);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace plat
