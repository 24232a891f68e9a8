// The plain-text transformations on a headless view with an undo manager:
// results, kept attributes and attachments, one undo step each; the counts
// of the statistics panel, the last-edit text and the lines around an edit.

#include "Orvane/Core/TextView/KLPGenericHelper.h"

#include "Orvane/Core/Formatting/KLPUndoManager.h"
#include "Orvane/Core/Objects/KLPParseObject.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextAttachment.h"
#include "tests/Orvane/Core/Attachments/TestTextView.h"

#include <gtest/gtest.h>

#include <functional>

using plat::AttributedString;
using plat::MutableAttributedString;
using plat::Range;
using plat::ValueMap;

namespace {

// Two kern values serve as markers for body and bold, so attributes can be followed through a
// change without loading a font.
const ValueMap body{{plat::AttributeKey::Kern, 1.0}};
const ValueMap bold{{plat::AttributeKey::Kern, 2.0}};

// The headless view with an undo manager bound to it, and the changes it
// was asked about.
class EditorView : public TestTextView {
public:
    using TestTextView::TestTextView;
    std::shared_ptr<KLPUndoManager> undo = std::make_shared<KLPUndoManager>();
    bool refuse = false;
    QStringList asked;

    std::shared_ptr<plat::UndoManager> klp_undo_manager() const override { return undo; }
    // Logs the question even when it is refused, in the form “location,length:replacement”. A test
    // can thus see both what was asked and that nothing came of it.
    bool klp_shouldChangeTextInRange(Range range, const QString& replacement) override {
        asked << QString::number(range.location) + "," + QString::number(range.length) + ":" + replacement;
        return !refuse;
    }
};

class KLPGenericHelperTest : public ::testing::Test {
protected:
    // Each call builds a new view with its own undo manager, so no undo step from an earlier row
    // or part of a test carries over.
    void use(const AttributedString& text, Range selection) {
        view = std::make_shared<EditorView>(text);
        view->undo->setText_view(view);
        // Turns off grouping by event, so that the groups are those which command() opens and
        // closes itself.
        view->undo->setGroupsByEvent(false);
        view->setOriginal_typing_attributes(body);
        view->selection = selection;
        before = text;
    }
    void use(const QString& text, Range selection) { use(AttributedString(text, body), selection); }
    // Runs one command as one undo step.
    void command(const std::function<void(KLPTextViewProtocol&)>& f) {
        // Whatever f changes falls into this one group, so a single undo() has to take all of it
        // back. A command that registers nothing must leave canUndo() false.
        view->undo->beginUndoGrouping();
        f(*view);
        view->undo->endUndoGrouping();
    }
    // Copies the storage with its attributes, so comparing it with `before` covers more than the
    // characters that klp_string() gives.
    AttributedString text() const { return AttributedString(*view->klp_textStorage()); }

    std::shared_ptr<EditorView> view;
    AttributedString before;
};

using Op = std::function<void(KLPTextViewProtocol&)>;

const Op upper = [](KLPTextViewProtocol& v) { KLPGenericHelper::util_action_upper_case(v); };
const Op lower = [](KLPTextViewProtocol& v) { KLPGenericHelper::util_action_lowercase(v); };
const Op title = [](KLPTextViewProtocol& v) { KLPGenericHelper::util_action_titlecase(v); };
// This command and the line commands below take one more argument in front; null is passed for it,
// so they have to work without it.
const Op sentence = [](KLPTextViewProtocol& v) { KLPGenericHelper::util_action_sentencecase(nullptr, v); };
const Op ascending = [](KLPTextViewProtocol& v) { KLPGenericHelper::util_sort_lines(nullptr, v, true); };
const Op descending = [](KLPTextViewProtocol& v) { KLPGenericHelper::util_sort_lines(nullptr, v, false); };
const Op dedupe = [](KLPTextViewProtocol& v) { KLPGenericHelper::util_action_remove_duplicates(nullptr, v); };
const Op white = [](KLPTextViewProtocol& v) { KLPGenericHelper::util_action_remove_white_line(nullptr, v); };
const Op one = [](KLPTextViewProtocol& v) { KLPGenericHelper::util_action_make_one_paragraph(nullptr, v); };

} // namespace

