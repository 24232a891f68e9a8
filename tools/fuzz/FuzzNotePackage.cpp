// Note packages (the zipped form), opened by a document controller as a
// file from anywhere would be.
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

void start() {
    fuzz_support::start(true);
    static bool ready = [] {
        static QTemporaryDir base;
        KLPConstConfig config;
        config.base_path = base.filePath("base");
        config.app_name = "Larkspan";
        config.environment = 1;
        config.versioning = 1;
        plat::Error error;
        if (!KLPConst::shared().InitializeConst(config, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error.description));
            std::exit(1);
        }
        return true;
    }();
    (void)ready;
}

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
    storage->addAttribute(
        plat::AttributeKey::Link,
        plat::Value(std::make_shared<plat::UrlObject>(QUrl(QStringLiteral("https://example.com")))), {16, 4});
    with_text->doc_assign_text_storage(storage);
    return {package_of(empty), package_of(with_text)};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    start();
    auto controller = KLPMacDocumentController::create(nullptr);
    plat::Error error;
    if (controller->doc_readFromFileWrapper(plat::FileWrapper::regular_file(fuzz_support::bytes(data, size)),
                                            KLPNotePackage::DocumentType, &error)) {
        // A note that opens can be saved again.
        if (package_of(controller).isEmpty()) {
            std::fprintf(stderr, "opened but can't be saved again\n");
            std::abort();
        }
    }
    return 0;
}
