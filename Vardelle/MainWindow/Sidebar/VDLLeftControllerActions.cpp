// What the sidebar does with clicks, menus and drops of notes.

#include "Vardelle/MainWindow/Sidebar/VDLLeftController.h"

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Documents/Document.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Text/Font.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/TextView.h"
#include "Vardelle/Documents/KLPBaseDocumentController.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Editor/KLPDocumentWindow.h"
#include "Vardelle/MainWindow/Sidebar/VDLLabelCrudViewController.h"
#include "Vardelle/MainWindow/Sidebar/VDLNoteCrudViewController.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarListLayer.h"
#include "Vardelle/MainWindow/Sidebar/VDLSidebarView.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLColorUtility.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteDataOperations.h"
#include "Vardelle/Store/VDLNoteUtility.h"

namespace {

// Records are compared by object id, so two separate objects for one record still match. A null on
// either side gives false, even when both are null: with no label selected, tags_menu ticks no
// entry.
bool same_record(const std::shared_ptr<plat::ManagedObject>& a,
                 const std::shared_ptr<plat::ManagedObject>& b) {
    return a && b && a->object_id() == b->object_id();
}

// The notes of `notes` that pass `keep`.
template <class Keep>
QList<std::shared_ptr<VDLNote>> notes_where(const QList<std::shared_ptr<VDLNote>>& notes, Keep keep) {
    QList<std::shared_ptr<VDLNote>> kept;
    for (const auto& note : notes)
        if (note && keep(*note))
            kept << note;
    return kept;
}

// Keeps a tag from being added twice. Both tags_menu_chosen and drop_action_for drop the notes for
// which this is true, before apply_tag_to_notes sees them.
bool carries_label(const VDLNote& note, const std::shared_ptr<VDLLabel>& label) {
    for (const auto& each : VDLNoteUtility::note_tag_labels(note))
        if (same_record(each, label))
            return true;
    return false;
}

// A note without a colour label and one whose colour has no code both give nullopt, so
// drop_action_for can compare codes without telling the two cases apart.
std::optional<QString> color_code_of(const VDLNote& note) {
    const auto color = VDLNoteUtility::color_label_of_note(note);
    if (!color || color->code().isEmpty())
        return std::nullopt;
    return color->code();
}

// An empty list means there is nothing to do and gives no action. The label or colour is left
// unset; the caller fills it in after checking that it got an action.
std::optional<VDLSidebarDropAction> action_if_any(VDLSidebarDropAction::Kind kind,
                                                  QList<std::shared_ptr<VDLNote>> notes) {
    if (notes.isEmpty())
        return std::nullopt;
    VDLSidebarDropAction action;
    action.kind = kind;
    action.notes = std::move(notes);
    return action;
}

} // namespace

// MARK: Clicks

void VDLLeftController::handle_row_click(const VDLSidebarRowItem& item, const plat::Event& event) {
    // Tested before the casts below because the tile stands for no single record: a click on it
    // opens the menu instead of selecting something.
    if (item.kind == VDLSidebarRowKind::tags_tile) {
        show_tags_menu(std::nullopt);
        return;
    }
    if (const auto note = std::dynamic_pointer_cast<VDLNote>(item.object)) {
        // Only a count of exactly 2 opens the note; any other count goes on to select it.
        if (event.clickCount() == 2) {
            VDLActionManager::shared().open_notes({note->zguid()});
            return;
        }
        // Notes first, so that the list holds the note, then the note.
        plat::MainQueue::shared().async([note] {
            // The state is looked up again inside each block, as it may be gone by the time the
            // block runs. The blocks capture the note alone, so they do not depend on this
            // controller still being there.
            const auto state = VDLState::shared();
            if (!state)
                return;
            state->select_all_notes_label();
            // Queued from inside the first block, so the note is selected in a later turn of the
            // main queue, once select_all_notes_label has returned and the work queued by then has
            // run.
            plat::MainQueue::shared().async([note] {
                if (const auto state = VDLState::shared())
                    state->set_selected_notes({note}, change_event_type::programmatically);
            });
        });
        return;
    }
    // An item that holds neither a note nor a label falls through here and changes nothing.
    if (const auto label = std::dynamic_pointer_cast<VDLLabel>(item.object))
        if (const auto state = VDLState::shared())
            state->set_selected_label(label, change_event_type::user);
}

// MARK: The tags menu

