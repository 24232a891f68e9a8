// Baseline (same rows): autoresizing masks for layout, a plain scan for hit tests.
//
// Layout after a window resize runs on every step of a live resize, and hit
// testing on every pointer move. The tree is a list-like pane of 300 rows.
// Baselines: the same rows placed by autoresizing masks (no solving), and a
// plain scan of the rows' rectangles.
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace plat;

namespace {

// Builds one pane of rows in two ways, by constraints and by autoresizing masks, and times
// resizing each through the shared resize_loop. The hit tests use the masked pane and, as their
// baseline, a bare list of row rectangles probed at the same points. The two builders must produce
// equal geometry, or the resize timings would compare different layouts.
constexpr int kRows = 300;
constexpr double kRowHeight = 28;

// Rows pinned left, right and below the previous one, each with two
// children pinned inside it.
std::shared_ptr<Window> constrained_window() {
    // The height is exactly 300 * 28 = 8400, so the stacked rows fill the window with no slack.
    auto window = std::make_shared<Window>(Rect{0, 0, 400, kRows * kRowHeight});
    auto content = window->contentView();
    std::shared_ptr<View> previous;
    for (int i = 0; i < kRows; ++i) {
        auto row = std::make_shared<View>();
        row->setTranslatesAutoresizingMaskIntoConstraints(false);
        content->addSubview(row);
        row->leftAnchor().constraintEqualToAnchor(content->leftAnchor())->setActive(true);
        row->rightAnchor().constraintEqualToAnchor(content->rightAnchor())->setActive(true);
        row->heightAnchor().constraintEqualToConstant(kRowHeight)->setActive(true);
        // Chains each row to the one before, with the first pinned to the content's top, so row i
        // starts at 28 * i. A row's position therefore depends on all the rows above it.
        row->topAnchor()
            .constraintEqualToAnchor(previous ? previous->bottomAnchor() : content->topAnchor())
            ->setActive(true);
        for (int c = 0; c < 2; ++c) {
            auto cell = std::make_shared<View>();
            cell->setTranslatesAutoresizingMaskIntoConstraints(false);
            row->addSubview(cell);
            cell->topAnchor().constraintEqualToAnchor(row->topAnchor(), 4)->setActive(true);
            cell->bottomAnchor().constraintEqualToAnchor(row->bottomAnchor(), -4)->setActive(true);
            if (c == 0) {
                cell->leftAnchor().constraintEqualToAnchor(row->leftAnchor(), 8)->setActive(true);
                cell->widthAnchor().constraintEqualToConstant(20)->setActive(true);
            } else {
                // In a 400 wide row this cell runs from 36 to 392, so it is 356 wide, and the 4
                // point insets leave it 20 high. masked_window writes the same numbers as 400 - 44
                // and kRowHeight - 8.
                cell->leftAnchor().constraintEqualToAnchor(row->leftAnchor(), 36)->setActive(true);
                cell->rightAnchor().constraintEqualToAnchor(row->rightAnchor(), -8)->setActive(true);
            }
        }
        previous = row;
    }
    // Does the first full layout here, during setup, so the timed loop measures only later
    // resizes.
    window->layoutIfNeeded();
    return window;
}

std::shared_ptr<Window> masked_window() {
    auto window = std::make_shared<Window>(Rect{0, 0, 400, kRows * kRowHeight});
    auto content = window->contentView();
    for (int i = 0; i < kRows; ++i) {
        auto row = std::make_shared<View>(Rect{0, i * kRowHeight, 400, kRowHeight});
        row->setAutoresizingMask(ViewWidthSizable);
        content->addSubview(row);
        auto icon = std::make_shared<View>(Rect{8, 4, 20, kRowHeight - 8});
        auto text = std::make_shared<View>(Rect{36, 4, 400 - 44, kRowHeight - 8});
        // Only the row and its text cell are given the width mask; the icon keeps its default, as
        // its constrained twin has a fixed width of 20.
        text->setAutoresizingMask(ViewWidthSizable);
        row->addSubview(icon);
        row->addSubview(text);
    }
    return window;
}

void resize_loop(benchmark::State& state, Window& window) {
    double width = 400;
    for (auto _ : state) {
        // Flips between 400 and 401, starting with 401, so each pass really changes the frame and
        // has something to lay out. The exact comparison holds because width takes only these two
        // literal values.
        width = width == 400 ? 401 : 400;
        window.setFrame({0, 0, width, kRows * kRowHeight});
        window.layoutIfNeeded();
    }
}

void BM_ConstraintLayoutAfterResize(benchmark::State& state) {
    auto window = constrained_window();
    resize_loop(state, *window);
}
BENCHMARK(BM_ConstraintLayoutAfterResize);

void BM_ConstraintLayoutAfterResizeBaseline(benchmark::State& state) {
    auto window = masked_window();
    resize_loop(state, *window);
}
BENCHMARK(BM_ConstraintLayoutAfterResizeBaseline);

void BM_HitTest(benchmark::State& state) {
    auto window = masked_window();
    auto content = window->contentView();
    double y = 0;
    for (auto _ : state) {
        // Steps by about three and a half rows and returns to 0 once past the bottom: 86 * 97 =
        // 8342 is the last point before the wrap. The points fall at varying depths: y = 97 is 13
        // into row 3 and inside its text cell, y = 194 is 26 into row 6 and below the cell.
        y = y + 97 >= kRows * kRowHeight ? 0 : y + 97;
        benchmark::DoNotOptimize(content->hitTest({200, y}));
    }
}
BENCHMARK(BM_HitTest);

void BM_HitTestBaseline(benchmark::State& state) {
    std::vector<Rect> rows;
    for (int i = 0; i < kRows; ++i)
        rows.push_back({0, i * kRowHeight, 400, kRowHeight});
    double y = 0;
    for (auto _ : state) {
        y = y + 97 >= kRows * kRowHeight ? 0 : y + 97;
        const Rect* found = nullptr;
        // Goes from the last row to the first, so a point near the top costs most: y = 97 lies in
        // row 3 and is found at the 297th rectangle.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            if (it->contains({200, y})) {
                found = &*it;
                break;
            }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_HitTestBaseline);

} // namespace

BENCHMARK_MAIN();
