#include "Orvane/Core/TextView/KLPTextEditingHelper.h"

#include "Platform/Foundation/ScopeEnd.h"

#include "Orvane/Core/Attachments/KLPNoteHelper.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Formatting/KLPHeadingHelper.h"
#include "Orvane/Core/Formatting/KLPListTabHelper.h"
#include "Orvane/Core/Formatting/KLPParagraphHelper.h"
#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPParseObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/TextView/KLPEditingServices.h"
#include "Orvane/Core/TextView/KLPGenericHelper.h"
#include "Orvane/Core/Themes/KLPOrvaneEngine.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/LayoutManager.h"
#include "Platform/UI/TextContainer.h"

#include <exception>

using plat::Range;

namespace {

// The controller's text view; none for a controller that shows no views.
std::shared_ptr<KLPTextViewProtocol> text_view_of(KLPContentViewControllerProtocol& controller) {
    const auto views = klp_role<KLPContentViewsProtocol>(controller);
    return views ? views->text_view() : nullptr;
}

// Sets a flag of the controller for the time of one call and clears it on
// the way out only when this call set it, so a nested call never clears the
// flag of the call it runs inside.
class FlagScope {
public:
    FlagScope(KLPContentViewControllerProtocol& controller,
              bool (KLPContentViewControllerProtocol::*get)() const,
              void (KLPContentViewControllerProtocol::*set)(bool))
        : m_controller(controller), m_set(set), m_owner(!(controller.*get)()) {
        (m_controller.*m_set)(true);
    }
    ~FlagScope() {
        if (m_owner)
            (m_controller.*m_set)(false);
    }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    KLPContentViewControllerProtocol& m_controller;
    void (KLPContentViewControllerProtocol::*m_set)(bool);
    bool m_owner;
};

void log_exception(const char* function, int line, const char* hook, const std::exception& e) {
    const QString format =
        QStringLiteral("%s [Line %d] %@ ") + QString::fromLatin1(hook) + QStringLiteral(" %@");
    KLPLogger::shared().WQMLogException(
        format.toUtf8().constData(),
        {function, line, QString::fromUtf8(e.what()), KLPLogger::call_stack_symbols()});
}

std::shared_ptr<KLPBaseParagraphStyle> framework_style_at(KLPTextViewProtocol& text_view,
                                                          plat::Index location) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    return storage ? KLPListTabHelper::util_get_list_tab(*storage, location) : nullptr;
}

// The text view takes its typing attributes from the text before the caret
// when the caret moves, not when the engine reformats the text around it:
// a pass that turns the caret's line into a quote, or a new quote line,
// would leave them plain, and what is typed next would fall out of the
// line. So the typing attributes take the caret line's kind (its list keys
// and paragraph style, from its first character) and nothing else: a bold
// or tag run before the caret does not spread. A line that is no list,
// quote or code-block line gives them the plain text's.
void follow_line_kind(KLPTextViewProtocol& text_view) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    const Range caret = text_view.klp_selected_range();
    if (!storage || !caret.found() || !caret.empty() || caret.location > storage->length())
        return;
    const Range line = util_str_line_range(storage->string(), caret);
    const std::shared_ptr<KLPBaseParagraphStyle> style =
        KLPListTabHelper::util_get_list_tab(*storage, line.location);
    // A quote or code-block line starts with a tab, a list line with its
    // symbol and a tab; typing before that start belongs to no line yet.
    const plat::Index start = style && style->is_quote() ? 1 : 2;
    const plat::AttributedString head =
        storage->attributedSubstringFromRange({line.location, std::min(line.length, start)});
    const bool kind_line =
        style && (style->is_quote() ? head.string().startsWith(u'\t')
                                    : KLPListTabHelper::util_check_start_with_list_symbol(head));
    if (kind_line && caret.location < line.location + start)
        return;
    const plat::ValueMap kind =
        kind_line ? storage->attributesAtIndex(line.location) : text_view.original_typing_attributes();
    plat::ValueMap typing = text_view.klp_typing_attributes();
    bool changed = false;
    for (const QString& key : KLPTextAttributes::list_clean_keys()) {
        // On a plain line, only a list's paragraph style is taken away.
        if (!kind_line && key == plat::AttributeKey::ParagraphStyle &&
            KLPBaseParagraphStyle::list_type_of(typing.value(key)) == 0)
            continue;
        const plat::Value value = kind.value(key);
        if (value.is_null()) {
            if (typing.contains(key)) {
                typing.remove(key);
                changed = true;
            }
        } else if (!(typing.value(key) == value)) {
            typing.insert(key, value);
            changed = true;
        }
    }
    if (changed)
        text_view.klp_set_typing_attributes(typing);
}

} // namespace

// MARK: Line breaks

bool KLPTextEditingHelper::util_controller_will_insert_newline(KLPTextViewProtocol& text_view) {
    const Range line = text_view.klp_selected_line_range();
    if (const std::shared_ptr<KLPBaseParagraphStyle> style = framework_style_at(text_view, line.location)) {
        const bool continues = KLPListTabHelper::util_list_tab_will_new_line(text_view, style, line);
        // An empty line that ended its list is a plain line now.
        if (!continues)
            follow_line_kind(text_view);
        return continues;
    }
    return true;
}

