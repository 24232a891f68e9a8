#pragma once

#include "Vardelle/Store/VDLDocumentDataOperation.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class KLPDocument;
class KLPTagObject;
class VDLLabel;
class VDLNote;

// What the batch rename and remove of a tag share: finding the notes of the
// label and changing their documents.
//
// A tag lives in two places, the text of each note's document and the
// note's links to the tag label. A note's document that is not open is
// changed off screen on the main thread before the transaction (with a copy
// kept that is put back when the transaction does not commit:
// VDLDocumentDataOperation), while the label changes are saved with the
// transaction; after a failure half-way, documents and labels still agree,
// neither showing the change. A document open in the application is changed
// in place once the transaction has committed, so that its editor shows the
// change and its next save keeps it.
class VDLLabelBatchDataOperation : public VDLDocumentDataOperation {
public:
    // The label whose tag changes; set before the operation is queued.
    std::shared_ptr<VDLLabel> label;

protected:
    struct Batch {
        std::shared_ptr<VDLLabel> label; // the transaction's copy
        std::shared_ptr<KLPTagObject> tag;
        QList<std::shared_ptr<VDLNote>> notes;
    };

    // The change the operation makes to a text holding the label's tag.
    virtual DocumentChange document_change(const std::shared_ptr<KLPTagObject>& tag) const = 0;

    // Main thread: changes the documents of the label's notes that are not
    // open, as the store has them before the transaction.
    plat::Result<void> prepare_documents() override;

    // The label in this transaction and the notes linked to it; fails with
    // label_does_not_exist for a label unset, deleted or without zguid.
    plat::Result<void> check_label(plat::Transaction& transaction, Batch& batch) const;
    plat::Result<void> fetch_notes(plat::Transaction& transaction, Batch& batch) const;

    // How the tags of a text change with the operation's change of it
    // ("#" included on both sides).
    using TagsAfter = std::function<QStringList(const QStringList&)>;
    // Hands each note, once its document has been changed, and the tags of
    // its text after the change; an error ends the walk with that error.
    using NoteDone =
        std::function<plat::Result<void>(const std::shared_ptr<VDLNote>&, const QStringList& tags_after)>;
    // Walks the notes in the order fetched. A document open in the
    // application is changed after the commit and its tags after are
    // `tags_after` of its listed tags; any other was changed before the
    // transaction and its tags after are those of its changed text. A note
    // that cannot have a folder is skipped; a note linked to the label since
    // the documents were prepared ends the walk with an error, so that
    // nothing changes and the operation can be run again.
    plat::Result<void> change_note_documents(const Batch& batch, plat::Transaction& transaction,
                                             const TagsAfter& tags_after, const NoteDone& done) const;
};
