#include "Orvane/Core/Formatting/KLPMarkdownHelper.h"

#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Orvane/Core/Formatting/KLPParagraphHelper.h"
#include "Orvane/Core/Formatting/KLPUndoHelper.h"
#include "Orvane/Core/Formatting/KLPUndoHelperObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Pasteboard.h"

#include <exception>

using plat::AttributedString;
using plat::Index;
using plat::Range;

namespace {

KLPMarkdownHelper::MarkdownExporter& markdown_exporter() {
    static KLPMarkdownHelper::MarkdownExporter exporter;
    return exporter;
}

QString action_name() {
    return KLPLocalization::shared().lang(QStringLiteral("Markdown"), QStringLiteral("Markdown"));
}

// `text` without one final line break.
AttributedString without_final_line_break(const AttributedString& text) {
    const Range kept = util_range_without_new_line(text.string(), util_attr_full_range(text));
    return text.attributedSubstringFromRange(kept);
}

void register_replay(KLPTextViewProtocol& view, std::shared_ptr<KLPUndoHelperObject> record, bool redo) {
    const std::shared_ptr<plat::UndoManager> undo_manager = view.klp_undo_manager();
    if (!undo_manager)
        return;
    const QString name = record->name;
    undo_manager->registerUndoWithTarget(KLPUndoHelper::undo_target(), [record = std::move(record), redo] {
        if (redo)
            KLPMarkdownHelper::util_redo_markdown_action(record);
        else
            KLPMarkdownHelper::util_undo_markdown(record);
    });
    undo_manager->setActionName(name);
}

// The replay of a pass is an edit like any other: the pass must not answer it.
void skip_next_pass(KLPTextViewProtocol& view) {
    if (const std::shared_ptr<KLPContentViewControllerProtocol> controller = view.content_controller())
        controller->setAvoid_markdown_parsing(1);
}

// Replaces `range` by `text` when the view allows it; the cursor goes to the
// end of the new text's last line.
void put_back(KLPTextViewProtocol& view, Range range, const AttributedString& text) {
    const std::shared_ptr<plat::TextStorage> storage = view.klp_textStorage();
    if (!storage)
        return;
    // The replay registered its opposite record itself: were the view to
    // record the same change too, the next undo would apply it twice.
    bool allowed = false;
    {
        const auto registration_off = plat::undo_registration_off(view.klp_undo_manager().get());
        allowed = view.klp_shouldChangeTextInRange(range, text.string());
    }
    if (!allowed)
        return;
    {
        const auto batch = klp_editing_batch(view);
        storage->replaceCharactersInRange(range, text);
    }
    view.klp_select_end_of_line_before_new_line({range.location, text.length()});
}

// Lines above a typed table row that may belong to its table, at most.
constexpr int kTypedTableLines = 64;

// A pipe table typed a line at a time: the line break that ends a row
// brings the lines with bars above it (the header, the separator line and
// earlier rows) into the pass, so that the table rule sees the table whole,
// as it does when the lines are pasted. Before that line break the row is
// still being typed and stays text. `lines`: the lines of the edit.
Range with_typed_table(KLPTextViewProtocol& view, QStringView text, Range edited, Range lines) {
    const auto ends_row = [&] {
        for (Index i = edited.location; i < edited.max(); ++i)
            if (text[i] == u'\n' && text.mid(lines.location, i - lines.location).contains(u'|'))
                return true;
        return false;
    };
    if (edited.length == 0 || !ends_row())
        return lines;
    Range table = lines;
    Range previous;
    for (int i = 0; i < kTypedTableLines && util_prev_line_range(text, table, &previous) &&
                    text.mid(previous.location, previous.length).contains(u'|');
         ++i)
        table = {previous.location, table.max() - previous.location};
    // Headings and code blocks above are not read again.
    if (table.location == lines.location || !KLPMarkdownHelper::can_apply_markdown(view, table))
        return lines;
    return table;
}

// The storage reports a pass's edits as one change over all they touched,
// and the view puts an insertion point that was inside that change at its
// end: past the line end of a typed fence whose attributes the pass set, so
// the code typed next went below the new block. The rules rewrite what was
// typed before the insertion point; the text after it that the pass left
// as it was (`after_caret`, followed by `behind` characters no rule edits)
// stays after it.
void keep_text_after_caret(KLPTextViewProtocol& view, const plat::TextStorage& storage,
                           const QString& after_caret, plat::Index behind) {
    const plat::Index at = storage.length() - behind - after_caret.size();
    if (at < 0 || view.klp_selected_range() == Range{at, 0} ||
        QStringView(storage.string()).mid(at, after_caret.size()) != after_caret)
        return;
    view.klp_set_selected_range({at, 0});
}

void live_pass(const std::shared_ptr<KLPTextViewProtocol>& view, Range edited) {
    const std::shared_ptr<plat::TextStorage> storage = view->klp_textStorage();
    if (!storage)
        return;
    edited = view->klp_cap_range(edited);
    if (!KLPMarkdownHelper::can_apply_markdown(*view, edited))
        return;
    const bool pasting = view->klp_is_pasting();
    const plat::Index old_length = storage->length();
    const Range pass_range = pasting ? util_line_rage_with_previous_and_next(storage->string(), edited)
                                     : with_typed_table(*view, storage->string(), edited,
                                                        util_str_line_range(storage->string(), edited));
    const AttributedString typed = storage->attributedSubstringFromRange(pass_range);
    const QString name = action_name();
    const Range caret = view->klp_selected_range();
    const bool typing_inside = !pasting && caret.length == 0 && caret.location >= pass_range.location &&
                               caret.location <= pass_range.max();
    const QString after_caret =
        typing_inside ? typed.string().mid(caret.location - pass_range.location) : QString();

    KLPMarkdownResultList results;
    {
        const auto batch = klp_editing_batch(*view);
        results = KLPMarkdownParserUtilities::attributed_string_integrated_range(
            view, pass_range, nullptr, view->original_typing_attributes(), !pasting);
    }
    if (typing_inside)
        keep_text_after_caret(*view, *storage, after_caret, old_length - pass_range.max());

    const std::shared_ptr<KLPContentViewControllerProtocol> controller = view->content_controller();
    if (controller && controller->avoid_markdown_undo() > 0) {
        controller->setAvoid_markdown_undo(controller->avoid_markdown_undo() - 1);
        results.clear();
    }
    if (results.isEmpty())
        return;

    // Where the converted text stands now.
    const plat::Index new_length = pass_range.length + (storage->length() - old_length);
    const Range converted = view->klp_cap_range({pass_range.location, std::max<plat::Index>(new_length, 0)});
    const std::shared_ptr<plat::UndoManager> undo_manager = view->klp_undo_manager();
    // The conversion is a step of its own: the typing that triggered it stays
    // when the conversion is undone.
    if (undo_manager && undo_manager->groupsByEvent())
        undo_manager->endEventGroup();

    if (pasting) {
        // The record covers the converted text, whatever its new length, so
        // that undo puts the pasted Markdown back in place of exactly it.
        KLPUndoHelper::util_undo_prev_attr(*view, name, KLPMarkdownHelper::ActionMarkdown, typed,
                                           storage->attributedSubstringFromRange(converted), true, converted);
        return;
    }

    auto record = std::make_shared<KLPUndoHelperObject>();
    record->action = KLPMarkdownHelper::ActionMarkdown;
    record->text_view = view;
    record->name = name;
    record->range = util_range_without_new_line(storage->string(), converted);
    record->add_attr = storage->attributedSubstringFromRange(record->range);
    // The typed lines as they were, without the line end that the range
    // leaves out too; where they stand after an undo.
    record->undo_attr = without_final_line_break(typed);
    record->redo_range = {pass_range.location, record->undo_attr.length()};
    register_replay(*view, std::move(record), false);
}

} // namespace

