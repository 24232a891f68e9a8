/*
 * Gives each property of an edit a field of its own, read and written whole. Flags, numbers and
 * ranges are handled inline here, shared objects in the source file. No setter checks its value or
 * touches another field, so keeping the fields consistent with each other is up to the code that
 * sets them. There is no locking either, so use from several threads needs synchronisation outside
 * the class.
 */
#pragma once

#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"

// A content controller without a window, for notes edited without an editor
// (headless formatting, script edits): it serves only the proxy and the state
// of the edit, kept as plain fields, so callers find no appearance, commands,
// events or views and decline them (no dark mode, events swallowed, new lines
// inserted, no text view). Subclasses add the roles they serve.
class KLPWindowlessContentController : public KLPContentViewControllerProtocol {
public:
    KLPWindowlessContentController();
    ~KLPWindowlessContentController() override;

    std::shared_ptr<KLPDocumentControllerProtocol> document_controller_proxy() const override;
    void setDocument_controller_proxy(const std::weak_ptr<KLPDocumentControllerProtocol>& proxy) override;

    // This and the three flags below are plain values, not nesting counts: when two nested steps
    // both set one, the inner step's false ends it for the outer step too. A step that can be
    // nested has to save the old value and put it back.
    bool during_action() const override { return m_during_action; }
    void setDuring_action(bool value) override { m_during_action = value; }
    bool text_processing() const override { return m_text_processing; }
    void setText_processing(bool value) override { m_text_processing = value; }
    bool is_scrolling_to_heading() const override { return m_is_scrolling_to_heading; }
    void setIs_scrolling_to_heading(bool value) override { m_is_scrolling_to_heading = value; }
    bool is_working_on_list_tab() const override { return m_is_working_on_list_tab; }
    void setIs_working_on_list_tab(bool value) override { m_is_working_on_list_tab = value; }
    // Mask, range and delta are set by three separate calls, so a reader that runs between them
    // sees new values mixed with old ones. Set all three before passing control to code that reads
    // them.
    unsigned content_editedMask() const override { return m_content_editedMask; }
    void setContent_editedMask(unsigned mask) override { m_content_editedMask = mask; }
    plat::Range content_editedRange() const override { return m_content_editedRange; }
    void setContent_editedRange(plat::Range range) override { m_content_editedRange = range; }
    plat::Index content_delta() const override { return m_content_delta; }
    void setContent_delta(plat::Index delta) override { m_content_delta = delta; }
    std::shared_ptr<KLPBaseParagraphStyle> current_new_line_paragraph_style() const override;
    void setCurrent_new_line_paragraph_style(const std::shared_ptr<KLPBaseParagraphStyle>& style) override;
    // The setter replaces the number, it does not add to it. A caller that counts nested uses has
    // to read the value and write it back itself, for example from 1 to 2 and later to 1 again.
    int avoid_markdown_parsing() const override { return m_avoid_markdown_parsing; }
    void setAvoid_markdown_parsing(int value) override { m_avoid_markdown_parsing = value; }
    int avoid_markdown_undo() const override { return m_avoid_markdown_undo; }
    void setAvoid_markdown_undo(int value) override { m_avoid_markdown_undo = value; }
    std::shared_ptr<KLPOrvaneEngineConfiguration> orvane_configuration() const override;
    void setOrvane_configuration(const std::shared_ptr<KLPOrvaneEngineConfiguration>& configuration) override;
    std::shared_ptr<KLPTagObject> current_editing_tag_object() const override;
    void setCurrent_editing_tag_object(const std::shared_ptr<KLPTagObject>& tag) override;
    std::shared_ptr<KLPOutlineObject> current_editing_heading_object() const override;
    void setCurrent_editing_heading_object(const std::shared_ptr<KLPOutlineObject>& heading) override;
    plat::Range current_tag_suggestion_range() const override { return m_current_tag_suggestion_range; }
    void setCurrent_tag_suggestion_range(plat::Range range) override {
        m_current_tag_suggestion_range = range;
    }

private:
    // Weak, so this object does not keep the document controller alive and forms no ownership
    // cycle with it.
    std::weak_ptr<KLPDocumentControllerProtocol> m_document_controller_proxy;
    bool m_during_action = false;
    bool m_text_processing = false;
    bool m_is_scrolling_to_heading = false;
    bool m_is_working_on_list_tab = false;
    unsigned m_content_editedMask = 0;
    // Starts as zeros, not as a special "no range" value, so a new controller looks the same as
    // one whose range was set to {0, 0}.
    plat::Range m_content_editedRange{0, 0};
    plat::Index m_content_delta = 0;
    std::shared_ptr<KLPBaseParagraphStyle> m_current_new_line_paragraph_style;
    int m_avoid_markdown_parsing = 0;
    int m_avoid_markdown_undo = 0;
    std::shared_ptr<KLPOrvaneEngineConfiguration> m_orvane_configuration;
    std::shared_ptr<KLPTagObject> m_current_editing_tag_object;
    std::shared_ptr<KLPOutlineObject> m_current_editing_heading_object;
    plat::Range m_current_tag_suggestion_range{0, 0};
};
