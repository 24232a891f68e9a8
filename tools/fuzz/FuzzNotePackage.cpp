// Note packages (the zipped form), opened by a document controller as a
// file from anywhere would be: a note that opens saves, and what it saves
// opens again with the same text.
#include "FuzzDriver.h"

#include "Orvane/Core/Utils/KLPConst.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

// Both the seed function and the fuzz entry call this first, so whichever runs first does the
// set-up. The static's initialiser runs once per process, and later calls only repeat
// fuzz_support::start.
void start() {
    fuzz_support::start(true);
    static bool ready = [] {
        // Static, so that the folder outlives this lambda: a local one would be deleted on return,
        // while the configuration still points inside it.
        static QTemporaryDir base;
        KLPConstConfig config;
        config.base_path = base.filePath("base");
        config.app_name = "Larkspan";
        config.environment = 1;
        config.versioning = 1;
        plat::Error error;
        // Without the configuration no input could be tested, so the process ends with status 1
        // instead of aborting, which the driver would report as a crashing input.
        if (!KLPConst::shared().InitializeConst(config, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error.description));
            std::exit(1);
        }
        return true;
    }();
    (void)ready;
}

// Writes the controller's document as a package and answers its bytes. A failure comes back as an
// empty array and its error is dropped, so callers test for emptiness.
QByteArray package_of(const std::shared_ptr<KLPBaseDocumentController>& controller) {
    plat::Error error;
    auto wrapper = controller->doc_fileWrapperOfType(KLPNotePackage::DocumentType, &error);
    return wrapper ? wrapper->regular_file_contents() : QByteArray();
}

} // namespace

QList<QByteArray> larkspan_fuzz_seeds() {
    start();
    auto empty = KLPMacDocumentController::create(nullptr);
    auto with_text = KLPMacDocumentController::create(nullptr);
    auto storage = std::make_shared<plat::TextStorage>(QStringLiteral("Title\nsome text with a link"));
    // The range is an offset and a length: "Title" and the line break fill 0 to 5, so 16 and 4
    // cover the word "with".
    storage->addAttribute(
        plat::AttributeKey::Link,
        plat::Value(std::make_shared<plat::UrlObject>(QUrl(QStringLiteral("https://example.com")))), {16, 4});
    with_text->doc_assign_text_storage(storage);
    return {package_of(empty), package_of(with_text)};
}

// Bytes that don't open are an ordinary result and end the run quietly. Once they open, each
// broken promise ends in abort(), whose SIGABRT makes the driver keep the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    start();
    auto controller = KLPMacDocumentController::create(nullptr);
    plat::Error error;
    if (controller->doc_readFromFileWrapper(plat::FileWrapper::regular_file(fuzz_support::bytes(data, size)),
                                            KLPNotePackage::DocumentType, &error)) {
        // A note that opens can be saved again.
        const QByteArray saved = package_of(controller);
        if (saved.isEmpty()) {
            std::fprintf(stderr, "opened but can't be saved again\n");
            std::abort();
        }
        // A fresh controller, so that its text can only come from the saved bytes and not from the
        // first reading.
        auto again = KLPMacDocumentController::create(nullptr);
        if (!again->doc_readFromFileWrapper(plat::FileWrapper::regular_file(saved),
                                            KLPNotePackage::DocumentType, &error)) {
            std::fprintf(stderr, "saved but doesn't open again: %s\n", qPrintable(error.description));
            std::abort();
        }
        // A controller without a text storage counts as empty text, so the comparison never
        // follows a null pointer.
        auto text = [](const std::shared_ptr<KLPBaseDocumentController>& c) {
            return c->doc_text_storage() ? c->doc_text_storage()->string() : QString();
        };
        // Only the characters are compared; a difference in attributes, such as a lost link,
        // passes.
        if (text(again) != text(controller)) {
            std::fprintf(stderr, "saved, but opens again with another text\n");
            std::abort();
        }
    }
    return 0;
}
