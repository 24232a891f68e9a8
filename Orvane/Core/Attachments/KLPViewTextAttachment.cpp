/*
 * Keeps, for one attachment, a record and at most one view per text view, keyed by the text view's
 * id. Drawing goes through klp_view, which finds or makes the record, asks the shared factory for
 * a view and fills it; the frame is then set and the layout hook run only if the frame changed.
 * Removal for one text view drops its record, so a later request starts over, while removal for
 * all also sets m_cleaned, after which no view is made. The factory has a mutex, the map of
 * records has none.
 */
#include "Orvane/Core/Attachments/KLPViewTextAttachment.h"

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/FileUtilities.h"
#include "Orvane/Core/Utils/KLPFileViewer.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/SavePanel.h"
#include "Platform/UI/Window.h"

#include <QCoreApplication>
#include <QDebug>
#include <QUrl>

#include <cmath>

#include <mutex>

namespace {

const plat::ClassRegistration<KLPViewTextAttachment> kView(QStringLiteral("KLPViewTextAttachment"));

std::mutex g_factory_mutex;
KLPViewTextAttachment::ViewFactory g_view_factory;

// Hands out a copy, so the factory runs outside the lock; one that called set_view_factory itself
// would otherwise lock the mutex twice.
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
    // klp_view makes and fills a missing view, so a selection can create one before the first
    // drawing.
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
        // Set before the hook runs, because an override may clear it again to be asked once more
        // at the next request; setting it afterwards would undo that.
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
    auto record = klp_attachment_record(text_view);
    // While the factory gives nothing the record stays without a view, and each later request
    // tries again.
    if (record && !record->attachment_view && !m_cleaned)
        if (const auto factory = view_factory())
            record->attachment_view = factory(text_view, *this);
    return record;
}

std::shared_ptr<KLPViewTextAttachmentObject>
KLPViewTextAttachment::klp_attachment_record(KLPTextViewProtocol& text_view) {
    const QString id = text_view.klp_guid();
    if (id.isEmpty())
        return nullptr;
    // operator[] adds a null entry for an unknown id, which is filled at once, so the map holds no
    // null records. This works after cleaning too: only views are refused then.
    auto& record = m_my_attachment_views[id];
    if (!record)
        record = std::make_shared<KLPViewTextAttachmentObject>();
    return record;
}

void KLPViewTextAttachment::klp_retire_view(KLPTextViewProtocol& text_view) {
    const auto record = m_my_attachment_views.value(text_view.klp_guid());
    if (!record || !record->attachment_view)
        return;
    // The local pointer keeps the view alive through both calls below, while the record already
    // shows none. With populated cleared, the next klp_view makes a view and fills it.
    const auto view = std::move(record->attachment_view);
    record->attachment_view = nullptr;
    record->populated = false;
    view->klp_attachment_gone();
    view->removeFromSuperview();
}

void KLPViewTextAttachment::klp_populate_view(KLPViewTextAttachmentView& view,
                                              KLPTextViewProtocol& text_view) {
    (void)view;
    (void)text_view;
}

void KLPViewTextAttachment::klp_draw_attachment(plat::Rect rect, KLPTextViewProtocol& text_view) {
    const auto view = klp_view(text_view);
    const auto record = view ? klp_attachment_object(text_view) : nullptr;
    if (!view || !record)
        return;
    const plat::Rect frame = klp_view_frame(rect, *record);
    // Drawing again in the same place stops here, so klp_layout_view runs from this method only
    // for a new frame.
    if (view->frame() == frame)
        return;
    view->setFrame(frame);
    klp_layout_view(*view, text_view);
}

plat::Rect KLPViewTextAttachment::klp_view_frame(plat::Rect glyph, const KLPViewTextAttachmentObject&) const {
    // Each value is floored by itself: {10.6, 20.2, 300.9, 90.5} becomes {10, 20, 300, 90}.
    return {std::floor(glyph.x()), std::floor(glyph.y()), std::floor(glyph.width()),
            std::floor(glyph.height())};
}

void KLPViewTextAttachment::klp_layout_view(KLPViewTextAttachmentView& view, KLPTextViewProtocol& text_view) {
    (void)view;
    (void)text_view;
}

std::shared_ptr<plat::Menu> KLPViewTextAttachment::view_show_menu(const plat::Event& event) {
    return klp_menu(event);
}

std::shared_ptr<plat::Menu> KLPViewTextAttachment::klp_menu(const plat::Event&) {
    auto menu = std::make_shared<plat::Menu>();
    if (klp_file_wrapper())
        menu->addItemWithTitle(QCoreApplication::translate("KLPViewTextAttachment", "Save\u2026"),
                               QStringLiteral("save_attachment:"), QString());
    return menu;
}

bool KLPViewTextAttachment::klp_perform_action(const QString& action, plat::Window* window) {
    if (action != QLatin1String("save_attachment"))
        return false;
    save_attachment(window);
    return true;
}

void KLPViewTextAttachment::save_attachment(plat::Window* window) {
    const auto wrapper = klp_file_wrapper();
    if (!wrapper)
        return;
    const QString name = util_name(*wrapper);
    auto panel = std::make_shared<plat::SavePanel>();
    panel->setCanCreateDirectories(true);
    panel->setTitle(name);
    panel->setNameFieldStringValue(name);
    const std::weak_ptr<plat::Window> weak_window = window ? window->shared() : nullptr;
    // The handler holds the panel and the file wrapper but not the attachment, which may go away
    // while the sheet is open. The window is held weakly, so a closed one arrives as null at the
    // end.
    panel->beginSheetModalForWindow(window, [panel, wrapper, weak_window](int response) {
        if (response != plat::ModalResponse::OK || panel->path().isEmpty())
            return;
        const QString path = panel->path();
        if (const auto written = wrapper->write(path); !written) {
            qWarning() << "Couldn't save the attachment:" << written.error().description;
            return;
        }
        KLPFileViewer::offer_show_in_folder(KLPLocalizedString(QStringLiteral("Attachment Saved")),
                                            {QUrl::fromLocalFile(path)}, weak_window.lock().get());
    });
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
    // Captures by reference, which holds because both ways of running it below finish before this
    // method returns.
    auto remove = [&] {
        if (!text_view) {
            // Set before the views are told, so a view asked for during klp_attachment_gone comes
            // back as nullptr.
            m_cleaned = true;
            for (const auto& record : std::as_const(m_my_attachment_views))
                if (record->attachment_view) {
                    record->attachment_view->klp_attachment_gone();
                    record->attachment_view->removeFromSuperview();
                }
            m_my_attachment_views.clear();
            return;
        }
        // take() removes the record from the map first; the local pointer keeps it and its view
        // alive until the view is out of its superview.
        const auto record = m_my_attachment_views.take(text_view->klp_guid());
        if (record && record->attachment_view) {
            record->attachment_view->klp_attachment_gone();
            record->attachment_view->removeFromSuperview();
        }
    };
    // Headless attachments have no views: nothing to hand to the main thread.
    if (m_my_attachment_views.isEmpty() || plat::MainQueue::is_main_thread()) {
        remove();
        return;
    }
    // Blocks until the main thread has run the removal, so the main thread must not be waiting for
    // the calling thread.
    plat::MainQueue::shared().sync(remove);
}
