/*
 * Saves, reads, locks and lists documents against real files in a temporary folder. A small
 * document subclass turns bytes into a file wrapper and back, as one file or as a folder, and can
 * be told to fail either way. The tests then compare three things after each operation: the bytes
 * on disk, the document's own state (file, type, change count, undo) and the error code. The rule
 * behind most of them is that a failed operation changes none of the first two.
 */
#include "Platform/Documents/Document.h"

#include "Platform/Documents/DocumentController.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/UndoManager.h"
#include "tests/Support/FileSizeLimit.h"
#include "tests/Support/ResultAssertions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

// A file that cannot be opened gives empty bytes, just like an empty file, so callers compare with
// contents that are not empty.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed assertion here returns from this helper only, and the calling test goes on. The file is
// flushed and closed when f goes out of scope.
void write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Hidden entries are included so that a leftover temporary file with a dot name would show.
// Sorting by name makes the list comparable.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A document of plain bytes ("text") or of a folder holding them in a file
// named "body" (any other type). A writer can be told to fail.
class BytesDocument : public plat::Document {
public:
    QByteArray contents;
    bool fail_writing = false;
    bool fail_reading = false;
    int reads = 0;

    bool readFromFileWrapper(const std::shared_ptr<plat::FileWrapper>& wrapper, const QString& typeName,
                             plat::Error* error) override {
        ++reads;
        // Refuses before touching contents, so a failed read leaves the document's data as it was.
        if (fail_reading) {
            *error = plat::Error("test", 7, "refused");
            return false;
        }
        if (typeName == "text")
            contents = wrapper->regular_file_contents();
        else
            contents = wrapper->file_wrappers().value("body")->regular_file_contents();
        return true;
    }

    std::shared_ptr<plat::FileWrapper> fileWrapperOfType(const QString& typeName,
                                                         plat::Error* error) override {
        // A null wrapper together with a filled error reports the failure, and saving must pass
        // that error on.
        if (fail_writing) {
            *error = plat::Error("test", 8, "cannot build");
            return nullptr;
        }
        if (typeName == "text")
            return plat::FileWrapper::regular_file(contents);
        auto folder = plat::FileWrapper::directory();
        folder->add_regular_file(contents, "body");
        return folder;
    }

    // Small enough to test the limit.
    qint64 maximumFileSize() const override { return 1 << 16; }
};

QUrl url_of(const QString& path) {
    return QUrl::fromLocalFile(path);
}

TEST(DocumentTest, SaveOperationsSetTheFileAndClearChangesOnlyForTheDocumentsOwnFile) {
    QTemporaryDir tmp;
    auto document = std::make_shared<BytesDocument>();
    EXPECT_EQ(document->displayName(), "Untitled");
    plat::Error error;
    // Without a file to write to, a plain save has nowhere to go and must fail with NoFile.
    EXPECT_FALSE(document->saveDocument(&error)) << "no file yet";
    EXPECT_EQ(error.code, int(plat::DocumentError::NoFile));

    document->contents = "first";
    document->updateChangeCount(plat::DocumentChangeType::ChangeDone);
    const QString path = tmp.filePath("note.kelpin");
    // The first save gives the document its file and type and clears the change count. The display
    // name then comes from the file name without its extension.
    ASSERT_TRUE(document->saveToURL(url_of(path), "text", plat::SaveOperationType::SaveOperation, &error))
        << error.description.toStdString();
    EXPECT_EQ(read_file(path), "first");
    EXPECT_EQ(document->fileURL(), url_of(path));
    EXPECT_EQ(document->fileType(), "text");
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(document->displayName(), "note");

    // A copy elsewhere leaves the document's file and its changes alone.
    document->contents = "second";
    document->updateChangeCount(plat::DocumentChangeType::ChangeDone);
    const QString copy = tmp.filePath("copy.kelpin");
    ASSERT_TRUE(document->saveToURL(url_of(copy), "text", plat::SaveOperationType::SaveToOperation, &error));
    EXPECT_EQ(read_file(copy), "second");
    EXPECT_EQ(document->fileURL(), url_of(path));
    EXPECT_TRUE(document->isDocumentEdited());

    // The copy did not count as a save, so "second" is still unsaved here and goes to the
    // document's own file.
    ASSERT_TRUE(document->saveDocument(&error));
    EXPECT_EQ(read_file(path), "second");
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(entries(tmp.path()), (QStringList{"copy.kelpin", "note.kelpin"})) << "nothing left beside them";

    // Folders are written whole, in place of the old folder.
    const QString folder = tmp.filePath("pkg");
    ASSERT_TRUE(
        document->saveToURL(url_of(folder), "folder", plat::SaveOperationType::SaveAsOperation, &error));
    // SaveAs, unlike the copy above, makes the new place and type the document's own.
    EXPECT_EQ(read_file(folder + "/body"), "second");
    EXPECT_EQ(document->fileType(), "folder");

    // Only local files can be saved to. A web address is refused with the same code as a missing
    // file.
    EXPECT_FALSE(document->saveToURL(QUrl("https://example.com/x"), "text",
                                     plat::SaveOperationType::SaveOperation, &error));
    EXPECT_EQ(error.code, int(plat::DocumentError::NoFile));
}

