// Baseline (same rows and tiles): the same shapes drawn straight with QPainter.
//
// Drawing layer trees as the note list and the sidebar do.
//
// List: 2,000 row layers (text layers with a background) in a scrolled,
// masking scroller; one screen of 20 rows shows. Baseline: the same 20 rows
// drawn straight with QPainter, as a hand-written list would.
// Tiles: 2,000 small rounded layers, all visible. Baseline: the same
// rectangles filled straight with QPainter.
// Animation frame: the list with 50 visible rows sliding to new places (a
// 0.5 s implicit animation, half-way): one driver frame and one drawing.
// Baseline: drawing the same list without animations.
//
// On a shared machine, run with --benchmark_repetitions=15
// --benchmark_enable_random_interleaving=true and compare medians of the CPU
// time, so that each figure and its baseline see the same load.
#include "Platform/Foundation/Clock.h"
#include "Platform/Layers/AnimationDriver.h"
#include "Platform/Layers/LayerRenderer.h"
#include "Platform/Layers/LayerTransaction.h"
#include "Platform/Layers/TextLayer.h"
#include "Platform/Text/QtConversions.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr double kWidth = 400;
constexpr double kHeight = 800;
constexpr double kRow = 40;
constexpr int kRows = 2000;

struct List {
    std::shared_ptr<plat::Layer> root;
    std::shared_ptr<plat::Layer> document;
    std::vector<std::shared_ptr<plat::TextLayer>> rows;
};

QString title(int i) {
    return QStringLiteral("Note %1: a title long enough to be cut at the end of its row").arg(i);
}

plat::Color row_color(int i) {
    return i % 2 ? plat::Color::white(0.95) : plat::Color::white(1);
}

// Scrolled to row 1000.
List make_list() {
    plat::LayerTransaction::begin();
    plat::LayerTransaction::setDisableActions(true);
    List list;
    list.root = plat::Layer::layer();
    list.root->setGeometryFlipped(true);
    list.root->setFrame({0, 0, kWidth, kHeight});
    auto scroller = plat::Layer::layer();
    scroller->setFrame({0, 0, kWidth, kHeight});
    scroller->setMasksToBounds(true);
    scroller->setBounds({0, 1000 * kRow, kWidth, kHeight});
    list.root->addSublayer(scroller);
    list.document = plat::Layer::layer();
    list.document->setFrame({0, 0, kWidth, kRows * kRow});
    scroller->addSublayer(list.document);
    for (int i = 0; i < kRows; ++i) {
        auto row = plat::TextLayer::layer();
        row->setFrame({0, i * kRow, kWidth, kRow});
        row->setMasksToBounds(true);
        row->setBackgroundColor(row_color(i));
        row->setForegroundColor(plat::Color::white(0));
        row->setFontSize(14);
        row->setTruncationMode(plat::TextLayerTruncation::End);
        row->setString(title(i));
        list.document->addSublayer(row);
        list.rows.push_back(row);
    }
    plat::LayerTransaction::commit();
    plat::LayerTransaction::flush();
    return list;
}

QImage screen() {
    QImage image(int(kWidth), int(kHeight), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

void draw(QImage& image, plat::Layer& root) {
    QPainter painter(&image);
    plat::render_layer(painter, root, {0, 0, kWidth, kHeight});
}

void BM_List2000_Layers(benchmark::State& state) {
    List list = make_list();
    QImage image = screen();
    for (auto _ : state) {
        draw(image, *list.root);
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_List2000_Layers)->Unit(benchmark::kMicrosecond);

void BM_List2000_QPainterBaseline(benchmark::State& state) {
    const plat::Font font = plat::Font::system(14);
    const QFont qfont = plat::to_qfont(font);
    const QFontMetricsF metrics(qfont);
    QImage image = screen();
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setFont(qfont);
        painter.setPen(Qt::black);
        for (int i = 1000; i < 1000 + int(kHeight / kRow); ++i) {
            const QRectF r(0, (i - 1000) * kRow, kWidth, kRow);
            painter.fillRect(r, plat::to_qcolor(row_color(i)));
            painter.drawText(QPointF(0, r.y() + metrics.ascent()),
                             metrics.elidedText(title(i), Qt::ElideRight, kWidth));
        }
        painter.end();
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_List2000_QPainterBaseline)->Unit(benchmark::kMicrosecond);

constexpr int kTilesPerRow = 40;
constexpr double kTile = 20;

void BM_Tiles2000_Layers(benchmark::State& state) {
    plat::LayerTransaction::begin();
    plat::LayerTransaction::setDisableActions(true);
    auto root = plat::Layer::layer();
    root->setGeometryFlipped(true);
    root->setFrame({0, 0, kWidth * 2, kHeight});
    for (int i = 0; i < kRows; ++i) {
        auto tile = plat::Layer::layer();
        tile->setFrame({(i % kTilesPerRow) * kTile, (i / kTilesPerRow) * kTile, kTile - 2, kTile - 2});
        tile->setBackgroundColor(plat::Color::hsb(i / double(kRows), 0.6, 0.9));
        root->addSublayer(tile);
    }
    plat::LayerTransaction::commit();
    QImage image(int(kWidth * 2), int(kHeight), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        plat::render_layer(painter, *root, {0, 0, kWidth * 2, kHeight});
        painter.end();
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_Tiles2000_Layers)->Unit(benchmark::kMicrosecond);

void BM_Tiles2000_QPainterBaseline(benchmark::State& state) {
    std::vector<QColor> colors;
    for (int i = 0; i < kRows; ++i)
        colors.push_back(plat::to_qcolor(plat::Color::hsb(i / double(kRows), 0.6, 0.9)));
    QImage image(int(kWidth * 2), int(kHeight), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        for (int i = 0; i < kRows; ++i)
            painter.fillRect(
                QRectF((i % kTilesPerRow) * kTile, (i / kTilesPerRow) * kTile, kTile - 2, kTile - 2),
                colors[std::size_t(i)]);
        painter.end();
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_Tiles2000_QPainterBaseline)->Unit(benchmark::kMicrosecond);

// 50 rows from row 990 on slide down by one row over 0.5 s; the clock stays
// half-way, so every iteration draws the same interpolated frame.
void BM_AnimationFrame50Rows(benchmark::State& state) {
    plat::ManualClock clock;
    plat::ScopedClock scope(clock);
    List list = make_list();
    plat::AnimationDriver::shared().setFrameRequester([] {}); // the benchmark ticks
    plat::LayerTransaction::begin();
    plat::LayerTransaction::setAnimationDuration(0.5);
    for (int i = 990; i < 1040; ++i)
        list.rows[std::size_t(i)]->setPosition({kWidth / 2, (i + 1) * kRow + kRow / 2});
    plat::LayerTransaction::commit();
    clock.advance_seconds(0.25);
    QImage image = screen();
    for (auto _ : state) {
        plat::AnimationDriver::shared().tick();
        draw(image, *list.root);
        benchmark::DoNotOptimize(image.bits());
    }
    plat::AnimationDriver::shared().setFrameRequester({});
}
BENCHMARK(BM_AnimationFrame50Rows)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
