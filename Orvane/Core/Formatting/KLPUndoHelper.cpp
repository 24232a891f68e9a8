/*
 * Keeps the history of text that helpers change directly in a storage, one record per change, and
 * swaps the stored text back in when the undo manager calls. Registration happens before the edit,
 * because the previous text is usually copied from the storage at that moment. An undo or redo
 * then works out which span the record covers now, and a common replay step saves that span for
 * the opposite direction before overwriting it. The restyle hook and the replay services are
 * shared by all views.
 */
#include "Orvane/Core/Formatting/KLPUndoHelper.h"

#include "Orvane/Core/Attachments/KLPAttachmentHooks.h"
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Formatting/KLPParagraphHelper.h"
#include "Orvane/Core/Formatting/KLPUndoManager.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextStorage.h"

using plat::AttributedString;
using plat::Range;

namespace {

// Function-local, so it exists on first use, even from code that runs during static
// initialisation.
KLPUndoHelper::ThemeRestyle& theme_restyle() {
    static KLPUndoHelper::ThemeRestyle restyle;
    return restyle;
}

KLPUndoHelper::ReplayServices& services() {
    static KLPUndoHelper::ReplayServices s = KLPUndoHelper::default_replay_services();
    return s;
}

// The list actions (ordered, unordered, checkbox list; quotes share the
// checkbox list's type) change whole lines, symbols and tabs included.
bool is_list_action(KLPActionType action) {
    return action == KLPActionType::ordered_list || action == KLPActionType::unordered_list ||
           action == KLPActionType::checkbox_list;
}

// The range must already lie within the text; callers pass capped ranges or the lines around one.
AttributedString text_in(const plat::TextStorage& storage, Range range) {
    return storage.attributedSubstringFromRange(range);
}

class AttachmentUndoRecorder final : public KLPAttachmentUndoRecorder {
public:
    void util_undo(KLPTextViewProtocol& text_view, const QString& name, KLPActionType action_type,
                   const AttributedString& added_attr, Range range) override {
        KLPUndoHelper::util_undo(text_view, name, action_type, added_attr, range);
    }
};

// The initialiser runs for its side effect while statics are set up; nothing reads the flag.
[[maybe_unused]] const bool attachment_recorder_installed = [] {
    KLPAttachmentHooks::set_undo_recorder(std::make_shared<AttachmentUndoRecorder>());
    return true;
}();

} // namespace

KLPUndoHelper::ReplayServices KLPUndoHelper::default_replay_services() {
    // The theme hook is looked up at each call and not captured, so a restyle installed after
    // these services were built still takes effect.
    return {[](KLPTextViewProtocol& view, Range range) { KLPParagraphHelper::util_clean_range(view, range); },
            [](KLPTextViewProtocol& view) {
                if (theme_restyle())
                    theme_restyle()(view);
            }};
}

void KLPUndoHelper::set_theme_restyle(ThemeRestyle restyle) {
    theme_restyle() = std::move(restyle);
}

// Replaces both services at once. A member left empty makes the replay skip that step; it does not
// fall back to the default.
void KLPUndoHelper::set_replay_services(ReplayServices replay_services) {
    services() = std::move(replay_services);
}

const void* KLPUndoHelper::undo_target() {
    // Only the address matters, as an identity for the undo manager; the value is never read.
    static const char target = 0;
    return &target;
}

QString KLPUndoHelper::theme_guid(KLPTextViewProtocol& text_view) {
    const std::shared_ptr<KLPContentViewControllerProtocol> controller = text_view.content_controller();
    const std::shared_ptr<KLPOrvaneEngineConfiguration> configuration =
        controller ? controller->orvane_configuration() : nullptr;
    return configuration ? configuration->configuration_theme_guid() : QString();
}

void KLPUndoHelper::register_record(KLPTextViewProtocol& text_view,
                                    std::shared_ptr<KLPUndoHelperObject> record, bool redo) {
    const std::shared_ptr<plat::UndoManager> undo_manager = text_view.klp_undo_manager();
    if (!undo_manager)
        return;
    // Copied first, because the record is moved into the closure below. The closure keeps the
    // record alive, while the record holds its view weakly, so view, manager and record form no
    // ownership cycle.
    const QString name = record->name;
    undo_manager->registerUndoWithTarget(undo_target(), [record = std::move(record), redo] {
        if (redo)
            util_redo_action(record);
        else
            util_undo_action(record);
    });
    if (!name.isEmpty())
        undo_manager->setActionName(name);
}

void KLPUndoHelper::util_undo_prev_attr(KLPTextViewProtocol& view, const QString& name,
                                        KLPActionType action_type,
                                        const std::optional<AttributedString>& prev_attr,
                                        const std::optional<AttributedString>& added_attr, bool has_redo,
                                        Range range) {
    // Records hold their view weakly; the view's undo manager knows it.
    const auto undo_manager = std::dynamic_pointer_cast<KLPUndoManager>(view.klp_undo_manager());
    const std::shared_ptr<KLPTextViewProtocol> text_view = undo_manager ? undo_manager->text_view() : nullptr;
    // Also covers a missing or different kind of undo manager and a view already gone, since the
    // pointer is then null, as well as a manager bound to another view.
    if (text_view.get() != &view)
        return;
    const Range capped = text_view->klp_cap_range(range);
    const std::shared_ptr<plat::TextStorage> storage = text_view->klp_textStorage();
    auto record = std::make_shared<KLPUndoHelperObject>();
    record->action = action_type;
    record->text_view = text_view;
    record->name = name.isNull() ? QStringLiteral("") : name;
    record->theme_guid = theme_guid(*text_view);
    record->range = capped;
    // Text handed in by the caller wins; otherwise the capped range is copied now, which is why
    // the edit must come afterwards.
    record->undo_attr = prev_attr ? *prev_attr : storage ? text_in(*storage, capped) : AttributedString();
    record->add_attr = added_attr;
    record->has_redo = has_redo;
    register_record(*text_view, std::move(record), false);
}

