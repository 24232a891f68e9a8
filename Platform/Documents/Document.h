#pragma once

#include "Platform/Foundation/Error.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

namespace plat {

class FileWrapper;
class UndoManager;
class WindowController;

inline constexpr const char* DocumentErrorDomain = "plat.Document";

enum class DocumentError {
    NoFile = 1,      // a save or revert without a file URL, or a URL that isn't a local file
    ReadFailed = 2,  // a reader answered failure without saying why
    WriteFailed = 3, // a writer answered no file wrapper without saying why
    Locked = 4,      // a write to a file that is locked, or a lock or unlock that failed
};

// What a save does besides writing.
enum class SaveOperationType {
    // The document's own file (or its first): the URL and type become the
    // document's, its changes are cleared.
    SaveOperation,
    // A new file that becomes the document's from now on; changes cleared.
    SaveAsOperation,
    // A copy elsewhere; the document's file and changes stay as they were.
    SaveToOperation,
};

// How a change affects the change count: done and redone count one up,
// undone one down, cleared back to none.
enum class DocumentChangeType { ChangeDone, ChangeUndone, ChangeRedone, ChangeCleared };

// A document kept in one file (or one folder): the base of every document
// class. Subclasses give the contents as a file wrapper
// (fileWrapperOfType) and take them back from one (readFromFileWrapper);
// this class moves them between the wrapper and the disk.
//
// Writing never harms the file it replaces: the whole new file is written
// beside it and renamed over it (a folder is built beside it and swapped in),
// so a write that fails at any point leaves the old file as it was. A
// document never saves by itself: there is no autosave, and it saves only
// when told to.
//
// An object with identity, held by std::shared_ptr. Main thread only.
class Document : public std::enable_shared_from_this<Document> {
public:
    Document();
    virtual ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The file the document was read from or last saved to; empty for a new
    // document. Always a local file.
    QUrl fileURL() const { return m_file_url; }
    void setFileURL(const QUrl& url) { m_file_url = url; }
    QString fileType() const { return m_file_type; }
    void setFileType(const QString& typeName) { m_file_type = typeName; }

    // The file's name without its extension; "Untitled" without a file.
    virtual QString displayName() const;
    // The extension a file of this type gets; by default the current file's.
    virtual QString fileNameExtensionForType(const QString& typeName, SaveOperationType saveOperation) const;

    // Reading. readFromURL reads the file (or folder tree) at the URL into a
    // wrapper, refusing more than maximumFileSize() bytes, and hands it to
    // readFromFileWrapper; it does not change the file URL.
    virtual bool readFromURL(const QUrl& url, const QString& typeName, Error* error);
    virtual bool readFromFileWrapper(const std::shared_ptr<FileWrapper>& wrapper, const QString& typeName,
                                     Error* error) = 0;

    // Writing. writeToURL writes what fileWrapperOfType answers at the URL,
    // replacing what is there in one step (see the class comment).
    virtual std::shared_ptr<FileWrapper> fileWrapperOfType(const QString& typeName, Error* error) = 0;
    virtual bool writeToURL(const QUrl& url, const QString& typeName, Error* error);

    // writeToURL, then what the operation asks for (SaveOperationType).
    bool saveToURL(const QUrl& url, const QString& typeName, SaveOperationType saveOperation, Error* error);
    // Saves to the document's own file with its type; fails without one.
    bool saveDocument(Error* error);

    // Reads the file again in place of the document's contents. On success
    // the URL and type become the document's, its changes are cleared and
    // its undo history is dropped; on failure the document is unchanged, as
    // far as its readFromFileWrapper keeps it so.
    virtual bool revertToContentsOfURL(const QUrl& url, const QString& typeName, Error* error);

    // The file lock. A locked file (or folder) has no write permission for
    // anyone, and writeToURL refuses to replace it (whoever runs the
    // program, root too). isLocked is the file's own report, read afresh
    // each time; false without a file. lockDocument takes the write
    // permission from the file and, for a folder, from everything in it;
    // unlockDocument gives the owner's back. Both fail without a file, and
    // a failure part-way puts back what had changed.
    bool isLocked() const;
    bool lockDocument(Error* error);
    bool unlockDocument(Error* error);

    void updateChangeCount(DocumentChangeType change);
    // True while the change count is not zero: there are unsaved changes.
    bool isDocumentEdited() const { return m_change_count != 0; }
    long changeCount() const { return m_change_count; }

    // The document's undo history, made with the document.
    const std::shared_ptr<UndoManager>& undoManager() const { return m_undo_manager; }
    // An editor shares its own history with the document (undo and redo
    // in the menus then follow the editor); null keeps the current one.
    void setUndoManager(std::shared_ptr<UndoManager> manager) {
        if (manager)
            m_undo_manager = std::move(manager);
    }

    // The controllers of the windows that show the document, in the order
    // they were added; the document holds them. Adding one makes this its
    // document; adding it twice changes nothing.
    const std::vector<std::shared_ptr<WindowController>>& windowControllers() const {
        return m_window_controllers;
    }
    void addWindowController(const std::shared_ptr<WindowController>& controller);
    void removeWindowController(const WindowController* controller);

    // Takes the document out of the shared document controller's list, lets
    // go of its window controllers and marks it closed. Subclasses that
    // override call this one to close.
    virtual void close();
    bool isClosed() const { return m_closed; }

protected:
    // The largest file readFromURL reads.
    virtual qint64 maximumFileSize() const;

private:
    QUrl m_file_url;
    QString m_file_type;
    long m_change_count = 0;
    bool m_closed = false;
    std::shared_ptr<UndoManager> m_undo_manager;
    std::vector<std::shared_ptr<WindowController>> m_window_controllers;
};

} // namespace plat
