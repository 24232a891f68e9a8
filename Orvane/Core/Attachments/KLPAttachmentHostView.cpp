/*
 * Creates, serves and retires the subviews that show view-drawn attachments over the text. The
 * installed factory adds a host view to the text view; the host view takes its context menu from
 * the attachment and passes the chosen actions back to it. The attachment is held as a raw pointer
 * that turns null once it lets the view go, so it is tested before use. Retiring compares the live
 * host views with the visible rectangle and the laid-out text.
 */
#include "Orvane/Core/Attachments/KLPAttachmentHostView.h"

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/UserInterfaceItem.h"

#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/LayoutManager.h"
#include "Platform/UI/TextContainer.h"
#include "Platform/UI/TextView.h"

#include <optional>
#include <unordered_set>
#include <vector>

KLPAttachmentHostView::KLPAttachmentHostView(KLPViewTextAttachment* attachment) : m_attachment(attachment) {}

std::shared_ptr<plat::Menu> KLPAttachmentHostView::menuForEvent(const plat::Event& e) {
    if (!m_attachment)
        return nullptr;
    // May be null, and items that already have a target keep it.
    auto menu = m_attachment->view_show_menu(e);
    // The items act on this view's attachment, whatever the first responder.
    if (menu)
        for (const auto& item : menu->items())
            if (!item->target())
                item->setTarget(shared());
    return menu;
}

// The two picture actions are available just while an attachment is there; other names get the
// plain view's answer.
bool KLPAttachmentHostView::respondsToAction(const QString& action) const {
    const QString name = plat::normalized_action(action);
    if (name == QLatin1String("save_attachment") || name == QLatin1String("copy_image"))
        return m_attachment != nullptr;
    return plat::View::respondsToAction(action);
}

bool KLPAttachmentHostView::performAction(const QString& action, plat::UserInterfaceItem* sender) {
    // The attachment is offered every action first, not just the two named above; what it doesn't
    // handle goes on to the plain view.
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
            // The view keeps the bare address, so the attachment must call klp_attachment_gone
            // before it dies.
            auto view = std::make_shared<KLPAttachmentHostView>(&attachment);
            host->addSubview(view);
            return view;
        });
}

namespace {

// The attachments whose characters are laid out in the visible part of
// `text_view`; nullopt when it has no layout to ask.
std::optional<std::unordered_set<const plat::TextAttachment*>> attachments_in_sight(plat::View& host) {
    auto* text_view = dynamic_cast<plat::TextView*>(&host);
    const auto layout = text_view ? text_view->layoutManager() : nullptr;
    const auto container = text_view ? text_view->textContainer() : nullptr;
    const auto storage = text_view ? text_view->textStorage() : nullptr;
    if (!layout || !container || !storage)
        return std::nullopt;
    // The layout works in container coordinates: with the origin at y 10, a visible part starting
    // at y 200 is looked up from y 190.
    const plat::Point origin = text_view->textContainerOrigin();
    const plat::Range glyphs =
        layout->glyphRangeForBoundingRect(host.visibleRect().offset(-origin.x, -origin.y), *container);
    std::unordered_set<const plat::TextAttachment*> shown;
    // Attributes are stored by character, and glyph and character indexes can differ, hence the
    // conversion.
    storage->enumerateAttribute(plat::AttributeKey::Attachment, layout->characterRangeForGlyphRange(glyphs),
                                0, [&](const plat::Value& value, plat::Range, bool&) {
                                    if (const auto attachment = value.to_object_as<plat::TextAttachment>())
                                        shown.insert(attachment.get());
                                });
    return shown;
}

} // namespace

void KLPAttachmentHostView::retire_views_outside_visible_rect(KLPTextViewProtocol& text_view) {
    auto* host = dynamic_cast<plat::View*>(&text_view);
    if (!host)
        return;
    std::vector<const KLPAttachmentHostView*> live;
    for (const auto& subview : host->subviews())
        if (const auto* view = dynamic_cast<KLPAttachmentHostView*>(subview.get());
            view && view->m_attachment)
            live.push_back(view);
    // Spares the layout query when there is nothing to retire.
    if (live.empty())
        return;
    const auto shown = attachments_in_sight(*host);
    const plat::Rect visible = host->visibleRect();
    std::vector<KLPViewTextAttachment*> gone;
    // Either test is enough to retire a view. Without a layout to ask, `shown` is empty and the
    // frame alone decides.
    for (const KLPAttachmentHostView* view : live)
        if (!view->frame().intersects(visible) || (shown && !shown->contains(view->m_attachment)))
            gone.push_back(view->m_attachment);
    // Runs after the loops over the subviews, since retiring a view can remove it from the list
    // they walk.
    for (KLPViewTextAttachment* attachment : gone)
        attachment->klp_retire_view(text_view);
}