void KLPTextEditingHelper::util_controller_did_insert_newline(KLPTextViewProtocol& text_view) {
    const std::shared_ptr<KLPContentViewControllerProtocol> controller = text_view.content_controller();
    const std::shared_ptr<KLPBaseParagraphStyle> style =
        controller ? controller->current_new_line_paragraph_style() : nullptr;
    if (!style) {
        text_view.klp_reset_typing_attributes();
        return;
    }
    KLPListTabHelper::util_list_tab_did_new_line(text_view, style, text_view.klp_selected_line_range());
    text_view.klp_reset_typing_attributes();
    KLPEditingServices::util_restyle_new_line(text_view, style->list_type());
    follow_line_kind(text_view);
}

bool KLPTextEditingHelper::util_controller_will_insert_newline_ignoring_field_editor(KLPTextViewProtocol&) {
    return true;
}

void KLPTextEditingHelper::util_controller_did_insert_newline_ignoring_field_editor(
    KLPTextViewProtocol& text_view) {
    text_view.klp_reset_attributes(text_view.klp_selected_line_range());
    text_view.klp_reset_typing_attributes();
}

// MARK: Spelling and grammar

plat::ValueMap KLPTextEditingHelper::util_textView_willCheckTextInRange(KLPTextViewProtocol&, Range,
                                                                        const plat::ValueMap& options,
                                                                        plat::TextCheckingTypes) {
    return options;
}

std::vector<plat::TextCheckingResult> KLPTextEditingHelper::util_textView_didCheckTextInRange(
    KLPTextViewProtocol& text_view, Range range, plat::TextCheckingTypes, const plat::ValueMap&,
    const std::vector<plat::TextCheckingResult>& results, const QString&, long long) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return results;
    range = text_view.klp_cap_range(range);
    if (KLPHeadingHelper::is_heading(*storage, range) || KLPTagHelper::util_has_tags_range(text_view, range))
        return {};
    return results;
}

// MARK: Changes

bool KLPTextEditingHelper::util_shouldChangeTextInRange(KLPContentViewControllerProtocol& controller,
                                                        Range range, const QString& replacementString) {
    const std::shared_ptr<KLPTextViewProtocol> view = text_view_of(controller);
    const std::shared_ptr<plat::TextStorage> storage = view ? view->klp_textStorage() : nullptr;
    if (!storage || range.location == plat::NotFound || range.location > storage->length() ||
        range.length > storage->length() - range.location)
        return false;
    if (replacementString.isNull())
        return true;
    // While a sticky note's deletion is being asked about, no text view
    // takes another edit.
    static bool asking_about_note = false;
    if (asking_about_note)
        return false;
    if (!view->klp_is_dragging()) {
        const std::shared_ptr<KLPNoteTextAttachment> note =
            KLPNoteHelper::util_get_note_attachment(*storage, range);
        if (note && note->note_text() && note->note_text()->length() > 0) {
            const std::shared_ptr<KLPMacDocumentControllerProtocol> document =
                controller.document_controller_proxy();
            if (!document)
                return false;
            // The question runs the event loop before anything changes. Text
            // that changed meanwhile by another road (a sync, a script) makes
            // this change's range stale, so it is refused then.
            const QString before = storage->string();
            asking_about_note = true;
            const plat::ScopeEnd asked([] { asking_about_note = false; });
            if (document->doc_present_alert_modal(KLPNoteHelper::note_alert()) != KLPAlertContinueResponse)
                return false;
            if (storage->string() != before ||
                KLPNoteHelper::util_get_note_attachment(*storage, range) != note)
                return false;
        }
    }
    KLPParagraphHelper::util_clean_range(*view, range);
    return true;
}

void KLPTextEditingHelper::util_willProcessEditing(KLPContentViewControllerProtocol&, unsigned, Range,
                                                   plat::Index) {}

void KLPTextEditingHelper::util_didProcessEditing(KLPContentViewControllerProtocol& controller,
                                                  unsigned editedMask, Range editedRange, plat::Index delta) {
    controller.setContent_editedMask(editedMask);
    controller.setContent_editedRange(editedRange);
    controller.setContent_delta(delta);
}

void KLPTextEditingHelper::util_textDidChange(KLPContentViewControllerProtocol& controller) {
    if (controller.during_action() || controller.text_processing())
        return;
    const FlagScope processing(controller, &KLPContentViewControllerProtocol::text_processing,
                               &KLPContentViewControllerProtocol::setText_processing);
    try {
        const std::shared_ptr<KLPTextViewProtocol> view = text_view_of(controller);
        if (!view)
            return;
        if (!view->klp_string().isEmpty()) {
            const std::shared_ptr<plat::UndoManager> undo = view->klp_undo_manager();
            util_post_processing(controller, undo && undo->isUndoing(), controller.content_editedMask(),
                                 controller.content_editedRange(), controller.content_delta());
            return;
        }
        if (const std::shared_ptr<KLPBaseDocumentControllerProtocol> document =
                controller.document_controller_proxy()) {
            document->doc_cleared_headings();
            document->doc_cleared_tags();
        }
        // Not inside the text system's change: on a later turn.
        plat::MainQueue::shared().async([weak = std::weak_ptr<KLPTextViewProtocol>(view)] {
            if (const std::shared_ptr<KLPTextViewProtocol> later = weak.lock())
                later->klp_reset_typing_attributes();
        });
    } catch (const std::exception& e) {
        log_exception(__func__, __LINE__, "util_textDidChange", e);
        throw;
    }
}