// Writes that fail, before or in the middle of putting bytes on disk, leave
// the old file as it was and count no save.
TEST(DocumentTest, AWriteThatFailsLeavesTheOldFileIntact) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("note.kelpin");
    // The old and new contents differ in length and in every byte (4096 of 'o' against 8192 of
    // 'n'), so even a partly overwritten file would be noticed.
    const QByteArray old(4096, 'o');
    write_file(path, old);
    const QString folder = tmp.filePath("pkg");
    ASSERT_TRUE(QDir().mkpath(folder));
    write_file(folder + "/body", old);

    struct Row {
        const char* name;
        QString path;
        QString type;
        bool fail_writing;
        // A limit of 1000 bytes is below the 8192 to be written, so the write breaks off after
        // some bytes have gone out.
        rlim_t size_limit; // 0: none
    } rows[] = {
        {"writer fails", path, "text", true, 0},
        {"disk full half-way through a file", path, "text", false, 1000},
        {"disk full half-way through a folder", folder, "folder", false, 1000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto document = std::make_shared<BytesDocument>();
        document->contents = QByteArray(8192, 'n');
        document->fail_writing = r.fail_writing;
        // File and type are set directly, without a read, so that saveDocument() has a target
        // while contents stays as set above.
        document->setFileURL(url_of(r.path));
        document->setFileType(r.type);
        document->updateChangeCount(plat::DocumentChangeType::ChangeDone);
        plat::Error error;
        {
            // The limit lives only in this block. It is held in an optional so that rows without
            // one create none, and it ends before the checks below run.
            std::optional<FileSizeLimit> limit;
            if (r.size_limit)
                limit.emplace(r.size_limit);
            EXPECT_FALSE(document->saveDocument(&error));
        }
        if (r.fail_writing)
            EXPECT_EQ(error.code, 8) << "the writer's own error";
        else
            EXPECT_FALSE(error.description.isEmpty());
        // The file and the folder are both checked in each row, so damage to the one not being
        // saved would show as well.
        EXPECT_EQ(read_file(path), old);
        EXPECT_EQ(read_file(folder + "/body"), old);
        // A replacement that was started beside the old file must be gone after the failure.
        EXPECT_EQ(entries(tmp.path()), (QStringList{"note.kelpin", "pkg"})) << "no half-written file left";
        EXPECT_TRUE(document->isDocumentEdited());
    }
}

