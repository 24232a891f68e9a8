// Insertion commands with their undo records, the queries over a text view,
// and the views of view-drawn attachments.

#include "AttachmentTestSupport.h"
#include "TestTextView.h"

#include "Orvane/Core/Attachments/KLPAttachmentCommandHelpers.h"
#include "Orvane/Core/Attachments/KLPAttachmentHooks.h"
#include "Orvane/Core/Attachments/KLPChartViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPLineTextAttachment.h"
#include "Orvane/Core/Attachments/KLPLinkViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteHelper.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/UI/Application.h"
#include "tests/Orvane/Support/RecordingControllers.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>

using plat::Range;
using plat::Value;

namespace {

// One call to the undo hook, kept so that a test can check it afterwards. The inserted text is
// reduced to its characters, so attributes are checked in the text view and not here. The range
// counts in the text as it was before the command: {4, 4} means four characters from index 4 were
// replaced, {3, 0} means nothing was.
struct UndoRecord {
    QString name;
    KLPActionType action;
    QString added;
    Range range;
};

class RecordingUndo : public KLPAttachmentUndoRecorder {
public:
    // The text view argument is not kept, so a record cannot tell which view it came from. A test
    // that uses several views has to clear the records or compare their count.
    void util_undo(KLPTextViewProtocol&, const QString& name, KLPActionType action_type,
                   const plat::AttributedString& added_attr, Range range) override {
        records.push_back({name, action_type, added_attr.string(), range});
    }
    std::vector<UndoRecord> records;
};

// Puts a recorder behind the static undo hook for the length of one test. A refused command is
// recognised by three things together: unchanged text, one more failure sound and no new record.
class AttachmentCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        KLPAttachmentHooks::set_undo_recorder(undo);
        // The application object is shared and its count keeps growing from test to test, so
        // sounds() works with the difference from this starting value.
        beeps_before = plat::Application::shared().beepCount();
    }
    // The hook is static and outlives the fixture. Without this reset the recorder would stay
    // installed for whatever test runs next.
    void TearDown() override { KLPAttachmentHooks::set_undo_recorder(nullptr); }
    // Failure sounds played since the test began.
    int sounds() const { return plat::Application::shared().beepCount() - beeps_before; }

    // Returns the base type, so that callers can find out the kind of attachment with a dynamic
    // cast.
    static std::shared_ptr<plat::TextAttachment> attachment_at(TestTextView& view, plat::Index i) {
        return view.klp_textStorage()
            ->attribute(plat::AttributeKey::Attachment, i)
            .to_object_as<plat::TextAttachment>();
    }
    // A view over `text` with plain body attributes.
    static std::shared_ptr<TestTextView> view_of(const plat::AttributedString& text, Range selection) {
        auto view = std::make_shared<TestTextView>(text);
        // "body" is a marker found in the typing attributes and not in the texts the tests pass
        // in. When it turns up on an inserted attachment, the command must have taken it from the
        // typing attributes.
        view->setOriginal_typing_attributes({{QStringLiteral("body"), 1}});
        view->selection = selection;
        return view;
    }

    std::shared_ptr<RecordingUndo> undo = std::make_shared<RecordingUndo>();
    int beeps_before = 0;
};

// An attachment takes up exactly one character of the text. Expected strings and ranges below
// therefore count it as length 1.
const QString kObj(plat::AttachmentCharacter);

} // namespace

