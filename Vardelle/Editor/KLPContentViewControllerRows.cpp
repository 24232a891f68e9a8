// Checked checkbox rows: a paragraph that starts (after tabs and spaces)
// with a checked checkbox is drawn in a faded colour. The colour is a
// temporary attribute of the layout manager: the text, undo and the saved
// note never carry it.

#include "Vardelle/Editor/KLPContentViewController.h"

#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/UI/LayoutManager.h"

using plat::Range;

namespace {

constexpr char16_t kAttachmentCharacter = 0xFFFC;

} // namespace

// Takes the note's own text colour from the view's original typing attributes and fades it to 45
// percent opacity. Without a text view, or when those attributes hold no colour, the system's
// secondary label colour is used instead.
plat::Color KLPContentViewController::checked_row_color() const {
    if (m_textview) {
        const plat::ValueMap attributes = m_textview->original_typing_attributes();
        if (const auto color = plat::color_of(attributes.value(plat::AttributeKey::ForegroundColor)))
            return color->with_alpha(0.45);
    }
    return plat::Color::system(plat::SystemColor::SecondaryLabel);
}

void KLPContentViewController::apply_checked_row_color(const plat::Color& color, Range paragraph,
                                                       plat::TextStorage& storage,
                                                       plat::LayoutManager& layout_manager) {
    // An empty paragraph has no character to carry a colour, and a range that reaches past the end
    // would make the indexing below read outside the text.
    if (paragraph.length == 0 || paragraph.max() > storage.length())
        return;
    const QString text = storage.string();
    plat::Index at = paragraph.location;
    while (at < paragraph.max() && (text[at] == u'\t' || text[at] == u' '))
        ++at;
    bool checked = false;
    // In a paragraph of nothing but tabs and spaces the scan stops at the paragraph's end, so the
    // bound is tested again before the character is read.
    if (at < paragraph.max() && text[at] == kAttachmentCharacter) {
        const auto checkbox =
            storage.attribute(plat::AttributeKey::Attachment, at).to_object_as<KLPCheckboxTextAttachment>();
        checked = checkbox && checkbox->check_status();
    }
    // The colour goes on the whole paragraph, its indent included. The other branch is needed as
    // well: it clears the fade after a box is unchecked or its checkbox deleted.
    if (checked)
        layout_manager.addTemporaryAttribute(plat::AttributeKey::ForegroundColor, plat::color_value(color),
                                             paragraph);
    else
        layout_manager.removeTemporaryAttribute(plat::AttributeKey::ForegroundColor, paragraph);
}

void KLPContentViewController::refresh_checked_rows(Range range) {
    if (!m_textview)
        return;
    const std::shared_ptr<plat::TextStorage> storage = m_textview->textStorage();
    const std::shared_ptr<plat::LayoutManager> manager = m_textview->layoutManager();
    if (!storage || !manager || storage->length() == 0)
        return;
    const QString text = storage->string();
    // Widened to whole paragraphs, because the checkbox that decides the colour sits at the start
    // and may lie outside the given range.
    const Range whole = plat::paragraph_range(text, m_textview->klp_cap_range(range));
    const plat::Color color = checked_row_color();
    plat::Index at = whole.location;
    // The body runs before the test, so a caret-like range of length 0 still gets its paragraph
    // refreshed. With paragraphs 0-5 and 5-9, `at` goes 0, 5, 9 and the loop ends.
    do {
        const Range paragraph = plat::paragraph_range(text, at);
        apply_checked_row_color(color, paragraph, *storage, *manager);
        // An empty paragraph would leave `at` where it is and the loop would never end.
        if (paragraph.length == 0)
            break;
        at = paragraph.max();
    } while (at < whole.max());
}

void KLPContentViewController::refresh_all_checked_rows() {
    // Clearing the flag also turns a refresh that is still queued into a no-op, as its block tests
    // the flag first.
    m_checked_rows_refresh_pending = false;
    m_checked_rows_pending_count = 0;
    if (m_textview)
        refresh_checked_rows(m_textview->klp_full_range());
}

void KLPContentViewController::refresh_checked_rows_after_edit(Range range) {
    // Edits made before the queued block runs share that one block. A single edit refreshes just
    // its own range; from the second on the whole note is refreshed, since a later edit can shift
    // the positions recorded for an earlier one.
    if (m_checked_rows_refresh_pending) {
        ++m_checked_rows_pending_count;
        m_checked_rows_pending_range = plat::range_union(m_checked_rows_pending_range, range);
        return;
    }
    m_checked_rows_refresh_pending = true;
    m_checked_rows_pending_count = 1;
    m_checked_rows_pending_range = range;
    const auto weak = weak_self();
    plat::MainQueue::shared().async([weak] {
        const auto controller = weak.lock();
        if (!controller || !controller->m_checked_rows_refresh_pending)
            return;
        controller->m_checked_rows_refresh_pending = false;
        if (controller->m_checked_rows_pending_count < 2)
            controller->refresh_checked_rows(controller->m_checked_rows_pending_range);
        else
            controller->refresh_all_checked_rows();
    });
}
