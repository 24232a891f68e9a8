// Baseline (same text and bytes): archiving alone, and zipping the same package bytes.
//
// Saving and opening a note of about 1 MB of formatted text (headings, tags,
// bold runs, list lines) with 20 pictures: its five files archived, the
// information record sealed, the folder zipped in a work folder and read
// back; opening reads the five files out of the zip in memory and decodes
// them, pictures included.
// Baselines, measured in the same run: archiving the same text and decoding
// it again, with nothing else, which is the floor under both; and zipping
// the same package bytes to disk and reading them back, the floor of the
// file step. Opening is measured three times: again, as a note is opened
// after this run has read or saved it, with the note closed again inside
// the timing; the same without the closing; and for the first time in a
// run, with the keys of the information record derived from its password.
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Export/KLPLockUtilities.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/Zip.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/Font.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int Pictures = 20;
constexpr plat::Index TextTarget = 1 << 20;

// A 640 by 480 picture with gradients and some noise, stored as PNG: about
// what a pasted screenshot weighs.
QByteArray picture_bytes(int seed) {
    QImage image(640, 480, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 640, 480);
    gradient.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 180, 230));
    gradient.setColorAt(1, QColor::fromHsv((seed * 71) % 360, 120, 90));
    painter.fillRect(image.rect(), gradient);
    QRandomGenerator random(seed);
    for (int i = 0; i < 4000; ++i)
        image.setPixel(random.bounded(640), random.bounded(480), random.generate());
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A long note: paragraphs of about 70 characters up to 1 MB of text, every
// tenth a heading, a tag in each, a bold run in every third, list markers on
// every fifth, and 20 pictures spread through it.
std::shared_ptr<KLPBaseDocumentController> long_note() {
    auto controller = KLPMacDocumentController::create(nullptr);
    auto storage = std::make_shared<plat::TextStorage>();
    auto root = KLPOutlineObject::Root();
    KLPTagObjectList tags;
    const plat::Value bold = plat::font_value(plat::Font::bold_system(14));
    QList<QByteArray> pictures;
    for (int p = 0; p < Pictures; ++p)
        pictures.append(picture_bytes(p));
    int picture = 0;
    storage->beginEditing();
    for (int i = 0; storage->length() < TextTarget; ++i) {
        const plat::Index start = storage->length();
        const QString line =
            QStringLiteral("%1Paragraph %2 with some words and a #tag%3 in it, then more words.\n")
                .arg(i % 5 == 0 ? QStringLiteral("- ") : QString())
                .arg(i)
                .arg(i % 20);
        storage->appendAttributedString(plat::AttributedString(line));
        auto tag = std::make_shared<KLPTagObject>();
        tag->setName(QStringLiteral("#tag%1").arg(i % 20));
        storage->addAttribute(KLPAttributeKey::custom_tag, tag->okey_value(),
                              {start + plat::Index(line.indexOf('#')), 6});
        tags.append(tag);
        if (i % 3 == 0)
            storage->addAttribute(plat::AttributeKey::Font, bold,
                                  {start + plat::Index(line.indexOf("some")), 10});
        if (i % 10 == 0) {
            auto heading = KLPOutlineObject::Object();
            heading->setOutline_type(10);
            heading->setName(line.trimmed());
            storage->addAttribute(KLPAttributeKey::custom_heading, heading->okey_value(),
                                  {start, plat::Index(line.size() - 1)});
            root->add_children(heading);
        }
        if (picture < Pictures && i % 700 == 350) {
            auto attachment = std::make_shared<KLPImageTextAttachment>(plat::FileWrapper::regular_file(
                pictures[picture], QStringLiteral("picture%1.png").arg(picture)));
            storage->appendAttributedString(
                plat::AttributedString::attributedStringWithAttachment(attachment));
            storage->appendAttributedString(plat::AttributedString(QStringLiteral("\n")));
            ++picture;
        }
    }
    storage->endEditing();
    controller->doc_assign_text_storage(storage);
    controller->doc_assign_root_outline_obj(root);
    controller->doc_assign_tags(tags);
    return controller;
}

const std::shared_ptr<KLPBaseDocumentController>& shared_note() {
    static const std::shared_ptr<KLPBaseDocumentController> note = long_note();
    return note;
}

void BM_Baseline_ArchiveText(benchmark::State& state) {
    const auto& note = shared_note();
    const plat::Value text(note->doc_text_storage());
    const QSet<QString> classes = KLPNotePackage::content_archive_classes();
    for (auto _ : state) {
        auto data = plat::archived_data(text);
        benchmark::DoNotOptimize(plat::unarchived_value(data.value(), classes));
    }
}
BENCHMARK(BM_Baseline_ArchiveText)->Unit(benchmark::kMillisecond);

