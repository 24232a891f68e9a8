/*
 * Turns imported files into new notes and connects this to the application's import commands.
 * install_import sets the hooks; the one for new notes leads to import_paths, which converts each
 * file and gives its text to queue_note. That queues an operation whose body creates the record in
 * a transaction and whose complete block adds the search row before it reports the note. Errors
 * and notes arrive through the same Completion, so a receiver tests the error first and then the
 * note for null.
 */
#include "Vardelle/Store/VDLImportNoteDataOperation.h"

#include "Orvane/Core/Export/KLPImportDocumentController.h"
#include "Orvane/Core/Export/KLPImportHelper.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VDLSearchEngine.h"

plat::Result<std::shared_ptr<VDLNote>> VDLImportNoteDataOperation::data_body(plat::Transaction& transaction) {
    // Missing content becomes an empty text, so the note is still created.
    return VDLNoteUtility::create_note_record_content(
        content ? content : std::make_shared<plat::AttributedString>(), transaction);
}

void VDLImportNoteDataOperation::import_paths(const QStringList& paths, Completion completion) {
    const auto configuration = KLPOrvaneEngineConfiguration::default_configuration();
    const plat::ValueMap attributes =
        configuration ? configuration->original_typing_attributes() : plat::ValueMap();
    // Files stand alone: of three paths with the second unreadable, two notes are queued and one
    // error is reported. That error is reported from within this loop, so completions need not
    // come in the order of the paths.
    for (const QString& path : paths) {
        plat::Error error;
        std::optional<plat::MutableAttributedString> text =
            KLPImportHelper::util_import_path(path, attributes, &error);
        if (!text) {
            if (completion)
                completion(nullptr, error);
            continue;
        }
        // The text is moved into shared ownership, since the operation and its complete block both
        // use it. The completion is copied, because the next file needs it again.
        queue_note(std::make_shared<plat::MutableAttributedString>(std::move(*text)), completion);
    }
}

void VDLImportNoteDataOperation::queue_note(const std::shared_ptr<plat::MutableAttributedString>& content,
                                            Completion completion) {
    auto op = std::make_shared<VDLImportNoteDataOperation>();
    op->content = content;
    // The block gets the operation as an argument; capturing `op` would make the operation own
    // itself through its own block. The text is captured for the search row.
    op->set_complete_block([content, completion = std::move(completion)](QVRBaseOperation& finished) {
        if (const auto error = finished.error()) {
            if (completion)
                completion(nullptr, error);
            return;
        }
        const auto result = finished.result();
        const std::shared_ptr<VDLNote> note = result ? result->to_object_as<VDLNote>() : nullptr;
        // An operation may end with neither an error nor a note. The completion is still called,
        // with both empty, so that every file gets its answer.
        if (!note) {
            if (completion)
                completion(nullptr, std::nullopt);
            return;
        }
        // The note is found by its text at once, as a saved note is.
        const NoteSearchIndexed row(note->zguid(), note->title(), note->snippet(), content->string());
        // Without a search database there is no row to write, and the note is reported straight
        // away.
        if (!VDLSearchEngine::shared().search_db()) {
            if (completion)
                completion(note, std::nullopt);
            return;
        }
        // The note is already stored at this point, so a failed index row is only logged and the
        // completion still gets the note without an error.
        VDLSearchEngine::shared().add_to_search_index(row, [note, completion](
                                                               const std::optional<plat::Error>& failed) {
            if (failed)
                QVRLogger::app_log().error(QStringLiteral("import search ") + failed->description);
            if (completion)
                plat::MainQueue::shared().run_on_main([note, completion] { completion(note, std::nullopt); });
        });
    });
    // Queued last, once the content and the complete block are set, because the operation may
    // start as soon as it is added.
    VDLActionManager::shared().action_queue.add_operation(op);
}

void VDLImportNoteDataOperation::install_import() {
    auto& hooks = KLPDocumentInterfaceHooks::shared();
    hooks.make_import_controller =
        [](const std::shared_ptr<KLPDocumentControllerProtocol>& document_controller) {
            const auto controller = KLPImportDocumentController::make(document_controller);
            return KLPChainedController<KLPImportDocumentController>{controller, controller};
        };
    hooks.import_without_document = [](plat::UserInterfaceItem* sender) {
        KLPImportDocumentController::doc_import_mac_proxy(sender, nullptr);
    };
    KLPImportDocumentController::set_new_note_import(
        [](const QStringList& paths, const std::shared_ptr<KLPBaseDocumentInfoProtocol>& from) {
            // Held weakly, so that a pending import does not keep the note it was started from
            // alive. If that note is gone, or there was none, the error is shown without it.
            const std::weak_ptr<KLPBaseDocumentInfoProtocol> weak = from;
            import_paths(paths, [weak](std::shared_ptr<VDLNote> note, std::optional<plat::Error> error) {
                if (error) {
                    if (const auto origin = weak.lock())
                        origin->doc_present_error(*error);
                    else
                        KLPErrorUtilities::KLPPresentError(*error);
                    return;
                }
                // A null note without an error opens nothing and shows nothing.
                if (note)
                    VDLActionManager::shared().open_notes({note->zguid()});
            });
        });
}
