// The editor's share of the tag suggestions: it makes the suggestion window,
// chooses what it lists, places it under the tag being typed, routes key
// commands to it and puts the chosen tag into the text.

#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPSuggestionObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/TextView/KLPTextEditingHelper.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Editor/KLPContentViewController.h"
#include "Vardelle/Editor/KLPSuggestionWindowController.h"

using plat::Range;

void KLPContentViewController::create_suggestion_window() {
    const auto weak = weak_self();
    plat::MainQueue::shared().async([weak] {
        const auto controller = weak.lock();
        if (!controller || controller->m_suggestion_controller)
            return;
        controller->m_suggestion_controller = KLPSuggestionWindowController::CreateSuggestionWindowController(
            controller->document_controller_proxy());
        controller->m_suggestion_controller->setSuggestion_delegatex(
            std::static_pointer_cast<KLPSuggestionWindowControllerProtocol>(controller));
    });
}

void KLPContentViewController::update_suggestion_window(const std::shared_ptr<KLPTagObject>& tag,
                                                        Range tag_range) {
    const auto weak = weak_self();
    plat::MainQueue::shared().async([weak, tag, tag_range] {
        if (const auto controller = weak.lock())
            controller->update_suggestion_window_now(tag, tag_range);
    });
}

void KLPContentViewController::update_suggestion_window_now(const std::shared_ptr<KLPTagObject>& tag,
                                                            Range tag_range) {
    const auto suggestions_window = m_suggestion_controller;
    const auto document = document_controller_proxy();
    if (!suggestions_window || !tag || !m_textview)
        return;
    const QString name = tag->name();
    // The pane knows the library's tags; without an answer from it the
    // note's own tags complete the word.
    std::optional<QList<std::shared_ptr<KLPSuggestionObject>>> suggestions;
    if (const auto delegate = m_content_editing_delegate.lock())
        suggestions = delegate->alternative_suggestion_objects(name);
    if (!suggestions && document)
        suggestions = KLPTagHelper::util_suggestions_for_tag(tag, *document);

    if (!suggestions || suggestions->isEmpty() || name.trimmed().isEmpty()) {
        if (suggestions_window->is_showing())
            hide_suggestion_window();
        return;
    }
    if (suggestions_window->is_showing()) {
        suggestions_window->update_suggestions(*suggestions);
        return;
    }
    // The caret's place before the tag's first character, on the screen.
    plat::Rect rect = KLPTextEditingHelper::util_rect(*m_textview, {tag_range.location, 1});
    rect.size.width = 0;
    const plat::Window* window = m_textview->window();
    if (!window)
        return;
    rect = m_textview->convertRect_toView(rect, nullptr);
    const plat::Rect content = window->contentRectForFrameRect(window->frame());
    rect.origin.x += content.x();
    rect.origin.y += content.y();
    suggestions_window->show_window_at_rect(rect, *suggestions);
}

void KLPContentViewController::hide_suggestion_window() {
    const auto weak = weak_self();
    plat::MainQueue::shared().async([weak] {
        if (const auto controller = weak.lock())
            controller->hide_suggestion_window_direct();
    });
}

void KLPContentViewController::hide_suggestion_window_direct() {
    if (m_suggestion_controller)
        m_suggestion_controller->cancel_monitor();
}

void KLPContentViewController::suggestion_selected_tag(const std::shared_ptr<KLPTagObject>& tag) {
    const auto weak = weak_self();
    plat::MainQueue::shared().async([weak, tag] {
        if (const auto controller = weak.lock())
            controller->replace_tag_with_suggestion(tag);
    });
}

void KLPContentViewController::replace_tag_with_suggestion(const std::shared_ptr<KLPTagObject>& tag) {
    if (!tag || !m_textview)
        return;
    const std::shared_ptr<plat::TextStorage> storage = m_textview->textStorage();
    // The chosen tag keeps its name; the word in this note is a tag of its own.
    const auto copy = std::dynamic_pointer_cast<KLPTagObject>(tag->oClone());
    if (!copy || !storage)
        return;
    copy->createNewUuid();

    const auto document = document_controller_proxy();
    if (m_current_editing_tag_object) {
        if (document)
            document->doc_removed_tag(m_current_editing_tag_object);
    } else {
        KLPLogger::shared().WQMLogWarn("%s [Line %d] missing current_editing_object", {__func__, __LINE__});
    }

    // The recorded range may be stale when the text changed meanwhile.
    const Range range = m_textview->klp_cap_range(m_current_tag_suggestion_range);
    const QString name = copy->name();
    // Through the view's change check, so the completion is one undoable
    // step like typing.
    if (m_textview->klp_shouldChangeTextInRange(range, name)) {
        const plat::AttributedString text(name, KLPTagHelper::util_tag_attributes(*copy, *m_textview));
        {
            const auto batch = plat::editing_batch(*storage);
            storage->replaceCharactersInRange(range, text);
        }
        m_textview->klp_reset_typing_attributes();
        hide_suggestion_window();
        m_textview->klp_didChangeText();
        m_textview->klp_set_selected_range({range.location + plat::Index(name.size()), 0});
    } else {
        hide_suggestion_window();
    }
}

bool KLPContentViewController::textView_doCommandBySelector(plat::TextView&, const QString& selector) {
    // Keys that would delete or insert in a locked note (Backspace, Delete,
    // Return, Tab) are refused visibly, as typed characters are.
    if (m_content_read_only &&
        (selector.startsWith(QLatin1String("delete")) || selector == QLatin1String("insertTab:") ||
         selector.startsWith(QLatin1String("insertNewline"))) &&
        refuses_edit_while_read_only())
        return true;
    if (!m_suggestion_controller || !m_suggestion_controller->is_showing() || !m_textview)
        return false;
    return m_suggestion_controller->suggestion_textView_doCommandBySelector(*m_textview, selector);
}
