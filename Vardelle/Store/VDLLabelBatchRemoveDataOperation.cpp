/*
 * Takes a label's tag out of its notes and then deletes the label if it is a tag or a colour. The
 * base class finds the notes and walks their documents; data_body supplies the callbacks that work
 * out the remaining tags and detach each note.
 */
#include "Vardelle/Store/VDLLabelBatchRemoveDataOperation.h"

#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Documents/KLPBaseDocumentController.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"

plat::Result<void> VDLLabelBatchRemoveDataOperation::data_body(plat::Transaction& transaction) {
    Batch batch;
    if (auto checked = check_label(transaction, batch); !checked)
        return checked;
    if (auto fetched = fetch_notes(transaction, batch); !fetched)
        return fetched;

    const QString removed_name = plat::to_lower(batch.tag->name());
    auto removed = change_note_documents(
        batch, transaction,
        [&](const QStringList& tags) {
            QStringList left;
            // Whole names are compared without regard to case: removing #Work drops #WORK but
            // keeps #workshop.
            for (const QString& name : tags)
                if (plat::to_lower(name) != removed_name)
                    left << name;
            return left;
        },
        [&](const std::shared_ptr<VDLNote>& note, const QStringList&) {
            return VDLNoteUtility::detach_note(batch.label, note, transaction);
        });
    if (!removed)
        return removed;

    // Comes after the walk, which still needs the label for detaching; a failed walk returns
    // before anything is deleted.
    const int kind = batch.label->label_typex();
    if (kind == int(label_type::generic) || kind == int(label_type::color))
        transaction.delete_object(batch.label);
    return {};
}

VDLDocumentDataOperation::DocumentChange
VDLLabelBatchRemoveDataOperation::document_change(const std::shared_ptr<KLPTagObject>& tag) const {
    // Captures the shared pointer by value, because the change to an open document runs after the
    // commit, when the batch is gone.
    return [tag](KLPBaseDocumentController& controller) {
        controller.doc_batch_remove_tag_without_interface(tag);
    };
}
