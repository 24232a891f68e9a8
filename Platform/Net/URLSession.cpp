/*
 * Runs HTTP and HTTPS transfers through a libcurl multi handle driven by one background thread per
 * session. A task's resume() or cancel() changes its state under the task's mutex, then puts it in
 * a list of the Engine and wakes that thread, which takes the lists over, starts or ends
 * transfers, lets libcurl move data and checks the time-outs. libcurl's callbacks collect headers
 * and body in the task's Impl. Each ending goes through Engine::finish, which frees the handle,
 * marks the task Completed and posts the completion to the serial queue. The transfer fields of
 * Impl and the map of running tasks have no lock, because they belong to the session's thread.
 */
#include "Platform/Net/URLSession.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/PlatformModule.h"
#include "Platform/Foundation/SignalStack.h"

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace plat {

namespace {

using Duration = Clock::Duration;

Duration seconds(double s) {
    return duration_from_seconds(s);
}

// The numeric value of `code` becomes the error's code, the fixed text its message, and `reason`
// the detail beneath it, such as libcurl's own message. The switch has no default, so a new
// URLError needs a case here or its errors carry an empty text.
Error url_error(URLError code, const QUrl& url, const QString& reason = {}) {
    QString text;
    switch (code) {
    case URLError::Unknown:
        text = QStringLiteral("An unknown error occurred.");
        break;
    case URLError::Cancelled:
        text = QStringLiteral("The request was cancelled.");
        break;
    case URLError::BadURL:
        text = QStringLiteral("The address is not valid.");
        break;
    case URLError::TimedOut:
        text = QStringLiteral("The request timed out.");
        break;
    case URLError::UnsupportedURL:
        text = QStringLiteral("The address uses an unsupported scheme.");
        break;
    case URLError::CannotFindHost:
        text = QStringLiteral("A server with the specified host name could not be found.");
        break;
    case URLError::CannotConnectToHost:
        text = QStringLiteral("Could not connect to the server.");
        break;
    case URLError::NetworkConnectionLost:
        text = QStringLiteral("The network connection was lost.");
        break;
    case URLError::TooManyRedirects:
        text = QStringLiteral("There were too many redirects.");
        break;
    case URLError::ResourceTooLarge:
        text = QStringLiteral("The response is larger than allowed.");
        break;
    case URLError::SecureConnectionFailed:
        text = QStringLiteral("A secure connection to the server could not be made.");
        break;
    case URLError::ServerCertificateUntrusted:
        text = QStringLiteral("The certificate for this server is invalid.");
        break;
    }
    Error e(QString::fromUtf8(URLErrorDomain), int(code), text);
    e.failure_reason = reason;
    e.user_info.insert(QStringLiteral("url"), url.toString());
    return e;
}

// Folds libcurl's many codes into the few that callers can act on. A code not listed becomes
// Unknown. That includes the write error libcurl gives when on_body refuses data, which is why
// finish_done looks at too_large before it calls this.
URLError from_curl(CURLcode code) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return URLError::UnsupportedURL;
    case CURLE_URL_MALFORMAT:
        return URLError::BadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return URLError::CannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return URLError::CannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return URLError::TimedOut;
    case CURLE_TOO_MANY_REDIRECTS:
        return URLError::TooManyRedirects;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        return URLError::SecureConnectionFailed;
    // Kept apart from the handshake failures above: the server was reached, but its certificate or
    // host name did not pass verification.
    case CURLE_PEER_FAILED_VERIFICATION:
        return URLError::ServerCertificateUntrusted;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return URLError::NetworkConnectionLost;
    default:
        return URLError::Unknown;
    }
}

// The library's stable name (its ABI since 7.16).
constexpr const char* kCurlLibrary = "libcurl.so.4";

