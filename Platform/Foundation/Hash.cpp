/*
 * Wraps Qt's Base64 and digest functions, with hex results as text.
 */
#include "Platform/Foundation/Hash.h"

#include <QCryptographicHash>

namespace plat {

QString base64_encoded(const QByteArray& data) {
    return QString::fromLatin1(data.toBase64());
}

QByteArray base64_decoded(QStringView text) {
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return {};
    QByteArray out = *result;
    // Callers take a null array to mean invalid text, so a valid input that decodes to nothing
    // must come out empty but not null.
    if (out.isNull())
        out = QByteArray(""); // valid, empty
    return out;
}

QString md5_hex(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QByteArray sha256(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QString sha256_hex(const QByteArray& data) {
    return QString::fromLatin1(sha256(data).toHex());
}

} // namespace plat
