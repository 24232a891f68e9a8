// What one outbox file becomes on the wire, and how the service's answer is
// sorted into delivered, worth retrying, refused or not sent at all.

#include "Vardelle/Feedback/VDLFeedbackQueue.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/MainThread.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Foundation/ValueMap.h"
#include "Platform/Net/URLSession.h"
#include "Vardelle/Feedback/VDLFeedbackDiagnostics.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>

namespace {

// Outbox files hold one report each; a video of 20 MiB in Base64 and the
// rest of the report stay well inside this.
constexpr qsizetype MaxOutboxFileBytes = 64 * 1024 * 1024;

// Names, file names and MIME types go inside quoted header values.
QByteArray escaped(const QString& text) {
    // A double quote would end the header value early and a line break would start a new header
    // line. Quotes become apostrophes and line breaks become spaces, so a file called my "best"
    // shot is sent as my 'best' shot.
    QString out = text;
    out.replace(u'"', u'\'');
    out.replace(u'\r', u' ');
    out.replace(u'\n', u' ');
    return out.toUtf8();
}

// An empty array passes, since no element breaks the rule. One element that is not an object fails
// the whole list, so callers can treat each element as a dictionary without checking again.
bool is_array_of_objects(const plat::Value& value) {
    const plat::ValueList* list = value.array_if();
    if (!list)
        return false;
    for (const plat::Value& element : *list)
        if (!element.is_dictionary())
            return false;
    return true;
}

// The service's own explanation, taken from a string under "error" in a JSON object. The separator
// is part of the result, so callers append it without a test: a missing body, other content or a
// missing field adds nothing.
QString server_text(const std::optional<QByteArray>& data) {
    if (!data || data->isEmpty())
        return {};
    const plat::Result<plat::Value> parsed = plat::json_value(*data);
    if (!parsed || !parsed.value().is_dictionary())
        return {};
    const plat::Value error = parsed.value().value(QStringLiteral("error"));
    return error.is_string() ? QStringLiteral(" — ") + error.to_string() : QString();
}

} // namespace

// Turns one report field into the text of a form field. No value means that the field has no text
// form, and multipart_body then leaves it out rather than sending an empty one.
std::optional<QString> VDLFeedbackQueue::form_value_text(const plat::Value& value) {
    switch (value.kind()) {
    case plat::Value::Kind::Null:
        return std::nullopt;
    case plat::Value::Kind::String:
        return value.to_string();
    case plat::Value::Kind::Bool:
        return value.to_bool() ? QStringLiteral("true") : QStringLiteral("false");
    case plat::Value::Kind::Integer: {
        const std::int64_t v = value.to_integer();
        // Up to fifteen digits the number is written out in full. Beyond that it goes through a
        // double, so an integer and a real of the same large size give the same text.
        if (v > -1'000'000'000'000'000LL && v < 1'000'000'000'000'000LL)
            return QString::number(v);
        return QString::number(double(v), 'g', QLocale::FloatingPointShortest);
    }
    case plat::Value::Kind::Real: {
        const double v = value.to_real();
        // A whole number held as a real is written like an integer: 3.0 gives "3" and 3.25 gives
        // "3.25". The bound also keeps the cast below within the range of int64, and the finite
        // check keeps infinity and NaN away from it.
        if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 1e15)
            return QString::number(std::int64_t(v));
        return QString::number(v, 'g', QLocale::FloatingPointShortest);
    }
    case plat::Value::Kind::Array:
    case plat::Value::Kind::Dictionary: {
        // A form field can only hold text, so nested values travel as a JSON string inside the
        // field.
        const plat::Result<QByteArray> json = plat::json_data(value, {.escape_slash = false});
        if (!json)
            return std::nullopt;
        return QString::fromUtf8(json.value());
    }
    case plat::Value::Kind::Data:
    case plat::Value::Kind::Date:
    case plat::Value::Kind::Object:
        return std::nullopt; // never in a report read from JSON
    }
    return std::nullopt;
}

// One video is enough to switch the whole report to multipart; images alone stay in JSON. The type
// is compared in lower case, so "Video/MP4" counts too. If "images" is not a list of objects, the
// report also goes out as JSON.
bool VDLFeedbackQueue::needs_multipart(const plat::ValueMap& payload) {
    const plat::Value images = payload.value(QStringLiteral("images"));
    if (!is_array_of_objects(images))
        return false;
    for (const plat::Value& image : *images.array_if()) {
        const plat::Value mime = image.value(QStringLiteral("mime"));
        if (mime.is_string() && mime.to_string().toLower().startsWith(QLatin1String("video/")))
            return true;
    }
    return false;
}

