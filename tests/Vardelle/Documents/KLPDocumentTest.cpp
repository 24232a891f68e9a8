/*
 * Takes whole documents through their life on disk: open, edit, save, revert, print and close,
 * mostly with real note files in a temporary folder. A helper writes a sample package, a document
 * is opened from its URL and changed through its controller, and the file is then read again to
 * see what was really stored. Failures are judged by what they leave alone: the bytes on disk, the
 * open text, the edited state and the notifications. Shared objects such as the interface hooks
 * and the document list outlive a test, so the tests that use them put them back.
 */
#include "Vardelle/Documents/KLPDocument.h"

#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Documents/WindowController.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Documents/VDLGlobalDocumentController.h"
#include "Vardelle/Documents/VDLNoteExportSource.h"
#include "tests/Orvane/Support/LogCapture.h"
#include "tests/Support/FileSizeLimit.h"

#include "EditorDouble.h"
#include "PackageTestSupport.h"
#include "tests/Support/ResultAssertions.h"

namespace {

using namespace package_test;

const QString NoteType = KLPNotePackage::DocumentType;

// The URLs and writers of every VDLDocumentDidWriteNotification while it lives.
class WriteNotifications {
public:
    // Both lists grow by one for each post, so equal indexes belong to the same write.
    QList<QUrl> urls;
    QList<plat::Value> writers;
    WriteNotifications() {
        // The observer captures this, so the object must stay where it was made until the
        // destructor removes the observer by its token.
        m_token = plat::NotificationCenter::shared().add_observer(
            VDLDocumentDidWriteNotification, [this](const plat::Notification& n) {
                const auto url = n.object.to_object_as<plat::UrlObject>();
                EXPECT_TRUE(url) << "the object is the file's URL";
                // A post with a wrong object still adds an empty URL, which keeps the two lists in
                // step.
                urls.append(url ? url->url() : QUrl());
                writers.append(n.user_info.value(VDLDocumentWriterKey));
            });
    }
    ~WriteNotifications() { plat::NotificationCenter::shared().remove_observer(m_token); }

private:
    plat::ObserverToken m_token = 0;
};

// A note file in its own folder, both named by a new zguid, holding the
// sample note.
QUrl write_sample_note(const QString& notes_folder, bool locked = true) {
    const QString zguid = plat::new_uuid_string();
    const QString path = notes_folder + "/" + zguid + "/" + zguid + ".kelpin";
    SampleNote note;
    // Set before the package is built, because the bytes written below are taken from that
    // package. The tests that open a file written with the default show that a locked note still
    // opens as a document.
    note.controller->doc_info()->setLocked(locked);
    plat::Error error;
    auto zipped = note.controller->doc_fileWrapperOfType(NoteType, &error);
    EXPECT_TRUE(zipped);
    // For the note type the package comes as one regular file, already zipped, so its contents are
    // the complete note file.
    write_file(path, zipped->regular_file_contents());
    return QUrl::fromLocalFile(path);
}

QString text_of(const std::shared_ptr<KLPDocument>& document) {
    const auto storage = document->document_controller()->doc_text_storage();
    // Gives an empty string when there is no storage, so a missing text and an empty one look the
    // same to the caller.
    return storage ? storage->string() : QString();
}

using KLPDocumentTest = PackageTest;

TEST_F(KLPDocumentTest, OpensANoteFileSavesItTwiceAndPostsItsUrlAfterEachWrite) {
    const QUrl url = write_sample_note(tmp.filePath("Notes"));
    auto controller = std::make_shared<VDLGlobalDocumentController>();
    auto made = controller->makeDocumentWithContentsOfURL(url, NoteType);
    ASSERT_OK(made);
    auto document = std::dynamic_pointer_cast<KLPDocument>(made.value());
    ASSERT_TRUE(document);
    EXPECT_TRUE(controller->documents().empty()) << "opened off screen, not listed";
    // The helper names the file by its zguid, so the display name is that id, without the
    // extension.
    EXPECT_EQ(document->displayName(), QFileInfo(url.toLocalFile()).completeBaseName());
    EXPECT_TRUE(plat::is_canonical_uuid(document->displayName()));
    // The extension is the same even for a type name that means nothing.
    EXPECT_EQ(document->fileNameExtensionForType("anything", plat::SaveOperationType::SaveToOperation),
              "kelpin");
    EXPECT_EQ(text_of(document), "Title\nsome #work text");
    EXPECT_FALSE(document->isDocumentEdited());

    document->document_controller()->doc_assign_text_storage(std::make_shared<plat::TextStorage>("changed"));
    // The new text is assigned first and marked as changed afterwards. On the main thread the mark
    // counts at once, so the edited state can be read without a pump.
    document->document_controller()->doc_updated_content();
    EXPECT_TRUE(document->isDocumentEdited());

    // Starts listening after the note is opened, so the list holds nothing but the posts of the
    // saves below.
    WriteNotifications writes;
    plat::Error error;
    ASSERT_TRUE(document->saveDocument(&error)) << error.description.toStdString();
    // Nothing changed since the first save, yet the second one writes and posts again, which is
    // why two URLs are expected.
    ASSERT_TRUE(document->saveDocument(&error));
    EXPECT_EQ(writes.urls, (QList<QUrl>{url, url}));
    // The writer id is made from the document, so an observer can tell a document's own write from
    // one by another document of the same file.
    const plat::Value writer(KLPDocument::writer_id(document.get()));
    EXPECT_EQ(writes.writers, (QList<plat::Value>{writer, writer}))
        << "each post names the document that wrote";
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(names_of(zip_listing(read_file(url.toLocalFile()))).size(), 5);
    auto again = KLPDocument::initWithContentsOfURL(url, NoteType, &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(text_of(again), "changed");
    // The saves and the opening of the file leave nothing behind in the folder used for zipping.
    EXPECT_TRUE(zip_folder_contents().isEmpty());

    // A new document's first save announces the URL it was written to.
    auto fresh = KLPDocument::create();
    const QUrl first = QUrl::fromLocalFile(tmp.filePath("first.kelpin"));
    // The document had no file before, so the post must carry the URL given here. The display name
    // follows it as well.
    ASSERT_TRUE(fresh->saveToURL(first, NoteType, plat::SaveOperationType::SaveAsOperation, &error));
    EXPECT_EQ(writes.urls.last(), first);
    EXPECT_EQ(writes.writers.last(), plat::Value(KLPDocument::writer_id(fresh.get())));
    EXPECT_EQ(fresh->displayName(), "first");
}

TEST_F(KLPDocumentTest, ASaveThatFailsPostsNothingAndLeavesTheOldFileIntact) {
    const QUrl url = write_sample_note(tmp.filePath("Notes"));
    const QByteArray old = read_file(url.toLocalFile());
    plat::Error error;
    auto document = KLPDocument::initWithContentsOfURL(url, NoteType, &error);
    ASSERT_TRUE(document);
    // Past the size at which the disk is full half-way through the new file.
    document->document_controller()->doc_assign_text_storage(
        std::make_shared<plat::TextStorage>(QString(20000, QChar('x'))));
    document->document_controller()->doc_updated_content();

    WriteNotifications writes;
    {
        // Lets a file grow to 100 bytes more than the old note, so the write begins and then
        // breaks off part of the way. The limit ends with this block, before the later save that
        // has to succeed.
        FileSizeLimit disk_full(rlim_t(old.size()) + 100);
        EXPECT_FALSE(document->saveDocument(&error));
    }
    EXPECT_TRUE(writes.urls.isEmpty());
    EXPECT_EQ(read_file(url.toLocalFile()), old);
    // Hidden files are listed too, so a partial file with a leading dot would also be found.
    EXPECT_EQ(QDir(QFileInfo(url.toLocalFile()).path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(url.toLocalFile()).fileName()})
        << "no part of the new file is left beside the note";
    // A failed save must not clear the edited state, or the unsaved text would look stored.
    EXPECT_TRUE(document->isDocumentEdited());

    ASSERT_TRUE(document->saveDocument(&error)) << "the same save succeeds once there is room";
    EXPECT_EQ(writes.urls, QList<QUrl>{url});
}

// A note file whose text cannot be decoded does not open, whichever way it
// is opened, and no save can replace it with an empty text.
TEST_F(KLPDocumentTest, ANoteFileWithADamagedTextNeverOpensAndIsNeverOverwritten) {
    const QString path = tmp.filePath("damaged.kelpin");
    // A well-formed zip whose text entry can't be decoded, so the failure comes from reading the
    // text and not from opening the package.
    const QByteArray damaged = zip_of({{"content.plist", "bplist00 damaged"}});
    write_file(path, damaged);
    const QUrl url = QUrl::fromLocalFile(path);

    plat::Error error;
    {
        // Captures the log of this one attempt, so the count of 1 shows that a single failed
        // opening reports the damaged text once.
        LogCapture log;
        EXPECT_FALSE(KLPDocument::initWithContentsOfURL(url, NoteType, &error));
        EXPECT_EQ(log.texts(KLPLogFlagError).filter("read attributed").size(), 1);
    }
    EXPECT_EQ(error.code, 2);
    EXPECT_FALSE(VDLGlobalDocumentController().makeDocumentWithContentsOfURL(url, NoteType).ok());

    // Made empty and handed the package by the caller, who then saves anyway.
    auto document = KLPDocument::create();
    // The read fails, but the document still exists and the caller may ignore the result. The
    // failure has to be remembered, because the save below must refuse and leave the damaged bytes
    // as they are.
    EXPECT_FALSE(document->document_controller()->doc_readFromFileWrapper(
        plat::FileWrapper::regular_file(damaged), NoteType, &error));
    WriteNotifications writes;
    EXPECT_FALSE(document->saveToURL(url, NoteType, plat::SaveOperationType::SaveOperation, &error));
    EXPECT_EQ(read_file(path), damaged);
    EXPECT_TRUE(writes.urls.isEmpty());
}

TEST_F(KLPDocumentTest, RevertReadsTheFileAgainAndTheEditorKeepsItsSelectionWithoutAnUndoStep) {
    const QUrl url = write_sample_note(tmp.filePath("Notes"));
    plat::Error error;
    auto document = KLPDocument::initWithContentsOfURL(url, NoteType, &error);
    ASSERT_TRUE(document);
    auto editor = std::make_shared<editor_double::Editor>();
    document->document_controller()->doc_load_main_controller(editor);
    ASSERT_EQ(editor->content->view->storage()->string(), "Title\nsome #work text");
    // The range {3, 2} fits both the old text and "From afar", which has nine characters, so it
    // can be kept unchanged after the revert.
    editor->content->view->klp_set_selected_range({3, 2});
    // Makes the document edited, so that the unedited state after the revert is a real change.
    document->updateChangeCount(plat::DocumentChangeType::ChangeDone);

    // The file changes underneath (a remote change arriving).
    auto elsewhere = KLPDocument::initWithContentsOfURL(url, NoteType, &error);
    elsewhere->document_controller()->doc_assign_text_storage(
        std::make_shared<plat::TextStorage>("From afar"));
    ASSERT_TRUE(elsewhere->saveDocument(&error));

    ASSERT_TRUE(document->revertToContentsOfURL(url, NoteType, &error)) << error.description.toStdString();
    EXPECT_EQ(text_of(document), "From afar");
    EXPECT_EQ(editor->content->view->storage()->string(), "From afar");
    EXPECT_EQ(editor->content->view->klp_selected_range(), (plat::Range{3, 2}));
    EXPECT_FALSE(document->undoManager()->canUndo());
    // Checked together with canUndo(): the new text must leave no undo step, and registration must
    // be on afterwards, or later typing could not be undone.
    EXPECT_TRUE(document->undoManager()->isUndoRegistrationEnabled());
    EXPECT_FALSE(document->isDocumentEdited());

    // A damaged file fails the revert and leaves the open note as it was,
    // refusing to save over the file.
    const QByteArray damaged = zip_of({{"content.plist", "damaged"}});
    write_file(url.toLocalFile(), damaged);
    // The text must be decoded before the open note is touched; a revert that replaced it first
    // would lose "From afar" on this failure.
    EXPECT_FALSE(document->revertToContentsOfURL(url, NoteType, &error));
    EXPECT_EQ(text_of(document), "From afar");
    EXPECT_FALSE(document->saveDocument(&error));
    EXPECT_EQ(read_file(url.toLocalFile()), damaged);
}

TEST_F(KLPDocumentTest, CloseClosesOnlyDetachedDocumentsAndForceCloseAlways) {
    // This list is shared by the whole process. The size check below expects it to be empty at the
    // start, and the last force_close empties it again.
    auto& shared = plat::DocumentController::shared();
    auto attached = KLPDocument::create();
    auto detached = KLPDocument::create();
    detached->setDetached(true);
    auto forced = KLPDocument::create();
    for (const auto& d : {attached, detached, forced})
        shared.addDocument(d);

    // close() leaves an attached document open and listed. Of the three added, the detached and
    // the forced one go, so one remains.
    attached->close();
    detached->close();
    forced->force_close();
    EXPECT_FALSE(attached->isClosed());
    EXPECT_TRUE(detached->isClosed());
    EXPECT_TRUE(forced->isClosed());
    EXPECT_EQ(shared.documents().size(), 1u);
    EXPECT_EQ(shared.documents().front(), attached);
    attached->force_close();
    EXPECT_TRUE(shared.documents().empty());
}

// The print run comes from the export controller's preparation; its
// completion is kept until the run ends, runs once and is cleared.
TEST_F(KLPDocumentTest, APrintRunsCompletionRunsOnceWhenTheRunEnds) {
    auto& hooks = KLPDocumentInterfaceHooks::shared();
    auto document = KLPDocument::create();
    // Receives the callback that ends the print run, so the test decides when printing is over.
    std::function<void(bool)> end_run;
    std::shared_ptr<KLPDocumentEditorProtocol> prepared_for;
    int completions = 0;
    // The hook captures local variables by reference and is stored in a shared object, so it must
    // not outlive this test.
    hooks.print_document = [&](const std::shared_ptr<KLPDocumentEditorProtocol>& controller,
                               std::function<void(KLPPrintRun)> printed_block,
                               std::function<void(std::function<void()>)> print_op_block) {
        prepared_for = controller;
        // Hands over a run that prints nothing and just keeps its end callback. The completion is
        // handed over after the run, and must still be kept until the run ends.
        printed_block([&end_run](plat::Window*, std::function<void(bool)> did_run) { end_run = did_run; });
        print_op_block([&completions] { ++completions; });
    };
    document->printDocument(nullptr);
    // Resets the hooks as soon as printDocument returns, since what follows needs only the
    // callback already held in end_run.
    hooks = KLPDocumentInterfaceHooks();
    EXPECT_EQ(prepared_for, document->document_controller());
    ASSERT_TRUE(end_run) << "the prepared run was started";
    EXPECT_TRUE(document->has_printed_block());
    EXPECT_EQ(completions, 0) << "not before the run ends";
    end_run(true);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(document->has_printed_block());
    // The stored completion was cleared when the run ended, so another end of run, here a failed
    // one, finds nothing to call and the count stays at 1.
    document->printOperationDidRun(false);
    EXPECT_EQ(completions, 1) << "a completion without a stored callback does nothing";
}

// A closed note lets go of its window; the window controller stays with the
// document until the platform close drops it.
TEST_F(KLPDocumentTest, ForceCloseLetsGoOfTheWindow) {
    auto document = KLPDocument::create();
    const auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 1100, 700});
    document->create_window_controller(window);
    // A reference of its own keeps the window controller alive after the document drops it, so its
    // window can still be checked.
    auto window_controller = document->window_controller();
    EXPECT_EQ(window_controller->document(), document);
    document->force_close();
    EXPECT_FALSE(document->window());
    EXPECT_FALSE(window_controller->window());
    EXPECT_TRUE(document->isClosed());
    EXPECT_TRUE(document->windowControllers().empty());
}

