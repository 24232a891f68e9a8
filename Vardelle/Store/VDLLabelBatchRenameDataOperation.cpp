/*
 * Renames a tag in the text of its notes and brings each note's labels into line. data_body and
 * document_change normalise the new name through the same function, so that text and labels
 * receive the same spelling. The base class walks the notes, and the last callback passes each
 * note's resulting tags to set_note_tags.
 */
#include "Vardelle/Store/VDLLabelBatchRenameDataOperation.h"

#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Documents/KLPBaseDocumentController.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"

QString VDLLabelBatchRenameDataOperation::normalized_tag_name(const QString& name) {
    // "Work" becomes "#work", while "#Work" is returned as it stands, capitals included.
    return name.startsWith(u'#') ? name : u'#' + plat::to_lower(name);
}

plat::Result<void> VDLLabelBatchRenameDataOperation::data_body(plat::Transaction& transaction) {
    Batch batch;
    if (auto checked = check_label(transaction, batch); !checked)
        return checked;
    // prepare_documents makes the same test beforehand, so no document is changed off screen for a
    // name that is refused here.
    if (!tag_name || tag_name->isEmpty())
        return make_error(generic_error::label_does_not_exist);
    if (auto fetched = fetch_notes(transaction, batch); !fetched)
        return fetched;
    const QString name = normalized_tag_name(*tag_name);
    const QString old_name = plat::to_lower(batch.tag->name());

    return change_note_documents(
        batch, transaction,
        [&](const QStringList& tags) {
            QStringList after;
            for (const QString& each : tags) {
                const QString renamed = plat::to_lower(each) == old_name ? name : each;
                // Renaming onto a tag the note already has merges the two: with #a and #b,
                // renaming #a to #b leaves a single #b, in the first one's place.
                if (!after.contains(renamed, Qt::CaseInsensitive))
                    after << renamed;
            }
            return after;
        },
        [&](const std::shared_ptr<VDLNote>& note, const QStringList& tags) {
            if (tags.isEmpty()) {
                QVRLogger::app_log().warn(QStringLiteral("tag_rename_data missing u_tags"));
                // Success without touching the note's labels, so the walk goes on to the next
                // note.
                return plat::Result<void>{};
            }
            QStringList names;
            for (const QString& each : tags)
                names << each.mid(1);
            return VDLNoteUtility::set_note_tags(note, names, transaction);
        });
}

VDLDocumentDataOperation::DocumentChange
VDLLabelBatchRenameDataOperation::document_change(const std::shared_ptr<KLPTagObject>& tag) const {
    const QString name = normalized_tag_name(tag_name.value_or(QString()));
    // Tag and name are captured by value, as the change may run after data_body has returned.
    return [tag, name](KLPBaseDocumentController& controller) {
        // The renamed tags are styled with a configuration without a text
        // view; an open editor's own configuration serves as well and stays
        // the one its editor shares.
        if (!controller.orvane_configuration())
            controller.doc_create_configuration(nullptr);
        controller.doc_batch_rename_tag_without_interface(tag, name);
    };
}

plat::Result<void> VDLLabelBatchRenameDataOperation::prepare_documents() {
    // Success, not an error: the refusal is left to data_body.
    if (!tag_name || tag_name->isEmpty())
        return {};
    return VDLLabelBatchDataOperation::prepare_documents();
}