// Runs the four replacing commands through the same two cases: a bare caret, which stands for its
// whole line, and a real selection, which stands for itself. Mathjax is tested separately because
// it inserts without replacing.
TEST_F(AttachmentCommandsTest, CommandsReplaceTheSelectedLinesWithTheirAttachment) {
    using Command = std::function<void(KLPTextViewProtocol&)>;
    struct Row {
        const char* name;
        Command command;
        // The cast result turns into a bool: a null pointer, from a missing attachment or one of
        // another kind, counts as false.
        std::function<bool(const plat::TextAttachment*)> is_kind;
        QString mark; // empty: none added
        const char* undo_name;
        KLPActionType action;
    } rows[] = {
        {"table", KLPTableHelper::util_action_table,
         [](auto* a) { return dynamic_cast<const KLPSimpleTableViewTextAttachment*>(a); },
         KLPAttributeKey::custom_table, "Table", KLPActionType::table},
        {"code", KLPCodeWebHelper::util_action_code_web,
         [](auto* a) { return dynamic_cast<const KLPCodeBlockViewTextAttachment*>(a); }, QString(), "Code",
         KLPActionType::code_web},
        {"chart", KLPChartHelper::util_action_chart,
         [](auto* a) { return dynamic_cast<const KLPChartViewTextAttachment*>(a); },
         KLPAttributeKey::custom_chart, "Chart", KLPActionType::chart},
        {"link preview",
         [](KLPTextViewProtocol& v) {
             // This command also needs an address, so it is wrapped to fit the one-argument
             // signature that the other rows use directly.
             KLPLinkViewHelper::util_action_linkview(v, QUrl("https://example.org/"));
         },
         [](auto* a) {
             // Checks the address as well as the kind, which shows that the argument reached the
             // attachment.
             auto* link = dynamic_cast<const KLPLinkViewTextAttachment*>(a);
             return link && link->url() == QUrl("https://example.org/");
         },
         KLPAttributeKey::custom_link, "Link", KLPActionType::link},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The recorder serves all rows, and the second half of each row adds a record too. Without
        // clearing, the count of one below would fail from the second row on.
        undo->records.clear();
        // The caret in the middle line: that whole line, break included, goes.
        auto view = view_of(plat::AttributedString(QStringLiteral("one\ntwo\nthree")), {5, 0});
        row.command(*view);
        // Caret 5 is in "two\n", which covers indexes 4 to 7. Those four characters become one, so
        // the text shrinks from 13 to 10 and "three" directly follows the attachment.
        EXPECT_EQ(view->klp_string(), "one\n" + kObj + "three");
        EXPECT_TRUE(row.is_kind(attachment_at(*view, 4).get()));
        const auto attributes = view->klp_textStorage()->attributesAtIndex(4);
        EXPECT_EQ(attributes.value(QStringLiteral("body")), Value(1));
        // The code block sets no mark of its own. Counting the attributes proves that no
        // unexpected one was added, which looking up a single key could not show.
        if (row.mark.isEmpty())
            EXPECT_EQ(attributes.size(), 2); // the body attribute and the attachment
        else
            EXPECT_EQ(attributes.value(row.mark), Value(1));
        // An assertion that stops the test, because the lines below index the first record.
        ASSERT_EQ(undo->records.size(), 1u);
        EXPECT_EQ(undo->records[0].name, QString::fromLatin1(row.undo_name));
        EXPECT_EQ(undo->records[0].action, row.action);
        EXPECT_EQ(undo->records[0].added, kObj);
        // Start and length of the replaced "two\n" in the old text. The new text has a single
        // character there, so this range must not be read as the place of the attachment.
        EXPECT_EQ(undo->records[0].range, (Range{4, 4}));

        // A selection is replaced alone.
        auto selected = view_of(plat::AttributedString(QStringLiteral("one two")), {1, 2});
        // The selection {1, 2} is "ne". It is not widened to the line, so "o" and " two" stay on
        // either side of the attachment.
        row.command(*selected);
        EXPECT_EQ(selected->klp_string(), "o" + kObj + " two");
    }
    // Sounds stand for refusals, and none of the eight runs above may be refused.
    EXPECT_EQ(sounds(), 0);
}

// Takes the keys from the helper itself, so a newly added block attribute is covered without
// changing the loop. Two commands stand in for the replacing and the inserting kind.
TEST_F(AttachmentCommandsTest, CommandsAreRefusedOverBlocks) {
    for (const QString& key : KLPTextAttachmentHelper::custom_attributes()) {
        SCOPED_TRACE(key.toStdString());
        plat::MutableAttributedString text(QStringLiteral("plain\n"));
        text.appendAttributedString(plat::AttributedString(QStringLiteral("block\n"), {{key, 1}}));
        // "plain\n" fills indexes 0 to 5, so caret 8 is inside the block line. Nothing is
        // selected, which means the command has to look at the text around the caret to notice the
        // block.
        auto view = view_of(text, {8, 0});
        // Taken anew for each key because the count runs on through the loop.
        const int before = sounds();
        KLPTableHelper::util_action_table(*view);
        KLPMathjaxHelper::util_action_mathjax(*view);
        EXPECT_EQ(view->klp_string(), QStringLiteral("plain\nblock\n"));
        // One sound for each refused command, hence two per key.
        EXPECT_EQ(sounds(), before + 2);
    }
    EXPECT_TRUE(undo->records.empty());
    // Fixes the size of the list. If a key were dropped from it, the loop would just run once less
    // and still pass.
    EXPECT_EQ(KLPTextAttachmentHelper::custom_attributes().size(), 10);
}

