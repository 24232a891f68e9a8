#pragma once

#include "Vardelle/Store/QVRUrlConnOperation.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

// Where the machine is on the internet (its public address, country and
// continent) and a sign-up of an e-mail address to a mailing list. Nothing
// in the program starts these lookups: they are services ready for a caller.
//
// Every address and key comes from the user defaults below and is empty
// unless set; an operation whose address or key is empty fails with
// data_error::invalid_url before anything is sent. Requests go out over
// HTTPS only (QVRUrlConnOperation) and every query value is percent-encoded.
namespace QVRNetInfoSettings {
// The check-IP page (its body holds "Address: <ip>").
inline const QString check_ip_url = QStringLiteral("LarkspanNetInfoCheckIpURL");
// The JSON IP-echo service ({"ip": …, "cc": …}).
inline const QString ip_echo_url = QStringLiteral("LarkspanNetInfoIpEchoURL");
// The IP-geolocation service and its key.
inline const QString geolocation_url = QStringLiteral("LarkspanNetInfoGeolocationURL");
inline const QString geolocation_key = QStringLiteral("LarkspanNetInfoGeolocationKey");
// The service that signs an address up to a mailing list ("/nl1" is
// appended), the list service's key, and the service's access header.
inline const QString newsletter_url = QStringLiteral("LarkspanNewsletterURL");
inline const QString newsletter_key = QStringLiteral("LarkspanNewsletterKey");
inline const QString newsletter_header_name = QStringLiteral("LarkspanNewsletterHeaderName");
inline const QString newsletter_header_value = QStringLiteral("LarkspanNewsletterHeaderValue");

// The trimmed text of the setting; empty when unset. The keys and the
// header value are read from the keyring (it blocks: operations only).
QString value(const QString& key);
} // namespace QVRNetInfoSettings

struct QZMailChimpGroup {
    QString name;
    QStringList groupsOfInterest;
};

// A list of the mailing-list service; the sign-up uses only its name.
struct QZMailChimpList {
    bool double_optin = false;
    bool send_welcome = false;
    bool update_existing = false;
    QString name;
    QList<QZMailChimpGroup> groups;
};

// The last known local facts, read by the operations as fallbacks. Nothing
// in the program writes them.
class QVRLocalInfo {
public:
    static QVRLocalInfo& shared();

    std::optional<QString> my_ip() const;
    std::optional<QString> my_country_code() const;
    std::optional<QString> my_country_name() const;
    std::optional<QString> my_continent_code() const;
    void set_my_ip(std::optional<QString> ip);
    void set_my_country_code(std::optional<QString> code);
    void set_my_country_name(std::optional<QString> name);
    void set_my_continent_code(std::optional<QString> code);

    std::optional<QZMailChimpList> my_mail_chimp_list;
    plat::OperationQueue& newsletter_queue();
    const QStringList& eu_iso_codes();

private:
    QVRLocalInfo() = default;
    mutable std::mutex m_mutex;
    std::optional<QString> m_my_ip;
    std::optional<QString> m_my_country_code;
    std::optional<QString> m_my_country_name;
    std::optional<QString> m_my_continent_code;
};

// The public address from the check-IP page: its text as the result, or no
// result when the page does not hold exactly one "Address:".
class QVRGetDynIpOperation : public QVRUrlConnOperation {
public:
    plat::Result<plat::URLRequest> make_request() override;
    void finish_reply(std::optional<plat::Value> result, const std::optional<plat::URLResponse>& response,
                      std::optional<plat::Error> error) override;
};

// The IP-echo service's JSON object as the result.
class QVRGetMyIpOperation : public QVRUrlJsonConnOperation {
public:
    plat::Result<plat::URLRequest> make_request() override;
    void finish_reply(std::optional<plat::Value> result, const std::optional<plat::URLResponse>& response,
                      std::optional<plat::Error> error) override;
};

// The geolocation of `ip` (else the holder's address, else the first
// dependency's result) as the service's JSON object.
class QVRCountryCodeOperation : public QVRUrlJsonConnOperation {
public:
    std::optional<QString> ip;
    plat::Result<plat::URLRequest> make_request() override;
    void finish_reply(std::optional<plat::Value> result, const std::optional<plat::URLResponse>& response,
                      std::optional<plat::Error> error) override;
};

// The public address: the check-IP page, and the echo service only when the
// page gave none. The result is the last lookup's that has one.
class QVRAllIpOperation : public QVRBaseOperation {
public:
    plat::Result<void> execute() override;
};

// The public address and its geolocation as one dictionary with any of
// "ip", "country_code", "continent_code" and "country". A failed lookup
// only leaves its entries out.
class QVRLocalInfoOperation : public QVRBaseOperation {
public:
    plat::Result<void> execute() override;
};

// Signs `mail` up to `mail_chimp_list`; the reply "nl_kok" is the service's
// acknowledgement, any other text fails with data_error::server_registration.
class QVRCloudFunctionChimpOperation : public QVRUrlConnOperation {
public:
    std::optional<QString> mail;
    std::optional<QString> ip;
    std::optional<QZMailChimpList> mail_chimp_list;

    plat::Result<plat::URLRequest> make_request() override;
    void finish_reply(std::optional<plat::Value> result, const std::optional<plat::URLResponse>& response,
                      std::optional<plat::Error> error) override;
    // The JSON object sent (without the request's headers).
    plat::Result<plat::ValueMap> request_body();
};
