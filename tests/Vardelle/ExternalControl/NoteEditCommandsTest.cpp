#include "NoteCommandsTestSupport.h"

#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Platform/Documents/DocumentController.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/UI/Window.h"
#include "Platform/Web/WebView.h"
#include "Vardelle/Store/QVRBaseOperation.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelBatchRenameDataOperation.h"
#include "Vardelle/Store/VDLNote.h"
#include "tests/Support/FileSizeLimit.h"

namespace {

using command_test::NoteCommandsTest;
using plat::Value;
using plat::ValueList;
using plat::ValueMap;

ValueMap cmd(std::initializer_list<std::pair<QString, Value>> entries) {
    return ValueMap(entries);
}

class NoteEditCommandsTest : public NoteCommandsTest {
protected:
    // A closed note whose text is `before`, a sticky note with text, and `after`.
    QString note_with_sticky_note(const QString& before, const QString& after) {
        return note_with_sticky_notes({before, after}, {QStringLiteral("remember")});
    }
    // The parts of text with a sticky note between each two, of the given
    // texts (an empty text: an empty sticky note).
    QString note_with_sticky_notes(const QStringList& parts, const QStringList& texts) {
        const QString zguid = note_with(parts.join(QString()));
        auto document = open_document(zguid);
        auto storage = std::make_shared<plat::TextStorage>(
            plat::AttributedString(*document->document_controller()->doc_text_storage()));
        qsizetype at = 0;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            at += parts.at(i).size();
            auto sticky = std::make_shared<KLPNoteTextAttachment>();
            if (!texts.at(i).isEmpty())
                sticky->setNote_text(plat::AttributedString(texts.at(i)));
            storage->replaceCharactersInRange({at, 0},
                                              plat::AttributedString::attributedStringWithAttachment(sticky));
            at += 1;
        }
        document->document_controller()->doc_assign_text_storage(storage);
        plat::Error error;
        EXPECT_TRUE(document->saveDocument(&error)) << error.description.toStdString();
        return zguid;
    }
    QStringList blocks_of(const QString& zguid) {
        QStringList kinds;
        for (const Value& block :
             ok(cmd({{"cmd", "get_note"}, {"zguid", zguid}, {"blocks", true}})).value("blocks").to_array())
            kinds << block.value("type").to_string() + u':' + block.value("text").to_string();
        return kinds;
    }
    QString markdown_of(const QString& zguid) {
        return ok(cmd({{"cmd", "get_note"}, {"zguid", zguid}})).value("markdown").to_string();
    }
};

TEST_F(NoteEditCommandsTest, AClosedNoteIsEditedSavedAndEverythingElseFollows) {
    const QString zguid = note_with(QStringLiteral("Draft"));
    vardelle_test::DocumentWrites writes;
    const QString markdown =
        QStringLiteral("# Plan\n\nBuy milk\n\n- [ ] eggs\n- [x] flour\n\n1. one\n1. two\n");
    const ValueMap set = ok(cmd({{"cmd", "set_markdown"}, {"zguid", zguid}, {"markdown", markdown}}));
    EXPECT_EQ(set.value("editor").to_string(), QStringLiteral("none"));
    EXPECT_TRUE(set.value("changed").to_bool());
    EXPECT_FALSE(set.contains("undo"));
    EXPECT_EQ(set.value("title").to_string(), QStringLiteral("Plan"));
    EXPECT_EQ(writes.paths, QStringList{document_of(zguid)});
    EXPECT_EQ(stored_note(zguid)->title(), QStringLiteral("Plan")) << "the record follows the saved text";
    EXPECT_EQ(stored_note(zguid)->editor().left(7), QStringLiteral("script-"));
    EXPECT_EQ(indexed(QStringLiteral("flour")), QStringList{zguid.toUpper()});
    EXPECT_EQ(blocks_of(zguid), (QStringList{"h1:Plan", "empty:", "p:Buy milk", "empty:", "checkbox:eggs",
                                             "checkbox:flour", "empty:", "numbered:one", "numbered:two"}));

    // What get_note answers, set again, changes nothing: the Markdown is stable.
    const QString read = markdown_of(zguid);
    EXPECT_TRUE(read.contains(QStringLiteral("- [x] flour"))) << read.toStdString();
    EXPECT_TRUE(read.contains(QStringLiteral("2. two")))
        << "the list is renumbered when saved: " << read.toStdString();
    const ValueMap again = ok(cmd({{"cmd", "set_markdown"}, {"zguid", zguid}, {"markdown", read}}));
    EXPECT_FALSE(again.value("changed").to_bool(true));
    EXPECT_EQ(again.value("title").to_string(), QStringLiteral("Plan")) << "the store's title";
    EXPECT_EQ(writes.paths.size(), 1) << "an edit that changes nothing is not saved";
    EXPECT_EQ(markdown_of(zguid), read);

    const ValueMap toggled = ok(cmd({{"cmd", "toggle_checkbox"}, {"zguid", zguid}, {"index", 0}}));
    EXPECT_EQ(toggled.value("checked"), Value(true));
    EXPECT_EQ(toggled.value("text").to_string(), QStringLiteral("eggs"));
    EXPECT_TRUE(markdown_of(zguid).contains(QStringLiteral("- [x] eggs")));
    EXPECT_FALSE(
        ok(cmd({{"cmd", "toggle_checkbox"}, {"zguid", zguid}, {"match", "FLOUR"}, {"checked", true}}))
            .value("changed")
            .to_bool(true));

    const ValueMap replaced = ok(cmd({{"cmd", "replace_text"},
                                      {"zguid", zguid},
                                      {"find", "O"},
                                      {"replace", "0"},
                                      {"all", true},
                                      {"case_sensitive", false}}));
    EXPECT_EQ(replaced.value("replaced").to_int(), 3); // fl0ur, 0ne, tw0
    EXPECT_EQ(text_of(zguid).count(u'0'), 3);
}