void KLPTextEditingHelper::util_post_processing(KLPContentViewControllerProtocol& controller, bool,
                                                unsigned editedMask, Range editedRange, plat::Index delta) {
    const std::shared_ptr<KLPTextViewProtocol> view = text_view_of(controller);
    if (!view)
        return;
    // text_processing stays set only while some call that set it runs.
    const FlagScope processing(controller, &KLPContentViewControllerProtocol::text_processing,
                               &KLPContentViewControllerProtocol::setText_processing);
    try {
        controller.setDuring_action(true);
        Range edited = view->klp_cap_range(editedRange);
        if (controller.avoid_markdown_parsing() < 1)
            KLPEditingServices::util_markdown(view, editedMask, edited, delta);
        else
            controller.setAvoid_markdown_parsing(controller.avoid_markdown_parsing() - 1);
        // Each step sees the text as the one before left it.
        edited = view->klp_cap_range(edited);
        KLPListTabHelper::util_list_tab_paste(*view, edited);
        edited = view->klp_cap_range(edited);
        KLPListTabHelper::util_list_tab_verify(*view, edited, delta);
        edited = view->klp_cap_range(edited);
        util_process_line(controller, editedMask, edited, delta);
        edited = view->klp_cap_range(edited);
        const Range around = util_line_rage_with_prev(view->klp_string(), 2, 2, edited);
        KLPListTabHelper::util_manage_ordered_list(*view, around);
        KLPEditingServices::util_restyle(*view, view->klp_cap_range(around));
        follow_line_kind(*view);
        controller.setDuring_action(false);
        if (const std::shared_ptr<KLPBaseDocumentControllerProtocol> document =
                controller.document_controller_proxy())
            document->document_update_last_edit();
    } catch (const std::exception& e) {
        controller.setDuring_action(false);
        log_exception(__func__, __LINE__, "util_post_processing", e);
        throw;
    }
}

void KLPTextEditingHelper::util_process_line(KLPContentViewControllerProtocol& controller,
                                             unsigned editedMask, Range editedRange, plat::Index delta) {
    const std::shared_ptr<KLPTextViewProtocol> view = text_view_of(controller);
    const std::shared_ptr<plat::TextStorage> storage = view ? view->klp_textStorage() : nullptr;
    if (!storage)
        return;
    controller.setCurrent_editing_heading_object(nullptr);
    controller.setCurrent_editing_tag_object(nullptr);

    KLPParseObject parse;
    parse.text_storage = storage;
    parse.edited_mask = editedMask;
    parse.edited_range = editedRange;
    parse.delta = delta;
    parse.line_objects = KLPGenericHelper::util_ranges_objects_with_previous_and_next(*view, editedRange);

    const KLPOrvaneEngine& engine = KLPOrvaneEngine::shared();
    for (const std::shared_ptr<KLPParseLineObject>& line : parse.line_objects) {
        // Earlier lines' changes may have moved this one: read it afresh.
        const Range line_range = view->klp_cap_range(line->line_range);
        const QString text = storage->string().mid(line_range.location, line_range.length);
        if (!util_trim(text).isEmpty()) {
            if (engine.use_headings())
                KLPHeadingHelper::util_check_heading_single_line(*view, parse, line->index);
            if (engine.use_tags())
                KLPTagHelper::util_check_tag_single_line(*view, parse, line->index);
        } else if (!KLPListTabHelper::util_get_list_tab(*storage, line_range.location)) {
            view->klp_reset_attributes(line_range);
        }
    }
    if (!controller.current_editing_tag_object())
        if (const auto popovers = klp_role<KLPContentPopoversProtocol>(controller))
            popovers->hide_suggestion_window();
}

plat::Rect KLPTextEditingHelper::util_rect(KLPTextViewProtocol& text_view, Range char_range) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    const std::shared_ptr<plat::TextContainer> container = text_view.klp_textContainer();
    if (!storage || !container || storage->layoutManagers().empty())
        return {};
    const auto layout = std::dynamic_pointer_cast<plat::LayoutManager>(storage->layoutManagers().front());
    if (!layout)
        return {};
    const Range glyphs = layout->glyphRangeForCharacterRange(text_view.klp_cap_range(char_range));
    plat::Rect rect = layout->boundingRectForGlyphRange(glyphs, *container);
    const plat::Point origin = text_view.klp_textContainerOrigin();
    rect.origin.x += origin.x;
    rect.origin.y += origin.y;
    return rect;
}
