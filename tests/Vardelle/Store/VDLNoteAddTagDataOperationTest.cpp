/*
 * Checks how adding a tag by name changes a note's document file, its text and its labels. One
 * case covers the conversion of a name into tag text alone; the others create notes in the
 * fixture's store, run the operation on the test's queues and compare the saved file with the
 * stored labels. Where an editor has the note open, the document listed in the shared document
 * controller must agree with both. A case that lists a document there also takes it out again,
 * because the controller is shared.
 */
#include "Vardelle/Store/VDLNoteAddTagDataOperation.h"

#include "Platform/Documents/DocumentController.h"
#include "tests/Vardelle/Store/NoteFilesTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace vardelle_test;

class AddTagTest : public NoteFixture {
protected:
    // An empty result means success, so callers wrap the call in ASSERT_FALSE. start() only begins
    // the operation and drain() runs the work it queued, which is why the error is read last. The
    // list of zguids is set even when it is empty.
    std::optional<plat::Error> add_tag(const QStringList& zguids, const std::optional<QString>& name) {
        auto op = std::make_shared<VDLNoteAddTagDataOperation>();
        op->note_zguids = zguids;
        op->tag_name = name;
        op->start();
        queues->drain();
        EXPECT_TRUE(op->isFinished());
        return op->error();
    }
};

