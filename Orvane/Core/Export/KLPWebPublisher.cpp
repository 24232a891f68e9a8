/*
 * Puts an exported HTML page on the web through a publishing service and takes it down again.
 * Publishing needs two requests: a POST with the token asks the service where the page goes, then
 * a PUT sends the page to the address it answered with. Removing needs one POST. Both check the
 * name first and do the rest on a global queue, sharing one configuration object and one
 * URLSession. Results come through the caller's block, which may run on the caller's own thread,
 * on the queue or in a session callback.
 */
#include "Orvane/Core/Export/KLPWebPublisher.h"

#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Net/URLSession.h"
#include "Platform/System/Keyring.h"

#include <QFile>
#include <QRegularExpression>

#include <mutex>
#include <optional>

namespace {

const char* const kPublishErrorDomain = "KLPWebPublisher";

// Each cause in this file has its own code, from 1 to 8; errors from the keyring, the JSON writer
// and the network pass through with their own.
plat::Error publish_error(int code, const QString& text) {
    return plat::Error(QString::fromLatin1(kPublishErrorDomain), code, text);
}

bool is_ok(int status) {
    return status >= 200 && status <= 299;
}

// A POST of `body` to the service's `path` with the user's token.
std::optional<plat::URLRequest> service_request(const QString& path, const plat::ValueMap& body,
                                                std::optional<plat::Error>& error) {
    const KLPPublishConfiguration& configuration = KLPPublishConfiguration::shared();
    // Checked before the keyring is read, so the token is not fetched for an address it must not
    // be sent to.
    if (configuration.service_url.scheme() != QLatin1String("https") ||
        configuration.service_url.host().isEmpty()) {
        error = publish_error(1, QStringLiteral("The publishing service must be reached over HTTPS."));
        return std::nullopt;
    }
    // A secret: only the keyring holds it.
    const plat::Result<std::optional<QString>> stored = plat::Keyring::shared().read(configuration.token_key);
    if (!stored) {
        error = stored.error();
        return std::nullopt;
    }
    // The keyring can be read without fault and still hold nothing; that and an empty token both
    // end in code 2.
    const QString token = stored.value().value_or(QString());
    if (token.isEmpty()) {
        error = publish_error(2, QStringLiteral("No publishing token is set."));
        return std::nullopt;
    }
    plat::ValueMap with_auth = body;
    // The token is sent twice, here in the body and again in the "auth" header below, so keep the
    // two in step.
    with_auth.insert(QStringLiteral("auth"), token);
    auto json = plat::json_data(plat::Value(with_auth));
    if (!json) {
        error = json.error();
        return std::nullopt;
    }
    plat::URLRequest request;
    QUrl url = configuration.service_url;
    QString base = url.path();
    // The paths passed in begin with a slash, so those at the end of the base go first: "/api/"
    // and "/web_page_uploader" give "/api/web_page_uploader".
    while (base.endsWith(u'/'))
        base.chop(1);
    url.setPath(base + path);
    request.url = url;
    request.http_method = "POST";
    request.headers = {{"Content-Type", "application/json"}, {"auth", token.toUtf8()}};
    request.body = json.value();
    return request;
}

// The error of a finished task, none when it succeeded.
std::optional<plat::Error> failure(const std::optional<plat::URLResponse>& response,
                                   const std::optional<plat::Error>& error) {
    // The order matters: a network error is passed on as it is, and the status can be read only
    // once a response is known to exist. A 204 gives no error; a 302 or 404 gives code 4.
    if (error)
        return error;
    if (!response)
        return publish_error(3, QStringLiteral("The service did not answer."));
    if (!is_ok(response->status_code))
        return publish_error(
            4, QStringLiteral("The service answered with status %1.").arg(response->status_code));
    return std::nullopt;
}

} // namespace

KLPPublishConfiguration& KLPPublishConfiguration::shared() {
    static KLPPublishConfiguration configuration;
    return configuration;
}

bool KLPWebPublisher::is_valid_web_name(const QString& name) {
    // Only capital hex digits match, which is why web_name raises a new UUID to capitals.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.html$"));
    return pattern.match(name).hasMatch();
}

// An empty name means the page has none yet, so it gets a new one. A valid name comes back
// unchanged, which keeps the page's address when it is published again. Any other name gives none
// and is not quietly replaced.
std::optional<QString> KLPWebPublisher::web_name(const QString& current) {
    if (current.isEmpty())
        return plat::new_uuid_string().toUpper() + QStringLiteral(".html");
    if (!is_valid_web_name(current))
        return std::nullopt;
    return current;
}

QUrl KLPWebPublisher::public_url(const QString& name) {
    if (!is_valid_web_name(name))
        return {};
    const QUrl base = KLPPublishConfiguration::shared().public_base_url;
    QString path = base.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    QUrl url = base;
    // The name is already percent-encoded here. The default mode of setPath would encode its
    // percent signs a second time; TolerantMode takes them as they stand.
    url.setPath(path + QString::fromLatin1(QUrl::toPercentEncoding(name)), QUrl::TolerantMode);
    return url;
}

