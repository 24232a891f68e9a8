#pragma once

#include "Orvane/Core/Attachments/KLPNoteViewController.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Views/KLPDocViewController.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Cursor.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/TextView.h"
#include "Vardelle/Editor/KLPSuggestionWindowControllerProtocol.h"

#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KLPTextView;
class KLPDocument;
class KLPDocumentStatsPopover;
class KLPSuggestionWindowController;

namespace plat {
class Document;
class FileWrapper;
class Menu;
class MenuItem;
class ScrollView;
class TextField;
class View;
} // namespace plat

// The editor of one note: the text view with its scroll view, kept at a
// readable width, and the controller every edit, click and cursor question
// of that text view reaches first. It is the view's delegate, its storage's
// delegate and its content controller at once; the formatting itself is the
// framework's editing helpers', the controller keeps the bookkeeping they
// read and write and calls them in a fixed order.
//
// Made with std::make_shared; its view loads on first use (then the text
// system is built). Main thread only.
class KLPContentViewController : public KLPDocViewController,
                                 public KLPContentViewControllerProtocol,
                                 public KLPContentAppearanceProtocol,
                                 public KLPContentPreferenceProtocol,
                                 public KLPContentCommandsProtocol,
                                 public KLPContentRequestsProtocol,
                                 public KLPContentEventsProtocol,
                                 public KLPContentViewsProtocol,
                                 public KLPContentPopoversProtocol,
                                 public plat::TextViewDelegate,
                                 public plat::TextStorageDelegate,
                                 public plat::PopoverDelegate,
                                 public KLPSuggestionWindowControllerProtocol,
                                 public KLPNoteViewControllerProtocol {
public:
    static constexpr double largest_text_width = 620;
    static constexpr double smallest_text_width = 120;
    static constexpr double smallest_text_view_height = 80;
    // Orthography, spelling, grammar, dates, addresses, links, quotes,
    // replacements, corrections, phone numbers and transit information.
    static constexpr std::uint64_t automatic_checking_types = 7039;

    KLPContentViewController();
    ~KLPContentViewController() override;
    QString class_name() const override { return QStringLiteral("KLPContentViewController"); }

    // MARK: Life cycle and set-up
    void load_controller_interface() override;
    void create_textview();
    // Makes the tag suggestion window on the next turn of the main queue.
    void create_suggestion_window();
    void viewDidAppear() override;

    // MARK: Layout and scrolling
    void textViewFrameDidChange();
    void scrollViewBoundsDidChange();
    plat::Range get_viewable_range(KLPTextView& text_view) const;

    // MARK: Appearance and preferences
    void viewDidChangeEffectiveAppearance() override;
    void styles_changed_noty();
    // `key` is the object of "settings_changed": the changed preference.
    void settings_changed_noty(const QString& key);
    void text_view_automatic_detection(KLPTextView& text_view);

    // MARK: Content and focus
    std::shared_ptr<KLPTextView> my_textview() const { return m_textview; }
    std::shared_ptr<plat::ScrollView> my_scrollview() const { return m_scrollview; }
    void focus_controller(std::function<void()> completion);
    void focus_controller_now();
    std::shared_ptr<plat::Document> klp_doc() const;
    bool is_detached() const;
    void mouseDown(const plat::Event& e) override;
    void setContent_editing_delegate(const std::weak_ptr<KLPContentViewControllerEditingProtocol>& delegate) {
        m_content_editing_delegate = delegate;
    }
    std::shared_ptr<KLPContentViewControllerEditingProtocol> content_editing_delegate() const {
        return m_content_editing_delegate.lock();
    }

    // MARK: Commands
    // The catalogue's command of the sender, run on the text view.
    void klp_action(plat::UserInterfaceItem* sender);
    bool validateUserInterfaceItem(plat::UserInterfaceItem& item) override;
    // While the note's lock cover lies over it: the text view neither edits
    // nor selects (its selection is put aside and given back afterwards),
    // never takes the focus, and the editor performs and enables no command.
    void setContent_covered(bool covered);
    bool content_covered() const { return m_content_covered; }
    // While the note's file is locked: the text view takes no edits (it
    // still selects and copies), a notice above the text says so and how to
    // unlock, and each refused key beeps. Independent of the cover.
    void setContent_read_only(bool read_only);
    bool content_read_only() const { return m_content_read_only; }
    // The notice of a locked file; null while the file is not locked.
    const std::shared_ptr<plat::TextField>& read_only_notice() const { return m_read_only_notice; }
    static QString read_only_notice_text();
    // Typed characters the read-only text view passed on arrive here.
    void keyDown(const plat::Event& e) override;
    bool performAction(const QString& action, plat::UserInterfaceItem* sender) override;

    // MARK: Checked checkbox rows
    plat::Color checked_row_color() const;
    void apply_checked_row_color(const plat::Color& color, plat::Range paragraph, plat::TextStorage& storage,
                                 plat::LayoutManager& layout_manager);
    void refresh_checked_rows(plat::Range range);
    void refresh_all_checked_rows();
    void refresh_checked_rows_after_edit(plat::Range range);

    // MARK: Links
    void refresh_link_icons(plat::Range range);
    void refresh_link_icons_after_edit(plat::Range range);
    plat::Index link_icon_index_for_event(const plat::Event& event);
    void content_edit_link_at_index(plat::Index index);
    void edit_link_menu_action(plat::MenuItem& item);
    std::shared_ptr<plat::Popover> link_popover() const { return m_link_popover; }
    bool is_showing_document_stats() const;

    // MARK: Pointer, cursor rectangles and attachments
    // The tag under the pointer; {NotFound, 0} when none.
    plat::Range tag_range_for_event(const plat::Event& event, QString* name = nullptr);
    // The sticky note's popover saved: the note keeps the text, the editing
    // road runs (the note is saved) and the popover closes.
    void did_change_note(const std::shared_ptr<plat::TextAttachment>& attachment,
                         const std::shared_ptr<plat::AttributedString>& content) override;
    // The open sticky-note popover, if any (at most one).
    const std::shared_ptr<plat::Popover>& my_popover_note() const { return m_my_popover_note; }
    // Window coordinates; none leaves the cursor to whichever view owns it.
    std::optional<plat::Cursor> content_cursor_at_point(plat::Point point);
    void enumerate_cursor_regions(plat::Range range,
                                  const std::function<void(bool hand, plat::Rect rect)>& block);
    std::vector<std::shared_ptr<plat::View>> overlay_views() const;
    bool is_point_over_overlay(plat::Point window_point) const;
    // Where the file for an attachment's contents is written: a folder of
    // this note's own inside the private temporary folder.
    QString attachment_contents_folder();
    // Writes the wrapper into `folder` under its name reduced to one path
    // component; empty when that fails or would leave the folder.
    static QString write_attachment_contents(const plat::FileWrapper& wrapper, const QString& folder);

    // MARK: Outline sections and search marks
    // The section of a heading: from its first character to the next
    // heading of any level or the end; the whole text for a heading that is
    // not in it, the empty range at 0 for none.
    plat::Range get_outline_range(const std::shared_ptr<KLPOutlineObject>& object) const;
    // Marks every match of `search` (ignoring case) and puts the caret at
    // the first; an empty search only removes the old marks.
    void activate_search(const QString& search);
    void clean_search(plat::UserInterfaceItem* sender = nullptr);

    // MARK: KLPContentViewControllerProtocol
    std::shared_ptr<KLPDocumentControllerProtocol> document_controller_proxy() const override {
        return KLPDocViewController::document_controller_proxy();
    }
    void setDocument_controller_proxy(const std::weak_ptr<KLPDocumentControllerProtocol>& proxy) override {
        KLPDocViewController::setDocument_controller_proxy(proxy);
    }
    bool content_dark_mode() const override;
    void content_force_dark_mode(bool dark) override { m_force_dark_mode = dark; }
    void content_unforce_dark_mode() override { m_force_dark_mode.reset(); }
    bool content_is_forced_dark_mode() const override { return m_force_dark_mode.has_value(); }
    void updated_doc_color_preference() override;
    void updated_doc_theme_preference() override;
    void refresh_content_controller() override;

    void content_document_stats(plat::UserInterfaceItem* sender) override;
    void content_attach_panel_file(plat::UserInterfaceItem* sender) override;
    void content_link(plat::UserInterfaceItem* sender) override;
    void content_choose_color(plat::UserInterfaceItem*) override {}
    void content_choose_theme(plat::UserInterfaceItem*) override {}
    void content_elaborate_type(plat::UserInterfaceItem*) override {}
    void content_jot_draw(plat::UserInterfaceItem*, std::optional<plat::Range>, const QString&) override {}
    void
    content_presentViewControllerAsSheet(const std::shared_ptr<plat::ViewController>& controller) override;
    // Outline sections and search marks (KLPContentViewControllerOutline.cpp).
    void content_select_object(const std::shared_ptr<KLPObject>& object) override;
    void content_did_move_object(const std::shared_ptr<KLPOutlineObject>& object,
                                 const std::shared_ptr<KLPOutlineObject>& after) override;

    bool content_mouse_down(const plat::Event& event) override;
    bool content_mouse_moved(const plat::Event& event) override;
    bool controller_will_insert_newline(plat::UserInterfaceItem* sender) override;
    void controller_did_insert_newline(plat::UserInterfaceItem* sender) override;
    bool controller_will_insert_newline_ignoring_field_editor(plat::UserInterfaceItem* sender) override;
    void controller_did_insert_newline_ignoring_field_editor(plat::UserInterfaceItem* sender) override;
    bool content_perform_find_action(plat::UserInterfaceItem* sender) override;
    bool content_edit_link_command() override;
    bool content_reset_cursor_rects() override;
    void content_cursor_update(const plat::Event& event) override;

    std::shared_ptr<KLPTextViewProtocol> text_view() const override;
    int text_container_y_inset() const override { return 20; }
    int text_container_x_min_inset() const override { return 50; }
    // Both act on the next turn of the main queue, so that a burst of
    // keystrokes ends in the state of the last request.
    void update_suggestion_window(const std::shared_ptr<KLPTagObject>& tag, plat::Range tag_range) override;
    void hide_suggestion_window() override;
    void show_note_attachment(const std::shared_ptr<plat::TextAttachment>& attachment,
                              plat::Rect frame) override;
    void assign_content_controller(const plat::AttributedString& text) override;
    std::shared_ptr<KLPBaseTextAttachmentProtocol> double_clicked_attachment() const override {
        return m_double_clicked_attachment;
    }
    void
    setDouble_clicked_attachment(const std::shared_ptr<KLPBaseTextAttachmentProtocol>& attachment) override {
        m_double_clicked_attachment = attachment;
    }

    bool during_action() const override { return m_during_action; }
    void setDuring_action(bool value) override { m_during_action = value; }
    bool text_processing() const override { return m_text_processing; }
    void setText_processing(bool value) override { m_text_processing = value; }
    bool is_scrolling_to_heading() const override { return m_is_scrolling_to_heading; }
    void setIs_scrolling_to_heading(bool value) override { m_is_scrolling_to_heading = value; }
    bool is_working_on_list_tab() const override { return m_is_working_on_list_tab; }
    void setIs_working_on_list_tab(bool value) override { m_is_working_on_list_tab = value; }
    unsigned content_editedMask() const override { return m_content_editedMask; }
    void setContent_editedMask(unsigned mask) override { m_content_editedMask = mask; }
    plat::Range content_editedRange() const override { return m_content_editedRange; }
    void setContent_editedRange(plat::Range range) override { m_content_editedRange = range; }
    plat::Index content_delta() const override { return m_content_delta; }
    void setContent_delta(plat::Index delta) override { m_content_delta = delta; }
    std::shared_ptr<KLPBaseParagraphStyle> current_new_line_paragraph_style() const override {
        return m_current_new_line_paragraph_style;
    }
    void setCurrent_new_line_paragraph_style(const std::shared_ptr<KLPBaseParagraphStyle>& style) override {
        m_current_new_line_paragraph_style = style;
    }
    int avoid_markdown_parsing() const override { return m_avoid_markdown_parsing; }
    void setAvoid_markdown_parsing(int value) override { m_avoid_markdown_parsing = value; }
    int avoid_markdown_undo() const override { return m_avoid_markdown_undo; }
    void setAvoid_markdown_undo(int value) override { m_avoid_markdown_undo = value; }
    std::shared_ptr<KLPOrvaneEngineConfiguration> orvane_configuration() const override {
        return m_orvane_configuration;
    }
    void setOrvane_configuration(const std::shared_ptr<KLPOrvaneEngineConfiguration>& configuration) override;
    std::shared_ptr<KLPTagObject> current_editing_tag_object() const override {
        return m_current_editing_tag_object;
    }
    void setCurrent_editing_tag_object(const std::shared_ptr<KLPTagObject>& tag) override {
        m_current_editing_tag_object = tag;
    }
    std::shared_ptr<KLPOutlineObject> current_editing_heading_object() const override {
        return m_current_editing_heading_object;
    }
    void setCurrent_editing_heading_object(const std::shared_ptr<KLPOutlineObject>& heading) override {
        m_current_editing_heading_object = heading;
    }
    plat::Range current_tag_suggestion_range() const override { return m_current_tag_suggestion_range; }
    void setCurrent_tag_suggestion_range(plat::Range range) override {
        m_current_tag_suggestion_range = range;
    }

    // MARK: Tag suggestions
    std::shared_ptr<KLPSuggestionWindowController> suggestion_controller() const {
        return m_suggestion_controller;
    }
    // Closes the suggestion window now; the editor pane calls it when it
    // leaves the note.
    void hide_suggestion_window_direct();
    // The suggestion window's choice: replaces the tag being typed by the
    // chosen one, on the next turn of the main queue.
    void suggestion_selected_tag(const std::shared_ptr<KLPTagObject>& tag) override;

    // MARK: Text view delegate
    // While the suggestion window shows, it sees every key command first.
    bool textView_doCommandBySelector(plat::TextView& textView, const QString& selector) override;
    bool textView_shouldChangeTextInRange(plat::TextView& textView, plat::Range affectedRange,
                                          const QString& replacementString) override;
    void textDidChange(plat::TextView& textView) override;
    bool textView_clickedOnLink(plat::TextView& textView, const plat::Value& link,
                                plat::Index characterIndex) override;
    std::shared_ptr<plat::Menu> textView_menu(plat::TextView& textView, std::shared_ptr<plat::Menu> menu,
                                              const plat::Event& event, plat::Index characterIndex) override;
    std::shared_ptr<plat::UndoManager> undoManagerForTextView(plat::TextView& textView) override;
    plat::ValueMap textView_willCheckTextInRange(plat::TextView& textView, plat::Range range,
                                                 const plat::ValueMap& options,
                                                 plat::TextCheckingTypes types) override;
    std::vector<plat::TextCheckingResult>
    textView_didCheckTextInRange(plat::TextView& textView, plat::Range range, plat::TextCheckingTypes types,
                                 const plat::ValueMap& options, std::vector<plat::TextCheckingResult> results,
                                 const QString& orthography, plat::Index wordCount) override;
    QUrl textView_URLForContentsOfTextAttachment(plat::TextView& textView, plat::TextAttachment& attachment,
                                                 plat::Index characterIndex) override;

    // MARK: Text storage delegate
    void textStorage_willProcessEditing(plat::TextStorage& storage, unsigned editedMask,
                                        plat::Range editedRange, plat::Index delta) override;
    void textStorage_didProcessEditing(plat::TextStorage& storage, unsigned editedMask,
                                       plat::Range editedRange, plat::Index delta) override;

    // Whether a question to the user is open inside the change check; while
    // it is, every other change is refused.
    bool is_asking_before_change() const { return m_asking_before_change; }

private:
    std::shared_ptr<KLPContentViewController> self();
    std::weak_ptr<KLPContentViewController> weak_self();
    void update_suggestion_window_now(const std::shared_ptr<KLPTagObject>& tag, plat::Range tag_range);
    void replace_tag_with_suggestion(const std::shared_ptr<KLPTagObject>& tag);
    void toggle_checkbox(const std::shared_ptr<plat::TextAttachment>& checkbox, plat::Range range);
    // Shows or takes away the locked file's notice, the text below it.
    void update_read_only_notice();
    // A key that would edit a locked note: refused where the user sees it.
    bool refuses_edit_while_read_only();

    std::shared_ptr<plat::ScrollView> m_scrollview;
    std::shared_ptr<KLPTextView> m_textview;
    std::shared_ptr<plat::TextField> m_read_only_notice;
    bool m_during_action = false;
    bool m_content_covered = false;
    bool m_content_read_only = false;
    bool m_editable_before_cover = true;
    plat::Range m_selection_before_cover{0, 0};
    bool m_text_processing = false;
    bool m_is_scrolling_to_heading = false;
    bool m_is_working_on_list_tab = false;
    bool m_checked_rows_refresh_pending = false;
    plat::Range m_checked_rows_pending_range{0, 0};
    std::int64_t m_checked_rows_pending_count = 0;
    bool m_link_icons_refresh_pending = false;
    bool m_link_icons_updating = false;
    plat::Range m_link_icons_pending_range{0, 0};
    std::shared_ptr<KLPBaseTextAttachmentProtocol> m_double_clicked_attachment;
    int m_avoid_markdown_parsing = 0;
    int m_avoid_markdown_undo = 0;
    std::shared_ptr<KLPTagObject> m_current_editing_tag_object;
    std::shared_ptr<KLPOutlineObject> m_current_editing_heading_object;
    std::shared_ptr<KLPBaseParagraphStyle> m_current_new_line_paragraph_style;
    unsigned m_content_editedMask = 0;
    plat::Range m_content_editedRange{0, 0};
    plat::Index m_content_delta = 0;
    std::shared_ptr<KLPOrvaneEngineConfiguration> m_orvane_configuration;
    std::weak_ptr<KLPContentViewControllerEditingProtocol> m_content_editing_delegate;
    std::unique_ptr<KLPDocumentStatsPopover> m_my_popover_document_stats;
    std::shared_ptr<plat::Popover> m_my_popover_note;
    std::shared_ptr<plat::Popover> m_link_popover;
    std::optional<bool> m_force_dark_mode;
    plat::Range m_current_tag_suggestion_range{0, 0};
    bool m_asking_before_change = false;
    QString m_attachment_folder;
    std::shared_ptr<KLPSuggestionWindowController> m_suggestion_controller;
};