// libcurl, loaded by the first session. Linked into libPlatform, it loaded
// and initialised its TLS, SSH, LDAP and Kerberos libraries at every start
// of the program, network or not. Never unloaded.
struct CurlApi {
    // decltype takes each pointer's type from curl's header, so a call through the table is
    // checked against the real signature. A function added here also needs its take() in
    // load_curl, or its pointer stays null.
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    // Variadic, so nothing converts the last argument. It must have the exact type the option
    // expects, hence 1L rather than 1, and an explicit curl_off_t for sizes.
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

// The library's functions, or nullptr with `why` when it can't be loaded.
const CurlApi* load_curl(QString& why) {
    // The statics hold one result for the whole process: call_once makes sessions created at the
    // same moment wait for the first load, and later ones get the same table or the same failure
    // without another try.
    static std::once_flag once;
    static CurlApi api{};
    static const CurlApi* loaded = nullptr;
    static QString failure;
    std::call_once(once, [] {
        SystemLibrary library(kCurlLibrary);
        library.take(api.global_init, "curl_global_init");
        library.take(api.multi_init, "curl_multi_init");
        library.take(api.multi_cleanup, "curl_multi_cleanup");
        library.take(api.multi_wakeup, "curl_multi_wakeup");
        library.take(api.multi_add_handle, "curl_multi_add_handle");
        library.take(api.multi_remove_handle, "curl_multi_remove_handle");
        library.take(api.multi_perform, "curl_multi_perform");
        library.take(api.multi_info_read, "curl_multi_info_read");
        library.take(api.multi_poll, "curl_multi_poll");
        library.take(api.easy_init, "curl_easy_init");
        library.take(api.easy_cleanup, "curl_easy_cleanup");
        library.take(api.easy_setopt, "curl_easy_setopt");
        library.take(api.easy_getinfo, "curl_easy_getinfo");
        library.take(api.slist_append, "curl_slist_append");
        library.take(api.slist_free_all, "curl_slist_free_all");
        // Read once after all the take() calls, so a single missing function rejects the library
        // as a whole and no caller sees a half-filled table.
        failure = library.failure();
        if (!failure.isEmpty())
            return;
        // Global initialisation has to come before any other libcurl call. Doing it inside
        // call_once keeps it to one run, however many sessions there are.
        if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            failure = QStringLiteral("%1 could not be initialised").arg(QLatin1String(kCurlLibrary));
            return;
        }
        loaded = &api;
    });
    why = failure;
    return loaded;
}

} // namespace

// Walks the whole list instead of stopping at the first match, so the last value wins: with "X-Id:
// 1" followed by "x-id: 2", header("X-ID") gives "2". A name that is absent gives an empty array.
QByteArray URLResponse::header(const QByteArray& name) const {
    QByteArray found;
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            found = value;
    return found;
}

// The part of a task shared by its public object and the engine. The engine's lists and `running`
// hold it by shared_ptr, so a transfer goes on when the caller drops the URLSessionDataTask.
struct URLSessionDataTask::Impl {
    URLRequest request;
    Completion completion; // taken by the one finish
    // Weak, so a task kept by a caller does not keep the session's thread alive, and the engine
    // and its running tasks form no ownership cycle.
    std::weak_ptr<URLSession::Engine> engine;

    // Guards `state` and the taking of `completion`, which callers' threads and the session's
    // thread both touch.
    mutable std::mutex mutex;
    State state = State::Suspended;

    // Used on the session's thread only.
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    QByteArray data;
    URLResponse response;
    bool too_large = false;
    std::int64_t max_bytes = 0;
    // Sum of bytes received and sent at the last progress call. on_progress compares against it to
    // tell real movement from a mere periodic call.
    curl_off_t progress_seen = 0;
    Duration started{};
    Duration last_activity{};
    // libcurl writes its message here during the transfer, so the buffer must live as long as the
    // easy handle. It does, since `running` holds the task until finish has freed the handle.
    char error_buffer[CURL_ERROR_SIZE] = {};
};

struct URLSession::Engine {
    URLSessionConfiguration configuration;
    std::shared_ptr<DispatchQueue> completions;
    // Null when libcurl can't be loaded: every task then fails at once.
    const CurlApi* curl = nullptr;
    QString curl_failure;
    CURLM* multi = nullptr;
    std::thread thread;

    // Held just long enough to push to or swap the lists, never during a transfer or a call to
    // finish.
    std::mutex mutex; // guards the three below
    std::vector<std::shared_ptr<URLSessionDataTask::Impl>> to_start;
    std::vector<std::shared_ptr<URLSessionDataTask::Impl>> to_cancel;
    bool stopping = false;

    std::map<CURL*, std::shared_ptr<URLSessionDataTask::Impl>> running; // the session's thread only
    // A copy of running.size() that other threads can read, as the map itself belongs to the
    // session's thread. Code that changes `running` must update it too.
    std::atomic<std::size_t> running_count{0};

