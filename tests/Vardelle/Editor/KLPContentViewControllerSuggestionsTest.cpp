// Tag suggestions typed into a real editor window: what the list offers and
// in which order, the keys that move through it, take a tag or close it,
// clicks on a row, and the completed tag in the text and the note's tags.

#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPSuggestionObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/StoreQueues.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Editor/KLPSuggestionViewController.h"
#include "Vardelle/Editor/KLPSuggestionWindowController.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/MainWindow/VDLTagLabelSuggestions.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VardelleModel.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Editor/EditorWindowFixture.h"

#include <QTemporaryDir>

namespace {

using plat::Range;

// An editor pane that answers completions from its own list of tag names
// (as the library's labels would), in that order, for texts of 2 characters
// or more; `answers` false makes it leave the choice to the editor.
class SuggestingPane : public RecordingEditingDelegate {
public:
    bool answers = true;
    QStringList labels;
    QStringList asked;
    std::optional<QList<std::shared_ptr<KLPSuggestionObject>>>
    alternative_suggestion_objects(const QString& text) override {
        asked << text;
        if (!answers || text.size() < 2)
            return std::nullopt;
        QList<std::shared_ptr<KLPSuggestionObject>> list;
        for (const QString& label : labels) {
            if (!label.contains(text.mid(1).toLower()))
                continue;
            auto suggestion = std::make_shared<KLPSuggestionObject>();
            suggestion->attributed_string = std::make_shared<plat::AttributedString>("#" + label);
            suggestion->tag = std::make_shared<KLPTagObject>();
            suggestion->tag->setName("#" + label);
            list << suggestion;
        }
        return list;
    }
};

class TagSuggestionsTest : public EditorWindowTest {
protected:
    TagSuggestionsTest() {
        document->main_window = window;
        document->text_view = controller->my_textview();
        suggesting->answers = false;
        controller->setContent_editing_delegate(suggesting);
    }

    void press(int key_code, char16_t character) {
        const QString text(QChar{character});
        window->sendEvent(
            plat::Event::keyEvent(plat::EventType::KeyDown, key_code, text, 0, text, false, window.get()));
        plat::MainQueue::shared().pump();
    }
    void press_escape() { press(plat::KeyCode::Escape, u'\x1b'); }
    void press_down() { press(plat::KeyCode::DownArrow, plat::FunctionKey::DownArrow); }
    void press_up() { press(plat::KeyCode::UpArrow, plat::FunctionKey::UpArrow); }
    void press_left() { press(plat::KeyCode::LeftArrow, plat::FunctionKey::LeftArrow); }
    void press_tab() { press(plat::KeyCode::Tab, u'\t'); }

    KLPSuggestionWindowController& popover() const { return *controller->suggestion_controller(); }
    bool showing() const { return popover().is_showing() && popover().window()->isVisible(); }
    QStringList listed() const {
        QStringList names;
        for (const auto& suggestion : popover().suggestion_view_controller()->suggestion_tags())
            names << suggestion->tag->name();
        return names;
    }
    int selected_row() const { return popover().suggestion_view_controller()->table_view()->selectedRow(); }
    QString text() const { return view().textStorage()->string(); }
    QStringList note_tags() const {
        QStringList names;
        for (const auto& tag : document->doc_unique_tags())
            names << tag->name();
        return names;
    }