// The tag label operations of the note store: open the note off screen,
// rename or remove a tag in the bare text, rebuild the lists and save. The
// saved note holds the changed text and the rebuilt tag list. Renaming
// matches the name exactly; removing ignores case.
TEST_F(KLPDocumentTest, BatchTagOperationsWithoutAnEditorChangeTheSavedNote) {
    // The note starts with #work and #Work, and the operation gets the first. Renaming changes
    // that one and leaves #Work; removing takes both, which leaves two spaces between "buy" and
    // "and".
    const struct {
        const char* name;
        bool rename;
        QString text;
        QStringList tags;
    } rows[] = {
        {"rename", true, "Title\nbuy #home and #Work", {"#home", "#Work"}},
        {"remove", false, "Title\nbuy  and ", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString zguid = plat::new_uuid_string();
        const QString path = tmp.filePath("Notes/" + zguid + "/" + zguid + ".kelpin");
        {
            // Built in a block of its own, so this document is gone before the file is opened and
            // the steps below see nothing but what was written.
            auto note = KLPDocument::create();
            const auto lower = make_tag("#work", 1);
            const auto upper = make_tag("#Work", 1);
            auto storage = std::make_shared<plat::TextStorage>("Title\nbuy #work and #Work");
            // The tag starts at 10, after the six characters of "Title" with its line break and
            // the four of "buy ". The second follows at 20, after five characters of tag and five
            // of " and ".
            storage->addAttribute(KLPAttributeKey::custom_tag, lower->okey_value(), {10, 5});
            storage->addAttribute(KLPAttributeKey::custom_tag, upper->okey_value(), {20, 5});
            note->document_controller()->doc_assign_text_storage(storage);
            note->document_controller()->doc_assign_tags({lower, upper});
            write_file(path, note->fileWrapperOfType(NoteType, nullptr)->regular_file_contents());
        }
        plat::Error error;
        auto document = KLPDocument::initWithContentsOfURL(QUrl::fromLocalFile(path), NoteType, &error);
        ASSERT_TRUE(document) << error.description.toStdString();
        const auto& controller = document->document_controller();
        // The list keeps its order through the file, so the first tag is #work. The copy is held
        // so that its identity can be compared after the lists are rebuilt.
        const auto tag = controller->doc_tags().front();
        if (row.rename) {
            // The renaming runs with a configuration made beforehand, with null passed because no
            // editor is loaded; the removal runs without one.
            controller->doc_create_configuration(nullptr);
            controller->doc_batch_rename_tag_without_interface(tag, "#home");
        } else {
            controller->doc_batch_remove_tag_without_interface(tag);
        }
        // The batch operations work on the text, so the tag list is taken from it again before
        // saving. Otherwise the saved list could still name #work.
        controller->rebuild_datasets(controller->doc_text_storage());
        plat::MainQueue::shared().pump();
        EXPECT_TRUE(document->isDocumentEdited());
        ASSERT_TRUE(document->saveDocument(&error)) << error.description.toStdString();

        auto saved = KLPDocument::initWithContentsOfURL(QUrl::fromLocalFile(path), NoteType, &error);
        ASSERT_TRUE(saved);
        EXPECT_EQ(text_of(saved), row.text);
        QStringList names;
        for (const auto& t : saved->document_controller()->doc_tags())
            names << t->name();
        EXPECT_EQ(names, row.tags);
        if (row.rename) {
            // The new name comes from the text, but the id must survive the rename, the rebuild
            // and the trip through the file.
            EXPECT_EQ(saved->document_controller()->doc_tags().front()->ouuid(), tag->ouuid())
                << "a renamed tag keeps its identity";
        }
    }
}

} // namespace

