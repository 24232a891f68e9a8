#pragma once

#include "Vardelle/Store/QVRBaseOperation.h"

#include <QByteArray>
#include <QUrl>

#include <memory>
#include <mutex>
#include <optional>

namespace plat {
class URLSessionDataTask;
struct URLRequest;
struct URLResponse;
} // namespace plat

// One HTTP request as an operation: it finishes with what came back. A
// subclass supplies the request (url, or make_request), may decode the body
// (parse_reply) and reshape the outcome (finish_reply).
//
// Requests go out over HTTPS only; plain HTTP is spoken to this machine's
// loopback addresses alone. A reply whose status is not 2xx is a failure
// (data_error::missing_data, the status in the failure reason), handed to
// finish_reply with its response like any other outcome.
class QVRUrlConnOperation : public QVRBaseOperation {
public:
    static constexpr double RequestTimeout = 60;

    QVRUrlConnOperation();
    ~QVRUrlConnOperation() override;

    // The address of a plain GET; when empty, make_request() supplies the request.
    QUrl url;
    std::shared_ptr<plat::URLSessionDataTask> data_task() const;

    virtual plat::Result<plat::URLRequest> make_request();
    // Turns a non-empty body into the result; by default the body itself.
    virtual plat::Result<plat::Value> parse_reply(const QByteArray& body);
    virtual void start_task(const plat::URLRequest& request);
    // The task's completion, on the URL session's completion queue.
    virtual void handle_reply(const std::optional<QByteArray>& body,
                              const std::optional<plat::URLResponse>& response,
                              const std::optional<plat::Error>& error);
    // Ends the operation; by default finish() with the result and the error.
    virtual void finish_reply(std::optional<plat::Value> result,
                              const std::optional<plat::URLResponse>& response,
                              std::optional<plat::Error> error);

    plat::Result<void> execute() override;
    void cancel() override;

    // https, or http to a loopback address.
    static bool is_permitted_url(const QUrl& url);

private:
    mutable std::mutex m_task_mutex;
    std::shared_ptr<plat::URLSessionDataTask> m_data_task;
};

// A URL operation whose result is the reply decoded as JSON (an object or an
// array at the top); a body that is not JSON fails with the reader's error.
class QVRUrlJsonConnOperation : public QVRUrlConnOperation {
public:
    plat::Result<plat::Value> parse_reply(const QByteArray& body) override;
};