    // Function-local statics, built at first use, so they do not depend on the order in which
    // globals are initialised.
    static std::mutex& registry_mutex() {
        static std::mutex m;
        return m;
    }
    static std::set<Engine*>& registry() {
        static std::set<Engine*> engines;
        return engines;
    }
    // Time-outs follow plat::Clock: a clock moved by hand is looked at again.
    static void clock_changed() {
        // The lock is held through the wake-ups. ~Engine erases itself under the same lock before
        // it frees its multi handle, so no handle in the set is a freed one.
        std::lock_guard lock(registry_mutex());
        for (Engine* engine : registry())
            engine->curl->multi_wakeup(engine->multi);
    }

    explicit Engine(URLSessionConfiguration config)
        : configuration(config), completions(DispatchQueue::make_serial("URLSession")) {
        curl = load_curl(curl_failure);
        if (curl)
            multi = curl->multi_init();
        if (!multi)
            return;
        static std::once_flag listen;
        // One listener serves all engines and is registered once per process. It finds the live
        // ones through the registry, so a session may come and go without touching the listener.
        std::call_once(listen, [] { Clock::add_change_listener(&Engine::clock_changed); });
        {
            std::lock_guard lock(registry_mutex());
            registry().insert(this);
        }
        // Started last, in the constructor's body: the thread uses the mutex, the lists and
        // `running`, which are declared after `thread` and must be built before run() begins.
        thread = std::thread([this] {
            ensure_signal_stack();
            run();
        });
    }

    // The order matters: set the flag, wake the thread, join it, leave the registry, and then free
    // the multi handle. The thread cancels what is left before it returns, so by the time of
    // multi_cleanup no easy handle is attached. Without a multi handle no thread was started and
    // there is nothing to undo.
    ~Engine() {
        if (!multi)
            return;
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl->multi_wakeup(multi);
        thread.join();
        {
            std::lock_guard lock(registry_mutex());
            registry().erase(this);
        }
        curl->multi_cleanup(multi);
    }

    void post_start(std::shared_ptr<URLSessionDataTask::Impl> task) {
        // No thread exists in this case, so the task is ended right here on the caller's thread.
        // finish makes no libcurl call for it, because its easy handle and header list are still
        // null.
        if (!multi) {
            // Copied before the move: the order in which arguments are evaluated is not fixed, so
            // `task` could already be empty when the URL is read.
            const QUrl url = task->request.url;
            return finish(
                std::move(task),
                url_error(URLError::Unknown, url,
                          QStringLiteral("The network library could not be loaded: ") + curl_failure));
        }
        {
            std::lock_guard lock(mutex);
            to_start.push_back(std::move(task));
        }
        // A wake-up sent while the thread is not polling is remembered and makes its next
        // multi_poll return at once, so a task pushed just before the poll does not wait out the
        // time-out.
        curl->multi_wakeup(multi);
    }
    void post_cancel(std::shared_ptr<URLSessionDataTask::Impl> task) {
        if (!multi) {
            const QUrl url = task->request.url;
            return finish(std::move(task), url_error(URLError::Cancelled, url));
        }
        {
            std::lock_guard lock(mutex);
            to_cancel.push_back(std::move(task));
        }
        curl->multi_wakeup(multi);
    }

    // Ends the task once: hands the outcome to the completion queue. Takes the
    // task by value: callers may pass the entry of `running` that this erases.
    void finish(std::shared_ptr<URLSessionDataTask::Impl> task, std::optional<Error> error) {
        // A handle must leave the multi handle before it is freed, and the map entry goes while
        // task->easy still holds its key. Setting it to null makes a second finish skip this
        // block.
        if (task->easy) {
            curl->multi_remove_handle(multi, task->easy);
            curl->easy_cleanup(task->easy);
            running.erase(task->easy);
            running_count = running.size();
            task->easy = nullptr;
        }
        // Freed after the easy handle, since libcurl uses the list it was given rather than a copy
        // of it.
        if (task->header_list)
            curl->slist_free_all(task->header_list);
        task->header_list = nullptr;
        URLSessionDataTask::Completion completion;
        {
            std::lock_guard lock(task->mutex);
            // The first outcome wins. If a response arrives just before a queued cancel is
            // handled, the response has completed the task and the later finish stops here, so the
            // completion is not posted twice.
            if (task->state == URLSessionDataTask::State::Completed)
                return;
            task->state = URLSessionDataTask::State::Completed;
            completion = std::move(task->completion);
        }
        std::optional<QByteArray> data;
        std::optional<URLResponse> response;
        // The completion gets either both data and response or just the error. A body received in
        // part before a failure is dropped.
        if (!error) {
            data = std::move(task->data);
            response = std::move(task->response);
        }
        task->data.clear();
        if (completion)
            completions->async([completion = std::move(completion), data = std::move(data),
                                response = std::move(response),
                                error = std::move(error)] { completion(data, response, error); });
    }

