#pragma once

#include "Platform/Net/URLSession.h"

#include <memory>

namespace plat {
class OperationQueue;
}

// The framework's one way to the network: requests run on a queue that lets
// at most four run at once, over one URL session with 30-second time-outs.
// Each request holds its place in the queue from the start of its task until
// its completion closure has run.
class KLPConnection {
public:
    static constexpr int MaxConcurrentRequests = 4;
    static constexpr double TimeoutSeconds = 30;
    // The time-out of requests made from a bare URL.
    static constexpr double URLRequestTimeoutSeconds = 60;

    using Completion = plat::URLSessionDataTask::Completion;

    static KLPConnection& shared();
    KLPConnection();
    ~KLPConnection();
    KLPConnection(const KLPConnection&) = delete;
    KLPConnection& operator=(const KLPConnection&) = delete;

    plat::OperationQueue& queue() const;
    const std::shared_ptr<plat::URLSession>& mySession() const;

    // Queues the request and returns at once. `completion` gets the data, the
    // response and the error (each may be absent) on the session's background
    // queue, never on the main thread.
    void klp_queue_connection(plat::URLRequest request, Completion completion);
    // The same for a plain request of `url` with a 60-second time-out.
    void klp_queue_connection_url(const QUrl& url, Completion completion);

private:
    std::unique_ptr<plat::OperationQueue> m_queue;
    std::shared_ptr<plat::URLSession> m_session;
};