    std::shared_ptr<SuggestingPane> suggesting = std::make_shared<SuggestingPane>();
};

// "#pro" in a note that has #prose, #project and #other lists the two tags
// that complete it, in name order and below the tag; the first row is
// selected and nothing is chosen until a key says so. Down and Return take
// #prose: the partial word becomes the whole tag, styled as one, and the
// note's tags hold #prose and no longer #pro.
TEST_F(TagSuggestionsTest, TypingATagListsTheNotesTagsAndReturnCompletesIt) {
    type("#prose #project #other ");
    press_return();
    EXPECT_FALSE(showing());
    type("#pro");
    ASSERT_TRUE(showing());
    EXPECT_EQ(listed(), (QStringList{"#project", "#prose"}));
    EXPECT_EQ(selected_row(), 0);
    EXPECT_EQ(text(), "#prose #project #other \n#pro") << "the automatic selection chooses nothing";
    EXPECT_TRUE(note_tags().contains("#pro"));

    const plat::Rect tag_on_screen = [&] {
        plat::Rect rect = view().convertRect_toView(character_rect(24), nullptr);
        const plat::Rect content = window->contentRectForFrameRect(window->frame());
        return rect.offset(content.x(), content.y());
    }();
    const plat::Rect frame = popover().window()->frame();
    EXPECT_NEAR(frame.y(), tag_on_screen.max_y() + 6, 1.0) << "just below the tag";
    EXPECT_NEAR(frame.x(), tag_on_screen.x() - 10, 1.0);
    EXPECT_EQ(frame.height(), 2 * 34 + 12);
    EXPECT_EQ(popover().window()->parentWindow(), window.get());

    press_down();
    EXPECT_EQ(selected_row(), 1);
    EXPECT_EQ(view().selectedRange(), (Range{28, 0})) << "the arrow moved the list, not the caret";
    press_return();
    EXPECT_FALSE(showing());
    EXPECT_EQ(text(), "#prose #project #other \n#prose");
    EXPECT_EQ(view().selectedRange(), (Range{30, 0}));
    const auto tag = KLPTagHelper::get_tag(*view().textStorage(), {24, 6});
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->name(), "#prose");
    EXPECT_EQ(tag->current_range(), (Range{0, 6})) << "the whole word is the tag";
    EXPECT_FALSE(note_tags().contains("#pro"));
    EXPECT_TRUE(note_tags().contains("#prose"));

    // One undo takes the completion back.
    undo();
    EXPECT_EQ(text(), "#prose #project #other \n#pro");
}

// Tab takes the selected row too; Up on the first row and Down on the
// last leave the selection where it is.
TEST_F(TagSuggestionsTest, TabTakesTheSelectedRowAndTheSelectionStopsAtTheEnds) {
    type("#prose #project ");
    press_return();
    type("#pro");
    ASSERT_TRUE(showing());
    press_up();
    EXPECT_EQ(selected_row(), 0);
    press_down();
    press_down();
    EXPECT_EQ(selected_row(), 1);
    press_tab();
    EXPECT_FALSE(showing());
    EXPECT_EQ(text(), "#prose #project \n#prose") << "no tab character went in";
}

// Escape and Left close the list and leave the text and the caret alone;
// with the list closed, the arrows move the caret again.
TEST_F(TagSuggestionsTest, EscapeAndLeftCloseTheListAndLeaveTheTextAlone) {
    type("#prose ");
    press_return();
    type("#pro");
    ASSERT_TRUE(showing());
    press_escape();
    EXPECT_FALSE(showing());
    EXPECT_EQ(text(), "#prose \n#pro");
    EXPECT_EQ(view().selectedRange(), (Range{12, 0}));

    type("s");
    ASSERT_TRUE(showing()) << "the next keystroke inside the tag opens it again";
    press_left();
    EXPECT_FALSE(showing());
    EXPECT_EQ(view().selectedRange(), (Range{13, 0}));
    press_left();
    EXPECT_EQ(view().selectedRange(), (Range{12, 0}));
    EXPECT_EQ(text(), "#prose \n#pros");
}

// A word that nothing completes, a space after the tag and scrolling the
// editor all close the list; so does the pane leaving the note.
TEST_F(TagSuggestionsTest, TheListClosesWhenNothingCompletesTheWordOrTheEditorMoves) {
    // A note long enough to scroll.
    load(plat::AttributedString(QStringLiteral("line\n").repeated(80), body_attributes()));
    view().setSelectedRange({400, 0});
    type("#prose ");
    press_return();
    type("#pro");
    ASSERT_TRUE(showing());
    type("x");
    EXPECT_FALSE(showing()) << "#prox completes nothing";

    type(" ");
    EXPECT_FALSE(showing());
    type("#pr");
    ASSERT_TRUE(showing());
    controller->hide_suggestion_window_direct();
    EXPECT_FALSE(showing()) << "at once, without a turn of the main queue";

    type("o");
    ASSERT_TRUE(showing());
    controller->my_scrollview()->contentView().scrollToPoint({0, 40});
    controller->my_scrollview()->contentView().scrollToPoint({0, 0});
    plat::MainQueue::shared().pump();
    EXPECT_FALSE(showing()) << "scrolling closes it";
}

// With a pane that knows the library's labels, its answer is the list, in
// its own order, even when the note's tags would complete the word too; an
// empty answer means nothing completes it and shows nothing.
TEST_F(TagSuggestionsTest, ThePanesAnswerReplacesTheNotesTags) {
    type("#prose ");
    press_return();
    suggesting->answers = true;
    suggesting->labels = {"work", "prowl", "approve"};
    type("#pro");
    ASSERT_TRUE(showing());
    EXPECT_EQ(listed(), (QStringList{"#prowl", "#approve"}));
    EXPECT_EQ(suggesting->asked.last(), "#pro");

    suggesting->labels = {"work"};
    type("s");
    EXPECT_FALSE(showing()) << "#pros: the pane knows none, the note's #prose is not asked for";
}