std::shared_ptr<plat::Menu>
VDLLeftController::tags_menu(const std::optional<QList<std::shared_ptr<VDLNote>>>& notes) {
    const auto& tile = list_layer().tags_tile;
    if (!tile || tile->ca_layer()->isHidden())
        return nullptr;
    const auto tags = tag_labels();
    if (tags.isEmpty())
        return nullptr;
    auto menu = std::make_shared<plat::Menu>();
    // The enabled state is set by hand here; with automatic enabling the menu would decide it and
    // could override the disabled heading.
    menu->setAutoenablesItems(false);
    if (notes) {
        // The number is put in after the lookup, so the localized text must keep its %d. Three
        // notes give "Add Tag to 3 Notes"; one note has a text of its own.
        const QString title = notes->size() == 1
                                  ? KLPLocalizedString(QStringLiteral("Add Tag to 1 Note"))
                                  : KLPLocalizedString(QStringLiteral("Add Tag to %d Notes"))
                                        .replace(QStringLiteral("%d"), QString::number(notes->size()));
        auto heading = std::make_shared<plat::MenuItem>(title);
        heading->setEnabled(false);
        menu->addItem(heading);
    }
    const auto state = VDLState::shared();
    const auto selected = state ? state->my_selected_label() : nullptr;
    const plat::Font font = plat::Font::system(13);
    const auto self = shared_from_this();
    for (const auto& tag : tags) {
        const QString title = plat::capitalized(tag->name());
        auto entry = std::make_shared<plat::MenuItem>(title, QStringLiteral("tags_menu_chosen:"));
        entry->setKeyEquivalent({});
        entry->setTarget(self);
        // The entry carries the tag and the notes itself, so tags_menu_chosen needs no state kept
        // in the controller between opening the menu and the choice. That method casts to exactly
        // this type.
        entry->setRepresentedObject(VDLTagMenuChoice{tag, notes});
        // The capitalized title is for display only; the tag handed on keeps its stored name. A
        // tag "work" with 12 notes reads "Work  12", the count in the secondary colour, and with 0
        // notes just "Work".
        std::vector<plat::MenuTitleRun> runs{{title, std::nullopt, font}};
        if (tag->note_count() > 0)
            runs.push_back({QStringLiteral("  ") + QString::number(tag->note_count()),
                            plat::Color::system(plat::SystemColor::SecondaryLabel), font});
        entry->setAttributedTitle(std::move(runs));
        entry->setState(same_record(tag, selected) ? plat::ControlStateValue::On
                                                   : plat::ControlStateValue::Off);
        menu->addItem(entry);
    }
    return menu;
}

void VDLLeftController::show_tags_menu(const std::optional<QList<std::shared_ptr<VDLNote>>>& notes) {
    // Must come before the tile is dereferenced below: a menu is returned only if the tile exists,
    // is not hidden and there are tags to list.
    const auto menu = tags_menu(notes);
    if (!menu)
        return;
    const auto& tile = *list_layer().tags_tile;
    // The background's frame is relative to the tile, so the tile's origin is added. With the tile
    // at (10, 200) and a background at (4, 2) that is 30 high, the plate spans y 202 to 232 and
    // the menu opens at (14, 236).
    const plat::Rect plate = tile.background_layer->ca_layer()->frame().offset(tile.ca_layer()->frame().x(),
                                                                               tile.ca_layer()->frame().y());
    menu->popUpMenuPositioningItem(nullptr, {plate.min_x(), plate.max_y() + 4}, m_sidebar_view.get());
}

void VDLLeftController::tags_menu_chosen(const plat::MenuItem& item) {
    // The pointer form of any_cast gives null for an entry that holds another type, which is then
    // ignored instead of throwing.
    const auto* choice = std::any_cast<VDLTagMenuChoice>(&item.representedObject());
    if (!choice || !choice->label)
        return;
    // No list at all means the menu came from a click, so the tag gets selected. A list, even an
    // empty one, means a drop and never changes the selection.
    if (!choice->notes) {
        if (const auto state = VDLState::shared())
            state->set_selected_label(choice->label, change_event_type::user);
        return;
    }
    // A note that already carries the tag would get it a second time.
    const auto notes =
        notes_where(*choice->notes, [&](const VDLNote& note) { return !carries_label(note, choice->label); });
    QVRLogger::app_log().verbose(
        QStringLiteral("note drop: tag %1 on %2 (tags tile)").arg(choice->label->zguid()).arg(notes.size()));
    if (!notes.isEmpty())
        apply_tag_to_notes(choice->label, notes);
}

