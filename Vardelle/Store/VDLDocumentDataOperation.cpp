#include "Vardelle/Store/VDLDocumentDataOperation.h"

#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Platform/Documents/DocumentController.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/StoreQueues.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPBaseDocumentController.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <QDir>
#include <QSet>

namespace {

QString path_key(const QUrl& url) {
    return QDir::cleanPath(url.toLocalFile());
}

// Main thread.
QHash<QString, VDLDocumentDataOperation::OpenDocument> list_open_documents() {
    QHash<QString, VDLDocumentDataOperation::OpenDocument> open;
    for (const auto& listed : plat::DocumentController::shared().documents()) {
        auto document = std::dynamic_pointer_cast<KLPDocument>(listed);
        if (!document || document->fileURL().isEmpty() || !document->document_controller())
            continue;
        QStringList names;
        if (const auto storage = document->document_controller()->doc_text_storage())
            names = VDLDocumentDataOperation::tag_names_of(*storage);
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
    const auto self = std::static_pointer_cast<VDLDocumentDataOperation>(shared_from_this());
    stack->queues().main_async([self] {
        self->m_open_documents = list_open_documents();
        self->QVRDataOperation<void>::main();
    });
}

QStringList VDLDocumentDataOperation::tag_names_of(const plat::TextStorage& storage) {
    // A tag's text may span several runs (a bold letter): its runs share the
    // uuid of its tag dictionary.
    QStringList uuids;
    QHash<QString, QString> text_of;
    const QString& text = storage.string();
    storage.enumerateAttribute(KLPAttributeKey::custom_tag, {0, storage.length()}, 0,
                               [&](const plat::Value& value, plat::Range range, bool&) {
                                   if (!value.is_dictionary())
                                       return;
                                   const QString uuid = value.value(QStringLiteral("uuid")).to_string();
                                   if (!text_of.contains(uuid))
                                       uuids << uuid;
                                   text_of[uuid] += text.mid(range.location, range.length);
                               });
    QStringList names;
    QSet<QString> seen;
    for (const QString& uuid : uuids) {
        const QString name = text_of.value(uuid).trimmed();
        if (!name.isEmpty() && !seen.contains(plat::to_lower(name))) {
            seen.insert(plat::to_lower(name));
            names << name;
        }
    }
    return names;
}

const VDLDocumentDataOperation::OpenDocument* VDLDocumentDataOperation::open_document(const QUrl& url) const {
    const auto found = m_open_documents.constFind(path_key(url));
    return found == m_open_documents.cend() ? nullptr : &found.value();
}

void VDLDocumentDataOperation::change_document_after_commit(plat::Transaction& transaction, const QUrl& url,
                                                            bool was_open, DocumentChange change) {
    const auto stack = plat::DataStack::default_stack();
    if (!stack)
        return;
    transaction.after_commit([stack, url, was_open, change = std::move(change)] {
        stack->queues().main_async([url, was_open, change] {
            auto document = std::dynamic_pointer_cast<KLPDocument>(
                plat::DocumentController::shared().documentForURL(url));
            if (!document && was_open) {
                // Closed since it was listed: its file still lacks the change.
                plat::Error error;
                document = KLPDocument::initWithContentsOfURL(url, KLPNotePackage::DocumentType, &error);
                if (!document)
                    QVRLogger::app_log().error(QStringLiteral("closed document open ") + error.description);
            }
            if (document)
                change_in_place(*document, change);
        });
    });
}
