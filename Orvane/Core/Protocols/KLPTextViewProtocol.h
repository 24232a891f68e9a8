#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Text/Color.h"

#include <QString>

#include <memory>
#include <optional>

namespace plat {
class Event;
class ScrollView;
class TextContainer;
class TextStorage;
class TextView;
class UndoManager;
} // namespace plat

class KLPAttachmentInfo;
class KLPContentViewControllerProtocol;
class KLPLayoutManager;
class KLPTextView;

// The text view as every formatting operation sees it. Two kinds conform: the
// editor's text view and KLPMarkdownDummyTextView, a headless view over a
// bare text storage, so the same formatting code runs with and without a
// window. Main thread only.
//
// Ranges from callers are capped to the text first (klp_cap_range).
class KLPTextViewProtocol {
public:
    virtual ~KLPTextViewProtocol() = default;

    // The text, its layout and undo, and batches of edits on it.
    virtual std::shared_ptr<plat::TextStorage> klp_textStorage() const = 0;
    virtual std::shared_ptr<plat::TextContainer> klp_textContainer() const = 0;
    virtual std::shared_ptr<KLPLayoutManager> klp_layoutManager() const = 0;
    // Has the layout manager draw the characters of the range again: objects
    // they show changed in place (renumbered list symbols) while characters
    // and attributes stayed. A view without layout does nothing.
    virtual void klp_invalidate_display_for_character_range(plat::Range range) = 0;
    virtual std::shared_ptr<plat::UndoManager> klp_undo_manager() const = 0;
    virtual QString klp_string() const = 0;
    // A batch of edits on the text storage.
    virtual void klp_begin_editing() = 0;
    virtual void klp_end_editing() = 0;
    // Asked before every change of the text by the engine; the change is made
    // only on true. A null replacement means an attribute-only change.
    virtual bool klp_shouldChangeTextInRange(plat::Range range, const QString& replacementString) = 0;
    // Tells the view the text changed (its delegate and observers follow).
    virtual void klp_didChangeText() = 0;
    virtual plat::Range klp_full_range() const = 0;
    // Location at most the length; length cut at the end, never negative.
    virtual plat::Range klp_cap_range(plat::Range range) const = 0;

    // The selection, and typing over it.
    virtual plat::Range klp_selected_range() const = 0;
    // Selects the capped range.
    virtual void klp_set_selected_range(plat::Range range) = 0;
    // Replaces the selection.
    virtual void klp_insert_text(const QString& text) = 0;
    // The selection capped to the text.
    virtual plat::Range klp_selected_content() const = 0;
    // The whole lines the capped selection touches.
    virtual plat::Range klp_selected_line_range() const = 0;
    // An empty selection at the end of the last line the range touches,
    // before its line break (at the end of the text when it has none).
    virtual void klp_select_end_of_line_before_new_line(plat::Range range) = 0;

    // The attributes new text is typed with.
    virtual void klp_save_typing_attributes() = 0;
    virtual void klp_restore_typing_attributes() = 0;
    // Makes original_typing_attributes the typing attributes.
    virtual void klp_reset_typing_attributes() = 0;
    // Replaces every attribute of the range by original_typing_attributes.
    virtual void klp_reset_attributes(plat::Range range) = 0;
    virtual void klp_set_typing_attributes(const plat::ValueMap& attributes) = 0;
    virtual plat::ValueMap klp_typing_attributes() const = 0;
    virtual plat::ValueMap saved_typing_attributes() const = 0;
    virtual void setSaved_typing_attributes(const plat::ValueMap& attributes) = 0;
    // The attributes of plain body text: what formatting falls back to when a
    // run becomes plain text again.
    virtual plat::ValueMap original_typing_attributes() const = 0;
    virtual void setOriginal_typing_attributes(const plat::ValueMap& attributes) = 0;

    // What the user is doing to the view right now, and diagnostics.
    // Dragging: from the moment a drop is prepared until it is concluded.
    virtual bool klp_is_dragging() const = 0;
    virtual bool klp_is_inserting_new_line() const = 0;
    virtual bool klp_is_inserting_text() const = 0;
    virtual bool klp_is_pasting() const = 0;
    // Diagnostics: log the attribute runs of the text or of the selection.
    virtual void klp_print_all_attributes() const = 0;
    virtual void klp_print_selected_attributes() const = 0;

    // The view's identity, appearance and colours.
    // The view's id, made and kept on first request; null for a headless view.
    virtual QString klp_guid() = 0;
    virtual bool klp_dark_mode() const = 0;
    virtual std::optional<plat::Color> klp_attachment_color_dark_mode() const = 0;
    virtual void klp_setLinkTextAttributes(const plat::ValueMap& attributes) = 0;
    // The note's colour, and the colour links are drawn in.
    virtual std::optional<plat::Color> klp_color_preference() const = 0;
    virtual std::optional<plat::Color> klp_link_color_preference() const = 0;
    virtual bool klp_can_attach_file() const = 0;

    // The view in its window: the views behind it and its geometry.
    virtual std::shared_ptr<KLPTextView> klp_text_view() const = 0;
    virtual std::shared_ptr<plat::TextView> klp_ns_text_view() const = 0;
    virtual std::shared_ptr<plat::ScrollView> klp_scroll_view() const = 0;
    // The vertical part of the text container inset.
    virtual double klp_top_inset() const = 0;
    virtual plat::Point klp_textContainerOrigin() const = 0;
    // The attachment under the event's point, or nullptr.
    virtual std::shared_ptr<KLPAttachmentInfo> attachment_info_for_event(const plat::Event& event) const = 0;
    virtual plat::Rect klp_bounds() const = 0;

    // The controller the view leads to, held weakly.
    virtual std::shared_ptr<KLPContentViewControllerProtocol> content_controller() const = 0;
    virtual void setContent_controller(const std::weak_ptr<KLPContentViewControllerProtocol>& controller) = 0;
};

// klp_begin_editing() now and klp_end_editing() when the scope ends.
[[nodiscard]] inline auto klp_editing_batch(KLPTextViewProtocol& view) {
    view.klp_begin_editing();
    return plat::ScopeEnd([&view] { view.klp_end_editing(); });
}