TEST_F(KLPDocumentTest, AnExportSourceReadsTheNoteOnceAndGivesNothingForAMissingDamagedOrLockedFile) {
    // Written unlocked, because a locked note gives an export no text, as the end of this test
    // shows.
    const QUrl url = write_sample_note(tmp.filePath("Notes"), false);
    VDLNoteExportSource source(url);
    source.load();
    EXPECT_TRUE(source.loaded);
    ASSERT_TRUE(source.text);
    EXPECT_EQ(source.text->string(), "Title\nsome #work text");
    EXPECT_TRUE(source.typing_attributes.contains(plat::AttributeKey::Font));

    // Loaded once: the text stays even when the file goes away.
    ASSERT_TRUE(QFile::remove(url.toLocalFile()));
    // The file is gone now, so a second read would fail. Keeping the text shows that load() does
    // its work once.
    source.load();
    EXPECT_EQ(source.text->string(), "Title\nsome #work text");

    VDLNoteExportSource missing(url);
    missing.load();
    // The loaded flag means that the attempt was made, not that it succeeded; callers have to look
    // at the text itself.
    EXPECT_TRUE(missing.loaded);
    EXPECT_FALSE(missing.text);

    const QString damaged_path = tmp.filePath("damaged.kelpin");
    write_file(damaged_path, zip_of({{"content.plist", "bplist00 damaged"}}));
    VDLNoteExportSource damaged(QUrl::fromLocalFile(damaged_path));
    // Starts after the missing file was tried, so the single error counted below comes from the
    // damaged one.
    LogCapture log;
    damaged.load();
    EXPECT_FALSE(damaged.text);
    EXPECT_EQ(log.texts(KLPLogFlagError).filter("note drag export").size(), 1);

    VDLNoteExportSource locked(write_sample_note(tmp.filePath("Notes"), true));
    locked.load();
    // A locked note counts as loaded like any other, and its text stays null just as for a missing
    // or damaged file.
    EXPECT_TRUE(locked.loaded);
    EXPECT_FALSE(locked.text) << "a locked note's text leaves through no export";
}
