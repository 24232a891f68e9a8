#include "Vardelle/Store/VDLLabelBatchDataOperation.h"

#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/AttributeValues.h"
#include "Vardelle/Documents/KLPBaseDocumentController.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"

#include <QDir>
#include <QFileInfo>

plat::Result<void> VDLLabelBatchDataOperation::check_label(plat::Transaction& transaction,
                                                           Batch& batch) const {
    batch.label = label ? transaction.edit_as<VDLLabel>(label) : nullptr;
    if (!batch.label || batch.label->zguid().isEmpty())
        return make_error(generic_error::label_does_not_exist);
    return {};
}

plat::Result<void> VDLLabelBatchDataOperation::fetch_notes(plat::Transaction& transaction,
                                                           Batch& batch) const {
    batch.tag = VDLLabelUtility::tag_object_for_label(*batch.label);
    plat::FetchRequest request(
        QStringLiteral("VDLNote"),
        plat::Predicate::any(QStringLiteral("labels"),
                             plat::Key(QStringLiteral("zguid")) == batch.label->zguid()));
    auto found = transaction.fetch_all(request);
    if (!found)
        return found.error();
    batch.notes = plat::objects_as<VDLNote>(found.value());
    return {};
}

plat::Result<void> VDLLabelBatchDataOperation::change_note_documents(const Batch& batch,
                                                                     plat::Transaction& transaction,
                                                                     const DocumentChange& change,
                                                                     const TagsAfter& tags_after,
                                                                     const NoteDone& done) const {
    for (const auto& note : batch.notes) {
        const std::optional<QUrl> url = VDLNoteUtility::note_document_url(*note);
        if (!url)
            continue;
        if (const OpenDocument* open = open_document(*url)) {
            change_document_after_commit(transaction, *url, true, change);
            if (auto handled = done(note, tags_after(open->tag_names)); !handled)
                return handled;
            continue;
        }

        plat::Error error;
        auto document = KLPDocument::initWithContentsOfURL(*url, KLPNotePackage::DocumentType, &error);
        if (!document)
            return error;
        const auto& controller = document->document_controller();
        QStringList tags;
        if (controller) {
            change(*controller);
            controller->rebuild_datasets(controller->doc_text_storage());
        }
        if (auto saved = save_note_document(*document, transaction); !saved)
            return saved;
        if (controller)
            for (const auto& tag : controller->doc_unique_tags())
                tags << tag->name();
        // An editor that opened the note since the operation started may
        // hold the text from before this save.
        change_document_after_commit(transaction, *url, false, change);
        if (auto handled = done(note, tags); !handled)
            return handled;
    }
    return {};
}

plat::Result<void> VDLLabelBatchDataOperation::save_note_document(KLPDocument& document,
                                                                  plat::Transaction& transaction) {
    const QString path = document.fileURL().toLocalFile();
    const QFileInfo file(path);
    const QString kept =
        file.dir().filePath(u'.' + file.fileName() + QStringLiteral(".before-") + plat::new_uuid_string());
    if (auto copied = plat::FileManager::copy_item(path, kept); !copied)
        return copied.error();

    plat::Error error;
    if (!document.saveDocument(&error)) {
        (void)plat::FileManager::remove_item(kept);
        return error;
    }
    transaction.after_commit([kept] { (void)plat::FileManager::remove_item(kept); });
    transaction.after_rollback([kept, path] {
        if (auto restored = plat::FileManager::replace_item(path, kept); !restored) {
            QVRLogger::app_log().error(QStringLiteral("label_batch restore ") + restored.error().description);
            return;
        }
        // Readers of the file (sync, an open editor) learn that it changed back.
        plat::NotificationCenter::shared().post(
            VDLDocumentDidWriteNotification,
            plat::Value(std::make_shared<plat::UrlObject>(QUrl::fromLocalFile(path))));
    });
    return {};
}
