#include "Vardelle/ExternalControl/VDLRunEdit.h"

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/OperationQueue.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLHeadlessNote.h"
#include "Vardelle/ExternalControl/VDLLiveEditor.h"
#include "Vardelle/ExternalControl/VDLNoteLock.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/Store/QVRBaseOperation.h"
#include "Vardelle/Store/VDLActionManager.h"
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
        if (const plat::Result<void> saved = pane->update_note_op(); !saved) {
            // The cause as the file layer found it ("No space left on
            // device", a read-only folder), so that a script can tell the
            // user what to fix.
            answer({{QStringLiteral("ok"), false},
                    {QStringLiteral("error"),
                     QStringLiteral(
                         "the note was edited in its editor, which keeps the change, but it could not "
                         "be saved (") +
                         saved.error().description +
                         QStringLiteral("); the editor tries again at the next change.")}});
            return;
        }
    }
    entries.insert(QStringLiteral("title"), VDLNoteUtility::note_title_from_text(*storage));
    answer(entries);
}

// Saves through `queue`; `done` runs once the answer was given.
void run_headless(const std::shared_ptr<VDLNote>& note, const QString& zguid, const VDLAnswer& answer,
                  const VDLEditCore& core, plat::OperationQueue& queue, const std::function<void()>& done) {
    auto headless = std::make_shared<VDLHeadlessNote>(note);
    auto [changed, entries] = core(*headless);
    entries.insert(QStringLiteral("zguid"), zguid);
    entries.insert(QStringLiteral("changed"), changed);
    entries.insert(QStringLiteral("editor"), QStringLiteral("none"));
    if (!changed && !headless->changed()) {
        entries.insert(QStringLiteral("title"), note->title());
        answer(entries);
        done();
        return;
    }
    headless->save(queue, [headless, entries, answer, zguid,
                           done](const VDLHeadlessNote::SaveResult& saved) mutable {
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
                     QStringLiteral(
                         "the note was edited and saved, but the note list could not be brought up to "
                         "date (") +
                         *saved.error + QStringLiteral("); it follows at the note's next save.")}});
        } else {
            entries.insert(QStringLiteral("title"), saved.title);
            answer(entries);
        }
        headless.reset();
        done();
    });
}

// An edit in its turn on the action queue. Its body hops to the main thread
// (documents and editors live there) and the operation ends once the edit
// was answered, after the record and label operations of an off-screen save
// ran on its own sub-queue: until then no other operation of the action
// queue starts.
class VDLScriptEditOperation : public QVRBaseOperation {
public:
    VDLScriptEditOperation(VDLCommandArgs args, std::shared_ptr<VDLNote> note, QString zguid,
                           VDLAnswer answer, VDLEditCore core)
        : m_args(std::move(args)), m_note(std::move(note)), m_zguid(std::move(zguid)),
          m_answer(std::move(answer)), m_core(std::move(core)) {}

    plat::Result<void> execute() override {
        auto self = std::static_pointer_cast<VDLScriptEditOperation>(shared_from_this());
        plat::MainQueue::shared().run_on_main([self] { self->run(); });
        return {};
    }

private:
    void run() {
        // The channel already answered (its time ran out): a late edit would
        // surprise a caller who was told it failed, and a retry would apply
        // it twice.
        if (m_args.finished() || isCancelled()) {
            end();
            return;
        }
        const auto self = std::static_pointer_cast<VDLScriptEditOperation>(shared_from_this());
        try {
            // The user may have opened the note while the edit waited.
            if (const auto editor = editor_for_zguid(m_zguid)) {
                run_live(*editor, m_zguid, m_answer, m_core);
                end();
                return;
            }
            run_headless(m_note, m_zguid, m_answer, m_core, sub_queue(), [self] { self->end(); });
        } catch (const VDLCommandError& error) {
            refuse(error.message);
        } catch (const plat::Error& error) {
            refuse(m_args.cmd() + QStringLiteral(": ") + error.description);
        } catch (const std::exception& error) {
            refuse(m_args.cmd() + QStringLiteral(": ") + QString::fromUtf8(error.what()));
        }
    }
    void refuse(const QString& message) {
        m_answer({{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}});
        end();
    }
    void end() { finish(std::nullopt, std::nullopt, true); }

    VDLCommandArgs m_args;
    std::shared_ptr<VDLNote> m_note;
    QString m_zguid;
    VDLAnswer m_answer;
    VDLEditCore m_core;
};

} // namespace

void run_edit(const VDLCommandArgs& args, const std::shared_ptr<VDLNote>& note, const VDLAnswer& answer,
              VDLEditCore core) {
    if (note->zguid().isEmpty())
        throw VDLCommandError{QStringLiteral("the note has no zguid.")};
    const QString zguid = note->zguid().toUpper();
    if (const auto editor = editor_for_zguid(zguid)) {
        run_live(*editor, zguid, answer, core);
        return;
    }
    VDLActionManager::shared().action_queue.add_operation(
        std::make_shared<VDLScriptEditOperation>(args, note, zguid, answer, std::move(core)));
}
