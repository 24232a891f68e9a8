#pragma once

#include "Vardelle/Store/VDLLabelBatchDataOperation.h"

// Removes a tag from every note that carries its label: the tag leaves each
// note's text and the note leaves the label; a tag or colour label is then
// deleted, a system label only emptied.
class VDLLabelBatchRemoveDataOperation : public VDLLabelBatchDataOperation {
public:
    plat::Result<void> data_body(plat::Transaction& transaction) override;

protected:
    DocumentChange document_change(const std::shared_ptr<KLPTagObject>& tag) const override;
};
