#pragma once

#include "Vardelle/ExternalControl/VDLCommandEntry.h"

#include <functional>
#include <memory>

class QVRDetailViewController;
class QVRMainViewController;
class VDLNote;
namespace plat {
class Window;
}

// Showing a note in the main window: the sidebar moves to a row that lists
// the note when the selected one does not, the note becomes the single
// selected note, and the routine waits (on main-queue timers, never a
// blocked thread) until the main window's editor pane has opened it, at
// most about 4 s. Main thread only.

// The main window's content controller and its window: the first window of
// the application whose content controller is the main view controller.
struct VDLMainWindow {
    std::shared_ptr<QVRMainViewController> controller;
    std::shared_ptr<plat::Window> window;
};
VDLMainWindow main_window();

// The editor pane that the main window shows now, or none.
std::shared_ptr<QVRDetailViewController> main_detail_controller();

// Makes `note` the single selected note of the selection state (a program
// change); nothing without a selection state.
void select_note_in_list(const std::shared_ptr<VDLNote>& note);
// Whether the sidebar row selected now lists `note`.
bool selected_row_lists_note(const VDLNote& note);

// Shows `note` and calls `completion` once, on the main queue, with whether
// the main editor showed it within the wait. `activate` brings the
// application and the main window to the front first.
void show_note_in_main_window(const std::shared_ptr<VDLNote>& note, bool activate,
                              std::function<void(bool shown)> completion);

// The timings of the wait.
struct VDLShowNoteTimings {
    static constexpr double sidebar_move_delay = 0.35;
    static constexpr double check_interval = 0.05;
    static constexpr double wait_seconds = 4.0;
    static constexpr double reselect_after = 0.4;
    static constexpr int ready_checks = 6;
};

void run_open_note(const VDLCommandArgs& args, VDLAnswer answer);
