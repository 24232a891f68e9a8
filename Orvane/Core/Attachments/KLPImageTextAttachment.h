#pragma once

#include "Orvane/Core/Attachments/KLPViewTextAttachment.h"

#include <QByteArray>

class KLPWebViewTextAttachment;

// An image that the note holds as a file: the wrapper is archived as
// "img_fw", and the picture is made from its contents on creation and after
// decoding.
class KLPImageTextAttachment : public KLPViewTextAttachment {
public:
    KLPImageTextAttachment() = default;
    // Keeps the wrapper and makes the picture from its contents.
    explicit KLPImageTextAttachment(std::shared_ptr<plat::FileWrapper> wrapper);
    // The same with the picture already made from the wrapper's contents.
    KLPImageTextAttachment(std::shared_ptr<plat::FileWrapper> wrapper, plat::Image image);

    const std::shared_ptr<plat::FileWrapper>& internal_filewrapper() const { return m_my_filewrapper; }
    // Makes the picture from the wrapper's contents (a null image when they
    // are no image).
    void fill_content();
    plat::Image klp_image() const override { return image(); }
    std::shared_ptr<plat::FileWrapper> klp_file_wrapper() const override { return m_my_filewrapper; }

    // The size in which an image of `image_size` points is shown on a line
    // `width` points wide, never higher than `max_height` (cut to a whole
    // number): its width at most the line's, its proportions kept. Answers
    // the bounds (width × shown height); the picture size goes to
    // `result_size` when given.
    static plat::Size balanced_scale_size(double width, plat::Size image_size, plat::Size* result_size,
                                          double max_height);

    // The full line width and the shown height (balanced_scale_size with the
    // engine's largest image height); the picture size becomes the
    // result_image_size of the container's text view.
    plat::Rect attachmentBoundsForTextContainer(const plat::TextContainer* textContainer,
                                                plat::Rect proposedLineFragment, plat::Point glyphPosition,
                                                plat::Index characterIndex) override;
    // An image view showing klp_image, scaled down proportionally, centred.
    void klp_populate_view(KLPViewTextAttachmentView& view, KLPTextViewProtocol& text_view) override;
    // The glyph rectangle's origin and width with the shown picture's height.
    plat::Rect klp_view_frame(plat::Rect glyph, const KLPViewTextAttachmentObject& record) const override;
    void klp_layout_view(KLPViewTextAttachmentView& view, KLPTextViewProtocol& text_view) override;
    // The base menu and "Copy Image" (action "copy_image:").
    std::shared_ptr<plat::Menu> klp_menu(const plat::Event& event) override;
    bool klp_perform_action(const QString& action, plat::Window* window) override;
    // Puts the image on the general pasteboard under the type its bytes
    // really are: the file itself when it is PNG, JPEG or TIFF, else the
    // picture converted to PNG. False, and the pasteboard untouched, when
    // there is no picture.
    bool copy_image();

    QString class_name() const override { return QStringLiteral("KLPImageTextAttachment"); }
    void encodeWithCoder(plat::Coder& coder) const override;
    bool initWithCoder(plat::Coder& coder) override;

private:
    std::shared_ptr<plat::FileWrapper> m_my_filewrapper;
};

// A drawing: an image attachment (its rendered picture and file) that also
// keeps the zip archive of its strokes, "stroke_datax".
class KLPJotDrawTextAttachment : public KLPImageTextAttachment {
public:
    KLPJotDrawTextAttachment() = default;
    KLPJotDrawTextAttachment(std::shared_ptr<plat::FileWrapper> wrapper, plat::Image image,
                             QByteArray stroke_data)
        : KLPImageTextAttachment(std::move(wrapper), std::move(image)),
          m_stroke_data(std::move(stroke_data)) {}

    const QByteArray& stroke_data() const { return m_stroke_data; }
    void setStroke_data(const QByteArray& data) { m_stroke_data = data; }

    QString class_name() const override { return QStringLiteral("KLPJotDrawTextAttachment"); }
    void encodeWithCoder(plat::Coder& coder) const override;
    bool initWithCoder(plat::Coder& coder) override;

private:
    QByteArray m_stroke_data;
};

// A picture that stands in for a web attachment in an exported copy of a
// text. Only export makes them; they add no keys.
class KLPSnapshotWebAttachment : public KLPImageTextAttachment {
public:
    KLPSnapshotWebAttachment() = default;
    KLPSnapshotWebAttachment(plat::Image picture, std::shared_ptr<KLPWebViewTextAttachment> original)
        : m_original_web_attachments(std::move(original)) {
        setImage(std::move(picture));
    }

    const std::shared_ptr<KLPWebViewTextAttachment>& original_web_attachments() const {
        return m_original_web_attachments;
    }

    QString class_name() const override { return QStringLiteral("KLPSnapshotWebAttachment"); }

private:
    std::shared_ptr<KLPWebViewTextAttachment> m_original_web_attachments;
};
