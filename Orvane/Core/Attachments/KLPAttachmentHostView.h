#pragma once

#include "Orvane/Core/Attachments/KLPViewTextAttachment.h"
#include "Platform/UI/View.h"

class KLPTextViewProtocol;

// The plain view that shows a view-drawn attachment over its place in one
// text view: the attachment's kinds put their content (a picture, a file
// card, a link card) inside it. Its context menu is the attachment's, and
// the menu's actions go back to the attachment.
class KLPAttachmentHostView : public plat::View, public KLPViewTextAttachmentView {
public:
    explicit KLPAttachmentHostView(KLPViewTextAttachment* attachment);
    QString class_name() const override { return QStringLiteral("KLPAttachmentHostView"); }

    // The attachment shown; null once it let the view go.
    KLPViewTextAttachment* view_attachment_delegatex() const { return m_attachment; }

    plat::Rect frame() const override { return plat::View::frame(); }
    void setFrame(plat::Rect frame) override { plat::View::setFrame(frame); }
    double alphaValue() const override { return plat::View::alphaValue(); }
    void setAlphaValue(double alpha) override { plat::View::setAlphaValue(alpha); }
    void setNeedsDisplay() override { plat::View::setNeedsDisplay(true); }
    void removeFromSuperview() override { plat::View::removeFromSuperview(); }
    void klp_attachment_gone() override { m_attachment = nullptr; }

    std::shared_ptr<plat::Menu> menuForEvent(const plat::Event& e) override;
    bool respondsToAction(const QString& action) const override;
    bool performAction(const QString& action, plat::UserInterfaceItem* sender) override;

    // Makes every view-drawn attachment show itself through a host view
    // added to the editor text view (KLPViewTextAttachment::set_view_factory).
    static void install_view_factory();

    // Lets go of the views of `text_view` that lie wholly outside its visible
    // part, so that a long note keeps live views only for the attachments in
    // sight; drawing makes them again when they scroll back in. So do the
    // views of attachments whose characters are no longer laid out in the
    // visible part: an edit above moved them out of sight, where no drawing
    // places them again, and they would stay over the text that took their
    // place.
    static void retire_views_outside_visible_rect(KLPTextViewProtocol& text_view);

private:
    KLPViewTextAttachment* m_attachment;
};