// MARK: The context menu

std::shared_ptr<plat::Menu> VDLLeftController::menu_for_item(const VDLSidebarRowItem& item) {
    const auto label = std::dynamic_pointer_cast<VDLLabel>(item.object);
    const auto self = shared_from_this();
    // Decided by the label's type and ahead of the tag test below, which would turn the Trash row
    // away with no menu.
    if (label && label->label_typex() == int(label_type::trash)) {
        auto menu = std::make_shared<plat::Menu>();
        menu->setAutoenablesItems(false);
        auto entry = std::make_shared<plat::MenuItem>(KLPLocalizedString(QStringLiteral("Empty Trash\u2026")),
                                                      QStringLiteral("empty_trash:"));
        entry->setKeyEquivalent({});
        entry->setTarget(self);
        // Settled when the menu is built, so the entry is disabled while the trash is empty.
        // empty_trash fetches the notes again when chosen instead of using this list.
        entry->setEnabled(!VDLNoteCrudActions::trashed_notes().isEmpty());
        menu->addItem(entry);
        return menu;
    }
    // The row kind and the label type must both say tag; rows for colours, starred notes and the
    // tile get no context menu.
    if (item.kind != VDLSidebarRowKind::tag || !label || label->label_typex() != int(label_type::generic))
        return nullptr;
    auto menu = std::make_shared<plat::Menu>();
    for (const auto& [title, action] :
         {std::pair{QStringLiteral("Rename Label"), QStringLiteral("edit_label:")},
          std::pair{QStringLiteral("Remove Label"), QStringLiteral("remove_label:")}}) {
        auto entry = std::make_shared<plat::MenuItem>(KLPLocalizedString(title), action);
        entry->setKeyEquivalent({});
        entry->setTarget(self);
        // Stored as a shared pointer to VDLLabel, the exact type that edit_label and remove_label
        // cast back to. Storing a derived pointer type here would make both of them do nothing.
        entry->setRepresentedObject(label);
        menu->addItem(entry);
    }
    return menu;
}

void VDLLeftController::edit_label(const plat::MenuItem& item) {
    const auto* label = std::any_cast<std::shared_ptr<VDLLabel>>(&item.representedObject());
    // Two separate checks: the cast fails if the entry holds another type, and the shared pointer
    // inside may itself be null.
    if (label && *label)
        VDLLabelCrudActions::shared()->open_label_sheet(*label, *this, crud_type::updatex);
}

// Nothing is removed at this point; the label goes to the same sheet call as renaming, with
// deletex in place of updatex.
void VDLLeftController::remove_label(const plat::MenuItem& item) {
    const auto* label = std::any_cast<std::shared_ptr<VDLLabel>>(&item.representedObject());
    if (label && *label)
        VDLLabelCrudActions::shared()->open_label_sheet(*label, *this, crud_type::deletex);
}

void VDLLeftController::empty_trash(const plat::MenuItem&) {
    VDLNoteCrudActions::shared()->open_note_sheet(VDLNoteCrudActions::trashed_notes(), *this);
}

// MARK: Adding a tag

void VDLLeftController::apply_tag_to_notes(const std::shared_ptr<VDLLabel>& label,
                                           const QList<std::shared_ptr<VDLNote>>& notes) {
    if (!label || label->name().isEmpty())
        return;
    // Brings the name into the form that is typed or stored: " Work " becomes "#work", and "#Work"
    // becomes "#work" without a second sign. A name of spaces alone is empty after trimming, hence
    // the second check.
    QString tag = plat::to_lower(label->name()).trimmed();
    if (tag.isEmpty())
        return;
    if (!tag.startsWith(u'#'))
        tag.prepend(u'#');

    // Collects the notes no editor shows, so that they go to the store in one call after the loop.
    QList<std::shared_ptr<VDLNote>> for_store;
    for (const auto& note : notes) {
        if (!note)
            continue;
        const auto text_view = editor_text_view_for_note(*note);
        if (!text_view) {
            for_store << note;
            continue;
        }
        // Typed into the open editor, which saves it: a store write now
        // would be overwritten by the editor's next save.
        const plat::Range kept = text_view->klp_selected_range();
        const auto storage = text_view->klp_textStorage();
        // Moves the cursor behind the last character, {120, 0} for a text of 120, so that the tag
        // is appended and does not replace what the user has selected.
        text_view->klp_set_selected_range({storage ? storage->length() : 0, 0});
        // Puts the tag on a line of its own. Without an underlying text view this step is skipped
        // and the tag follows the last character directly.
        if (const auto ns_view = text_view->klp_ns_text_view())
            ns_view->insertNewline(nullptr);
        text_view->klp_insert_text(tag);
        // Gives the user's selection back. The text was added behind it, so the old positions
        // still point at the same characters; the range is capped before it is set.
        text_view->klp_set_selected_range(text_view->klp_cap_range(kept));
    }
    if (!for_store.isEmpty())
        VDLActionManager::shared().add_tag_to_notes(for_store, tag);
}

