#include "Vardelle/Store/VDLLabelBatchRenameDataOperation.h"

#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPBaseDocumentController.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"

QString VDLLabelBatchRenameDataOperation::normalized_tag_name(const QString& name) {
    return name.startsWith(u'#') ? name : u'#' + plat::to_lower(name);
}

plat::Result<void> VDLLabelBatchRenameDataOperation::data_body(plat::Transaction& transaction) {
    Batch batch;
    if (auto checked = check_label(transaction, batch); !checked)
        return checked;
    if (!tag_name || tag_name->isEmpty())
        return make_error(generic_error::label_does_not_exist);
    if (auto fetched = fetch_notes(transaction, batch); !fetched)
        return fetched;
    const QString name = normalized_tag_name(*tag_name);

    return each_note_document(batch, [&](const std::shared_ptr<VDLNote>& note, KLPDocument& document) {
        const auto& controller = document.document_controller();
        const auto storage = controller->doc_text_storage();
        if (storage) {
            // A configuration without a text view styles the renamed tags.
            KLPTagHelper::util_content_rename_tag_text_storage(
                batch.tag, *storage, controller->document_color_preference(),
                std::make_shared<KLPOrvaneEngineConfiguration>(), name);
            controller->rebuild_datasets(storage);
        }
        if (auto saved = save_note_document(document, transaction); !saved)
            return saved;
        if (!storage) {
            QVRLogger::app_log().warn(QStringLiteral("tag_rename_data missing u_tags"));
            return plat::Result<void>{};
        }
        QStringList names;
        for (const auto& tag : controller->doc_unique_tags())
            names.append(tag->name().mid(1));
        VDLNoteUtility::set_note_tags(note, names, transaction);
        return plat::Result<void>{};
    });
}
