/*
 * Finds the editors that show notes and changes a note through the text view of one of them. The
 * lookups walk the list from open_editors(), match the upper-cased zguid of the shown note and
 * wrap the pane in a VDLLiveEditor. A replacement there tests range and lock, opens the command's
 * undo group if none is open, changes the storage between the text view's should-change and
 * did-change calls, and moves the kept selection along. The group stays open across replacements
 * until end_script_group() or the destructor closes it.
 */
#include "Vardelle/ExternalControl/VDLLiveEditor.h"

#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Formatting/KLPEmphasisHelper.h"
#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/TextView/KLPThemeHelper.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLNoteLock.h"
#include "Vardelle/ExternalControl/VDLScriptText.h"
#include "Vardelle/ExternalControl/VDLTagWords.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/MainWindow/VDLRollDetailViewController.h"
#include "Vardelle/Store/VDLNote.h"

namespace {

const QString script_edit = QStringLiteral("Script edit");

// The pane's document controller and text view when it shows a note.
std::shared_ptr<VDLLiveEditor> live_editor_of(const VDLOpenEditor& open) {
    // Each missing piece gives null here, because the VDLLiveEditor constructor reads the
    // selection through the text view without testing it.
    const auto& pane = open.pane;
    if (!pane || !pane->current_document())
        return nullptr;
    const auto controller = pane->document_controller();
    const auto text_view = controller ? controller->doc_text_view() : nullptr;
    if (!text_view || !text_view->klp_textStorage())
        return nullptr;
    return std::make_shared<VDLLiveEditor>(pane, text_view, open.window_kind);
}

// An unset and an empty zguid both become nullopt, which equals no string, so a pane without a
// note matches no lookup, not even one for an empty zguid.
std::optional<QString> shown_zguid(const QVRDetailViewController& pane) {
    const auto zguid = pane.current_note_zguid();
    if (!zguid || zguid->isEmpty())
        return std::nullopt;
    return zguid->toUpper();
}

} // namespace

// MARK: Lookups

std::vector<VDLOpenEditor> open_editors() {
    std::vector<VDLOpenEditor> editors;
    for (const auto& pane : QVRDetailViewController::live_panes()) {
        // Note windows are left to the second loop, so that none of them is taken for the main
        // pane.
        if (std::dynamic_pointer_cast<QVRDetailDetachedViewController>(pane))
            continue;
        // The pane the main window's container shows now; one rolling out
        // is on its way to closing.
        const auto container = pane->roll_dekegatex.lock();
        if (container && container->my_current_detail_controller() == pane) {
            editors.push_back({pane, QStringLiteral("main")});
            break;
        }
    }
    for (const auto& pane : VDLDetachedDocument::open_panes())
        editors.push_back({pane, QStringLiteral("detached")});
    return editors;
}

std::shared_ptr<VDLLiveEditor> editor_for_zguid(const QString& zguid) {
    const QString wanted = zguid.toUpper();
    for (const VDLOpenEditor& open : open_editors()) {
        if (!open.pane || shown_zguid(*open.pane) != wanted)
            continue;
        // A pane that shows the note but has no usable text view is passed over, and the search
        // goes on with the next one.
        if (auto editor = live_editor_of(open))
            return editor;
    }
    return nullptr;
}

std::shared_ptr<VDLLiveEditor> front_editor() {
    const std::vector<VDLOpenEditor> editors = open_editors();
    const plat::Window* key = plat::Application::shared().keyWindow();
    // Without a key window this loop finds nothing and the main pane decides. isViewLoaded() is
    // asked first, so that comparing windows does not load a view.
    for (const VDLOpenEditor& open : editors)
        if (open.window_kind == QLatin1String("detached") && key && open.pane->isViewLoaded() &&
            open.pane->view()->window() == key && shown_zguid(*open.pane))
            if (auto editor = live_editor_of(open))
                return editor;
    for (const VDLOpenEditor& open : editors)
        if (open.window_kind == QLatin1String("main") && shown_zguid(*open.pane))
            return live_editor_of(open);
    return nullptr;
}

// Compares only the shown note, not whether its text can be reached, so it can name a window for a
// note where editor_for_zguid() gives null.
QString open_window_kind(const QString& zguid) {
    const QString wanted = zguid.toUpper();
    for (const VDLOpenEditor& open : open_editors())
        if (open.pane && shown_zguid(*open.pane) == wanted)
            return open.window_kind;
    return {};
}

// MARK: The live target

VDLLiveEditor::VDLLiveEditor(std::shared_ptr<QVRDetailViewController> detail,
                             std::shared_ptr<KLPTextViewProtocol> text_view, QString window_kind)
    : m_detail(std::move(detail)), m_text_view(std::move(text_view)), m_window_kind(std::move(window_kind)),
      m_selection(m_text_view->klp_selected_range()) {}

VDLLiveEditor::~VDLLiveEditor() {
    // A command that throws after its first replacement still gets its undo group closed here;
    // when the group is already closed this does nothing.
    end_script_group();
}

std::shared_ptr<plat::TextStorage> VDLLiveEditor::text_storage() const {
    return m_text_view->klp_textStorage();
}

plat::ValueMap VDLLiveEditor::typing_attributes() const {
    plat::ValueMap attributes = m_text_view->original_typing_attributes();
    if (attributes.isEmpty())
        attributes = KLPEmphasisHelper::original_typing_attributes(m_text_view.get());
    return attributes;
}

