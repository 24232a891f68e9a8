/*
 * Carries text changes into note documents on both sides of a store transaction. main() moves to
 * the main thread, lists the open documents, lets prepare_documents() rewrite the other files and
 * then starts the transaction. before_body ties the kept copies to the outcome of that
 * transaction, and change_document_after_commit goes back to the main thread for the documents
 * that are open. The lists of open and prepared documents are filled before the body looks them
 * up, both under path_key.
 */
#include "Vardelle/Store/VDLDocumentDataOperation.h"

#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Documents/DocumentController.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/StoreQueues.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPBaseDocumentController.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <utility>

namespace {

// The one key form for both hashes, so that "/n/./a" and "/n/a" meet in one entry. The cleaning
// works on the text alone: a symbolic link and its target stay two keys. A URL that is not a local
// file gives an empty key.
QString path_key(const QUrl& url) {
    return QDir::cleanPath(url.toLocalFile());
}

// Main thread.
QHash<QString, VDLDocumentDataOperation::OpenDocument> list_open_documents() {
    QHash<QString, VDLDocumentDataOperation::OpenDocument> open;
    for (const auto& listed : plat::DocumentController::shared().documents()) {
        auto document = std::dynamic_pointer_cast<KLPDocument>(listed);
        // A document never saved has no file to be found by, and one without a controller has no
        // text to read or change.
        if (!document || document->fileURL().isEmpty() || !document->document_controller())
            continue;
        QStringList names;
        // A document without a text storage is still listed, with no tags, because being in the
        // list is what marks its file as open.
        if (const auto storage = document->document_controller()->doc_text_storage())
            names = VDLDocumentDataOperation::tag_names_of(*storage);
        // When two documents show the same file, the later one in the list replaces the earlier
        // one's tags.
        open.insert(path_key(document->fileURL()), {names});
    }
    return open;
}

// Main thread.
void change_in_place(KLPDocument& document, const VDLDocumentDataOperation::DocumentChange& change) {
    const auto& controller = document.document_controller();
    if (!controller)
        return;
    const auto storage = controller->doc_text_storage();
    if (!storage)
        return;
    // Holds the old text as a value of its own, since the change edits this same storage. Only
    // characters are compared below: a change of attributes alone ends there, with no rebuild and
    // no save.
    const QString before = storage->string();
    change(*controller);
    if (storage->string() == before)
        return;
    controller->rebuild_datasets(storage);
    document.undoManager()->removeAllActions();
    plat::Error error;
    if (!document.saveDocument(&error)) {
        QVRLogger::app_log().error(QStringLiteral("open document save ") + error.description);
        document.updateChangeCount(plat::DocumentChangeType::ChangeDone);
    }
}

} // namespace

void VDLDocumentDataOperation::main() {
    const auto stack = plat::DataStack::default_stack();
    if (!stack) {
        QVRDataOperation<void>::main();
        return;
    }
    // main() returns before the queued block runs; this shared pointer keeps the operation alive
    // until then. It requires the operation itself to be owned by a shared_ptr.
    const auto self = std::static_pointer_cast<VDLDocumentDataOperation>(shared_from_this());
    stack->queues().main_async([self] {
        // The list comes first because prepare_documents() needs it to leave the open documents
        // alone. Its error is only stored here: the transaction still starts, so that before_body
        // can arrange the restore and then fail with that error.
        self->m_open_documents = list_open_documents();
        if (auto prepared = self->prepare_documents(); !prepared)
            self->m_prepare_error = prepared.error();
        self->QVRDataOperation<void>::main();
        // Ended without its transaction (cancelled before it ran): nothing
        // will take the changed files, so they go back at once.
        if (!self->transaction_queued())
            restore_files(std::exchange(self->m_kept_files, {}));
    });
}

plat::Result<void> VDLDocumentDataOperation::prepare_off_screen(const QUrl& url, const DocumentChange& change,
                                                                bool save_unchanged) {
    plat::Error error;
    const auto document = KLPDocument::initWithContentsOfURL(url, KLPNotePackage::DocumentType, &error);
    if (!document)
        return error;
    const auto& controller = document->document_controller();
    // A document without text is skipped as a success and gets no entry, so prepared_document()
    // answers null for it.
    const auto storage = controller ? controller->doc_text_storage() : nullptr;
    if (!storage)
        return {};
    const QString before = storage->string();
    change(*controller);
    // Runs even when the text stayed the same, because the tags recorded at the end are read from
    // the controller's rebuilt list.
    controller->rebuild_datasets(controller->doc_text_storage());

    if (save_unchanged || storage->string() != before) {
        const QString path = url.toLocalFile();
        const QFileInfo file(path);
        // The copy is a dot-file beside the original: "a.note" becomes ".a.note.before-" plus a
        // uuid, which keeps copies of several operations apart.
        const QString copy = file.dir().filePath(u'.' + file.fileName() + QStringLiteral(".before-") +
                                                 plat::new_uuid_string());
        // Must precede the save, which overwrites the file. If the copy fails, the original has
        // not been touched yet.
        if (auto copied = plat::FileManager::copy_item(path, copy); !copied)
            return copied.error();
        if (!document->saveDocument(&error)) {
            (void)plat::FileManager::remove_item(copy);
            return error;
        }
        // Listed only after the save succeeded, so a restore concerns just the files that were
        // really rewritten.
        m_kept_files.append({path, copy});
    }

    PreparedDocument prepared;
    for (const auto& tag : controller->doc_unique_tags())
        if (tag)
            prepared.tags_after << tag->name();
    m_prepared_documents.insert(path_key(url), prepared);
    return {};
}

