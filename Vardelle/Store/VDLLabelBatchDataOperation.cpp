#include "Vardelle/Store/VDLLabelBatchDataOperation.h"

#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/AttributeValues.h"
#include "Vardelle/Documents/KLPDocument.h"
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

plat::Result<void> VDLLabelBatchDataOperation::each_note_document(const Batch& batch,
                                                                  const NoteChange& change) {
    for (const auto& note : batch.notes) {
        const std::optional<QUrl> url = VDLNoteUtility::note_document_url(*note);
        if (!url)
            continue;
        plat::Error error;
        auto document = KLPDocument::initWithContentsOfURL(*url, KLPNotePackage::DocumentType, &error);
        if (!document)
            return error;
        if (auto changed = change(note, *document); !changed)
            return changed;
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
