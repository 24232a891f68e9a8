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

    QString class_name() const override { return QStringLiteral("KLPFileTextAttachment"); }
    void encodeWithCoder(plat::Coder& coder) const override;
    bool initWithCoder(plat::Coder& coder) override;

private:
    std::shared_ptr<plat::FileWrapper> m_my_filewrapper;
};
