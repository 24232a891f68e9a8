/*
 * Carries one HTTP request from its address to the end of the operation. execute() takes the
 * request from url or make_request(), checks its address and passes it to start_task(), whose
 * completion enters handle_reply() on the session's queue. There the outcome is sorted into error,
 * refused address, bad status, parsed body or empty reply, and finish_reply() ends the operation.
 * The task pointer is shared between the starting and the cancelling thread, so a mutex guards it.
 */
#include "Vardelle/Store/QVRUrlConnOperation.h"

#include "Platform/Foundation/Json.h"
#include "Platform/Net/URLSession.h"
#include "Vardelle/Store/ApplicationErrors.h"

#include <QStringList>

namespace {

bool is_loopback_host(const QString& host) {
    // QUrl gives an IPv6 host without its brackets, hence the bare form here.
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 || host == QStringLiteral("::1"))
        return true;
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4 || parts[0] != QStringLiteral("127"))
        return false;
    for (const QString& part : parts) {
        bool ok = false;
        // An empty part, as in 127..0.1, does not convert and is refused too.
        const int n = part.toInt(&ok);
        if (!ok || n < 0 || n > 255)
            return false;
    }
    return true;
}

plat::Error refused_url(const QUrl& url) {
    plat::Error e(QString::fromUtf8(plat::URLErrorDomain), int(plat::URLError::UnsupportedURL),
                  QStringLiteral("The address uses an unsupported scheme."));
    e.failure_reason = QStringLiteral("Only HTTPS is used outside this machine.");
    e.user_info.insert(QStringLiteral("url"), url.toString());
    return e;
}

plat::Error status_error(const plat::URLResponse& response) {
    plat::Error e = make_error(data_error::missing_data);
    e.failure_reason = QStringLiteral("HTTP status %1").arg(response.status_code);
    e.user_info.insert(QStringLiteral("url"), response.url.toString());
    return e;
}

} // namespace

QVRUrlConnOperation::QVRUrlConnOperation() = default;
QVRUrlConnOperation::~QVRUrlConnOperation() = default;

bool QVRUrlConnOperation::is_permitted_url(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https"))
        return true;
    // An address without a scheme matches neither case and is refused.
    return scheme == QStringLiteral("http") && is_loopback_host(url.host());
}

std::shared_ptr<plat::URLSessionDataTask> QVRUrlConnOperation::data_task() const {
    std::lock_guard lock(m_task_mutex);
    return m_data_task;
}

plat::Result<plat::URLRequest> QVRUrlConnOperation::make_request() {
    // Reached when url is empty and the subclass supplies no request; the operation then fails
    // with this error.
    return make_error(operation_error::invalid_parameter);
}

plat::Result<plat::Value> QVRUrlConnOperation::parse_reply(const QByteArray& body) {
    return plat::Value(body);
}

plat::Result<void> QVRUrlConnOperation::execute() {
    plat::URLRequest request;
    if (!url.isEmpty()) {
        request.url = url;
        request.cache_policy = plat::URLRequestCachePolicy::UseProtocolCachePolicy;
        request.timeout_interval = RequestTimeout;
    } else {
        auto made = make_request();
        if (!made)
            return made.error();
        request = std::move(made).value();
    }
    // Checked here for both sources of the request, before a task exists.
    if (!is_permitted_url(request.url))
        return refused_url(request.url);
    start_task(request);
    return {};
}

void QVRUrlConnOperation::start_task(const plat::URLRequest& request) {
    // The completion holds the operation, so it stays alive until the reply arrives.
    const auto self = std::static_pointer_cast<QVRUrlConnOperation>(shared_from_this());
    auto task = plat::URLSession::shared().data_task(
        request,
        [self](const std::optional<QByteArray>& body, const std::optional<plat::URLResponse>& response,
               const std::optional<plat::Error>& error) { self->handle_reply(body, response, error); });
    {
        // The task is stored before it is resumed, so once it runs cancel() can find it.
        std::lock_guard lock(m_task_mutex);
        m_data_task = task;
    }
    task->resume();
}

void QVRUrlConnOperation::handle_reply(const std::optional<QByteArray>& body,
                                       const std::optional<plat::URLResponse>& response,
                                       const std::optional<plat::Error>& error) {
    // A transport error wins over a response that came with it, whose status is then not looked
    // at.
    if (error) {
        finish_reply(std::nullopt, response, error);
        return;
    }
    if (response) {
        // A redirect may have left HTTPS.
        if (!response->url.isEmpty() && !is_permitted_url(response->url)) {
            finish_reply(std::nullopt, response, refused_url(response->url));
            return;
        }
        // 204 goes on to the body check, while 304 or 404 ends as a failure and the body is
        // dropped.
        if (response->status_code < 200 || response->status_code > 299) {
            finish_reply(std::nullopt, response, status_error(*response));
            return;
        }
    }
    // An empty body skips parse_reply(), so a JSON operation does not fail on a 204 reply; it
    // finishes with neither result nor error.
    if (body && !body->isEmpty()) {
        auto parsed = parse_reply(*body);
        if (parsed)
            finish_reply(std::move(parsed).value(), response, std::nullopt);
        else
            finish_reply(std::nullopt, response, parsed.error());
        return;
    }
    finish_reply(std::nullopt, response, std::nullopt);
}

void QVRUrlConnOperation::finish_reply(std::optional<plat::Value> result,
                                       const std::optional<plat::URLResponse>&,
                                       std::optional<plat::Error> error) {
    finish(std::move(result), std::move(error), true);
}

void QVRUrlConnOperation::cancel() {
    // The operation ends first: the task's cancellation error, which may
    // arrive at once on the session's queue, then finds it ended and is not
    // recorded.
    QVRBaseOperation::cancel();
    // The task is left running in this case.
    if (ensure_execution)
        return;
    // data_task() returns a copy and releases its lock before the task is cancelled. It is null
    // when the operation never got as far as a request.
    if (const auto task = data_task())
        task->cancel();
}

plat::Result<plat::Value> QVRUrlJsonConnOperation::parse_reply(const QByteArray& body) {
    return plat::json_value(body);
}