void VDLLiveEditor::check_range(plat::Range range) const {
    const auto storage = text_storage();
    check_range_inside(range, storage->length());
    // A bare insertion deletes nothing, so there is no sticky note to look for.
    if (range.length == 0)
        return;
    for (const auto& [at, attachment] : attachments_in(*storage, range))
        if (const auto* note = dynamic_cast<const KLPNoteTextAttachment*>(attachment.get());
            note && note->note_text() && note->note_text()->length() > 0)
            throw VDLCommandError{QStringLiteral("the text to change contains a sticky note: the editor asks "
                                                 "for a confirmation before deleting "
                                                 "one, so remove it in Larkspan first.")};
}

void VDLLiveEditor::replace_range(plat::Range range, const plat::AttributedString& text) {
    // Range and lock are tested before the undo group is opened, so a refusal by either does not
    // start one.
    check_range(range);
    refuse_if_locked(m_detail ? m_detail->document_controller().get() : nullptr);
    begin_script_group();
    bool changed = false;
    {
        const MarkdownHold hold(*m_text_view);
        if (m_text_view->klp_shouldChangeTextInRange(range, text.string())) {
            const auto storage = text_storage();
            const qsizetype before = storage->length();
            {
                // The batch ends with this block, so the replacement and the tag styling are
                // finished before klp_didChangeText() reports them.
                const auto batch = klp_editing_batch(*m_text_view);
                storage->replaceCharactersInRange(range, text);
                // Words the replacement made or unmade tags get their look,
                // as they do off screen: the live pass is held off meanwhile.
                style_tags_in_lines(*storage, range.location, text.length(), typing_attributes(),
                                    [this](const QString& name) { return tag_attributes(name); });
            }
            m_text_view->klp_didChangeText();
            // The new length comes from the growth of the storage: 3 characters replaced while it
            // goes from 100 to 105 make 3 + 105 - 100 = 8.
            track_edit(range.location, range.length,
                       std::max<qsizetype>(0, range.length + storage->length() - before));
            changed = true;
        }
    }
    if (!changed)
        throw VDLCommandError{QStringLiteral("the editor refused the change (is the note locked?).")};
}

plat::MutableAttributedString VDLLiveEditor::attributed_from_markdown(const QString& markdown) {
    plat::MutableAttributedString text =
        attributed_text_from_markdown(markdown, typing_attributes(), m_text_view->content_controller());
    KLPThemeHelper::util_updated_theme_text_view(text, *m_text_view);
    // Comes after the theme pass, so a background colour set by either earlier step does not reach
    // the note.
    text.removeAttribute(plat::AttributeKey::BackgroundColor, {0, text.length()});
    return text;
}

plat::ValueMap VDLLiveEditor::tag_attributes(const QString& name) {
    KLPTagObject tag;
    tag.createNewUuid();
    tag.setName(name);
    plat::ValueMap attributes = KLPTagHelper::util_tag_attributes(tag, *m_text_view);
    return attributes.isEmpty() ? typing_attributes() : attributes;
}

void VDLLiveEditor::begin_script_group() {
    const auto undo = m_text_view->klp_undo_manager();
    if (m_group_open || !undo)
        return;
    m_group_open = true;
    // Grouping by event is switched off only when no group is open yet, so the script's group is
    // not wrapped in one for the event. The flag remembers to switch it on again.
    if (undo->groupingLevel() == 0 && undo->groupsByEvent()) {
        m_restore_groups_by_event = true;
        undo->setGroupsByEvent(false);
    }
    // Typing just before the command would otherwise run together with it into one undo step.
    if (const auto ns_view = m_text_view->klp_ns_text_view())
        ns_view->breakUndoCoalescing();
    undo->beginUndoGrouping();
}

void VDLLiveEditor::end_script_group() {
    const auto undo = m_text_view->klp_undo_manager();
    if (!m_group_open || !undo)
        return;
    m_group_open = false;
    // The name is set while the group is still open, so that it belongs to this group.
    undo->setActionName(script_edit);
    undo->endUndoGrouping();
    if (m_restore_groups_by_event.value_or(false))
        undo->setGroupsByEvent(true);
    m_restore_groups_by_event.reset();
    if (const auto ns_view = m_text_view->klp_ns_text_view())
        ns_view->breakUndoCoalescing();
}

// An edit across the kept selection, or inside it, leaves a caret behind the new text: with {10,
// 5} selected, 2 characters at 12 replaced by 6 give {18, 0}.
void VDLLiveEditor::track_edit(qsizetype location, qsizetype old_length, qsizetype new_length) {
    const qsizetype start = m_selection.location;
    const qsizetype length = m_selection.length;
    if (location >= start + length)
        return; // at or after the selection's end: a caret where an insertion starts stays
    // An edit wholly ahead of the selection shifts it: with the start at 20, replacing 3
    // characters by 8 moves it to 25.
    if (start >= location + old_length)
        m_selection.location = std::max<qsizetype>(0, start + new_length - old_length);
    else
        m_selection = {location + new_length, 0};
}

VDLLiveEditor::MarkdownHold::MarkdownHold(const KLPTextViewProtocol& text_view)
    : m_content(text_view.content_controller()) {
    // The value works as a depth: nested holds take it from 0 to 1 to 2 and back. Each one
    // restores what it found, so they must end in the reverse order of their making.
    if (m_content) {
        m_saved = m_content->avoid_markdown_parsing();
        m_content->setAvoid_markdown_parsing(m_saved + 1);
    }
}

VDLLiveEditor::MarkdownHold::~MarkdownHold() {
    if (m_content)
        m_content->setAvoid_markdown_parsing(m_saved);
}
