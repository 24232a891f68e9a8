#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/UI/Responder.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KLPBaseDocumentInfoProtocol;
class VDLNote;

namespace plat {
class Menu;
class View;
} // namespace plat

// The formats of the "Share As" menu, in menu order; the raw value is the
// menu item's tag.
enum class VDLShareFormat : int { markdown = 1, pdf = 2, text = 3, html = 4, rtf = 5 };

// Where the sharing picker opens next to its anchor rectangle.
enum class VDLPickerEdge : int { min_x = 0, min_y = 1, max_x = 2, max_y = 3 };

// One share of notes as files: the "Share As" menu, the export of the open
// document or of the notes' files into a fresh subfolder of the private share
// folder, then the sharing picker for the written files. A share keeps itself
// alive (the set of live shares) from its menu until it finished or was
// abandoned. Main thread only.
//
// The share folder is "LarkspanShare" inside the user's private temporary
// folder (mode 0700, see plat::Folders); it is refused when it is a link or
// not the user's own, files are written 0600, and cleaning it never follows
// links.
class VDLNoteShare final : public plat::Responder {
public:
    static inline const QString share_folder_name = QStringLiteral("LarkspanShare");

    static std::shared_ptr<VDLNoteShare> make(std::shared_ptr<KLPBaseDocumentInfoProtocol> document,
                                              QList<std::shared_ptr<VDLNote>> notes,
                                              const std::shared_ptr<plat::View>& anchor,
                                              plat::Rect anchor_rect, VDLPickerEdge picker_edge);
    QString class_name() const override { return QStringLiteral("VDLNoteShare"); }

    // The format for a tag; none outside 1 to 5.
    static std::optional<VDLShareFormat> format_for_tag(int tag);
    static QString format_title(VDLShareFormat format);
    static QString format_extension(VDLShareFormat format);
    // Whether the format can be written: every one from an open document,
    // all but HTML from the notes' files.
    static bool can_export(VDLShareFormat format, bool has_document);

    // The editor toolbar's share button: the menu for the open document just
    // below the button; a beep without a document that has a text view.
    static void show_format_menu_for_button(plat::UserInterfaceItem* button,
                                            const std::shared_ptr<KLPBaseDocumentInfoProtocol>& document);
    // Removes the share folder with what is in it (launch); a link in its
    // place is removed itself, never followed.
    static void clean_share_folder();
    // The share folder, made private when missing; refused when a link or
    // another user's folder stands in its place.
    static plat::Result<QString> share_folder();
    // A file name of at most 80 characters from a note's title; "Note" when
    // nothing usable is left.
    static QString share_file_name(const QString& text);
    // "<base>.<ext>", else "<base> 2.<ext>", "<base> 3.<ext>", … inside `folder`.
    static QString unique_file_path(const QString& folder, const QString& base, const QString& extension);

    // Shows the picker for the written files at the anchor; the default offers
    // copying the files and showing them in the file manager (saying so when
    // the desktop opens nothing). Tests replace it.
    using Picker = std::function<void(const QList<QUrl>& files, plat::View& anchor, plat::Rect anchor_rect,
                                      VDLPickerEdge edge)>;
    static Picker& sharing_picker();
    static Picker default_picker();
    static std::size_t live_share_count();

    // The "Share As" menu: a disabled title item and one item per format.
    std::shared_ptr<plat::Menu> format_menu();
    // Pops the menu up at a point of the anchor (returns when it closed);
    // without a choice the share ends a second later.
    void show_format_menu(plat::Point location);
    void format_chosen(plat::UserInterfaceItem* item);

    // The open document exported, or none when the notes' files are.
    const std::shared_ptr<KLPBaseDocumentInfoProtocol>& document() const { return m_document; }
    const QList<std::shared_ptr<VDLNote>>& notes() const { return m_notes; }
    plat::Rect anchor_rect() const { return m_anchor_rect; }

    VDLShareFormat format = VDLShareFormat::markdown;
    bool started() const { return m_started; }
    QString file_title = QStringLiteral("Note");

private:
    VDLNoteShare() = default;

    void export_document();
    // The open document's export, once a dark editor shows the note light.
    void continue_export();
    // Gives a dark editor its colours back after the export.
    void end_light_export();
    void export_notes();
    void finish_export(const std::optional<QByteArray>& data);
    // A fresh subfolder of the share folder; none on failure (logged).
    std::optional<QString> make_share_subfolder();
    // Writes the data as a private file; the file's path, or none (logged).
    std::optional<QString> write_file(const QString& folder, const QString& base, const QByteArray& data);
    void show_sharing_picker(const QList<QUrl>& files);
    void end();

    std::shared_ptr<KLPBaseDocumentInfoProtocol> m_document;
    QList<std::shared_ptr<VDLNote>> m_notes;
    std::weak_ptr<plat::View> m_anchor;
    plat::Rect m_anchor_rect;
    VDLPickerEdge m_picker_edge = VDLPickerEdge::max_y;
    bool m_started = false;
    // The editor was made to show the note light for this export.
    bool m_forced_light = false;
};
