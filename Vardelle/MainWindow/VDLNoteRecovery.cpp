/*
 * Keeps a note's unsaved text from being lost by falling through three stages: saving the
 * document, writing a copy of its package, and holding the document in a list in memory. A copy is
 * a package with a JSON description beside it under the same base name, and the folders themselves
 * are the record of the copies, read again at every listing. The list of held documents is shared
 * by the static methods without a lock, so they rely on running on the main thread. Restoring runs
 * through the action queue and finishes on the main thread.
 */
#include "Vardelle/MainWindow/VDLNoteRecovery.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Alert.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLImportNoteDataOperation.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLSearchEngine.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>
#include <cassert>
#include <vector>

namespace {

// The limit given to the read of a description. A description that can't be read doesn't hide its
// copy, which is then listed without a title.
constexpr qint64 kMaxDescriptionBytes = 64 * 1024;

QVRLogger& log() {
    return QVRLogger::app_log();
}

// A document that could be written nowhere. The shared pointer keeps it, and so its text, alive
// after its editor has let go; the id and title are those known when it was held.
struct Held {
    std::shared_ptr<KLPDocument> document;
    QString zguid;
    QString title;
};

// Returned by reference, since callers swap, extend and erase the one list in place.
std::vector<Held>& held() {
    static std::vector<Held> documents;
    return documents;
}

// Cuts only the suffix and leaves the dot: "a.kelpin" loses 6 characters, becomes "a." and then
// "a.json". This has to match the names write_copy gives.
QString description_path(const QString& copy) {
    return copy.left(copy.size() - QFileInfo(copy).suffix().size()) + QStringLiteral("json");
}

plat::Error recovery_error(const QString& text) {
    return plat::Error(QStringLiteral("VDLNoteRecovery"), 1, text);
}

// Writes the document's package as it is in memory into `folder` (made
// private to the user), with a description beside it.
plat::Result<QString> write_copy(const QString& folder, KLPDocument& document, const QString& zguid,
                                 const QString& title, const QString& reason) {
    // With an empty folder the path below would be relative and the copy would land in the current
    // directory.
    if (folder.isEmpty())
        return recovery_error(QStringLiteral("There is no folder for recovered notes."));
    if (auto made = plat::FileManager::create_directory(folder); !made)
        return made.error();
    // The copies hold the user's text, so only the owner may list or enter the folder.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The package as it is in memory, not through the document's save: the
    // note's own file and the document's state stay as they are.
    plat::Error error;
    const std::shared_ptr<plat::FileWrapper> wrapper =
        document.fileWrapperOfType(KLPNotePackage::DocumentType, &error);
    if (!wrapper)
        return error;
    // The time is taken once, so the file name and the "kept" field agree. It is in UTC with
    // milliseconds, which gives repeated copies of one note different names unless they fall in
    // the same millisecond.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString base = QDir(folder).filePath((zguid.isEmpty() ? QStringLiteral("note") : zguid) + u'-' +
                                               now.toString(QStringLiteral("yyyyMMdd-HHmmsszzz")));
    const QString path = base + QStringLiteral(".kelpin");
    // The package goes first: without it a description is worthless, while a package without a
    // description can still be listed and restored.
    if (auto written = wrapper->write(path); !written)
        return written.error();
    const QJsonObject description{
        {QStringLiteral("zguid"), zguid},
        {QStringLiteral("title"), title},
        {QStringLiteral("kept"), now.toString(Qt::ISODateWithMs)},
        {QStringLiteral("reason"), reason},
    };
    if (auto written = plat::FileManager::write_data_atomically(
            base + QStringLiteral(".json"), QJsonDocument(description).toJson(QJsonDocument::Indented), 0600);
        !written) {
        // A copy nobody can describe is still the user's text: it stays.
        log().warn(QStringLiteral("recovery: the description of ") + path + QStringLiteral(" not written: ") +
                   written.error().description);
    }
    log().warn(QStringLiteral("recovery: unsaved text of note ") + zguid + QStringLiteral(" kept in ") +
               path);
    return path;
}

} // namespace

// The ".." is folded as text: "/a/Notes" gives "/a/Recovery".
QString VDLNoteRecovery::recovery_folder() {
    const QString notes = QVRConfig::shared().app_note_path;
    if (notes.isEmpty())
        return {};
    return QDir::cleanPath(notes + QStringLiteral("/../Recovery"));
}

