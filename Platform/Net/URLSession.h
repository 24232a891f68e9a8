#pragma once

#include "Platform/Foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace plat {

class DispatchQueue;

inline constexpr const char* URLErrorDomain = "plat.URL";

// Why a task ended without a response.
enum class URLError {
    Unknown = -1,
    Cancelled = -999,
    BadURL = -1000,
    TimedOut = -1001,
    UnsupportedURL = -1002, // a scheme other than http and https
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    TooManyRedirects = -1007,
    ResourceTooLarge = -1103, // past the configuration's maximum_response_bytes
    SecureConnectionFailed = -1200,
    ServerCertificateUntrusted = -1202,
};

enum class URLRequestCachePolicy { UseProtocolCachePolicy, ReloadIgnoringLocalCacheData };

struct URLRequest {
    QUrl url;
    QByteArray http_method = "GET";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    URLRequestCachePolicy cache_policy = URLRequestCachePolicy::UseProtocolCachePolicy;
    // Seconds without any progress after which the task fails; the session's
    // timeout_interval_for_request applies when that is shorter.
    double timeout_interval = 60;
};

// What the server answered. An HTTP error status is a response, not an
// error: callers check status_code.
struct URLResponse {
    QUrl url; // after redirects
    int status_code = 0;
    QList<QPair<QByteArray, QByteArray>> headers;    // in the order received
    QByteArray header(const QByteArray& name) const; // the last one of that name, any case
};

struct URLSessionConfiguration {
    // Seconds a task may go without progress (connecting, sending, receiving).
    double timeout_interval_for_request = 60;
    // Seconds a task may take in all.
    double timeout_interval_for_resource = 7 * 24 * 3600;
    // Bodies larger than this end the task with ResourceTooLarge.
    std::int64_t maximum_response_bytes = 256LL * 1024 * 1024;
    // Off: a redirect is answered as the response it is (a 3xx status),
    // never followed.
    bool follow_redirects = true;
    // On: only https is spoken, redirects included: an http address, or a
    // redirect to one, ends the task with UnsupportedURL.
    bool https_only = false;
    // PEM certificates that, when given, are the only roots trusted (a
    // service with its own authority; tests with a self-signed server).
    // Verification itself stays on.
    QByteArray trusted_root_certificates_pem;

    static URLSessionConfiguration default_configuration() { return {}; }
};

class URLSession;

// One request of a session. Created suspended; resume() starts it. The
// completion runs exactly once, on the session's completion queue.
class URLSessionDataTask {
public:
    enum class State { Suspended, Running, Canceling, Completed };
    using Completion =
        std::function<void(const std::optional<QByteArray>& data, const std::optional<URLResponse>& response,
                           const std::optional<Error>& error)>;

    ~URLSessionDataTask();
    URLSessionDataTask(const URLSessionDataTask&) = delete;
    URLSessionDataTask& operator=(const URLSessionDataTask&) = delete;

    void resume();
    // Ends the task with a Cancelled error unless it has already ended.
    void cancel();
    State state() const;
    const URLRequest& original_request() const;

private:
    friend class URLSession;
    struct Impl;
    explicit URLSessionDataTask(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

// HTTP and HTTPS requests on a thread of the session's own, over libcurl.
// Certificates and host names are always verified; only http and https are
// spoken, redirects included. Completions run on a serial queue of the
// session, never on the main thread. Time-outs follow plat::Clock, so tests
// move them with a manual clock.
class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    static std::shared_ptr<URLSession> make(URLSessionConfiguration configuration);
    // A session with the default configuration, for the whole run.
    static URLSession& shared();

    // Cancels every task that has not ended (their completions still run).
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    std::shared_ptr<URLSessionDataTask> data_task(URLRequest request,
                                                  URLSessionDataTask::Completion completion);
    std::shared_ptr<URLSessionDataTask> data_task(const QUrl& url, URLSessionDataTask::Completion completion);

    const URLSessionConfiguration& configuration() const;
    // The serial queue the completions run on.
    DispatchQueue& completion_queue() const;
    // Tasks resumed and not yet ended.
    std::size_t running_task_count() const;

    struct Engine;

private:
    explicit URLSession(URLSessionConfiguration configuration);
    std::shared_ptr<Engine> m_engine;
};

} // namespace plat
