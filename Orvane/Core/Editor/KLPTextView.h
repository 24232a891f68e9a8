#pragma once

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/UI/Dragging.h"
#include "Platform/UI/TextView.h"

#include <QString>

#include <memory>
#include <vector>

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
    // Undoable replacement of `range` by `text`.
    void replace_final_attr(const plat::AttributedString& text, plat::Range range);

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

    // Pastes and drops: the pasting flag is set around every read of a
    // pasteboard; the dragging flag and the drop's information are kept from
    // its preparation until its conclusion.
    bool readSelectionFromPasteboard_type(plat::Pasteboard& pasteboard, const QString& type) override;
    bool prepareForDragOperation(plat::DraggingInfo& info) override;
    void concludeDragOperation(plat::DraggingInfo& info) override;
    // The drop being performed; null outside one.
    std::shared_ptr<plat::DraggingInfo> dragging_info() const { return m_dragging_info; }

private:
    std::shared_ptr<KLPTextView> self() const;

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
};
