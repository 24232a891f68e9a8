#pragma once

#include "Orvane/Core/Attachments/KLPAttachmentPopoverViewController.h"

class KLPAttachmentWebView;
class KLPMathjaxPopoverViewControllerProtocol;

// The formula's editing popover: the TeX text as plain text over a "Save"
// button.
class KLPMathjaxPopoverViewController : public KLPAttachmentPopoverViewController {
public:
    QString class_name() const override { return QStringLiteral("KLPMathjaxPopoverViewController"); }

    // The formula told on Save; it outlives the popover or clears this first.
    KLPMathjaxPopoverViewControllerProtocol* mathjax_delegatex() const { return m_delegate; }
    void setMathjax_delegatex(KLPMathjaxPopoverViewControllerProtocol* delegate) { m_delegate = delegate; }
    std::shared_ptr<KLPAttachmentWebView> web_view() const { return m_web_view.lock(); }
    void setWeb_view(const std::shared_ptr<KLPAttachmentWebView>& web_view) { m_web_view = web_view; }

    QString initial_mathjax_expression;
    plat::AttributeDictionary typing_attributes;

    // The text view's text.
    QString mathjax_expression() const;

    void loadView() override;
    void viewWillAppear() override;
    void save(plat::UserInterfaceItem* sender) override;

private:
    KLPMathjaxPopoverViewControllerProtocol* m_delegate = nullptr;
    std::weak_ptr<KLPAttachmentWebView> m_web_view;
};
