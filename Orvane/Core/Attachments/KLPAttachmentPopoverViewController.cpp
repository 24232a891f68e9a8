#include "Orvane/Core/Attachments/KLPAttachmentPopoverViewController.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/View.h"

#include <limits>

std::shared_ptr<plat::View> KLPAttachmentPopoverViewController::make_root() {
    const plat::Size size = preferredContentSize();
    return std::make_shared<plat::View>(plat::Rect{0, 0, size.width, size.height});
}

void KLPAttachmentPopoverViewController::add_save_button(plat::View& root, plat::Rect frame) {
    const std::weak_ptr<plat::Responder> weak = shared_from_this();
    m_save_button = plat::Button::buttonWithTitle(KLPLocalizedString(QStringLiteral("Save")),
                                                  QStringLiteral("klp_save:"), shared_from_this());
    m_save_button->setBezelStyle(plat::Button::BezelStyle::Rounded);
    m_save_button->setFrame(frame);
    root.addSubview(m_save_button);
    add_action(QStringLiteral("klp_save:"), [weak](plat::UserInterfaceItem* sender) {
        if (const auto self = std::static_pointer_cast<KLPAttachmentPopoverViewController>(weak.lock()))
            self->save(sender);
    });
}

void KLPAttachmentPopoverViewController::add_text_area(plat::View& root, plat::Rect frame, plat::Size inset,
                                                       const plat::AttributeDictionary& typing) {
    m_scroll_view = std::make_shared<plat::ScrollView>(frame);
    m_scroll_view->setHasVerticalScroller(true);
    m_scroll_view->setHasHorizontalScroller(false);
    m_scroll_view->setAutoresizingMask(plat::ViewWidthSizable | plat::ViewHeightSizable);

    const double huge = std::numeric_limits<double>::max();
    m_text_view = std::make_shared<plat::TextView>(plat::Rect{0, 0, frame.width(), frame.height()});
    m_text_view->setMinSize({0, 80});
    m_text_view->setMaxSize({huge, huge});
    m_text_view->setVerticallyResizable(true);
    m_text_view->setHorizontallyResizable(false);
    m_text_view->setAutoresizingMask(plat::ViewWidthSizable);
    m_text_view->setTextContainerInset(inset);
    m_text_view->setContinuousSpellCheckingEnabled(true);
    m_text_view->setAllowsUndo(true);
    m_text_view->setRichText(false);
    m_text_view->setUsesFindPanel(false);
    m_text_view->setTypingAttributes(typing);
    m_scroll_view->setDocumentView(m_text_view);
    root.addSubview(m_scroll_view);
}