// Each row runs on a fresh view. The text is compared first, then the name of the undo step, and
// last a single undo has to restore characters and attributes alike.
TEST_F(KLPGenericHelperTest, TransformationsGiveTheirTextAndUndoAsOneNamedStep) {
    struct Row {
        const char* what;
        QString text;
        // The line commands widen the selection to whole lines. In the one-paragraph row {0, 14}
        // ends right after “three”, before its line break, yet that break is turned into “. ” too,
        // which is why “next” follows on the same line.
        Range selection;
        Op op;
        // For the duplicates row, “Apple” and “apple ” both compare as “apple”, so the second line
        // goes, and the first keeps its own spelling. A blank line compares as empty, so a second
        // blank one counts as a duplicate.
        QString expected;
        // Empty where the command must change nothing and leave no undo step.
        QString undo_name;
    } rows[] = {
        {"upper case of the selection only", "hello world", {0, 5}, upper, "HELLO world", "Upper Case"},
        {"lower case", "HELLO World", {6, 5}, lower, "HELLO world", "Lower Case"},
        {"title case of every word", "hello big WORLD", {0, 15}, title, "Hello Big World", "Title Case"},
        {"sentence case upper-cases the first word, keeps the rest and its spacing",
         "hello  big World.",
         {0, 17},
         sentence,
         "HELLO  big World.",
         "Sentence Case"},
        {"sorting: the last line gets a line break",
         "b\nA\nc",
         {0, 5},
         ascending,
         "A\nb\nc\n",
         "Sort Ascending"},
        {"sorting descending", "b\nA\nc\n", {0, 6}, descending, "c\nb\nA\n", "Sort Descending"},
        {"sorting only the selected part of the text",
         "x\nb\na\ny",
         {2, 4},
         ascending,
         "x\na\nb\ny",
         "Sort Ascending"},
        {"duplicates compare lower-cased and trimmed",
         "Apple\napple \npear",
         {0, 17},
         dedupe,
         "Apple\npear",
         "Remove Duplicates"},
        {"only the first blank line stays", "a\n\nb\n\nc", {0, 7}, dedupe, "a\n\nb\nc", "Remove Duplicates"},
        {"duplicates over the selected whole lines", "a\na\nz", {2, 0}, dedupe, "a\na\nz", ""},
        {"blank and white-space lines go", "a\n \t\nb\n\nc", {0, 9}, white, "a\nb\nc", "Remove White Lines"},
        {"one paragraph runs on into the next line",
         "one\ntwo\n\nthree\nnext",
         {0, 14},
         one,
         "one. two. three. next",
         "Make One Paragraph"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        use(row.text, row.selection);
        command(row.op);
        EXPECT_EQ(view->klp_string(), row.expected);
        if (row.undo_name.isEmpty()) {
            // The empty selection at 2 widens to the second line alone. One line has no duplicate
            // within itself, so the equal line before it does not count.
            EXPECT_FALSE(view->undo->canUndo());
            continue;
        }
        ASSERT_TRUE(view->undo->canUndo());
        EXPECT_EQ(view->undo->undoActionName(), row.undo_name);
        view->undo->undo();
        EXPECT_EQ(text(), before);
    }
}

TEST_F(KLPGenericHelperTest, CaseChangesWorkPerRunAndKeepAttributesAndAttachments) {
    // "heLLo" with the middle bold: each formatted part starts afresh.
    MutableAttributedString word(QStringLiteral("he"), body);
    word.appendAttributedString(AttributedString(QStringLiteral("LL"), bold));
    word.appendAttributedString(AttributedString(QStringLiteral("o"), body));
    use(word, {0, 5});
    command(title);
    // The runs are changed one by one: “he” gives “He”, “LL” gives “Ll” and “o” gives “O”. As one
    // word the text would have become “Hello”.
    EXPECT_EQ(view->klp_string(), "HeLlO");
    Range run;
    EXPECT_EQ(view->klp_textStorage()->attributesAtIndex(2, &run), bold);
    // The bold run still starts at 2 and is 2 long, so the new letters took over the attributes of
    // those they replaced.
    EXPECT_EQ(run, Range(2, 2));

    // A checkbox attachment keeps its object through upper-casing.
    auto checkbox = std::make_shared<plat::TextAttachment>();
    MutableAttributedString task(AttributedString::attributedStringWithAttachment(checkbox, body));
    task.appendAttributedString(AttributedString(QStringLiteral("\tbuy milk"), body));
    // The attachment takes up one character of the text, so it lies in the range to be changed and
    // has to be carried through.
    use(task, {0, task.length()});
    command(upper);
    EXPECT_EQ(view->klp_string(), QStringLiteral("\uFFFC\tBUY MILK"));
    // Compares object identity: a copy of the checkbox in its place would fail.
    EXPECT_EQ(view->klp_textStorage()->attribute(plat::AttributeKey::Attachment, 0).to_object(), checkbox);
}

TEST_F(KLPGenericHelperTest, CaseChangeAtTheEndDoesNothingAnEmptySelectionElsewhereIsOneEmptyStep) {
    // Position 3 is the length of the text, so no character follows the caret, and the command
    // ends before it asks the view anything.
    use(QStringLiteral("abc"), {3, 0});
    command(upper);
    EXPECT_FALSE(view->undo->canUndo());
    EXPECT_TRUE(view->asked.isEmpty());

    use(QStringLiteral("abc"), {1, 0});
    command(upper);
    EXPECT_EQ(view->klp_string(), "abc");
    EXPECT_TRUE(view->undo->canUndo());
}

TEST_F(KLPGenericHelperTest, ARefusedChangeLeavesTextAndUndoAlone) {
    use(QStringLiteral("b\na\n"), {0, 4});
    view->refuse = true;
    command(ascending);
    // The view is asked once, about the whole range and with the finished text, before anything is
    // written. A refusal therefore leaves nothing to roll back.
    EXPECT_EQ(view->asked, QStringList{"0,4:a\nb\n"});
    EXPECT_EQ(text(), before);
    EXPECT_FALSE(view->undo->canUndo());
}

TEST_F(KLPGenericHelperTest, SortingKeepsEachLinesAttributes) {
    MutableAttributedString lines(QStringLiteral("b\n"), body);
    lines.appendAttributedString(AttributedString(QStringLiteral("a"), bold));
    use(lines, {0, 3});
    command(ascending);
    EXPECT_EQ(view->klp_string(), "a\nb\n");
    // The bold “a” had no line break as the last line. Once it moves to the front it needs one to
    // stay apart from “b”, so the result is one character longer.
    EXPECT_EQ(view->klp_textStorage()->attributesAtIndex(0), bold);
    // The added line break has no attributes of its own.
    EXPECT_TRUE(view->klp_textStorage()->attributesAtIndex(1).isEmpty());
    EXPECT_EQ(view->klp_textStorage()->attributesAtIndex(2), body);
}

TEST_F(KLPGenericHelperTest, DocumentStatistics) {
    struct Row {
        QString text;
        // Characters count letters here, not spaces, punctuation or line breaks: “Hello, world!”
        // has 5 + 5 = 10. A blank line counts as a line, but a final break opens no further one,
        // so the last row has 3. Empty text has no line at all.
        std::uint64_t words, chars, lines;
    } rows[] = {
        {"Hello, world!", 2, 10, 1},
        {"", 0, 0, 0},
        {"one two\n\n three.\n", 3, 11, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        use(row.text, {0, 0});
        // Set to zero for each row, because words and characters are added to what is already
        // there.
        std::uint64_t words = 0, chars = 0, lines = 0;
        KLPGenericHelper::util_document_stats(*view, words, chars, lines);
        EXPECT_EQ(words, row.words);
        EXPECT_EQ(chars, row.chars);
        EXPECT_EQ(lines, row.lines);
    }
    // Words and characters add to what the caller had; lines are set.
    use(QStringLiteral("a b"), {0, 0});
    std::uint64_t words = 5, chars = 5, lines = 5;
    KLPGenericHelper::util_document_stats(*view, words, chars, lines);
    // “a b” adds 2 words and 2 characters to the 5 passed in, giving 7 each, while the 5 for lines
    // is replaced by 1.
    EXPECT_EQ(words, 7u);
    EXPECT_EQ(chars, 7u);
    EXPECT_EQ(lines, 1u);
}

TEST_F(KLPGenericHelperTest, LastEditText) {
    // With the clock under the test's control, the helper measures from the same moment as the
    // test, so 600 seconds are exactly 10 minutes.
    plat::ManualClock clock;
    plat::ScopedClock scope(clock);
    const plat::Date now = plat::Date::now();
    EXPECT_EQ(KLPGenericHelper::util_last_edit_date(now.adding(-600)), "10 minutes ago");
    // Without a date the part for the time stays empty, which leaves the word with its leading
    // space.
    EXPECT_EQ(KLPGenericHelper::util_last_edit_date(std::nullopt), " ago");
    const QString ahead = KLPGenericHelper::util_last_edit_date(now.adding(2 * 86400));
    // A moment in the future is written as a date. The year is taken from the local time two days
    // ahead, so the check also holds around the turn of the year.
    EXPECT_FALSE(ahead.endsWith("ago"));
    EXPECT_TRUE(
        ahead.contains(QString::number(now.adding(2 * 86400).to_qdatetime().toLocalTime().date().year())))
        << ahead.toStdString();
}

TEST_F(KLPGenericHelperTest, LinesAroundAnEditAreNumberedAndMarkTheEditedLine) {
    use(QStringLiteral("zero\none\ntwo\nthree\nfour"), {0, 0});
    // The lines start at 0, 5, 9, 13 and 19. Position 10 lies in “two”, so the result is that line
    // with “one” before it and “three” after it.
    const auto lines = KLPGenericHelper::util_ranges_objects_with_previous_and_next(*view, {10, 0});
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0]->line_range, Range(5, 4));
    EXPECT_EQ(lines[1]->line_range, Range(9, 4));
    EXPECT_EQ(lines[2]->line_range, Range(13, 6));
    // The index counts within the returned lines, not in the document: “one” is the second line of
    // the text but has index 0.
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i]->index, i);
    EXPECT_FALSE(lines[0]->edited_line);
    EXPECT_TRUE(lines[1]->edited_line);
    EXPECT_FALSE(lines[2]->edited_line);

    // At a line's very start the edit lies inside no line.
    const auto at_start = KLPGenericHelper::util_ranges_objects_with_previous_and_next(*view, {0, 0});
    // The first line has none before it, so just “zero” and “one” come back.
    ASSERT_EQ(at_start.size(), 2);
    EXPECT_FALSE(at_start[0]->edited_line);
}
