#pragma once

// Errors of the cloud database: a code that callers branch on, the server's
// retry-after, the per-item errors of a partial failure and, on a conflict,
// the record as the server has it.

#include "Platform/Cloud/CloudTypes.h"
#include "Platform/Foundation/Error.h"

#include <cassert>
#include <memory>
#include <vector>

namespace plat {

// The codes of CloudError::cloud_domain. Their numbers are part of the
// interface: logs and the sync engine's rules name them.
enum class CloudErrorCode {
    internal_error = 1,
    partial_failure = 2, // per-item errors are in CloudError::partial_errors
    network_unavailable = 3,
    network_failure = 4,
    bad_container = 5,
    service_unavailable = 6,
    request_rate_limited = 7,
    missing_entitlement = 8,
    not_authenticated = 9,
    permission_failure = 10,
    unknown_item = 11,
    invalid_arguments = 12,
    server_record_changed = 14, // CloudError::server_record holds the server's version
    server_rejected_request = 15,
    asset_file_not_found = 16,
    asset_file_modified = 17,
    operation_cancelled = 20,
    change_token_expired = 21,
    batch_request_failed = 22, // another item of an atomic request failed
    zone_busy = 23,
    quota_exceeded = 25,
    zone_not_found = 26,
    limit_exceeded = 27,
    user_deleted_zone = 28,
    already_shared = 30,
    server_response_lost = 34, // the request may or may not have been carried out
    asset_not_available = 35,
    account_temporarily_unavailable = 36,
};

struct CloudItemError;

struct CloudError {
    // The domain of the errors this layer makes; errors of other domains
    // (a sync error, a file error) travel in the same type.
    static const QString cloud_domain;

    QString domain = cloud_domain;
    int code = 0;
    QString description;
    std::optional<double> retry_after; // seconds the server asks to wait
    std::vector<CloudItemError> partial_errors;
    std::shared_ptr<const CloudRecord> server_record;
    // The error this one wraps (an error of another layer around a cloud error).
    std::shared_ptr<const CloudError> underlying;

    static CloudError make(CloudErrorCode code, QString description = {},
                           std::optional<double> retry_after = std::nullopt);
    static CloudError other(QString domain, int code, QString description);

    bool is_cloud() const { return domain == cloud_domain; }
    bool has_code(CloudErrorCode c) const { return is_cloud() && code == int(c); }
    // The per-item error of a record, or null.
    const CloudError* partial_error_for(const CloudRecordID& id) const;
    // "<description> (<domain> <code>)".
    QString text() const;
    Error to_error() const;
};

// One entry of a partial failure: the failing record or zone and its error.
struct CloudItemError {
    std::variant<CloudRecordID, CloudZoneID> item;
    CloudError error;
};

// The standard description of a code ("The record was changed on the server.").
QString cloud_error_description(CloudErrorCode code);

// A value or the error that prevented it.
template <class T> class [[nodiscard]] CloudResult {
public:
    CloudResult(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    CloudResult(CloudError error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const& {
        assert(ok() && "CloudResult::value() on an error");
        return std::get<0>(m_state);
    }
    T&& value() && {
        assert(ok() && "CloudResult::value() on an error");
        return std::get<0>(std::move(m_state));
    }
    const CloudError& error() const {
        assert(!ok() && "CloudResult::error() on a value");
        return std::get<1>(m_state);
    }

private:
    std::variant<T, CloudError> m_state;
};

} // namespace plat