TEST_F(NoteEditCommandsTest, InsertMarkdownPlacesTheFragmentWhereAsked) {
    const QString zguid = note_with(QStringLiteral("Week"));
    ok(cmd(
        {{"cmd", "set_markdown"}, {"zguid", zguid}, {"markdown", "# Plan for the week\nMonday\n## Notes"}}));
    const ValueMap after_heading = ok(cmd({{"cmd", "insert_markdown"},
                                           {"zguid", zguid},
                                           {"markdown", "Tuesday"},
                                           {"at", "after_heading"},
                                           {"heading", "plan"}}));
    EXPECT_EQ(after_heading.value("location").to_int(), 18);
    EXPECT_EQ(after_heading.value("inserted").to_int(), 8) << "a line end after the fragment";
    ok(cmd({{"cmd", "insert_markdown"},
            {"zguid", zguid},
            {"markdown", "last"},
            {"at", "after_heading"},
            {"heading", "Notes"}}));
    ok(cmd({{"cmd", "insert_markdown"}, {"zguid", zguid}, {"markdown", "first"}, {"at", "start"}}));
    ok(cmd({{"cmd", "insert_markdown"}, {"zguid", zguid}, {"markdown", "end"}}));
    EXPECT_EQ(text_of(zguid), QStringLiteral("first\nPlan for the week\nTuesday\nMonday\nNotes\nlast\nend"));

    const struct {
        ValueMap request;
        QString error;
    } refusals[] = {
        {cmd({{"cmd", "insert_markdown"},
              {"zguid", zguid},
              {"markdown", "x"},
              {"at", "after_heading"},
              {"heading", "zzz"}}),
         "insert_markdown: no heading reads \u201Czzz\u201D. The headings are: \u201CPlan for the "
         "week\u201D, \u201CNotes\u201D."},
        {cmd({{"cmd", "insert_markdown"}, {"zguid", zguid}, {"markdown", "x"}, {"at", "after_heading"}}),
         "insert_markdown: \"at\": \"after_heading\" needs \"heading\" (the heading's text)."},
        {cmd({{"cmd", "insert_markdown"}, {"zguid", zguid}, {"markdown", "x"}, {"heading", "Notes"}}),
         "insert_markdown: \"heading\" is only read with \"at\": \"after_heading\"."},
        {cmd({{"cmd", "insert_markdown"}, {"zguid", zguid}, {"markdown", "x"}, {"at", "cursor"}}),
         "insert_markdown: \"at\": \"cursor\" needs the note open in an editor (open_note), it has no cursor "
         "otherwise."},
    };
    for (const auto& row : refusals)
        EXPECT_EQ(error_of(row.request), row.error);
}

