// The text view without a window: its entry points for typing, deleting,
// commands, mouse selection and input methods, the should-change and
// did-change protocol, undo, pasteboards, find and spelling hooks.

#include "Platform/UI/TextView.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Pasteboard.h"

#include "tests/Platform/UI/TextTestSupport.h"

#include <gtest/gtest.h>

using namespace plat;
using namespace plat::test;

namespace {

// Each key is its own event: the main queue turns between keys, which is
// when the undo manager closes an event's group.
void type(TextView& view, const QString& text) {
    for (QChar c : text) {
        // Only a space goes in with a key code of its own. Any other character arrives as Unknown,
        // so what gets inserted comes from the event's characters and not from its code. For
        // Return, tests call press instead.
        view.keyDown(key(c == u' ' ? KeyCode::Space : KeyCode::Unknown, QString(c)));
        MainQueue::shared().pump();
    }
}

// Sends a key with no characters, so the code and the flags alone decide what happens. Each
// repetition is a separate keyDown followed by a turn of the main queue, so pressing five times
// gives five events, not one event with a count.
void press(TextView& view, int code, ModifierFlags flags = 0, int times = 1) {
    for (int i = 0; i < times; ++i) {
        view.keyDown(key(code, {}, flags));
        MainQueue::shared().pump();
    }
}

// The middle of character `index`, in the view's coordinates (the view sits
// at the origin, so they are window coordinates as well).
Point middle_of(TextView& view, Index index) {
    // The layout manager answers in the text container's coordinates. Adding the container's
    // origin turns them into the view's; without it a click would miss by the inset.
    const Rect r = view.layoutManager()->boundingRectForGlyphRange({index, 1}, *view.textContainer());
    const Point o = view.textContainerOrigin();
    return {r.mid_x() + o.x, r.mid_y() + o.y};
}

// Press and release fall on the same point, with no drag between them. The click count travels in
// the events, so a double click is one pair with count 2 and needs no single click before it.
void click(TextView& view, Point p, int count = 1, ModifierFlags flags = 0) {
    view.mouseDown(Event::mouseEvent(EventType::LeftMouseDown, p, flags, count));
    view.mouseUp(Event::mouseEvent(EventType::LeftMouseUp, p, flags, count));
}

// Stands in for the application's delegate and keeps a log the tests read back. It can refuse
// replacements that contain a given string, and through on_change it can edit the view from inside
// a change.
struct RecordingDelegate : TextViewDelegate {
    QStringList changes; // "range:replacement" asked
    int did_change = 0;
    int selection_changes = 0;
    QString refuse;
    std::function<void(TextView&)> on_change;
    std::vector<std::pair<Value, Index>> links;