    static std::size_t on_body(char* bytes, std::size_t size, std::size_t count, void* user) {
        auto* task = static_cast<URLSessionDataTask::Impl*>(user);
        const std::size_t n = size * count;
        // Checked before appending, so the stored body never passes the limit. With a limit of 100
        // and 90 bytes held, a block of 10 is kept and one of 11 is refused. Returning fewer bytes
        // than were offered makes libcurl abort the transfer, and too_large records why.
        if (task->data.size() + qint64(n) > task->max_bytes) {
            task->too_large = true;
            return 0;
        }
        task->data.append(bytes, qsizetype(n));
        task->last_activity = Clock::monotonic_for_background();
        return n;
    }

    // libcurl calls this with one header line at a time, line ending included, and the status line
    // comes through here as well.
    static std::size_t on_header(char* bytes, std::size_t size, std::size_t count, void* user) {
        auto* task = static_cast<URLSessionDataTask::Impl*>(user);
        const std::size_t n = size * count;
        const QByteArray line = QByteArray(bytes, qsizetype(n)).trimmed();
        if (line.startsWith("HTTP/"))
            task->response.headers.clear(); // a new response (after a redirect or a 100)
        else if (const qsizetype colon = line.indexOf(':'); colon > 0)
            task->response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        task->last_activity = Clock::monotonic_for_background();
        return n;
    }