TEST_F(NoteEditCommandsTest, BlocksAndTagsChangeInAClosedNote) {
    const QString zguid = note_with(QStringLiteral("Title"));
    ok(cmd({{"cmd", "set_markdown"},
            {"zguid", zguid},
            {"markdown", "Title\nBuy milk\n## Plans\nShopping list\nShop"}}));
    const ValueMap code =
        ok(cmd({{"cmd", "apply_block"}, {"zguid", zguid}, {"block", "code"}, {"paragraph", 1}}));
    EXPECT_EQ(code.value("from").to_string(), QStringLiteral("p"));
    EXPECT_EQ(code.value("type").to_string(), QStringLiteral("code"));
    ok(cmd({{"cmd", "apply_block"}, {"zguid", zguid}, {"block", "bullet"}, {"match", "plans"}}));
    const ValueMap exact =
        ok(cmd({{"cmd", "apply_block"}, {"zguid", zguid}, {"block", "h1"}, {"match", "shop"}}));
    EXPECT_EQ(exact.value("paragraph").to_int(), 4) << "an exact match before one that contains the text";
    EXPECT_FALSE(ok(cmd({{"cmd", "apply_block"}, {"zguid", zguid}, {"block", "h1"}, {"paragraph", 4}}))
                     .value("changed")
                     .to_bool(true));
    EXPECT_EQ(blocks_of(zguid),
              (QStringList{"p:Title", "code:Buy milk", "bullet:Plans", "p:Shopping list", "h1:Shop"}));
    EXPECT_EQ(error_of(cmd({{"cmd", "apply_block"}, {"zguid", zguid}, {"block", "h2"}, {"paragraph", 5}})),
              QStringLiteral("apply_block: the note has 5 paragraphs (0\u20264); there is no paragraph 5."));
    EXPECT_EQ(error_of(cmd({{"cmd", "toggle_checkbox"}, {"zguid", zguid}, {"index", 0}, {"match", "x"}})),
              QStringLiteral("toggle_checkbox: give one of \"index\", \"paragraph\" or \"match\"."));

    // Tags: written with the tag look, joined to the last line of tags, and
    // the note's tag labels follow.
    EXPECT_EQ(ok(cmd({{"cmd", "add_tag"}, {"zguid", zguid}, {"tag", "#Home"}})).value("tag").to_string(),
              QStringLiteral("home"));
    ok(cmd({{"cmd", "add_tag"}, {"zguid", zguid}, {"tag", "work"}}));
    EXPECT_FALSE(
        ok(cmd({{"cmd", "add_tag"}, {"zguid", zguid}, {"tag", "HOME"}})).value("changed").to_bool(true));
    EXPECT_TRUE(text_of(zguid).endsWith(QStringLiteral("Shop\n#home #work")));
    EXPECT_EQ(ok(cmd({{"cmd", "list_notes"}, {"tag", "home"}})).value("count").to_int(), 1);
    const ValueMap removed = ok(cmd({{"cmd", "remove_tag"}, {"zguid", zguid}, {"tag", "home"}}));
    EXPECT_EQ(removed.value("removed").to_int(), 1);
    EXPECT_TRUE(text_of(zguid).endsWith(QStringLiteral("Shop\n#work")));
    ok(cmd({{"cmd", "remove_tag"}, {"zguid", zguid}, {"tag", "work"}}));
    EXPECT_TRUE(text_of(zguid).endsWith(QStringLiteral("Shop")))
        << "a line left empty goes with its line end";
    EXPECT_EQ(ok(cmd({{"cmd", "list_notes"}, {"tag", "work"}})).value("count").to_int(-1), 0);
    EXPECT_EQ(error_of(cmd({{"cmd", "add_tag"}, {"zguid", zguid}, {"tag", "##"}})),
              QStringLiteral("add_tag: the tag is empty."));

    // A tag replaced by plain text loses the tag look, and a word made a
    // tag by a replacement becomes one.
    ok(cmd({{"cmd", "add_tag"}, {"zguid", zguid}, {"tag", "old"}}));
    ok(cmd({{"cmd", "replace_text"}, {"zguid", zguid}, {"find", "#old"}, {"replace", "plain"}}));
    EXPECT_EQ(ok(cmd({{"cmd", "list_notes"}, {"tag", "old"}})).value("count").to_int(-1), 0);
    auto document = open_document(zguid);
    const auto storage = document->document_controller()->doc_text_storage();
    EXPECT_TRUE(
        storage->attribute(QStringLiteral("custom_tag"), storage->string().indexOf("plain")).is_null());
    ok(cmd({{"cmd", "replace_text"}, {"zguid", zguid}, {"find", "plain"}, {"replace", "#fresh"}}));
    EXPECT_EQ(ok(cmd({{"cmd", "list_notes"}, {"tag", "fresh"}})).value("count").to_int(), 1);
}

