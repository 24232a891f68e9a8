#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Store/Predicate.h"
#include "Vardelle/Store/VDLLabel.h"

#include <QString>

#include <memory>
#include <optional>

namespace plat {
class ObjectContext;
class Transaction;
} // namespace plat

class KLPTagObject;
class VDLJsonLabel;
class VDLNote;

// Finding, counting and making labels. Everything that changes records does
// so inside the caller's transaction and never saves; fetch errors of the
// store are handed back unchanged.
class VDLLabelUtility {
public:
    VDLLabelUtility() = delete;

    // Some label of that kind (no order: with several, any one of them).
    [[nodiscard]] static plat::Result<std::shared_ptr<VDLLabel>> fetch_label(label_type kind,
                                                                             plat::ObjectContext& context);
    // The first label other than a colour label whose stored name equals
    // `name` lower-cased. Tag names are stored lower case, so "Work" finds
    // "work" and never "Work".
    [[nodiscard]] static plat::Result<std::shared_ptr<VDLLabel>>
    fetch_label_named(const QString& name, plat::ObjectContext& context);

    // Sets note_count: the label's notes outside the Trash, or for the Trash
    // label the trashed ones. A tag label left at 0 is deleted, a colour
    // label only once no note holds it (trashed notes keep their colour);
    // system labels stay at 0. Fails when the store can't count; the counts
    // are then unknown and the caller returns the error.
    [[nodiscard]] static plat::Result<void> recount_label(const std::shared_ptr<VDLLabel>& label,
                                                          plat::Transaction& transaction);
    // recount_label on every label of the note. Moving a note into or out of
    // the Trash changes the counts of all its labels, so such callers use
    // this rather than recounting the Trash alone.
    [[nodiscard]] static plat::Result<void> recount_note_labels(const std::shared_ptr<VDLNote>& note,
                                                                plat::Transaction& transaction);

    // The sidebar's label list: labels not hidden (and matching `extra`, when
    // given), by kind descending, then order, then name; read in batches of
    // 20. Touches no store state.
    static plat::FetchRequest
    sidebar_labels_query(const std::optional<plat::Predicate>& extra = std::nullopt);

    // The tag as the text engine knows it: "#" + the name lower-cased, the
    // stored name as its line.
    static std::shared_ptr<KLPTagObject> tag_object_for_label(const VDLLabel& label);

    // Takes a synced label's image name, hidden flag and, for a colour record,
    // its code and colour. System labels are never changed. The kind is taken
    // only when it is the tag or colour kind that fits the record's class
    // (0 for a plain label, 1 for a VDLColor): a remote document must not be
    // able to turn a tag into a second Trash or Notes list. Name and unique
    // name never change here.
    static void update_label_from_json(const std::shared_ptr<VDLLabel>& label, const VDLJsonLabel& json);
    // A new tag label (a JSON kind outside the table counts as a tag) or
    // colour label from its JSON form; nothing for system kinds, and nothing,
    // with a warning, when the JSON lacks a name or, for a colour, its code or
    // colour. Callers add it to their note and recount it.
    static std::shared_ptr<VDLLabel> create_label_from_json(const VDLJsonLabel& json,
                                                            plat::Transaction& transaction);
};
