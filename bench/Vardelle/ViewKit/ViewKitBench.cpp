// Baseline (same scroll and frame): the scroll set straight on the scroller.
//
// Scrolling a long list through the layer view kit, as the note list does
// with 100,000 notes: the content is 100,000 rows of 30 points, of which the
// 60 rows around the visible ones are placed (a table keeps only those).
//
// Kit: one wheel event through the window, the host controller's hit test
// and routing, the scroll view's animated scroll and its knob; then one frame
// drawn half-way through the scroll. Baseline: the same scroll set straight
// on the scroller, and the same frame drawn.
//
// On a shared machine, run with --benchmark_repetitions=15
// --benchmark_enable_random_interleaving=true and compare medians of the CPU
// time, so that each figure and its baseline see the same load.
#include "Vardelle/ViewKit/TNDNSViewController.h"
#include "Vardelle/ViewKit/TNDScrollView.h"

#include "bench/Support/GuiEnvironment.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Layers/LayerTransaction.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Window.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr double kWidth = 400;
constexpr double kHeight = 800;
constexpr double kRow = 30;
constexpr int kNotes = 100'000;
constexpr int kPlaced = 60;

struct Scene {
    plat::ManualClock clock;
    plat::ScopedClock scope{clock};
    std::shared_ptr<TNDNSViewController> controller = std::make_shared<TNDNSViewController>();
    std::shared_ptr<plat::Window> window;
    std::shared_ptr<TNDScrollView> scroll;
    std::unique_ptr<plat::BitmapContext> bitmap;

    Scene() {
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, kWidth, kHeight});
        window->setContentViewController(controller);
        window->layoutIfNeeded();
        plat::LayerTransaction::begin();
        plat::LayerTransaction::setDisableActions(true);
        scroll = TNDView::make<TNDScrollView>();
        scroll->knob_visibility = knob_visibility::vertical;
        scroll->setFrame({0, 0, kWidth, kHeight});
        controller->my_host_layer->attach_kit_layer(scroll);
        scroll->content_size = {kWidth, kNotes * kRow};
        scroll->document->setFrame({0, 0, kWidth, kNotes * kRow});
        const int first = kNotes / 2;
        for (int i = first; i < first + kPlaced; ++i) {
            auto row = TNDView::make<TNDLabelView>();
            row->setFrame({0, i * kRow, kWidth, kRow});
            row->setBackgroundColor(i % 2 ? plat::Color::white(0.95) : plat::Color::white(1));
            row->text_layer->setString(
                QStringLiteral("Note %1: a title long enough to be cut at the end").arg(i));
            scroll->add_document_layer(row, std::uint32_t(i - first), false);
        }
        scroll->refresh_knobs();
        scroll->scroll_to(0, first * kRow, tnd_scroll::programmatic, false);
        plat::LayerTransaction::commit();
        plat::MainQueue::shared().pump();
        auto content = window->contentView();
        bitmap = content->bitmapImageRepForCachingDisplayInRect(content->bounds(), 1);
    }
    ~Scene() { window->close(); }

    // Half-way through the 0.25 s scroll animation, then one frame.
    void draw_frame() {
        clock.advance_seconds(0.125);
        plat::MainQueue::shared().run_one_turn();
        auto content = window->contentView();
        content->cacheDisplayInRect(content->bounds(), *bitmap);
        clock.advance_seconds(0.2);
        plat::MainQueue::shared().pump();
    }
};

// Down by three lines, then back, so that the offset stays in the placed rows.
double step(int i) {
    return i % 2 ? 3 : -3;
}

void BM_WheelThroughTheKit(benchmark::State& state) {
    bench_support::ensure_gui();
    Scene scene;
    int i = 0;
    for (auto _ : state) {
        scene.window->sendEvent(plat::Event::scrollEvent({200, 400}, 0, step(i++), false));
        scene.draw_frame();
    }
}
BENCHMARK(BM_WheelThroughTheKit);

void BM_Baseline_ScrollSetDirectly(benchmark::State& state) {
    bench_support::ensure_gui();
    Scene scene;
    int i = 0;
    for (auto _ : state) {
        const plat::Rect b = scene.scroll->scroller->bounds();
        plat::LayerTransaction::begin();
        plat::LayerTransaction::setAnimationDuration(0.25);
        scene.scroll->scroller->setBounds({0, b.y() - 12 * step(i++), b.width(), b.height()});
        plat::LayerTransaction::commit();
        scene.draw_frame();
    }
}
BENCHMARK(BM_Baseline_ScrollSetDirectly);

} // namespace

BENCHMARK_MAIN();