void KLPUndoHelper::util_undo(KLPTextViewProtocol& text_view, const QString& name, KLPActionType action_type,
                              const std::optional<AttributedString>& added_attr, Range range) {
    util_undo_prev_attr(text_view, name, action_type, std::nullopt, added_attr, true, range);
}

void KLPUndoHelper::replay(const KLPUndoHelperObject& record,
                           const std::shared_ptr<KLPTextViewProtocol>& view, Range span,
                           const AttributedString& text, bool undoing) {
    const std::shared_ptr<plat::TextStorage> storage = view->klp_textStorage();
    const QString current = theme_guid(*view);
    auto opposite = std::make_shared<KLPUndoHelperObject>();
    opposite->action = record.action;
    opposite->text_view = view;
    opposite->name = record.name;
    opposite->theme_guid = current;
    // The opposite record covers the text about to go in, not the text going out. Say 3 characters
    // at 10 became 5: the undo spans {10, 5}, puts 3 back and registers {10, 3}, and the redo
    // replaces those 3 with the saved 5.
    opposite->range = {span.location, text.length()};
    (undoing ? opposite->redo_attr : opposite->undo_attr) = text_in(*storage, span);
    // Registered before the clean-up, so the saved copy still has the attributes that the clean-up
    // is about to change.
    register_record(*view, std::move(opposite), undoing);

    if (services().clean_range)
        services().clean_range(*view, span);
    // The clean-up changes attributes only; the cap guards against one that
    // did more.
    span = view->klp_cap_range(span);
    {
        const auto batch = plat::editing_batch(*storage);
        storage->replaceCharactersInRange(span, text);
    }
    view->klp_select_end_of_line_before_new_line({span.location, text.length()});
    // The text put back carries the styling of the time it was recorded, so it only needs
    // restyling when the look differs.
    if (record.theme_guid != current && services().updated_theme)
        services().updated_theme(*view);
}

void KLPUndoHelper::util_undo_action(const std::shared_ptr<KLPUndoHelperObject>& record) {
    const std::shared_ptr<KLPTextViewProtocol> view = record->text_view.lock();
    // The replay uses the storage unchecked and relies on this test. Returning here also registers
    // no opposite record.
    if (!view || !view->klp_textStorage())
        return;
    // What the change put in place: its added text when it said, else the
    // range it was about.
    Range span{record->range.location, record->add_attr ? record->add_attr->length() : record->range.length};
    // The text may be shorter than when the record was made.
    span = view->klp_cap_range(span);
    // The span grows to whole lines, so the stored previous text has to cover those whole lines
    // too. A redo needs no widening: its range was taken from the widened span.
    if (is_list_action(record->action))
        span = util_str_line_range(view->klp_string(), span);
    else if (record->action == ActionCheckboxToggle)
        toggle_check_box(*view, span);
    replay(*record, view, span, record->undo_attr, true);
}

void KLPUndoHelper::util_redo_action(const std::shared_ptr<KLPUndoHelperObject>& record) {
    const std::shared_ptr<KLPTextViewProtocol> view = record->text_view.lock();
    if (!view || !view->klp_textStorage())
        return;
    // Only the start of the range is used, so a length of zero is enough. The flip comes first
    // because swapping the text alone would leave the shared attachment's state as it was.
    if (record->action == ActionCheckboxToggle)
        toggle_check_box(*view, {record->range.location, 0});
    // The span holds the text the undo put back.
    replay(*record, view, view->klp_cap_range(record->range), record->redo_attr, false);
}

void KLPUndoHelper::toggle_check_box(KLPTextViewProtocol& text_view, Range range) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage)
        return;
    const plat::Index at = text_view.klp_cap_range(range).location;
    const auto checkbox =
        storage->attribute(plat::AttributeKey::Attachment, at).to_object_as<KLPCheckboxTextAttachment>();
    if (!checkbox)
        return;
    // Inverts whatever state is there, so the same call serves undo and redo.
    checkbox->setCheck_status(!checkbox->check_status());
    // The characters and attributes stay: only the drawing changes.
    const Range character{at, 1};
    const Range paragraph = plat::paragraph_range(storage->string(), character);
    // The attachment changed in place, so the storage has no edit of its own to report. Each
    // layout manager is told directly of an attribute change on one character, with no change in
    // length and the paragraph to be laid out again.
    for (const std::shared_ptr<plat::TextStorageLayoutManager>& layout : storage->layoutManagers())
        layout->processEditingForTextStorage(*storage, plat::TextStorageEditedAttributes, character, 0,
                                             paragraph);
}
