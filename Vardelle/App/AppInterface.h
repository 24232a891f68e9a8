#pragma once

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace plat {
class ViewController;
}

// The main window's content controller as the launch sees it.
struct AppMainController {
    // Becomes the main window's content view controller.
    std::shared_ptr<plat::ViewController> controller;
    // After the data is loaded: registers the panes as selection listeners,
    // lets the sidebar and note list start and focuses the note list.
    std::function<void()> post_load_interface;
};

// The parts of the interface that other folders build and that plug into
// the launch. Every member is optional: a part that is not there yet is
// skipped, and the launch says so where it matters ("Nil my_main_controller").
struct AppInterface {
    // The main window's content controller.
    std::function<std::optional<AppMainController>()> make_main_controller;
    // Runs once the appearance observer knows the current appearance: the
    // colour manager applies its colour set and follows the switches.
    std::function<void()> install_color_manager;
    // Installs the note documents' interface makers (KLPDocumentInterfaceHooks:
    // main view controller, lock, export and import controllers, rename
    // sheet, print), the web command helper of table pages
    // (KLPFormattingHooks web_font_traits) and sharing (KLPEditingServices).
    std::function<void()> install_document_hooks;
    // Shows a note file in a window of its own (File > New Note opens the
    // new note this way while the main window has no editor pane).
    std::function<void(const QUrl& note_file)> open_note;
    // Opens a note link ("larkspan://…") once the notes are loaded.
    std::function<void(const QUrl& url)> handle_url;
    // Tells the note links that the notes are loaded; a pending link opens.
    std::function<void()> notes_loaded;
    // Crash capture, installed before the start-up sequence, and the
    // feedback start-up right after it (the previous launch's crash is
    // reported, the outbox starts); each runs once per process.
    std::function<void()> install_crash_handlers;
    std::function<void()> start_feedback;
    // What the first screen doesn't need, run once the main window has been
    // drawn with the notes loaded (the outbox's watch on the network path).
    std::function<void()> after_first_screen;
};

// What this build has of those parts.
AppInterface installed_interface();