// The formula goes in front of the selection {3, 3}, and "xyz" moves from index 3 to 4. This
// differs from the table command, which would have replaced those characters.
TEST_F(AttachmentCommandsTest, MathjaxKeepsTheSelectedTextAfterTheFormula) {
    auto view = view_of(plat::AttributedString(QStringLiteral("ab xyz")), {3, 3});
    KLPMathjaxHelper::util_action_mathjax(*view);
    EXPECT_EQ(view->klp_string(), "ab " + kObj + "xyz");
    EXPECT_TRUE(std::dynamic_pointer_cast<KLPMathjaxViewTextAttachment>(attachment_at(*view, 3)));
    EXPECT_EQ(view->klp_textStorage()->attribute(KLPAttributeKey::custom_mathjax, 3), Value(1));
    ASSERT_EQ(undo->records.size(), 1u);
    // Undoing takes out only the formula: nothing was replaced.
    EXPECT_EQ(undo->records[0].range, (Range{3, 0}));
    EXPECT_EQ(undo->records[0].action, KLPActionType::mathjax);
}

// The three cases share one fixture, so records and sounds add up across them. The first case
// expects one record in total, and the last expects the first sound of the whole test.
TEST_F(AttachmentCommandsTest, LineCommand) {
    {
        SCOPED_TRACE("an empty selection at the end of the text still inserts the rule");
        // The text ends in a line break, so caret 4 equals its length: the last line is empty and
        // there is no character at that index to read or replace.
        auto view = view_of(plat::AttributedString(QStringLiteral("abc\n")), {4, 0});
        KLPTextAttachmentHelper::util_line(nullptr, *view);
        EXPECT_EQ(view->klp_string(), "abc\n" + kObj);
        EXPECT_TRUE(std::dynamic_pointer_cast<KLPLineTextAttachment>(attachment_at(*view, 4)));
        // No neighbouring text could have supplied the attribute here, so it comes from the typing
        // attributes.
        EXPECT_EQ(view->klp_textStorage()->attributesAtIndex(4).value(QStringLiteral("body")), Value(1));
        ASSERT_EQ(undo->records.size(), 1u);
        EXPECT_EQ(undo->records[0].name, QStringLiteral("Line"));
        EXPECT_EQ(undo->records[0].action, KLPActionType::line);
        // Length 0, because the empty line gave nothing to replace.
        EXPECT_EQ(undo->records[0].range, (Range{4, 0}));
    }
    {
        SCOPED_TRACE("a heading does not refuse the rule");
        auto view = view_of(
            plat::AttributedString(QStringLiteral("title"), {{KLPAttributeKey::custom_heading, 1}}), {2, 0});
        KLPTextAttachmentHelper::util_line(nullptr, *view);
        // Caret 2 is in the middle of "title", yet the whole line is replaced, as with the other
        // commands.
        EXPECT_EQ(view->klp_string(), kObj);
    }
    {
        SCOPED_TRACE("a view-drawn attachment on the line refuses it");
        plat::MutableAttributedString text(QStringLiteral("x"));
        text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(
            std::make_shared<KLPImageTextAttachment>()));
        // The image is at index 1 and the caret at 0. The refusal shows that the whole line is
        // searched, not just the character at the caret.
        auto view = view_of(text, {0, 0});
        KLPTextAttachmentHelper::util_line(nullptr, *view);
        EXPECT_EQ(view->klp_string(), "x" + kObj);
        EXPECT_EQ(sounds(), 1);
    }
}

