/*
 * Tests the find bar at two levels: its static matching function against a table of searches, then
 * the bar inside a note's window, driven by keys, clicks and menu commands. The search options
 * live in the standard user defaults, which outlast a single test, so the fixture removes them
 * before and after each one. Results are read from the bar's matches and counter, and from the
 * temporary background colours in the editor's layout manager.
 */
#include "Vardelle/Editor/VDLNoteFindBarView.h"

#include "Orvane/Core/Layout/KLPLayoutManager.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/TextView.h"

#include "NoteWindowTestSupport.h"

namespace {

using namespace window_test;
using plat::Range;

// MARK: Matching

struct MatchCase {
    const char* name;
    QString search;
    QString text;
    VDLFindOptions options;
    // Location and length, in text order: {4, 3} in "axb a.b" is the second word.
    std::vector<Range> expected;
};

constexpr VDLFindOptions kPlain{};
constexpr VDLFindOptions kCase{.case_sensitive = true};
constexpr VDLFindOptions kWord{.whole_word = true};
constexpr VDLFindOptions kRegex{.regular_expression = true};

TEST(VDLNoteFindBarMatching, FindsExactlyTheExpectedRanges) {
    // The offsets can be counted by hand. In "concatenate cat cats" the first word takes 0 to 10,
    // so "cat" stands at 12; the one at 16 is refused because an "s" follows it. With "aa" in
    // "aaaa" the search goes on after the end of a match, so 0 and 2 are found but not 1. "x*" can
    // match "abc" only with zero length, which would leave nothing to highlight.
    const MatchCase cases[] = {
        {"matches never overlap", "aa", "aaaa", kPlain, {{0, 2}, {2, 2}}},
        {"case ignored by default", "abc", "ABC", kPlain, {{0, 3}}},
        {"case sensitive", "abc", "ABC abc", kCase, {{4, 3}}},
        {"case ignored beyond ASCII", "ÉTÉ", "un été", kPlain, {{3, 3}}},
        {"regex characters are literal", "a.b", "axb a.b", kPlain, {{4, 3}}},
        {"an unbalanced bracket is literal", "f(", "f(x) f(", kPlain, {{0, 2}, {5, 2}}},
        {"whole word keeps the text literal", "a.b", "axb a.b a.bc", kWord, {{4, 3}}},
        {"whole word skips words that contain it", "cat", "concatenate cat cats", kWord, {{12, 3}}},
        {"whole word ignores case", "Cat", "CAT", kWord, {{0, 3}}},
        {"a pattern", "[0-9]+", "a1 b22", kRegex, {{1, 1}, {4, 2}}},
        {"a pattern with case", "A", "aA", {.case_sensitive = true, .regular_expression = true}, {{1, 1}}},
        {"a pattern as whole words",
         "c.t",
         "cat cut cats",
         {.whole_word = true, .regular_expression = true},
         {{0, 3}, {4, 3}}},
        {"empty matches are dropped", "x*", "abc", kRegex, {}},
        {"a pattern that does not compile finds nothing", "(", "f(x)", kRegex, {}},
        {"an empty search finds nothing", "", "abc", kPlain, {}},
        {"an empty text gives nothing", "a", "", kPlain, {}},
    };
    // EXPECT_EQ does not stop the loop, so one run reports each failing row by its name.
    for (const MatchCase& c : cases) {
        const std::vector<Range> found = VDLNoteFindBarView::compute_matches(c.search, c.text, c.options);
        EXPECT_EQ(found, c.expected) << c.name;
    }
}

// MARK: The bar in a note's window

class VDLNoteFindBarViewTest : public ClockedNoteWindowTest {
protected:
    void SetUp() override {
        ClockedNoteWindowTest::SetUp();
        clear_options();
    }
    // The pop-up handler is static and a test's handler may capture that test's locals by
    // reference, so it must not outlive the test.
    void TearDown() override {
        clear_options();
        plat::Menu::setPopUpHandler(nullptr);
        ClockedNoteWindowTest::TearDown();
    }
    // Removing the keys, instead of storing false, returns the options to their defaults.
    static void clear_options() {
        for (const QString& key : {VDLNoteFindBarView::CaseSensitiveKey, VDLNoteFindBarView::WholeWordKey,
                                   VDLNoteFindBarView::RegularExpressionKey})
            (void)plat::UserDefaults::standard().remove(key);
    }