std::shared_ptr<plat::URLSession> KLPWebPublisher::session() {
    // Kept until the program ends, never destroyed with the statics: a
    // session's threads must not outlive what they use.
    static std::mutex mutex;
    static auto& session = *new std::shared_ptr<plat::URLSession>();
    static auto& roots = *new QByteArray();
    std::lock_guard lock(mutex);
    const QByteArray& wanted = KLPPublishConfiguration::shared().trusted_roots_pem;
    // A session keeps the root certificates it was made with, so changed ones need a new session.
    // The lock covers both statics, because publishing and removing can get here from several
    // queue threads at once.
    if (!session || roots != wanted) {
        plat::URLSessionConfiguration configuration;
        configuration.timeout_interval_for_request = 30;
        configuration.follow_redirects = false;
        configuration.trusted_root_certificates_pem = wanted;
        session = plat::URLSession::make(configuration);
        roots = wanted;
    }
    return session;
}

void KLPWebPublisher::publish(const QString& file, const QString& name, NameBlock block) {
    if (!is_valid_web_name(name))
        return block(name, publish_error(5, QStringLiteral("The page name is not valid.")));
    // The token comes from the keyring, which may wait for the user.
    plat::DispatchQueue::global(plat::QualityOfService::user_initiated)
        .async([file, name, block = std::move(block)] { publish_now(file, name, block); });
}

void KLPWebPublisher::publish_now(const QString& file, const QString& name, const NameBlock& block) {
    std::optional<plat::Error> error;
    auto request = service_request(
        QStringLiteral("/web_page_uploader"),
        {{QStringLiteral("filename"), name}, {QStringLiteral("contentType"), QStringLiteral("text/html")}},
        error);
    if (!request)
        return block(name, error);
    QFile page(file);
    if (!page.open(QIODevice::ReadOnly))
        return block(name, publish_error(6, QStringLiteral("The page could not be read.")));
    // The whole page is read before the first request, so the file may change or disappear while
    // the service is answering.
    const QByteArray html = page.readAll();
    const auto session = KLPWebPublisher::session();
    // The callback holds the session weakly, so a waiting request does not keep it alive by
    // itself. If session() has replaced it meanwhile and nothing else holds it, lock() gives null
    // and publishing ends with code 8.
    const std::weak_ptr<plat::URLSession> weak = session;
    session
        ->data_task(
            *request,
            [weak, html, name, block](const std::optional<QByteArray>& data,
                                      const std::optional<plat::URLResponse>& response,
                                      const std::optional<plat::Error>& error) {
                if (const auto failed = failure(response, error))
                    return block(name, failed);
                // The service names where the page goes; only HTTPS on the upload
                // host is accepted.
                const QUrl target(QString::fromUtf8(data.value_or(QByteArray())).trimmed(), QUrl::StrictMode);
                const QString host = KLPPublishConfiguration::shared().upload_host;
                if (!target.isValid() || target.scheme() != QLatin1String("https") ||
                    target.host().compare(host, Qt::CaseInsensitive) != 0 || !target.userInfo().isEmpty())
                    return block(name, publish_error(7, QStringLiteral(
                                                            "The service named an upload address that is not "
                                                            "allowed.")));
                const auto live = weak.lock();
                if (!live)
                    return block(name, publish_error(8, QStringLiteral("Publishing was stopped.")));
                // This request carries no token; that goes only into the POST made by
                // service_request.
                plat::URLRequest put;
                put.url = target;
                put.http_method = "PUT";
                put.headers = {{"Content-Type", "text/html"}};
                put.body = html;
                live->data_task(put,
                                [name, block](const std::optional<QByteArray>&,
                                              const std::optional<plat::URLResponse>& response,
                                              const std::optional<plat::Error>& error) {
                                    if (const auto failed = failure(response, error))
                                        return block(name, failed);
                                    // The one place that reports success, after the upload itself
                                    // was accepted; the first answer alone does not mean the page
                                    // is online.
                                    block(name, std::nullopt);
                                })
                    ->resume();
            })
        ->resume();
}

void KLPWebPublisher::remove(const QString& name, DoneBlock block) {
    if (!is_valid_web_name(name))
        return block(publish_error(5, QStringLiteral("The page name is not valid.")));
    plat::DispatchQueue::global(plat::QualityOfService::user_initiated)
        .async([name, block = std::move(block)] { remove_now(name, block); });
}

// The service does the deleting, so its status is the whole result and the body of its answer is
// not read. The block gets no error on success.
void KLPWebPublisher::remove_now(const QString& name, const DoneBlock& block) {
    std::optional<plat::Error> error;
    auto request =
        service_request(QStringLiteral("/web_page_deleter"), {{QStringLiteral("filename"), name}}, error);
    if (!request)
        return block(error);
    session()
        ->data_task(*request,
                    [block](const std::optional<QByteArray>&,
                            const std::optional<plat::URLResponse>& response,
                            const std::optional<plat::Error>& error) { block(failure(response, error)); })
        ->resume();
}