// The folder name carries the first 16 hex digits of a hash of the recovery folder's path. The
// same profile path gives the same name at the next start, which is how copies() finds these
// copies again; a profile that has moved gets another name.
QString VDLNoteRecovery::last_chance_folder() {
    const QString recovery = recovery_folder();
    // Qt makes sure the runtime folder belongs to the user and is private.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (recovery.isEmpty() || runtime.isEmpty())
        return {};
    // Several profiles share the runtime folder: each gets its own.
    const QByteArray profile =
        QCryptographicHash::hash(recovery.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QDir(runtime).filePath(QStringLiteral("larkspan-recovery-") + QString::fromLatin1(profile));
}

// Leaves the document marked as edited. A caller that counts the copy as the text's new home
// clears the mark itself, as keep_unsaved does.
plat::Result<QString> VDLNoteRecovery::keep_copy(KLPDocument& document, const QString& zguid,
                                                 const QString& title, const QString& reason) {
    assert(plat::MainQueue::is_main_thread());
    return write_copy(recovery_folder(), document, zguid, title, reason);
}

std::size_t VDLNoteRecovery::keep_held_last_chance() {
    assert(plat::MainQueue::is_main_thread());
    const QString folder = last_chance_folder();
    std::vector<Held> still;
    // Empties the shared list before the loop; documents that fail are gathered in `still` and put
    // back afterwards.
    for (Held& h : std::exchange(held(), {})) {
        auto kept =
            write_copy(folder, *h.document, h.zguid, h.title,
                       QStringLiteral("Neither the note nor the recovery folder took writes at quit."));
        if (kept) {
            // The copy now stands for the text, so the document no longer counts as edited and is
            // let go with the old list.
            h.document->updateChangeCount(plat::DocumentChangeType::ChangeCleared);
            continue;
        }
        log().error(QStringLiteral("recovery: unsaved text of note ") + h.zguid +
                    QStringLiteral(" lost at quit: ") + kept.error().description);
        // Held on even after this failure, so that the returned count and held_titles() still
        // include it.
        still.push_back(std::move(h));
    }
    held() = std::move(still);
    return held().size();
}

QList<VDLNoteRecovery::Copy> VDLNoteRecovery::copies() {
    QList<Copy> found;
    for (const QString& folder : {recovery_folder(), last_chance_folder()})
        if (!folder.isEmpty())
            found << copies_in(folder);
    // The sort is stable, so copies with equal times keep the order in which they were found, the
    // recovery folder before the last-chance folder.
    std::stable_sort(found.begin(), found.end(),
                     [](const Copy& a, const Copy& b) { return a.kept < b.kept; });
    return found;
}

// A folder that doesn't exist simply gives an empty list.
QList<VDLNoteRecovery::Copy> VDLNoteRecovery::copies_in(const QString& folder) {
    QList<Copy> found;
    const QDir dir(folder);
    // Matches files and folders alike, so a package is found in either form.
    for (const QFileInfo& file :
         dir.entryInfoList({QStringLiteral("*.kelpin")}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        Copy copy;
        copy.path = file.filePath();
        // The modification time stands in until the description supplies a valid "kept" time.
        copy.kept = plat::Date::from_qdatetime(file.lastModified());
        const auto data = plat::FileManager::read_data(description_path(copy.path), kMaxDescriptionBytes);
        if (data) {
            // Text that isn't valid JSON gives an empty object here, so the fields come out as
            // empty strings and the copy is still listed.
            const QJsonObject description = QJsonDocument::fromJson(data.value()).object();
            copy.zguid = description.value(QStringLiteral("zguid")).toString();
            copy.title = description.value(QStringLiteral("title")).toString();
            copy.reason = description.value(QStringLiteral("reason")).toString();
            const QDateTime kept = QDateTime::fromString(description.value(QStringLiteral("kept")).toString(),
                                                         Qt::ISODateWithMs);
            if (kept.isValid())
                copy.kept = plat::Date::from_qdatetime(kept);
        }
        found << copy;
    }
    return found;
}

// Removes the package first. If that fails, the description stays and the copy is offered again
// with its title; if only the description fails, the error is returned but the copy is no longer
// listed, because listing looks for packages.
plat::Result<void> VDLNoteRecovery::discard(const Copy& copy) {
    if (auto removed = plat::FileManager::remove_item(copy.path); !removed)
        return removed;
    if (const QString description = description_path(copy.path); plat::FileManager::exists(description))
        if (auto removed = plat::FileManager::remove_item(description); !removed)
            return removed;
    log().info(QStringLiteral("recovery: copy discarded ") + copy.path);
    return {};
}

// Opens the copy as a document only to read its text, then queues an import of that text and
// returns before the note exists. A copy that can't be read is reported through `done` at once and
// stays on disk.
void VDLNoteRecovery::restore(const Copy& copy, Restored done) {
    plat::Error error;
    const auto document = KLPDocument::initWithContentsOfURL(QUrl::fromLocalFile(copy.path),
                                                             KLPNotePackage::DocumentType, &error);
    const auto storage = document ? document->document_controller()->doc_text_storage() : nullptr;
    if (!storage) {
        log().error(QStringLiteral("recovery: copy not readable ") + copy.path + QStringLiteral(": ") +
                    error.description);
        if (done)
            done(nullptr, error);
        return;
    }
    // A copy of the text, detached from the document, which ends with this function. The operation
    // and the completion below share it.
    auto content = std::make_shared<plat::MutableAttributedString>(*storage);
    auto op = std::make_shared<VDLImportNoteDataOperation>();
    op->content = content;
    // `copy` is captured by value, because the caller's list may be gone by the time the operation
    // finishes.
    op->set_complete_block([copy, content, done = std::move(done)](QVRBaseOperation& finished) {
        const auto result = finished.result();
        const std::shared_ptr<VDLNote> note = result ? result->to_object_as<VDLNote>() : nullptr;
        const std::optional<plat::Error> failed = finished.error();
        // The result is taken out of the operation here and carried over, since the file removal,
        // the search index call and `done` belong on the main thread.
        plat::MainQueue::shared().run_on_main([copy, content, note, failed, done] {
            if (!note) {
                log().error(QStringLiteral("recovery: copy not restored ") + copy.path +
                            (failed ? QStringLiteral(": ") + failed->description : QString()));
                if (done)
                    done(nullptr, failed);
                return;
            }
            // Stored: the copy has done its work.
            if (auto removed = discard(copy); !removed)
                log().warn(QStringLiteral("recovery: restored copy not removed: ") +
                           removed.error().description);
            // Without an open search database the note is only stored. A failure to index is
            // logged and doesn't undo the restore.
            if (VDLSearchEngine::shared().search_db())
                VDLSearchEngine::shared().add_to_search_index(
                    NoteSearchIndexed(note->zguid(), note->title(), note->snippet(), content->string()),
                    [](const std::optional<plat::Error>& indexed) {
                        if (indexed)
                            QVRLogger::app_log().error(QStringLiteral("recovery search ") +
                                                       indexed->description);
                    });
            log().info(QStringLiteral("recovery: copy restored as note ") + note->zguid());
            if (done)
                done(note, std::nullopt);
        });
    });
    VDLActionManager::shared().action_queue.add_operation(op);
}

void VDLNoteRecovery::offer_copies() {
    // Read once before the dialog, so the answer applies to exactly the copies listed in it, not
    // to copies that appear while it is open.
    const QList<Copy> waiting = copies();
    if (waiting.isEmpty())
        return;
    QStringList titles;
    for (const Copy& copy : waiting)
        titles << (copy.title.isEmpty() ? QStringLiteral("(untitled)") : copy.title) + QStringLiteral(" — ") +
                      copy.kept.to_qdatetime().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    plat::Alert alert;
    alert.setMessageText(
        waiting.size() == 1
            ? QStringLiteral("The text of a note was not saved last time")
            : QStringLiteral("The text of %1 notes was not saved last time").arg(waiting.size()));
    alert.setInformativeText(
        QStringLiteral("Its copy was kept when the note could not be written:\n") + titles.join(u'\n') +
        QStringLiteral("\n\nRestore puts each copy back as a new note; Discard deletes the "
                       "copies."));
    alert.addButtonWithTitle(QStringLiteral("Restore as Notes"));
    alert.addButtonWithTitle(QStringLiteral("Discard"));
    alert.addButtonWithTitle(QStringLiteral("Decide Later"));
    // Only the first two buttons act. Any other answer leaves the copies on disk, where the next
    // call finds them.
    const int answer = alert.runModal();
    if (answer == plat::ModalResponse::FirstButton) {
        for (const Copy& copy : waiting)
            restore(copy);
    } else if (answer == plat::ModalResponse::SecondButton) {
        for (const Copy& copy : waiting)
            if (auto removed = discard(copy); !removed)
                log().error(QStringLiteral("recovery: copy not discarded: ") + removed.error().description);
    } else {
        log().info(QStringLiteral("recovery: copies kept for a later start"));
    }
}

// No document, or one without edits, counts as saved and nothing is written. The stages are tried
// strictly in order, and the save's error text becomes the reason stored with the copy.
VDLNoteRecovery::Outcome VDLNoteRecovery::save_or_keep(const std::shared_ptr<KLPDocument>& document,
                                                       const QString& zguid, const QString& title) {
    if (!document || !document->isDocumentEdited())
        return Outcome::saved;
    plat::Error error;
    if (document->saveDocument(&error))
        return Outcome::saved;
    log().error(QStringLiteral("note not saved: ") + error.description);
    return keep_unsaved(document, zguid, title, error.description);
}

// Needs a document; it is used without a check. The result tells the caller where the text now
// lives, and only `held` means that it is still in memory alone.
VDLNoteRecovery::Outcome VDLNoteRecovery::keep_unsaved(const std::shared_ptr<KLPDocument>& document,
                                                       const QString& zguid, const QString& title,
                                                       const QString& reason) {
    auto kept = keep_copy(*document, zguid, title, reason);
    if (kept) {
        // The copy holds the text now: it is given back from there, not
        // written over the note file later.
        document->updateChangeCount(plat::DocumentChangeType::ChangeCleared);
        return Outcome::kept;
    }
    log().error(QStringLiteral("recovery: no copy of note ") + zguid + QStringLiteral(": ") +
                kept.error().description + QStringLiteral("; the text is held until it can be written"));
    // Compared by pointer, so a document that fails again and again is held once. The entry keeps
    // its first title.
    if (std::none_of(held().begin(), held().end(), [&](const Held& h) { return h.document == document; }))
        held().push_back({document, zguid, title});
    return Outcome::held;
}

// Hands the held document over to the caller, who must then see to its unsaved text, for it is no
// longer retried. The pointer is copied before the erase, which makes `found` invalid.
std::shared_ptr<KLPDocument> VDLNoteRecovery::take_held(const QUrl& url) {
    auto& documents = held();
    const auto found = std::find_if(documents.begin(), documents.end(),
                                    [&](const Held& h) { return h.document->fileURL() == url; });
    if (found == documents.end())
        return nullptr;
    std::shared_ptr<KLPDocument> document = found->document;
    documents.erase(found);
    return document;
}

std::size_t VDLNoteRecovery::held_count() {
    return held().size();
}

QStringList VDLNoteRecovery::held_titles() {
    QStringList titles;
    for (const Held& h : held())
        titles << h.title;
    return titles;
}

// The edited marks go before the list is cleared, since others may still share these documents.
void VDLNoteRecovery::forget_held() {
    // Nothing later (the quit's own settling) tries to write them again.
    for (const Held& h : held())
        h.document->updateChangeCount(plat::DocumentChangeType::ChangeCleared);
    held().clear();
}

// Takes the whole list out first, because save_or_keep puts a document that fails again back into
// held(), which would upset a loop running over it. With three held and one failing again, the
// list ends with that one and the answer is 1.
std::size_t VDLNoteRecovery::retry_held() {
    std::vector<Held> documents = std::exchange(held(), {});
    // Anything but `held` counts as written, so this includes a text that only reached a copy in
    // the recovery folder.
    for (const Held& h : documents)
        if (save_or_keep(h.document, h.zguid, h.title) != Outcome::held)
            log().info(QStringLiteral("recovery: held text of note ") + h.zguid + QStringLiteral(" written"));
    return held().size();
}