// A note is inserted at the caret and leaves its line in place, unlike a table. Inserting it also
// has the content controller show the note, so the view needs a controller before the command
// runs.
TEST_F(AttachmentCommandsTest, StickyNoteGoesAtTheCaretAndIsShown) {
    auto controller = std::make_shared<RecordingContentController>();
    auto view = view_of(plat::AttributedString(QStringLiteral("ab\ncd")), {1, 0});
    view->setContent_controller(controller);
    KLPNoteHelper::util_note(nullptr, *view);
    EXPECT_EQ(view->klp_string(), "a" + kObj + "b\ncd");
    EXPECT_TRUE(std::dynamic_pointer_cast<KLPNoteTextAttachment>(attachment_at(*view, 1)));
    EXPECT_EQ(view->klp_textStorage()->attribute(KLPAttributeKey::custom_note, 1), Value(1));
    ASSERT_EQ(undo->records.size(), 1u);
    EXPECT_EQ(undo->records[0].name, QStringLiteral("Note"));
    EXPECT_EQ(undo->records[0].action, KLPActionType::sticky_note);
    // The record covers the one new character and puts back nothing.
    EXPECT_EQ(undo->records[0].added.size(), 1);
    EXPECT_EQ(undo->records[0].range, (Range{1, 0}));
    EXPECT_EQ(view->typing_resets, 1);
    // The controller logs its calls as text. Filtering by the start of this call keeps other
    // logged calls from upsetting the count.
    EXPECT_EQ(controller->calls.filter(QStringLiteral("show_note_attachment(attachment")).size(), 1);

    // Refused where the selected lines hold a table.
    plat::MutableAttributedString text(QStringLiteral("x"));
    text.appendAttributedString(KLPTableHelper::attributedStringTable({}));
    // The table is one character at index 1, next to the caret at 0, so it is found by looking
    // through the line.
    auto refused = view_of(text, {0, 0});
    KLPNoteHelper::util_note(nullptr, *refused);
    EXPECT_EQ(refused->klp_string(), "x" + kObj);
    EXPECT_EQ(sounds(), 1);
    // Still the single record of the first insertion: the refused command added none.
    EXPECT_EQ(undo->records.size(), 1u);
}

// The text is laid out as "a" at 0, an image at 1, "b" at 2, a list symbol at 3 and "tag" at 4 to
// 6, seven characters in all. The ranges below are chosen to just include or just miss one of
// these.
TEST_F(AttachmentCommandsTest, QueriesOverATextView) {
    plat::MutableAttributedString text(QStringLiteral("a"));
    auto image = std::make_shared<KLPImageTextAttachment>();
    text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(image)); // 1
    text.appendAttributedString(plat::AttributedString(QStringLiteral("b")));                   // 2
    text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(
        std::make_shared<KLPDashTextAttachment>())); // 3
    text.appendAttributedString(
        plat::AttributedString(QStringLiteral("tag"), {{KLPAttributeKey::custom_tag, 1}}));
    auto view = view_of(text, {0, 0});

    EXPECT_TRUE(KLPTextAttachmentHelper::check_has_attachment(*view, {0, 2}));
    EXPECT_EQ(sounds(), 1);
    EXPECT_FALSE(KLPTextAttachmentHelper::check_has_attachment(*view, {2, 2})); // a list symbol draws itself
    // The last argument switches the sound off, so the answer is still true but the count stays at
    // 1.
    EXPECT_TRUE(KLPTextAttachmentHelper::check_has_attachment_play_sound(*view, {1, 1}, false));
    // The range reaches far past the end at 7. It has to be cut to the text and not fail, and this
    // query makes no sound by itself.
    EXPECT_TRUE(KLPTextAttachmentHelper::has_attachments(*view, {1, 100}));
    EXPECT_EQ(sounds(), 1);

    EXPECT_TRUE(KLPTextAttachmentHelper::has_custom_attributes(*view, {4, 1}));
    EXPECT_EQ(sounds(), 2);
    // Indexes 0 to 3 stop right before the tag. Attachments in the range do not count as custom
    // attributes.
    EXPECT_FALSE(KLPTextAttachmentHelper::has_custom_attributes(*view, {0, 4}));
    EXPECT_TRUE(KLPTextAttachmentHelper::has_custom_attributes_play_sound(*view, {0, 7}, false));
    EXPECT_EQ(sounds(), 2);

    EXPECT_TRUE(KLPTextAttachmentHelper::has_exportable_attachments(*view));
    // Starts behind the image and runs to the end. The list symbol at 3 is inside but is not
    // exportable.
    EXPECT_FALSE(KLPTextAttachmentHelper::has_exportable_attachments_range(*view, {2, 5}));
    // Finds the place of this very attachment object, always one character long.
    EXPECT_EQ(KLPTextAttachmentHelper::attachment_range(*view, image), (Range{1, 1}));
    EXPECT_EQ(undo->records.size(), 0u);
}

// MARK: Views of view-drawn attachments

