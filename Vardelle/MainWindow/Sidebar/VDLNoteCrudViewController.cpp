/*
 * Asks for confirmation before notes are deleted for good, then queues the deletion.
 * VDLNoteCrudActions::open_note_sheet drops unusable entries, fills a sheet with the rest and
 * presents it. The buttons and keys reach the sheet through named actions, and OK hands the
 * sheet's list back to delete_notes_confirmed. That turns the list into ids for one queued
 * operation, whose completion block updates the search index or reports the error. The list and
 * the delegate have to be set before the sheet is shown.
 */
#include "Vardelle/MainWindow/Sidebar/VDLNoteCrudViewController.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Store/DataStack.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/View.h"
#include "Vardelle/MainWindow/Sidebar/VDLLabelCrudViewController.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteDataOperations.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "Vardelle/ViewKit/QVRAppKitPieces.h"
#include "Vardelle/ViewKit/ViewPinning.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kNoteSheetWidth = 300;
constexpr double kNoteSheetHeight = 85;
constexpr double kMessageMargin = 20;

} // namespace

// The label is made here and not in viewDidLoad, because open_note_sheet calls fit_message before
// the view is loaded.
VDLNoteCrudViewController::VDLNoteCrudViewController() {
    m_folder_label = make_label();
    setPreferredContentSize({kNoteSheetWidth, kNoteSheetHeight});
}

void VDLNoteCrudViewController::viewDidLoad() {
    QVRViewController::viewDidLoad();
    layout_message();
}

// Runs twice for a sheet from open_note_sheet: before presenting, so that the size is known, and
// again from layout_message when the view loads. It reads the list at each call, so a later change
// to the list needs another call. An empty list gets the singular question.
void VDLNoteCrudViewController::fit_message() {
    m_folder_label->setStringValue(
        notes.size() > 1 ? KLPLocalizedString(QStringLiteral("Are you sure you want to delete the %1 notes?"))
                               .arg(notes.size())
                         : KLPLocalizedString(QStringLiteral("Are you sure you want to delete the note?")));
    // Wide enough for the whole question on its line (it was cut with "...").
    const double text = std::ceil(m_folder_label->intrinsicContentSize().width);
    // The sheet grows for a long question but never shrinks below the minimum. A text width of
    // 310.2 is rounded up to 311 and gives 351; a width of 200 would give 240, so 300 is kept.
    setPreferredContentSize({std::max(kNoteSheetWidth, text + 2 * kMessageMargin), kNoteSheetHeight});
}

void VDLNoteCrudViewController::layout_message() {
    const auto root = view();
    fit_message();
    // Uses the size that fit_message has just set, so the two calls can't be swapped.
    root->setFrame({{0, 0}, preferredContentSize()});
    root->addSubview(m_folder_label);
    pin_top(*m_folder_label, 20);
    pin_left(*m_folder_label, kMessageMargin);
    pin_right(*m_folder_label, kMessageMargin);
    pin_height(*m_folder_label, 20);
    layout_buttons();
}

void VDLNoteCrudViewController::layout_buttons() {
    const auto root = view();
    const auto self = shared();
    // The action string is the link to the handler: it has to match the name given to add_action
    // below, or the click finds no handler.
    m_ok_btn = plat::Button::buttonWithTitle(KLPLocalizedString(QStringLiteral("OK")),
                                             QStringLiteral("done_label:"), self);
    m_ok_btn->setBezelStyle(plat::Button::BezelStyle::Rounded);
    m_ok_btn->setKeyEquivalent(QStringLiteral("\r"));
    root->addSubview(m_ok_btn);
    pin_bottom(*m_ok_btn, 10);
    pin_right(*m_ok_btn, 20);
    pin_height(*m_ok_btn, 30);

    m_close_btn = plat::Button::buttonWithTitle(KLPLocalizedString(QStringLiteral("Cancel")),
                                                QStringLiteral("cancel_label:"), self);
    m_close_btn->setBezelStyle(plat::Button::BezelStyle::Rounded);
    m_close_btn->setKeyEquivalent(QString(QChar(27)));
    root->addSubview(m_close_btn);
    pin_bottom(*m_close_btn, 10);
    // Cancel is placed relative to OK, so OK has to exist and be in the view by now.
    pin_left_of(*m_close_btn, *m_ok_btn, 10);
    pin_height(*m_close_btn, 30);

    // The handlers are kept by this controller, so they hold it weakly; a strong pointer would
    // make the sheet keep itself alive. The cast holds because self is this very object.
    const std::weak_ptr<VDLNoteCrudViewController> weak =
        std::static_pointer_cast<VDLNoteCrudViewController>(self);
    add_action(QStringLiteral("done_label:"), [weak](plat::UserInterfaceItem* sender) {
        if (const auto sheet = weak.lock())
            sheet->done_label(sender);
    });
    add_action(QStringLiteral("cancel_label:"), [weak](plat::UserInterfaceItem* sender) {
        if (const auto sheet = weak.lock())
            sheet->cancel_label(sender);
    });
    // The platform's general cancel command takes the same path as the Cancel button.
    add_action(QStringLiteral("cancelOperation:"), [weak](plat::UserInterfaceItem* sender) {
        if (const auto sheet = weak.lock())
            sheet->cancel_label(sender);
    });
}

