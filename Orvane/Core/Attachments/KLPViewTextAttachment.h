#pragma once

#include "Orvane/Core/Attachments/KLPBaseTextAttachment.h"

#include <QList>
#include <QMap>

#include <functional>

class KLPViewTextAttachment;

namespace plat {
class Event;
class Menu;
class Window;
} // namespace plat

// The view that shows a view-drawn attachment in one text view. The editor
// makes it (KLPViewTextAttachment::set_view_factory) and holds it as a
// subview of that text view; the attachment sizes, dims, redraws and
// removes it.
class KLPViewTextAttachmentView {
public:
    virtual ~KLPViewTextAttachmentView() = default;
    virtual plat::Rect frame() const = 0;
    virtual void setFrame(plat::Rect frame) = 0;
    virtual double alphaValue() const = 0;
    virtual void setAlphaValue(double alpha) = 0;
    virtual void setNeedsDisplay() = 0;
    virtual void removeFromSuperview() = 0;
    // The attachment let the view go: the view must not call it any more.
    virtual void klp_attachment_gone() {}
};

// What a view-drawn attachment keeps for one text view that shows it.
struct KLPViewTextAttachmentObject {
    std::shared_ptr<KLPViewTextAttachmentView> attachment_view;
    // Whether the view's content was built.
    bool populated = false;
    // The attachment's character index, recorded when the layout asks for its bounds.
    plat::Index charIndex = 0;
    // The height in points of a web attachment's page.
    double web_altezza = 90;
    // The size in which an image is drawn in this text view.
    plat::Size result_image_size;
    // The last frame given to a web attachment's view.
    plat::Rect web_rect;
};

// The base of the attachments that a view of their own shows in each text
// view (images, file cards, link previews, web pages): one view and one
// record per text view, made on first request, dimmed while selected, and
// removed when the text around them changes or the attachment goes away.
// No keys of its own. Views live on the main thread: cleaning from another
// thread waits for the main thread to do it.
class KLPViewTextAttachment : public KLPBaseTextAttachment, public KLPViewTextAttachmentProtocol {
public:
    // Makes the view of an attachment for a text view, or nullptr. Installed
    // by the editor; without one, attachments hold records but no views.
    using ViewFactory = std::function<std::shared_ptr<KLPViewTextAttachmentView>(
        KLPTextViewProtocol& text_view, KLPViewTextAttachment& attachment)>;
    static void set_view_factory(ViewFactory factory);

    KLPViewTextAttachment() = default;
    explicit KLPViewTextAttachment(std::shared_ptr<plat::FileWrapper> wrapper)
        : KLPBaseTextAttachment(std::move(wrapper)) {}
    // Removes every view (klp_clean_view with nullptr).
    ~KLPViewTextAttachment() override;

    // The view's alpha: 0.3 while selected, 1 otherwise.
    void klp_selected(KLPTextViewProtocol& text_view, bool selected) override;
    // The view for the text view, its content built on the first request
    // (klp_populate_view); nullptr once the attachment was cleaned, for a
    // text view without an id (a headless one), or without a view factory.
    std::shared_ptr<KLPViewTextAttachmentView> klp_view(KLPTextViewProtocol& text_view);
    QList<std::shared_ptr<KLPViewTextAttachmentObject>> klp_attachment_objects() const;
    // The record of the text view, made with its view on first request;
    // nullptr for a text view without an id.
    std::shared_ptr<KLPViewTextAttachmentObject> klp_attachment_object(KLPTextViewProtocol& text_view);
    // The record of the text view without making its view (layout keeps
    // sizes there for attachments out of sight); nullptr without an id.
    std::shared_ptr<KLPViewTextAttachmentObject> klp_attachment_record(KLPTextViewProtocol& text_view);
    // Lets the text view's view go but keeps its record; the next drawing
    // makes and fills a new view.
    void klp_retire_view(KLPTextViewProtocol& text_view);
    // Builds the content of a new view; nothing here.
    virtual void klp_populate_view(KLPViewTextAttachmentView& view, KLPTextViewProtocol& text_view);
    // Places the text view's view over the glyph rectangle (text-view
    // coordinates), making it on the first call; the kinds size its content
    // in klp_layout_view when the frame changed.
    void klp_draw_attachment(plat::Rect rect, KLPTextViewProtocol& text_view) override;
    // The frame of the view for a glyph rectangle: the rectangle with
    // floored coordinates here.
    virtual plat::Rect klp_view_frame(plat::Rect glyph, const KLPViewTextAttachmentObject& record) const;
    // The view took a new frame; nothing here.
    virtual void klp_layout_view(KLPViewTextAttachmentView& view, KLPTextViewProtocol& text_view);
    // The context menu of a view: klp_menu.
    std::shared_ptr<plat::Menu> view_show_menu(const plat::Event& event);
    // "Save…" (action "save_attachment:") when the attachment holds a file.
    virtual std::shared_ptr<plat::Menu> klp_menu(const plat::Event& event);
    // Asks where to save the file in a sheet of the first text view's window
    // and writes it there; the saved file is shown in the file manager.
    void save_attachment(plat::Window* window);
    // Performs a menu action of a view, named without its colon
    // ("save_attachment"); false for others.
    virtual bool klp_perform_action(const QString& action, plat::Window* window);
    // Every view redraws.
    void klp_updated_theme() override;
    // With a text view: removes that text view's view and record. With
    // nullptr: removes every view and hands out no views from then on.
    void klp_invalidate_view(KLPTextViewProtocol* text_view) override;
    void klp_clean_view(KLPTextViewProtocol* text_view) override;
    bool cleaned() const { return m_cleaned; }

    QString class_name() const override { return QStringLiteral("KLPViewTextAttachment"); }

private:
    void remove_views(KLPTextViewProtocol* text_view);

    // By the text view's id.
    QMap<QString, std::shared_ptr<KLPViewTextAttachmentObject>> m_my_attachment_views;
    bool m_cleaned = false;
};
