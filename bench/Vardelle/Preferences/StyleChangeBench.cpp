// Baseline (same text, new style): one layout in a fresh layout manager.
//
// One change in the Styles pane with a long note open: the settings announce
// it, the note's editor restyles its text and lays it out again. Baseline:
// laying the same text out once, already carrying the new style, in a fresh
// layout manager of the same kind and width. The ratio of the two is the
// cost of restyling over a plain layout (aim: at most 2×).
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Layout/KLPLayoutManager.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Themes/VDLStyleSettings.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/TextContainer.h"
#include "Vardelle/Editor/KLPContentViewController.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr double kWidth = 600;

// The application, and a profile of its own so that the style settings
// never touch the user's. The application is never destroyed (see
// bench/Support/GuiEnvironment.h).
void ensure_application() {
    static QTemporaryDir home;
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QApplication* const app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("LARKSPAN_HOME", home.path().toUtf8().constData(), 1);
        return new QApplication(argc, argv);
    }();
    (void)app;
}

QString note_text(int lines) {
    QString text;
    for (int i = 0; i < lines; ++i)
        text += QStringLiteral("Line %1 of the note, with a few words in it.\n").arg(i);
    return text;
}

// A note of `lines` lines open in the editor.
struct OpenNote {
    explicit OpenNote(int lines) {
        controller->view()->setFrame({0, 0, kWidth, 800});
        configuration->setText_view(controller->my_textview());
        controller->setOrvane_configuration(configuration);
        KLPTextView& view = *controller->my_textview();
        view.setOriginal_typing_attributes(configuration->original_typing_attributes());
        view.textStorage()->setAttributedString(
            plat::AttributedString(note_text(lines), configuration->original_typing_attributes()));
        lay_out();
    }
    void lay_out() {
        KLPTextView& view = *controller->my_textview();
        view.layoutManager()->ensureLayoutForTextContainer(*view.textContainer());
    }

    std::shared_ptr<KLPContentViewController> controller = std::make_shared<KLPContentViewController>();
    std::shared_ptr<KLPOrvaneEngineConfiguration> configuration =
        KLPOrvaneEngineConfiguration::default_configuration();
};

void BM_Baseline_LayOutWithTheNewStyle(benchmark::State& state) {
    ensure_application();
    VDLStyleSettings& settings = VDLStyleSettings::shared();
    const QString text = note_text(int(state.range(0)));
    plat::ValueMap attributes =
        KLPOrvaneEngineConfiguration::default_configuration()->original_typing_attributes();
    attributes.insert(plat::AttributeKey::Font, plat::font_value(settings.font(VDLStyleElementParagraph)));
    const plat::AttributedString styled(text, attributes);
    for (auto _ : state) {
        auto storage = std::make_shared<plat::TextStorage>();
        auto container =
            std::make_shared<plat::TextContainer>(plat::Size{kWidth, plat::TextContainer::LargestSize});
        auto layout = std::make_shared<KLPLayoutManager>();
        layout->addTextContainer(container);
        layout->replaceTextStorage(storage);
        storage->setAttributedString(styled);
        layout->ensureLayoutForTextContainer(*container);
        benchmark::DoNotOptimize(layout->usedRectForTextContainer(*container));
    }
}
BENCHMARK(BM_Baseline_LayOutWithTheNewStyle)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RestyleOpenNoteAfterOneChange(benchmark::State& state) {
    ensure_application();
    plat::ManualClock clock;
    plat::ScopedClock scope(clock);
    VDLStyleSettings& settings = VDLStyleSettings::shared();
    OpenNote note(int(state.range(0)));
    double size = 17;
    for (auto _ : state) {
        size = size == 17 ? 18 : 17;
        settings.set_size(size, VDLStyleElementParagraph);
        // The announcement goes out 0.05 s after the change.
        clock.advance_seconds(0.06);
        plat::MainQueue::shared().pump();
        note.lay_out();
    }
    // A restyle that did nothing would measure nothing.
    const auto font =
        plat::font_of(note.controller->my_textview()->textStorage()->attribute(plat::AttributeKey::Font, 0));
    if (!font || font->point_size() != size)
        state.SkipWithError("the note kept its old style");
    settings.reset_all();
    clock.advance_seconds(0.06);
    plat::MainQueue::shared().pump();
}
BENCHMARK(BM_RestyleOpenNoteAfterOneChange)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
