// Renaming and removing a tag across all notes of its label: the notes'
// documents and their label links change together, or not at all.
#include "Vardelle/Store/VDLLabelBatchRemoveDataOperation.h"
#include "Vardelle/Store/VDLLabelBatchRenameDataOperation.h"

#include "Platform/Documents/DocumentController.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/NoteFilesTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace vardelle_test;

// Fails after the whole body has run, as a store that cannot save would.
class FailingRename : public VDLLabelBatchRenameDataOperation {
public:
    plat::Result<void> data_body(plat::Transaction& transaction) override {
        if (auto done = VDLLabelBatchRenameDataOperation::data_body(transaction); !done)
            return done;
        return make_error(generic_error::generic);
    }
};

class LabelBatchTest : public NoteFixture {
protected:
    // Notes whose documents hold the texts, each linked to the tag labels
    // of its text's tags; their zguids.
    QStringList tagged_notes(const QStringList& texts) {
        QStringList zguids;
        for (const QString& text : texts) {
            zguids << create_note();
            write_tagged_text(zguids.last(), text);
        }
        in_transaction([&](plat::Transaction& t) {
            for (int i = 0; i < zguids.size(); ++i) {
                QStringList names;
                for (const QString& word : texts[i].split(' '))
                    if (word.startsWith('#'))
                        names << word.mid(1);
                EXPECT_OK(
                    VDLNoteUtility::set_note_tags(t.edit_as<VDLNote>(stored_note(zguids[i])), names, t));
            }
        });
        return zguids;
    }

    std::shared_ptr<QVRBaseOperation> run(std::shared_ptr<VDLLabelBatchDataOperation> op,
                                          const QString& label) {
        op->label = stored_label(label);
        op->start();
        queues->drain();
        EXPECT_TRUE(op->isFinished());
        return op;
    }
    std::shared_ptr<QVRBaseOperation> rename(const QString& label, std::optional<QString> name) {
        auto op = std::make_shared<VDLLabelBatchRenameDataOperation>();
        op->tag_name = std::move(name);
        return run(op, label);
    }

    // Every note's document text and label names, to compare before and after.
    QStringList state(const QStringList& zguids) {
        QStringList rows;
        for (const QString& zguid : zguids)
            rows << text_of(zguid) + " | " + label_names(zguid).join(',');
        return rows;
    }
    // The note as an editor holds it: its document listed by the application,
    // with an edit not saved yet and a step to undo.
    std::shared_ptr<KLPDocument> open_in_editor(const QString& zguid) {
        auto document = open_document(zguid);
        if (!document)
            return nullptr;
        document->document_controller()->doc_text_storage()->appendAttributedString(
            plat::AttributedString(QStringLiteral(" unsaved")));
        document->undoManager()->registerUndoWithTarget(nullptr, [] {});
        plat::DocumentController::shared().addDocument(document);
        opened << document;
        return document;
    }
    void TearDown() override {
        for (const auto& document : opened)
            plat::DocumentController::shared().removeDocument(document.get());
        NoteFixture::TearDown();
    }
    static QString editor_text(const std::shared_ptr<KLPDocument>& document) {
        return document->document_controller()->doc_text_storage()->string();
    }
    QList<std::shared_ptr<KLPDocument>> opened;

    QStringList tags_in_text(const QString& zguid) {
        QStringList names;
        if (auto document = open_document(zguid))
            for (const auto& tag : document->document_controller()->doc_unique_tags())
                names << tag->name();
        return names;
    }
};

TEST_F(LabelBatchTest, RemoveTakesTheTagOutOfEveryNoteAndDeletesTheLabel) {
    const QStringList zguids = tagged_notes({"a #work b", "#work", "x #work #other"});
    in_transaction([&](plat::Transaction& t) {
        auto note = t.edit_as<VDLNote>(stored_note(zguids[1]));
        note->set_is_trash(1);
        EXPECT_TRUE(
            VDLNoteUtility::attach_note(VDLLabelUtility::fetch_label(label_type::trash, t).value(), note, t)
                .ok());
    });
    auto op = run(std::make_shared<VDLLabelBatchRemoveDataOperation>(), "work");
    ASSERT_FALSE(op->error()) << op->error()->description.toStdString();
    for (const QString& zguid : zguids) {
        EXPECT_FALSE(text_of(zguid).contains("#work")) << text_of(zguid).toStdString();
        EXPECT_FALSE(label_names(zguid).contains("work"));
        EXPECT_FALSE(tags_in_text(zguid).contains("#work"));
    }
    EXPECT_TRUE(text_of(zguids[2]).contains("#other"));
    EXPECT_EQ(tags_in_text(zguids[2]), QStringList{"#other"});
    EXPECT_FALSE(stored_label("work"));
    EXPECT_EQ(stored_label("other")->note_count(), 1);
    EXPECT_EQ(stored_label("Trash")->note_count(), 1);
}