// A click on a row takes its tag at once.
TEST_F(TagSuggestionsTest, ClickingARowTakesItsTag) {
    type("#prose #project ");
    press_return();
    type("#pro");
    ASSERT_TRUE(showing());
    const auto list = popover().suggestion_view_controller();
    const auto table = list->table_view();
    const plat::Point in_popover = table->convertRect_toView(table->rectOfRow(1), nullptr).center();
    const auto popover_window = popover().window();
    popover_window->sendEvent(
        plat::Event::mouseEvent(plat::EventType::LeftMouseDown, in_popover, 0, 1, popover_window.get()));
    popover_window->sendEvent(
        plat::Event::mouseEvent(plat::EventType::LeftMouseUp, in_popover, 0, 1, popover_window.get()));
    plat::MainQueue::shared().pump();
    EXPECT_FALSE(showing());
    EXPECT_EQ(text(), "#prose #project \n#prose");
}

// The editor pane's answer from the library: the note store's tag labels
// as the selection state's label monitor lists them.
class LibraryPane : public RecordingEditingDelegate {
public:
    std::shared_ptr<VDLState> state;
    std::optional<QList<std::shared_ptr<KLPSuggestionObject>>>
    alternative_suggestion_objects(const QString& text) override {
        return VDLTagLabelSuggestions::alternative_suggestion_objects(text, state.get());
    }
};

class LibraryTagSuggestionsTest : public TagSuggestionsTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        stack = plat::DataStack::create(vardelle_model(), queues);
        ASSERT_OK(stack->add_storage_sync({dir.filePath(QStringLiteral("Database/Vardelle.sqlite"))}));
        plat::DataStack::set_default_stack(stack);
        library->state = std::make_shared<VDLState>();
        controller->setContent_editing_delegate(library);
    }
    void TearDown() override { plat::DataStack::set_default_stack(nullptr); }

    void add_labels(const QList<std::tuple<label_type, QString, int /*order*/, int /*hidden*/>>& labels) {
        ASSERT_OK(stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
            for (const auto& [kind, name, order, hidden] : labels) {
                auto label = t.create_as<VDLLabel>(kind == label_type::color ? QStringLiteral("VDLColor")
                                                                             : QStringLiteral("VDLLabel"));
                label->set_name(name);
                label->set_unique_name(name.toLower());
                label->set_label_typex(int(kind));
                label->set_order(order);
                label->set_hidden(hidden);
            }
            return {};
        }));
        queues->drain();
    }

    QTemporaryDir dir;
    std::shared_ptr<plat::ManualStoreQueues> queues = std::make_shared<plat::ManualStoreQueues>();
    std::shared_ptr<plat::DataStack> stack;
    std::shared_ptr<LibraryPane> library = std::make_shared<LibraryPane>();
};

// "#pro" offers the library's tags whose names contain "pro", in the
// sidebar's order (by order, then name); colour and hidden labels and the
// note's own tags that the library lacks are not offered. The chosen one
// completes the word as a tag.
TEST_F(LibraryTagSuggestionsTest, TypingATagOffersTheStoresTagsInTheSidebarsOrder) {
    add_labels({{label_type::generic, "project", 2, 0},
                {label_type::generic, "prose", 1, 0},
                {label_type::generic, "approve", 1, 0},
                {label_type::generic, "work", 0, 0},
                {label_type::generic, "protected", 0, 1},
                {label_type::color, "prop red", 0, 0},
                {label_type::all, "pro notes", 0, 0}});
    type("#proton ");
    press_return();
    type("#pro");
    ASSERT_TRUE(showing());
    EXPECT_EQ(listed(), (QStringList{"#approve", "#prose", "#project"}));

    press_down();
    press_return();
    EXPECT_FALSE(showing());
    EXPECT_EQ(text(), "#proton \n#prose");
    const auto tag = KLPTagHelper::get_tag(*view().textStorage(), {9, 6});
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->name(), "#prose");
    EXPECT_TRUE(note_tags().contains("#prose"));
    EXPECT_FALSE(note_tags().contains("#pro"));

    // A library with no tag that completes the word offers nothing, even
    // though the note has one.
    type(" #prot");
    EXPECT_FALSE(showing());
}

} // namespace
