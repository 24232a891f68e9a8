#pragma once

#include <QByteArray>
#include <QString>

namespace plat {

// Base64 without line breaks.
QString base64_encoded(const QByteArray& data);
// Decodes Base64; a null QByteArray when the text isn't valid Base64.
QByteArray base64_decoded(QStringView text);

// Digests over every byte (a zero byte doesn't end the input), as lower-case hex.
QString md5_hex(const QByteArray& data);
QString sha256_hex(const QByteArray& data);
QByteArray sha256(const QByteArray& data);

} // namespace plat
