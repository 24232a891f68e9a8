#pragma once

// Change tokens and archived system fields: our own versioned encodings.
// Callers store the bytes and hand them back; only backends look inside a
// token. Bytes that don't decode (another version, another format, damage)
// count as no token and as a new record: the caller then fetches from the
// start or saves the record as new, and never fails on them.

#include "Platform/Cloud/CloudTypes.h"

#include <QByteArray>

#include <optional>

namespace plat {

// Where a fetch of a zone or a database got to: the incarnation of the zone
// or database log it reads (a re-created zone starts a new one, which makes
// older tokens expire) and the last sequence number delivered.
class CloudChangeToken {
public:
    CloudChangeToken() = default;
    CloudChangeToken(QString incarnation, qint64 sequence)
        : m_incarnation(std::move(incarnation)), m_sequence(sequence) {}

    // For backends only.
    const QString& incarnation() const { return m_incarnation; }
    qint64 sequence() const { return m_sequence; }

    QByteArray encoded() const;
    static std::optional<CloudChangeToken> decode(const QByteArray& bytes);

    friend bool operator==(const CloudChangeToken&, const CloudChangeToken&) = default;

private:
    QString m_incarnation;
    qint64 m_sequence = 0;
};

// The record's identity, type, system fields and share reference, without
// its fields: what a caller keeps so that a later save of the record is an
// update of the server's version.
QByteArray cloud_encode_system_fields(const CloudRecord& record);
// A record with those system fields and no fields; none when unreadable.
std::optional<CloudRecord> cloud_record_from_system_fields(const QByteArray& bytes);

} // namespace plat
