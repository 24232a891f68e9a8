#pragma once

#include "Orvane/Core/Attachments/KLPViewTextAttachment.h"

// Any file that is not a picture, shown as a card with icon, name and size.
// The wrapper is archived as "file_fw"; the image is the placeholder.
class KLPFileTextAttachment : public KLPViewTextAttachment {
public:
    KLPFileTextAttachment();
    explicit KLPFileTextAttachment(std::shared_ptr<plat::FileWrapper> wrapper);

    void fill_image();
    std::shared_ptr<plat::FileWrapper> klp_file_wrapper() const override { return m_my_filewrapper; }
    // The placeholder's bounds with the container's width and a height of 120.
    plat::Rect bounds_for_container_width(double container_width);

    // The container's width and 120 points, as bounds_for_container_width.
    plat::Rect attachmentBoundsForTextContainer(const plat::TextContainer* textContainer,
                                                plat::Rect proposedLineFragment, plat::Point glyphPosition,
                                                plat::Index characterIndex) override;
    // A file card (KLPFileTextAttachmentView) filling the view.
    void klp_populate_view(KLPViewTextAttachmentView& view, KLPTextViewProtocol& text_view) override;
    void klp_layout_view(KLPViewTextAttachmentView& view, KLPTextViewProtocol& text_view) override;

    QString class_name() const override { return QStringLiteral("KLPFileTextAttachment"); }
    void encodeWithCoder(plat::Coder& coder) const override;
    bool initWithCoder(plat::Coder& coder) override;

private:
    std::shared_ptr<plat::FileWrapper> m_my_filewrapper;
};
