#pragma once

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/UI/Dragging.h"
#include "Platform/UI/TextView.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace plat {
class Image;
struct RichTextReadOptions;
struct TextList;
} // namespace plat

class KLPUndoManager;
class KLPLayoutManager;
class KLPTextContainer;

// The text view every note is edited in: the platform's text view answering
// the formatting engine's protocol, so that the same helpers that format a
// headless storage format what the user types. The content controller (the
// application's editor controller, held weakly) decides on mouse, new-line,
// find and link-key events; the view only asks.
//
// Make it with KLPTextView::make, which builds the editor's text system
// (storage, KLPLayoutManager, KLPTextContainer) and binds the layout manager
// back to the view. Main thread only.
class KLPTextView : public plat::TextView, public KLPTextViewProtocol {
public:
    static std::shared_ptr<KLPTextView> make(plat::Rect frame = {});
    KLPTextView(plat::Rect frame, std::shared_ptr<KLPTextContainer> container);
    ~KLPTextView() override;
    QString class_name() const override { return QStringLiteral("KLPTextView"); }

    // --- KLPTextViewProtocol
    QString klp_guid() override;
    bool klp_dark_mode() const override;
    std::optional<plat::Color> klp_attachment_color_dark_mode() const override;
    std::shared_ptr<plat::TextStorage> klp_textStorage() const override;
    std::shared_ptr<plat::TextContainer> klp_textContainer() const override;
    std::shared_ptr<KLPLayoutManager> klp_layoutManager() const override;
    void klp_invalidate_display_for_character_range(plat::Range range) override;
    std::shared_ptr<plat::UndoManager> klp_undo_manager() const override;
    QString klp_string() const override;
    void klp_begin_editing() override;
    void klp_end_editing() override;
    bool klp_shouldChangeTextInRange(plat::Range range, const QString& replacementString) override;
    plat::Range klp_selected_range() const override;
    void klp_set_selected_range(plat::Range range) override;
    void klp_insert_text(const QString& text) override;
    void klp_save_typing_attributes() override;
    void klp_restore_typing_attributes() override;
    void klp_reset_typing_attributes() override;
    void klp_reset_attributes(plat::Range range) override;
    void klp_set_typing_attributes(const plat::ValueMap& attributes) override;
    plat::ValueMap klp_typing_attributes() const override;
    bool klp_is_dragging() const override { return m_dragging; }
    bool klp_is_inserting_new_line() const override { return m_inserting_new_line; }
    bool klp_is_inserting_text() const override { return m_inserting_text; }
    bool klp_is_pasting() const override { return m_pasting; }
    plat::Range klp_full_range() const override;
    void klp_print_all_attributes() const override;
    void klp_print_selected_attributes() const override;
    plat::Range klp_cap_range(plat::Range range) const override;
    plat::Range klp_selected_content() const override;
    plat::Range klp_selected_line_range() const override;
    void klp_select_end_of_line_before_new_line(plat::Range range) override;
    void klp_setLinkTextAttributes(const plat::ValueMap& attributes) override;
    void klp_didChangeText() override;
    std::optional<plat::Color> klp_color_preference() const override;
    std::optional<plat::Color> klp_link_color_preference() const override;
    bool klp_can_attach_file() const override { return true; }
    std::shared_ptr<KLPTextView> klp_text_view() const override;
    std::shared_ptr<plat::TextView> klp_ns_text_view() const override;
    std::shared_ptr<plat::ScrollView> klp_scroll_view() const override;
    double klp_top_inset() const override;
    plat::Point klp_textContainerOrigin() const override;
    std::shared_ptr<KLPAttachmentInfo> attachment_info_for_event(const plat::Event& event) const override;
    plat::Rect klp_bounds() const override;
    plat::ValueMap saved_typing_attributes() const override { return m_saved_typing_attributes; }
    void setSaved_typing_attributes(const plat::ValueMap& attributes) override {
        m_saved_typing_attributes = attributes;
    }
    plat::ValueMap original_typing_attributes() const override { return m_original_typing_attributes; }
    void setOriginal_typing_attributes(const plat::ValueMap& attributes) override {
        m_original_typing_attributes = attributes;
    }
    std::shared_ptr<KLPContentViewControllerProtocol> content_controller() const override {
        return m_content_controller.lock();
    }
    void setContent_controller(const std::weak_ptr<KLPContentViewControllerProtocol>& controller) override {
        m_content_controller = controller;
    }

    // --- what the editor controller calls besides the protocol
    // The area over which the editor shows the text cursor: the container's
    // width, from its origin down to the end of the laid-out text.
    plat::Rect klp_text_cursor_rect();
    void klp_invalidate_cursor_rects();
    // Undoable replacement of `range` by `text`; a background stays only
    // with `keep_inline_code` (text formatted by the editor itself).
    void replace_final_attr(const plat::AttributedString& text, plat::Range range,
                            bool keep_inline_code = false);
    // The visible subviews that show view-drawn attachments, in subview order.
    std::vector<std::shared_ptr<plat::View>> klp_attachment_views() const;
    // The first attachment view at or above `view`, below this view; null
    // for this view itself, for null, or when there is none.
    std::shared_ptr<plat::View> klp_attachment_view_containing(plat::View* view) const;

    // --- the preview of the attachment the user double-clicked (the
    // application's preview panel asks these as its data source)
    bool acceptsPreviewPanelControl() const { return true; }
    int numberOfPreviewItemsInPreviewPanel() const { return 1; }
    // A file holding the double-clicked attachment's contents (written to
    // the private temporary folder); empty when there is none.
    QUrl previewPanel_previewItemAtIndex(int index) const;

