/*
 * Turns prepared attributed text into RTF, either as one string with embedded pictures or as a
 * package with the files beside the text. Both exports first add the dots of numbered items and
 * then call klp_rich_text::rtf_document, differing in the callback that writes an attachment. For
 * the package, that callback also stores the files, so the package fills up while the text is
 * being built and the text itself is added last.
 */
#include "Orvane/Core/Export/KLPRTFExporter.h"

#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Export/KLPRichTextWriter.h"
#include "Orvane/Core/Export/KLPTextbundleExporter.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Utils/CollectionUtilities.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/Image.h"
#include "Platform/Text/MutableAttributedString.h"

#include <QRegularExpression>

namespace {

// The picture of an image attachment as PNG, or empty: from its file when
// that holds a picture, else from the picture it shows.
QByteArray png_of(const KLPImageTextAttachment& image) {
    // The file is decoded and encoded again, so any format that decodes ends up as the PNG data
    // that \pngblip announces.
    if (const auto& wrapper = image.klp_file_wrapper()) {
        const plat::Result<plat::Image> decoded = plat::Image::from_data(wrapper->regular_file_contents());
        if (decoded)
            return util_data_image(decoded.value()).value_or(QByteArray());
    }
    // Only a KLPSnapshotWebAttachment falls back to the picture it shows. Any other image without
    // a decodable file gives an empty result, and the caller writes nothing for it.
    if (dynamic_cast<const KLPSnapshotWebAttachment*>(&image))
        return util_data_image(image.klp_image()).value_or(QByteArray());
    return {};
}

// Numbered list items were prepared as their bare number: RTF readers
// (ours among them) know "1." as a list item and "1" as a number.
plat::MutableAttributedString with_item_dots(const plat::AttributedString& text) {
    plat::MutableAttributedString out(text);
    // The lookahead wants white space right after the digits, so "12 milk" matches and "12. milk"
    // does not get a second dot.
    static const QRegularExpression item(QStringLiteral(R"(^[ \t]*\d+(?=[ \t]))"));
    // Runs from the end so that an inserted dot doesn't move the paragraph starts still to be
    // visited.
    for (plat::Index start = out.length(); start >= 0; --start) {
        if (start > 0 && out.string().at(start - 1) != u'\n')
            continue;
        if (start >= out.length())
            continue;
        if (out.attributesAtIndex(start).value(KLPAttributeKey::custom_list).to_integer() !=
            KLPListTypeOrdered)
            continue;
        // The match is relative to the paragraph: for "  3 eggs" starting at 10, capturedEnd() is
        // 3 and the dot goes in at 13.
        const QRegularExpressionMatch m = item.match(out.string().mid(start, 32));
        if (m.hasMatch())
            out.replaceCharactersInRange({start + m.capturedEnd(), 0}, QStringLiteral("."));
    }
    return out;
}

} // namespace

// The bytes 0x0A 0xFF give "0AFF".
QString KLPRTFExporter::hexadecimalRepresentation(const QByteArray& data) {
    return QString::fromLatin1(data.toHex()).toUpper();
}

QString KLPRTFExporter::util_export_advanced_rtf(const plat::AttributedString& text) {
    return klp_rich_text::rtf_document(with_item_dots(text), [](const plat::TextAttachment& attachment) {
        const auto* image = dynamic_cast<const KLPImageTextAttachment*>(&attachment);
        if (!image)
            return QString();
        const QByteArray png = png_of(*image);
        if (png.isEmpty())
            return QString();
        return QStringLiteral("{\\*\\shppict {\\pict \\pngblip %1}}").arg(hexadecimalRepresentation(png));
    });
}

std::shared_ptr<plat::FileWrapper>
KLPRTFExporter::util_export_advanced_rtfd(const plat::AttributedString& text) {
    auto package = plat::FileWrapper::directory();
    const QString rtf =
        klp_rich_text::rtf_document(with_item_dots(text), [&package](const plat::TextAttachment& attachment) {
            std::shared_ptr<plat::FileWrapper> wrapper;
            if (const auto* image = dynamic_cast<const KLPImageTextAttachment*>(&attachment))
                wrapper = image->klp_file_wrapper();
            else if (const auto* file = dynamic_cast<const KLPFileTextAttachment*>(&attachment))
                wrapper = file->klp_file_wrapper();
            // An attachment without a regular file, such as one whose wrapper is a directory,
            // leaves no trace in the text or the package.
            if (!wrapper || !wrapper->is_regular_file())
                return QString();
            // The package's own name for the file: safe, and unique in it.
            const QString name = package->add_regular_file(wrapper->regular_file_contents(),
                                                           KLPTextbundleExporter::util_asset_name(*wrapper));
            // The name goes into RTF source, where a brace or backslash would be read as markup.
            const QString escaped = klp_rich_text::rtf_escaped(name);
            return QStringLiteral("{{\\NeXTGraphic %1}}").arg(escaped);
        });
    package->add_regular_file(rtf.toUtf8(), QStringLiteral("TXT.rtf"));
    package->set_preferred_filename(QStringLiteral("file.rtfd"));
    package->set_filename(QStringLiteral("file.rtfd"));
    return package;
}
