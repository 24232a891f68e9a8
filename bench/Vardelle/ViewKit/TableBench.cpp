// Baseline (same visible rows): drawn with a plain QPainter, nothing kept between frames.
//
// Scrolling the kit's table by one screen, as the note list does: a table of
// N rows (1,000 and 100,000) of 30 points in a 400 × 800 window, each row a
// content part with a coloured background and a one-line title. One
// iteration moves the table one screen down or back up (so 27 rows leave the
// window kept and 27 enter, taken from the pool and given their titles) and
// draws the frame.
//
// Baseline: the same visible rows drawn with a plain QPainter into an image
// of the same size (background and title per row), with nothing kept
// between frames.
//
// The counter row_views shows that the views follow the window, not N.
//
// On a shared machine, run with --benchmark_repetitions=15
// --benchmark_enable_random_interleaving=true and compare medians of the CPU
// time, so that each figure and its baseline see the same load.
#include "Vardelle/ViewKit/TNDNSViewController.h"
#include "Vardelle/ViewKit/TNDTableView.h"

#include "bench/Support/GuiEnvironment.h"
#include "bench/Support/KitTable.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Layers/TextLayer.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Window.h"

#include <benchmark/benchmark.h>

#include <QFont>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr double kWidth = 400;
constexpr double kHeight = 800;
constexpr double kRow = 30;
constexpr double kFontSize = 13;

QString title(int row) {
    return QStringLiteral("Note %1: a title long enough to be cut at the end").arg(row);
}
plat::Color background(int row) {
    return row % 2 ? plat::Color::white(0.95) : plat::Color::white(1);
}

class TitleCell : public TNDCellView {
public:
    std::shared_ptr<plat::TextLayer> text = std::make_shared<plat::TextLayer>();
    void setup_layers() override {
        text->setFrame({8, 7, kWidth - 16, kRow - 14});
        text->setFontSize(kFontSize);
        text->setTruncationMode(plat::TextLayerTruncation::End);
        addSublayer(text);
    }
    void render() override {
        setBackgroundColor(background(row));
        text->setString(title(row));
    }
};

class Rows : public TNDTableViewProtocol {
public:
    int rows = 0;
    int number_of_rows(TNDTableView&) override { return rows; }
    std::shared_ptr<TNDCellView> make_cell_view(TNDTableView&) override { return TNDView::make<TitleCell>(); }
};

struct Scene {
    plat::ManualClock clock;
    plat::ScopedClock scope{clock};
    std::shared_ptr<TNDNSViewController> controller = std::make_shared<TNDNSViewController>();
    std::shared_ptr<plat::Window> window;
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<TNDTableView> table;
    std::unique_ptr<plat::BitmapContext> bitmap;

    explicit Scene(int count) {
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, kWidth, kHeight});
        window->setContentViewController(controller);
        window->layoutIfNeeded();
        rows->rows = count;
        table = TNDView::make<TNDTableView>();
        table->row_height = kRow;
        table->use_cells = true;
        table->table_delegatex = rows;
        bench_support::attach_and_load(*controller, table, {0, 0, kWidth, kHeight});
        plat::MainQueue::shared().pump();
        auto content = window->contentView();
        bitmap = content->bitmapImageRepForCachingDisplayInRect(content->bounds(), 1);
    }
    ~Scene() { window->close(); }

    void draw_frame() {
        auto content = window->contentView();
        content->cacheDisplayInRect(content->bounds(), *bitmap);
        plat::MainQueue::shared().pump();
    }
};

// From the middle of the list, one screen down, then back up.
double offset(int count, int i) {
    const double middle = std::floor(count / 2.0) * kRow;
    return i % 2 ? middle + kHeight : middle;
}

void BM_TableScrollByOneScreen(benchmark::State& state) {
    bench_support::ensure_gui();
    const int count = int(state.range(0));
    Scene scene(count);
    int i = 0;
    for (auto _ : state) {
        scene.table->scroll_view->scroll_to(0, offset(count, i++), tnd_scroll::programmatic, false);
        scene.draw_frame();
    }
    state.counters["row_views"] = double(scene.table->row_views.size());
}
BENCHMARK(BM_TableScrollByOneScreen)->Arg(1'000)->Arg(100'000);

// The table's own share of a frame: the same scroll without drawing (rows
// leave and enter the window, pooled views are reused and given their rows).
void BM_TableScrollByOneScreenWithoutDrawing(benchmark::State& state) {
    bench_support::ensure_gui();
    const int count = int(state.range(0));
    Scene scene(count);
    int i = 0;
    for (auto _ : state)
        scene.table->scroll_view->scroll_to(0, offset(count, i++), tnd_scroll::programmatic, false);
    state.counters["row_views"] = double(scene.table->row_views.size());
}
BENCHMARK(BM_TableScrollByOneScreenWithoutDrawing)->Arg(1'000)->Arg(100'000);

void BM_Baseline_PlainQPainterRows(benchmark::State& state) {
    bench_support::ensure_gui();
    const int count = int(state.range(0));
    QImage image(int(kWidth), int(kHeight), QImage::Format_ARGB32_Premultiplied);
    QFont font;
    font.setPixelSize(int(kFontSize));
    int i = 0;
    for (auto _ : state) {
        const double y = offset(count, i++);
        const int first = int(y / kRow);
        const int last = std::min(count - 1, int((y + kHeight) / kRow));
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        for (int row = first; row <= last; ++row) {
            const QRectF rect(0, row * kRow - y, kWidth, kRow);
            const int level = row % 2 ? 242 : 255; // background(row)
            painter.fillRect(rect, QColor(level, level, level));
            const QRectF text_rect = rect.adjusted(8, 7, -8, -7);
            painter.setPen(Qt::black);
            painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter,
                             metrics.elidedText(title(row), Qt::ElideRight, text_rect.width()));
        }
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_Baseline_PlainQPainterRows)->Arg(1'000)->Arg(100'000);

} // namespace

BENCHMARK_MAIN();