    static int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
        auto* task = static_cast<URLSessionDataTask::Impl*>(user);
        // libcurl also calls this when nothing has moved. Renewing last_activity each time would
        // keep a stalled transfer from ever reaching its idle limit.
        if (dlnow + ulnow != task->progress_seen) {
            task->progress_seen = dlnow + ulnow;
            task->last_activity = Clock::monotonic_for_background();
        }
        // Zero lets the transfer go on; libcurl would take another value as a request to abort.
        return 0;
    }

    void start(const std::shared_ptr<URLSessionDataTask::Impl>& task) {
        {
            std::lock_guard lock(task->mutex);
            // A cancel() may have set Canceling between resume() and this point. Its own entry in
            // to_cancel ends the task, so nothing is reported here.
            if (task->state != URLSessionDataTask::State::Running)
                return; // cancelled before it got here
        }
        const QUrl& url = task->request.url;
        const QString scheme = url.scheme().toLower();
        if (!url.isValid())
            return finish(task, url_error(URLError::BadURL, url));
        // The scheme is judged before the host, so "mailto:someone" is an unsupported scheme
        // rather than a bad address, while an https address without a host gets BadURL below.
        if (scheme != QLatin1String("https") && (scheme != QLatin1String("http") || configuration.https_only))
            return finish(task, url_error(URLError::UnsupportedURL, url));
        if (url.host().isEmpty())
            return finish(task, url_error(URLError::BadURL, url));

        CURL* easy = curl->easy_init();
        if (!easy)
            return finish(task, url_error(URLError::Unknown, url, QStringLiteral("no transfer handle")));
        task->easy = easy;
        const QByteArray address = url.toEncoded();
        // libcurl copies string options, so `address` need not outlive this function.
        curl->easy_setopt(easy, CURLOPT_URL, address.constData());
        const char* protocols = configuration.https_only ? "https" : "http,https";
        curl->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
        // Redirect targets are limited separately from the first address. With https_only, a
        // redirect to http fails inside libcurl as an unsupported protocol, which from_curl turns
        // into UnsupportedURL.
        curl->easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
        curl->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, configuration.follow_redirects ? 1L : 0L);
        if (!configuration.trusted_root_certificates_pem.isEmpty()) {
            curl_blob roots{};
            roots.data = const_cast<char*>(configuration.trusted_root_certificates_pem.constData());
            roots.len = std::size_t(configuration.trusted_root_certificates_pem.size());
            // libcurl takes its own copy of the certificates, so the blob can be a local variable.
            roots.flags = CURL_BLOB_COPY;
            curl->easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots);
            // The default certificate directory is switched off too; otherwise its roots would be
            // accepted beside the ones given.
            curl->easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        }
        // The seventeenth redirect ends the task with TooManyRedirects, which also breaks redirect
        // loops.
        curl->easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
        curl->easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        // 2 asks for the certificate to match the host name, a check separate from the chain of
        // trust asked for above.
        curl->easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        // Keeps libcurl from using signals for its time-outs. They act on the whole process and do
        // not suit transfers on a background thread.
        curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl->easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl->easy_setopt(easy, CURLOPT_ERRORBUFFER, task->error_buffer);
        curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Engine::on_body);
        curl->easy_setopt(easy, CURLOPT_WRITEDATA, task.get());
        curl->easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Engine::on_header);
        curl->easy_setopt(easy, CURLOPT_HEADERDATA, task.get());
        curl->easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Engine::on_progress);
        curl->easy_setopt(easy, CURLOPT_XFERINFODATA, task.get());
        // Progress calls are off by default; without this on_progress would not run and uploads
        // would not count as activity.
        curl->easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

        const QByteArray method = task->request.http_method.toUpper();
        if (method == "HEAD") {
            curl->easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (!task->request.body.isEmpty() || method == "POST" || method == "PUT") {
            // The size must be set before COPYPOSTFIELDS, which copies that many bytes. Without it
            // libcurl would measure the body as a C string and cut it at the first zero byte.
            curl->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(task->request.body.size()));
            curl->easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, task->request.body.constData());
        }
        // Puts the method's own name on the request line for PUT, DELETE, PATCH and the like. The
        // options above decide only how the body is handled.
        if (method != "GET" && method != "HEAD" && method != "POST")
            curl->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.constData());

        for (const auto& [name, value] : task->request.headers) {
            // A header may not smuggle another line into the request.
            if (name.contains('\r') || name.contains('\n') || value.contains('\r') || value.contains('\n'))
                continue;
            task->header_list = curl->slist_append(task->header_list, (name + ": " + value).constData());
        }
        if (task->request.cache_policy == URLRequestCachePolicy::ReloadIgnoringLocalCacheData)
            task->header_list = curl->slist_append(task->header_list, "Cache-Control: no-cache");
        if (task->header_list)
            curl->easy_setopt(easy, CURLOPT_HTTPHEADER, task->header_list);

        task->max_bytes = configuration.maximum_response_bytes;
        // Set before the task enters `running`: the same pass of run() goes on to check_time_outs,
        // and a zero start time could make a new task look long overdue.
        task->started = task->last_activity = Clock::monotonic_for_background();
        running[easy] = task;
        running_count = running.size();
        curl->multi_add_handle(multi, easy);
    }

    void finish_done(CURL* easy, CURLcode code) {
        auto it = running.find(easy);
        if (it == running.end())
            return;
        // A copy rather than a reference into the map, because finish erases the entry while the
        // task is still in use.
        const std::shared_ptr<URLSessionDataTask::Impl> task = it->second;
        if (code != CURLE_OK) {
            const URLError kind = task->too_large ? URLError::ResourceTooLarge : from_curl(code);
            return finish(task, url_error(kind, task->request.url, QString::fromUtf8(task->error_buffer)));
        }
        long status = 0;
        curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        char* effective = nullptr;
        curl->easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        task->response.status_code = int(status);
        // The effective URL is the address after redirects. Its characters belong to the easy
        // handle, so they are turned into a QUrl before finish frees it.
        task->response.url = effective ? QUrl::fromEncoded(effective) : task->request.url;
        finish(task, std::nullopt);
    }

    // Applies two limits: time since the last activity and time since the start. The shorter of
    // the session's and the request's idle limits counts: with 60 for the session, a request's 10
    // gives 10, 90 gives 60, and 0 or less leaves 60. Connecting does not renew the activity time,
    // so a slow connect uses up the idle limit.
    void check_time_outs() {
        const Duration now = Clock::monotonic_for_background();
        // Late tasks are collected first, because finish erases from `running` and would
        // invalidate the iterator of the loop.
        std::vector<std::shared_ptr<URLSessionDataTask::Impl>> late;
        for (const auto& [easy, task] : running) {
            double idle = configuration.timeout_interval_for_request;
            if (task->request.timeout_interval > 0 && task->request.timeout_interval < idle)
                idle = task->request.timeout_interval;
            if (now - task->last_activity >= seconds(idle) ||
                now - task->started >= seconds(configuration.timeout_interval_for_resource))
                late.push_back(task);
        }
        for (const auto& task : late)
            finish(task, url_error(URLError::TimedOut, task->request.url));
    }

    void run() {
        for (;;) {
            std::vector<std::shared_ptr<URLSessionDataTask::Impl>> starting, cancelling;
            bool stop;
            {
                std::lock_guard lock(mutex);
                // Swapped out under the lock and worked through after it, so callers can queue
                // more tasks meanwhile; those wait for the next pass.
                starting.swap(to_start);
                cancelling.swap(to_cancel);
                stop = stopping;
            }
            // Starts come before cancels. A task resumed and cancelled within one pass is skipped
            // by start and then ended once as Cancelled.
            for (const auto& task : starting)
                start(task);
            for (const auto& task : cancelling)
                finish(task, url_error(URLError::Cancelled, task->request.url));
            // Reached after both lists were handled, so tasks queued just before the session went
            // away are ended as well, with their completions posted.
            if (stop) {
                // Takes the first entry each time instead of iterating, since each finish removes
                // its task from the map.
                while (!running.empty()) {
                    std::shared_ptr<URLSessionDataTask::Impl> task = running.begin()->second;
                    const QUrl url = task->request.url;
                    finish(std::move(task), url_error(URLError::Cancelled, url));
                }
                return;
            }

            int still_running = 0;
            curl->multi_perform(multi, &still_running);
            int left = 0;
            // The message is freed once its handle is removed, which finish_done does. The handle
            // and the result are therefore passed by value, and `message` is not used afterwards.
            while (CURLMsg* message = curl->multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE)
                    finish_done(message->easy_handle, message->data.result);
            check_time_outs();

            // Idle sessions sleep until woken; busy ones look at the time-outs
            // at least every 50 ms.
            curl->multi_poll(multi, nullptr, 0, running.empty() ? 60000 : 50, nullptr);
        }
    }
};

