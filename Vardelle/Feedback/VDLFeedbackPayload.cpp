/*
 * Turns a message and its attachments into the feedback report, and into a readable preview of it.
 * buildPayload() is strict: one refused attachment means no report at all. describe() first drops
 * the refused ones, then builds its text from the same payload, so both share their fields. Both
 * must run on the main thread.
 */
#include "Vardelle/Feedback/VDLFeedbackPayload.h"

#include "Platform/Foundation/MainThread.h"
#include "Vardelle/Feedback/VDLFeedbackDiagnostics.h"
#include "Vardelle/Feedback/VDLFeedbackTypes.h"

#include "Platform/Foundation/Json.h"

namespace VDLFeedbackPayload {

plat::ValueMap feedbackContext() {
    plat::ValueMap context;
    context.insert(QStringLiteral("source"), QStringLiteral("palette"));
    context.insert(QStringLiteral("host"), VDLFeedbackDiagnostics::host_name());
    // The device entries are merged in beside source and host, not nested under a key of their
    // own.
    context.insert(VDLFeedbackDiagnostics::device_context());
    return context;
}

std::optional<plat::ValueMap> buildPayload(const QString& message,
                                           const QList<VDLFeedbackAttachment>& attachments) {
    PLAT_ASSERT_MAIN_THREAD("a report reads the device context on the main thread");
    plat::ValueList images;
    for (const VDLFeedbackAttachment& attachment : attachments) {
        // The type is lower-cased for the check only: "Image/PNG" is tested as "image/png" but
        // sent as written. The size tested is that of the raw bytes, before encoding.
        if (!VDLFeedbackDiagnostics::server_accepts_attachment(attachment.mime.toLower(),
                                                               attachment.data.size()))
            return std::nullopt;
        plat::ValueMap image;
        image.insert(QStringLiteral("name"), attachment.name);
        image.insert(QStringLiteral("mime"), attachment.mime);
        // Base64 is plain ASCII, so the Latin-1 conversion loses nothing. It turns every 3 bytes
        // into 4 characters: 3,000 bytes become 4,000.
        image.insert(QStringLiteral("dataB64"), QString::fromLatin1(attachment.data.toBase64()));
        images.append(image);
    }
    plat::ValueMap payload;
    payload.insert(QStringLiteral("type"), QStringLiteral("feedback"));
    payload.insert(QStringLiteral("app"), QStringLiteral("Larkspan"));
    payload.insert(QStringLiteral("bundle"), VDLFeedbackDiagnostics::bundle_identifier());
    payload.insert(QStringLiteral("repo"), QStringLiteral("larkspan"));
    payload.insert(QStringLiteral("version"), VDLFeedbackDiagnostics::app_version());
    payload.insert(QStringLiteral("os"), VDLFeedbackDiagnostics::os_text());
    payload.insert(QStringLiteral("build_type"), VDLFeedbackDiagnostics::build_type());
    payload.insert(QStringLiteral("message"), message);
    payload.insert(QStringLiteral("ts"),
                   plat::Value(static_cast<long long>(VDLFeedbackDiagnostics::now_milliseconds())));
    payload.insert(QStringLiteral("context"), feedbackContext());
    // Without attachments this is an empty list; the key is still there.
    payload.insert(QStringLiteral("images"), images);
    return payload;
}

QString describe(const QString& message, const QList<VDLFeedbackAttachment>& attachments) {
    PLAT_ASSERT_MAIN_THREAD("a report reads the device context on the main thread");
    // Attachments the service refuses are left out of the preview only.
    QList<VDLFeedbackAttachment> sendable;
    for (const VDLFeedbackAttachment& attachment : attachments)
        if (VDLFeedbackDiagnostics::server_accepts_attachment(attachment.mime.toLower(),
                                                              attachment.data.size()))
            sendable << attachment;
    // The list has passed the same check that buildPayload() makes, so the empty map is only a
    // fallback. The time is read anew on each call, so a preview and a report built later carry
    // different ones.
    plat::ValueMap payload = buildPayload(message, sendable).value_or(plat::ValueMap());
    plat::ValueList images;
    for (const VDLFeedbackAttachment& attachment : sendable) {
        plat::ValueMap image;
        image.insert(QStringLiteral("name"), attachment.name);
        image.insert(QStringLiteral("mime"), attachment.mime);
        // Stands in for the encoded data, which would swamp the preview: a 2,048-byte attachment
        // shows as "(2048 bytes)".
        image.insert(QStringLiteral("dataB64"), QStringLiteral("(%1 bytes)").arg(attachment.data.size()));
        images.append(image);
    }
    // Takes the place of the list with the full data that buildPayload() put under this key.
    payload.insert(QStringLiteral("images"), images);
    // Slashes stay unescaped so that types such as image/png read naturally. The device id follows
    // as plain text after a blank line, which means the returned string as a whole is not valid
    // JSON.
    const QByteArray json = plat::json_data_or(payload, "{}", {.escape_slash = false, .pretty = true});
    return QString::fromUtf8(json) + QStringLiteral("\n\nDevice id: ") + VDLFeedbackDiagnostics::device_id();
}

} // namespace VDLFeedbackPayload
