#pragma once

#include "Orvane/Core/Attachments/KLPBaseTextAttachment.h"

// The base of the attachments that a view of their own shows in each text
// view (images, file cards, link previews, web pages). No keys of its own.
class KLPViewTextAttachment : public KLPBaseTextAttachment {
public:
    KLPViewTextAttachment() = default;
    explicit KLPViewTextAttachment(std::shared_ptr<plat::FileWrapper> wrapper)
        : KLPBaseTextAttachment(std::move(wrapper)) {}

    QString class_name() const override { return QStringLiteral("KLPViewTextAttachment"); }
};