plat::Result<void> VDLDocumentDataOperation::before_body(plat::Transaction& transaction) {
    // Takes the list out of the operation and into the two callbacks by value, so they need
    // nothing from the operation when they run, and no other path can restore the same copies
    // again.
    const QList<KeptFile> kept = std::exchange(m_kept_files, {});
    if (!kept.isEmpty()) {
        transaction.after_commit([kept] {
            for (const KeptFile& file : kept)
                (void)plat::FileManager::remove_item(file.copy);
        });
        transaction.after_rollback([kept] { restore_files(kept); });
    }
    // Comes after the callbacks are registered on purpose. Failing here keeps the transaction from
    // committing, and the rollback callback then puts back the files changed before the error.
    if (m_prepare_error)
        return *m_prepare_error;
    return {};
}

void VDLDocumentDataOperation::restore_files(const QList<KeptFile>& files) {
    for (const KeptFile& file : files) {
        // A file that cannot be restored is logged and skipped, without a notification; the
        // remaining files still get their turn.
        if (auto restored = plat::FileManager::replace_item(file.path, file.copy); !restored) {
            QVRLogger::app_log().error(QStringLiteral("document restore ") + restored.error().description);
            continue;
        }
        // Readers of the file (sync, an open editor) learn that it changed back.
        plat::NotificationCenter::shared().post(
            VDLDocumentDidWriteNotification,
            plat::Value(std::make_shared<plat::UrlObject>(QUrl::fromLocalFile(file.path))));
    }
}

QStringList VDLDocumentDataOperation::tag_names_of(const plat::TextStorage& storage) {
    // A tag's text may span several runs (a bold letter): its runs share the
    // uuid of its tag dictionary.
    QStringList uuids;
    // Collects the text of each tag by uuid, while the list above keeps the order of first
    // appearance, which a hash does not. The runs "#Wo" and "rk" with one uuid add up to "#Work".
    QHash<QString, QString> text_of;
    const QString& text = storage.string();
    storage.enumerateAttribute(KLPAttributeKey::custom_tag, {0, storage.length()}, 0,
                               [&](const plat::Value& value, plat::Range range, bool&) {
                                   if (!value.is_dictionary())
                                       return;
                                   const QString uuid = value.value(QStringLiteral("uuid")).to_string();
                                   // Has to be asked before the += below, which creates the entry.
                                   if (!text_of.contains(uuid))
                                       uuids << uuid;
                                   text_of[uuid] += text.mid(range.location, range.length);
                               });
    QStringList names;
    QSet<QString> seen;
    for (const QString& uuid : uuids) {
        const QString name = text_of.value(uuid).trimmed();
        // Two separate tags "#Work" and "#work" give one name, in the spelling met first.
        if (!name.isEmpty() && !seen.contains(plat::to_lower(name))) {
            seen.insert(plat::to_lower(name));
            names << name;
        }
    }
    return names;
}

const VDLDocumentDataOperation::OpenDocument* VDLDocumentDataOperation::open_document(const QUrl& url) const {
    // The pointer returned leads into the hash itself, so it holds only while no entry is added or
    // removed.
    const auto found = m_open_documents.constFind(path_key(url));
    return found == m_open_documents.cend() ? nullptr : &found.value();
}

const VDLDocumentDataOperation::PreparedDocument*
VDLDocumentDataOperation::prepared_document(const QUrl& url) const {
    const auto found = m_prepared_documents.constFind(path_key(url));
    return found == m_prepared_documents.cend() ? nullptr : &found.value();
}

void VDLDocumentDataOperation::change_document_after_commit(plat::Transaction& transaction, const QUrl& url,
                                                            bool was_open, DocumentChange change) {
    const auto stack = plat::DataStack::default_stack();
    if (!stack)
        return;
    // Captures the URL and no document, so the documents are looked up when the block runs and are
    // held on the main thread only.
    transaction.after_commit([stack, url, was_open, change = std::move(change)] {
        stack->queues().main_async([url, was_open, change] {
            // Every open document of the note takes the change (the main
            // window and a note window each hold one), so that neither saves
            // its older text over it.
            std::vector<std::shared_ptr<KLPDocument>> documents;
            for (const auto& listed : plat::DocumentController::shared().documents())
                if (auto document = std::dynamic_pointer_cast<KLPDocument>(listed);
                    document && document->fileURL() == url)
                    documents.push_back(std::move(document));
            // With nothing open and was_open false there is nothing left to do, as the file took
            // the change before the transaction.
            if (documents.empty() && was_open) {
                // Closed since it was listed: its file still lacks the change.
                plat::Error error;
                // This document lives only in the local list: change_in_place saves it, and it is
                // let go when the block ends.
                if (auto document =
                        KLPDocument::initWithContentsOfURL(url, KLPNotePackage::DocumentType, &error))
                    documents.push_back(std::move(document));
                else
                    QVRLogger::app_log().error(QStringLiteral("closed document open ") + error.description);
            }
            // The change runs once for each document, on that document's own text, so it must not
            // count on being called a single time.
            for (const auto& document : documents)
                change_in_place(*document, change);
        });
    });
}