    // The menu's Find command (tag 1 unless given) sent to the editor.
    void find_command(int tag = plat::FindActionShowFindInterface) {
        // The sender's tag tells the editor which find action is meant, so a bare menu item can
        // stand for the real menu.
        plat::MenuItem item(QStringLiteral("Find"), QStringLiteral("performFindPanelAction:"));
        item.setTag(tag);
        view().performFindPanelAction(&item);
        plat::MainQueue::shared().pump();
    }
    // Dereferences without a check, so call it after find_command() has brought up the bar.
    VDLNoteFindBarView& bar() const { return *main()->my_find_bar(); }
    // The highlight colour at a character of the editor; none without one.
    std::optional<plat::Color> highlight_at(plat::Index index) const {
        return plat::color_of(
            view().layoutManager()->temporaryAttribute(plat::AttributeKey::BackgroundColor, index));
    }
};

// These must equal the bar's own colours, alpha included, since highlight_at() results are
// compared for equality.
const plat::Color kEvery = plat::Color::system(plat::SystemColor::SystemYellow).with_alpha(0.35);
const plat::Color kCurrent = plat::Color::system(plat::SystemColor::SystemOrange).with_alpha(0.75);

TEST_F(VDLNoteFindBarViewTest, TypingHighlightsEveryMatchAndReturnStepsWithWrapAround) {
    open_note("apple Apple\nbanana apple");
    view().setSelectedRange({0, 0});
    find_command();
    ASSERT_TRUE(main()->my_find_bar());
    EXPECT_FALSE(bar().isHidden());
    EXPECT_EQ(window()->firstResponder(), bar().field_view()->text_field().get());

    type("apple");
    // "apple " puts the second match at 6; the line break at 11 and "banana " put the third at 19.
    EXPECT_EQ(bar().matches(), (std::vector<Range>{{0, 5}, {6, 5}, {19, 5}}));
    EXPECT_EQ(bar().counter_text(), "1 of 3");
    EXPECT_EQ(highlight_at(0), kCurrent);
    EXPECT_EQ(highlight_at(6), kEvery);
    EXPECT_EQ(highlight_at(19), kEvery);
    EXPECT_EQ(highlight_at(12), std::nullopt) << "only the matches are highlighted";
    EXPECT_FALSE(bar().field_view()->clear_button()->isHidden());

    key(plat::KeyCode::Return, QStringLiteral("\r"));
    EXPECT_EQ(bar().counter_text(), "2 of 3");
    EXPECT_EQ(highlight_at(6), kCurrent);
    EXPECT_EQ(highlight_at(0), kEvery);
    // Two steps from "2 of 3": to the third match, then round to the first.
    key(plat::KeyCode::Return, QStringLiteral("\r"));
    key(plat::KeyCode::Return, QStringLiteral("\r"));
    EXPECT_EQ(bar().counter_text(), "1 of 3") << "next from the last goes to the first";
    key(plat::KeyCode::Return, QStringLiteral("\r"), plat::Shift);
    EXPECT_EQ(bar().counter_text(), "3 of 3") << "Shift-Return steps back, from the first to the last";
    click(*bar().prev_button());
    EXPECT_EQ(bar().counter_text(), "2 of 3");
    click(*bar().next_button());
    EXPECT_EQ(bar().counter_text(), "3 of 3");
    // The caret was put at 0 before the search, and the steps above have moved the current match
    // but not the caret.
    EXPECT_EQ(view().selectedRange(), (Range{0, 0})) << "stepping leaves the selection alone";

    // Highlights live in the layout manager only.
    EXPECT_EQ(text(), "apple Apple\nbanana apple");
    EXPECT_FALSE(view().undoManager()->canUndo());
    EXPECT_FALSE(pane->document()->isDocumentEdited());
    EXPECT_FALSE(view().textStorage()->attributesAtIndex(0).contains(plat::AttributeKey::BackgroundColor));

    // Escape closes the bar: the caret lands on the last match shown.
    key(plat::KeyCode::Escape, QString(QChar(27)));
    // The last step ended on "3 of 3", the match at 19.
    EXPECT_EQ(view().selectedRange(), (Range{19, 5}));
    EXPECT_EQ(highlight_at(19), std::nullopt);
    EXPECT_EQ(window()->firstResponder(), &view());
    // Closing has two stages: the bar is inactive and its highlights are gone at once, while the
    // view is hidden after the fade. Code that asks whether a search is on should use is_active(),
    // not isHidden().
    EXPECT_FALSE(bar().is_active());
    EXPECT_FALSE(bar().isHidden()) << "still fading out";
    advance(0.2);
    EXPECT_TRUE(bar().isHidden());
}

TEST_F(VDLNoteFindBarViewTest, SearchStartsAtTheCaretAndFollowsTheNotesEdits) {
    open_note("one two one two one");
    // "one" stands at 0, 8 and 16. From 5, inside the first "two", the next one is at 8, the
    // second of three.
    view().setSelectedRange({5, 0});
    find_command();
    type("one");
    EXPECT_EQ(bar().counter_text(), "2 of 3") << "the first match at or after the caret";

    // The end of the text, past both "two"s at 4 and 12. The search field keeps the keyboard, so
    // type() still writes there after the editor's selection is set.
    view().setSelectedRange({19, 0});
    bar().field_view()->text_field()->setStringValue(QString());
    type("two");
    EXPECT_EQ(bar().counter_text(), "1 of 2") << "no match after the caret wraps to the first";
    key(plat::KeyCode::Return, QStringLiteral("\r"));
    EXPECT_EQ(bar().counter_text(), "2 of 2");

    // The last "two" goes; a burst of edits is followed once, 0.05 s later.
    view().setSelectedRange({12, 3});
    view().insertText(QStringLiteral("six"));
    EXPECT_EQ(bar().counter_text(), "2 of 2") << "not before the delay";
    advance(0.05);
    EXPECT_EQ(bar().counter_text(), "1 of 1") << "the current match moves back to the last one left";
    EXPECT_EQ(bar().matches(), (std::vector<Range>{{4, 3}}));
}

TEST_F(VDLNoteFindBarViewTest, CounterOptionsAndClear) {
    open_note("Cat cat concatenate");
    view().setSelectedRange({0, 0});
    find_command();
    EXPECT_EQ(bar().counter_text(), "") << "an empty search shows no counter";
    type("cat");
    // The matches are at 0, 4 and 11, the last inside "concatenate". Whole Word then drops 11, and
    // Case Sensitive added to it drops 0, which leaves {4, 3}.
    EXPECT_EQ(bar().counter_text(), "1 of 3");

    // The options menu flips its option in the user defaults and searches again.
    int chosen = 1; // Whole Word
    // Stands in for the user's pick by returning an item's index. `chosen` is captured by
    // reference, so changing it later changes what the next click picks.
    plat::Menu::setPopUpHandler([&](plat::Menu&, plat::Point) { return chosen; });
    click(*bar().field_view()->options_button());
    EXPECT_TRUE(plat::UserDefaults::standard().boolean(VDLNoteFindBarView::WholeWordKey));
    EXPECT_EQ(bar().options_menu()->itemAtIndex(1)->state(), plat::ControlStateValue::On);
    EXPECT_EQ(bar().counter_text(), "1 of 2");
    // Whole Word stays on from the first click, so the next count applies both options together.
    chosen = 0; // Case Sensitive
    click(*bar().field_view()->options_button());
    EXPECT_EQ(bar().counter_text(), "1 of 1");
    EXPECT_EQ(bar().matches(), (std::vector<Range>{{4, 3}}));

    bar().field_view()->text_field()->setStringValue(QString());
    type("dog");
    // A search without matches counts "0 of 0"; only an empty search leaves the counter blank.
    EXPECT_EQ(bar().counter_text(), "0 of 0");
    // The "cat" at 4 was highlighted by the search before, so this shows that old highlights are
    // taken away when the text changes.
    EXPECT_EQ(highlight_at(4), std::nullopt);

    click(*bar().field_view()->clear_button());
    EXPECT_EQ(bar().search_text(), "");
    EXPECT_EQ(bar().counter_text(), "");
    EXPECT_TRUE(bar().field_view()->clear_button()->isHidden());
    EXPECT_EQ(window()->firstResponder(), bar().field_view()->text_field().get());
}

TEST_F(VDLNoteFindBarViewTest, TabGoesBackToTheEditorAndClicksOnTheBarStayThere) {
    open_note("some text");
    find_command();
    key(plat::KeyCode::Tab, QStringLiteral("\t"));
    EXPECT_EQ(window()->firstResponder(), &view());
    EXPECT_TRUE(bar().is_active()) << "Tab leaves the bar open";

    // A click on the bar's background never reaches the editor below.
    view().setSelectedRange({4, 0});
    // Half way along the bar and two units from its edge, a spot meant to miss its controls.
    // Converting to a null view gives window coordinates, which the mouse events take.
    const plat::Point corner = bar().convertPoint_toView({bar().bounds().size.width / 2, 2}, nullptr);
    // Without this check the click could miss the bar altogether and the test would say nothing
    // about it.
    EXPECT_TRUE(editor().is_point_over_overlay(corner));
    window()->sendEvent(
        plat::Event::mouseEvent(plat::EventType::LeftMouseDown, corner, 0, 1, window().get()));
    window()->sendEvent(plat::Event::mouseEvent(plat::EventType::LeftMouseUp, corner, 0, 1, window().get()));
    plat::MainQueue::shared().pump();
    // A click that got through to the editor would have moved the caret away from 4.
    EXPECT_EQ(view().selectedRange(), (Range{4, 0}));
}

TEST_F(VDLNoteFindBarViewTest, ReplaceAllInALongNoteIsOneUndoStep) {
    QString note;
    for (int i = 0; i < 10000; ++i)
        note += QStringLiteral("line %1: the cat sat on the Cat mat\n").arg(i);
    open_note(note);
    // Both assertions are needed for the undo checks: the text must start equal to `note`, and the
    // undo stack must be empty, or the replacement could not be shown to be the only step.
    ASSERT_EQ(text(), note);
    ASSERT_FALSE(view().undoManager()->canUndo());

    find_command(plat::FindActionShowReplaceInterface);
    EXPECT_TRUE(bar().replace_mode());
    EXPECT_FALSE(bar().replace_field()->isHidden());
    type("cat");
    // Each of the 10000 lines holds "cat" and "Cat", and case is ignored by default, so there are
    // 20000 matches.
    EXPECT_EQ(bar().counter_text(), "1 of 20000");
    bar().replace_field()->setStringValue(QStringLiteral("dog"));
    click(*bar().replace_all_button());

    QString expected = note;
    // Qt's own replacement works out the expected text independently of the bar. "Cat" becomes
    // "dog" as well: the replacement does not take on the case of what it replaces.
    expected.replace(QStringLiteral("cat"), QStringLiteral("dog"), Qt::CaseInsensitive);
    EXPECT_EQ(text(), expected);
    EXPECT_EQ(bar().counter_text(), "0 of 0");
    EXPECT_TRUE(pane->document()->isDocumentEdited());

    view().undoManager()->undo();
    EXPECT_EQ(text(), note) << "one undo puts every match back";
    EXPECT_FALSE(view().undoManager()->canUndo()) << "and it was the only step";
    view().undoManager()->redo();
    EXPECT_EQ(text(), expected);

    // The plain Find command shows the bar without the replace controls.
    find_command();
    EXPECT_FALSE(bar().replace_mode());
    EXPECT_TRUE(bar().replace_all_button()->isHidden());
}

TEST_F(VDLNoteFindBarViewTest, ReplaceAllFollowsTheOptionsAndTakesTheReplacementLiterally) {
    open_note("cat Cat concatenate");
    find_command(plat::FindActionShowReplaceInterface);
    (void)plat::UserDefaults::standard().set(VDLNoteFindBarView::WholeWordKey, plat::Value(true));
    // Setting the field from code is enough here, as replace_all() is called directly and not
    // through the button.
    bar().field_view()->text_field()->setStringValue(QStringLiteral("cat"));
    // Whole Word leaves out "concatenate", hence 2. "$0" and "\1" look like group references in a
    // replacement pattern, but must arrive in the note as typed.
    EXPECT_EQ(bar().replace_all(QStringLiteral("$0\\1")), 2);
    EXPECT_EQ(text(), "$0\\1 $0\\1 concatenate");
    // The one "cat" left is inside "concatenate", which the option skips.
    EXPECT_EQ(bar().replace_all(QStringLiteral("x")), 0) << "nothing left to replace";
}

} // namespace