TEST_F(NoteEditCommandsTest, AnEditInTheOpenEditorIsOneUndoStepAndTheUsersTypingSurvives) {
    const QString zguid = note_with(QStringLiteral("a cat, a cat, a cat"));
    select(zguid);
    view().setSelectedRange({editor_text().size(), 0});
    const ValueMap answer = ok(cmd(
        {{"cmd", "replace_text"}, {"zguid", zguid}, {"find", "cat"}, {"replace", "tiger"}, {"all", true}}));
    EXPECT_EQ(answer.value("editor").to_string(), QStringLiteral("main"));
    EXPECT_EQ(answer.value("undo").to_string(), QStringLiteral("Script edit"));
    EXPECT_EQ(answer.value("replaced").to_int(), 3);
    EXPECT_EQ(editor_text(), QStringLiteral("a tiger, a tiger, a tiger"));
    EXPECT_EQ(view().selectedRange(), (plat::Range{25, 0})) << "the caret after the text moved with it";
    EXPECT_EQ(text_of(zguid), editor_text()) << "saved at once";

    type_at_end(QStringLiteral(" roars"));
    advance(1.0);
    EXPECT_EQ(text_of(zguid), QStringLiteral("a tiger, a tiger, a tiger roars"))
        << "both the edit and the typing";
    ok(cmd({{"cmd", "insert_markdown"}, {"zguid", zguid}, {"markdown", "Title"}, {"at", "start"}}));
    type_at_end(QStringLiteral("!"));
    advance(1.0);
    EXPECT_EQ(text_of(zguid), QStringLiteral("Title\na tiger, a tiger, a tiger roars!"));

    // One undo takes the script's whole edit back, not the typing around it.
    const auto undo = view().undoManager();
    ASSERT_TRUE(undo);
    view().setSelectedRange({0, 0});
    ok(cmd(
        {{"cmd", "replace_text"}, {"zguid", zguid}, {"find", "tiger"}, {"replace", "cat"}, {"all", true}}));
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Script edit"));
    undo->undo();
    EXPECT_EQ(editor_text(), QStringLiteral("Title\na tiger, a tiger, a tiger roars!"));
}

TEST_F(NoteEditCommandsTest, BlocksAndBoxesChangeInTheOpenEditorAsTheUsersCommandsDo) {
    const QString zguid = note_with(QStringLiteral("Title"));
    ok(cmd({{"cmd", "set_markdown"}, {"zguid", zguid}, {"markdown", "Title\nShopping\n- [ ] milk"}}));
    select(zguid);
    // An outer hold of the live Markdown pass is the editor's own: a command
    // puts back what it found.
    const auto content = pane()->content_controller();
    content->setAvoid_markdown_parsing(1);
    const ValueMap block =
        ok(cmd({{"cmd", "apply_block"}, {"zguid", zguid}, {"block", "h2"}, {"match", "shopping"}}));
    EXPECT_EQ(content->avoid_markdown_parsing(), 1);
    content->setAvoid_markdown_parsing(0);
    EXPECT_EQ(block.value("editor").to_string(), QStringLiteral("main"));
    EXPECT_EQ(block.value("type").to_string(), QStringLiteral("h2"));
    EXPECT_EQ(block.value("undo").to_string(), QStringLiteral("Script edit"));

    const ValueMap box = ok(cmd({{"cmd", "toggle_checkbox"}, {"zguid", zguid}, {"match", "milk"}}));
    EXPECT_EQ(box.value("checked"), Value(true));
    EXPECT_TRUE(markdown_of(zguid).contains(QStringLiteral("- [x] milk")));
    EXPECT_TRUE(ok(cmd({{"cmd", "get_note"}, {"zguid", zguid}})).value("editor").to_string() ==
                QStringLiteral("main"));
    const auto undo = view().undoManager();
    ASSERT_TRUE(undo);
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Script edit"));
    undo->undo();
    EXPECT_TRUE(markdown_of(zguid).contains(QStringLiteral("- [ ] milk"))) << "one undo puts the box back";
    EXPECT_EQ(error_of(cmd({{"cmd", "toggle_checkbox"}, {"zguid", zguid}, {"paragraph", 1}})),
              QStringLiteral("toggle_checkbox: paragraph 1 is a h2 paragraph, not a checkbox item."));
}

