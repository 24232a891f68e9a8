/*
 * Moves a document's contents between a file wrapper and the disk and keeps its file URL, type,
 * change count and lock in step. Reading and writing turn the URL into a local path first, then
 * pass the contents through the subclass's readFromFileWrapper or fileWrapperOfType. Saving and
 * reverting build on these two and touch the document's own state only after they succeed. Locking
 * works on permission bits alone, which writeToURL checks before it replaces anything.
 */
#include "Platform/Documents/Document.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Documents/DocumentController.h"
#include "Platform/Documents/WindowController.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/UndoManager.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cassert>

namespace plat {

namespace {

Error document_error(DocumentError code, const QString& text) {
    return Error(QString::fromLatin1(DocumentErrorDomain), int(code), text);
}

void set_error(Error* error, const Error& value) {
    if (error)
        *error = value;
}

// The local path of a file URL; empty for anything else.
QString local_path(const QUrl& url) {
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

// The local path of a file URL; empty, with the error set, for anything else.
QString local_path(const QUrl& url, Error* error) {
    const QString path = local_path(url);
    if (path.isEmpty())
        set_error(error, document_error(DocumentError::NoFile,
                                        QStringLiteral("“%1” is not a local file.").arg(url.toString())));
    return path;
}

constexpr QFileDevice::Permissions kWriteBits =
    QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup | QFileDevice::WriteOther;

// Whether nobody may write the file: its permission bits, not access(),
// which answers yes to root whatever the bits say.
bool locked_path(const QString& path) {
    const QFileInfo info(path);
    // A path where nothing exists counts as unlocked, so a first save goes through. The owner's
    // bit decides: mode 0444 is locked, 0644 is not.
    return info.exists() && !(info.permissions() & QFileDevice::WriteOwner);
}

// The path and, for a folder, everything in it, the folder first.
QStringList tree_of(const QString& path) {
    QStringList paths{path};
    if (QFileInfo(path).isDir()) {
        // Hidden entries are listed too, or a lock would leave them writable; "." and ".." are
        // left out, or the change would reach the parent folder.
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next();
    }
    return paths;
}

// Gives every path of the tree the write bits `add` or takes them all away;
// on a failure the paths changed so far get their old permissions back.
bool set_write_permission(const QString& path, bool add, Error* error) {
    // The whole tree is listed before the first change, so the walk never runs over folders whose
    // permissions are already altered.
    const QStringList paths = tree_of(path);
    std::vector<std::pair<QString, QFileDevice::Permissions>> changed;
    // Unlocking opens the folder before what is in it; locking closes
    // what is in it first, the folder last.
    const auto order = add ? paths : QStringList(paths.rbegin(), paths.rend());
    for (const QString& entry : order) {
        const QFileDevice::Permissions before = QFile::permissions(entry);
        // Unlocking doesn't restore what locking took: 0664 locks to 0444 and unlocks to 0644,
        // with the group's write bit still off.
        const QFileDevice::Permissions after =
            add ? before | QFileDevice::WriteOwner | QFileDevice::WriteUser : before & ~kWriteBits;
        // Entries that are already right stay out of `changed`, so a rollback doesn't touch them.
        if (after == before)
            continue;
        if (!QFile::setPermissions(entry, after)) {
            // Undone newest first. A failure here is ignored, and the caller gets the error of the
            // change that started the rollback.
            for (auto it = changed.rbegin(); it != changed.rend(); ++it)
                (void)QFile::setPermissions(it->first, it->second);
            set_error(error, document_error(DocumentError::Locked,
                                            add ? QStringLiteral("“%1” couldn't be unlocked.").arg(path)
                                                : QStringLiteral("“%1” couldn't be locked.").arg(path)));
            return false;
        }
        changed.emplace_back(entry, before);
    }
    return true;
}

} // namespace

Document::Document() : m_undo_manager(std::make_shared<UndoManager>()) {
    assert(MainQueue::is_main_thread() && "documents belong to the main thread");
}

Document::~Document() = default;

QString Document::displayName() const {
    const QString path = local_path(m_file_url);
    // Only the last extension goes: "notes.tar.gz" shows as "notes.tar".
    return path.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(path).completeBaseName();
}

QString Document::fileNameExtensionForType(const QString& typeName, SaveOperationType saveOperation) const {
    (void)typeName;
    (void)saveOperation;
    // The suffix comes without its dot and is empty for a document without a file. A subclass
    // whose types differ in extension has to override this, as the type is ignored here.
    return QFileInfo(local_path(m_file_url)).suffix();
}

qint64 Document::maximumFileSize() const {
    return 1LL << 30;
}

bool Document::readFromURL(const QUrl& url, const QString& typeName, Error* error) {
    const QString path = local_path(url, error);
    if (path.isEmpty())
        return false;
    Result<std::shared_ptr<FileWrapper>> wrapper =
        FileWrapper::read(path, {.max_total_bytes = maximumFileSize()});
    if (!wrapper) {
        set_error(error, wrapper.error());
        return false;
    }
    // Filled in beforehand, so a reader that fails without setting an error still reports
    // ReadFailed, while one that sets its own replaces this. It also gives the reader a valid
    // pointer when the caller passed null.
    Error reader_error = document_error(DocumentError::ReadFailed,
                                        QStringLiteral("The file “%1” couldn't be read.").arg(path));
    if (readFromFileWrapper(wrapper.value(), typeName, &reader_error))
        return true;
    set_error(error, reader_error);
    return false;
}

bool Document::writeToURL(const QUrl& url, const QString& typeName, Error* error) {
    const QString path = local_path(url, error);
    if (path.isEmpty())
        return false;
    // The lock must be checked here because renaming a new file over an old one needs write
    // permission on the folder, not on the file: the cleared bits alone wouldn't stop it.
    if (locked_path(path)) {
        set_error(error, document_error(DocumentError::Locked,
                                        QStringLiteral("The file “%1” is locked.").arg(path)));
        return false;
    }
    Error writer_error = document_error(
        DocumentError::WriteFailed, QStringLiteral("The document couldn't be written to “%1”.").arg(path));
    // A null wrapper is the writer's sign of failure; the disk has not been touched at that point.
    const std::shared_ptr<FileWrapper> wrapper = fileWrapperOfType(typeName, &writer_error);
    if (!wrapper) {
        set_error(error, writer_error);
        return false;
    }
    if (Result<void> written = wrapper->write(path); !written) {
        set_error(error, written.error());
        return false;
    }
    return true;
}

bool Document::saveToURL(const QUrl& url, const QString& typeName, SaveOperationType saveOperation,
                         Error* error) {
    // Nothing of the document changes before the write succeeds, so a failed save keeps the old
    // URL, type and unsaved changes.
    if (!writeToURL(url, typeName, error))
        return false;
    switch (saveOperation) {
    case SaveOperationType::SaveOperation:
    case SaveOperationType::SaveAsOperation:
        m_file_url = url;
        m_file_type = typeName;
        updateChangeCount(DocumentChangeType::ChangeCleared);
        break;
    case SaveOperationType::SaveToOperation:
        // The change count stays, since the document's own file still lacks the changes that went
        // into the copy.
        break;
    }
    return true;
}

bool Document::saveDocument(Error* error) {
    assert(MainQueue::is_main_thread() && "documents belong to the main thread");
    // A new document needs saveToURL with a URL first; after a SaveOperation or SaveAsOperation
    // this call has a file to work with.
    if (m_file_url.isEmpty()) {
        set_error(error,
                  document_error(DocumentError::NoFile, QStringLiteral("The document has no file yet.")));
        return false;
    }
    return saveToURL(m_file_url, m_file_type, SaveOperationType::SaveOperation, error);
}

bool Document::revertToContentsOfURL(const QUrl& url, const QString& typeName, Error* error) {
    if (!readFromURL(url, typeName, error))
        return false;
    m_file_url = url;
    m_file_type = typeName;
    updateChangeCount(DocumentChangeType::ChangeCleared);
    // The recorded steps belong to the contents just replaced. Undoing one now would apply it to
    // the wrong contents.
    m_undo_manager->removeAllActions();
    return true;
}

bool Document::isLocked() const {
    const QString path = local_path(m_file_url);
    return !path.isEmpty() && locked_path(path);
}

bool Document::lockDocument(Error* error) {
    const QString path = local_path(m_file_url);
    // A file deleted since it was opened is reported as NoFile, like a document that never had
    // one.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        set_error(error, document_error(DocumentError::NoFile, QStringLiteral("The document has no file.")));
        return false;
    }
    return set_write_permission(path, false, error);
}

bool Document::unlockDocument(Error* error) {
    const QString path = local_path(m_file_url);
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        set_error(error, document_error(DocumentError::NoFile, QStringLiteral("The document has no file.")));
        return false;
    }
    return set_write_permission(path, true, error);
}

