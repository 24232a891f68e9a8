#pragma once

// Real file-system faults for tests: a full disk (a small tmpfs) and a
// read-only folder (a read-only bind mount), made in a child process that
// has a user and mount namespace of its own, so that it works without root
// and no mount is seen outside the child. Root itself can write into a
// folder whose mode forbids it; it can't write to a read-only mount.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mounts_test {

// What the child gave back, or why it couldn't run (`skipped`).
struct ChildResult {
    QByteArray output;
    QString skipped;
};

namespace detail {

inline bool write_proc(const char* file, const QByteArray& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

} // namespace detail

// Mounts a tmpfs of `bytes` on the existing folder `path`; child only.
inline bool mount_small_disk(const QString& path, qint64 bytes) {
    const QByteArray options = "size=" + QByteArray::number(bytes);
    return ::mount("larkspan-test", path.toLocal8Bit().constData(), "tmpfs", 0, options.constData()) == 0;
}

// Makes the existing folder `path` read-only; child only.
inline bool make_read_only(const QString& path) {
    const QByteArray p = path.toLocal8Bit();
    return ::mount(p.constData(), p.constData(), nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
           ::mount(nullptr, p.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Runs `body` in a forked child inside namespaces of its own (the child is
// root there and may mount); its text comes back through a pipe. The child
// runs only `body`: it must not wait for other threads of the test.
inline ChildResult run_with_private_mounts(const std::function<QByteArray()>& body) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return {{}, QStringLiteral("no pipe")};
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const pid_t child = ::fork();
    if (child < 0)
        return {{}, QStringLiteral("no fork")};
    if (child == 0) {
        ::close(pipe_fds[0]);
        QByteArray out;
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            out = "skip:no user and mount namespace here (" + QByteArray(std::strerror(errno)) + ")";
        } else {
            detail::write_proc("/proc/self/setgroups", "deny");
            detail::write_proc("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1");
            detail::write_proc("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1");
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                out = "skip:mounts can't be made private (" + QByteArray(std::strerror(errno)) + ")";
            else
                out = "ok:" + body();
        }
        const char* p = out.constData();
        qsizetype left = out.size();
        while (left > 0) {
            const ssize_t n = ::write(pipe_fds[1], p, size_t(left));
            if (n <= 0)
                break;
            p += n;
            left -= n;
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    QByteArray all;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        all.append(buffer, n);
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (all.startsWith("skip:"))
        return {{}, QString::fromLocal8Bit(all.mid(5))};
    if (!all.startsWith("ok:"))
        return {{}, QStringLiteral("the child ended without an answer")};
    return {all.mid(3), {}};
}

} // namespace mounts_test