TEST_F(NoteEditCommandsTest, ParagraphIsRefusedWhileATablesPageHoldsTheFocus) {
    const QString zguid = note_with(QStringLiteral("Title\nShopping"));
    select(zguid);
    ok(cmd({{"cmd", "apply_block"}, {"zguid", zguid}, {"block", "h2"}, {"paragraph", 1}}));
    // A table's page in the note, focused: the editor's paragraph action would
    // go to the page.
    auto page = std::make_shared<plat::WebView>(plat::Rect{0, 0, 100, 40});
    view().addSubview(page);
    plat::Window* window = view().window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->makeFirstResponder(page.get()));
    EXPECT_EQ(error_of(cmd({{"cmd", "apply_block"}, {"zguid", zguid}, {"block", "p"}, {"paragraph", 1}})),
              QStringLiteral(
                  "apply_block: a table of this note is being edited; \"p\" would apply to the table. Try "
                  "again with the caret in the text."));
    EXPECT_EQ(blocks_of(zguid).value(1), QStringLiteral("h2:Shopping")) << "the paragraph is left as it was";
    // Other blocks don't go through the focused page.
    EXPECT_EQ(ok(cmd({{"cmd", "apply_block"}, {"zguid", zguid}, {"block", "quote"}, {"paragraph", 1}}))
                  .value("type"),
              Value("quote"));

    window->makeFirstResponder(&view());
    EXPECT_EQ(
        ok(cmd({{"cmd", "apply_block"}, {"zguid", zguid}, {"block", "p"}, {"paragraph", 1}})).value("type"),
        Value("p"));
    EXPECT_EQ(blocks_of(zguid).value(1), QStringLiteral("p:Shopping"));
    page->removeFromSuperview();
}

TEST_F(NoteEditCommandsTest, AnEditChecksEveryRangeFirstSoItDoesAllOrNothing) {
    const QString sticky_message = QStringLiteral("the text to change contains a sticky note: the editor "
                                                  "asks for a confirmation before deleting one, so "
                                                  "remove it in Larkspan first.");
    // A sticky note with text first, an empty one after it: replacing from
    // the last place to the first would change the empty one, then stop.
    const QString zguid = note_with_sticky_notes({"A", "B", "C"}, {"remember", ""});
    select(zguid);
    const QString before = editor_text();
    const auto undo = view().undoManager();
    ASSERT_TRUE(undo);
    const bool could_undo = undo->canUndo();
    const QString placeholder(QChar(plat::AttachmentCharacter));
    EXPECT_EQ(error_of(cmd({{"cmd", "replace_text"},
                            {"zguid", zguid},
                            {"find", placeholder},
                            {"replace", "-"},
                            {"all", true}})),
              sticky_message);
    EXPECT_EQ(editor_text(), before) << "nothing changed";
    EXPECT_EQ(undo->canUndo(), could_undo) << "and no undo step was left";
    EXPECT_EQ(
        error_of(cmd(
            {{"cmd", "set_markdown"}, {"zguid", zguid}, {"markdown", "new"}, {"discard_attachments", true}})),
        sticky_message);
    EXPECT_EQ(editor_text(), before);

    // The empty sticky note alone does not stop an edit.
    const ValueMap one = ok(cmd({{"cmd", "replace_text"},
                                 {"zguid", zguid},
                                 {"find", QStringLiteral("B") + placeholder},
                                 {"replace", "b"}}));
    EXPECT_EQ(one.value("replaced").to_int(), 1);
    EXPECT_EQ(editor_text(), QStringLiteral("A") + placeholder + QStringLiteral("bC"));
}

