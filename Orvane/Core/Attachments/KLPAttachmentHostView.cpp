#include "Orvane/Core/Attachments/KLPAttachmentHostView.h"

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/UserInterfaceItem.h"

#include <vector>

KLPAttachmentHostView::KLPAttachmentHostView(KLPViewTextAttachment* attachment) : m_attachment(attachment) {}

std::shared_ptr<plat::Menu> KLPAttachmentHostView::menuForEvent(const plat::Event& e) {
    if (!m_attachment)
        return nullptr;
    auto menu = m_attachment->view_show_menu(e);
    // The items act on this view's attachment, whatever the first responder.
    if (menu)
        for (const auto& item : menu->items())
            if (!item->target())
                item->setTarget(shared());
    return menu;
}

bool KLPAttachmentHostView::respondsToAction(const QString& action) const {
    const QString name = plat::normalized_action(action);
    if (name == QLatin1String("save_attachment") || name == QLatin1String("copy_image"))
        return m_attachment != nullptr;
    return plat::View::respondsToAction(action);
}

bool KLPAttachmentHostView::performAction(const QString& action, plat::UserInterfaceItem* sender) {
    if (m_attachment && m_attachment->klp_perform_action(plat::normalized_action(action), window()))
        return true;
    return plat::View::performAction(action, sender);
}

void KLPAttachmentHostView::install_view_factory() {
    KLPViewTextAttachment::set_view_factory(
        [](KLPTextViewProtocol& text_view,
           KLPViewTextAttachment& attachment) -> std::shared_ptr<KLPViewTextAttachmentView> {
            // The editor's text view is a platform view as well.
            auto* host = dynamic_cast<plat::View*>(&text_view);
            if (!host)
                return nullptr;
            auto view = std::make_shared<KLPAttachmentHostView>(&attachment);
            host->addSubview(view);
            return view;
        });
}

void KLPAttachmentHostView::retire_views_outside_visible_rect(KLPTextViewProtocol& text_view) {
    auto* host = dynamic_cast<plat::View*>(&text_view);
    if (!host)
        return;
    const plat::Rect visible = host->visibleRect();
    std::vector<KLPViewTextAttachment*> gone;
    for (const auto& subview : host->subviews()) {
        const auto* view = dynamic_cast<KLPAttachmentHostView*>(subview.get());
        if (view && view->m_attachment && !view->frame().intersects(visible))
            gone.push_back(view->m_attachment);
    }
    for (KLPViewTextAttachment* attachment : gone)
        attachment->klp_retire_view(text_view);
}
