/*
 * Shows a note in the main window's editor or in a window of its own and answers how that went.
 * For the main window it moves the sidebar if needed, selects the note and then polls the editor:
 * wait_for_main_editor starts the wait, wait_step checks, and schedule_next either ends it or sets
 * the next timer. One shared WaitState carries the target, deadline and completion through these
 * steps. Note identifiers are compared in upper case, so a target must be converted before it
 * enters the wait.
 */
#include "Vardelle/ExternalControl/VDLShowNote.h"

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Store/ListMonitor.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLLiveEditor.h"
#include "Vardelle/ExternalControl/VDLReferences.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/MainWindow/QVRDetailViewController.h"
#include "Vardelle/MainWindow/QVRMainViewController.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"

#include <chrono>

using plat::ValueMap;

namespace {

using Timings = VDLShowNoteTimings;

// Monotonic, so a change of the system's time neither shortens nor stretches a wait.
double now_seconds() {
    return std::chrono::duration<double>(plat::Clock::current().monotonic()).count();
}

// No pane, no note and an empty identifier all give nullopt, which compares unequal to any target.
std::optional<QString> main_editor_zguid() {
    const auto pane = main_detail_controller();
    const auto zguid = pane ? pane->current_note_zguid() : std::nullopt;
    if (!zguid || zguid->isEmpty())
        return std::nullopt;
    return zguid->toUpper();
}

// The main editor shows the target and its text view is there.
bool main_editor_ready(const QString& target) {
    // The pane can name the target before its document, controller and text view exist, so each
    // link of the chain is tested.
    const auto pane = main_detail_controller();
    if (!pane || main_editor_zguid() != target)
        return false;
    const auto& document = pane->current_document();
    const auto controller = document ? document->document_controller() : nullptr;
    return controller && controller->doc_text_view();
}

// One request's state, handed from step to step.
struct WaitState {
    // Kept as a function because wait_step may have to select the note again.
    std::function<void()> select;
    // In upper case, as main_editor_zguid returns it.
    QString target;
    double deadline = 0;
    double last_selection = 0;
    // Checks in a row that found the editor ready; a check that does not sets it back to 0.
    int ready_count = 0;
    std::function<void(bool)> completion;
};

void wait_step(std::shared_ptr<WaitState> wait);

// At the deadline a weaker test decides: it is enough that the editor names the target, even if
// its text view is missing or the row of ready checks is too short. The timer's lambda holds the
// state, which keeps it alive between steps.
void schedule_next(std::shared_ptr<WaitState> wait) {
    if (now_seconds() >= wait->deadline) {
        wait->completion(main_editor_zguid() == wait->target);
        return;
    }
    plat::MainQueue::shared().after_seconds(Timings::check_interval, [wait] { wait_step(wait); });
}

void wait_step(std::shared_ptr<WaitState> wait) {
    if (main_editor_ready(wait->target)) {
        // One good check is not enough, as the editor may still change. With 6 checks 0.05 s
        // apart, it has to stay ready for about 0.25 s.
        if (++wait->ready_count >= Timings::ready_checks) {
            wait->completion(true);
            return;
        }
    } else if (!QVRDetailViewController::last_open_failure(wait->target).isEmpty()) {
        // Selecting it again would only fail again.
        wait->completion(false);
        return;
    } else {
        // Repeats a selection that has not led to the target, at most once in 0.4 s so that a load
        // under way gets some time. The time is taken after select returns.
        if (now_seconds() - wait->last_selection > Timings::reselect_after) {
            wait->select();
            wait->last_selection = now_seconds();
        }
        wait->ready_count = 0;
    }
    schedule_next(std::move(wait));
}

void wait_for_main_editor(std::function<void()> select, QString target, double start,
                          std::function<void(bool)> completion) {
    auto wait = std::make_shared<WaitState>();
    wait->select = std::move(select);
    wait->target = std::move(target);
    wait->completion = std::move(completion);
    wait->select();
    // `start` was taken before the sidebar delay, which therefore counts: after a move, 0.35 s of
    // the 4 s are gone and about 3.65 s remain.
    wait->deadline = start + Timings::wait_seconds;
    wait->last_selection = now_seconds();
    // An editor that is ready at once counts as the first check, so five more complete the row.
    wait->ready_count = main_editor_ready(wait->target) ? 1 : 0;
    schedule_next(std::move(wait));
}

// Moves the sidebar to the row that lists `note`: the Trash for a note in
// it (the Notes row when no Trash row is listed), the Notes row otherwise.
void move_sidebar_for(const VDLNote& note, VDLState& state) {
    if (note.is_trash() > 0) {
        if (const auto monitor = state.monitor_label()) {
            for (const auto& object : monitor->objects()) {
                const auto label = std::dynamic_pointer_cast<VDLLabel>(object);
                if (label && label->label_typex() == int(label_type::trash)) {
                    // As the user's click on the row: after a program's
                    // label change the note list goes back to the Notes
                    // row with the note it showed last, which would undo
                    // this move before the note is selected.
                    state.set_selected_label(label, change_event_type::user);
                    return;
                }
            }
        }
    }
    state.select_all_notes_label();
}

// A note that could not be opened: the command fails with what the user
// is shown.
ValueMap open_failure_answer(const QString& failure) {
    // The outcome is learnt in a callback, when run_open_note may have returned already, so the
    // failure travels as an answer and not as an exception.
    return {{QStringLiteral("ok"), false},
            {QStringLiteral("error"), QStringLiteral("open_note: ") + failure}};
}

void bring_main_window_forward() {
    plat::Application::shared().activateIgnoringOtherApps(true);
    if (const auto window = main_window().window)
        window->makeKeyAndOrderFront();
}

} // namespace

