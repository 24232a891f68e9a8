#include "Vardelle/Documents/KLPDocument.h"

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/AttributeValues.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Documents/VDLGlobalDocumentController.h"
#include "tests/Orvane/Support/LogCapture.h"
#include "tests/Support/FileSizeLimit.h"

#include "EditorDouble.h"
#include "PackageTestSupport.h"

namespace {

using namespace package_test;

const QString NoteType = KLPNotePackage::DocumentType;

// The URLs of every VDLDocumentDidWriteNotification while it lives.
class WriteNotifications {
public:
    QList<QUrl> urls;
    WriteNotifications() {
        m_token = plat::NotificationCenter::shared().add_observer(
            VDLDocumentDidWriteNotification, [this](const plat::Notification& n) {
                const auto url = n.object.to_object_as<plat::UrlObject>();
                EXPECT_TRUE(url) << "the object is the file's URL";
                EXPECT_TRUE(n.user_info.isEmpty());
                urls.append(url ? url->url() : QUrl());
            });
    }
    ~WriteNotifications() { plat::NotificationCenter::shared().remove_observer(m_token); }

private:
    plat::ObserverToken m_token = 0;
};

// A note file in its own folder, both named by a new zguid, holding the
// sample note.
QUrl write_sample_note(const QString& notes_folder) {
    const QString zguid = plat::new_uuid_string();
    const QString path = notes_folder + "/" + zguid + "/" + zguid + ".kelpin";
    SampleNote note;
    plat::Error error;
    auto zipped = note.controller->doc_fileWrapperOfType(NoteType, &error);
    EXPECT_TRUE(zipped);
    write_file(path, zipped->regular_file_contents());
    return QUrl::fromLocalFile(path);
}

QString text_of(const std::shared_ptr<KLPDocument>& document) {
    const auto storage = document->document_controller()->doc_text_storage();
    return storage ? storage->string() : QString();
}

using KLPDocumentTest = PackageTest;

TEST_F(KLPDocumentTest, OpensANoteFileSavesItTwiceAndPostsItsUrlAfterEachWrite) {
    const QUrl url = write_sample_note(tmp.filePath("Notes"));
    auto controller = std::make_shared<VDLGlobalDocumentController>();
    auto made = controller->makeDocumentWithContentsOfURL(url, NoteType);
    ASSERT_TRUE(made.ok()) << made.error().description.toStdString();
    auto document = std::dynamic_pointer_cast<KLPDocument>(made.value());
    ASSERT_TRUE(document);
    EXPECT_TRUE(controller->documents().empty()) << "opened off screen, not listed";
    EXPECT_EQ(document->displayName(), QFileInfo(url.toLocalFile()).completeBaseName());
    EXPECT_TRUE(plat::is_canonical_uuid(document->displayName()));
    EXPECT_EQ(document->fileNameExtensionForType("anything", plat::SaveOperationType::SaveToOperation),
              "kelpin");
    EXPECT_EQ(text_of(document), "Title\nsome #work text");
    EXPECT_FALSE(document->isDocumentEdited());

    document->document_controller()->doc_assign_text_storage(std::make_shared<plat::TextStorage>("changed"));
    document->document_controller()->doc_updated_content();
    EXPECT_TRUE(document->isDocumentEdited());

    WriteNotifications writes;
    plat::Error error;
    ASSERT_TRUE(document->saveDocument(&error)) << error.description.toStdString();
    ASSERT_TRUE(document->saveDocument(&error));
    EXPECT_EQ(writes.urls, (QList<QUrl>{url, url}));
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(names_of(zip_listing(read_file(url.toLocalFile()))).size(), 5);
    auto again = KLPDocument::initWithContentsOfURL(url, NoteType, &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(text_of(again), "changed");
    EXPECT_TRUE(zip_folder_contents().isEmpty());

    // A new document's first save announces the URL it was written to.
    auto fresh = KLPDocument::create();
    const QUrl first = QUrl::fromLocalFile(tmp.filePath("first.kelpin"));
    ASSERT_TRUE(fresh->saveToURL(first, NoteType, plat::SaveOperationType::SaveAsOperation, &error));
    EXPECT_EQ(writes.urls.last(), first);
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
        FileSizeLimit disk_full(rlim_t(old.size()) + 100);
        EXPECT_FALSE(document->saveDocument(&error));
    }
    EXPECT_TRUE(writes.urls.isEmpty());
    EXPECT_EQ(read_file(url.toLocalFile()), old);
    EXPECT_EQ(QDir(QFileInfo(url.toLocalFile()).path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(url.toLocalFile()).fileName()})
        << "no part of the new file is left beside the note";
    EXPECT_TRUE(document->isDocumentEdited());

    ASSERT_TRUE(document->saveDocument(&error)) << "the same save succeeds once there is room";
    EXPECT_EQ(writes.urls, QList<QUrl>{url});
}

// A note file whose text cannot be decoded does not open, whichever way it
// is opened, and no save can replace it with an empty text.
TEST_F(KLPDocumentTest, ANoteFileWithADamagedTextNeverOpensAndIsNeverOverwritten) {
    const QString path = tmp.filePath("damaged.kelpin");
    const QByteArray damaged = zip_of({{"content.plist", "bplist00 damaged"}});
    write_file(path, damaged);
    const QUrl url = QUrl::fromLocalFile(path);

    plat::Error error;
    {
        LogCapture log;
        EXPECT_FALSE(KLPDocument::initWithContentsOfURL(url, NoteType, &error));
        EXPECT_EQ(log.texts(KLPLogFlagError).filter("read attributed").size(), 1);
    }
    EXPECT_EQ(error.code, 2);
    EXPECT_FALSE(VDLGlobalDocumentController().makeDocumentWithContentsOfURL(url, NoteType).ok());

    // Made empty and handed the package by the caller, who then saves anyway.
    auto document = KLPDocument::create();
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
    editor->content->view->klp_set_selected_range({3, 2});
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
    EXPECT_TRUE(document->undoManager()->isUndoRegistrationEnabled());
    EXPECT_FALSE(document->isDocumentEdited());

    // A damaged file fails the revert and leaves the open note as it was,
    // refusing to save over the file.
    const QByteArray damaged = zip_of({{"content.plist", "damaged"}});
    write_file(url.toLocalFile(), damaged);
    EXPECT_FALSE(document->revertToContentsOfURL(url, NoteType, &error));
    EXPECT_EQ(text_of(document), "From afar");
    EXPECT_FALSE(document->saveDocument(&error));
    EXPECT_EQ(read_file(url.toLocalFile()), damaged);
}

TEST_F(KLPDocumentTest, CloseClosesOnlyDetachedDocumentsAndForceCloseAlways) {
    auto& shared = plat::DocumentController::shared();
    auto attached = KLPDocument::create();
    auto detached = KLPDocument::create();
    detached->setDetached(true);
    auto forced = KLPDocument::create();
    for (const auto& d : {attached, detached, forced})
        shared.addDocument(d);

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

} // namespace