// The boundary must not occur inside any part, or the receiver would cut that part short. A fresh
// UUID for each body makes a clash with report text or video bytes practically impossible.
QString VDLFeedbackQueue::make_boundary() {
    return QStringLiteral("----LarkspanFeedback") + plat::new_uuid_string().remove(u'-');
}

// Writes the plain fields first and then one file part for each entry in "images". Fields without
// a text form are skipped, but an attachment that can't be read makes the whole body fail, so a
// report is never sent with one quietly missing.
std::optional<QByteArray> VDLFeedbackQueue::multipart_body(const plat::ValueMap& payload,
                                                           const QString& boundary) {
    // Inside the body each delimiter is the boundary with two hyphens in front. The Content-Type
    // header built in build_request carries the boundary without them.
    const QByteArray dash_boundary = "--" + boundary.toUtf8();
    QByteArray body;
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        if (it.key() == QLatin1String("images"))
            continue;
        const std::optional<QString> text = form_value_text(it.value());
        if (!text)
            continue;
        body += dash_boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + escaped(it.key()) + "\"\r\n";
        body += "\r\n";
        body += text->toUtf8() + "\r\n";
    }
    const plat::Value images = payload.value(QStringLiteral("images"));
    if (is_array_of_objects(images)) {
        for (const plat::Value& image : *images.array_if()) {
            if (image.size() == 0)
                return std::nullopt;
            const plat::Value data = image.value(QStringLiteral("dataB64"));
            if (!data.is_string())
                return std::nullopt;
            // By default Qt skips characters that are not Base64 and carries on, which would give
            // a damaged file. With this option such input is an error instead.
            const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
                data.to_string().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return std::nullopt;
            const plat::Value name = image.value(QStringLiteral("name"));
            const plat::Value mime = image.value(QStringLiteral("mime"));
            body += dash_boundary + "\r\n";
            body += "Content-Disposition: form-data; name=\"images\"; filename=\"" +
                    escaped(name.is_string() ? name.to_string() : QStringLiteral("attachment")) + "\"\r\n";
            body +=
                "Content-Type: " +
                escaped(mime.is_string() ? mime.to_string() : QStringLiteral("application/octet-stream")) +
                "\r\n";
            body += "\r\n";
            // The part holds raw bytes, so a 20 MiB video takes 20 MiB here instead of about 26.7
            // MiB in Base64. The line break after the data belongs to the next delimiter, not to
            // the file.
            body += decoded.decoded + "\r\n";
        }
    }
    // Two more hyphens after the last boundary tell the receiver that no further part follows.
    // They are needed even when no part was written.
    body += dash_boundary + "--\r\n";
    return body;
}

// An outbox file is an object with an "id" and a "payload", and only the payload reaches the
// service. No value is returned if the file can't be read, isn't such an object or can't be
// encoded.
std::optional<VDLFeedbackQueue::Request> VDLFeedbackQueue::build_request(const QString& path) {
    const plat::Result<QByteArray> contents = plat::FileManager::read_data(path, MaxOutboxFileBytes);
    if (!contents)
        return std::nullopt;
    const plat::Result<plat::Value> parsed = plat::json_value(contents.value());
    if (!parsed || !parsed.value().is_dictionary())
        return std::nullopt;
    const plat::Value payload = parsed.value().value(QStringLiteral("payload"));
    if (!payload.is_dictionary())
        return std::nullopt;
    const plat::Value id = parsed.value().value(QStringLiteral("id"));

    Request request;
    request.id = id.is_number() ? id.to_real() : 0;
    // The key comes from the file's name, so each attempt to send the same file carries the same
    // Idempotency-Key, even though a multipart body gets a new boundary each time. Renaming a file
    // between attempts would make it look like a new report.
    request.report_key = QFileInfo(path).completeBaseName().toUtf8();
    if (needs_multipart(*payload.dictionary_if())) {
        const QString boundary = make_boundary();
        std::optional<QByteArray> body = multipart_body(*payload.dictionary_if(), boundary);
        if (!body)
            return std::nullopt;
        request.body = std::move(*body);
        request.content_type = "multipart/form-data; boundary=" + boundary.toUtf8();
    } else {
        const plat::Result<QByteArray> json = plat::json_data(payload, {.escape_slash = false});
        if (!json)
            return std::nullopt;
        request.body = json.value();
        request.content_type = "application/json";
    }
    return request;
}