URLSessionDataTask::URLSessionDataTask(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
URLSessionDataTask::~URLSessionDataTask() = default;

// Works once: from any state but Suspended it does nothing, so a second resume() cannot queue the
// task twice.
void URLSessionDataTask::resume() {
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->state != State::Suspended)
            return;
        m_impl->state = State::Running;
    }
    // Called after the lock is released, because post_start may end the task directly, and finish
    // locks the same non-recursive mutex.
    if (auto engine = m_impl->engine.lock())
        engine->post_start(m_impl);
}

// A suspended task can be cancelled too; its completion then gets the Cancelled error without any
// transfer. The state stays Canceling until finish makes it Completed.
void URLSessionDataTask::cancel() {
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->state == State::Completed || m_impl->state == State::Canceling)
            return;
        m_impl->state = State::Canceling;
    }
    if (auto engine = m_impl->engine.lock())
        engine->post_cancel(m_impl);
}

URLSessionDataTask::State URLSessionDataTask::state() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->state;
}

const URLRequest& URLSessionDataTask::original_request() const {
    return m_impl->request;
}

std::shared_ptr<URLSession> URLSession::make(URLSessionConfiguration configuration) {
    // The constructor is private, which make_shared could not reach.
    return std::shared_ptr<URLSession>(new URLSession(configuration));
}

URLSession& URLSession::shared() {
    static const std::shared_ptr<URLSession> session = make(URLSessionConfiguration::default_configuration());
    return *session;
}

URLSession::URLSession(URLSessionConfiguration configuration)
    : m_engine(std::make_shared<Engine>(configuration)) {}

// Releasing m_engine normally runs ~Engine, which waits for the session's thread to end. A
// resume() or cancel() under way on another thread can hold the engine a moment longer.
URLSession::~URLSession() = default;

std::shared_ptr<URLSessionDataTask> URLSession::data_task(URLRequest request,
                                                          URLSessionDataTask::Completion completion) {
    auto impl = std::make_shared<URLSessionDataTask::Impl>();
    impl->request = std::move(request);
    impl->completion = std::move(completion);
    // The engine is not told of the task yet; it first hears of it at resume() or cancel().
    impl->engine = m_engine;
    return std::shared_ptr<URLSessionDataTask>(new URLSessionDataTask(std::move(impl)));
}

std::shared_ptr<URLSessionDataTask> URLSession::data_task(const QUrl& url,
                                                          URLSessionDataTask::Completion completion) {
    URLRequest request;
    request.url = url;
    return data_task(std::move(request), std::move(completion));
}

const URLSessionConfiguration& URLSession::configuration() const {
    // The reference is valid while the session lives. The session's thread reads the same object
    // without a lock, so it must stay unchanged after construction.
    return m_engine->configuration;
}

DispatchQueue& URLSession::completion_queue() const {
    return *m_engine->completions;
}

std::size_t URLSession::running_task_count() const {
    return m_engine->running_count;
}

} // namespace plat
