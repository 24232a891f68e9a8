// The child of the launch repair tests: the application launched headless on
// LARKSPAN_HOME, doing one kind of note work until the test kills it, or
// (restart) launching once more and printing what it then holds. It prints
// one line for each step the test waits for, and flushes it at once.
//
//   edit pause   creates a note ("note <zguid>"), then saves new versions of
//                its file as an editor does ("saved <n>"), each followed by
//                the search row and the record update ("recorded <n>"); with
//                pause, it waits for a line on its input between the two
//   create       creates a note whose transaction writes the note file
//                ("written <zguid>") and then waits for input before it saves
//                the record
//   write        creates a large note, then writes its file again and again
//                through the atomic write every save ends with ("writing <n>")
//   welcome      a first launch: the welcome notes are made ("notes <count>"
//                whenever the count changes, "done" at the end)
//   restart      a launch that waits until the start-up work and a first
//                launch's welcome notes are done, then prints the
//                first-launch key ("key <text>"), the unfinished key
//                ("unfinished <text>") and every note ("title <title>")

#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/EventLoop.h"
#include "Vardelle/App/AppDelegate.h"
#include "Vardelle/App/VDLSampleNotes.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteDataOperations.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VDLSearchEngine.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::chrono::seconds kPatience{300};

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

[[noreturn]] void fail(const QString& why) {
    std::fprintf(stderr, "%s\n", qPrintable(why));
    std::fflush(stderr);
    std::_Exit(2);
}

void wait_for_input() {
    char line[16];
    (void)std::fgets(line, sizeof line, stdin);
}

// The text of version `n`: its first line is the title, and the word
// "mark<n>" is in no other version.
QString version_text(int n, int lines) {
    QString text = QStringLiteral("Version %1\n").arg(n);
    for (int line = 0; line < lines; ++line)
        text += QStringLiteral("line %1 of mark%2\n").arg(line).arg(n);
    return text;
}

QString create_note() {
    const auto stack = plat::DataStack::default_stack();
    auto made = stack->perform_sync([](plat::Transaction& t) -> plat::Result<QString> {
        auto note = VDLNoteUtility::create_note_record(QStringLiteral("first text"), t);
        if (!note)
            return note.error();
        return note.value()->zguid();
    });
    if (!made)
        fail(made.error().description);
    say(QStringLiteral("note ") + made.value());
    return made.value();
}

std::shared_ptr<KLPDocument> open_note(const QString& zguid) {
    plat::Error error;
    auto document = KLPDocument::initWithContentsOfURL(
        QUrl::fromLocalFile(VDLNoteUtility::note_document_path(zguid)), KLPNotePackage::DocumentType, &error);
    if (!document)
        fail(error.description);
    return document;
}

void save_version(KLPDocument& document, int n, int lines) {
    const auto& controller = document.document_controller();
    controller->doc_assign_text_storage(std::make_shared<plat::TextStorage>(version_text(n, lines)));
    controller->doc_updated_content();
    plat::Error error;
    if (!document.saveDocument(&error))
        fail(error.description);
}

// What the editor pane does once its note file is written: the search row,
// then the record (title, snippet, version ids) on its own queue.
void record_version(const QString& zguid, KLPDocument& document, plat::OperationQueue& queue) {
    const auto& controller = document.document_controller();
    const auto storage = controller->doc_text_storage();
    const QString title = VDLNoteUtility::note_title_from_text(*storage);
    const QString snippet = VDLNoteUtility::note_snippet_from_text(*storage);
    VDLSearchEngine::shared().add_to_search_index(
        NoteSearchIndexed(zguid, title, snippet, storage->string()));
    auto op = std::make_shared<VDLCRUDNoteDataOperation>();
    op->crud_typex = crud_type::updatex;
    op->note_zguid = zguid;
    op->note_title = title;
    op->note_snippet = snippet;
    if (const auto preference = controller->doc_preference())
        op->doc_last_edit_guid = preference->last_edited_guid();
    queue.add_operation(op);
    if (!plat::MainQueue::shared().run_until([&] { return queue.operation_count() == 0; }, kPatience))
        fail(QStringLiteral("the record update did not end"));
}

[[noreturn]] void edit(bool pause) {
    const QString zguid = create_note();
    const auto document = open_note(zguid);
    plat::OperationQueue queue;
    queue.set_max_concurrent_operation_count(1);
    for (int n = 1;; ++n) {
        save_version(*document, n, 20);
        say(QStringLiteral("saved %1").arg(n));
        if (pause)
            wait_for_input();
        record_version(zguid, *document, queue);
        say(QStringLiteral("recorded %1").arg(n));
    }
}