// The order of the checks matters: a network error wins over whatever response came with it, and
// the status is read only once there is a valid one. Transient outcomes are those that may change
// by themselves, such as 408, 429 and 5xx.
VDLFeedbackQueue::Attempt
VDLFeedbackQueue::classify_response(const std::optional<QByteArray>& data,
                                    const std::optional<plat::URLResponse>& response,
                                    const std::optional<plat::Error>& error) {
    using Kind = Attempt::Kind;
    if (error)
        return {Kind::transient, QStringLiteral("network error — ") + error->description};
    if (!response || response->status_code <= 0)
        return {Kind::transient, QStringLiteral("no response from the server")};
    const int status = response->status_code;
    const QString code = QString::number(status);
    if (status >= 200 && status <= 299)
        return {Kind::ok, {}};
    if (status == 408 || (status >= 500 && status <= 599))
        return {Kind::transient,
                QStringLiteral("the server is busy (HTTP ") + code + QStringLiteral(") — will retry")};
    if (status == 429)
        return {Kind::transient, QStringLiteral("too many reports in a short time — will retry (HTTP 429)")};
    if (status == 401 || status == 403)
        return {Kind::permanent,
                QStringLiteral("the server refused this app’s key (HTTP ") + code + u')' + server_text(data)};
    if (status == 413)
        return {Kind::permanent, QStringLiteral("the attachments are too large for the server (HTTP 413)")};
    if (status == 415)
        return {Kind::permanent,
                QStringLiteral("the server does not accept this attachment type (HTTP 415)") +
                    server_text(data)};
    // Everything left over is final, including 400 and 404. Redirects end here as well, because
    // http_session doesn't follow them and a 302 arrives as an ordinary response.
    return {Kind::permanent,
            QStringLiteral("the server rejected the report (HTTP ") + code + u')' + server_text(data)};
}

// Checks the local set-up first, then reads the key and sends on a background queue. Problems on
// this computer give not_attempted, which keeps them apart from a refusal by the service.
void VDLFeedbackQueue::post_report(const Request& request, std::function<void(const Attempt&)> completion) {
    PLAT_ASSERT_MAIN_THREAD("a report is posted from the main thread");
    // Every outcome passes through here, so the completion runs on the main queue and never from
    // inside this call, even when the check below fails at once. Callers need no handling for an
    // immediate answer.
    const auto finish = [completion](const Attempt& attempt) {
        plat::MainQueue::shared().async([completion, attempt] { completion(attempt); });
    };
    if (!VDLFeedbackDiagnostics::endpoint_is_usable(VDLFeedbackDiagnostics::endpoint())) {
        finish({Attempt::Kind::not_attempted, not_configured_reason()});
        return;
    }
    // The endpoint was found usable just above, so a failure here means that the full address
    // didn't pass the strict parse in service_url.
    const std::optional<QUrl> url = VDLFeedbackDiagnostics::service_url(QStringLiteral("/report"));
    if (!url) {
        // A local setting is at fault, not the report: it stays.
        finish({Attempt::Kind::not_attempted, QStringLiteral("the endpoint is misconfigured")});
        return;
    }
    // The key comes from the keyring, which may keep a caller waiting.
    plat::DispatchQueue::global(plat::QualityOfService::utility).async([request, url = *url, finish] {
        // ingest_key asserts that it is not on the main thread, which is why this runs inside the
        // queued block. The request is captured by value, as the caller's copy may be gone by
        // then.
        const QString key = VDLFeedbackDiagnostics::ingest_key();
        if (key.isEmpty()) {
            finish({Attempt::Kind::not_attempted, missing_key_reason()});
            return;
        }
        plat::URLRequest http;
        http.url = url;
        http.http_method = "POST";
        http.timeout_interval = 75;
        http.body = request.body;
        // Identification travels in headers, so it is the same for JSON and multipart bodies.
        http.headers = {
            {"Content-Type", request.content_type},
            {"X-Api-Key", key.toUtf8()},
            {"X-Device-Id", VDLFeedbackDiagnostics::device_id().toUtf8()},
            {"X-Bundle", VDLFeedbackDiagnostics::bundle_identifier().toUtf8()},
            {"Idempotency-Key", request.report_key},
        };
        VDLFeedbackDiagnostics::http_session()
            ->data_task(http,
                        [finish](const std::optional<QByteArray>& data,
                                 const std::optional<plat::URLResponse>& response,
                                 const std::optional<plat::Error>& error) {
                            // The session's answer is classified where it arrives; finish then
                            // takes the result back to the main queue.
                            finish(classify_response(data, response, error));
                        })
            ->resume();
    });
}
