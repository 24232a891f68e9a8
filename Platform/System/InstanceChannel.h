#pragma once

#include "Platform/Foundation/Error.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace plat {

// How a second start of the application hands its command-line arguments
// (note links, files) to the copy that already runs for the same user and
// profile: a local socket in the private runtime folder. Only peers of the
// same user are heard.
class InstanceChannel {
public:
    // Called on the main queue with the arguments of one second start.
    using Receiver = std::function<void(const QStringList& arguments)>;

    // Longest message accepted (the whole list of arguments).
    static constexpr std::size_t max_message_bytes = 1 << 20;

    // Listens at `path`. The caller holds the single-instance lock, so a
    // socket file already there was left by a copy that ended without
    // removing it, and is replaced.
    static Result<std::unique_ptr<InstanceChannel>> listen(const QString& path, Receiver receiver);

    // Sends `arguments` to the copy listening at `path` and waits until it
    // has taken them. Keeps trying to connect until `timeout` has passed
    // (the other copy may hold its lock and not listen yet).
    static Result<void> send(const QString& path, const QStringList& arguments,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5));

    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    const QString& path() const;

private:
    struct Impl;
    explicit InstanceChannel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace plat