[[noreturn]] void create_half() {
    const auto stack = plat::DataStack::default_stack();
    (void)stack->perform_sync([](plat::Transaction& t) -> plat::Result<void> {
        auto note = VDLNoteUtility::create_note_record_with(t, [](const VDLNote& made) {
            auto written =
                VDLNoteUtility::create_note_document(made, QStringLiteral("Half made\nits second line"));
            if (written) {
                say(QStringLiteral("written ") + made.zguid());
                wait_for_input();
            }
            return written;
        });
        if (!note)
            return note.error();
        return {};
    });
    fail(QStringLiteral("the transaction ended"));
}

[[noreturn]] void write_forever() {
    const QString zguid = create_note();
    const auto document = open_note(zguid);
    // A large note, saved once; its bytes are then written again and again
    // the way every save ends, so that almost any moment of the kill lands
    // inside a write.
    save_version(*document, 1, 100000);
    const QString path = VDLNoteUtility::note_document_path(zguid);
    const auto bytes = plat::FileManager::read_data(path, KLPNotePackage::MaxPackageBytes);
    if (!bytes)
        fail(bytes.error().description);
    for (int n = 1;; ++n) {
        say(QStringLiteral("writing %1").arg(n));
        if (auto written = plat::FileManager::write_data_atomically(path, bytes.value()); !written)
            fail(written.error().description);
    }
}

std::int64_t note_count() {
    const auto count = plat::DataStack::default_stack()->main_context().fetch_count(VDLNote::fetch_request());
    return count ? count.value() : -1;
}

void welcome() {
    std::int64_t said = -1;
    const bool done = plat::MainQueue::shared().run_until(
        [&] {
            if (const std::int64_t now = note_count(); now != said) {
                said = now;
                say(QStringLiteral("notes %1").arg(now));
            }
            return !VDLSampleNotes::welcome_notes_pending();
        },
        kPatience);
    if (!done)
        fail(QStringLiteral("the welcome notes did not end"));
    say(QStringLiteral("done"));
}

void restart(AppDelegate& delegate) {
    if (!plat::MainQueue::shared().run_until(
            [&] {
                return delegate.start_up_queue().operation_count() == 0 &&
                       !VDLSampleNotes::welcome_notes_pending();
            },
            kPatience))
        fail(QStringLiteral("the launch did not end"));
    const plat::UserDefaults& defaults = plat::UserDefaults::standard();
    say(QStringLiteral("key ") + defaults.string(VDLSampleNotes::first_launch_key));
    say(QStringLiteral("unfinished ") + defaults.string(VDLSampleNotes::welcome_notes_unfinished_key));
    const auto notes = plat::DataStack::default_stack()->main_context().fetch_all(VDLNote::fetch_request());
    if (!notes)
        fail(notes.error().description);
    for (const auto& note : plat::objects_as<VDLNote>(notes.value()))
        say(QStringLiteral("title ") + note->title());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    // Welcome notes hold tables, formulas and code: off screen only.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int loop_argc = 1;
    plat::EventLoop loop(loop_argc, argv, QStringLiteral("Larkspan"), QStringLiteral("0"));

    const bool first_launch = mode == QLatin1String("welcome") || mode == QLatin1String("restart");
    if (!first_launch &&
        !plat::UserDefaults::standard().set(VDLSampleNotes::first_launch_key, QStringLiteral("test")))
        return 2;
    AppDelegate::Environment environment;
    environment.quit = [](int code) { std::_Exit(code == 0 ? 3 : code); };
    if (first_launch)
        environment.interface.notes_loaded = [] { VDLSampleNotes::check_first_launch(); };
    const auto delegate = AppDelegate::create(std::move(environment));
    if (delegate->launch({}))
        return 2;
    if (!plat::MainQueue::shared().run_until([&] { return delegate->data_loaded(); }, kPatience))
        fail(QStringLiteral("the notes did not load"));

    if (mode == QLatin1String("edit"))
        edit(argc > 2 && std::strcmp(argv[2], "pause") == 0);
    if (mode == QLatin1String("create"))
        create_half();
    if (mode == QLatin1String("write"))
        write_forever();
    if (mode == QLatin1String("welcome"))
        welcome();
    if (mode == QLatin1String("restart"))
        restart(*delegate);
    delegate->applicationWillTerminate();
    // The store and its queues go with the process.
    std::fflush(stdout);
    std::_Exit(0);
}