// Both members are null when no window qualifies, so callers test them before use.
VDLMainWindow main_window() {
    for (const auto& window : plat::Application::shared().windows()) {
        if (!window)
            continue;
        if (auto controller =
                std::dynamic_pointer_cast<QVRMainViewController>(window->contentViewController()))
            return {std::move(controller), window};
    }
    return {};
}

// The helpers above treat a null pane as an editor that shows nothing, so a wait goes on while no
// editor of kind "main" is open.
std::shared_ptr<QVRDetailViewController> main_detail_controller() {
    for (const VDLOpenEditor& open : open_editors())
        if (open.window_kind == QLatin1String("main"))
            return open.pane;
    return nullptr;
}

// Reports nothing when there is no selection state; only the outcome of the wait tells the caller.
void select_note_in_list(const std::shared_ptr<VDLNote>& note) {
    if (const auto state = VDLState::shared())
        state->set_selected_notes({note}, change_event_type::programmatically);
}

bool selected_row_lists_note(const VDLNote& note) {
    const auto state = VDLState::shared();
    const auto row = state ? state->my_selected_label() : nullptr;
    if (!row)
        return false;
    // The Trash is settled before stars and labels: a trashed note that is also starred is not
    // listed by the star row, so the sidebar moves away from it.
    if (row->label_typex() == int(label_type::trash))
        return note.is_trash() > 0;
    if (note.is_trash() > 0)
        return false;
    if (row->label_typex() == int(label_type::star))
        return note.is_star() > 0;
    const QString row_zguid = row->zguid();
    for (const auto& label : note.labels())
        if (label && label->zguid() == row_zguid)
            return true;
    return false;
}

void show_note_in_main_window(const std::shared_ptr<VDLNote>& note, bool activate,
                              std::function<void(bool shown)> completion) {
    // Here, and when the editor already shows the note, completion runs before this function
    // returns. Callers must be ready for that.
    if (!note || note->zguid().isEmpty()) {
        completion(false);
        return;
    }
    const QString target = note->zguid().toUpper();
    if (activate)
        bring_main_window_forward();
    // An open note keeps the sidebar and the selection as they are.
    if (main_editor_zguid() == target) {
        completion(true);
        return;
    }
    double delay = 0;
    if (!selected_row_lists_note(*note)) {
        // Gives the note list time to follow the new row before the note is selected in it.
        delay = Timings::sidebar_move_delay;
        if (const auto state = VDLState::shared())
            move_sidebar_for(*note, *state);
    }
    const double start = now_seconds();
    // Even a delay of 0 goes through the timer. The lambda shares ownership of the note, which the
    // repeated selections need until the wait ends.
    plat::MainQueue::shared().after_seconds(delay, [note, target, start, completion = std::move(completion)] {
        wait_for_main_editor([note] { select_note_in_list(note); }, target, start, completion);
    });
}

// The arguments are read before any window is touched, so a refused one leaves the screen
// unchanged.
void run_open_note(const VDLCommandArgs& args, VDLAnswer answer) {
    const auto note = note_for_zguid(args.required_string(QStringLiteral("zguid")));
    const QString window =
        args.one_of(QStringLiteral("window"), {QStringLiteral("main"), QStringLiteral("detached")})
            .value_or(QStringLiteral("main"));
    const bool activate = args.boolean(QStringLiteral("activate")).value_or(false);
    // Taken now for the later answer, which therefore gives the title as it was when the command
    // came in.
    const QString zguid = note->zguid().toUpper();
    const QString title = note->title();

    if (window == QLatin1String("detached")) {
        VDLDetachedDocument::open_notes({note});
        if (activate)
            plat::Application::shared().activateIgnoringOtherApps(true);
        // The note window opens its document on this turn; the answer
        // reads the open editors on the next one.
        plat::MainQueue::shared().async([answer, zguid, title] {
            // An open window outweighs a recorded failure; the failure is answered only if no
            // window shows the note.
            const QString kind = open_window_kind(zguid);
            if (const QString failure = QVRDetailViewController::last_open_failure(zguid);
                kind.isEmpty() && !failure.isEmpty()) {
                answer(open_failure_answer(failure));
                return;
            }
            // "window" repeats what was asked for, while "open" gives the kind found, or false
            // when there is none.
            answer({{QStringLiteral("zguid"), zguid},
                    {QStringLiteral("title"), title},
                    {QStringLiteral("window"), QStringLiteral("detached")},
                    {QStringLiteral("open"), kind.isEmpty() ? plat::Value(false) : plat::Value(kind)}});
        });
        return;
    }
    show_note_in_main_window(note, activate, [answer, zguid, title](bool shown) {
        if (const QString failure = QVRDetailViewController::last_open_failure(zguid);
            !shown && !failure.isEmpty()) {
            answer(open_failure_answer(failure));
            return;
        }
        ValueMap reply{{QStringLiteral("zguid"), zguid},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("window"), QStringLiteral("main")},
                       {QStringLiteral("shown"), shown}};
        // A wait that ran out without a recorded failure is still a normal answer, with "shown"
        // false and this explanation. The 4 s in the text is written by hand and has to follow
        // Timings::wait_seconds.
        if (!shown)
            reply.insert(QStringLiteral("note"),
                         QStringLiteral("the note was selected but its editor did not load within 4 s."));
        answer(reply);
    });
}