// The same package bytes (the five files of one save) zipped into a
// folder on disk and read back from the zip, with nothing decoded.
void BM_Baseline_ZipBytes(benchmark::State& state) {
    plat::Error error;
    const auto folder = plat::FileWrapper::directory();
    const auto zipped = shared_note()->doc_fileWrapperOfType(KLPNotePackage::DocumentType, &error);
    const auto files = KLPNotePackage::package_files(*zipped, true);
    for (auto it = files.value().begin(); it != files.value().end(); ++it)
        folder->add_regular_file(it.value(), it.key());
    QTemporaryDir work;
    const QString package = work.filePath(QStringLiteral("package"));
    const QString zip = work.filePath(QStringLiteral("package.zip"));
    for (auto _ : state) {
        QDir(package).removeRecursively();
        if (!folder->write(package).ok() || !plat::zip_directory(package, zip).ok())
            state.SkipWithError("zip failed");
        QFile in(zip);
        in.open(QIODevice::ReadOnly);
        const QStringList& names = KLPNotePackage::file_names();
        benchmark::DoNotOptimize(
            plat::unzip_entries(in.readAll(), QSet<QString>(names.begin(), names.end())));
    }
    state.counters["package_MB"] = double(QFileInfo(zip).size()) / (1 << 20);
}
BENCHMARK(BM_Baseline_ZipBytes)->Unit(benchmark::kMillisecond);

void BM_SaveNote(benchmark::State& state) {
    const auto& note = shared_note();
    plat::Error error;
    for (auto _ : state)
        if (!note->doc_fileWrapperOfType(KLPNotePackage::DocumentType, &error))
            state.SkipWithError(error.description.toStdString().c_str());
}
BENCHMARK(BM_SaveNote)->Unit(benchmark::kMillisecond);

void BM_OpenNote(benchmark::State& state) {
    plat::Error error;
    const auto zipped = shared_note()->doc_fileWrapperOfType(KLPNotePackage::DocumentType, &error);
    for (auto _ : state) {
        auto reader = KLPMacDocumentController::create(nullptr);
        if (!reader->doc_readFromFileWrapper(zipped, KLPNotePackage::DocumentType, &error))
            state.SkipWithError(error.description.toStdString().c_str());
    }
}
BENCHMARK(BM_OpenNote)->Unit(benchmark::kMillisecond);
// The same with the processor time of every thread: a long note's outline
// and tags decode on another thread beside its text, which the column
// above (this thread's time) leaves out.
BENCHMARK(BM_OpenNote)
    ->Name("BM_OpenNote_AllThreads")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Opening alone: the note read before is closed (its objects freed) with
// the timer stopped, so that this is what opening costs until the note
// goes; BM_OpenNote counts both.
void BM_OpenNoteWithoutClosing(benchmark::State& state) {
    plat::Error error;
    const auto zipped = shared_note()->doc_fileWrapperOfType(KLPNotePackage::DocumentType, &error);
    std::shared_ptr<KLPBaseDocumentController> reader;
    for (auto _ : state) {
        state.PauseTiming();
        reader.reset();
        state.ResumeTiming();
        reader = KLPMacDocumentController::create(nullptr);
        if (!reader->doc_readFromFileWrapper(zipped, KLPNotePackage::DocumentType, &error))
            state.SkipWithError(error.description.toStdString().c_str());
    }
}
BENCHMARK(BM_OpenNoteWithoutClosing)->Unit(benchmark::kMillisecond);

// The first open of a note in a run: the keys of its information record
// are derived from the password, as they are once per note and run.
void BM_OpenNoteFirstTime(benchmark::State& state) {
    plat::Error error;
    const auto zipped = shared_note()->doc_fileWrapperOfType(KLPNotePackage::DocumentType, &error);
    for (auto _ : state) {
        KLPLockUtilities::forget_derived_keys();
        auto reader = KLPMacDocumentController::create(nullptr);
        if (!reader->doc_readFromFileWrapper(zipped, KLPNotePackage::DocumentType, &error))
            state.SkipWithError(error.description.toStdString().c_str());
    }
}
BENCHMARK(BM_OpenNoteFirstTime)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The framework's folders, the zip folder among them, in a folder of the
    // run's own.
    // Pictures are made and decoded with the GUI module, off screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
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
