/*
 * Finds out the public address and country of this computer and signs a mail address up to a
 * mailing list, using services whose addresses and keys come from the settings. Each request
 * operation builds its request in make_request and turns the reply into a result or error in
 * finish_reply. Two composite operations chain them: one tries two address sources, the other adds
 * the geolocation and merges both into a dictionary of facts. QVRLocalInfo holds the remembered
 * facts under a mutex; the operations read from it but don't fill it.
 */
#include "Vardelle/App/QVRLocalInfo.h"

#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Net/URLSession.h"
#include "Platform/System/Keyring.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Shell/QVRProfilePrivacy.h"
#include "Vardelle/Store/ApplicationErrors.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>

namespace {

// RFC 3986's unreserved characters: everything else in a query value is
// percent-encoded, so no value can add a parameter or end the query.
const plat::CharacterSet& unreserved() {
    static const plat::CharacterSet set =
        plat::CharacterSet::of(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
    return set;
}

QString encoded(const QString& value) {
    // For example "a&b=c d" becomes "a%26b%3Dc%20d", which stays a single query value.
    return plat::percent_encoded(value, unreserved());
}

// A configured address; empty settings and unparsable texts give none.
std::optional<QUrl> configured_url(const QString& key, const QString& path = {}) {
    const QString text = QVRNetInfoSettings::value(key);
    if (text.isEmpty())
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    // Trailing slashes go first so that the joined path has exactly one: "/api//" plus "/nl1"
    // gives "/api/nl1". Without a path to add, the configured address stays as it was written.
    if (!path.isEmpty()) {
        QString joined = url.path();
        while (joined.endsWith(u'/'))
            joined.chop(1);
        url.setPath(joined + path);
    }
    return url;
}

plat::URLRequest get_request(const QUrl& url) {
    plat::URLRequest request;
    request.url = url;
    request.cache_policy = plat::URLRequestCachePolicy::UseProtocolCachePolicy;
    request.timeout_interval = QVRUrlConnOperation::RequestTimeout;
    return request;
}

// The body as UTF-8 text; none when it is no data or not valid UTF-8.
std::optional<QString> utf8_text(const std::optional<plat::Value>& result) {
    if (!result || !result->is_data())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The conversion happens on assignment to a QString; with auto the decoding would be put off
    // and hasError() below would be asked too early.
    QString text = decoder.decode(result->to_data());
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> text_entry(const plat::Value& value, const QString& key) {
    if (!value.is_dictionary())
        return std::nullopt;
    // A missing key and an entry of another type, such as a number, both count as no text.
    const plat::Value entry = value.to_dictionary().value(key);
    if (!entry.is_string())
        return std::nullopt;
    return entry.to_string();
}

// The first dependency's result, when it is one of our operations.
std::optional<plat::Value> first_dependency_result(const plat::Operation& operation) {
    const auto dependencies = operation.dependencies();
    if (dependencies.empty())
        return std::nullopt;
    // Only the front dependency is looked at; an operation of another class yields a null cast and
    // so no result.
    const auto base = std::dynamic_pointer_cast<QVRBaseOperation>(dependencies.front());
    return base ? base->result() : std::nullopt;
}

void quiet_in_chain(QVRBaseOperation& operation) {
    // A failed lookup is an ordinary outcome for the composites here: another source may answer,
    // or a fact is simply absent. These flags keep one child's failure from ending the chain or
    // becoming the parent's error.
    operation.cancel_interrupt_chain = false;
    operation.error_interrupt_chain = false;
    operation.propagate_error_to_parent = false;
}

// The JSON lookups: a dictionary is the result; anything else is no data.
void finish_json(QVRBaseOperation& operation, std::optional<plat::Value> result,
                 std::optional<plat::Error> error) {
    // An error wins over a result that came with it.
    if (error) {
        operation.finish(std::nullopt, std::move(error), true);
        return;
    }
    if (result && result->is_dictionary()) {
        operation.finish(std::move(result), std::nullopt, true);
        return;
    }
    operation.finish(std::nullopt, make_error(data_error::missing_data), true);
}

} // namespace

QString QVRNetInfoSettings::value(const QString& key) {
    // The key's membership in secret_keys() decides the store. Settings are read anew on every
    // call, so a changed value counts from the next request on, and trimming removes blanks or a
    // line end pasted along with it.
    if (!QVRProfilePrivacy::secret_keys().contains(key))
        return plat::UserDefaults::standard().string(key).trimmed();
    // Keys of the services are secrets: the keyring holds them, nothing else.
    const plat::Result<std::optional<QString>> secret = plat::Keyring::shared().read(key);
    // A keyring failure is logged by setting name and then looks like an unset value, so callers
    // need only test for empty text. A secret that was never stored gives the same empty text
    // without a log line.
    if (!secret) {
        QVRLogger::app_log().warn(QStringLiteral("The setting ") + key + QStringLiteral(" can't be read: ") +
                                  secret.error().description);
        return {};
    }
    return secret.value().value_or(QString()).trimmed();
}

// MARK: QVRLocalInfo

QVRLocalInfo& QVRLocalInfo::shared() {
    static QVRLocalInfo info;
    return info;
}

std::optional<QString> QVRLocalInfo::my_ip() const {
    // Accessors copy under the lock, so a caller's value can't change beneath it. Each fact is
    // locked separately: reading several in a row is no snapshot if another thread sets them
    // meanwhile.
    std::lock_guard lock(m_mutex);
    return m_my_ip;
}
std::optional<QString> QVRLocalInfo::my_country_code() const {
    std::lock_guard lock(m_mutex);
    return m_my_country_code;
}
std::optional<QString> QVRLocalInfo::my_country_name() const {
    std::lock_guard lock(m_mutex);
    return m_my_country_name;
}
std::optional<QString> QVRLocalInfo::my_continent_code() const {
    std::lock_guard lock(m_mutex);
    return m_my_continent_code;
}
void QVRLocalInfo::set_my_ip(std::optional<QString> ip) {
    // Passing no value clears the fact. QVRLocalInfoOperation delivers its facts as its result and
    // doesn't call these setters, so whoever receives them has to store them.
    std::lock_guard lock(m_mutex);
    m_my_ip = std::move(ip);
}
void QVRLocalInfo::set_my_country_code(std::optional<QString> code) {
    std::lock_guard lock(m_mutex);
    m_my_country_code = std::move(code);
}
void QVRLocalInfo::set_my_country_name(std::optional<QString> name) {
    std::lock_guard lock(m_mutex);
    m_my_country_name = std::move(name);
}
void QVRLocalInfo::set_my_continent_code(std::optional<QString> code) {
    std::lock_guard lock(m_mutex);
    m_my_continent_code = std::move(code);
}

plat::OperationQueue& QVRLocalInfo::newsletter_queue() {
    // Made on first use and shared by all callers from then on.
    static plat::OperationQueue queue("newsletter_queue");
    return queue;
}

const QStringList& QVRLocalInfo::eu_iso_codes() {
    // ISO 3166 codes in upper case, so Greece is "GR" and not the "EL" that EU bodies use.
    // QStringList's default comparison is case-sensitive; a lower-case code would not be found.
    static const QStringList codes{"AT", "BE", "BG", "HR", "CY", "CZ", "DK", "EE", "FI",
                                   "FR", "DE", "GR", "HU", "IE", "IT", "LV", "LT", "LU",
                                   "MT", "NL", "PL", "PT", "RO", "SK", "SI", "ES", "SE"};
    return codes;
}

// MARK: Public address

plat::Result<plat::URLRequest> QVRGetDynIpOperation::make_request() {
    const auto url = configured_url(QVRNetInfoSettings::check_ip_url);
    if (!url)
        return make_error(data_error::invalid_url);
    return get_request(*url);
}

void QVRGetDynIpOperation::finish_reply(std::optional<plat::Value> result,
                                        const std::optional<plat::URLResponse>&,
                                        std::optional<plat::Error> error) {
    if (error) {
        finish(std::nullopt, std::move(error), true);
        return;
    }
    const std::optional<QString> text = utf8_text(result);
    if (!text) {
        finish(std::nullopt, make_error(data_error::missing_data), true);
        return;
    }
    const QStringList pieces = text->split(QStringLiteral("Address:"));
    // Exactly one marker must split the page in two. Without it there is one piece, with two
    // markers there are three, and both end with neither result nor error, since the page was read
    // but gave no address.
    if (pieces.size() != 2) {
        finish(std::nullopt, std::nullopt, true);
        return;
    }
    QString address = pieces[1];
    // The second piece still holds the markup after the address: " N</body>" is cut at the tag to
    // " N" and trimmed to "N".
    if (const qsizetype tag = address.indexOf(u'<'); tag >= 0)
        address.truncate(tag);
    address = plat::trimmed(address, plat::CharacterSet::whitespace());
    finish(plat::Value(address), std::nullopt, true);
}

plat::Result<plat::URLRequest> QVRGetMyIpOperation::make_request() {
    const auto url = configured_url(QVRNetInfoSettings::ip_echo_url);
    if (!url)
        return make_error(data_error::invalid_url);
    return get_request(*url);
}

void QVRGetMyIpOperation::finish_reply(std::optional<plat::Value> result,
                                       const std::optional<plat::URLResponse>&,
                                       std::optional<plat::Error> error) {
    finish_json(*this, std::move(result), std::move(error));
}

plat::Result<void> QVRAllIpOperation::execute() {
    auto dyn = std::make_shared<QVRGetDynIpOperation>();
    // The page is asked first and the JSON service is the fallback. The result therefore has two
    // shapes, text from the page or a dictionary from the service, and code that reads it has to
    // accept both.
    dyn->interrupt_chain_on_result = true; // an address from the page ends the chain
    auto echo = std::make_shared<QVRGetMyIpOperation>();
    quiet_in_chain(*dyn);
    quiet_in_chain(*echo);
    run_chain({dyn, echo}, chain_mode::op_last_good);
    return {};
}

// MARK: Geolocation

plat::Result<plat::URLRequest> QVRCountryCodeOperation::make_request() {
    // The address is sought in a fixed order: one set by the caller, the remembered one, then the
    // first dependency's result. A remembered address thus wins over a lookup that ran just
    // before. What is found is kept in ip, so a repeated call uses it again.
    if (!ip || ip->isEmpty()) {
        if (const auto known = QVRLocalInfo::shared().my_ip(); known && !known->isEmpty()) {
            ip = known;
        } else if (const auto previous = first_dependency_result(*this)) {
            if (previous->is_dictionary())
                ip = text_entry(*previous, QStringLiteral("ip"));
            else if (previous->is_string())
                ip = previous->to_string();
        }
    }
    if (!ip || ip->isEmpty())
        return make_error(data_error::missing_data);
    const auto base = configured_url(QVRNetInfoSettings::geolocation_url);
    const QString key = QVRNetInfoSettings::value(QVRNetInfoSettings::geolocation_key);
    // A missing key is reported like a missing address: either way the service isn't configured
    // and no request goes out.
    if (!base || key.isEmpty())
        return make_error(data_error::invalid_url);
    QString text = base->toString(QUrl::FullyEncoded);
    // The configured address may already have a query: "/geo" continues with "?ip=", while
    // "/geo?v=1" continues with "&ip=".
    text += text.contains(u'?') ? u'&' : u'?';
    text += QStringLiteral("ip=") + encoded(*ip) + QStringLiteral("&auth=") + encoded(key);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return make_error(data_error::invalid_url);
    return get_request(url);
}

void QVRCountryCodeOperation::finish_reply(std::optional<plat::Value> result,
                                           const std::optional<plat::URLResponse>&,
                                           std::optional<plat::Error> error) {
    finish_json(*this, std::move(result), std::move(error));
}

// MARK: Local facts

plat::Result<void> QVRLocalInfoOperation::execute() {
    auto all_ip = std::make_shared<QVRAllIpOperation>();
    auto country = std::make_shared<QVRCountryCodeOperation>();
    quiet_in_chain(*all_ip);
    quiet_in_chain(*country);
    // The children arrive in the order of the list above, the address lookup at 0 and the
    // geolocation at 1; changing that list means changing the indexes too.
    run_chain_then({all_ip, country}, [this](const OperationList& children) {
        plat::ValueMap facts;
        // Copies text entries only, so a fact that was not found has no key at all instead of an
        // empty value.
        const auto copy = [&](const plat::Value& from, const QString& key, const QString& as) {
            if (const auto text = text_entry(from, key))
                facts.insert(as, *text);
        };
        if (const auto address = children[0]->result()) {
            if (address->is_dictionary()) {
                copy(*address, QStringLiteral("ip"), QStringLiteral("ip"));
                // The address service names the country code "cc"; it is renamed here to match the
                // geolocation's key.
                copy(*address, QStringLiteral("cc"), QStringLiteral("country_code"));
            } else if (address->is_string() && !address->to_string().isEmpty()) {
                facts.insert(QStringLiteral("ip"), address->to_string());
            }
        }
        // Handled after the address, so a country code from the geolocation replaces the one taken
        // from "cc".
        if (const auto place = children[1]->result(); place && place->is_dictionary()) {
            for (const char* key : {"country_code", "continent_code", "country"})
                copy(*place, QLatin1String(key), QLatin1String(key));
        }
        // Failed lookups lead to fewer facts, not to an error; with both failed the result is an
        // empty dictionary.
        finish(plat::Value(facts), std::nullopt, true);
    });
    return {};
}

// MARK: Mailing-list sign-up

plat::Result<plat::ValueMap> QVRCloudFunctionChimpOperation::request_body() {
    if (!mail || mail->isEmpty() || !mail_chimp_list)
        return make_error(data_error::missing_email);
    // The address is optional here, unlike in the geolocation request: without one the sign-up
    // goes ahead. A dependency's result helps only if it is a dictionary with a text "ip", the
    // form QVRLocalInfoOperation delivers.
    if (!ip || ip->isEmpty()) {
        if (const auto known = QVRLocalInfo::shared().my_ip(); known && !known->isEmpty())
            ip = known;
        else if (const auto previous = first_dependency_result(*this))
            ip = text_entry(*previous, QStringLiteral("ip"));
    }
    const QString key = QVRNetInfoSettings::value(QVRNetInfoSettings::newsletter_key);
    if (key.isEmpty())
        return make_error(data_error::invalid_url);

    // These entries are sent every time. The time zone goes out in capitals, "Europe/Berlin" as
    // "EUROPE/BERLIN".
    plat::ValueMap body{
        {QStringLiteral("list_id"), mail_chimp_list->name},
        {QStringLiteral("api_key"), key},
        {QStringLiteral("mail"), *mail},
        {QStringLiteral("TIMEZONE"), QString::fromUtf8(QTimeZone::systemTimeZoneId()).toUpper()},
        {QStringLiteral("ADD"), 1},
        {QStringLiteral("GDPR"), 1}};
    // Leaves unknown facts out of the body, so the service never gets one of these names with
    // empty text.
    const auto put = [&](const char* name, const std::optional<QString>& value) {
        if (value && !value->isEmpty())
            body.insert(QLatin1String(name), *value);
    };
    put("CONFIRM_IP", ip);
    // These values come from the locale settings, those ending in _R further down from the
    // remembered network facts, and the two may disagree. A locale of de_AT gives CC "AT" and
    // LANGUAGE "de"; the plain C locale adds nothing.
    const QLocale locale;
    if (locale.territory() != QLocale::AnyTerritory) {
        put("CC", QLocale::territoryToCode(locale.territory()));
        put("COUNTRY", locale.nativeTerritoryName());
    }
    if (locale.language() != QLocale::C)
        put("LANGUAGE", QLocale::languageToCode(locale.language()));
    const QVRLocalInfo& info = QVRLocalInfo::shared();
    put("CC_R", info.my_country_code());
    put("COUNTRY_R", info.my_country_name());
    put("CONTINENT_R", info.my_continent_code());
    put("DEVICE", QVRConfig::shared().device_model_name());
    return body;
}

plat::Result<plat::URLRequest> QVRCloudFunctionChimpOperation::make_request() {
    // Built before the address is checked, so a missing mail address is the first error reported.
    auto body = request_body();
    if (!body)
        return body.error();
    const auto url = configured_url(QVRNetInfoSettings::newsletter_url, QStringLiteral("/nl1"));
    if (!url)
        return make_error(data_error::invalid_url);
    auto json = plat::json_data(plat::Value(body.value()));
    if (!json)
        return json.error();

    plat::URLRequest request;
    request.url = *url;
    request.http_method = "POST";
    request.cache_policy = plat::URLRequestCachePolicy::UseProtocolCachePolicy;
    request.timeout_interval = RequestTimeout;
    request.body = json.value();
    request.headers.append(
        qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    const QString header_name = QVRNetInfoSettings::value(QVRNetInfoSettings::newsletter_header_name);
    const QString header_value = QVRNetInfoSettings::value(QVRNetInfoSettings::newsletter_header_value);
    // A setting can't add header lines: the name must be a plain token.
    static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9!#$%&'*+.^_`|~-]+$"));
    // The extra header needs both settings; an unfit name, such as one with a space or colon,
    // drops the header while the request still goes out. Base64 turns any value into one line of
    // ASCII, "abc" into "YWJj", so line breaks or accents in it can't break the header.
    if (!header_name.isEmpty() && !header_value.isEmpty() && token.match(header_name).hasMatch())
        request.headers.append(qMakePair(header_name.toUtf8(), header_value.toUtf8().toBase64()));
    // Counts the encoded JSON bytes, so the body has to be final by now.
    request.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray::number(request.body.size())));
    return request;
}

void QVRCloudFunctionChimpOperation::finish_reply(std::optional<plat::Value> result,
                                                  const std::optional<plat::URLResponse>&,
                                                  std::optional<plat::Error> error) {
    // The reply must be exactly "nl_kok"; other text, even an empty body, counts as a refusal.
    // This comes before the error is looked at, so a failed request with a readable body is logged
    // with the server's own words and ends as server_registration.
    if (const auto text = utf8_text(result); text && *text != QLatin1String("nl_kok")) {
        QVRLogger::app_log().error(QStringLiteral("QVRCloudFunctionChimpOperation error ") + *text);
        finish(std::nullopt, make_error(data_error::server_registration), true);
        return;
    }
    // Reached on success or when the reply has no readable text; a transport error passes through
    // unchanged.
    finish(std::move(result), std::move(error), true);
}