// Dismissing may release the presenter's reference to the sheet, so a local one is kept until the
// list and the delegate have been read. If the delegate is gone, the sheet still closes and
// nothing is deleted.
void VDLNoteCrudViewController::done_label(plat::UserInterfaceItem*) {
    // The delegate may queue work that presents an error: the sheet goes first.
    const auto keep = shared();
    if (auto* presenter = presentingViewController())
        presenter->dismissViewController(this);
    if (const auto delegate = note_crud_delegate.lock())
        delegate->delete_notes_confirmed(notes);
}

void VDLNoteCrudViewController::cancel_label(plat::UserInterfaceItem* sender) {
    dismissController(sender);
}

// MARK: The delegate

std::shared_ptr<VDLNoteCrudActions> VDLNoteCrudActions::shared() {
    // Lives until the program ends. The sheet holds its delegate weakly, so an object made for one
    // call would be gone before the user answers.
    static const auto actions = std::make_shared<VDLNoteCrudActions>();
    return actions;
}

// Null notes and notes without an id are dropped before the sheet counts them, so the question
// names the number that will be deleted: three entries with one null ask about 2 notes.
std::shared_ptr<VDLNoteCrudViewController>
VDLNoteCrudActions::open_note_sheet(const QList<std::shared_ptr<VDLNote>>& notes,
                                    plat::ViewController& presenter) {
    QList<std::shared_ptr<VDLNote>> present;
    for (const auto& note : notes)
        if (note && !note->zguid().isEmpty())
            present << note;
    if (present.isEmpty())
        return nullptr;
    auto sheet = std::make_shared<VDLNoteCrudViewController>();
    sheet->notes = present;
    sheet->note_crud_delegate = shared();
    sheet->fit_message();
    presenter.presentViewControllerAsSheet(sheet);
    return sheet;
}

QList<std::shared_ptr<VDLNote>> VDLNoteCrudActions::trashed_notes() {
    const auto stack = plat::DataStack::default_stack();
    if (!stack)
        return {};
    // A note whose mark was never set counts as not deleted, hence the separate null test beside
    // the comparison with 1.
    const plat::Key to_delete(QStringLiteral("to_delete"));
    plat::FetchRequest request(QStringLiteral("VDLNote"),
                               plat::Key(QStringLiteral("is_trash")) > plat::Value(0) &&
                                   (to_delete.is_null() || to_delete != plat::Value(1)),
                               {plat::SortDescriptor::desc(QStringLiteral("date"))});
    auto fetched = stack->main_context().fetch_all(request);
    // A failed fetch gives the same empty list as an empty Trash; only the log tells them apart.
    if (!fetched) {
        QVRLogger::app_log().error(QStringLiteral("trashed_notes ") + fetched.error().description);
        return {};
    }
    QList<std::shared_ptr<VDLNote>> notes;
    for (const auto& object : fetched.value())
        if (auto note = std::dynamic_pointer_cast<VDLNote>(object))
            notes << note;
    return notes;
}

// Filters again because it can be called without open_note_sheet. From here on only id strings
// travel, so neither the operation's id list nor the completion block holds on to a note object.
void VDLNoteCrudActions::delete_notes_confirmed(const QList<std::shared_ptr<VDLNote>>& notes) {
    QStringList zguids;
    for (const auto& note : notes)
        if (note && !note->zguid().isEmpty())
            zguids << note->zguid();
    if (zguids.isEmpty())
        return;
    // The editors that show the notes let go of them when the store reports
    // the deletion (QVRDetailViewController::note_was_deleted).
    auto op = std::make_shared<VDLCRUDNoteDataOperation>();
    op->crud_typex = crud_type::deletex;
    op->note_zguids = zguids;
    // On failure the index is left alone, so notes that were not deleted can still be found by
    // search.
    op->set_complete_block([zguids](QVRBaseOperation& finished) {
        if (finished.error()) {
            VDLLabelCrudActions::report_operation_error(finished);
            return;
        }
        VDLSearchEngine::shared().remove_from_search_index(zguids);
    });
    // Queued last: the operation may start at once, so its type, ids and completion block have to
    // be in place.
    VDLActionManager::shared().action_queue.add_operation(op);
}
