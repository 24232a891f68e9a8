// The child of the crash test. Starting a program of this size costs far
// more than a save, so it sets the framework up once and then forks one
// worker per "go" line read from its input. Each worker opens the note file
// given on the command line and saves a new version of it, again and again,
// the way an editor pane writes a note, until the test kills it; it prints
// "worker <pid>" first and "saved <version>" after each save. When the worker
// has ended (killed, or failed with exit status 2) the child prints "ended".

#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"

#include "NoteSaveCrashSupport.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void save_forever(const QUrl& url) {
    std::printf("worker %d\n", int(::getpid()));
    std::fflush(stdout);
    plat::Error error;
    const auto document = KLPDocument::initWithContentsOfURL(url, KLPNotePackage::DocumentType, &error);
    if (!document) {
        std::fprintf(stderr, "%s\n", qPrintable(error.description));
        ::_exit(2);
    }
    const auto& controller = document->document_controller();
    for (int version = 1;; ++version) {
        controller->doc_assign_text_storage(
            std::make_shared<plat::TextStorage>(crash_test::version_text(version)));
        controller->doc_updated_content();
        if (!document->saveDocument(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error.description));
            ::_exit(2);
        }
        std::printf("saved %d\n", version);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    plat::Error error;
    if (!crash_test::set_up_framework(QString::fromLocal8Bit(argv[1]), &error))
        return 2;
    const QUrl url = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2]));
    {
        // Reading and packing a note once here starts what starts lazily (the
        // text engine, the package coder), so each worker inherits it instead
        // of paying for it before its first save. Nothing is written.
        const auto warm = KLPDocument::initWithContentsOfURL(url, KLPNotePackage::DocumentType, &error);
        if (!warm || !warm->fileWrapperOfType(KLPNotePackage::DocumentType, &error))
            return 2;
        warm->force_close();
    }
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        if (std::strncmp(line, "go", 2) != 0)
            continue;
        std::fflush(stdout);
        const pid_t worker = ::fork();
        if (worker < 0)
            return 2;
        if (worker == 0)
            save_forever(url);
        int status = 0;
        ::waitpid(worker, &status, 0);
        std::printf("ended\n");
        std::fflush(stdout);
    }
    return 0;
}