const QStringList& KLPMarkdownHelper::markdown_custom_attributes() {
    return KLPTextAttributes::markdown_protected_keys();
}

bool KLPMarkdownHelper::can_apply_markdown(KLPTextViewProtocol& text_view, Range range) {
    if (const std::shared_ptr<KLPContentViewControllerProtocol> controller = text_view.content_controller())
        if (controller->current_editing_tag_object())
            return false;
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    return storage &&
           !util_has_attributes(*storage, markdown_custom_attributes(), text_view.klp_cap_range(range));
}

void KLPMarkdownHelper::util_markdown(const std::shared_ptr<KLPTextViewProtocol>& text_view,
                                      unsigned editedMask, Range editedRange, plat::Index) {
    if (!text_view || !(editedMask & plat::TextStorageEditedCharacters))
        return;
    if (const std::shared_ptr<plat::UndoManager> undo_manager = text_view->klp_undo_manager())
        if (undo_manager->isUndoing() || undo_manager->isRedoing())
            return;
    try {
        live_pass(text_view, editedRange);
    } catch (const std::exception& exception) {
        KLPLogger::shared().WQMLogException(
            "%s [Line %d] %@ util_markdown %@",
            {__func__, __LINE__, QString::fromUtf8(exception.what()), KLPLogger::call_stack_symbols()});
        throw;
    }
}