TEST_F(NoteEditCommandsTest, AClosedNoteWithAnAttachmentIsGuardedWhereMarkdownWouldLoseIt) {
    const QString zguid = note_with_sticky_note(QStringLiteral("Title\nsee "), QStringLiteral(" here"));
    EXPECT_EQ(ok(cmd({{"cmd", "get_note"}, {"zguid", zguid}})).value("attachments").to_array(),
              ValueList{"note"});
    EXPECT_EQ(error_of(cmd({{"cmd", "apply_block"}, {"zguid", zguid}, {"block", "quote"}, {"paragraph", 1}})),
              QStringLiteral(
                  "apply_block: paragraph 1 contains an image, a file or a web view; the editor does not "
                  "reformat it."));
    EXPECT_EQ(error_of(cmd({{"cmd", "set_markdown"}, {"zguid", zguid}, {"markdown", "x"}})),
              QStringLiteral(
                  "set_markdown: the note contains 1 attachment(s) Markdown cannot carry (note); rewriting "
                  "the body would delete them. Edit around them (replace_text, insert_markdown, apply_block) "
                  "or pass \"discard_attachments\": true."));
    EXPECT_TRUE(text_of(zguid).contains(QChar(plat::AttachmentCharacter)));
    EXPECT_TRUE(
        ok(cmd({{"cmd", "set_markdown"}, {"zguid", zguid}, {"markdown", "x"}, {"discard_attachments", true}}))
            .value("changed")
            .to_bool());
    EXPECT_EQ(text_of(zguid), QStringLiteral("x"));
}

TEST_F(NoteEditCommandsTest, AWriteThatFailsIsReportedAndLeavesTheOldNoteWhole) {
    const QString zguid = note_with(QStringLiteral("Budget\nrent"));
    const QByteArray good = file_bytes(document_of(zguid));
    const QString title = stored_note(zguid)->title();
    ValueMap answer;
    {
        FileSizeLimit disk_full(1024);
        answer =
            command(cmd({{"cmd", "insert_markdown"}, {"zguid", zguid}, {"markdown", QString(4000, u'z')}}));
    }
    EXPECT_FALSE(answer.value("ok").to_bool(true));
    EXPECT_TRUE(answer.value("error").to_string().startsWith(
        QStringLiteral("the note was edited but could not be saved: ")))
        << last_answer.toStdString();
    // The answer says why, as the file layer found it.
    EXPECT_TRUE(answer.value("error").to_string().endsWith(QStringLiteral(". File too large.")))
        << last_answer.toStdString();
    EXPECT_EQ(file_bytes(document_of(zguid)), good);
    EXPECT_EQ(stored_note(zguid)->title(), title);
    EXPECT_TRUE(indexed(QStringLiteral("zzzz*")).isEmpty());
    // Nothing is left holding the note: the next edit goes through.
    EXPECT_TRUE(ok(cmd({{"cmd", "insert_markdown"}, {"zguid", zguid}, {"markdown", "savings"}}))
                    .value("changed")
                    .to_bool());
    EXPECT_EQ(text_of(zguid), QStringLiteral("Budget\nrent\nsavings"));
}

// The same fault with the note open in the editor: the editor keeps the
// edit, and the answer names the cause as the off-screen road does.
TEST_F(NoteEditCommandsTest, AWriteThatFailsInTheOpenEditorSaysWhy) {
    const QString zguid = note_with(QStringLiteral("Budget\nrent"));
    select(zguid);
    const QByteArray good = file_bytes(document_of(zguid));
    ValueMap answer;
    {
        FileSizeLimit disk_full(1024);
        answer =
            command(cmd({{"cmd", "insert_markdown"}, {"zguid", zguid}, {"markdown", QString(4000, u'z')}}));
    }
    EXPECT_FALSE(answer.value("ok").to_bool(true));
    const QString error = answer.value("error").to_string();
    EXPECT_TRUE(error.startsWith(QStringLiteral("the note was edited in its editor, which keeps the change, "
                                                "but it could not be saved (")))
        << last_answer.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("File too large.)"))) << last_answer.toStdString();
    EXPECT_EQ(file_bytes(document_of(zguid)), good);
    EXPECT_TRUE(editor_text().endsWith(QString(4000, u'z'))) << "the editor keeps the edit";

    // With room again the next edit writes both.
    ok(cmd({{"cmd", "insert_markdown"}, {"zguid", zguid}, {"markdown", "savings"}}));
    EXPECT_TRUE(text_of(zguid).endsWith(QString(4000, u'z') + QStringLiteral("\nsavings")));
}

