#include "Vardelle/Store/VDLLabelBatchRemoveDataOperation.h"

#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPBaseDocumentController.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"

plat::Result<void> VDLLabelBatchRemoveDataOperation::data_body(plat::Transaction& transaction) {
    Batch batch;
    if (auto checked = check_label(transaction, batch); !checked)
        return checked;
    if (auto fetched = fetch_notes(transaction, batch); !fetched)
        return fetched;

    auto removed =
        each_note_document(batch, [&](const std::shared_ptr<VDLNote>& note, KLPDocument& document) {
            const auto& controller = document.document_controller();
            if (const auto storage = controller->doc_text_storage()) {
                KLPTagHelper::util_content_remove_tag_text_storage(batch.tag, *storage);
                controller->rebuild_datasets(storage);
            }
            if (auto saved = save_note_document(document, transaction); !saved)
                return saved;
            VDLNoteUtility::detach_note(batch.label, note, transaction);
            return plat::Result<void>{};
        });
    if (!removed)
        return removed;

    const int kind = batch.label->label_typex();
    if (kind == int(label_type::generic) || kind == int(label_type::color))
        transaction.delete_object(batch.label);
    return {};
}
