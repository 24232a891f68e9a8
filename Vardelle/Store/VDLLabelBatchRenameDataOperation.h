#pragma once

#include "Vardelle/Store/VDLLabelBatchDataOperation.h"

#include <QString>

#include <optional>

// Renames a tag in every note that carries its label, then makes each
// note's tag labels match the tags now in its text: the notes move to the
// label of the new name (found or created), and the old label is deleted by
// its recount once it has no notes left. The old label's name never changes.
class VDLLabelBatchRenameDataOperation : public VDLLabelBatchDataOperation {
public:
    // The new name, with or without its "#". Without "#" it is written in
    // lower case; with it, as given.
    std::optional<QString> tag_name;

    plat::Result<void> data_body(plat::Transaction& transaction) override;

    // The tag text written into the notes for a typed name.
    static QString normalized_tag_name(const QString& name);

protected:
    DocumentChange document_change(const std::shared_ptr<KLPTagObject>& tag) const override;
    // Nothing to prepare for a rename the body refuses.
    plat::Result<void> prepare_documents() override;
};