TEST(AddTagTextTest, NamesBecomeLowerCaseTagsTrimmedOfSpacesAndTabs) {
    // A row without a tag stands for a name that leaves nothing to add. "  Work\t " is trimmed to
    // "Work", lowered and given its "#", while "#Idea" keeps the one it has. Spaces inside a name
    // stay.
    const struct {
        std::optional<QString> name;
        std::optional<QString> tag;
    } rows[] = {
        {QStringLiteral("  Work\t "), QStringLiteral("#work")},
        {QStringLiteral("#Idea"), QStringLiteral("#idea")},
        {QStringLiteral("a b"), QStringLiteral("#a b")},
        {QStringLiteral("x\n"), QStringLiteral("#x\n")}, // line breaks are not trimmed
        {QStringLiteral(" \t "), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(VDLNoteAddTagDataOperation::tag_text(row.name), row.tag);
    }
}

TEST_F(AddTagTest, TheTagBecomesTheLastLineAndTheNotesLabel) {
    // The tag goes on a line of its own: a line break is added after "Hello", the one already
    // ending "Hello\n" is reused, and an empty text gets none in front.
    const struct {
        const char* text;
        const char* expected;
    } rows[] = {
        {"Hello", "Hello\n#work"},
        {"Hello\n", "Hello\n#work"},
        {"", "#work"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const QString zguid = create_note();
        write_tagged_text(zguid, QString::fromUtf8(row.text));
        ASSERT_FALSE(add_tag({zguid}, QStringLiteral("  Work ")));
        EXPECT_EQ(text_of(zguid), row.expected);
        EXPECT_TRUE(label_names(zguid).contains("work"));
    }
    // Each of the three rows made its own note, and all of them share a single "work" label.
    EXPECT_EQ(stored_label("work")->note_count(), 3);
    // What was saved is a tag of the document, not only its text.
    for (const auto& note : stored_label("work")->notes()) {
        auto document = open_document(note->zguid());
        ASSERT_TRUE(document);
        const auto& controller = document->document_controller();
        // The tag list is rebuilt from the text storage first, so the entry found below comes from
        // the text that was read back from the file.
        controller->rebuild_datasets(controller->doc_text_storage());
        const auto unique = controller->doc_unique_tags();
        ASSERT_EQ(unique.size(), 1);
        EXPECT_EQ(unique[0]->name(), "#work");
    }
}

TEST_F(AddTagTest, ADocumentThatHasTheTagIsNotSavedButGivesTheLabels) {
    const QString zguid = create_note();
    // "#Work" in the text and the name "work" are the same tag once lowered, so there is nothing
    // to append. The "#home" tag was not asked for, but its label follows from the text too.
    write_tagged_text(zguid, QStringLiteral("Text #Work and #home"));
    const QByteArray before = file_bytes(document_of(zguid));
    ASSERT_FALSE(add_tag({zguid}, QStringLiteral("work")));
    EXPECT_EQ(file_bytes(document_of(zguid)), before);
    EXPECT_TRUE(label_names(zguid).contains("work"));
    EXPECT_TRUE(label_names(zguid).contains("home"));
}

TEST_F(AddTagTest, NotesWithoutAFileAreSkippedAndEmptyNamesRefused) {
    const QString with_file = create_note();
    const QString without_file = create_note();
    // Only the file goes; the note stays in the store, so the operation still finds it there. A
    // missing file is no error and does not hold back the other note.
    ASSERT_TRUE(QFile::remove(document_of(without_file)));
    ASSERT_FALSE(add_tag({with_file, without_file}, QStringLiteral("work")));
    EXPECT_TRUE(label_names(with_file).contains("work"));
    EXPECT_FALSE(label_names(without_file).contains("work"));

    // Three spaces trim to nothing, so there is no tag to add and the operation ends with an
    // error.
    const auto refused = add_tag({with_file}, QStringLiteral("   "));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(is_error(*refused, generic_error::note_missing_tags));
    const auto no_list = add_tag({}, QStringLiteral("x"));
    EXPECT_FALSE(no_list) << "an empty list changes nothing";
}

TEST_F(AddTagTest, AnOpenDocumentIsChangedInPlace) {
    const QString zguid = create_note();
    write_tagged_text(zguid, QStringLiteral("Draft"));
    // An editor holds the note with an edit it has not saved yet.
    auto open = open_document(zguid);
    ASSERT_TRUE(open);
    open->document_controller()->doc_text_storage()->appendAttributedString(
        plat::AttributedString(QStringLiteral(" unsaved")));
    plat::DocumentController::shared().addDocument(open);

    // Created after the setup has written the file, so that only the command's own writes are
    // compared.
    DocumentWrites writes;
    ASSERT_FALSE(add_tag({zguid}, QStringLiteral("work")));
    // The local pointer keeps the document alive after it is unlisted, so its text can still be
    // read below.
    plat::DocumentController::shared().removeDocument(open.get());
    EXPECT_EQ(writes.paths, QStringList{document_of(zguid)}) << "written once, by the editor's document";

    EXPECT_EQ(open->document_controller()->doc_text_storage()->string(), "Draft unsaved\n#work")
        << "the editor shows the tag";
    EXPECT_EQ(text_of(zguid), "Draft unsaved\n#work") << "and the file is what the editor holds";
    EXPECT_TRUE(label_names(zguid).contains("work"));
}

// The operation holds no document: one closed after it was listed is opened
// again from its file on the main thread once the labels are saved, so the
// file still gets the tag.
TEST_F(AddTagTest, ADocumentClosedAfterTheListingStillGetsTheTag) {
    const QString zguid = create_note();
    write_tagged_text(zguid, QStringLiteral("Draft"));
    auto open = open_document(zguid);
    ASSERT_TRUE(open);
    plat::DocumentController::shared().addDocument(open);

    auto op = std::make_shared<VDLNoteAddTagDataOperation>();
    op->note_zguids = QStringList{zguid};
    op->tag_name = QStringLiteral("work");
    op->start();
    queues->run_main(); // lists the open documents
    plat::DocumentController::shared().removeDocument(open.get());
    // Both the listing and this last reference must go between the two queue steps: earlier, the
    // operation would not have seen the document as open, and after drain() it would already be
    // finished.
    open.reset();
    queues->drain();

    ASSERT_TRUE(op->isFinished());
    EXPECT_FALSE(op->error());
    EXPECT_EQ(text_of(zguid), "Draft\n#work");
    EXPECT_TRUE(label_names(zguid).contains("work"));
}

// The labels of a failed operation are not saved, so an open document must
// not take the tag either: it stays as its editor left it.
TEST_F(AddTagTest, AFailureLeavesAnOpenDocumentAlone) {
    const QString zguid = create_note();
    write_tagged_text(zguid, QStringLiteral("Draft"));
    const QString damaged = create_note();
    QFile file(document_of(damaged));
    // Unlike a missing file, which is skipped, a file that exists but cannot be read as a note
    // makes the whole operation fail.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("not a note");
    file.close();
    auto open = open_document(zguid);
    ASSERT_TRUE(open);
    plat::DocumentController::shared().addDocument(open);
    const QByteArray before = file_bytes(document_of(zguid));

    // The good note comes first in the list, so tagging the notes one by one would already have
    // changed it when the damaged one fails.
    const auto failed = add_tag({zguid, damaged}, QStringLiteral("work"));
    // Unlisted before the assertion below, since a fatal failure returns at once and would leave
    // the document in the shared controller for later tests.
    plat::DocumentController::shared().removeDocument(open.get());
    ASSERT_TRUE(failed);
    EXPECT_EQ(open->document_controller()->doc_text_storage()->string(), "Draft");
    EXPECT_EQ(file_bytes(document_of(zguid)), before);
    EXPECT_FALSE(label_names(zguid).contains("work"));
}

} // namespace
