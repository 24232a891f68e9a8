/*
 * Sends URL requests through a queue of limited width. Each request becomes an asynchronous
 * operation that starts a data task and is completed from that task's callback. As the operation
 * keeps executing until then, the queue's limit counts transfers in progress and not merely tasks
 * that were started. The bare-URL form fills in a request and takes the same path.
 */
#include "Orvane/Core/Utils/KLPConnection.h"

#include "Orvane/Core/Utils/KLPAsyncOperation.h"
#include "Platform/Dispatch/OperationQueue.h"

KLPConnection& KLPConnection::shared() {
    static KLPConnection connection;
    return connection;
}

KLPConnection::KLPConnection() : m_queue(std::make_unique<plat::OperationQueue>("KLPConnection")) {
    m_queue->set_max_concurrent_operation_count(MaxConcurrentRequests);
    plat::URLSessionConfiguration configuration = plat::URLSessionConfiguration::default_configuration();
    configuration.timeout_interval_for_request = TimeoutSeconds;
    configuration.timeout_interval_for_resource = TimeoutSeconds;
    m_session = plat::URLSession::make(configuration);
}

KLPConnection::~KLPConnection() = default;

plat::OperationQueue& KLPConnection::queue() const {
    return *m_queue;
}

const std::shared_ptr<plat::URLSession>& KLPConnection::mySession() const {
    return m_session;
}

void KLPConnection::klp_queue_connection(plat::URLRequest request, Completion completion) {
    // Held weakly, so that requests still waiting in the queue don't keep the session alive after
    // the connection is gone.
    std::weak_ptr<plat::URLSession> session = m_session;
    m_queue->add_operation(KLPAsyncOperation::AsyncOperationWithBlock(
        [session, request = std::move(request),
         completion = std::move(completion)](KLPAsyncOperation& operation) {
            // The task's callback keeps this reference, so the operation still exists when the
            // reply arrives and can be completed then.
            auto held = std::static_pointer_cast<KLPAsyncOperation>(operation.shared_from_this());
            const auto live = session.lock();
            // Without a session no task can run; completing the operation frees its place in the
            // queue, and `completion` is not called.
            if (!live) {
                operation.completeOperation();
                return;
            }
            live->data_task(request,
                            [held, completion](const std::optional<QByteArray>& data,
                                               const std::optional<plat::URLResponse>& response,
                                               const std::optional<plat::Error>& error) {
                                // Runs before the place is given up, so a slow completion holds
                                // back requests that wait for a free place.
                                if (completion)
                                    completion(data, response, error);
                                held->completeOperation();
                            })
                ->resume();
        }));
}

void KLPConnection::klp_queue_connection_url(const QUrl& url, Completion completion) {
    plat::URLRequest request;
    request.url = url;
    request.cache_policy = plat::URLRequestCachePolicy::UseProtocolCachePolicy;
    request.timeout_interval = URLRequestTimeoutSeconds;
    klp_queue_connection(std::move(request), std::move(completion));
}
