// Baseline: the same keystroke with no post-processing (the least an edit
// costs), against the editor's whole post-processing road after it.
//
// One typed character at the end of a long note and everything the editor
// does after it, through the road the editor itself runs after each edit
// (KLPTextEditingHelper::util_post_processing): the live Markdown pass over
// the edited line, the pasted-list and list checks, the line's own
// processing (headings, tags), ordered lists, and restyling of the edited
// line widened by two lines on each side. The cost must follow the edit, not the note: compare the
// 1,000-line and the 10,000-line figures. Two keystrokes: a plain letter,
// which the live pass looks at and leaves, and the "*" that closes a strong
// run, which it converts (with its undo record). Baseline: the same
// keystroke with no post-processing, in the same run.
#include "MarkdownNotes.h"

#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/TextView/KLPTextEditingHelper.h"
#include "Orvane/Core/TextView/KLPWindowlessContentController.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Utils/StringUtilities.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/RegularExpression.h"
#include "tests/Orvane/Support/EditorTextView.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using bench_support::ensure_gui;

// The editor as the application has it: with an undo manager, which the
// live pass registers its conversions with.
class BenchEditor : public EditorTextView {
public:
    std::shared_ptr<plat::UndoManager> undo = std::make_shared<plat::UndoManager>();
    std::shared_ptr<plat::UndoManager> klp_undo_manager() const override { return undo; }
};

// The content controller the editor's post-processing reads its text view
// from, as the application's editor serves it.
class BenchContentController : public KLPWindowlessContentController, public KLPContentViewsProtocol {
public:
    std::weak_ptr<KLPTextViewProtocol> view;
    std::shared_ptr<KLPTextViewProtocol> text_view() const override { return view.lock(); }
    int text_container_y_inset() const override { return 0; }
    int text_container_x_min_inset() const override { return 0; }
    void assign_content_controller(const plat::AttributedString&) override {}
    std::shared_ptr<KLPBaseTextAttachmentProtocol> double_clicked_attachment() const override { return {}; }
    void setDouble_clicked_attachment(const std::shared_ptr<KLPBaseTextAttachmentProtocol>&) override {}
};

// A formatted note of `lines` lines whose last line is a bullet item, in an
// editor with the default configuration. With `closing`, a last line
// "Finally **done*" follows and the keystroke is its last "*".
struct Note {
    Note(int lines, bool closing) : typed(closing ? QStringLiteral("*") : QStringLiteral("s")) {
        controller->view = view;
        controller->setOrvane_configuration(configuration);
        configuration->setText_view(view);
        view->setContent_controller(controller);
        const plat::ValueMap body = configuration->original_typing_attributes();
        view->setOriginal_typing_attributes(body);
        view->setTyping_attributes(body);
        view->typing = body;
        const QString markdown = markdown_bench::markdown_note(lines - 1) +
                                 QStringLiteral("* last item with **bold** words and a #tag");
        plat::MutableAttributedString text = KLPMarkdownParserUtilities::attributed_string_integrated_assets(
            markdown, nullptr, body, controller);
        // Tags are formatted by their own pass as they are typed; here they
        // are laid on the finished note directly.
        const auto tags = plat::RegularExpression::compile(QStringLiteral("#[a-z]+[0-9]*")).value();
        for (const plat::RegexMatch& match : tags.matches_in(text.string(), {0, text.length()})) {
            const plat::Range at = match.range();
            const plat::ValueMap tag{
                {QStringLiteral("name"), text.string().mid(at.location + 1, at.length - 1)},
                {QStringLiteral("uuid"), plat::new_uuid_string()}};
            text.setAttributes(
                KLPTagHelper::util_tag_attributes_dict_orvane_configuration(tag, std::nullopt, configuration),
                at);
        }
        // Typed so far, not yet formatted: the run the keystroke closes.
        if (closing)
            text.appendAttributedString(plat::AttributedString(QStringLiteral("\nFinally **done*"), body));
        view->klp_textStorage()->setAttributedString(text);
        end = text.length();
        last_line = util_str_line_range(text.string(), {end, 0});
        original_last_line = text.attributedSubstringFromRange(last_line);
    }

    // The character typed at the end of the last line, as the editor's text
    // system puts it there.
    void type() {
        view->klp_textStorage()->replaceCharactersInRange({end, 0},
                                                          plat::AttributedString(typed, view->typing));
        view->selection = {end + 1, 0};
    }
    // The last line as it was before the keystroke and what followed it.
    void take_back() {
        const std::shared_ptr<plat::TextStorage> storage = view->klp_textStorage();
        storage->replaceCharactersInRange({last_line.location, storage->length() - last_line.location},
                                          original_last_line);
        view->selection = {end, 0};
        view->changes.clear();
        view->undo->removeAllActions();
    }
    // What follows every edit of a note's text.
    void post_process() {
        KLPTextEditingHelper::util_post_processing(*controller, false, plat::TextStorageEditedCharacters,
                                                   {end, 1}, 1);
    }

    std::shared_ptr<BenchEditor> view = std::make_shared<BenchEditor>();
    std::shared_ptr<BenchContentController> controller = std::make_shared<BenchContentController>();
    std::shared_ptr<KLPOrvaneEngineConfiguration> configuration =
        KLPOrvaneEngineConfiguration::default_configuration();
    QString typed;
    plat::Index end = 0;
    plat::Range last_line;
    plat::AttributedString original_last_line;
};

void BM_Baseline_Keystroke(benchmark::State& state) {
    ensure_gui();
    Note note(int(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        note.type();
        state.PauseTiming();
        note.take_back();
        state.ResumeTiming();
    }
}
// Arguments: lines of the note, and 1 for the keystroke that closes a run.
BENCHMARK(BM_Baseline_Keystroke)->ArgsProduct({{1000, 10000}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_KeystrokeWithPostProcessing(benchmark::State& state) {
    ensure_gui();
    Note note(int(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        note.type();
        note.post_process();
        state.PauseTiming();
        note.take_back();
        state.ResumeTiming();
    }
    // The characters the live pass took out: the strong run's four marks
    // when it converted, none for the plain letter.
    note.type();
    note.post_process();
    state.counters["marks_removed"] = double(note.end + 1 - note.view->klp_textStorage()->length());
    note.take_back();
}
BENCHMARK(BM_KeystrokeWithPostProcessing)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
