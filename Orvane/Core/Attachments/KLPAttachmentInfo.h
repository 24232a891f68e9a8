/*
 * Carries the result of a hit test, the attachment with its rectangle and range, to the code that
 * handles the mouse event. The setters are independent, so whoever fills it must keep the three
 * values in step.
 */
#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Range.h"

#include <memory>

namespace plat {
class TextAttachment;
}

// The attachment found under a mouse event by the text view's hit test.
class KLPAttachmentInfo {
public:
    const std::shared_ptr<plat::TextAttachment>& attachment() const { return m_attachment; }
    void setAttachment(std::shared_ptr<plat::TextAttachment> attachment) {
        m_attachment = std::move(attachment);
    }
    // In text-view coordinates.
    plat::Rect attachment_rect() const { return m_attachment_rect; }
    void setAttachment_rect(plat::Rect rect) { m_attachment_rect = rect; }
    plat::Range attachment_range() const { return m_attachment_range; }
    void setAttachment_range(plat::Range range) { m_attachment_range = range; }

private:
    // Shared ownership keeps the attachment alive even if the text drops it meanwhile.
    std::shared_ptr<plat::TextAttachment> m_attachment;
    plat::Rect m_attachment_rect;
    plat::Range m_attachment_range;
};