TEST_F(LabelBatchTest, RemovingASystemLabelEmptiesItWithoutDeletingIt) {
    const QStringList zguids = tagged_notes({"plain"});
    ASSERT_FALSE(run(std::make_shared<VDLLabelBatchRemoveDataOperation>(), "Recents")->error());
    ASSERT_TRUE(stored_label("Recents"));
    EXPECT_EQ(stored_label("Recents")->note_count(), 0);
    EXPECT_FALSE(label_names(zguids[0]).contains("Recents"));
}

TEST_F(LabelBatchTest, RenameWritesTheNewNameAndMovesTheNotes) {
    struct Row {
        const char* name;
        QString typed;
        QString in_text;
    } rows[] = {
        {"without # and with capitals: small letters", "Ideas", "#ideas"},
        {"with #: as typed", "#Ideas", "#Ideas"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList zguids = tagged_notes({"a #work", "#work b"});
        auto op = rename("work", row.typed);
        ASSERT_FALSE(op->error()) << op->error()->description.toStdString();
        const QString label = row.in_text.mid(1).toLower();
        for (const QString& zguid : zguids) {
            EXPECT_TRUE(text_of(zguid).contains(row.in_text)) << text_of(zguid).toStdString();
            EXPECT_FALSE(text_of(zguid).contains("#work"));
            EXPECT_TRUE(label_names(zguid).contains(label));
        }
        EXPECT_FALSE(stored_label("work")) << "it lost its last note";
        EXPECT_EQ(stored_label(label)->note_count(), 2);
        for (const QString& zguid : zguids)
            in_transaction([&](plat::Transaction& t) {
                EXPECT_OK(VDLNoteUtility::delete_note_completely(t.edit_as<VDLNote>(stored_note(zguid)), t));
            });
    }
}

TEST_F(LabelBatchTest, RenamingToAnExistingTagJoinsItsLabel) {
    const QStringList zguids = tagged_notes({"#work", "#home", "#work #home"});
    const QString home = stored_label("home")->zguid();
    ASSERT_FALSE(rename("work", "home")->error());
    EXPECT_FALSE(stored_label("work"));
    EXPECT_EQ(stored_label("home")->zguid(), home);
    EXPECT_EQ(stored_label("home")->note_count(), 3);
    EXPECT_EQ(tags_in_text(zguids[2]), QStringList{"#home"});
}

TEST_F(LabelBatchTest, RefusalsChangeNothing) {
    const QStringList zguids = tagged_notes({"#work"});
    const QStringList before = state(zguids);
    struct Row {
        const char* name;
        std::function<std::shared_ptr<QVRBaseOperation>()> run;
    } rows[] = {
        {"rename without a name", [&] { return rename("work", std::nullopt); }},
        {"rename with an empty name", [&] { return rename("work", QString("")); }},
        {"no label", [&] { return rename("missing", "x"); }},
        {"remove without a label",
         [&] { return run(std::make_shared<VDLLabelBatchRemoveDataOperation>(), "missing"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto op = row.run();
        ASSERT_TRUE(op->error());
        EXPECT_TRUE(is_error(*op->error(), generic_error::label_does_not_exist));
        EXPECT_EQ(state(zguids), before);
    }

    // A label with no notes: a rename changes nothing, a remove deletes it.
    in_transaction([&](plat::Transaction& t) { make_label(t, label_type::generic, "empty"); });
    ASSERT_FALSE(rename("empty", "full")->error());
    EXPECT_TRUE(stored_label("empty"));
    EXPECT_FALSE(stored_label("full"));
    ASSERT_FALSE(run(std::make_shared<VDLLabelBatchRemoveDataOperation>(), "empty")->error());
    EXPECT_FALSE(stored_label("empty"));
}

// Fifty notes, and a failure once part of them has been handled: since the
// label changes of a failed operation are never saved, the documents
// already saved must be put back, or their texts would name a tag that
// their labels do not.
TEST_F(LabelBatchTest, AFailureHalfWayLeavesDocumentsAndLabelsAgreeing) {
    QStringList texts;
    for (int i = 0; i < 50; ++i)
        texts << QStringLiteral("note %1 #work").arg(i);
    const QStringList zguids = tagged_notes(texts);
    const QStringList before = state(zguids);
    QList<QByteArray> files;
    for (const QString& zguid : zguids)
        files << file_bytes(document_of(zguid));

    int writes = 0;
    const auto token = plat::NotificationCenter::shared().add_observer(
        VDLDocumentDidWriteNotification, [&](const plat::Notification&) { ++writes; });

    // The 26th note's document is damaged: opening it fails half-way.
    QFile damaged(document_of(zguids[25]));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("not a note");
    damaged.close();
    auto failed = rename("work", "done");
    ASSERT_TRUE(failed->error());
    EXPECT_GT(writes, 0) << "documents were saved before the failure";
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write(files[25]);
    damaged.close();
    EXPECT_EQ(state(zguids), before);
    for (int i = 0; i < zguids.size(); ++i)
        EXPECT_EQ(file_bytes(document_of(zguids[i])), files[i]) << i;

    // The whole body runs and the save fails: every document comes back.
    writes = 0;
    auto op = std::make_shared<FailingRename>();
    op->tag_name = QStringLiteral("done");
    run(op, "work");
    ASSERT_TRUE(op->error());
    EXPECT_EQ(writes, 100) << "50 saves and 50 restores";
    EXPECT_EQ(state(zguids), before);
    EXPECT_EQ(stored_label("work")->note_count(), 50);
    EXPECT_FALSE(stored_label("done"));

    // Without a failure all fifty move.
    ASSERT_FALSE(rename("work", "done")->error());
    EXPECT_FALSE(stored_label("work"));
    EXPECT_EQ(stored_label("done")->note_count(), 50);
    for (const QString& zguid : zguids) {
        EXPECT_EQ(tags_in_text(zguid), QStringList{"#done"});
        EXPECT_EQ(QDir(folder_of(zguid)).entryList(QDir::Files | QDir::Hidden).size(), 1)
            << "no copy left beside the document";
    }
    plat::NotificationCenter::shared().remove_observer(token);
}

// A note open in an editor is changed through that editor's document: the
// editor shows the change, keeps its unsaved edit, and the file holds what
// the editor holds, so that its next save loses nothing.
TEST_F(LabelBatchTest, AnOpenDocumentIsChangedInPlace) {
    const struct {
        const char* name;
        std::function<std::shared_ptr<QVRBaseOperation>()> run;
        QString text;
        QStringList labels;
    } rows[] = {
        {"rename", [&] { return rename("work", "Done"); }, "a #done #home unsaved", {"done", "home"}},
        {"remove",
         [&] { return run(std::make_shared<VDLLabelBatchRemoveDataOperation>(), "work"); },
         "a  #home unsaved",
         {"home"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList zguids = tagged_notes({"a #work #home", "b #work"});
        auto editor = open_in_editor(zguids[0]);
        ASSERT_TRUE(editor);
        DocumentWrites writes;
        auto op = row.run();
        ASSERT_FALSE(op->error()) << op->error()->description.toStdString();
        EXPECT_EQ(writes.paths.count(document_of(zguids[0])), 1)
            << "only the editor's document writes the open note's file";

        EXPECT_EQ(editor_text(editor), row.text) << "the editor shows the change";
        EXPECT_EQ(text_of(zguids[0]), row.text) << "and the file is what the editor holds";
        EXPECT_FALSE(editor->undoManager()->canUndo()) << "steps recorded on the old text are gone";
        QStringList tags;
        for (const auto& tag : editor->document_controller()->doc_unique_tags())
            tags << tag->name().mid(1).toLower();
        EXPECT_EQ(tags, row.labels) << "the editor's tags";
        for (const QString& label : row.labels)
            EXPECT_TRUE(label_names(zguids[0]).contains(label)) << label.toStdString();
        EXPECT_FALSE(label_names(zguids[0]).contains("work"));
        EXPECT_FALSE(text_of(zguids[1]).contains("#work")) << "the closed note changed too";
        EXPECT_FALSE(stored_label("work"));

        plat::DocumentController::shared().removeDocument(editor.get());
        for (const QString& zguid : zguids)
            in_transaction([&](plat::Transaction& t) {
                EXPECT_OK(VDLNoteUtility::delete_note_completely(t.edit_as<VDLNote>(stored_note(zguid)), t));
            });
    }
}

// When the operation fails, an open document is not touched at all: it keeps
// the tag and its unsaved edit, as its file and labels keep the tag.
TEST_F(LabelBatchTest, AFailureLeavesAnOpenDocumentAlone) {
    const QStringList zguids = tagged_notes({"a #work", "b #work", "c #work"});
    auto editor = open_in_editor(zguids[1]);
    ASSERT_TRUE(editor);
    const QByteArray file = file_bytes(document_of(zguids[1]));
    const QStringList before = state(zguids);

    auto op = std::make_shared<FailingRename>();
    op->tag_name = QStringLiteral("done");
    run(op, "work");
    ASSERT_TRUE(op->error());
    EXPECT_EQ(editor_text(editor), "b #work unsaved");
    EXPECT_TRUE(editor->undoManager()->canUndo());
    EXPECT_EQ(file_bytes(document_of(zguids[1])), file);
    EXPECT_EQ(state(zguids), before);
    EXPECT_EQ(stored_label("work")->note_count(), 3);
}

// The documents that are not open are changed on the main thread before
// the transaction starts: an editor that opens a note while the transaction
// runs reads the changed file, keeps its own typing, and the labels follow.
TEST_F(LabelBatchTest, ADocumentOpenedWhileTheOperationRunsGetsTheChange) {
    const QStringList zguids = tagged_notes({"a #work"});
    auto op = std::make_shared<VDLLabelBatchRenameDataOperation>();
    op->tag_name = QStringLiteral("done");
    op->label = stored_label("work");
    op->start();
    queues->run_main(); // the documents are listed and changed, the transaction queued
    EXPECT_EQ(queues->pending_store(), 1u);
    EXPECT_EQ(text_of(zguids[0]), "a #done") << "saved before the transaction";
    auto editor = open_in_editor(zguids[0]);
    ASSERT_TRUE(editor);
    queues->drain();
    ASSERT_TRUE(op->isFinished());
    ASSERT_FALSE(op->error());
    EXPECT_EQ(editor_text(editor), "a #done unsaved");
    EXPECT_EQ(text_of(zguids[0]), "a #done");
    EXPECT_TRUE(label_names(zguids[0]).contains("done"));
    EXPECT_FALSE(label_names(zguids[0]).contains("work"));
}

// Cancelled after its documents were changed but before its transaction
// ran: the files go back, since no transaction will save the labels.
TEST_F(LabelBatchTest, ACancelledOperationPutsItsChangedFilesBack) {
    const QStringList zguids = tagged_notes({"a #work", "b #work"});
    const QByteArray before = file_bytes(document_of(zguids[0]));
    auto op = std::make_shared<VDLLabelBatchRenameDataOperation>();
    op->tag_name = QStringLiteral("done");
    op->label = stored_label("work");
    op->start();
    op->cancel();
    queues->drain();
    ASSERT_TRUE(op->isFinished());
    EXPECT_EQ(file_bytes(document_of(zguids[0])), before);
    for (const QString& zguid : zguids) {
        EXPECT_EQ(tags_in_text(zguid), QStringList{"#work"});
        EXPECT_EQ(QDir(folder_of(zguid)).entryList(QDir::Files | QDir::Hidden).size(), 1)
            << "no copy left beside the document";
    }
    EXPECT_EQ(stored_label("work")->note_count(), 2);
}

TEST(OpenDocumentTagsTest, TagsAreReadFromTheTextOnePerName) {
    // "#Wo" and "rk" are two runs of one tag (a bold letter in between).
    plat::TextStorage storage(QStringLiteral("#Work x #work #home"));
    const auto tag_at = [&](plat::Range range, const QString& uuid) {
        plat::ValueMap dict;
        dict.insert(QStringLiteral("uuid"), plat::Value(uuid));
        storage.addAttribute(QStringLiteral("custom_tag"), plat::Value(dict), range);
    };
    tag_at({0, 3}, "A");
    tag_at({3, 2}, "A");
    storage.addAttribute(QStringLiteral("bold"), plat::Value(true), {3, 2});
    tag_at({8, 5}, "B");
    tag_at({14, 5}, "C");
    EXPECT_EQ(VDLDocumentDataOperation::tag_names_of(storage), (QStringList{"#Work", "#home"}));
}

} // namespace
