/*
 * Turns key timings into a median and a 95th percentile, and builds a windowed editor for the keys
 * to be sent to. Samples go through report(), which writes them both to the benchmark's own
 * counters and to one map shared by the whole process, so that cases can be compared by name after
 * the runs. EditorInWindow wires view, storage and controller together; the controller then passes
 * newline, text and storage events on to KLPTextEditingHelper. A benchmark constructs it, calls
 * place_caret and sends keys only if that returns true. place_caret runs Qt's event processing, so
 * a QApplication must exist first.
 */
#pragma once

// What the two keystroke benchmarks share: percentiles of the measured keys,
// and the editor's delegate reduced to the editing hooks the application
// runs on every key.

#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/TextView/KLPTextEditingHelper.h"
#include "Orvane/Core/TextView/KLPWindowlessContentController.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"

#include <QApplication>
#include <QSize>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace keystroke_bench {

struct Percentiles {
    double p50 = 0;
    double p95 = 0;
};

// Takes its own copy, because sorting would otherwise reorder the caller's samples. At least one
// sample is needed: with none, the index below would wrap under zero.
inline Percentiles percentiles(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    // Nearest rank, with no interpolation, so the result is a time that was really measured. With
    // 400 samples, 0.95 gives rank 380, which is index 379, and 0.50 gives index 199.
    const auto at = [&](double q) { return ms[std::size_t(std::ceil(q * double(ms.size()))) - 1]; };
    return {at(0.50), at(0.95)};
}

// The static inside an inline function is one map for every source file of the program that
// includes this header. It iterates in name order.
inline std::map<std::string, Percentiles>& results() {
    static std::map<std::string, Percentiles> r;
    return r;
}

// The name is the key for later lookups, so it must be unique per case: a second report under the
// same name replaces the first.
inline void report(benchmark::State& state, const std::string& name, const std::vector<double>& samples) {
    const Percentiles p = percentiles(samples);
    state.counters["p50_ms"] = p.p50;
    state.counters["p95_ms"] = p.p95;
    results()[name] = p;
}

using Clock = std::chrono::steady_clock;
// The steady clock never steps back, and the double keeps fractions of a millisecond.
inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- the editor: the application's delegate, reduced to the editing hooks

class EditorController : public KLPWindowlessContentController,
                         public KLPContentEventsProtocol,
                         public KLPContentViewsProtocol,
                         public plat::TextViewDelegate,
                         public plat::TextStorageDelegate {
public:
    // Doesn't keep the view alive; EditorInWindow owns it. The newline hooks dereference the
    // locked pointer unchecked, so this must be set, and the view alive, whenever they run.
    std::weak_ptr<KLPTextView> view;
    std::shared_ptr<KLPTextViewProtocol> text_view() const override { return view.lock(); }
    int text_container_y_inset() const override { return 0; }
    int text_container_x_min_inset() const override { return 0; }
    void assign_content_controller(const plat::AttributedString&) override {}
    std::shared_ptr<KLPBaseTextAttachmentProtocol> double_clicked_attachment() const override {
        return nullptr;
    }
    void setDouble_clicked_attachment(const std::shared_ptr<KLPBaseTextAttachmentProtocol>&) override {}

    bool content_mouse_down(const plat::Event&) override { return false; }
    bool content_mouse_moved(const plat::Event&) override { return false; }
    bool controller_will_insert_newline(plat::UserInterfaceItem*) override {
        return KLPTextEditingHelper::util_controller_will_insert_newline(*view.lock());
    }
    void controller_did_insert_newline(plat::UserInterfaceItem*) override {
        KLPTextEditingHelper::util_controller_did_insert_newline(*view.lock());
    }
    bool controller_will_insert_newline_ignoring_field_editor(plat::UserInterfaceItem*) override {
        return true;
    }
    void controller_did_insert_newline_ignoring_field_editor(plat::UserInterfaceItem*) override {}
    // The helper is handed this controller, not the text view in the call, so text_view() must
    // already lead to the same view.
    bool textView_shouldChangeTextInRange(plat::TextView&, plat::Range range,
                                          const QString& replacement) override {
        return KLPTextEditingHelper::util_shouldChangeTextInRange(*this, range, replacement);
    }
    void textDidChange(plat::TextView&) override { KLPTextEditingHelper::util_textDidChange(*this); }
    void textStorage_willProcessEditing(plat::TextStorage&, unsigned mask, plat::Range range,
                                        plat::Index delta) override {
        KLPTextEditingHelper::util_willProcessEditing(*this, mask, range, delta);
    }
    void textStorage_didProcessEditing(plat::TextStorage&, unsigned mask, plat::Range range,
                                       plat::Index delta) override {
        KLPTextEditingHelper::util_didProcessEditing(*this, mask, range, delta);
    }
};

// The editor text view with those hooks, the theme's typing attributes and
// `text`, in a scroll view filling a window of `size`, shown and focused.
struct EditorInWindow {
    // These three keep the setup alive between keys. The scroll view has no member here, as it is
    // reached through the window.
    std::shared_ptr<plat::Window> window;
    std::shared_ptr<KLPTextView> view;
    std::shared_ptr<EditorController> controller;

    EditorInWindow(QSize size, const QString& text) {
        const plat::Rect frame{0, 0, double(size.width()), double(size.height())};
        window = std::make_shared<plat::Window>(frame);
        auto scroll = std::make_shared<plat::ScrollView>(frame);
        view = KLPTextView::make(frame);
        controller = std::make_shared<EditorController>();
        auto configuration = KLPOrvaneEngineConfiguration::default_configuration();
        // Set before the delegates are attached and the text goes in, since a hook may need the
        // view as soon as it is called.
        controller->view = view;
        configuration->setText_view(view);
        controller->setOrvane_configuration(configuration);
        view->setContent_controller(controller);
        view->setDelegate(controller);
        view->textStorage()->setDelegate(controller);
        view->setOriginal_typing_attributes(configuration->original_typing_attributes());
        view->setTypingAttributes(configuration->original_typing_attributes());
        // Comes after the delegates and typing attributes, so the text arrives in an editor that
        // is already fully wired.
        view->setString(text);
        scroll->setDocumentView(view);
        window->setContentView(scroll);
        window->makeKeyAndOrderFront();
        window->makeFirstResponder(view.get());
    }

    // The caret at `at`, scrolled to and drawn; false when the window
    // doesn't show (nothing would be drawn).
    bool place_caret(plat::Index at) {
        // A range of length zero is a caret with nothing selected.
        view->setSelectedRange({at, 0});
        view->scrollRangeToVisible({at, 0});
        // Drawing and then emptying the event queue here keeps the first full paint out of the
        // time of the first key.
        window->display();
        QApplication::processEvents();
        return window->isVisible();
    }
};

} // namespace keystroke_bench
