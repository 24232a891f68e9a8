#include "Orvane/Core/Attachments/KLPViewTextAttachment.h"

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/Dispatch/MainQueue.h"

#include <mutex>

namespace {

const plat::ClassRegistration<KLPViewTextAttachment> kView(QStringLiteral("KLPViewTextAttachment"));

std::mutex g_factory_mutex;
KLPViewTextAttachment::ViewFactory g_view_factory;

KLPViewTextAttachment::ViewFactory view_factory() {
    std::lock_guard lock(g_factory_mutex);
    return g_view_factory;
}

} // namespace

void KLPViewTextAttachment::set_view_factory(ViewFactory factory) {
    std::lock_guard lock(g_factory_mutex);
    g_view_factory = std::move(factory);
}

KLPViewTextAttachment::~KLPViewTextAttachment() {
    remove_views(nullptr);
}

void KLPViewTextAttachment::klp_selected(KLPTextViewProtocol& text_view, bool selected) {
    if (const auto view = klp_view(text_view))
        view->setAlphaValue(selected ? 0.3 : 1.0);
}

std::shared_ptr<KLPViewTextAttachmentView> KLPViewTextAttachment::klp_view(KLPTextViewProtocol& text_view) {
    if (m_cleaned)
        return nullptr;
    const auto record = klp_attachment_object(text_view);
    if (!record || !record->attachment_view)
        return nullptr;
    if (!record->populated) {
        record->populated = true;
        klp_populate_view(*record->attachment_view, text_view);
    }
    return record->attachment_view;
}

QList<std::shared_ptr<KLPViewTextAttachmentObject>> KLPViewTextAttachment::klp_attachment_objects() const {
    return m_my_attachment_views.values();
}

std::shared_ptr<KLPViewTextAttachmentObject>
KLPViewTextAttachment::klp_attachment_object(KLPTextViewProtocol& text_view) {
    const QString id = text_view.klp_guid();
    if (id.isEmpty())
        return nullptr;
    auto& record = m_my_attachment_views[id];
    if (!record) {
        record = std::make_shared<KLPViewTextAttachmentObject>();
        if (const auto factory = view_factory())
            record->attachment_view = factory(text_view, *this);
    }
    return record;
}

void KLPViewTextAttachment::klp_populate_view(KLPViewTextAttachmentView& view,
                                              KLPTextViewProtocol& text_view) {
    (void)view;
    (void)text_view;
}

void KLPViewTextAttachment::klp_updated_theme() {
    for (const auto& record : std::as_const(m_my_attachment_views))
        if (record->attachment_view)
            record->attachment_view->setNeedsDisplay();
}

void KLPViewTextAttachment::klp_invalidate_view(KLPTextViewProtocol* text_view) {
    remove_views(text_view);
}

void KLPViewTextAttachment::klp_clean_view(KLPTextViewProtocol* text_view) {
    remove_views(text_view);
}

void KLPViewTextAttachment::remove_views(KLPTextViewProtocol* text_view) {
    auto remove = [&] {
        if (!text_view) {
            m_cleaned = true;
            for (const auto& record : std::as_const(m_my_attachment_views))
                if (record->attachment_view)
                    record->attachment_view->removeFromSuperview();
            m_my_attachment_views.clear();
            return;
        }
        const auto record = m_my_attachment_views.take(text_view->klp_guid());
        if (record && record->attachment_view)
            record->attachment_view->removeFromSuperview();
    };
    // Headless attachments have no views: nothing to hand to the main thread.
    if (m_my_attachment_views.isEmpty() || plat::MainQueue::is_main_thread()) {
        remove();
        return;
    }
    plat::MainQueue::shared().sync(remove);
}
