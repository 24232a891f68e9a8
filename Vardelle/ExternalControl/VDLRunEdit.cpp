#include "Vardelle/ExternalControl/VDLRunEdit.h"

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLHeadlessNote.h"
#include "Vardelle/ExternalControl/VDLLiveEditor.h"
#include "Vardelle/ExternalControl/VDLNoteLock.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"

namespace {

void run_live(VDLLiveEditor& editor, const QString& zguid, const VDLAnswer& answer, const VDLEditCore& core) {
    const auto& pane = editor.detail();
    refuse_if_locked(pane->document_controller().get());
    std::pair<bool, plat::ValueMap> result;
    try {
        result = core(editor);
    } catch (...) {
        editor.end_script_group();
        throw;
    }
    auto& [changed, entries] = result;
    entries.insert(QStringLiteral("zguid"), zguid);
    entries.insert(QStringLiteral("changed"), changed);
    entries.insert(QStringLiteral("editor"), editor.window_kind());
    editor.end_script_group();
    const auto storage = editor.text_storage();
    if (changed) {
        const auto& text_view = editor.text_view();
        text_view->klp_set_selected_range(text_view->klp_cap_range(editor.selection()));
        // The note's tag and heading lists follow the new text, and its
        // tag labels with them.
        if (const auto controller = pane->document_controller()) {
            controller->rebuild_datasets(storage);
            // Counted as a change of the document, so the save below writes.
            controller->document_update_last_edit();
            pane->tag_refresh_data();
        }
        // The pending delayed save is dropped: this one writes everything.
        plat::MainQueue::shared().cancel_previous_perform_requests(pane.get());
        entries.insert(QStringLiteral("undo"), QStringLiteral("Script edit"));
        if (!pane->update_note_op()) {
            answer({{QStringLiteral("ok"), false},
                    {QStringLiteral("error"),
                     QStringLiteral("the note was edited in its editor, which keeps the change, but it could not "
                                    "be saved; the editor tries again at the next change.")}});
            return;
        }
    }
    entries.insert(QStringLiteral("title"), VDLNoteUtility::note_title_from_text(*storage));
    answer(entries);
}

void run_headless(const std::shared_ptr<VDLNote>& note, const QString& zguid, const VDLAnswer& answer,
                  const VDLEditCore& core) {
    auto headless = std::make_shared<VDLHeadlessNote>(note);
    auto [changed, entries] = core(*headless);
    entries.insert(QStringLiteral("zguid"), zguid);
    entries.insert(QStringLiteral("changed"), changed);
    entries.insert(QStringLiteral("editor"), QStringLiteral("none"));
    if (!changed && !headless->changed()) {
        entries.insert(QStringLiteral("title"), note->title());
        answer(entries);
        return;
    }
    headless->save([headless, entries, answer, zguid](const VDLHeadlessNote::SaveResult& saved) mutable {
        if (!saved.written) {
            answer({{QStringLiteral("ok"), false},
                    {QStringLiteral("error"), QStringLiteral("the note was edited but could not be saved: ") +
                                                  saved.error.value_or(QString())}});
        } else if (saved.error) {
            // The file holds the edit: saying it failed would invite a retry
            // that applies it twice.
            answer({{QStringLiteral("ok"), false},
                    {QStringLiteral("saved"), true},
                    {QStringLiteral("zguid"), zguid},
                    {QStringLiteral("title"), saved.title},
                    {QStringLiteral("error"),
                     QStringLiteral("the note was edited and saved, but the note list could not be brought up to "
                                    "date (") + *saved.error + QStringLiteral("); it follows at the note's next save.")}});
        } else {
            entries.insert(QStringLiteral("title"), saved.title);
            answer(entries);
        }
        headless.reset();
    });
}

} // namespace

void run_edit(const std::shared_ptr<VDLNote>& note, const VDLAnswer& answer, const VDLEditCore& core) {
    if (note->zguid().isEmpty())
        throw VDLCommandError{QStringLiteral("the note has no zguid.")};
    const QString zguid = note->zguid().toUpper();
    if (const auto editor = editor_for_zguid(zguid)) {
        run_live(*editor, zguid, answer, core);
        return;
    }
    run_headless(note, zguid, answer, core);
}