namespace {

// Stands in for a platform view and draws nothing. It stores what the attachment does to it, so
// that dimming, redrawing and removal can be read afterwards.
class FakeView : public KLPViewTextAttachmentView {
public:
    plat::Rect frame() const override { return m_frame; }
    void setFrame(plat::Rect frame) override { m_frame = frame; }
    double alphaValue() const override { return alpha; }
    void setAlphaValue(double value) override { alpha = value; }
    void setNeedsDisplay() override { ++redraws; }
    void removeFromSuperview() override { removed = true; }

    double alpha = 1;
    int redraws = 0;
    bool removed = false;

private:
    plat::Rect m_frame;
};

class CountingImage : public KLPImageTextAttachment {
public:
    // Counts the calls and fills nothing in, so the test sees how often a view is populated
    // without needing an image.
    void klp_populate_view(KLPViewTextAttachmentView&, KLPTextViewProtocol&) override { ++populated; }
    int populated = 0;
};

// Supplies fake views through the static factory. The vector also owns them, which keeps a view
// readable after its attachment has let go of it, and its indexes follow the order of creation.
class ViewAttachmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        KLPViewTextAttachment::set_view_factory([this](KLPTextViewProtocol&, KLPViewTextAttachment&) {
            views.push_back(std::make_shared<FakeView>());
            return views.back();
        });
    }
    // The factory captures this fixture. Left installed, it would write into a destroyed object
    // when a later test asks for a view.
    void TearDown() override { KLPViewTextAttachment::set_view_factory(nullptr); }

    std::vector<std::shared_ptr<FakeView>> views;
};

} // namespace

// An attachment keeps a separate view for each text view it is shown in. The first two requests
// create views[0] for the main view and views[1] for the window.
TEST_F(ViewAttachmentTest, OneViewPerTextViewMadeOnceAndCleanedApart) {
    auto image = std::make_shared<CountingImage>();
    TestTextView main_view({}, QStringLiteral("MAIN")), window_view({}, QStringLiteral("WINDOW")),
        headless({}, {});
    const auto a = image->klp_view(main_view);
    const auto b = image->klp_view(window_view);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(image->klp_view(main_view), a);
    // Three requests but two fills: asking again returns the stored view and does not populate it.
    EXPECT_EQ(image->populated, 2);
    EXPECT_EQ(image->klp_attachment_objects().size(), 2);
    // The result can be null, so callers have to check it before use.
    EXPECT_FALSE(image->klp_view(headless));

    image->klp_selected(main_view, true);
    // Selecting dims the view to 0.3, and deselecting brings it back to 1.
    EXPECT_EQ(a->alphaValue(), 0.3);
    image->klp_selected(main_view, false);
    EXPECT_EQ(a->alphaValue(), 1.0);
    image->klp_updated_theme();
    // A theme change names no text view and still reaches the window's view, the second one
    // created.
    EXPECT_EQ(views[1]->redraws, 1);

    // With a text view given, that view's entry alone is dropped and the attachment stays usable.
    // The null call further down drops all entries and is final.
    image->klp_clean_view(&main_view);
    EXPECT_TRUE(views[0]->removed);
    EXPECT_FALSE(views[1]->removed);
    EXPECT_EQ(image->klp_attachment_objects().size(), 1);
    // A later request makes a new view for that text view.
    EXPECT_TRUE(image->klp_view(main_view));

    image->klp_clean_view(nullptr);
    EXPECT_TRUE(image->cleaned());
    EXPECT_TRUE(views[1]->removed && views[2]->removed);
    // Once cleaned as a whole, the attachment makes no more views, not even for a text view it
    // served before.
    EXPECT_FALSE(image->klp_view(main_view));
    EXPECT_FALSE(image->klp_view(window_view));
}

// The first attachment is at index 0, the dashes at 1 and 2, the second attachment at 3.
TEST_F(ViewAttachmentTest, EditsDropTheViewsInTheirRangeAndAttachmentsTheirsWhenGone) {
    auto first = std::make_shared<KLPImageTextAttachment>();
    auto second = std::make_shared<KLPLinkViewTextAttachment>();
    plat::MutableAttributedString text;
    text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(first));
    text.appendAttributedString(plat::AttributedString(QStringLiteral("--")));
    text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(second));
    TestTextView view(text);
    // The operands run from left to right, so views[0] belongs to the first attachment and
    // views[1] to the second.
    ASSERT_TRUE(first->klp_view(view) && second->klp_view(view));

    // From index 2 on, past the end of the text at 4. The second attachment is in this range and
    // the first is not.
    KLPTextAttachmentHelper::util_check_delete_attachment_views(view, {2, 5});
    EXPECT_FALSE(views[0]->removed);
    EXPECT_TRUE(views[1]->removed);
    KLPTextAttachmentHelper::util_invalidate_attachments_views(view, {0, 1});
    EXPECT_TRUE(views[0]->removed);

    auto gone = std::make_shared<KLPFileTextAttachment>();
    ASSERT_TRUE(gone->klp_view(view));
    // This was the last reference, so the attachment is destroyed here and its destructor must
    // remove the view. A strong reference held elsewhere would keep the view in place and fail the
    // check below.
    gone.reset();
    EXPECT_TRUE(views.back()->removed);
}

