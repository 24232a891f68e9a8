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
// label and changing their documents through the document controller.
//
// A tag lives in two places, the text of each note's document and the
// note's links to the tag label. A note's document that is not open is
// opened off screen, changed and saved as the operation goes, while the
// label changes are saved with the transaction at the end; so every such
// document is copied first and put back when the transaction does not
// commit: after a failure half-way, documents and labels still agree,
// neither showing the change. A document open in the application is changed
// in place once the transaction has committed (VDLDocumentDataOperation), so
// that its editor shows the change and its next save keeps it.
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
    // Makes `change` to each note's document, in the order fetched. A
    // document open in the application is changed after the commit and its
    // tags after are `tags_after` of its listed tags. Any other is opened off
    // screen, changed, its outline and tags rebuilt from the text, and saved
    // (save_note_document); its tags after are its unique tags. A note that
    // cannot have a folder is skipped; a document that cannot be read ends
    // the walk with its error.
    plat::Result<void> change_note_documents(const Batch& batch, plat::Transaction& transaction,
                                             const DocumentChange& change, const TagsAfter& tags_after,
                                             const NoteDone& done) const;

    // Saves the document in place after keeping a copy of the file that the
    // transaction puts back if it does not commit.
    static plat::Result<void> save_note_document(KLPDocument& document, plat::Transaction& transaction);
};
