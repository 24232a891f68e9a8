/*
 * Finds the notes linked to a label and changes their documents in two stages. prepare_documents
 * reads the main context before the transaction and changes closed documents off screen. Inside
 * the transaction a subclass calls check_label, fetch_notes and change_note_documents in that
 * order, as each needs the Batch fields filled by the one before. The subclass supplies the text
 * change through document_change.
 */
#include "Vardelle/Store/VDLLabelBatchDataOperation.h"

#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/ObjectContext.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"

plat::Result<void> VDLLabelBatchDataOperation::check_label(plat::Transaction& transaction,
                                                           Batch& batch) const {
    // An unset label and one the transaction yields nothing for both end as null, so after success
    // batch.label is set and has a zguid.
    batch.label = label ? transaction.edit_as<VDLLabel>(label) : nullptr;
    if (!batch.label || batch.label->zguid().isEmpty())
        return make_error(generic_error::label_does_not_exist);
    return {};
}

namespace {

// Matches on the zguid, so the same request works in the main context and in the transaction.
plat::FetchRequest notes_of_label(const QString& label_zguid) {
    return plat::FetchRequest(
        QStringLiteral("VDLNote"),
        plat::Predicate::any(QStringLiteral("labels"), plat::Key(QStringLiteral("zguid")) == label_zguid));
}

} // namespace

plat::Result<void> VDLLabelBatchDataOperation::prepare_documents() {
    const auto stack = plat::DataStack::default_stack();
    // Reports success, since there is nothing to prepare; check_label later refuses an unset
    // label.
    if (!stack || !label)
        return {};
    const auto current = std::dynamic_pointer_cast<VDLLabel>(stack->main_context().existing(label));
    if (!current || current->zguid().isEmpty())
        return {}; // the body refuses
    auto found = stack->main_context().fetch_all(notes_of_label(current->zguid()));
    if (!found)
        return found.error();
    const DocumentChange change = document_change(VDLLabelUtility::tag_object_for_label(*current));
    for (const auto& note : plat::objects_as<VDLNote>(found.value())) {
        const QString path = VDLNoteUtility::note_document_path(note->zguid());
        // Open documents are left alone here; change_note_documents schedules their change for
        // after the commit.
        if (path.isEmpty() || open_document(QUrl::fromLocalFile(path)))
            continue;
        if (auto prepared = prepare_off_screen(QUrl::fromLocalFile(path), change, true); !prepared)
            return prepared;
    }
    return {};
}

plat::Result<void> VDLLabelBatchDataOperation::fetch_notes(plat::Transaction& transaction,
                                                           Batch& batch) const {
    batch.tag = VDLLabelUtility::tag_object_for_label(*batch.label);
    // Fetched afresh, because links may have changed since the documents were prepared.
    auto found = transaction.fetch_all(notes_of_label(batch.label->zguid()));
    if (!found)
        return found.error();
    batch.notes = plat::objects_as<VDLNote>(found.value());
    return {};
}

plat::Result<void> VDLLabelBatchDataOperation::change_note_documents(const Batch& batch,
                                                                     plat::Transaction& transaction,
                                                                     const TagsAfter& tags_after,
                                                                     const NoteDone& done) const {
    const DocumentChange change = document_change(batch.tag);
    for (const auto& note : batch.notes) {
        const QString path = VDLNoteUtility::note_document_path(note->zguid());
        if (path.isEmpty())
            continue;
        const QUrl url = QUrl::fromLocalFile(path);
        QStringList tags;
        if (const OpenDocument* open = open_document(url)) {
            // The change is only scheduled at this point, so the open document still lists its old
            // tags and the resulting ones have to be worked out with tags_after.
            change_document_after_commit(transaction, url, true, change);
            tags = tags_after(open->tag_names);
        } else if (const PreparedDocument* prepared = prepared_document(url)) {
            // An editor that opened the note since it was prepared may hold
            // the text from before that save.
            change_document_after_commit(transaction, url, false, change);
            // This text has already been changed, so its recorded tags are used as they are.
            tags = prepared->tags_after;
        } else {
            QVRLogger::app_log().error(QStringLiteral("label_batch note changed meanwhile ") + note->zguid());
            // The note is neither open nor prepared, so its text has not been changed; going on
            // would let its labels disagree with its text.
            return make_error(generic_error::note_does_not_exist);
        }
        if (auto handled = done(note, tags); !handled)
            return handled;
    }
    return {};
}