    // --- platform overrides
    std::shared_ptr<plat::UndoManager> undoManager() override;
    void insertNewline(plat::UserInterfaceItem* sender) override;
    void insertNewlineIgnoringFieldEditor(plat::UserInterfaceItem* sender) override;
    void insertText(const QString& text, plat::Range replacementRange = plat::Range()) override;
    void mouseDown(const plat::Event& e) override;
    void mouseMoved(const plat::Event& e) override;
    void cursorUpdate(const plat::Event& e) override;
    void resetCursorRects() override;
    bool performKeyEquivalent(const plat::Event& e) override;
    void performFindPanelAction(plat::UserInterfaceItem* sender) override;
    void performTextFinderAction(plat::UserInterfaceItem* sender) override;
    bool validateUserInterfaceItem(plat::UserInterfaceItem& item) override;
    // True when the content controller handled the find action.
    bool content_find_action(plat::UserInterfaceItem* sender);

    void viewDidMoveToWindow() override;
    void viewDidChangeFrameSize(plat::Size old_size) override;
    // Rebuilds the view's one tracking area (pointer moves, in the key
    // window, over the visible rectangle).
    void updateTrackingAreas() override;
    std::shared_ptr<plat::TrackingArea> trackingArea() const { return m_tracking_area; }
    // Attachment views are not offered to assistive technology one by one.
    std::vector<std::shared_ptr<plat::View>> accessibilityChildren() const override { return {}; }
    std::vector<std::shared_ptr<plat::View>> accessibilitySelectedChildren() const override { return {}; }

    // Pastes and drops (KLPTextViewPasteboard.cpp): the pasting flag is set
    // around every read of a pasteboard; the dragging flag and the drop's
    // information are kept from its preparation until its conclusion.
    QStringList writablePasteboardTypes() const override;
    QStringList readablePasteboardTypes() const override;
    bool writeSelectionToPasteboard_type(plat::Pasteboard& pasteboard, const QString& type) override;
    bool readSelectionFromPasteboard_type(plat::Pasteboard& pasteboard, const QString& type) override;
    bool prepareForDragOperation(plat::DraggingInfo& info) override;
    void concludeDragOperation(plat::DraggingInfo& info) override;
    // The drop being performed; null outside one.
    std::shared_ptr<plat::DraggingInfo> dragging_info() const { return m_dragging_info; }
    // The picture of a dragged view-drawn attachment: its view drawn into a
    // bitmap. `origin`, when given, moves by half the picture's size (x
    // left, y down), which centres the picture on the pointer. Nothing when
    // the event is over no such attachment.
    std::optional<plat::Image> dragImageForSelectionWithEvent(const plat::Event& event,
                                                              plat::Point* origin) override;

    // The conversions of pasted data, usable without a view.
    // Whether a plain text reads as Markdown (block marks at a line start,
    // or bold, italic or inline code within one line).
    static bool klp_looks_like_markdown(const QString& string);
    // "- [X] task" lines become "[x] task" (the indent stays).
    static QString klp_normalize_markdown_tasks(const QString& string);
    // Equal after line ends, separators and no-break spaces are unified and
    // both ends are trimmed.
    static bool klp_same_plain_text(const QString& string, const QString& other);
    static unsigned klp_list_type_for_text_list(const std::optional<plat::TextList>& list);
    static QString klp_strip_text_list_marker(const QString& string);
    static const QStringList& klp_image_return_types();

    // Pasted image data of `type` (JPEG, PNG, PDF) as an attachment; nothing
    // for another type or without data.
    std::optional<plat::AttributedString> attributed_string_for_pasteboard_image(plat::Pasteboard& pasteboard,
                                                                                 const QString& type);
    // A plain-text paste that reads as Markdown, formatted; nothing when the
    // pasteboard holds richer data or the text is no Markdown.
    std::optional<plat::AttributedString> attributed_string_for_markdown_paste(plat::Pasteboard& pasteboard);
    // Rich text as a note's text: list paragraphs become Markdown list
    // lines, large bold paragraphs headings, the rest stays as it is (less
    // its paragraph styles when `strip_paragraph_styles`).
    plat::AttributedString klp_convert_rich_paste(const plat::AttributedString& text,
                                                  bool strip_paragraph_styles);
    // 10, 11 or 12 for a heading-sized bold font, 0 below.
    unsigned klp_heading_type_for_font_size(double point_size) const;

private:
    std::shared_ptr<KLPTextView> self() const;
    bool readPasteboard(plat::Pasteboard& pasteboard, const QString& type);
    bool readCustomPasteboard(plat::Pasteboard& pasteboard);
    plat::MutableAttributedString attachmentsForPaths(const QStringList& paths, const char* failure);
    plat::MutableAttributedString promisedFiles();
    bool readTiff(plat::Pasteboard& pasteboard);
    plat::RichTextReadOptions richTextOptions() const;
    // `own_formatting`: the editor's own copy or parsed Markdown, whose
    // backgrounds mark inline code.
    void insertPasted(const plat::AttributedString& text, bool own_formatting = false);

    bool m_dragging = false;
    bool m_inserting_text = false;
    bool m_inserting_new_line = false;
    bool m_pasting = false;
    plat::ValueMap m_saved_typing_attributes;
    std::weak_ptr<KLPContentViewControllerProtocol> m_content_controller;
    plat::ValueMap m_original_typing_attributes;
    std::shared_ptr<plat::DraggingInfo> m_dragging_info;
    std::shared_ptr<KLPUndoManager> m_undo_manager;
    QString m_guid;
    std::shared_ptr<KLPLayoutManager> m_layout_manager;
    std::shared_ptr<plat::TrackingArea> m_tracking_area;
};
