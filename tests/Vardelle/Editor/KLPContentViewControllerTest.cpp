// The note editor in a window: the editing road that every keystroke takes,
// the readable width, checkbox rows, the question asked before a sticky note
// is replaced, and the files that stand for attachments.

#include "tests/Support/EventLoopWait.h"
#include "tests/Vardelle/Editor/EditorWindowFixture.h"

#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteViewController.h"
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Formatting/KLPCodeBlockHelper.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/LayoutManager.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/SavePanel.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TextContainer.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/WindowHost.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/ViewKit/QVRQuickLookController.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QWindow>

#include <map>

using plat::Range;

namespace {

// The numbers of the ordered-list lines, in text order.
// Collects the parts of a window's canvas that are painted.
class PaintRecorder : public QObject {
public:
    // The union of the regions of all paint events seen since it was last emptied. Nothing here
    // empties it, so whoever measures a single step has to assign an empty QRegion first.
    QRegion painted;

protected:
    // Returning false lets the paint event go on to the canvas, so the recorder watches the
    // drawing without changing it.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// Waits until the window is on screen and drawn whole, then until 200 ms
// pass without a paint: a busy X server may expose a raised window late, and
// the paint it asks for is the whole window, not an edit's or a scroll's.
void show_and_settle(plat::WindowHost& host, plat::Window& window) {
    // The native window handle may not exist yet, so it is tested for null before it is asked
    // whether it is exposed.
    plat::test::run_events_until([&] { return host.windowHandle() && host.windowHandle()->isExposed(); });
    window.display();
    QCoreApplication::processEvents();
    PaintRecorder recorder;
    host.canvas()->installEventFilter(&recorder);
    QElapsedTimer settling;
    settling.start();
    // Each round starts with an empty region and runs events for 200 ms; a round without a paint
    // ends the wait. The 5000 ms limit is tested between rounds, so a window that keeps painting
    // holds the test for little more than five seconds and is then used as it is.
    do {
        recorder.painted = QRegion();
        plat::test::run_events_for(200);
    } while (!recorder.painted.isEmpty() && settling.elapsed() < 5000);
    host.canvas()->removeEventFilter(&recorder);
}

// Walks the attachment runs of the whole storage and keeps the value of those that cast to a
// number attachment, so checkboxes, notes and files are passed over. Three items give {1, 2, 3},
// which lets a test compare the numbering without parsing any text.
QList<std::int64_t> list_numbers(const plat::TextStorage& storage) {
    QList<std::int64_t> numbers;
    storage.enumerateAttribute(plat::AttributeKey::Attachment, {0, storage.length()}, 0,
                               [&](const plat::Value& value, Range, bool&) {
                                   if (const auto number = value.to_object_as<KLPNumberTextAttachment>())
                                       numbers << number->number();
                               });
    return numbers;
}

// Reads the layout manager's temporary attributes, not the storage, since the fade of a checked
// row is a matter of drawing. An empty result means that no such colour is set at the index.
std::optional<plat::Color> faded_at(const KLPTextView& view, plat::Index index) {
    return plat::color_of(
        view.layoutManager()->temporaryAttribute(plat::AttributeKey::ForegroundColor, index));
}

} // namespace

// MARK: The editing road

TEST_F(EditorWindowTest, TypedCharacterRecordsTheEditAndTellsPaneAndDocumentOnce) {
    type(QStringLiteral("a"));
    // One character inserted at a bare caret makes the text longer by one, hence a delta of 1.
    EXPECT_EQ(controller->content_delta(), 1);
    EXPECT_TRUE(controller->content_editedMask() & plat::TextStorageEditedCharacters);
    EXPECT_EQ(pane->text_changes, 1);
    EXPECT_EQ(document->last_edit_count, 1);
    // Both flags must be down again when the key has been handled. A during_action left up would
    // make the next change skip its post-processing, as the test with setDuring_action(true)
    // further down shows.
    EXPECT_FALSE(controller->during_action());
    EXPECT_FALSE(controller->text_processing());
}

// A letter typed in a long note of plain lines repaints its own line (and
// the spacing above it), not the lines around it that the steps after the
// key look at but leave as they were.
TEST_F(EditorWindowTest, ATypedLetterRepaintsItsLineNotTheLinesAroundIt) {
    QString text;
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("plain line %1 of the note\n").arg(i);
    load(plat::AttributedString(text, body_attributes()));
    // Where lines 8 to 12 start; typing in line 10 moves none of them.
    std::map<int, plat::Index> line_start;
    // The space after the number keeps the search exact: without it, a search for a one-digit line
    // could also match a longer number that starts with the same digit.
    for (int n = 8; n <= 12; ++n)
        line_start[n] = view().string().indexOf(QStringLiteral("line %1 ").arg(n));
    // The index found is that of the word "line", so four characters on is the spot right behind
    // it, and the typed x gives "linex 10 ".
    view().setSelectedRange({line_start[10] + 4, 0});
    // Work still queued by the load and the new selection runs now, so that its repaints are over
    // before the recorder is installed.
    plat::MainQueue::shared().pump();
    auto* host = static_cast<plat::WindowHost*>(plat::host_widget(*window));
    ASSERT_TRUE(host);
    show_and_settle(*host, *window);

    PaintRecorder recorder;
    host->canvas()->installEventFilter(&recorder);
    type(QStringLiteral("x"));
    // Draws what the key left dirty at once, so the recorded region is complete before the filter
    // comes off.
    window->displayIfNeeded();
    host->canvas()->removeEventFilter(&recorder);
    ASSERT_TRUE(view().string().contains(QStringLiteral("linex 10 ")));

    // Takes the used rectangle of a line from the text container's coordinates through the view's
    // to the window's, where the recorded region lives. The inset of one unit at top and bottom
    // keeps a shared edge or a rounded coordinate from counting as a repaint of the neighbouring
    // line.
    const auto in_window = [&](int n) {
        plat::Rect rect = view().layoutManager()->lineFragmentUsedRectForGlyphAtIndex(line_start[n]);
        const plat::Point origin = view().textContainerOrigin();
        rect = rect.offset(origin.x, origin.y);
        const plat::Rect r = view().convertRect_toView(rect, nullptr).inset(0, 1);
        return QRect(int(r.x()), int(r.y()), int(r.width()), int(r.height()));
    };
    // An empty region would satisfy all the checks on the neighbouring lines, so the test stops
    // here if nothing was painted.
    ASSERT_FALSE(recorder.painted.isEmpty()) << "the typed letter was not repainted";
    EXPECT_TRUE(recorder.painted.intersects(in_window(10))) << "the typed line was not repainted";
    for (const int n : {8, 9, 11, 12})
        EXPECT_FALSE(recorder.painted.intersects(in_window(n))) << "line " << n << " was repainted";
}

TEST_F(EditorWindowTest, SkippedMarkdownPassesCountTheSuppressionDown) {
    // Each typed character uses up one of the two skips, so "ab" brings the counter to 0. The "c"
    // that follows must leave it at 0 and not take it below.
    controller->setAvoid_markdown_parsing(2);
    type(QStringLiteral("ab"));
    EXPECT_EQ(controller->avoid_markdown_parsing(), 0);
    type(QStringLiteral("c"));
    EXPECT_EQ(controller->avoid_markdown_parsing(), 0);
    EXPECT_EQ(view().string(), QStringLiteral("abc"));
    // The list, line and restyling steps still ran for every character.
    EXPECT_EQ(document->last_edit_count, 3);
}

TEST_F(EditorWindowTest, ReturnInsideANumberedListRenumbersTheRestAsOneUndoStep) {
    type(QStringLiteral("1. one"));
    press_return();
    type(QStringLiteral("two"));
    press_return();
    type(QStringLiteral("three"));
    const auto storage = view().textStorage();
    ASSERT_EQ(list_numbers(*storage), (QList<std::int64_t>{1, 2, 3}));
    const QString before = view().string();

    // The caret at the end of the first item.
    view().setSelectedRange({QStringView(before).indexOf(u'\n'), 0});
    // The new item takes number 2 and the former 2 and 3 move to 3 and 4. Four items are parted by
    // three line breaks, which is the count checked below.
    press_return();
    EXPECT_EQ(list_numbers(*storage), (QList<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(view().string().count(u'\n'), 3);

    // A single undo has to take back the line break and the renumbering together. If they were
    // separate steps, either the text or the numbers would still differ from the state before
    // Return.
    undo();
    EXPECT_EQ(view().string(), before);
    EXPECT_EQ(list_numbers(*storage), (QList<std::int64_t>{1, 2, 3}));
}

// Lists and quotes typed a key at a time through the window, Return for
// each line end, then every step undone: the note is empty again, with no
// list symbol left behind.
TEST_F(EditorWindowTest, UndoingAllTypingOfListsAndQuotesEmptiesTheNote) {
    // Each entry covers another mix: nesting, an empty line between items, repeated "1." markers,
    // an empty quote line, inline styles and a list followed by a quote. In the numbered entry
    // Return has already started the next item, so the "1. " is typed into a line that carries a
    // number.
    const char* const documents[] = {
        "- one\n- two\n  - nested",
        "* a\n\n* b",
        "1. a\n1. b\n1. c",
        "> a\n>\n> b",
        "- **bold** item\n- *it* two",
        "text\n- one\n- two\n\n> quote",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        // Resets what the previous document may have left: the text, the typing attributes and the
        // undo stack. The stack is emptied last, so that clearing the text cannot remain as a step
        // to undo.
        view().setString(QString());
        view().setTypingAttributes(body_attributes());
        const auto undo_manager = view().undoManager();
        undo_manager->removeAllActions();
        const QStringList lines = QString::fromUtf8(document).split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                press_return();
            type(lines[i]);
        }
        ASSERT_FALSE(view().string().isEmpty());
        // The limit of 1000 ends the loop even if undoing kept producing new steps; the text
        // comparison below then reports the failure in place of a hang.
        for (int steps = 0; undo_manager->canUndo() && steps < 1000; ++steps)
            undo();
        EXPECT_EQ(view().string(), QString());
    }
}

TEST_F(EditorWindowTest, ChangeFromInsideTheFrameworksOwnWorkIsNotPostProcessed) {
    type(QStringLiteral("x"));
    const int edits = document->last_edit_count;
    // With the flag up, the insertion counts as the framework's own work. The text "# y" would
    // otherwise be a candidate for heading markup, and the document's edit count would rise.
    controller->setDuring_action(true);
    view().insertText(QStringLiteral("# y"));
    controller->setDuring_action(false);
    // Runs deferred work before the counts are read, so post-processing that was merely postponed
    // would show up as well.
    plat::MainQueue::shared().pump();
    EXPECT_EQ(document->last_edit_count, edits);
    EXPECT_EQ(pane->text_changes, 2); // the pane still hears of it
}

// MARK: Readable width

TEST_F(EditorWindowTest, TextKeepsAReadableWidthCentredInTheView) {
    struct Case {
        double width, inset, text_width;
    };
    // Twice the inset plus the text width gives the view's width: 1000 leaves 380 outside a text
    // of 620, so 190 on each side. At 700 the inset is 50 and the text 600, at 200 they are 40 and
    // 120, and at 100 the inset is gone. A view of width 0 still gets a container of width 1.
    const Case cases[] = {{1000, 190, 620}, {700, 50, 600}, {200, 40, 120}, {100, 0, 100}, {0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        view().setFrameSize({c.width, 400});
        EXPECT_DOUBLE_EQ(view().textContainerInset().width, c.inset);
        EXPECT_DOUBLE_EQ(view().textContainerInset().height, 20);
        EXPECT_DOUBLE_EQ(view().textContainer()->size().width, c.text_width);
    }
}

TEST_F(EditorWindowTest, ForcedAppearanceWinsUntilLifted) {
    // Forcing the light appearance counts as forced too: whether an appearance is forced and which
    // one it is are two separate answers.
    controller->content_force_dark_mode(false);
    EXPECT_TRUE(controller->content_is_forced_dark_mode());
    EXPECT_FALSE(view().klp_dark_mode());
    controller->content_force_dark_mode(true);
    EXPECT_TRUE(view().klp_dark_mode());
    controller->content_unforce_dark_mode();
    EXPECT_FALSE(controller->content_is_forced_dark_mode());
}

// MARK: Checkbox rows

TEST_F(EditorWindowTest, ClickOnACheckboxTogglesItFadesTheRowAndUndoRestoresIt) {
    type(QStringLiteral("- task"));
    press_return();
    type(QStringLiteral("next"));
    const auto storage = view().textStorage();
    // The typed "- " has become a checkbox attachment, which takes up the single character at
    // index 0. The pointer is kept through the whole test, so the later checks show that click and
    // undo change this very object and do not put another in its place.
    const auto box =
        storage->attribute(plat::AttributeKey::Attachment, 0).to_object_as<KLPCheckboxTextAttachment>();
    ASSERT_TRUE(box);
    ASSERT_FALSE(box->check_status());
    // Index of the break that ends the checked row. It belongs to that row and fades with it,
    // while two characters further on lies in the next row.
    const plat::Index first_line_end = view().string().indexOf(u'\n');

    click_character(0);
    EXPECT_TRUE(box->check_status());
    EXPECT_EQ(view().undoManager()->undoActionName(), QStringLiteral("Checked"));
    // The whole row through its line break fades; the next row does not.
    const auto faded = faded_at(view(), 2);
    ASSERT_TRUE(faded);
    EXPECT_DOUBLE_EQ(faded->alpha(), 0.45);
    EXPECT_TRUE(faded_at(view(), first_line_end));
    EXPECT_FALSE(faded_at(view(), first_line_end + 2));
    // Only the drawing changed: the text does not carry the colour.
    EXPECT_TRUE(storage->attribute(plat::AttributeKey::ForegroundColor, 2).is_null() ||
                plat::color_of(storage->attribute(plat::AttributeKey::ForegroundColor, 2))->alpha() == 1);
    EXPECT_TRUE(document->calls.contains(QStringLiteral("doc_updated_content()")));

    // Undo has to restore the state of the attachment and also lift the fade, which is kept
    // outside the text and so does not come back with the characters.
    undo();
    EXPECT_FALSE(box->check_status());
    EXPECT_FALSE(faded_at(view(), 2));

    // A double click neither toggles nor is swallowed.
    click_character(0, 2);
    EXPECT_FALSE(box->check_status());
}

TEST_F(EditorWindowTest, OnlyRowsThatStartWithACheckedBoxFade) {
    const auto checked = [] {
        // Each call makes a box of its own, so the two rows do not share one attachment and its
        // state.
        auto box = std::make_shared<KLPCheckboxTextAttachment>();
        box->setCheck_status(true);
        return plat::AttributedString::attributedStringWithAttachment(box);
    };
    const plat::ValueMap body = body_attributes();
    // The characters fall as follows: tab and two spaces at 0 to 2, the first box at 3, "words" at
    // 4 to 8 and its line break at 9. The second row has "text " at 10 to 14, its box at 15 and "
    // after" from 16. White space before the box still leaves the first row starting with it.
    plat::MutableAttributedString text(QStringLiteral("\t  "), body);
    text.appendAttributedString(checked());
    text.appendAttributedString(plat::AttributedString(QStringLiteral("words\ntext "), body));
    text.appendAttributedString(checked());
    text.appendAttributedString(plat::AttributedString(QStringLiteral(" after\n"), body));
    load(text);

    EXPECT_TRUE(faded_at(view(), 0));   // the leading tab
    EXPECT_TRUE(faded_at(view(), 9));   // the line break
    EXPECT_FALSE(faded_at(view(), 10)); // a box after other text
    EXPECT_FALSE(faded_at(view(), 16));
}

TEST_F(EditorWindowTest, RowColourFallsBackToTheSecondaryLabelColour) {
    // Without a foreground colour in the original typing attributes there is no text colour to
    // derive the row's colour from, which brings out the fallback.
    plat::ValueMap plain = body_attributes();
    plain.remove(plat::AttributeKey::ForegroundColor);
    view().setOriginal_typing_attributes(plain);
    EXPECT_EQ(controller->checked_row_color(), plat::Color::system(plat::SystemColor::SecondaryLabel));
}

// MARK: The question before a sticky note is replaced

namespace {

// Answers the question as told, and meanwhile tries to type into the note.
class AskingDocumentController : public RecordingDocumentController {
public:
    // Held weakly, so this controller does not keep the editor's text view alive. The test must
    // set it before the question is asked, because the pointer is used below without a check.
    std::weak_ptr<KLPTextView> view;
    QString text_while_asking;
    // Starts as true, the failing value, so the test cannot pass unless the question was really
    // asked and the change refused during it.
    bool nested_change_allowed = true;
    int questions = 0;

    // Keeps a copy of the text first, then tries to edit in two ways: by asking whether a change
    // is allowed and by inserting directly. Both happen while the first edit still waits for its
    // answer. The alert then goes on to the base class, which supplies the response.
    int doc_present_alert_modal(const std::shared_ptr<plat::Alert>& alert) override {
        ++questions;
        const auto text_view = view.lock();
        text_while_asking = text_view->string();
        nested_change_allowed = text_view->shouldChangeTextInRange({0, 0}, QStringLiteral("z"));
        text_view->insertText(QStringLiteral("z"), {0, 0});
        return RecordingDocumentController::doc_present_alert_modal(alert);
    }
};

} // namespace

TEST_F(EditorWindowTest, StickyNoteQuestionComesFirstAndHoldsOtherEditsBack) {
    auto asking = std::make_shared<AskingDocumentController>();
    asking->view = controller->my_textview();
    // The fixture's pointer and the controller's proxy must name the same object, so that what the
    // editor reports and what the test reads stay together.
    document = asking;
    controller->setDocument_controller_proxy(asking);

    // Both answers run on a freshly loaded note, and the count of questions is reset for each, so
    // the second round owes nothing to the first.
    for (const int answer : {KLPAlertContinueResponse, 0}) {
        SCOPED_TRACE(answer);
        auto note = std::make_shared<KLPNoteTextAttachment>();
        note->setNote_text(plat::AttributedString(QStringLiteral("remember"), body_attributes()));
        plat::MutableAttributedString text(QStringLiteral("a"), body_attributes());
        text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(note));
        text.appendAttributedString(plat::AttributedString(QStringLiteral("b"), body_attributes()));
        load(text);
        const QString before = view().string();
        asking->alert_response = answer;
        asking->questions = 0;

        // Selects the sticky note, the one character between "a" and "b". Continuing gives "axb"
        // and declining leaves the old text; a "z" in either result would mean that the nested
        // insertion got through.
        view().setSelectedRange({1, 1});
        type(QStringLiteral("x"));
        EXPECT_EQ(asking->questions, 1);
        // The copy taken during the question equals the old text, which shows that nothing was
        // replaced before the answer.
        EXPECT_EQ(asking->text_while_asking, before);
        EXPECT_FALSE(asking->nested_change_allowed);
        if (answer == KLPAlertContinueResponse)
            EXPECT_EQ(view().string(), QStringLiteral("axb"));
        else
            EXPECT_EQ(view().string(), before);
        // The flag has to come down on both paths, after a refusal just as after a replacement.
        EXPECT_FALSE(controller->is_asking_before_change());
    }
}

// MARK: Files of attachments

TEST(EditorAttachmentFiles, NamesFromTheNoteStayInsideTheFolder) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // The folder does not exist yet, so writing has to create it. It lies two levels deep on
    // purpose: joined as it stands, "../../x" would end up at x in the scratch folder, which is
    // one of the places looked at below.
    const QString folder = QDir(scratch.path()).filePath(QStringLiteral("note/files"));
    // The names cover climbing out, an absolute path, climbing out after a harmless start, a name
    // that is nothing but "..", and an ordinary one. Even ".." must yield a file inside the
    // folder, since an empty path fails the test.
    const char* names[] = {"../../x", "/etc/passwd", "a/../../b", "..", "plain.txt"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const auto wrapper = plat::FileWrapper::regular_file("contents", QString::fromUtf8(name));
        const QString path = KLPContentViewController::write_attachment_contents(*wrapper, folder);
        ASSERT_FALSE(path.isEmpty());
        // Canonical paths have links and ".." steps resolved, so the comparison is between real
        // folders and not between spellings.
        EXPECT_EQ(QFileInfo(path).absoluteDir().canonicalPath(), QDir(folder).canonicalPath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("contents"));
    }
    // Nothing was written next to the folder or above it.
    EXPECT_FALSE(QFileInfo::exists(QDir(scratch.path()).filePath(QStringLiteral("x"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(scratch.path()).filePath(QStringLiteral("note/x"))));
}

TEST_F(EditorWindowTest, FileAttachmentContentsLandInTheNotesOwnFolder) {
    auto attachment = std::make_shared<KLPFileTextAttachment>(
        plat::FileWrapper::regular_file("data", QStringLiteral("../../x")));
    const QUrl url = controller->textView_URLForContentsOfTextAttachment(view(), *attachment, 0);
    ASSERT_TRUE(url.isLocalFile());
    EXPECT_EQ(QFileInfo(url.toLocalFile()).absoluteDir().canonicalPath(),
              QDir(controller->attachment_contents_folder()).canonicalPath());
    // Of "../../x" the last part survives as the file name; the steps upwards are dropped, not
    // followed.
    EXPECT_EQ(QFileInfo(url.toLocalFile()).fileName(), QStringLiteral("x"));
}

// MARK: Commands

TEST_F(EditorWindowTest, CommandsAreEnabledByTheirKindAndTheFocus) {
    // Fills the shared set of actions before item_for looks them up by number.
    KLPActions::shared().InitializeActions();
    // All items carry the same selector, so validation can tell commands apart solely by the
    // action in the represented object. The item called unknown below has none and must come out
    // disabled.
    const auto item_for = [](unsigned type) {
        auto item =
            std::make_shared<plat::MenuItem>(QStringLiteral("command"), QStringLiteral("klp_action:"));
        item->setRepresentedObject(KLPActions::shared().get_action(KLPActionType{type}));
        return item;
    };
    const auto copy_markdown = item_for(2500);
    const auto bold = item_for(20);
    const auto heading = item_for(10);
    type(QStringLiteral("words"));
    view().setSelectedRange({5, 0});
    EXPECT_FALSE(controller->validateUserInterfaceItem(*copy_markdown)); // nothing selected
    view().setSelectedRange({0, 5});
    EXPECT_TRUE(controller->validateUserInterfaceItem(*copy_markdown));
    EXPECT_TRUE(controller->validateUserInterfaceItem(*heading));

    // Takes the focus away while the five characters stay selected, so what changes now is due to
    // the focus. Copying Markdown and the heading command are refused, whereas bold remains
    // enabled.
    window->makeFirstResponder(nullptr);
    EXPECT_FALSE(controller->validateUserInterfaceItem(*copy_markdown));
    EXPECT_FALSE(controller->validateUserInterfaceItem(*heading));
    EXPECT_TRUE(controller->validateUserInterfaceItem(*bold));
    plat::MenuItem unknown(QStringLiteral("none"), QStringLiteral("klp_action:"));
    EXPECT_FALSE(controller->validateUserInterfaceItem(unknown));
}

TEST_F(EditorWindowTest, OnlyTheLinkDetectionSettingChangesDetection) {
    // Starts from 0 so that any change to the detection types stands out, including one made by a
    // setting that should have no effect.
    view().setEnabledTextCheckingTypes(0);
    plat::NotificationCenter::shared().post(QStringLiteral("settings_changed"),
                                            plat::Value(QStringLiteral("pref_other")));
    plat::MainQueue::shared().pump();
    EXPECT_EQ(view().enabledTextCheckingTypes(), 0u);
    plat::NotificationCenter::shared().post(QStringLiteral("settings_changed"),
                                            plat::Value(QStringLiteral("pref_auto_detect_links")));
    EXPECT_EQ(view().enabledTextCheckingTypes(), 0u); // on the next turn of the main queue
    plat::MainQueue::shared().pump();
    EXPECT_EQ(view().enabledTextCheckingTypes(), 7039u);
}

TEST_F(EditorWindowTest, StatisticsPopoverShowsOnceAtATime) {
    type(QStringLiteral("two words"));
    controller->content_document_stats(nullptr);
    ASSERT_TRUE(controller->is_showing_document_stats());
    // Taken with the popover already open. Equal lists after the second call mean that it neither
    // opened another child window nor closed the first.
    const auto children = window->childWindows();
    controller->content_document_stats(nullptr);
    EXPECT_EQ(window->childWindows(), children);
}

// MARK: Attach File

TEST_F(EditorWindowTest, AttachedFilesGoInAtTheRememberedSelection) {
    QTemporaryDir scratch;
    QStringList paths;
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
        QFile file(QDir(scratch.path()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("text");
        paths << file.fileName();
    }
    // Answers the panel without showing it: checks the prompt, fills in the paths and reports OK.
    // The handler is shared by all panels and refers to the local list of paths, so it has to be
    // cleared before this test returns.
    plat::SavePanel::setModalHandler([&](plat::SavePanel& panel) {
        EXPECT_EQ(panel.prompt(), QStringLiteral("Attach File"));
        panel.setPaths(paths);
        return plat::ModalResponse::OK;
    });
    type(QStringLiteral("ab cd"));
    const int edits = document->last_edit_count;
    // Selects the space in "ab cd". Three attachments replace it, so the length goes from 5 to 5 -
    // 1 + 3 = 7, with "cd" now starting at index 5.
    view().setSelectedRange({2, 1});
    controller->content_attach_panel_file(nullptr);
    plat::MainQueue::shared().pump();
    plat::SavePanel::setModalHandler({});

    const QString text = view().string();
    ASSERT_EQ(text.size(), 7);
    EXPECT_EQ(text.mid(0, 2), QStringLiteral("ab"));
    // An attachment occupies one object replacement character, U+FFFC, so three files give three
    // of them in a row.
    EXPECT_EQ(text.mid(2, 3), QString(3, QChar(0xFFFC)));
    EXPECT_EQ(text.mid(5), QStringLiteral("cd"));
    for (plat::Index i = 2; i < 5; ++i)
        EXPECT_TRUE(view()
                        .textStorage()
                        ->attribute(plat::AttributeKey::Attachment, i)
                        .to_object_as<KLPFileTextAttachment>());
    EXPECT_GT(document->last_edit_count, edits); // the note counts as changed
}

TEST_F(EditorWindowTest, CancelledAttachFileChangesNothing) {
    plat::SavePanel::setModalHandler([](plat::SavePanel&) { return plat::ModalResponse::Cancel; });
    type(QStringLiteral("ab"));
    controller->content_attach_panel_file(nullptr);
    plat::MainQueue::shared().pump();
    plat::SavePanel::setModalHandler({});
    EXPECT_EQ(view().string(), QStringLiteral("ab"));
}

// MARK: Tags under the pointer

TEST_F(EditorWindowTest, ClickOnATagTellsThePaneUnlessTheCaretIsInItOrOptionIsDown) {
    plat::ValueMap tagged = body_attributes();
    // The tag's name is stored without the number sign, and it is this name that the pane
    // receives, not the text clicked on.
    tagged.insert(QStringLiteral("custom_tag"),
                  plat::Value(plat::ValueMap{{QStringLiteral("name"), QStringLiteral("work")}}));
    plat::MutableAttributedString text(QStringLiteral("x "), body_attributes());
    text.appendAttributedString(plat::AttributedString(QStringLiteral("#work"), tagged));
    text.appendAttributedString(plat::AttributedString(QStringLiteral(" y"), body_attributes()));
    load(text);

    view().setSelectedRange({0, 0});
    click_character(3);
    EXPECT_EQ(pane->clicked_tags, QStringList{QStringLiteral("work")});

    // The tag covers indexes 2 to 6, so a caret at 7 stands right behind its last letter and still
    // counts as being in it.
    view().setSelectedRange({7, 0}); // the caret at the tag's end
    click_character(3);
    const plat::Rect rect = character_rect(3);
    view().setSelectedRange({0, 0});
    click_at(rect.center(), 1, plat::Option);
    // Still the one entry from the first click: neither the click with the caret at the tag nor
    // the one with Option added another.
    EXPECT_EQ(pane->clicked_tags.size(), 1);
}

// MARK: Scrolling

TEST_F(EditorWindowTest, ScrollingReportsTheVisibleTextUnlessMovingToAHeading) {
    QString lines;
    for (int i = 0; i < 200; ++i)
        lines += QStringLiteral("line %1\n").arg(i);
    load(plat::AttributedString(lines, body_attributes()));
    // Counts the recorded calls by name, with the opening bracket as part of the prefix, so a call
    // whose name merely begins the same way is not counted.
    const auto scrolled = [&] {
        int count = 0;
        for (const QString& call : document->calls)
            count += call.startsWith(QStringLiteral("doc_text_scroll_visible_text_range(")) ? 1 : 0;
        return count;
    };
    const auto clip = controller->my_scrollview()->sharedContentView();
    clip->scrollToPoint({0, 600});
    ASSERT_EQ(scrolled(), 1);
    // The first number in the call is where the visible text starts; after scrolling down 600 it
    // can no longer be 0.
    EXPECT_FALSE(document->calls.last().startsWith(QStringLiteral("doc_text_scroll_visible_text_range(0,")));

    // While the flag is up, a scroll that really moves the text must stay unreported, so the count
    // remains 1.
    controller->setIs_scrolling_to_heading(true);
    clip->scrollToPoint({0, 1200});
    EXPECT_EQ(scrolled(), 1);
}

// A long note with a code block and a file attachment, scrolled by the
// wheel and by Returns typed at its end: each scroll moves the pixels shown
// and paints what came into view, and the window then shows what a whole
// repaint draws.
TEST_F(EditorWindowTest, ScrollingShowsWhatAWholeRepaintShows) {
    auto* host = static_cast<plat::WindowHost*>(plat::host_widget(*window));
    ASSERT_TRUE(host);
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        // Screen grabs on an X display shared by tests running side by side:
        // the window stands apart from theirs, on top.
        window->setFrameOrigin({1300, 500});
        host->raise();
    }
    plat::MutableAttributedString text;
    for (int i = 0; i < 120; ++i) {
        if (i == 14)
            text.appendAttributedString(plat::AttributedString(
                QStringLiteral("\tint answer = 42;\n\treturn answer;\n"),
                KLPCodeBlockHelper::util_code_block_line_attributes(body_attributes())));
        if (i == 18) {
            text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(
                std::make_shared<KLPFileTextAttachment>(
                    plat::FileWrapper::regular_file("data", QStringLiteral("report.pdf")))));
            text.appendAttributedString(plat::AttributedString(QStringLiteral("\n"), body_attributes()));
        }
        text.appendAttributedString(
            plat::AttributedString(QStringLiteral("plain line %1 of the note\n").arg(i), body_attributes()));
    }
    load(text);
    show_and_settle(*host, *window);

    QWidget* canvas = host->canvas();
    // Grabs the pixels from the screen instead of rendering the canvas, because rendering would
    // draw everything afresh and hide what a partial repaint had missed. The position is mapped to
    // the top-level window, whose handle is the one being grabbed.
    const auto shown = [&] {
        const QPoint at = canvas->mapTo(canvas->window(), QPoint(0, 0));
        return canvas->screen()
            ->grabWindow(canvas->window()->winId(), at.x(), at.y(), canvas->width(), canvas->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    PaintRecorder recorder;
    canvas->installEventFilter(&recorder);
    // The order matters: first the pending areas alone are drawn and grabbed, then everything is
    // drawn and grabbed again. A pixel that differs was out of date after the partial drawing.
    // With the whole repaint first, the two images would agree whatever the scroll had left
    // behind.
    const auto expect_same_as_whole_repaint = [&](const char* step) {
        plat::MainQueue::shared().pump();
        window->displayIfNeeded();
        const QImage partial = shown();
        window->display();
        const QImage whole = shown();
        // The loops run over the size of the whole image and read both, so the sizes have to match
        // before any pixel is compared.
        ASSERT_EQ(partial.size(), whole.size()) << step;
        int differing = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x)
                differing += partial.pixel(x, y) != whole.pixel(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0) << step << ": pixels left stale";
    };
    // Sends the wheel event straight to the canvas and returns once it is handled, so the new
    // scroll position can be read right away. The point lies at 60 percent of the width and half
    // the height, well inside the canvas.
    const auto wheel = [&](QPoint pixels) {
        const QPointF at(canvas->width() * 0.6, canvas->height() / 2.0);
        QWheelEvent event(at, canvas->mapToGlobal(at), pixels, pixels, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(canvas, &event);
    };
    const plat::ClipView& clip = controller->my_scrollview()->contentView();
    // A negative delta scrolls down: -120 raises the clip's y by 120. The five steps lead to
    // offsets of 120, 127, 247, 234 and 274 from the start, with both directions and small odd
    // distances among them.
    const std::pair<const char*, int> steps[] = {
        {"a notch down", -120}, {"down 7", -7}, {"a notch down again", -120}, {"up 13", 13}, {"down 40", -40},
    };
    for (const auto& [name, delta] : steps) {
        const double before = clip.bounds().y();
        wheel({0, delta});
        ASSERT_DOUBLE_EQ(clip.bounds().y() - before, -delta) << name;
        plat::MainQueue::shared().pump();
        // The preceding comparison ended with a whole repaint, which the recorder saw too. Without
        // this reset that area would be counted against the present step.
        recorder.painted = QRegion();
        window->displayIfNeeded();
        const auto& scroll = *controller->my_scrollview();
        const plat::Rect r = scroll.convertRect_toView(scroll.bounds(), nullptr);
        // The part of the canvas that the scroll view covers; paints elsewhere in the window do
        // not count towards the limit.
        const QRect page = canvas->rect() & QRect(int(r.x()), int(r.y()), int(r.width()), int(r.height()));
        long area = 0;
        // The rectangles of a region do not overlap, so adding up their areas counts each pixel
        // once.
        for (const QRect& r : recorder.painted& page)
            area += long(r.width()) * r.height();
        EXPECT_LT(area, long(page.width()) * page.height() / 2) << name << ": the page was repainted";
        expect_same_as_whole_repaint(name);
    }
    view().setSelectedRange({view().string().size(), 0});
    expect_same_as_whole_repaint("at the end");
    for (int i = 0; i < 4; ++i) {
        press_return();
        type(QStringLiteral("x"));
        expect_same_as_whole_repaint("Return and a letter at the end");
    }
    canvas->removeEventFilter(&recorder);
}

// MARK: Attachments under the pointer

TEST_F(EditorWindowTest, DoubleClickOnAFileAttachmentSelectsItAndKeepsItForThePreview) {
    auto attachment = std::make_shared<KLPFileTextAttachment>(
        plat::FileWrapper::regular_file("data", QStringLiteral("report.pdf")));
    plat::MutableAttributedString text(QStringLiteral("see "), body_attributes());
    text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(attachment));
    text.appendAttributedString(plat::AttributedString(QStringLiteral(" end"), body_attributes()));
    load(text);
    // A copy, not a reference, of the shared hooks. The next line changes them for the whole
    // process, and the copy is put back at the end so that later tests find them as they were.
    const auto hooks = KLPDocumentInterfaceHooks::shared();
    KLPDocumentInterfaceHooks::shared().toggle_preview_panel = QVRTextViewPreview::toggle_for_text_view;
    // "see " takes up indexes 0 to 3, so the attachment is the character at 4 and the selection
    // expected is that single character.
    click_character(4, 2);
    EXPECT_EQ(view().selectedRange(), Range(4, 1));
    EXPECT_EQ(std::dynamic_pointer_cast<KLPFileTextAttachment>(controller->double_clicked_attachment()),
              attachment);

    // The preview panel opens on it, the editor's text view answering for
    // the file; a second double-click closes it.
    QVRPreviewPanel& panel = QVRPreviewPanel::shared();
    EXPECT_TRUE(panel.is_visible());
    EXPECT_EQ(QVRTextViewPreview::shown_text_view(), controller->my_textview());
    ASSERT_EQ(panel.items().size(), 1u);
    const QUrl shown = panel.items().front();
    // The attachment exists in memory, but the panel needs a file, so the contents must have been
    // written out under the attachment's own name.
    ASSERT_TRUE(shown.isLocalFile());
    EXPECT_EQ(QFileInfo(shown.toLocalFile()).fileName(), QStringLiteral("report.pdf"));
    QFile file(shown.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("data"));
    click_character(4, 2);
    EXPECT_FALSE(panel.is_visible());
    EXPECT_FALSE(QVRTextViewPreview::shown_text_view());
    KLPDocumentInterfaceHooks::shared() = hooks;
}

TEST_F(EditorWindowTest, StickyNoteOpensInAPopoverAndSavingRunsTheEditingRoad) {
    auto note = std::make_shared<KLPNoteTextAttachment>();
    plat::MutableAttributedString text(QStringLiteral("a"), body_attributes());
    text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(note));
    load(text);
    // Loading may itself have been reported to the pane, so the count is taken here and the save
    // is measured from it.
    const int changes = pane->text_changes;

    // A click on a note never edited opens its popover with an empty text.
    click_character(1, 1);
    const auto popover = controller->my_popover_note();
    ASSERT_TRUE(popover && popover->isShown());
    const auto editor = std::dynamic_pointer_cast<KLPNoteViewController>(popover->contentViewController());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->note_attachment, note);
    ASSERT_TRUE(editor->popover_text_view());
    EXPECT_EQ(editor->popover_text_view()->string(), QString());

    // Changes the popover's own text view; the attachment receives the text when the save button
    // is clicked.
    editor->popover_text_view()->setString(QStringLiteral("later"));
    editor->save_button()->performClick();
    // The note was created without a text, so a value here comes from the save. It is checked
    // before the next line looks into it.
    ASSERT_TRUE(note->note_text());
    EXPECT_EQ(note->note_text()->string(), QStringLiteral("later"));
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(pane->text_changes, changes + 1); // the pane saves the note
    EXPECT_EQ(view().string(), QStringLiteral("a\uFFFC")) << "the note's text stays out of the note's own";
}
TEST_F(EditorWindowTest, CodeIsLaidOutInAMonospacedFont) {
    // A code block typed with its fence, and inline code typed between
    // backquotes on a plain line: narrow and wide letters take the same
    // room, as laid out in the window.
    type(QStringLiteral("```"));
    type(QStringLiteral("iiii WWWW"));
    press_return();
    press_return();
    type(QStringLiteral("text `iiWW` end"));
    // Brings the layout up to date, since the widths below are read from the laid-out characters.
    window->layoutIfNeeded();
    const QString text = view().string();
    // Both texts must be found, or the searches below would give -1 as an index. The second also
    // shows that the backquotes were consumed as markup and are no longer in the text.
    ASSERT_TRUE(text.contains(QStringLiteral("iiii WWWW"))) << text.toStdString();
    ASSERT_TRUE(text.contains(QStringLiteral("text iiWW end"))) << text.toStdString();

    // Returns the laid-out width of each character in the range. Comparing them all with the first
    // is enough: in a proportional font an i and a W would differ by far more than the 0.01
    // allowed.
    const auto widths = [&](plat::Index from, plat::Index length) {
        QList<double> widths;
        for (plat::Index i = from; i < from + length; ++i)
            widths << character_rect(i).width();
        return widths;
    };
    const plat::Index block = text.indexOf(QStringLiteral("iiii WWWW"));
    const QList<double> block_widths = widths(block, 9);
    for (double width : block_widths)
        EXPECT_NEAR(width, block_widths.front(), 0.01) << "code block";
    // The code block cannot match here, as a space parts its i's from its W's; the first hit is
    // therefore the inline code.
    const plat::Index word = text.indexOf(QStringLiteral("iiWW"));
    const QList<double> word_widths = widths(word, 4);
    for (double width : word_widths)
        EXPECT_NEAR(width, word_widths.front(), 0.01) << "inline code";

    // A note saved while code took the body's face shows it monospaced.
    plat::MutableAttributedString saved(
        QStringLiteral("\tiiii WWWW"),
        KLPCodeBlockHelper::util_code_block_line_attributes(body_attributes()));
    load(saved);
    // Starts at index 1 to leave out the leading tab, whose width depends on the tab stops and not
    // on the font's letters.
    const QList<double> loaded_widths = widths(1, 9);
    for (double width : loaded_widths)
        EXPECT_NEAR(width, loaded_widths.front(), 0.01) << "loaded code block";
}
