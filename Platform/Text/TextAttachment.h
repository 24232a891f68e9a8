#pragma once

#include "Platform/Foundation/Coder.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Text/Image.h"

#include <memory>

namespace plat {

class FileWrapper;
class TextContainer;

// Something other than text inside a text: it stands on one attachment
// character (U+FFFC, AttributeKeys.h) through the attachment attribute.
// An object with identity: two attachments are never equal unless they are
// the same object, so neighbouring attachment characters stay separate runs.
//
// Subclasses add their own state and capabilities (callers ask for those by
// dynamic_cast on the attachment or on interfaces it implements), override
// the bounds and image hooks, and code their own keys: encodeWithCoder and
// initWithCoder are the coder hooks, and a subclass decides whether to call
// this class's (which writes the bounds, the image and the file wrapper).
class TextAttachment : public Object, public Coding {
public:
    TextAttachment();
    // An attachment holding a file.
    explicit TextAttachment(std::shared_ptr<FileWrapper> fileWrapper);
    ~TextAttachment() override;

    // The size the attachment asks for and its offset from the baseline (y
    // upwards); a zero rectangle when it asks for none.
    Rect bounds() const { return m_bounds; }
    void setBounds(Rect bounds) { m_bounds = bounds; }
    // A null image when it has none.
    const Image& image() const { return m_image; }
    void setImage(Image image) { m_image = std::move(image); }
    const std::shared_ptr<FileWrapper>& fileWrapper() const { return m_file_wrapper; }
    void setFileWrapper(std::shared_ptr<FileWrapper> fileWrapper) { m_file_wrapper = std::move(fileWrapper); }

    // The rectangle the layout reserves for the attachment at
    // `characterIndex`. Here: the bounds when they are not empty, else the
    // image's size at the baseline, else a zero rectangle. The container may
    // be null (no layout yet).
    virtual Rect attachmentBoundsForTextContainer(const TextContainer* textContainer,
                                                  Rect proposedLineFragment, Point glyphPosition,
                                                  Index characterIndex);
    // The picture drawn for the attachment in `imageBounds`. Here: the image.
    virtual Image imageForBounds(Rect imageBounds, const TextContainer* textContainer, Index characterIndex);

    QString class_name() const override { return QStringLiteral("plat.TextAttachment"); }
    // "bounds" (x, y, width, height) when not zero, "image" (PNG) and
    // "image_size" (points) when set, "file_wrapper" when set. An image that no longer decodes comes back
    // null rather than refusing the whole archive.
    void encodeWithCoder(Coder& coder) const override;
    bool initWithCoder(Coder& coder) override;

private:
    Rect m_bounds;
    Image m_image;
    std::shared_ptr<FileWrapper> m_file_wrapper;
};

} // namespace plat
