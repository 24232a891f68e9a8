/*
 * Builds cloud errors, gives them readable texts and converts them for callers that take a plain
 * Error. An error made from a CloudErrorCode falls back on the standard sentence for that code,
 * while one from another domain keeps exactly the text it was given. When a request failed for
 * some items only, the error of a single record can be looked up in the list the error carries.
 */
#include "Platform/Cloud/CloudError.h"

namespace plat {

// A number identifies an error only together with its domain, since errors of other domains bring
// codes of their own.
const QString CloudError::cloud_domain = QStringLiteral("LarkspanCloudError");

// The switch has no default, so compilers that check enum switches can warn when a new code has no
// sentence here.
QString cloud_error_description(CloudErrorCode code) {
    switch (code) {
    case CloudErrorCode::internal_error:
        return QStringLiteral("The cloud database had an internal error.");
    // Doesn't say which items failed; partial_error_for() finds the error of a given record.
    case CloudErrorCode::partial_failure:
        return QStringLiteral("Some items failed.");
    case CloudErrorCode::network_unavailable:
        return QStringLiteral("The network is not available.");
    case CloudErrorCode::network_failure:
        return QStringLiteral("The network connection failed.");
    case CloudErrorCode::bad_container:
        return QStringLiteral("The container is not known.");
    case CloudErrorCode::service_unavailable:
        return QStringLiteral("The cloud service is not available.");
    case CloudErrorCode::request_rate_limited:
        return QStringLiteral("Too many requests; try again later.");
    case CloudErrorCode::missing_entitlement:
        return QStringLiteral("This build may not use the container.");
    case CloudErrorCode::not_authenticated:
        return QStringLiteral("No account is signed in.");
    case CloudErrorCode::permission_failure:
        return QStringLiteral("The account may not do this.");
    case CloudErrorCode::unknown_item:
        return QStringLiteral("The item does not exist on the server.");
    case CloudErrorCode::invalid_arguments:
        return QStringLiteral("The request is not valid.");
    case CloudErrorCode::server_record_changed:
        return QStringLiteral("The record was changed on the server.");
    case CloudErrorCode::server_rejected_request:
        return QStringLiteral("The server rejected the request.");
    case CloudErrorCode::asset_file_not_found:
        return QStringLiteral("The file of an asset was not found.");
    case CloudErrorCode::asset_file_modified:
        return QStringLiteral("The file of an asset changed while it was uploaded.");
    case CloudErrorCode::operation_cancelled:
        return QStringLiteral("The operation was cancelled.");
    case CloudErrorCode::change_token_expired:
        return QStringLiteral("The change token expired.");
    case CloudErrorCode::batch_request_failed:
        return QStringLiteral("Another item of the request failed.");
    case CloudErrorCode::zone_busy:
        return QStringLiteral("The zone is busy.");
    case CloudErrorCode::quota_exceeded:
        return QStringLiteral("The account's storage is full.");
    case CloudErrorCode::zone_not_found:
        return QStringLiteral("The zone does not exist.");
    case CloudErrorCode::limit_exceeded:
        return QStringLiteral("The request is too large.");
    case CloudErrorCode::user_deleted_zone:
        return QStringLiteral("The user deleted the zone.");
    case CloudErrorCode::already_shared:
        return QStringLiteral("The record is already shared.");
    // The container's time-out of a modify uses this code with a description of its own, so this
    // sentence doesn't appear there.
    case CloudErrorCode::server_response_lost:
        return QStringLiteral("The server's answer was lost.");
    case CloudErrorCode::asset_not_available:
        return QStringLiteral("The asset could not be delivered.");
    case CloudErrorCode::account_temporarily_unavailable:
        return QStringLiteral("The account is temporarily unavailable.");
    }
    // Reached by a value that no case names, such as a number cast to the enum.
    return QStringLiteral("Unknown cloud error.");
}

// An empty description selects the standard sentence: zone_busy with an empty text reads "The zone
// is busy."
CloudError CloudError::make(CloudErrorCode code, QString description, std::optional<double> retry_after) {
    CloudError error;
    error.code = int(code);
    error.description = description.isEmpty() ? cloud_error_description(code) : std::move(description);
    error.retry_after = retry_after;
    return error;
}

// An empty description stays empty here, as the standard sentences belong to CloudErrorCode values
// and not to a foreign code.
CloudError CloudError::other(QString domain, int code, QString description) {
    CloudError error;
    error.domain = std::move(domain);
    error.code = code;
    error.description = std::move(description);
    return error;
}

// Searches in order, so the first entry wins if a record is listed twice; entries for items that
// aren't records are passed over. The pointer leads into this error's own list: it must not
// outlive the error or a change to that list. Null means that no entry names the record.
const CloudError* CloudError::partial_error_for(const CloudRecordID& id) const {
    for (const CloudItemError& item : partial_errors) {
        if (const auto* record = std::get_if<CloudRecordID>(&item.item); record && *record == id)
            return &item.error;
    }
    return nullptr;
}

// For example, the description "Failed" with domain "D" and code 7 gives "Failed (D 7)".
QString CloudError::text() const {
    return QStringLiteral("%1 (%2 %3)").arg(description, domain).arg(code);
}

// Only these three values go along: a caller that needs the retry delay or the errors of single
// items must read them before converting.
Error CloudError::to_error() const {
    return Error(domain, code, description);
}

} // namespace plat
