#pragma once

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"

#include <mutex>

// A text view without a window over a bare text storage, with which the
// Markdown engine formats text that no editor shows. It answers every
// interface question with nothing, false or an empty range; its editing
// brackets, selection and typing-attribute setters do nothing, and it always
// allows a change, so formatting changes the storage directly and never
// touches selection, undo or typing state.
//
// The creator sets the storage and the body attributes (typing and original
// typing attributes), runs the formatting, and takes the storage back.
class KLPMarkdownDummyTextView : public KLPTextViewProtocol {
public:
    KLPMarkdownDummyTextView();
    ~KLPMarkdownDummyTextView() override;

    std::shared_ptr<plat::TextStorage> storage() const;
    void setStorage(std::shared_ptr<plat::TextStorage> storage);
    plat::ValueMap typing_attributes() const;
    void setTyping_attributes(const plat::ValueMap& attributes);

    QString klp_guid() override { return {}; }
    bool klp_dark_mode() const override { return false; }
    std::optional<plat::Color> klp_attachment_color_dark_mode() const override { return std::nullopt; }
    std::shared_ptr<plat::TextStorage> klp_textStorage() const override { return storage(); }
    std::shared_ptr<plat::TextContainer> klp_textContainer() const override { return nullptr; }
    std::shared_ptr<KLPLayoutManager> klp_layoutManager() const override { return nullptr; }
    void klp_invalidate_display_for_character_range(plat::Range) override {}
    std::shared_ptr<plat::UndoManager> klp_undo_manager() const override { return nullptr; }
    QString klp_string() const override;
    void klp_begin_editing() override {}
    void klp_end_editing() override {}
    bool klp_shouldChangeTextInRange(plat::Range, const QString&) override { return true; }
    plat::Range klp_selected_range() const override { return {0, 0}; }
    void klp_set_selected_range(plat::Range) override {}
    void klp_insert_text(const QString&) override {}
    void klp_save_typing_attributes() override {}
    void klp_restore_typing_attributes() override {}
    void klp_reset_typing_attributes() override {}
    void klp_reset_attributes(plat::Range) override {}
    void klp_set_typing_attributes(const plat::ValueMap&) override {}
    plat::ValueMap klp_typing_attributes() const override { return typing_attributes(); }
    bool klp_is_dragging() const override { return false; }
    bool klp_is_inserting_new_line() const override { return false; }
    bool klp_is_inserting_text() const override { return false; }
    bool klp_is_pasting() const override { return false; }
    plat::Range klp_full_range() const override;
    void klp_print_all_attributes() const override {}
    void klp_print_selected_attributes() const override {}
    plat::Range klp_cap_range(plat::Range range) const override;
    plat::Range klp_selected_content() const override { return {0, 0}; }
    plat::Range klp_selected_line_range() const override { return {0, 0}; }
    void klp_select_end_of_line_before_new_line(plat::Range) override {}
    void klp_setLinkTextAttributes(const plat::ValueMap&) override {}
    void klp_didChangeText() override {}
    std::optional<plat::Color> klp_color_preference() const override { return std::nullopt; }
    std::optional<plat::Color> klp_link_color_preference() const override { return std::nullopt; }
    bool klp_can_attach_file() const override { return false; }
    std::shared_ptr<KLPTextView> klp_text_view() const override { return nullptr; }
    std::shared_ptr<plat::TextView> klp_ns_text_view() const override { return nullptr; }
    std::shared_ptr<plat::ScrollView> klp_scroll_view() const override { return nullptr; }
    double klp_top_inset() const override { return 0; }
    plat::Point klp_textContainerOrigin() const override { return {}; }
    std::shared_ptr<KLPAttachmentInfo> attachment_info_for_event(const plat::Event&) const override {
        return nullptr;
    }
    plat::Rect klp_bounds() const override { return {}; }

    plat::ValueMap saved_typing_attributes() const override;
    void setSaved_typing_attributes(const plat::ValueMap& attributes) override;
    plat::ValueMap original_typing_attributes() const override;
    void setOriginal_typing_attributes(const plat::ValueMap& attributes) override;
    std::shared_ptr<KLPContentViewControllerProtocol> content_controller() const override;
    void setContent_controller(const std::weak_ptr<KLPContentViewControllerProtocol>& controller) override;

private:
    // Each property is read and written whole from any thread.
    mutable std::mutex m_mutex;
    std::weak_ptr<KLPContentViewControllerProtocol> m_content_controller;
    plat::ValueMap m_original_typing_attributes;
    plat::ValueMap m_saved_typing_attributes;
    std::shared_ptr<plat::TextStorage> m_storage;
    plat::ValueMap m_typing_attributes;
};
