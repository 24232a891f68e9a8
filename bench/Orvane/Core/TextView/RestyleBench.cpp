// Baseline (same edit): one walk over the attribute runs of the restyled range.
//
// Restyling after a keystroke at the end of a long note: the edited line
// widened by two lines on each side, one character of it in a stale font.
// The cost must follow the edit, not the note: compare the 1,000-line and
// the 10,000-line figures. Baseline: the same edit and one walk over the
// attribute runs of the same range, the floor under any restyle.
#include "Orvane/Core/TextView/KLPThemeHelper.h"
#include "Orvane/Core/TextView/KLPWindowlessContentController.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "bench/Support/GuiEnvironment.h"
#include "tests/Orvane/Support/EditorTextView.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

// A note of `lines` lines in body text, each with a bold word, in an editor
// with the default configuration.
struct Note {
    explicit Note(int lines) {
        controller->setOrvane_configuration(configuration);
        configuration->setText_view(view);
        view->setContent_controller(controller);
        const plat::ValueMap body = configuration->original_typing_attributes();
        view->setOriginal_typing_attributes(body);
        const plat::Font regular = *plat::font_of(body.value(plat::AttributeKey::Font));
        plat::ValueMap bold = body;
        bold.insert(plat::AttributeKey::Font,
                    plat::font_value(KLPThemeHelper::util_font(regular, true, false)));
        plat::MutableAttributedString text;
        for (int i = 0; i < lines; ++i) {
            text.appendAttributedString(
                plat::AttributedString(QStringLiteral("Line %1 has a ").arg(i), body));
            text.appendAttributedString(plat::AttributedString(QStringLiteral("bold"), bold));
            text.appendAttributedString(plat::AttributedString(QStringLiteral(" word in it.\n"), body));
        }
        view->klp_textStorage()->setAttributedString(text);
        const plat::Index end = text.length() - 2;
        edited = {end, 1};
        around = util_line_rage_with_prev(text.string(), 2, 2, edited);
        stale = plat::font_value(plat::FontManager::shared().system_font(11));
    }

    std::shared_ptr<EditorTextView> view = std::make_shared<EditorTextView>();
    std::shared_ptr<KLPWindowlessContentController> controller =
        std::make_shared<KLPWindowlessContentController>();
    std::shared_ptr<KLPOrvaneEngineConfiguration> configuration =
        KLPOrvaneEngineConfiguration::default_configuration();
    plat::Range edited;
    plat::Range around;
    plat::Value stale;
};

void BM_Baseline_EditAndWalkRuns(benchmark::State& state) {
    bench_support::ensure_gui();
    Note note(int(state.range(0)));
    plat::TextStorage& storage = *note.view->klp_textStorage();
    for (auto _ : state) {
        storage.addAttribute(plat::AttributeKey::Font, note.stale, note.edited);
        int runs = 0;
        storage.enumerateAttributesInRange(note.around,
                                           plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
                                           [&](const plat::ValueMap&, plat::Range, bool&) { ++runs; });
        benchmark::DoNotOptimize(runs);
    }
}
BENCHMARK(BM_Baseline_EditAndWalkRuns)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_EditAndRestyleAround(benchmark::State& state) {
    bench_support::ensure_gui();
    Note note(int(state.range(0)));
    plat::TextStorage& storage = *note.view->klp_textStorage();
    for (auto _ : state) {
        storage.addAttribute(plat::AttributeKey::Font, note.stale, note.edited);
        KLPThemeHelper::util_restyle(*note.view, note.around);
    }
}
BENCHMARK(BM_EditAndRestyleAround)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
