#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Range.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace plat {
class AttributedString;
class Event;
class TextAttachment;
class UserInterfaceItem;
class ViewController;
} // namespace plat

class KLPBaseParagraphStyle;
class KLPBaseTextAttachmentProtocol;
class KLPDocumentControllerProtocol;
class KLPObject;
class KLPOrvaneEngineConfiguration;
class KLPOutlineObject;
struct KLPSuggestionObject;
class KLPTagObject;
class KLPTextViewProtocol;

// The framework reaches the application's controllers only through these
// protocols and only through weak references: a text view's
// content_controller leads to the content controller, whose
// document_controller_proxy leads to the document controller. A controller
// that is gone turns every request into a no-op. All calls come on the main
// thread. Senders are the menu item or control of a command, or nullptr.

// Every holder of a document controller reference.
class KLPMacDocumentControllerProxyProtocol {
public:
    virtual ~KLPMacDocumentControllerProxyProtocol() = default;
    // Held weakly.
    virtual std::shared_ptr<KLPDocumentControllerProtocol> document_controller_proxy() const = 0;
    virtual void setDocument_controller_proxy(const std::weak_ptr<KLPDocumentControllerProtocol>& proxy) = 0;
};

// The content controller's roles follow. Every content controller serves the
// proxy and holds the state of the edit (KLPContentViewControllerProtocol,
// what a text view leads to); the editor controller serves the others too, which
// callers reach with klp_role and treat as declined when it answers nullptr.

// How the editor draws the note.
class KLPContentAppearanceProtocol {
public:
    virtual ~KLPContentAppearanceProtocol() = default;

    // True when the editor draws the note dark: the forced value while one
    // is in effect, else the application's appearance.
    virtual bool content_dark_mode() const = 0;
    virtual void content_force_dark_mode(bool dark) = 0;
    virtual void content_unforce_dark_mode() = 0;
    virtual bool content_is_forced_dark_mode() const = 0;
    // After the view's appearance changed: redraw attachments, re-apply the theme.
    virtual void refresh_content_controller() = 0;
};

// Told by the document controller that the note's colour or theme changed:
// re-colour or re-style the text.
class KLPContentPreferenceProtocol {
public:
    virtual ~KLPContentPreferenceProtocol() = default;

    virtual void updated_doc_color_preference() = 0;
    virtual void updated_doc_theme_preference() = 0;
};

// Commands that need the application's interface, sent by the command
// dispatch and by drawing attachments.
class KLPContentCommandsProtocol {
public:
    virtual ~KLPContentCommandsProtocol() = default;

    virtual void content_document_stats(plat::UserInterfaceItem* sender) = 0;
    virtual void content_attach_panel_file(plat::UserInterfaceItem* sender) = 0;
    virtual void content_link(plat::UserInterfaceItem* sender) = 0;
    virtual void content_choose_color(plat::UserInterfaceItem* sender) = 0;
    virtual void content_choose_theme(plat::UserInterfaceItem* sender) = 0;
    virtual void content_elaborate_type(plat::UserInterfaceItem* sender) = 0;
    // From the Draw command (no range, no folder) or from a drawing attachment
    // (no sender, its range and the folder of its files).
    virtual void content_jot_draw(plat::UserInterfaceItem* sender,
                                  std::optional<plat::Range> attachment_range, const QString& base_dir) = 0;
};

// What the application's own classes ask of the editor.
class KLPContentRequestsProtocol {
public:
    virtual ~KLPContentRequestsProtocol() = default;

    virtual void
    content_presentViewControllerAsSheet(const std::shared_ptr<plat::ViewController>& controller) = 0;
    virtual void content_select_object(const std::shared_ptr<KLPObject>& object) = 0;
    virtual void content_did_move_object(const std::shared_ptr<KLPOutlineObject>& object,
                                         const std::shared_ptr<KLPOutlineObject>& after) = 0;
};

// Events of the text view, offered to the controller first.
class KLPContentEventsProtocol {
public:
    virtual ~KLPContentEventsProtocol() = default;

    // True lets the text view handle the event; false swallows it.
    virtual bool content_mouse_down(const plat::Event& event) = 0;
    virtual bool content_mouse_moved(const plat::Event& event) = 0;
    // True lets the new line be inserted.
    virtual bool controller_will_insert_newline(plat::UserInterfaceItem* sender) = 0;
    virtual void controller_did_insert_newline(plat::UserInterfaceItem* sender) = 0;
    virtual bool controller_will_insert_newline_ignoring_field_editor(plat::UserInterfaceItem* sender) = 0;
    virtual void controller_did_insert_newline_ignoring_field_editor(plat::UserInterfaceItem* sender) = 0;
    // Optional. True when the controller performed the find action itself.
    virtual bool content_perform_find_action(plat::UserInterfaceItem* sender) {
        (void)sender;
        return false;
    }
    // Optional. True when the controller handled the link command itself.
    virtual bool content_edit_link_command() { return false; }
    // Optional. True when the controller set the text view's cursor
    // rectangles itself; false leaves them to the view.
    virtual bool content_reset_cursor_rects() { return false; }
    // Optional. After the platform's cursor update.
    virtual void content_cursor_update(const plat::Event& event) { (void)event; }
};

