#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/Text/Image.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace plat {
class FileWrapper;
}

class KLPTextViewProtocol;

// What every attachment inside a note's text answers. Callers find it with
// dynamic_cast on the text's attachment objects.
class KLPBaseTextAttachmentProtocol {
public:
    virtual ~KLPBaseTextAttachmentProtocol() = default;

    // The content changed: the attachment takes a new guid, so anything that
    // caches a picture of it (keyed on guid and appearance) draws it again.
    virtual void klp_attachment_did_change() = 0;
    // Called by the editor's layout manager in place of drawing the
    // attachment's glyph; `rect` is the glyph's rectangle in text-view
    // coordinates. Self-drawn kinds draw on the current KLPAttachmentCanvas.
    virtual void klp_draw_attachment(plat::Rect rect, KLPTextViewProtocol& text_view) = 0;
    // The file the attachment holds, or nullptr.
    virtual std::shared_ptr<plat::FileWrapper> klp_file_wrapper() const = 0;
    // The picture export and the application read; a null image when none.
    virtual plat::Image klp_image() const = 0;
    // The transparent placeholder every attachment without a picture shows.
    virtual plat::Image dummy_image() const = 0;
    // The theme, the styles or the appearance of the note changed.
    virtual void klp_updated_theme() = 0;
    // The note's colour changed.
    virtual void klp_updated_color() = 0;

    virtual QString klp_attachment_guid() const = 0;
    virtual void setKlp_attachment_guid(const QString& guid) = 0;
};

// The list symbols at the start of list lines.
class KLPListSymbolTextAttachmentProtocol {
public:
    virtual ~KLPListSymbolTextAttachmentProtocol() = default;

    // Sets the attachment's image (the placeholder); called on creation and
    // after decoding.
    virtual void fill_image() = 0;
    // What exported Markdown and plain text write where the symbol stands.
    virtual QString export_symbol() const = 0;
    // 1 bullet, 2 number, 3 checkbox; 0 none (the list types of the engine's
    // list paragraph styles).
    virtual std::int64_t list_type() const = 0;
};

// Attachments shown through a view of their own in each text view that
// shows them (images, file cards, link previews, web pages).
class KLPViewTextAttachmentProtocol {
public:
    virtual ~KLPViewTextAttachmentProtocol() = default;

    // Whether the editor's selection covers the attachment in that view.
    virtual void klp_selected(KLPTextViewProtocol& text_view, bool selected) = 0;
    // Drops the view shown in that text view, or every view (nullptr).
    virtual void klp_clean_view(KLPTextViewProtocol* text_view) = 0;
    virtual void klp_invalidate_view(KLPTextViewProtocol* text_view) = 0;
};