// The count may go below zero: after a save it is 0, an undo makes it -1, which still counts as
// edited because the file holds the undone change, and a redo brings it back to 0.
void Document::updateChangeCount(DocumentChangeType change) {
    switch (change) {
    case DocumentChangeType::ChangeDone:
    case DocumentChangeType::ChangeRedone:
        ++m_change_count;
        break;
    case DocumentChangeType::ChangeUndone:
        --m_change_count;
        break;
    case DocumentChangeType::ChangeCleared:
        m_change_count = 0;
        break;
    }
}

void Document::addWindowController(const std::shared_ptr<WindowController>& controller) {
    if (!controller || std::find(m_window_controllers.begin(), m_window_controllers.end(), controller) !=
                           m_window_controllers.end())
        return;
    m_window_controllers.push_back(controller);
    // weak_from_this is empty until a std::shared_ptr owns the document, so controllers can't be
    // added from a constructor.
    controller->setDocument(weak_from_this());
}

void Document::removeWindowController(const WindowController* controller) {
    // This may release the last hold on the controller, so the caller's pointer may be dead
    // afterwards.
    std::erase_if(m_window_controllers, [controller](const auto& c) { return c.get() == controller; });
}

void Document::close() {
    m_closed = true;
    m_window_controllers.clear();
    // Must stay last: the list may hold the last reference, and removing it then destroys this
    // document. An override should likewise do its own work before calling this one.
    DocumentController::shared().removeDocument(this);
}

} // namespace plat