// The file lock, for a file and for a folder: no write bit left anywhere,
// saves refused (for root too, who could write anyway), reading still
// works, and unlocking gives the owner back the right to write.
TEST(DocumentTest, ALockedFileRefusesSavesUntilItIsUnlocked) {
    QTemporaryDir tmp;
    const QString file = tmp.filePath("note.kelpin");
    write_file(file, "kept");
    const QString folder = tmp.filePath("pkg");
    ASSERT_TRUE(QDir().mkpath(folder + "/inner"));
    write_file(folder + "/body", "kept");
    write_file(folder + "/inner/piece", "kept");

    for (const auto& [path, type] :
         {std::pair{file, QStringLiteral("text")}, std::pair{folder, QStringLiteral("folder")}}) {
        SCOPED_TRACE(type.toStdString());
        auto document = std::make_shared<BytesDocument>();
        plat::Error error;
        EXPECT_FALSE(document->isLocked());
        // The file exists on disk, but this new document has not been given it yet, so there is
        // nothing to lock.
        EXPECT_FALSE(document->lockDocument(&error)) << "no file to lock";
        EXPECT_EQ(error.code, int(plat::DocumentError::NoFile));

        // Reading the file also makes it the document's own, which lockDocument() needs.
        ASSERT_TRUE(document->revertToContentsOfURL(url_of(path), type, &error));
        ASSERT_TRUE(document->lockDocument(&error)) << error.description.toStdString();
        EXPECT_TRUE(document->isLocked());
        for (const QString& entry : {path, folder + "/body", folder + "/inner", folder + "/inner/piece"}) {
            // In the first pass only the single file is locked. The folder and its contents are
            // still writable and would fail the check.
            if (type == "text" && entry != path)
                continue;
            // Masks the write bits of owner, group and others; one left set on any entry makes the
            // result nonzero.
            EXPECT_FALSE(QFile::permissions(entry) &
                         (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther))
                << entry.toStdString();
        }

        document->contents = "changed";
        document->updateChangeCount(plat::DocumentChangeType::ChangeDone);
        EXPECT_FALSE(document->saveDocument(&error));
        EXPECT_EQ(error.code, int(plat::DocumentError::Locked));
        // The refused save must not clear the change count, or the edit would look saved.
        EXPECT_TRUE(document->isDocumentEdited());
        EXPECT_TRUE(document->revertToContentsOfURL(url_of(path), type, &error)) << "reading still works";
        // The revert has replaced "changed" with the bytes on disk, which also shows that the
        // refused save wrote nothing.
        EXPECT_EQ(document->contents, "kept");
        // A copy elsewhere is not the locked file.
        EXPECT_TRUE(document->saveToURL(url_of(tmp.filePath("copy-" + type)), type,
                                        plat::SaveOperationType::SaveToOperation, &error));

        ASSERT_TRUE(document->unlockDocument(&error)) << error.description.toStdString();
        EXPECT_FALSE(document->isLocked());
        // Set again because the revert above dropped the earlier edit.
        document->contents = "changed";
        ASSERT_TRUE(document->saveDocument(&error)) << error.description.toStdString();
        EXPECT_EQ(document->contents, "changed");
    }
    // Read from disk after both passes, so the saves made after unlocking are known to have
    // reached the file and the folder's inner file.
    EXPECT_EQ(read_file(file), "changed");
    EXPECT_EQ(read_file(folder + "/body"), "changed");
}

TEST(DocumentTest, RevertReadsAgainAndForgetsChangesAndUndoOnlyWhenTheReadSucceeds) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("a.txt");
    write_file(path, "on disk");
    auto document = std::make_shared<BytesDocument>();
    document->contents = "edited";
    document->updateChangeCount(plat::DocumentChangeType::ChangeDone);
    int undone = 0;
    // The action counts its own runs. Reverting must drop it from the undo stack without running
    // it, so undone stays 0 to the end.
    document->undoManager()->registerUndoWithTarget(nullptr, [&] { ++undone; });

    document->fail_reading = true;
    plat::Error error;
    // A failed read must leave everything in place: contents, change count, undo stack and the
    // still empty file URL.
    EXPECT_FALSE(document->revertToContentsOfURL(url_of(path), "text", &error));
    EXPECT_EQ(error.code, 7) << "the reader's own error";
    EXPECT_EQ(document->contents, "edited");
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(document->undoManager()->canUndo());
    EXPECT_TRUE(document->fileURL().isEmpty());

    document->fail_reading = false;
    // After a read that succeeds, the document matches the disk, so the changes and the undo steps
    // that led to them no longer apply.
    ASSERT_TRUE(document->revertToContentsOfURL(url_of(path), "text", &error));
    EXPECT_EQ(document->contents, "on disk");
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_FALSE(document->undoManager()->canUndo());
    EXPECT_EQ(document->fileURL(), url_of(path));
    EXPECT_EQ(undone, 0);

    // 65537 bytes is one more than the 65536 that BytesDocument allows. The read is refused and
    // the earlier contents stay.
    write_file(path, QByteArray((1 << 16) + 1, 'x'));
    EXPECT_FALSE(document->revertToContentsOfURL(url_of(path), "text", &error)) << "past maximumFileSize";
    EXPECT_EQ(error.code, int(plat::FileError::TooLarge));
    EXPECT_EQ(document->contents, "on disk");
}