std::shared_ptr<KLPTextViewProtocol> VDLLeftController::editor_text_view_for_note(const VDLNote& note) const {
    // The main window's editor pane.
    if (const auto* parent = parentViewController())
        for (const auto& child : parent->childViewControllers()) {
            // Only the first child that is a detail pane container is looked at: the break ends
            // the search whether or not it shows the note, and the separate windows are tried
            // next.
            const auto container = std::dynamic_pointer_cast<VDLRollDetailPaneProtocol>(child);
            if (!container)
                continue;
            const auto pane = container->current_detail_pane();
            if (pane && pane->shown_note_zguid().value_or(QString()) == note.zguid())
                if (const auto controller = pane->document_controller())
                    if (auto text_view = controller->doc_text_view())
                        return text_view;
            break;
        }
    // A note in a window of its own.
    const auto url = VDLNoteUtility::note_document_url(note);
    // Windows are matched by document URL, so without one the note counts as not open and
    // apply_tag_to_notes writes it through the store.
    if (!url)
        return nullptr;
    for (const auto& window : plat::Application::shared().orderedWindows()) {
        const auto* document_window = dynamic_cast<KLPDocumentWindow*>(window.get());
        if (!document_window)
            continue;
        const auto controller = std::dynamic_pointer_cast<KLPBaseDocumentController>(
            document_window->document_controller_proxy());
        const auto document = controller ? controller->document() : nullptr;
        // A matching document whose controller has no text view does not end the search; the
        // remaining windows are still tried.
        if (document && document->fileURL() == *url)
            if (auto text_view = controller->doc_text_view())
                return text_view;
    }
    return nullptr;
}

// MARK: Drops

QList<std::shared_ptr<VDLNote>> VDLLeftController::dragged_notes(const QStringList& zguids) const {
    // The strings come from a drag, so those that are not canonical UUIDs are left out before the
    // fetch.
    QStringList valid;
    for (const QString& zguid : zguids)
        if (plat::is_canonical_uuid(zguid))
            valid << zguid;
    const auto stack = plat::DataStack::default_stack();
    if (valid.isEmpty() || !stack)
        return {};
    auto found = VDLNoteUtility::fetch_notes(valid, stack->main_context());
    // A failed fetch is logged and then looks like an empty drag, so drop_action_for offers no
    // action.
    if (!found) {
        QVRLogger::app_log().error(QStringLiteral("dragged_notes ") + found.error().description);
        return {};
    }
    return found.value();
}

