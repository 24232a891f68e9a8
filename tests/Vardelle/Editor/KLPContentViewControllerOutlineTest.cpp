/*
 * Drives a real note window through the editor's outline and search features and checks the text,
 * the selection and the saved file. Most tests type a note, let the clock run until that typing is
 * saved, then hand heading objects found in the live text storage to the editor or the document
 * controller. Starting from a saved note matters, because the edited flag and a pending save can
 * then only come from the step under test. Work the editor puts on the main queue shows only after
 * the test pumps it.
 */
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TextView.h"
#include "Vardelle/Documents/KLPNotePackage.h"

#include "NoteWindowTestSupport.h"

namespace {

using namespace window_test;
using plat::Range;

class KLPContentViewControllerOutlineTest : public ClockedNoteWindowTest {
protected:
    // The headings of the editor's text as the heading code marked them, by name.
    std::shared_ptr<KLPOutlineObject> heading(const QString& name) const {
        // Stays null when no heading matches, so callers can test the result. The storage is read
        // afresh on each call, so asking again after a move finds the heading in the text as it
        // then stands.
        std::shared_ptr<KLPOutlineObject> found;
        const auto& storage = *view().textStorage();
        storage.enumerateAttribute(KLPAttributeKey::custom_heading, {0, storage.length()}, 0,
                                   [&](const plat::Value& value, Range, bool& stop) {
                                       auto object = std::dynamic_pointer_cast<KLPOutlineObject>(
                                           KLPObject::CreateObject(value));
                                       // A case-sensitive substring match, and the first hit in
                                       // text order wins. Headings in a test therefore need names
                                       // that don't contain one another.
                                       if (object && object->name().contains(name)) {
                                           found = object;
                                           stop = true;
                                       }
                                   });
        return found;
    }
    // A note typed as a user would: headings become headings as they are typed.
    void type_note(const QString& markdown) {
        open_note();
        type(markdown);
        // Without this wait the typing itself would still count as an unsaved edit, and the checks
        // on isDocumentEdited after a move would prove nothing.
        advance(2); // the pane's save of the typing
    }
};

// Typed as Markdown; the editor keeps the headings' text and drops the marks.
const QString kMarkdown = QStringLiteral("# A\nintro\n## B\nbee\n# C\nsea");
// Offsets used below: A starts at 0, B at 8 and C at 14, and the whole text is 19 characters with
// no line break at its end.
const QString kNote = QStringLiteral("A\nintro\nB\nbee\nC\nsea");

TEST_F(KLPContentViewControllerOutlineTest, SectionsRunToTheNextHeadingOfAnyLevel) {
    type_note(kMarkdown);
    ASSERT_EQ(text(), kNote);
    // Stops the test here if a heading is missing, since a null heading has a range of its own,
    // {0, 0}, and the checks below would mislead.
    ASSERT_TRUE(heading("A") && heading("B") && heading("C"));
    // "A\nintro\n" is 2 + 6 = 8 characters: a section includes the line break before the next
    // heading. B is a level lower than A and still ends A's section.
    EXPECT_EQ(editor().get_outline_range(heading("A")), (Range{0, 8})) << "up to the sub-heading";
    EXPECT_EQ(editor().get_outline_range(heading("B")), (Range{8, 6}));
    EXPECT_EQ(editor().get_outline_range(heading("C")), (Range{14, 5})) << "the last runs to the end";
    EXPECT_EQ(editor().get_outline_range(nullptr), (Range{0, 0}));
    // An object that no heading in the text carries yields the whole text, {0, 19}, unlike null,
    // which yields an empty range.
    auto missing = std::make_shared<KLPOutlineObject>();
    EXPECT_EQ(editor().get_outline_range(missing), (Range{0, qsizetype(kNote.size())})) << "not in the text";
}

TEST_F(KLPContentViewControllerOutlineTest, AMovedSectionIsSavedAndUndoesAsOneStep) {
    type_note(kMarkdown);
    ASSERT_EQ(saved_text(), kNote);

    // The outline's road: the document controller hands the move to the editor.
    pane->document()->document_controller()->doc_did_move_object(heading("A"), heading("C"));
    // The first argument moves behind the section of the second. C's section ends the text without
    // a line break, so one is added before A, and the text grows from 19 to 20 characters.
    const QString moved = QStringLiteral("B\nbee\nC\nsea\nA\nintro\n");
    EXPECT_EQ(text(), moved) << "the moved heading starts a line of its own";
    EXPECT_TRUE(pane->document()->isDocumentEdited());
    EXPECT_TRUE(pane->save_pending());
    advance(1.0);
    EXPECT_EQ(saved_text(), moved) << "the next save writes the move";
    EXPECT_FALSE(pane->document()->isDocumentEdited());

    // Moving up, behind the first section.
    pane->document()->document_controller()->doc_did_move_object(heading("A"), heading("B"));
    // In the moved text B's section is {0, 6}, so A lands at 6. Every section now ends in a line
    // break and none has to be added.
    EXPECT_EQ(text(), QStringLiteral("B\nbee\nA\nintro\nC\nsea\n"));

    // Each undo takes back one whole move, the newest first. The second must also remove the line
    // break that the first move added.
    view().undoManager()->undo();
    EXPECT_EQ(text(), moved);
    view().undoManager()->undo();
    EXPECT_EQ(text(), kNote) << "undo puts the text back exactly, without the added line breaks";
}

TEST_F(KLPContentViewControllerOutlineTest, MovingASectionOntoItselfChangesNothing) {
    type_note(kMarkdown);
    // B has text on both sides and A opens the note, so both a middle and a first section are
    // tried.
    editor().content_did_move_object(heading("B"), heading("B"));
    editor().content_did_move_object(heading("A"), heading("A"));
    EXPECT_EQ(text(), kNote);
    EXPECT_FALSE(pane->document()->isDocumentEdited());
}

TEST_F(KLPContentViewControllerOutlineTest, PickingAHeadingBringsItToTheTop) {
    QString long_note = QStringLiteral("# Top\n");
    // Enough lines to push the last heading out of view, so that reaching it requires a scroll.
    for (int i = 0; i < 80; ++i)
        long_note += QStringLiteral("line %1\n").arg(i);
    long_note += QStringLiteral("# Far");
    type_note(long_note);
    // Focus is taken from the text view first, so finding it there later shows that the pick gave
    // it back.
    window()->makeFirstResponder(nullptr);
    view().setSelectedRange({2, 0});

    editor().content_select_object(heading("Far"));
    EXPECT_EQ(view().selectedRange(), (Range{2, 0})) << "on the next turn of the main queue";
    // The pick is carried out here. Until the queue is pumped, the caret stays at 2, inside the
    // first heading.
    plat::MainQueue::shared().pump();
    const plat::Index far = text().lastIndexOf(QStringLiteral("Far"));
    EXPECT_EQ(view().selectedRange(), (Range{far, 0}));
    EXPECT_GT(editor().my_scrollview()->documentVisibleRect().y(), 0);
    EXPECT_EQ(window()->firstResponder(), &view());
    EXPECT_FALSE(editor().is_scrolling_to_heading());

    // The heading whose line holds the caret: no move, no scroll, focus only.
    const double scrolled = editor().my_scrollview()->documentVisibleRect().y();
    // The end of the heading's own line, which is also the end of the text. Had the pick moved the
    // caret, it would be at far, not far + 3.
    view().setSelectedRange({far + 3, 0});
    window()->makeFirstResponder(nullptr);
    editor().content_select_object(heading("Far"));
    plat::MainQueue::shared().pump();
    EXPECT_EQ(view().selectedRange(), (Range{far + 3, 0}));
    EXPECT_EQ(editor().my_scrollview()->documentVisibleRect().y(), scrolled);
    EXPECT_EQ(window()->firstResponder(), &view());

    // A heading that is not in the text changes nothing.
    window()->makeFirstResponder(nullptr);
    editor().content_select_object(std::make_shared<KLPOutlineObject>());
    plat::MainQueue::shared().pump();
    EXPECT_EQ(view().selectedRange(), (Range{far + 3, 0}));
    EXPECT_NE(window()->firstResponder(), &view());
}

TEST_F(KLPContentViewControllerOutlineTest, SearchMarksAreNeverSaved) {
    open_note("Word one\nsome WORD\nlast word");
    // Puts the caret away from the first match, so that finding it at 0 afterwards shows the
    // search moved it.
    view().setSelectedRange({4, 0});
    editor().activate_search(QStringLiteral("word"));
    const auto& storage = *view().textStorage();
    QList<Range> marked;
    storage.enumerateAttribute(KLPNotePackage::TemporarySearchAttribute, {0, storage.length()}, 0,
                               [&](const plat::Value& value, Range run, bool&) {
                                   // Stretches without the mark are skipped, leaving just the
                                   // marked runs to compare.
                                   if (!value.is_null())
                                       marked.append(run);
                               });
    // Matching ignores case: "Word" is at 0, "WORD" at 9 + 5 = 14 and "word" at 19 + 5 = 24.
    EXPECT_EQ(marked, (QList<Range>{{0, 4}, {14, 4}, {24, 4}}));
    EXPECT_EQ(view().selectedRange(), (Range{0, 0})) << "the caret goes to the first match";

    // Saved with the marks on: the file has the text without them.
    pane->document()->document_controller()->doc_updated_content();
    ASSERT_TRUE(pane->save_now());
    plat::Error error;
    // The file is read into a second document, because the open editor's storage still carries the
    // marks.
    auto reread = KLPDocument::initWithContentsOfURL(pane->document()->fileURL(), NoteType, &error);
    ASSERT_TRUE(reread);
    const auto& saved = *reread->document_controller()->doc_text_storage();
    // Index 0 lies inside the first match, so a mark that had been saved would show here.
    EXPECT_TRUE(saved.attribute(KLPNotePackage::TemporarySearchAttribute, 0).is_null());

    editor().activate_search(QString());
    EXPECT_TRUE(storage.attribute(KLPNotePackage::TemporarySearchAttribute, 0).is_null())
        << "an empty search only removes the marks";
}

} // namespace