TEST(DocumentTest, ChangeCount) {
    auto document = std::make_shared<BytesDocument>();
    using C = plat::DocumentChangeType;
    // The count is signed. Undoing past the saved state gives -1, which is still an edit because
    // the document differs from its file, and redoing back to 0 makes it unedited again.
    struct Step {
        C change;
        long count;
    } steps[] = {{C::ChangeDone, 1},    {C::ChangeDone, 2},   {C::ChangeUndone, 1}, {C::ChangeUndone, 0},
                 {C::ChangeUndone, -1}, {C::ChangeRedone, 0}, {C::ChangeDone, 1},   {C::ChangeCleared, 0}};
    for (const Step& s : steps) {
        document->updateChangeCount(s.change);
        EXPECT_EQ(document->changeCount(), s.count);
        EXPECT_EQ(document->isDocumentEdited(), s.count != 0);
    }
}

TEST(DocumentControllerTest, MakesDocumentsByTypeAndListsOnlyThoseAdded) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("a.txt");
    write_file(path, "hello");
    auto controller = std::make_shared<plat::DocumentController>();
    // The shared controller is static state that outlasts the test, so it is set back to null at
    // the end.
    plat::DocumentController::setShared(controller);
    controller->registerDocumentClass("text", [] { return std::make_shared<BytesDocument>(); });

    auto made = controller->makeDocumentWithContentsOfURL(url_of(path), "text");
    ASSERT_OK(made);
    // The controller returns the base type, and the cast is needed to look at contents.
    auto document = std::dynamic_pointer_cast<BytesDocument>(made.value());
    EXPECT_EQ(document->contents, "hello");
    EXPECT_EQ(document->fileURL(), url_of(path));
    EXPECT_EQ(document->fileType(), "text");
    // Making a document reads it and sets its file and type but does not list it. That takes
    // addDocument().
    EXPECT_TRUE(controller->documents().empty());

    // An unregistered type and a missing file are both reported through the result.
    EXPECT_FALSE(controller->makeDocumentWithContentsOfURL(url_of(path), "unknown").ok());
    EXPECT_FALSE(controller->makeDocumentWithContentsOfURL(url_of(tmp.filePath("missing")), "text").ok());
    auto untitled = controller->makeUntitledDocumentOfType("text");
    ASSERT_OK(untitled);
    EXPECT_TRUE(untitled.value()->fileURL().isEmpty());
    EXPECT_EQ(untitled.value()->fileType(), "text");

    // Adding the same document twice lists it once.
    controller->addDocument(document);
    controller->addDocument(document);
    EXPECT_EQ(controller->documents().size(), 1u);
    EXPECT_EQ(controller->documentForURL(url_of(path)), document);
    EXPECT_EQ(controller->documentForURL(url_of(tmp.filePath("b.txt"))), nullptr);
    // Closing a document takes it out of the controller's list without a separate call.
    document->close();
    EXPECT_TRUE(document->isClosed());
    EXPECT_TRUE(controller->documents().empty());
    plat::DocumentController::setShared(nullptr);
}

} // namespace