std::optional<VDLSidebarDropAction> VDLLeftController::drop_action_for(const QStringList& zguids,
                                                                       const VDLSidebarRowItem& item) {
    using Kind = VDLSidebarDropAction::Kind;
    // The result holds just the notes the drop would change, apart from the tags tile. Three notes
    // over a tag that one of them carries give an action with two; if all three carry it, there is
    // no action.
    const auto notes = dragged_notes(zguids);
    if (notes.isEmpty())
        return std::nullopt;
    // The notes go on unfiltered because the tag is not chosen yet; tags_menu_chosen leaves out
    // those that already carry it.
    if (item.kind == VDLSidebarRowKind::tags_tile)
        return tag_labels().isEmpty() ? std::nullopt : action_if_any(Kind::tags_menu, notes);
    const auto not_starred = [](const VDLNote& note) { return note.is_star() == 0; };
    // Dropping on any starred note's row means starring the dragged notes; which note the row
    // shows plays no part.
    if (std::dynamic_pointer_cast<VDLNote>(item.object))
        return action_if_any(Kind::star, notes_where(notes, not_starred));
    const auto label = std::dynamic_pointer_cast<VDLLabel>(item.object);
    if (!label)
        return std::nullopt;
    switch (label->label_typex()) {
    case int(label_type::generic): {
        auto action = action_if_any(
            Kind::tag, notes_where(notes, [&](const VDLNote& note) { return !carries_label(note, label); }));
        // The action is missing when every note already carries the tag, so the label is set only
        // on one that exists. perform_drop_action reads it from there.
        if (action)
            action->label = label;
        return action;
    }
    case int(label_type::color): {
        const auto* color = dynamic_cast<const VDLColor*>(label.get());
        if (!color)
            return std::nullopt;
        // An empty code becomes nullopt to match color_code_of. A note without a colour then
        // equals a colour without a code and is left out, while a coloured note differs and is
        // kept.
        const std::optional<QString> code =
            color->code().isEmpty() ? std::nullopt : std::optional<QString>(color->code());
        auto action = action_if_any(Kind::color, notes_where(notes, [&](const VDLNote& note) {
                                        return color_code_of(note) != code;
                                    }));
        if (action)
            action->color = VDLColorUtility::color_name(*color);
        return action;
    }
    case int(label_type::trash):
        return action_if_any(Kind::trash,
                             notes_where(notes, [](const VDLNote& n) { return n.is_trash() == 0; }));
    case int(label_type::star):
        return action_if_any(Kind::star, notes_where(notes, not_starred));
    case int(label_type::all):
        // The reverse of the trash case: only notes in the trash are kept, so dragging ordinary
        // notes here offers nothing.
        return action_if_any(Kind::recover,
                             notes_where(notes, [](const VDLNote& n) { return n.is_trash() > 0; }));
    default:
        return std::nullopt;
    }
}

void VDLLeftController::perform_drop_action(const VDLSidebarDropAction& action) {
    using Kind = VDLSidebarDropAction::Kind;
    const QString count = QString::number(action.notes.size());
    auto& log = QVRLogger::app_log();
    auto& manager = VDLActionManager::shared();
    // Apart from the tags menu, the notes were already narrowed down by drop_action_for, so the
    // logged count is the number to be changed, not the number dragged.
    switch (action.kind) {
    case Kind::trash:
        log.verbose(QStringLiteral("note drop: trash ") + count);
        manager.trash_notes(action.notes, true);
        break;
    case Kind::recover:
        log.verbose(QStringLiteral("note drop: recover ") + count);
        // The same call as for trashing; the false flag takes the notes out of the trash.
        manager.trash_notes(action.notes, false);
        break;
    case Kind::star: {
        log.verbose(QStringLiteral("note drop: star ") + count);
        // Always stars: the star command would take the opposite of the
        // first note's star.
        auto op = std::make_shared<VDLNoteStarDataOperation>();
        op->add = true;
        // The operation is given the notes' identifiers, not the note objects, and is queued
        // instead of being run here.
        op->note_zguids = VDLNoteUtility::zguids_of_notes(action.notes);
        manager.action_queue.add_operation(op);
        break;
    }
    case Kind::color:
        // The colour may be null: the log then shows an empty code, and the null is handed on to
        // set_notes_color.
        log.verbose(QStringLiteral("note drop: color ") + (action.color ? action.color->code() : QString()) +
                    QStringLiteral(" on ") + count);
        manager.set_notes_color(action.notes, action.color);
        break;
    case Kind::tag:
        // The label's zguid, not its name: tag names are the user's words.
        log.verbose(QStringLiteral("note drop: tag ") + (action.label ? action.label->zguid() : QString()) +
                    QStringLiteral(" on ") + count);
        apply_tag_to_notes(action.label, action.notes);
        break;
    case Kind::tags_menu: {
        // The menu opens in a later turn of the main queue, after this call has returned. The weak
        // pointer lets the controller go away in between, and the notes are copied because the
        // action is only a reference.
        const auto weak = weak_self();
        const auto notes = action.notes;
        plat::MainQueue::shared().async([weak, notes] {
            if (const auto controller = weak.lock())
                controller->show_tags_menu(notes);
        });
        break;
    }
    }
}

void VDLLeftController::sidebar_swiped(bool show) {
    // Both hooks are needed, one to read the state and one to change it; until set_swipe_hooks has
    // supplied them a swipe does nothing.
    if (!m_swipe_hooks.sidebar_enabled || !m_swipe_hooks.set_sidebar_enabled)
        return;
    // Sets the state only when it differs, so a swipe to show a sidebar that is already shown does
    // not call the setter.
    if (m_swipe_hooks.sidebar_enabled() != show)
        m_swipe_hooks.set_sidebar_enabled(show);
}
