// The password envelope of note files, opened from any bytes, and the
// Base64 form of sealed lock texts.
#include "FuzzDriver.h"

#include "Orvane/Core/Export/KLPLockUtilities.h"

QList<QByteArray> larkspan_fuzz_seeds() {
    QList<QByteArray> seeds;
    for (const QByteArray& plain : {QByteArray(), QByteArray("doc_guid"), QByteArray(1000, 'x')})
        seeds << KLPLockUtilities::util_info(plain).value_or(QByteArray());
    for (const QString& text : {QString(), QStringLiteral("a lock hint"), QString::fromUtf8("日本語 😀")})
        seeds << KLPLockUtilities::util_pass(text).value_or(QString()).toUtf8();
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::start(false);
    const QByteArray bytes = fuzz_support::bytes(data, size);
    (void)KLPLockUtilities::util_uninfo(bytes);
    (void)KLPLockUtilities::util_unpass(QString::fromUtf8(bytes));
    return 0;
}