// The editor's text view and its layout.
class KLPContentViewsProtocol {
public:
    virtual ~KLPContentViewsProtocol() = default;

    // The view whose content_controller is this controller, or nullptr.
    virtual std::shared_ptr<KLPTextViewProtocol> text_view() const = 0;
    virtual int text_container_y_inset() const = 0;
    virtual int text_container_x_min_inset() const = 0;
    // The application gives the editor a new text.
    virtual void assign_content_controller(const plat::AttributedString& text) = 0;
    virtual std::shared_ptr<KLPBaseTextAttachmentProtocol> double_clicked_attachment() const = 0;
    virtual void
    setDouble_clicked_attachment(const std::shared_ptr<KLPBaseTextAttachmentProtocol>& attachment) = 0;
};

// The popovers the editor shows over the text.
class KLPContentPopoversProtocol {
public:
    virtual ~KLPContentPopoversProtocol() = default;

    // While the insertion point lies inside a tag being typed. May come from
    // inside a text-storage edit: show the window later, on the main queue.
    virtual void update_suggestion_window(const std::shared_ptr<KLPTagObject>& tag,
                                          plat::Range tag_range) = 0;
    virtual void hide_suggestion_window() = 0;
    // A sticky note was inserted; `frame` is in view coordinates.
    virtual void show_note_attachment(const std::shared_ptr<plat::TextAttachment>& attachment,
                                      plat::Rect frame) = 0;
};

// A content controller: the editor controller, and the controllers that edit
// notes without a window. Each holds the state of the edit in progress: the
// passes over one edit, and what the Markdown pass and the tag check keep
// between edits. Plain fields of the implementer, read and written by the
// framework, which relies only on reading back what it last wrote.
class KLPContentViewControllerProtocol : public KLPMacDocumentControllerProxyProtocol {
public:
    // The passes over one edit.
    // While true, the text-did-change hook does nothing.
    virtual bool during_action() const = 0;
    virtual void setDuring_action(bool value) = 0;
    // While true, a nested text-did-change does nothing.
    virtual bool text_processing() const = 0;
    virtual void setText_processing(bool value) = 0;
    virtual bool is_scrolling_to_heading() const = 0;
    virtual void setIs_scrolling_to_heading(bool value) = 0;
    // While true, ordered lists are not renumbered.
    virtual bool is_working_on_list_tab() const = 0;
    virtual void setIs_working_on_list_tab(bool value) = 0;
    // The last edit the text storage processed.
    virtual unsigned content_editedMask() const = 0;
    virtual void setContent_editedMask(unsigned mask) = 0;
    virtual plat::Range content_editedRange() const = 0;
    virtual void setContent_editedRange(plat::Range range) = 0;
    virtual plat::Index content_delta() const = 0;
    virtual void setContent_delta(plat::Index delta) = 0;
    // The list style a new line continues, between the list step before a
    // new line and the processing after it.
    virtual std::shared_ptr<KLPBaseParagraphStyle> current_new_line_paragraph_style() const = 0;
    virtual void setCurrent_new_line_paragraph_style(const std::shared_ptr<KLPBaseParagraphStyle>& style) = 0;

    // Between edits.
    // Counters, not flags: each pass that honours one decreases it by one.
    virtual int avoid_markdown_parsing() const = 0;
    virtual void setAvoid_markdown_parsing(int value) = 0;
    virtual int avoid_markdown_undo() const = 0;
    virtual void setAvoid_markdown_undo(int value) = 0;
    virtual std::shared_ptr<KLPOrvaneEngineConfiguration> orvane_configuration() const = 0;
    virtual void
    setOrvane_configuration(const std::shared_ptr<KLPOrvaneEngineConfiguration>& configuration) = 0;
    // While set, the Markdown pass leaves the edited line alone.
    virtual std::shared_ptr<KLPTagObject> current_editing_tag_object() const = 0;
    virtual void setCurrent_editing_tag_object(const std::shared_ptr<KLPTagObject>& tag) = 0;
    virtual std::shared_ptr<KLPOutlineObject> current_editing_heading_object() const = 0;
    virtual void setCurrent_editing_heading_object(const std::shared_ptr<KLPOutlineObject>& heading) = 0;
    virtual plat::Range current_tag_suggestion_range() const = 0;
    virtual void setCurrent_tag_suggestion_range(plat::Range range) = 0;
};

// What the editor controller answers to the application's editing views;
// not called by the framework.
class KLPContentViewControllerEditingProtocol {
public:
    virtual ~KLPContentViewControllerEditingProtocol() = default;
    virtual void content_controller_text_did_change() = 0;
    // The completions of the tag being typed ("#" included) that the pane
    // knows; none lets the editor use the note's own tags, while an empty
    // list means that nothing completes it.
    virtual std::optional<QList<std::shared_ptr<KLPSuggestionObject>>>
    alternative_suggestion_objects(const QString& text) = 0;
    // Optional.
    virtual void content_tag_clicked(const QString& name) { (void)name; }
};