    bool textView_shouldChangeTextInRange(TextView&, Range r, const QString& s) override {
        // The question is logged before it is answered, so refused changes appear in the list too.
        // A null replacement is written as "null" to tell it from an empty one, which leaves
        // nothing after the colon.
        changes << QStringLiteral("%1,%2:%3")
                       .arg(r.location)
                       .arg(r.length)
                       .arg(s.isNull() ? QStringLiteral("null") : s);
        // The isEmpty test is needed because every string contains the empty one; without it a
        // delegate with nothing to refuse would refuse every change.
        return refuse.isEmpty() || !s.contains(refuse);
    }
    void textDidChange(TextView& view) override {
        // Counted before the hook runs, since the hook may change the text again and bring the
        // view back here before it returns.
        ++did_change;
        if (on_change)
            on_change(view);
    }
    void textViewDidChangeSelection(TextView&) override { ++selection_changes; }
    // The index is kept along with the link, so a test can check which character was hit.
    // Answering true tells the view that the link has been dealt with.
    bool textView_clickedOnLink(TextView&, const Value& link, Index index) override {
        links.emplace_back(link, index);
        return true;
    }
};

TEST(TextViewTest, TypingDeletingAndNewLinesThroughTheEntryPoints) {
    auto view = make_text_view();
    type(*view, QStringLiteral("hello world"));
    EXPECT_EQ(view->string(), QStringLiteral("hello world"));
    EXPECT_EQ(view->selectedRange(), (Range{11, 0}));
    // Five backspaces take "world" off the eleven characters and leave "hello " with its space.
    // After the Return and the x the caret stands at 6 + 1 + 1 = 8, and the x itself is character
    // 7, whose attributes are checked below.
    press(*view, KeyCode::Delete, 0, 5);
    EXPECT_EQ(view->string(), QStringLiteral("hello "));
    press(*view, KeyCode::Return);
    type(*view, QStringLiteral("x"));
    EXPECT_EQ(view->string(), QStringLiteral("hello \nx"));
    EXPECT_EQ(view->selectedRange(), (Range{8, 0}));
    // Typed text takes the typing attributes.
    EXPECT_EQ(view->textStorage()->attributesAtIndex(7), pinned_attributes());

    // Backspace takes a whole user-perceived character; Ctrl+Backspace a word.
    view->setString(QStringLiteral("cafe\u0301 au lait"));
    // The accented letter is two code units, the e at 3 and the combining accent at 4, so the
    // caret at 5 stands after both. One Delete must remove the pair; removing only the accent
    // would leave "cafe".
    view->setSelectedRange({5, 0});
    press(*view, KeyCode::Delete);
    EXPECT_EQ(view->string(), QStringLiteral("caf au lait"));
    view->setSelectedRange({view->string().size(), 0});
    // KeyCode::Delete removes backwards, ForwardDelete forwards. With Command it takes "lait" but
    // leaves the space before it, so the text still ends in a space.
    press(*view, KeyCode::Delete, Command);
    EXPECT_EQ(view->string(), QStringLiteral("caf au "));
    view->setSelectedRange({0, 0});
    press(*view, KeyCode::ForwardDelete);
    EXPECT_EQ(view->string(), QStringLiteral("af au "));
}

TEST(TextViewTest, UndoTakesTypingBackWordByWord) {
    // Both ways of typing must give the same undo steps. In the first the queue turns after each
    // key; in the second insertText is called eleven times with no turn between, so the steps
    // cannot depend on event groups alone.
    for (bool one_event : {false, true}) {
        SCOPED_TRACE(one_event ? "all keys in one event" : "a key per event");
        auto view = make_text_view();
        if (one_event) {
            for (QChar c : QStringLiteral("hello world"))
                view->insertText(QString(c));
        } else {
            type(*view, QStringLiteral("hello world"));
        }
        auto undo = view->undoManager();
        EXPECT_EQ(undo->undoActionName(), QStringLiteral("Typing"));
        // The space belongs to the word before it, so the steps are "hello " and "world". The
        // first undo leaves six characters with the caret at 6, the second empties the view, and
        // redo walks through the same two states in the other direction.
        undo->undo();
        EXPECT_EQ(view->string(), QStringLiteral("hello "));
        EXPECT_EQ(view->selectedRange(), (Range{6, 0}));
        undo->undo();
        EXPECT_EQ(view->string(), QString());
        EXPECT_FALSE(undo->canUndo());
        undo->redo();
        EXPECT_EQ(view->string(), QStringLiteral("hello "));
        undo->redo();
        EXPECT_EQ(view->string(), QStringLiteral("hello world"));
    }

    // Deleting what was just typed stays in the same step.
    auto view = make_text_view(300, QStringLiteral("ab "));
    view->setSelectedRange({3, 0});
    type(*view, QStringLiteral("xyz"));
    // Four deletions take the three typed letters and also the space that was there before the
    // typing, leaving "ab" for the q to follow. One undo must bring that older space back too, so
    // the step has to remember more than the letters it inserted.
    press(*view, KeyCode::Delete, 0, 4);
    type(*view, QStringLiteral("q"));
    EXPECT_EQ(view->string(), QStringLiteral("abq"));
    view->undoManager()->undo();
    EXPECT_EQ(view->string(), QStringLiteral("ab "));
}

TEST(TextViewTest, AnEngineThatBreaksCoalescingUndoesItsOwnStepAlone) {
    // The engine turns ":x" into a cross as it is typed, recording its own
    // undo step, as the Markdown pass does.
    struct Row {
        bool breaks;
        QString after_one_undo;
    };
    // After "a :x" has become a cross, one undo gives "a :x" if the conversion is a step of its
    // own. Otherwise it takes back the conversion together with the x that set it off and leaves
    // "a :".
    for (const Row& row : {Row{true, QStringLiteral(":x")}, Row{false, QStringLiteral(":")}}) {
        SCOPED_TRACE(row.breaks ? "the engine breaks coalescing" : "it does not");
        auto view = make_text_view();
        auto delegate = std::make_shared<RecordingDelegate>();
        bool converting = false;
        // This runs inside the keyDown of the x, while the view is still reporting that key's
        // change. It captures the flag and the row by reference, so it may only be called within
        // this turn of the loop.
        delegate->on_change = [&](TextView& v) {
            // Like the Markdown pass, it does not convert again what undo brings back.
            const auto undo = v.undoManager();
            // The converting flag keeps the edit below from starting a second conversion when its
            // own didChangeText reports back to this delegate. The undo and redo tests matter
            // because an undo brings ":x" back to the end of the text, which would otherwise be
            // converted again at once.
            if (converting || undo->isUndoing() || undo->isRedoing() ||
                !v.string().endsWith(QStringLiteral(":x")))
                return;
            converting = true;
            // The break comes before shouldChangeTextInRange, so that the change announced there
            // starts a new step instead of joining the typing.
            if (row.breaks)
                v.breakUndoCoalescing();
            // The range is measured before the edit: "a :x" has four characters, which gives {2,
            // 2}. The cross is a single character, so the text ends up three long.
            const Range r{v.string().size() - 2, 2};
            if (v.shouldChangeTextInRange(r, QStringLiteral("\u2717"))) {
                v.textStorage()->beginEditing();
                v.textStorage()->replaceCharactersInRange(r, QStringLiteral("\u2717"));
                v.textStorage()->endEditing();
                v.didChangeText();
            }
            converting = false;
        };
        view->setDelegate(delegate);
        type(*view, QStringLiteral("a :x"));
        EXPECT_EQ(view->string(), QStringLiteral("a \u2717"));
        view->undoManager()->undo();
        EXPECT_EQ(view->string(), QStringLiteral("a ") + row.after_one_undo);
    }
}

TEST(TextViewTest, TheDelegateIsAskedAndToldOfEveryChange) {
    auto view = make_text_view(300, QStringLiteral("abc"));
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->refuse = QStringLiteral("!");
    view->setDelegate(delegate);
    int posted = 0;
    const auto token = NotificationCenter::shared().add_observer(TextDidChangeNotification,
                                                                 [&](const Notification&) { ++posted; });
    view->setSelectedRange({3, 0});
    // Both keys are put to the delegate, the d at 3 and the exclamation mark at 4, since the d has
    // gone in by then. Only the first is accepted, so two questions stand against one did-change
    // call and one notification.
    type(*view, QStringLiteral("d!"));
    EXPECT_EQ(view->string(), QStringLiteral("abcd"));
    EXPECT_EQ(delegate->changes, (QStringList{"3,0:d", "4,0:!"}));
    EXPECT_EQ(delegate->did_change, 1);
    EXPECT_EQ(posted, 1);

    // An attribute-only change announces a null replacement and undoes.
    delegate->changes.clear();
    const Value red = color_value(Color::named(NamedColor::Red));
    // The change follows the same order as a text edit: ask, change the storage, then report. It
    // is the question and the report around the change that let undo restore the old colour,
    // although no character was replaced.
    ASSERT_TRUE(view->shouldChangeTextInRange({0, 2}, QString()));
    view->textStorage()->addAttribute(AttributeKey::ForegroundColor, red, {0, 2});
    view->didChangeText();
    EXPECT_EQ(delegate->changes, (QStringList{"0,2:null"}));
    view->undoManager()->undo();
    EXPECT_NE(view->textStorage()->attribute(AttributeKey::ForegroundColor, 0), red);

    // A view that is not editable changes nothing and asks nobody.
    delegate->changes.clear();
    view->setEditable(false);
    view->insertText(QStringLiteral("z"));
    EXPECT_EQ(view->string(), QStringLiteral("abcd"));
    EXPECT_TRUE(delegate->changes.isEmpty());
    // The notification center is shared and the observer writes to a local counter by reference.
    // Left registered, it would be called by later tests after that counter is gone.
    NotificationCenter::shared().remove_observer(token);
}

TEST(TextViewTest, CodeChangesFollowTheProtocolAndTheSelectionFollowsThem) {
    auto view = make_text_view(300, QStringLiteral("Hello"));
    view->setSelectedRange({5, 0});
    // The replaced range ends where the caret stands, at 5. The new text has nine characters, so
    // the caret moves on to 9 instead of staying at 5 in the middle of it.
    ASSERT_TRUE(view->shouldChangeTextInRange({0, 5}, QStringLiteral("Howdy all")));
    view->textStorage()->beginEditing();
    view->textStorage()->replaceCharactersInRange({0, 5}, QStringLiteral("Howdy all"));
    view->textStorage()->endEditing();
    view->didChangeText();
    EXPECT_EQ(view->selectedRange(), (Range{9, 0})) << "the caret stood at the end of the replaced text";
    view->undoManager()->undo();
    EXPECT_EQ(view->string(), QStringLiteral("Hello"));
    view->undoManager()->redo();
    EXPECT_EQ(view->string(), QStringLiteral("Howdy all"));

    // Edits of others move the selection and the marked text.
    view->setSelectedRange({6, 3});
    // These edits go straight to the storage without asking the view, which must still keep its
    // selection on the same characters. Three characters put in front move {6, 3} to {9, 3}.
    view->textStorage()->replaceCharactersInRange({0, 0}, QStringLiteral(">> "));
    EXPECT_EQ(view->selectedRange(), (Range{9, 3}));
    // The text is now ">> Howdy all", twelve characters with "all" selected from 9. Removing the
    // first ten takes the a of the selection as well, so what remains selected is "ll" at {0, 2}.
    view->textStorage()->replaceCharactersInRange({0, 10}, QString());
    EXPECT_EQ(view->selectedRange(), (Range{0, 2}));
    view->textStorage()->replaceCharactersInRange({0, view->textStorage()->length()}, QString());
    EXPECT_EQ(view->selectedRange(), (Range{0, 0}));
}

TEST(TextViewTest, InputMethodCompositions) {
    struct Row {
        const char* name;
        Range selection;
        std::function<void(TextView&)> finish;
        QString text;
        Range selected;
        QString after_undo; // null: nothing to undo
    };
    const std::vector<Row> rows{
        {"cancelled at the caret",
         {2, 0},
         [](TextView& v) {
             // Emptying the marked text before unmarking is what cancels a composition; unmarking
             // alone would keep its text, as the last row shows.
             v.setMarkedText(QString(), {0, 0});
             v.unmarkText();
         },
         QStringLiteral("abc"),
         {2, 0},
         QString()},
        {"cancelled over a selection",
         {1, 1},
         [](TextView& v) {
             // Here the composition had replaced the selected b. Cancelling must bring the letter
             // back and select it again, as if nothing had been composed.
             v.setMarkedText(QString(), {0, 0});
             v.unmarkText();
         },
         QStringLiteral("abc"),
         {1, 1},
         QString()},
        {"committed by the input method",
         {1, 1},
         [](TextView& v) { v.insertText(QStringLiteral("\u304b\u306a")); },
         QStringLiteral("a\u304b\u306ac"),
         {3, 0},
         QStringLiteral("abc")},
        {"committed as it stands",
         {3, 0},
         [](TextView& v) { v.unmarkText(); },
         QStringLiteral("abck\u3042"),
         {5, 0},
         QStringLiteral("abc")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto view = make_text_view(300, QStringLiteral("abc"));
        view->setSelectedRange(row.selection);
        view->setMarkedText(QStringLiteral("k"), {1, 0});
        // Each call replaces the marked text of the call before, so its length is now 2, not 3.
        // The range passed along is relative to the start of the marked text: {2, 0} puts the
        // caret two characters past the row's selection start.
        view->setMarkedText(QStringLiteral("k\u3042"), {2, 0});
        EXPECT_TRUE(view->hasMarkedText());
        EXPECT_EQ(view->markedRange(), (Range{row.selection.location, 2}));
        EXPECT_EQ(view->selectedRange(), (Range{row.selection.location + 2, 0}));
        EXPECT_FALSE(view->undoManager()->canUndo()) << "compositions are not steps of their own";
        row.finish(*view);
        EXPECT_FALSE(view->hasMarkedText());
        EXPECT_EQ(view->string(), row.text);
        EXPECT_EQ(view->selectedRange(), row.selected);
        // A null after_undo marks the cancelled rows, where no step may remain. For the committed
        // ones a single undo must return to "abc", with no stop at the intermediate "k".
        EXPECT_EQ(view->undoManager()->canUndo(), !row.after_undo.isNull());
        if (!row.after_undo.isNull()) {
            view->undoManager()->undo();
            EXPECT_EQ(view->string(), row.after_undo);
        }
    }
}

TEST(TextViewTest, KeyboardNavigation) {
    // Two paragraphs; the second wraps at 120 points.
    const QString text = QStringLiteral("one two\nthree four five six seven eight");
    struct Row {
        const char* name;
        Range from;
        int key;
        ModifierFlags flags;
        Range to;
    };
    const Row rows[] = {
        {"right", {3, 0}, KeyCode::RightArrow, 0, {4, 0}},
        {"left", {3, 0}, KeyCode::LeftArrow, 0, {2, 0}},
        {"left collapses a selection to its start", {1, 3}, KeyCode::LeftArrow, 0, {1, 0}},
        {"right collapses it to its end", {1, 3}, KeyCode::RightArrow, 0, {4, 0}},
        {"shift extends", {3, 0}, KeyCode::RightArrow, Shift, {3, 1}},
        {"word right goes to the word's end", {0, 0}, KeyCode::RightArrow, Command, {3, 0}},
        {"word left goes to the word's start", {6, 0}, KeyCode::LeftArrow, Command, {4, 0}},
        {"word right crosses paragraphs", {7, 0}, KeyCode::RightArrow, Command, {13, 0}},
        {"home goes to the line's start", {10, 0}, KeyCode::Home, 0, {8, 0}},
        {"end stops before the terminator", {1, 0}, KeyCode::End, 0, {7, 0}},
        {"ctrl+end goes to the end", {1, 0}, KeyCode::End, Command, {39, 0}},
        {"ctrl+home goes to the start", {20, 0}, KeyCode::Home, Command, {0, 0}},
        {"ctrl+down goes to the paragraph's end", {9, 0}, KeyCode::DownArrow, Command, {39, 0}},
        {"up from the first line goes to the start", {2, 0}, KeyCode::UpArrow, 0, {0, 0}},
        {"down from the last line goes to the end", {37, 0}, KeyCode::DownArrow, 0, {39, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new view for each row, so that neither the moving end of a selection nor a remembered
        // x carries over from the row before.
        auto view = make_text_view(130, text);
        view->setSelectedRange(row.from);
        press(*view, row.key, row.flags);
        EXPECT_EQ(view->selectedRange(), row.to);
    }

    // Up and down keep their x, across a wrap within a paragraph too.
    auto view = make_text_view(130, text);
    auto& lm = *view->layoutManager();
    view->setSelectedRange({10, 0});
    const double x = lm.insertionPointRect(10).x();
    Range second_line;
    // Fills in the range of the wrapped line that holds character 10. Its max() is therefore the
    // first position of the next line, which the checks below use as the border between the two.
    lm.lineFragmentRectForGlyphAtIndex(10, &second_line);
    press(*view, KeyCode::DownArrow);
    const Index below = view->selectedRange().location;
    EXPECT_GE(below, second_line.max());
    // The caret can only stand between characters, so the x is met to within about a letter's
    // width. Going up again must still return exactly to 10.
    EXPECT_NEAR(lm.insertionPointRect(below).x(), x, 8);
    press(*view, KeyCode::UpArrow);
    EXPECT_EQ(view->selectedRange(), (Range{10, 0}));
    press(*view, KeyCode::UpArrow);
    EXPECT_LT(view->selectedRange().location, 8);
    // End on a wrapped line: the line's end, before the next line's start.
    view->setSelectedRange({10, 0});
    press(*view, KeyCode::End);
    // At a wrap one index names two places, the end of this line and the start of the next. The
    // upstream affinity picks the first, and without it the caret would be drawn a line lower. The
    // last check compares its y with that of character 10.
    EXPECT_EQ(view->selectedRange(), (Range{second_line.max(), 0}));
    EXPECT_EQ(view->selectionAffinity(), SelectionAffinity::Upstream);
    EXPECT_NEAR(lm.insertionPointRect(second_line.max(), SelectionAffinity::Upstream).y(),
                lm.insertionPointRect(10).y(), 0.01);
    // Extending moves the end that moved last.
    view->setSelectedRange({5, 0});
    // The selection begins at 5. Two steps right put its moving end at 7 and three steps left
    // bring it to 4, past the fixed end, so the range turns over to {4, 1}.
    press(*view, KeyCode::RightArrow, Shift, 2);
    press(*view, KeyCode::LeftArrow, Shift, 3);
    EXPECT_EQ(view->selectedRange(), (Range{4, 1}));
}

TEST(TextViewTest, ClicksSelectCharactersWordsAndParagraphs) {
    auto view = make_text_view(300, QStringLiteral("alpha beta gamma\nsecond line"));
    auto delegate = std::make_shared<RecordingDelegate>();
    view->setDelegate(delegate);

    click(*view, middle_of(*view, 7));
    // The middle of a character is as near to the position before it as to the one after, so
    // either 7 or 8 is accepted.
    EXPECT_TRUE(view->selectedRange() == (Range{7, 0}) || view->selectedRange() == (Range{8, 0}));
    click(*view, middle_of(*view, 7), 2);
    EXPECT_EQ(view->selectedRange(), (Range{6, 4})) << "a double click takes the word";
    // The first paragraph has sixteen characters and its line break, and the break is selected
    // too, which makes 17.
    click(*view, middle_of(*view, 7), 3);
    EXPECT_EQ(view->selectedRange(), (Range{0, 17})) << "a triple click takes the paragraph";

    // A drag after a double click grows by words; listeners hear once.
    delegate->selection_changes = 0;
    view->mouseDown(Event::mouseEvent(EventType::LeftMouseDown, middle_of(*view, 7), 0, 2));
    // The press selects "beta" from 6 to 10 and the pointer moves into "gamma", which ends at 16.
    // The selection takes in the whole word, {6, 10}, though the pointer has only reached its
    // second letter.
    view->mouseDragged(Event::mouseEvent(EventType::LeftMouseDragged, middle_of(*view, 12), 0, 2));
    EXPECT_EQ(view->selectedRange(), (Range{6, 10}));
    view->mouseUp(Event::mouseEvent(EventType::LeftMouseUp, middle_of(*view, 12), 0, 2));
    EXPECT_EQ(view->selectedRange(), (Range{6, 10}));
    EXPECT_EQ(delegate->selection_changes, 1);

    // Shift-click extends from where the selection began.
    view->setSelectedRange({2, 0});
    // The fixed end is the caret set at 2. Character 19 lies in the second paragraph, and its
    // middle may count as 19 or 20, which gives a length of 17 or 18.
    click(*view, middle_of(*view, 19), 1, Shift);
    EXPECT_TRUE(view->selectedRange() == (Range{2, 17}) || view->selectedRange() == (Range{2, 18}));

    // A click on a link asks the delegate; a drag over it does not.
    view->textStorage()->addAttribute(AttributeKey::Link,
                                      url_value(QUrl(QStringLiteral("https://example.org"))), {11, 5});
    click(*view, middle_of(*view, 12));
    ASSERT_EQ(delegate->links.size(), 1u);
    EXPECT_EQ(delegate->links.front().second, 12);
    view->mouseDown(Event::mouseEvent(EventType::LeftMouseDown, middle_of(*view, 12)));
    // The pointer stays within the link, from 12 to 14, so it is the drag itself and not leaving
    // the link that keeps the delegate from being asked.
    view->mouseDragged(Event::mouseEvent(EventType::LeftMouseDragged, middle_of(*view, 14)));
    view->mouseUp(Event::mouseEvent(EventType::LeftMouseUp, middle_of(*view, 14)));
    EXPECT_EQ(delegate->links.size(), 1u);
}

TEST(TextViewTest, TypingAttributesFollowTheSelectionButNeverCarryAnAttachmentOrLink) {
    auto view = make_text_view();
    AttributeDictionary bold = pinned_attributes();
    bold.insert(AttributeKey::Font, font_value(pinned_font(20)));
    AttributeDictionary link = pinned_attributes();
    link.insert(AttributeKey::Link, url_value(QUrl(QStringLiteral("https://example.org"))));
    // The pieces lie end to end: "plain" from 0, "big" from 5, "link" from 8 and the attachment at
    // 12. Each caret below stands right after one of them, except the one at 0.
    auto& storage = *view->textStorage();
    storage.appendAttributedString(AttributedString(QStringLiteral("plain"), pinned_attributes()));
    storage.appendAttributedString(AttributedString(QStringLiteral("big"), bold));
    storage.appendAttributedString(AttributedString(QStringLiteral("link"), link));
    storage.appendAttributedString(AttributedString::attributedStringWithAttachment(
        std::make_shared<TextAttachment>(), pinned_attributes()));

    // Position 8 lies between "big" and the link, and typing takes after the character before the
    // caret. At 0 there is none before it, and the attributes of the plain text apply.
    view->setSelectedRange({8, 0});
    EXPECT_EQ(view->typingAttributes(), bold);
    view->setSelectedRange({0, 0});
    EXPECT_EQ(view->typingAttributes(), pinned_attributes());
    view->setSelectedRange({12, 0});
    EXPECT_FALSE(view->typingAttributes().contains(AttributeKey::Link));
    view->setSelectedRange({13, 0});
    EXPECT_FALSE(view->typingAttributes().contains(AttributeKey::Attachment));
}

TEST(TextViewTest, ActionsKeyEquivalentsAndTheirValidation) {
    auto view = make_text_view(300, QStringLiteral("abc def"));
    MenuItem copy(QStringLiteral("Copy"), QStringLiteral("copy:"));
    MenuItem undo(QStringLiteral("Undo"), QStringLiteral("undo:"));
    EXPECT_FALSE(view->validateUserInterfaceItem(copy)) << "nothing selected";
    EXPECT_FALSE(view->validateUserInterfaceItem(undo));

    // Key equivalents work only while the view is first responder.
    const Event select_all =
        Event::keyEvent(EventType::KeyDown, KeyCode::A, QStringLiteral("a"), Command, QStringLiteral("a"));
    EXPECT_FALSE(view->performKeyEquivalent(select_all));
    // With no window to hand out first responder status, the test calls this itself. The same
    // event that was declined just above is now taken.
    view->becomeFirstResponder();
    EXPECT_TRUE(view->performKeyEquivalent(select_all));
    EXPECT_EQ(view->selectedRange(), (Range{0, 7}));
    EXPECT_TRUE(view->validateUserInterfaceItem(copy));

    // The letter replaces all seven selected characters, so the undo by key equivalent has to
    // restore the whole text, not just remove the x.
    type(*view, QStringLiteral("x"));
    EXPECT_TRUE(view->validateUserInterfaceItem(undo));
    EXPECT_TRUE(view->performKeyEquivalent(
        Event::keyEvent(EventType::KeyDown, KeyCode::Z, QStringLiteral("z"), Command, QStringLiteral("z"))));
    EXPECT_EQ(view->string(), QStringLiteral("abc def"));
    // Ctrl+Left is a move, not an equivalent: it reaches keyDown.
    EXPECT_FALSE(view->performKeyEquivalent(key(KeyCode::LeftArrow, {}, Command)));

    // Commands by selector: the delegate first.
    struct Catching : TextViewDelegate {
        // Answering true claims the command, and the view then leaves it alone. Only
        // insertNewline: is claimed, so the Return below changes nothing while insertTab: still
        // reaches the view's own handling.
        bool textView_doCommandBySelector(TextView&, const QString& s) override {
            return s == u"insertNewline:";
        }
    };
    auto delegate = std::make_shared<Catching>();
    view->setDelegate(delegate);
    view->setSelectedRange({7, 0});
    press(*view, KeyCode::Return);
    EXPECT_EQ(view->string(), QStringLiteral("abc def"));
    EXPECT_TRUE(view->doCommandBySelector(QStringLiteral("insertTab:")));
    EXPECT_EQ(view->string(), QStringLiteral("abc def\t"));
    EXPECT_FALSE(view->doCommandBySelector(QStringLiteral("noSuchCommand:")));
    view->resignFirstResponder();
}

// A view that reads one more type, as the editor adds its own.
class EditorLikeView : public TextView {
public:
    using TextView::TextView;
    // The order of the list is the order of preference. With its own type in front, this view
    // picks it even when the pasteboard also offers plain text.
    QStringList readablePasteboardTypes() const override {
        return QStringList{QStringLiteral("custom_pasteboard")} + TextView::readablePasteboardTypes();
    }
    bool readSelectionFromPasteboard_type(Pasteboard& pasteboard, const QString& type) override {
        // Types other than its own go to the base class, so ordinary text still pastes. The custom
        // data is only stored in read and never inserted, which is why the test expects the view's
        // string to stay empty.
        if (type != u"custom_pasteboard")
            return TextView::readSelectionFromPasteboard_type(pasteboard, type);
        read = QString::fromUtf8(pasteboard.dataForType(type).value_or(QByteArray()));
        return true;
    }
    QString read;
};

TEST(TextViewTest, PasteboardsCopyCutAndPaste) {
    auto view = make_text_view(300, QStringLiteral("alpha beta\uFFFC gamma"));
    auto pasteboard = Pasteboard::pasteboardWithUniqueName();
    // The selection covers "beta" and the object replacement character at 10. That character
    // stands for an attachment and means nothing as plain text, so the string written out has four
    // characters, not five.
    view->setSelectedRange({6, 5});
    ASSERT_TRUE(view->writeSelectionToPasteboard_types(*pasteboard, view->writablePasteboardTypes()));
    EXPECT_EQ(pasteboard->stringForType(PasteboardType::String), QStringLiteral("beta"));
    EXPECT_FALSE(view->writeSelectionToPasteboard_type(*pasteboard, QStringLiteral("public.rtf")));

    view->setSelectedRange({0, 5});
    ASSERT_TRUE(view->readSelectionFromPasteboard(*pasteboard));
    EXPECT_EQ(view->string(), QStringLiteral("beta beta\uFFFC gamma"));
    EXPECT_EQ(view->undoManager()->undoActionName(), QStringLiteral("Paste"));
    view->undoManager()->undo();
    EXPECT_EQ(view->string(), QStringLiteral("alpha beta\uFFFC gamma"));

    // Cut and paste through the general pasteboard, as the menu does.
    view->setSelectedRange({0, 6});
    ASSERT_TRUE(view->performAction(QStringLiteral("cut"), nullptr));
    EXPECT_EQ(view->string(), QStringLiteral("beta\uFFFC gamma"));
    view->setSelectedRange({view->string().size(), 0});
    ASSERT_TRUE(view->performAction(QStringLiteral("paste"), nullptr));
    EXPECT_EQ(view->string(), QStringLiteral("beta\uFFFC gammaalpha "));

    // A subclass's own type is preferred and read by its hook.
    auto editor = std::make_shared<EditorLikeView>(Rect{0, 0, 300, 100});
    auto both = Pasteboard::pasteboardWithUniqueName();
    both->setString(QStringLiteral("plain"), PasteboardType::String);
    both->setData("own", QStringLiteral("custom_pasteboard"));
    EXPECT_TRUE(editor->readSelectionFromPasteboard(*both));
    EXPECT_EQ(editor->read, QStringLiteral("own"));
    EXPECT_EQ(editor->string(), QString());
}

TEST(TextViewTest, FindActionsUseTheSharedSearchString) {
    auto view = make_text_view(300, QStringLiteral("one Two one two ONE"));
    MenuItem set_string(QString(), QStringLiteral("performFindPanelAction:"));
    set_string.setTag(FindActionSetSearchString);
    MenuItem next(QString(), QStringLiteral("performFindPanelAction:"));
    next.setTag(FindActionNext);
    MenuItem previous(QString(), QStringLiteral("performTextFinderAction:"));
    previous.setTag(FindActionPrevious);
    MenuItem replace_all(QString(), QStringLiteral("performFindPanelAction:"));
    replace_all.setTag(FindActionReplaceAll);
    EXPECT_TRUE(view->validateUserInterfaceItem(next));
    EXPECT_FALSE(view->validateUserInterfaceItem(replace_all));

    // "Two" lies at 4 and "two" at 12, and no other match exists. The first action stores the
    // selected word as the search string, so it must come before the searches, which start from
    // the current selection and therefore build on one another.
    view->setSelectedRange({4, 3});
    view->performFindPanelAction(&set_string);
    view->performFindPanelAction(&next);
    EXPECT_EQ(view->selectedRange(), (Range{12, 3})) << "ignoring case";
    view->performFindPanelAction(&next);
    EXPECT_EQ(view->selectedRange(), (Range{4, 3})) << "around the end";
    view->performTextFinderAction(&previous);
    EXPECT_EQ(view->selectedRange(), (Range{12, 3})) << "around the start";

    view->setUsesFindPanel(false);
    EXPECT_FALSE(view->validateUserInterfaceItem(next));
}

// A checker that knows one misspelling, so the tests can say exactly where findings must appear.
// It also counts its calls, which shows how often the view asks.
class FakeChecker : public SpellChecker {
public:
    std::vector<TextCheckingResult> checkString(const QString& string, Range range,
                                                TextCheckingTypes) override {
        ++checks;
        std::vector<TextCheckingResult> out;
        // Starts at the range's location but searches the whole string, so the loop has to stop by
        // itself once a match begins at or after the range's end.
        for (Index at = string.indexOf(QStringLiteral("wrold"), range.location); at >= 0 && at < range.max();
             at = string.indexOf(QStringLiteral("wrold"), at + 1))
            out.push_back({TextCheckingTypeSpelling, {at, 5}, {}, {}});
        return out;
    }
    int checks = 0;
};

TEST(TextViewTest, SpellCheckingHooksWorkWithAndWithoutAChecker) {
    auto view = make_text_view(300, QStringLiteral("hello wrold\n# wrold"));
    auto& lm = *view->layoutManager();
    view->checkTextInDocument(nullptr);
    EXPECT_TRUE(lm.temporaryAttribute(SpellingStateAttribute, 6).is_null()) << "no checker on this desktop";

    auto checker = std::make_shared<FakeChecker>();
    // The checker is shared by the whole process, so it is installed only after the case without
    // one has been tested, and taken away again at the end so that later tests start without it.
    SpellChecker::setSharedSpellChecker(checker);
    // The delegate drops findings on heading lines.
    struct Filter : TextViewDelegate {
        std::vector<TextCheckingResult> textView_didCheckTextInRange(TextView& v, Range, TextCheckingTypes,
                                                                     const ValueMap&,
                                                                     std::vector<TextCheckingResult> results,
                                                                     const QString&, Index) override {
            // Looks two characters back for the heading mark. The finding at 14 has the # at 12
            // and is dropped; the one at 6 has a letter at 4 and stays. The lower bound keeps a
            // finding at the very start from reading before the string.
            std::erase_if(results, [&](const TextCheckingResult& r) {
                return r.range.location >= 2 && v.string()[r.range.location - 2] == u'#';
            });
            return results;
        }
    };
    auto filter = std::make_shared<Filter>();
    view->setDelegate(filter);
    view->checkTextInDocument(nullptr);
    EXPECT_EQ(lm.temporaryAttribute(SpellingStateAttribute, 6).to_int(), SpellingStateSpelling);
    EXPECT_TRUE(lm.temporaryAttribute(SpellingStateAttribute, 14).is_null());

    // Continuous checking looks at the edited paragraph once per turn.
    view->setContinuousSpellCheckingEnabled(true);
    view->setSelectedRange({0, 0});
    const int before = checker->checks;
    // Two insertions without a turn of the queue between them. The check waits for the pump below,
    // so both are covered by one call, which finds the new word at 0.
    view->insertText(QStringLiteral("wrold "));
    view->insertText(QStringLiteral("x"));
    MainQueue::shared().pump();
    EXPECT_EQ(checker->checks - before, 1);
    EXPECT_EQ(lm.temporaryAttribute(SpellingStateAttribute, 0).to_int(), SpellingStateSpelling);
    SpellChecker::setSharedSpellChecker(nullptr);
}

} // namespace
