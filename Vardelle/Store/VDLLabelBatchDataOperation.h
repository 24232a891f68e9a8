#pragma once

#include "Vardelle/Store/QVRDataOperation.h"

#include <QList>

#include <functional>
#include <memory>

class KLPDocument;
class KLPTagObject;
class VDLLabel;
class VDLNote;

// What the batch rename and remove of a tag share: finding the notes of the
// label and opening, changing and saving their documents off screen.
//
// A tag lives in two places, the text of each note's document and the
// note's links to the tag label. The documents are saved as the operation
// goes while the label changes are saved with the transaction at the end,
// so every document saved here is copied first and put back when the
// transaction does not commit: after a failure half-way, documents and
// labels still agree, neither showing the change.
class VDLLabelBatchDataOperation : public QVRDataOperation<void> {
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
    // Opens each note's document off screen, in the order fetched, and hands
    // it to `change`. A note that cannot have a folder is skipped; a document
    // that cannot be read, or an error of `change`, ends the walk with that
    // error.
    using NoteChange = std::function<plat::Result<void>(const std::shared_ptr<VDLNote>&, KLPDocument&)>;
    static plat::Result<void> each_note_document(const Batch& batch, const NoteChange& change);
    // Saves the document in place after keeping a copy of the file that the
    // transaction puts back if it does not commit.
    static plat::Result<void> save_note_document(KLPDocument& document, plat::Transaction& transaction);
};
