/*
 * Gives an attachment in text its rectangle and its image, and saves and restores both, along with
 * an optional file wrapper, through a Coder. Each part is written only when it is set, and reading
 * accepts that any of them may be absent.
 */
#include "Platform/Text/TextAttachment.h"

#include "Platform/Foundation/FileWrapper.h"

namespace plat {

namespace {

const ClassRegistration<TextAttachment> kRegistration(QStringLiteral("plat.TextAttachment"));

// Writing and reading share these keys; renaming one would leave values stored under the old name
// unread.
const QString kBoundsKey = QStringLiteral("bounds");
const QString kImageKey = QStringLiteral("image");
const QString kImageSizeKey = QStringLiteral("image_size");
const QString kFileWrapperKey = QStringLiteral("file_wrapper");

} // namespace

TextAttachment::TextAttachment() = default;
TextAttachment::TextAttachment(std::shared_ptr<FileWrapper> fileWrapper)
    : m_file_wrapper(std::move(fileWrapper)) {}
TextAttachment::~TextAttachment() = default;

Rect TextAttachment::attachmentBoundsForTextContainer(const TextContainer* textContainer,
                                                      Rect proposedLineFragment, Point glyphPosition,
                                                      Index characterIndex) {
    (void)textContainer, (void)proposedLineFragment, (void)glyphPosition, (void)characterIndex;
    // Explicit bounds win over the image's own size, so an image of 40 by 30 with bounds of 20 by
    // 15 is laid out at 20 by 15. With neither, the rectangle is empty.
    if (!m_bounds.empty())
        return m_bounds;
    if (!m_image.is_null())
        return Rect(Point{0, 0}, m_image.size());
    return Rect();
}

Image TextAttachment::imageForBounds(Rect imageBounds, const TextContainer* textContainer,
                                     Index characterIndex) {
    (void)imageBounds, (void)textContainer, (void)characterIndex;
    return m_image;
}

void TextAttachment::encodeWithCoder(Coder& coder) const {
    if (m_bounds != Rect())
        coder.encode_array(kBoundsKey, {m_bounds.x(), m_bounds.y(), m_bounds.width(), m_bounds.height()});
    if (!m_image.is_null()) {
        const Result<QByteArray> png = m_image.png_data();
        if (!png) {
            // A failed conversion is reported through the coder and ends the encoding, so the file
            // wrapper isn't written either.
            coder.fail_with_error(png.error());
            return;
        }
        coder.encode_data(kImageKey, png.value());
        // PNG keeps the pixels; the drawing size in points may differ.
        coder.encode_array(kImageSizeKey, {m_image.size().width, m_image.size().height});
    }
    if (m_file_wrapper)
        coder.encode_object(kFileWrapperKey, m_file_wrapper);
}

bool TextAttachment::initWithCoder(Coder& coder) {
    const ValueList b = coder.decode_array(kBoundsKey);
    // Any other count, as when no bounds were stored, leaves the current bounds alone.
    if (b.size() == 4)
        m_bounds = Rect(b[0].to_real(), b[1].to_real(), b[2].to_real(), b[3].to_real());
    if (coder.contains_value(kImageKey)) {
        Result<Image> image = Image::from_data(coder.decode_data(kImageKey));
        if (image) {
            m_image = std::move(image).value();
            const ValueList size = coder.decode_array(kImageSizeKey);
            // Has to follow the image's assignment, which would otherwise replace the restored
            // size.
            if (size.size() == 2)
                m_image.set_size(Size{size[0].to_real(), size[1].to_real()});
        }
    }
    m_file_wrapper = coder.decode_object_as<FileWrapper>(kFileWrapperKey);
    return true;
}

} // namespace plat
