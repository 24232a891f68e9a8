// Attachment conversion: files and images made into attachments the
// feedback service takes.

#include "Platform/Foundation/FileManager.h"
#include "Platform/Media/Pictures.h"
#include "Vardelle/Feedback/VDLFeedbackChatVM.h"
#include "Vardelle/Feedback/VDLFeedbackZip.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>

namespace {

// The suffix after the last dot, in lower case, because the extension tables below are keyed in
// lower case: "Scan.TIFF" gives "tiff". A URL that names no local file gives an empty string,
// which matches neither table.
QString lower_extension(const QUrl& file) {
    return QFileInfo(file.toLocalFile()).suffix().toLower();
}

QString file_name(const QUrl& file) {
    return QFileInfo(file.toLocalFile()).fileName();
}

// The file name without its last extension.
QString stem(const QUrl& file) {
    // Only a dot past the first character splits the name, so ".profile" stays whole instead of
    // becoming empty, while "scan.old.tiff" gives "scan.old". The result gets a new extension that
    // matches the encoded data.
    const QString name = file_name(file);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// Two answers are enough here and in extension_of, because encodeToFit produces JPEG or PNG and
// nothing else. A further output format would need its own case in both, or it would be labelled
// PNG.
QString kind_of(const QString& mime) {
    return mime == QLatin1String("image/jpeg") ? QStringLiteral("JPEG") : QStringLiteral("PNG");
}

QString extension_of(const QString& mime) {
    return mime == QLatin1String("image/jpeg") ? QStringLiteral(".jpg") : QStringLiteral(".png");
}

// The whole file, or the reason it can't be read: missing, unreadable,
// empty, or so large that it is refused before a byte is read.
std::variant<QByteArray, VDLAttachError> read_whole(const QUrl& file) {
    const QString path = file.toLocalFile();
    const plat::Result<qint64> size = plat::FileManager::file_size(path);
    // An empty file gets the same answer as a missing one, since there is nothing in it to attach.
    if (!size || size.value() < 1)
        return VDLAttachError{QStringLiteral("could not be read")};
    if (size.value() > VDLFeedbackChatVM::MaxReadBytes)
        return VDLAttachError{QStringLiteral("is ") + VDLFeedbackChatVM::sizeText(size.value()) +
                              QStringLiteral(", too large to attach")};
    // The file may change between the size check and this read, so the cap is passed again and an
    // empty result is checked again. Callers can rely on at least one byte.
    const plat::Result<QByteArray> data = plat::FileManager::read_data(path, VDLFeedbackChatVM::MaxReadBytes);
    if (!data || data.value().isEmpty())
        return VDLAttachError{QStringLiteral("could not be read")};
    return data.value();
}

// Guards encodeToFit: a picture that decodes but has no width or height can't be rendered, so it
// is treated like one that didn't decode.
bool drawable(const plat::Image& image) {
    return !image.is_null() && image.size().width > 0 && image.size().height > 0;
}

} // namespace

// These extensions may be sent byte for byte under the type listed. prepareFile uses the keys to
// route a file to prepareImage, which takes the MIME type from the value, so the extension decides
// the type and not the content.
const QMap<QString, QString>& VDLFeedbackChatVM::imageMimeByExtension() {
    static const QMap<QString, QString> types = {
        {"png", "image/png"}, {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
        {"gif", "image/gif"}, {"webp", "image/webp"}, {"svg", "image/svg+xml"},
    };
    return types;
}

// Image extensions that prepareImage must always re-encode, whatever the file's size. They share
// no entry with imageMimeByExtension; one listed in both would be sent as it is, because that
// table is consulted first.
const QSet<QString>& VDLFeedbackChatVM::convertibleImageExtensions() {
    static const QSet<QString> extensions = {"tiff", "tif", "heic", "heif", "bmp",
                                             "ico",  "jp2", "jpe",  "pict"};
    return extensions;
}

// The order matters: encodeToFit takes the first scale whose JPEG fits, so the list has to run
// from largest to smallest to keep as much detail as possible.
const QList<double>& VDLFeedbackChatVM::jpegScales() {
    static const QList<double> scales = {1.0, 0.75, 0.5, 0.35, 0.25, 0.15};
    return scales;
}

QString VDLFeedbackChatVM::sizeText(qint64 bytes) {
    // One decimal where it says something: "5.2 MB", "6 MB".
    const QLocale locale;
    QString text = locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
    // The text to look for follows the user's locale: ".0 " in English, ",0 " in German. The
    // trailing space makes sure that the zero is the whole decimal part.
    const QString zero = locale.decimalPoint() + locale.zeroDigit() + u' ';
    // Removes the separator and the zero but leaves the space, so "6.0 MB" becomes "6 MB". With SI
    // units 5,242,880 bytes read "5.2 MB", which has no such zero and stays as it is.
    if (const qsizetype at = text.indexOf(zero); at > 0)
        text.remove(at, zero.size() - 1);
    return text;
}

plat::Image VDLFeedbackChatVM::rasterize(const plat::Image& image, double scale) {
    return plat::rasterize_picture(image, scale);
}

// Tries a full-size PNG first, then JPEGs at falling scales, and returns the first result within
// MaxImageBytes. The note is empty just for the PNG, which lets callers tell whether quality or
// size was given up. Nothing is returned when the image can't be rendered or even the smallest
// JPEG is too large.
std::optional<VDLFeedbackChatVM::Encoding> VDLFeedbackChatVM::encodeToFit(const plat::Image& image) {
    const plat::Image full = rasterize(image, 1.0);
    if (full.is_null())
        return std::nullopt;
    if (const std::optional<QByteArray> png = plat::png_representation(full);
        png && png->size() <= MaxImageBytes)
        return Encoding{*png, QStringLiteral("image/png"), std::nullopt};
    for (const double scale : jpegScales()) {
        // Each smaller bitmap is drawn from the source image rather than from the previous
        // reduction, so losses don't add up. Scale 1.0 reuses the bitmap already made for the PNG.
        const plat::Image bitmap = scale == 1.0 ? full : rasterize(image, scale);
        if (bitmap.is_null())
            continue;
        const std::optional<QByteArray> jpeg = plat::jpeg_representation(bitmap, 0.8);
        // A failed encoding and an oversized one are handled alike: the next, smaller scale may
        // still succeed.
        if (!jpeg || jpeg->size() > MaxImageBytes)
            continue;
        const QString limit = sizeText(MaxImageBytes);
        const QString note = scale == 1.0 ? QStringLiteral("recompressed to JPEG to fit ") + limit
                                          : QStringLiteral("scaled to ") + QString::number(int(scale * 100)) +
                                                QStringLiteral("% JPEG to fit ") + limit;
        return Encoding{*jpeg, QStringLiteral("image/jpeg"), note};
    }
    return std::nullopt;
}

// Wraps the untouched bytes in a one-file archive and measures the limit against the archive, not
// the original, so a file over the limit can still pass if it compresses well enough. Errors are
// phrased to follow a file name, as in "is 7.1 MB zipped, over the 5.2 MB limit".
VDLFeedbackChatVM::PreparedOne VDLFeedbackChatVM::zipOriginal(const QString& name, const QByteArray& bytes,
                                                              const std::optional<plat::Image>& preview) {
    const std::optional<QByteArray> archive = VDLFeedbackZip::single_file_zip(name, bytes);
    if (!archive)
        return VDLAttachError{QStringLiteral("could not be zipped")};
    if (archive->size() > MaxImageBytes)
        return VDLAttachError{QStringLiteral("is ") + sizeText(archive->size()) +
                              QStringLiteral(" zipped, over the ") + sizeText(MaxImageBytes) +
                              QStringLiteral(" limit")};
    VDLFeedbackAttachment attachment;
    attachment.name = name + QStringLiteral(".zip");
    // The service takes images only; an archive travels under the PNG type.
    attachment.mime = QStringLiteral("image/png");
    attachment.data = *archive;
    attachment.preview = preview;
    // The MIME type says PNG, so this flag is what marks the data as an archive.
    attachment.isArchive = true;
    attachment.note = QStringLiteral("original sent zipped as “") + name + QStringLiteral(".zip” (") +
                      sizeText(archive->size()) + QStringLiteral(")");
    return attachment;
}

VDLFeedbackChatVM::PreparedOne VDLFeedbackChatVM::prepareImage(const QUrl& file) {
    // This variant owns the bytes that the reference below points into, so it has to live until
    // the method returns.
    std::variant<QByteArray, VDLAttachError> read = read_whole(file);
    if (auto* error = std::get_if<VDLAttachError>(&read))
        return *error;
    const QByteArray& bytes = std::get<QByteArray>(read);
    const QString extension = lower_extension(file);

    if (const auto mime = imageMimeByExtension().constFind(extension);
        mime != imageMimeByExtension().cend()) {
        // Within the limit the original bytes go out unchanged. Decoding serves the preview alone:
        // if it fails, the attachment is still made, just without one.
        if (bytes.size() <= MaxImageBytes) {
            VDLFeedbackAttachment attachment;
            attachment.name = file_name(file);
            attachment.mime = *mime;
            attachment.data = bytes;
            if (const plat::Image preview = plat::decode_picture(bytes); !preview.is_null())
                attachment.preview = preview;
            return attachment;
        }
        // An oversized SVG is refused here, before the raster fallback below, so it is never
        // silently replaced by a bitmap.
        if (*mime == QLatin1String("image/svg+xml"))
            return VDLAttachError{QStringLiteral("SVG is ") + sizeText(bytes.size()) +
                                  QStringLiteral(", over the ") + sizeText(MaxImageBytes) +
                                  QStringLiteral(" per-file limit")};
        const plat::Image image = plat::decode_picture(bytes);
        const std::optional<Encoding> encoding = drawable(image) ? encodeToFit(image) : std::nullopt;
        if (!encoding)
            return VDLAttachError{QStringLiteral("is ") + sizeText(bytes.size()) +
                                  QStringLiteral(", over the ") + sizeText(MaxImageBytes) +
                                  QStringLiteral(" limit, and could not be recompressed")};
        VDLFeedbackAttachment attachment;
        // The name follows the new encoding: an oversized "photo.webp" that ends up as JPEG is
        // sent as "photo.jpg".
        attachment.name = stem(file) + extension_of(encoding->mime);
        attachment.mime = encoding->mime;
        attachment.data = encoding->data;
        attachment.preview = image;
        // encodeToFit leaves no note for a full-size PNG, but the user's file was replaced all the
        // same, so a general note is given.
        attachment.note = encoding->note ? *encoding->note
                                         : QStringLiteral("recompressed to fit ") + sizeText(MaxImageBytes);
        return attachment;
    }

    // The extension is a convertible one, so the file is re-encoded even when it is small. One
    // message covers both a picture that can't be decoded and one that can't be made to fit.
    const plat::Image image = plat::decode_picture(bytes);
    const std::optional<Encoding> encoding = drawable(image) ? encodeToFit(image) : std::nullopt;
    if (!encoding)
        return VDLAttachError{QStringLiteral("“.") + extension +
                              QStringLiteral("” is not supported — use PNG, JPEG or SVG")};
    VDLFeedbackAttachment attachment;
    attachment.name = stem(file) + extension_of(encoding->mime);
    attachment.mime = encoding->mime;
    attachment.data = encoding->data;
    attachment.preview = image;
    QString note =
        QStringLiteral("converted from .") + extension + QStringLiteral(" to ") + kind_of(encoding->mime);
    // Both facts are kept when both apply, for example "converted from .bmp to JPEG, scaled to 50%
    // JPEG to fit 5.2 MB".
    if (encoding->note)
        note += QStringLiteral(", ") + *encoding->note;
    attachment.note = note;
    return attachment;
}

// Known image types become exactly one attachment. Any other file becomes a zip of the original,
// preceded by a rendered picture if its content can be decoded. An error is returned only when
// nothing at all can be attached.
VDLFeedbackChatVM::Prepared VDLFeedbackChatVM::prepareFile(const QUrl& file) {
    const QString extension = lower_extension(file);
    if (imageMimeByExtension().contains(extension) || convertibleImageExtensions().contains(extension)) {
        PreparedOne one = prepareImage(file);
        if (auto* error = std::get_if<VDLAttachError>(&one))
            return *error;
        return QList<VDLFeedbackAttachment>{std::get<VDLFeedbackAttachment>(one)};
    }
    std::variant<QByteArray, VDLAttachError> read = read_whole(file);
    if (auto* error = std::get_if<VDLAttachError>(&read))
        return *error;
    const QByteArray& bytes = std::get<QByteArray>(read);

    std::optional<VDLFeedbackAttachment> picture;
    const plat::Image image = plat::decode_picture(bytes);
    if (drawable(image)) {
        if (const std::optional<Encoding> encoding = encodeToFit(image)) {
            VDLFeedbackAttachment attachment;
            attachment.name = stem(file) + extension_of(encoding->mime);
            attachment.mime = encoding->mime;
            attachment.data = encoding->data;
            attachment.preview = image;
            attachment.note = QStringLiteral("preview rasterized to ") + kind_of(encoding->mime);
            picture = attachment;
        }
    }
    // The archive borrows the decoded image as its preview, but only if a picture was really
    // produced from it.
    PreparedOne zipped = zipOriginal(file_name(file), bytes, picture ? std::optional(image) : std::nullopt);
    if (auto* archive = std::get_if<VDLFeedbackAttachment>(&zipped)) {
        QList<VDLFeedbackAttachment> result;
        if (picture)
            result << *picture;
        result << *archive;
        return result;
    }
    const VDLAttachError& error = std::get<VDLAttachError>(zipped);
    if (!picture)
        return error;
    // The zip failed but the picture can still go, so the reason is added to its note instead of
    // failing the whole file. The note is certain to be set, because it is filled in wherever
    // picture is assigned.
    picture->note = *picture->note + QStringLiteral("; original NOT sent — ") + error.description;
    return QList<VDLFeedbackAttachment>{*picture};
}
