// Saving and opening a note: its five files archived, the information
// record sealed, the folder zipped in a work folder and read back; opening
// reads the five files out of the zip in memory and decodes them.
// Baseline: archiving the same text and decoding it again, with nothing
// else, which is the floor under both.
#include "Orvane/Core/Formatting/KLPTextAttributes.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// A long note: 400 paragraphs, every tenth a heading, a tag in each.
std::shared_ptr<KLPBaseDocumentController> long_note() {
    auto controller = KLPMacDocumentController::create(nullptr);
    auto storage = std::make_shared<plat::TextStorage>();
    auto root = KLPOutlineObject::Root();
    KLPTagObjectList tags;
    for (int i = 0; i < 400; ++i) {
        const plat::Index start = storage->length();
        const QString line =
            QStringLiteral("Paragraph %1 with some words and a #tag%2 in it, then more words.\n")
                .arg(i)
                .arg(i % 20);
        storage->appendAttributedString(plat::AttributedString(line));
        auto tag = std::make_shared<KLPTagObject>();
        tag->setName(QStringLiteral("#tag%1").arg(i % 20));
        storage->addAttribute(KLPAttributeKey::custom_tag, tag->okey_value(),
                              {start + plat::Index(line.indexOf('#')), 6});
        tags.append(tag);
        if (i % 10 == 0) {
            auto heading = KLPOutlineObject::Object();
            heading->setOutline_type(10);
            heading->setName(line.trimmed());
            storage->addAttribute(KLPAttributeKey::custom_heading, heading->okey_value(),
                                  {start, plat::Index(line.size() - 1)});
            root->add_children(heading);
        }
    }
    controller->doc_assign_text_storage(storage);
    controller->doc_assign_root_outline_obj(root);
    controller->doc_assign_tags(tags);
    return controller;
}

void BM_Baseline_ArchiveText(benchmark::State& state) {
    const auto note = long_note();
    const plat::Value text(note->doc_text_storage());
    const QSet<QString> classes = KLPNotePackage::content_archive_classes();
    for (auto _ : state) {
        auto data = plat::archived_data(text);
        benchmark::DoNotOptimize(plat::unarchived_value(data.value(), classes));
    }
}
BENCHMARK(BM_Baseline_ArchiveText)->Unit(benchmark::kMillisecond);

void BM_SaveNote(benchmark::State& state) {
    const auto note = long_note();
    plat::Error error;
    for (auto _ : state)
        if (!note->doc_fileWrapperOfType(KLPNotePackage::DocumentType, &error))
            state.SkipWithError(error.description.toStdString().c_str());
}
BENCHMARK(BM_SaveNote)->Unit(benchmark::kMillisecond);

void BM_OpenNote(benchmark::State& state) {
    plat::Error error;
    const auto zipped = long_note()->doc_fileWrapperOfType(KLPNotePackage::DocumentType, &error);
    for (auto _ : state) {
        auto reader = KLPMacDocumentController::create(nullptr);
        if (!reader->doc_readFromFileWrapper(zipped, KLPNotePackage::DocumentType, &error))
            state.SkipWithError(error.description.toStdString().c_str());
    }
}
BENCHMARK(BM_OpenNote)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The framework's folders, the zip folder among them, in a folder of the
    // run's own.
    QTemporaryDir home;
    qputenv("LARKSPAN_HOME", QFile::encodeName(home.filePath("home")));
    KLPConstConfig config;
    config.base_path = home.filePath("base");
    config.app_name = QStringLiteral("Larkspan");
    config.environment = 1;
    config.versioning = 1;
    plat::Error error;
    if (!KLPConst::shared().InitializeConst(config, &error))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