void KLPMarkdownHelper::util_undo_markdown(const std::shared_ptr<KLPUndoHelperObject>& record) {
    const std::shared_ptr<KLPTextViewProtocol> view = record->text_view.lock();
    if (!view)
        return;
    const Range range = view->klp_cap_range(record->range);
    auto redo = std::make_shared<KLPUndoHelperObject>();
    redo->action = ActionMarkdown;
    redo->text_view = view;
    redo->name = record->name;
    redo->range = range;
    redo->undo_attr = record->undo_attr;
    redo->redo_attr = record->add_attr.value_or(AttributedString());
    redo->add_attr = record->add_attr;
    redo->redo_range = record->redo_range;
    register_replay(*view, std::move(redo), true);
    skip_next_pass(*view);
    put_back(*view, range, record->undo_attr);
}

void KLPMarkdownHelper::util_redo_markdown_action(const std::shared_ptr<KLPUndoHelperObject>& record) {
    const std::shared_ptr<KLPTextViewProtocol> view = record->text_view.lock();
    if (!view)
        return;
    Range range = view->klp_cap_range(record->redo_range);
    auto undo = std::make_shared<KLPUndoHelperObject>();
    undo->action = ActionMarkdown;
    undo->text_view = view;
    undo->name = record->name;
    undo->range = record->range;
    undo->redo_range = record->redo_range;
    undo->undo_attr = record->undo_attr;
    undo->add_attr = record->redo_attr;
    register_replay(*view, std::move(undo), false);
    skip_next_pass(*view);
    KLPParagraphHelper::util_clean_range(*view, range);
    range = view->klp_cap_range(range);
    put_back(*view, range, record->redo_attr);
}

void KLPMarkdownHelper::set_markdown_exporter(MarkdownExporter exporter) {
    markdown_exporter() = std::move(exporter);
}

void KLPMarkdownHelper::util_copy_as_markdown(KLPTextViewProtocol& text_view) {
    const std::shared_ptr<plat::TextStorage> storage = text_view.klp_textStorage();
    if (!storage || !markdown_exporter())
        return;
    const AttributedString selected =
        storage->attributedSubstringFromRange(text_view.klp_cap_range(text_view.klp_selected_range()));
    const QString markdown = markdown_exporter()(selected);
    const std::shared_ptr<plat::Pasteboard> pasteboard = plat::Pasteboard::generalPasteboard();
    pasteboard->clearContents();
    pasteboard->setString(markdown, plat::PasteboardType::String);
}