TEST_F(NoteEditCommandsTest, ANoteWhoseDocumentIsOpenElsewhereIsNotWrittenOffScreen) {
    const QString zguid = note_with(QStringLiteral("Shared"));
    // A document of the note that no editor pane shows (a window opening it).
    auto other = open_document(zguid);
    plat::DocumentController::shared().addDocument(other);
    EXPECT_EQ(
        error_of(cmd({{"cmd", "insert_markdown"}, {"zguid", zguid}, {"markdown", "more"}})),
        QStringLiteral("the note is being opened or saved elsewhere in Larkspan; try again in a moment."));
    plat::DocumentController::shared().removeDocument(other.get());
    EXPECT_EQ(text_of(zguid), QStringLiteral("Shared"));
    ok(cmd({{"cmd", "insert_markdown"}, {"zguid", zguid}, {"markdown", "more"}}));
    EXPECT_EQ(text_of(zguid), QStringLiteral("Shared\nmore"));
}

// Holds the action queue until released, as a long data operation does.
class QueueGate : public QVRBaseOperation {
public:
    plat::Result<void> execute() override { return {}; }
    void release() { finish(std::nullopt, std::nullopt, true); }
};

TEST_F(NoteEditCommandsTest, AnOffScreenEditAndATagRenameOfTheSameNoteBothSurvive) {
    const QString zguid = note_with(QStringLiteral("Errands"));
    ok(cmd({{"cmd", "add_tag"}, {"zguid", zguid}, {"tag", "old"}}));
    std::shared_ptr<VDLLabel> old_label;
    for (const auto& label : stored_note(zguid)->labels())
        if (label->unique_name() == QStringLiteral("old"))
            old_label = label;
    ASSERT_TRUE(old_label);

    // The rename waits on the action queue behind a busy operation while a
    // script edits the same closed note.
    auto& queue = VDLActionManager::shared().action_queue;
    auto gate = std::make_shared<QueueGate>();
    queue.add_operation(gate);
    auto rename = std::make_shared<VDLLabelBatchRenameDataOperation>();
    rename->label = old_label;
    rename->tag_name = QStringLiteral("new");
    queue.add_operation(rename);
    const std::size_t waiting = queue.operation_count();

    QByteArray answer;
    std::atomic<bool> done = false;
    const QByteArray text = plat::json_data_or(
        Value(cmd({{"cmd", "insert_markdown"}, {"zguid", zguid}, {"markdown", "buy stamps"}})), {});
    std::thread client([&] {
        const auto result = plat::call_script(text, bus->address(), 60'000);
        answer = result ? result.value() : QByteArray("call failed");
        done = true;
    });
    bool released = false;
    // The call gives up after a minute, so the wait always ends.
    plat::test::run_events_until(
        [&] {
            plat::MainQueue::shared().pump();
            queues->drain();
            // Once the edit has reached the queue (or, done at once, queued its
            // record), the busy operation ends and the rename runs.
            if (!released && (queue.operation_count() > waiting || done)) {
                gate->release();
                released = true;
            }
            return bool(done);
        },
        120'000);
    client.join();
    if (!released)
        gate->release();
    settle();
    EXPECT_TRUE(answer.contains("\"ok\":true")) << answer.toStdString();
    EXPECT_FALSE(rename->error()) << rename->error()->description.toStdString();

    const QString saved = text_of(zguid);
    EXPECT_TRUE(saved.contains(QStringLiteral("buy stamps"))) << saved.toStdString();
    EXPECT_TRUE(saved.contains(QStringLiteral("#new"))) << saved.toStdString();
    EXPECT_FALSE(saved.contains(QStringLiteral("#old"))) << saved.toStdString();
    EXPECT_EQ(ok(cmd({{"cmd", "get_note"}, {"zguid", zguid}})).value("tags"), Value(ValueList{"new"}))
        << "the note's tag labels follow its text";
}

TEST_F(NoteEditCommandsTest, EditsAreRefusedWithTheGateOffAndForAMissingDocument) {
    const QString zguid = note_with(QStringLiteral("Gate"));
    control = false;
    EXPECT_TRUE(error_of(cmd({{"cmd", "add_tag"}, {"zguid", zguid}, {"tag", "x"}}))
                    .startsWith(QStringLiteral("external control is disabled")));
    EXPECT_EQ(ok(cmd({{"cmd", "get_note"}, {"zguid", zguid}})).value("title").to_string(),
              QStringLiteral("Gate"));
    control = true;
    QFile::remove(document_of(zguid));
    EXPECT_EQ(error_of(cmd({{"cmd", "add_tag"}, {"zguid", zguid}, {"tag", "x"}})),
              QStringLiteral("the note's document is missing on disk (") + zguid +
                  QStringLiteral(".kelpin)."));
}

} // namespace