// MARK: The drawing hook

TEST(AttachmentDrawingHookTest, SelfDrawnKindsDrawOnTheCurrentCanvasInTheViewsAppearance) {
    attachment_test::ensure_gui_application();
    struct Canvas : KLPAttachmentCanvas {
        void draw_picture(const KLPAttachmentPicture& picture) override { pictures.push_back(picture); }
        std::vector<KLPAttachmentPicture> pictures;
    } canvas;
    TestTextView view;
    // Blue is set only in the typing attributes, so a blue tick proves that the drawing takes its
    // text colour from there.
    view.setOriginal_typing_attributes(
        {{plat::AttributeKey::ForegroundColor, plat::color_value(plat::Color::device_rgb(0, 0, 1))}});
    KLPCheckboxTextAttachment box;
    box.setCheck_status(true);
    KLPImageTextAttachment image;

    box.klp_draw_attachment({0, 0, 16, 16}, view); // no canvas: nothing
    {
        // The canvas is current until the closing brace, and drawing calls find it without being
        // handed it.
        KLPAttachmentCanvas::Scope scope(canvas);
        box.klp_draw_attachment({0, 0, 16, 16}, view);
        image.klp_draw_attachment({0, 0, 16, 16}, view);
    }
    // One picture out of three calls: the first had no canvas, and the image is shown by a view
    // and draws nothing here.
    ASSERT_EQ(canvas.pictures.size(), 1u);
    // The tick in the text's colour at 0.45.
    const QImage pixels = canvas.pictures[0].image.qimage().convertToFormat(QImage::Format_ARGB32);
    // The image may have several pixels per unit of the frame, and the frame may start outside the
    // glyph. The point (5, 9.5) on the tick is therefore shifted by the frame's origin and then
    // scaled.
    const double scale = pixels.width() / canvas.pictures[0].frame.width();
    const QColor tick = pixels.pixelColor(int((5 - canvas.pictures[0].frame.x()) * scale),
                                          int((9.5 - canvas.pictures[0].frame.y()) * scale));
    EXPECT_NEAR(tick.blueF(), 1, 0.02);
    EXPECT_NEAR(tick.alphaF(), 0.45, 0.02);
}

// The texts the application builds notes from carry the given chart data or
// formula, and the attributes, on one attachment character.
TEST(AttachmentTextsTest, ChartAndFormulaTextsCarryTheirContent) {
    const plat::AttributeDictionary attributes{{QStringLiteral("body"), 1}};
    const auto chart_text = KLPChartHelper::attributedStringChart(QStringLiteral("x,a\ns1,1"),
                                                                  QStringLiteral("line"), attributes);
    ASSERT_EQ(chart_text.string(), kObj);
    EXPECT_EQ(chart_text.attribute(QStringLiteral("body"), 0), Value(1));
    const auto chart =
        chart_text.attribute(plat::AttributeKey::Attachment, 0).to_object_as<KLPChartViewTextAttachment>();
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->my_chart_csv(), QStringLiteral("x,a\ns1,1"));
    EXPECT_EQ(chart->my_chart_type(), QStringLiteral("line"));

    // The delimiters belong to the stored formula: both getters below return the text with them,
    // unchanged.
    const QString tex = QStringLiteral("\\(e^{i\\pi} + 1 = 0\\)");
    const auto math_text = KLPMathjaxHelper::attributedStringMathjax(tex, attributes);
    const auto math =
        math_text.attribute(plat::AttributeKey::Attachment, 0).to_object_as<KLPMathjaxViewTextAttachment>();
    ASSERT_TRUE(math);
    EXPECT_EQ(math->klp_attach_html(), tex);
    EXPECT_EQ(math->mathjax_experssion(), tex);
    EXPECT_EQ(math_text.attribute(QStringLiteral("body"), 0), Value(1));
}
