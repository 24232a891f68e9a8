/*
 * Shows a sheet that asks for one file and hands it on by the mode picked: to the function
 * registered for new notes, or to doc_import_filenames, which replaces the current note's
 * selection with the converted text. The registered function is shared by every controller; until
 * set_new_note_import has run, a new-note import ends in an error. The panel answers later, so the
 * note is held weakly while it is open. Conversion is all or nothing: one file that fails keeps
 * the others out of the note too.
 */
#include "Orvane/Core/Export/KLPImportDocumentController.h"

#include "Orvane/Core/Export/KLPImportHelper.h"
#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/SavePanel.h"
#include "Platform/UI/Window.h"

namespace {

// A static inside the function is built at its first use, so set_new_note_import does not depend
// on the order in which other statics are set up. It starts empty, which the panel's handler tests
// for.
KLPImportDocumentController::NewNoteImport& new_note_import() {
    static KLPImportDocumentController::NewNoteImport import;
    return import;
}

QString lang(const char* text) {
    return KLPLocalization::shared().lang(QString::fromUtf8(text), QString::fromUtf8(text));
}

} // namespace

KLPImportDocumentController::KLPImportDocumentController() {
    add_action(QStringLiteral("doc_import_mac:"),
               [this](plat::UserInterfaceItem* sender) { doc_import_mac(sender); });
}

std::shared_ptr<KLPImportDocumentController>
KLPImportDocumentController::make(const std::shared_ptr<KLPDocumentControllerProtocol>& document_controller) {
    auto controller = std::make_shared<KLPImportDocumentController>();
    controller->setDocument_controller_proxy(document_controller);
    return controller;
}

void KLPImportDocumentController::set_new_note_import(NewNoteImport import) {
    new_note_import() = std::move(import);
}

void KLPImportDocumentController::doc_import_mac(plat::UserInterfaceItem* sender) {
    doc_import_mac_proxy(sender, document_controller_proxy());
}

void KLPImportDocumentController::doc_import_mac_proxy(
    plat::UserInterfaceItem* sender, const std::shared_ptr<KLPDocumentControllerProtocol>& proxy) {
    auto panel = std::make_shared<plat::OpenPanel>();
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowsMultipleSelection(false);
    panel->setPrompt(lang("Import"));
    if (proxy)
        panel->setAccessoryChoices(lang("Mode:"), {lang("New Document"), lang("Current Document")});
    const std::weak_ptr<KLPDocumentControllerProtocol> weak = proxy;
    const std::shared_ptr<plat::Window> window = proxy ? proxy->doc_main_window() : nullptr;
    // had_proxy is kept beside the weak pointer because an empty lock() alone cannot tell a note
    // that has closed from a panel opened without one. The first must stop here; the second goes
    // on to a new note.
    panel->beginSheetModalForWindow(window.get(), [panel, weak, sender, had_proxy = bool(proxy)](int answer) {
        if (answer != plat::ModalResponse::OK || panel->paths().isEmpty())
            return;
        const std::shared_ptr<KLPDocumentControllerProtocol> note = weak.lock();
        if (had_proxy && !note)
            return; // the note went while the panel was open
        // The choices count from 0 in the order given above, so 1 is "Current Document". Without a
        // note there was no menu, and 0 leads to a new note.
        const int mode = note ? panel->accessoryChoice() : 0;
        if (mode == 1) {
            doc_import_filenames(sender, panel->paths(), note);
            return;
        }
        if (new_note_import()) {
            new_note_import()(panel->paths(), note);
            return;
        }
        const plat::Error error = KLPErrorUtilities::KLPError(1, lang("Cannot create a new note"));
        if (note)
            note->doc_present_error(error);
        else
            KLPErrorUtilities::KLPPresentError(error);
    });
}

bool KLPImportDocumentController::doc_import_filenames(
    plat::UserInterfaceItem*, const QStringList& filenames,
    const std::shared_ptr<KLPBaseDocumentControllerProtocol>& proxy) {
    if (!proxy)
        return false;
    const std::shared_ptr<KLPTextViewProtocol> text_view = proxy->doc_text_view();
    const std::shared_ptr<plat::TextStorage> storage = text_view ? text_view->klp_textStorage() : nullptr;
    if (!storage)
        return false;
    const plat::ValueMap attributes = text_view->original_typing_attributes();

    plat::MutableAttributedString result;
    std::optional<plat::Error> failure;
    // A failed file does not end the loop, but a later failure overwrites an earlier one, so the
    // error shown is that of the last file that failed.
    for (const QString& path : filenames) {
        if (path.isEmpty())
            continue;
        plat::Error error;
        const std::optional<plat::MutableAttributedString> text =
            KLPImportHelper::util_import_path(path, attributes, &error);
        if (!text) {
            failure = error;
            continue;
        }
        // Each file begins a paragraph of its own.
        if (result.length() > 0 && text->length() > 0 && !result.string().endsWith(u'\n'))
            result.appendAttributedString(plat::AttributedString(QStringLiteral("\n"), attributes));
        // Texts "a" and "b" give "a\nb". A file that already ends in a newline gets no second one,
        // and an empty file adds nothing.
        result.appendAttributedString(*text);
    }
    if (failure) {
        const std::weak_ptr<KLPBaseDocumentControllerProtocol> weak = proxy;
        // Only a weak pointer waits here, so a note closed within that second is not kept alive
        // and the message is dropped.
        plat::MainQueue::shared().after_seconds(1.0, [weak, error = *failure] {
            if (const auto note = weak.lock())
                note->doc_present_error(error);
        });
        return false;
    }
    if (result.length() == 0)
        return false;
    if (const auto content = text_view->content_controller())
        content->setAvoid_markdown_undo(1);
    const plat::Range selected = text_view->klp_selected_range();
    // The text view is asked before the storage is touched; when it refuses, the note's text stays
    // as it was.
    if (!text_view->klp_shouldChangeTextInRange(selected, result.string()))
        return false;
    {
        const auto batch = plat::editing_batch(*storage);
        storage->replaceCharactersInRange(selected, result);
    }
    // The replaced stretch now has the result's length: with 4 characters selected at 10 and a
    // result of 25, the caret goes to 35 and the tags are looked for in the 25 characters from 10.
    text_view->klp_set_selected_range({selected.location + result.length(), 0});
    // The tags that came in join the note's tags, as typed ones do.
    for (const std::shared_ptr<KLPTagObject>& tag :
         KLPTagHelper::util_tags_in_text(*storage, {selected.location, result.length()}))
        proxy->doc_added_tag(tag, tag->current_range());
    return true;
}
