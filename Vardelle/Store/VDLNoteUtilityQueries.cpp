// Fetching notes, marking them deleted, finding those due for purging, and
// the label changes that sync applies to a note.
#include "Vardelle/Store/VDLNoteUtility.h"

#include "Platform/Foundation/Date.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Store/VDLColorUtility.h"
#include "Vardelle/Store/VDLJsonLabel.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLNote.h"

#include <QHash>

namespace {

// A note marked deleted stays this long, judged by its update_date, which
// the mark itself refreshes.
constexpr double kPurgeAge = 86400;

plat::FetchRequest notes_request(plat::Predicate predicate, QList<plat::SortDescriptor> sort = {}) {
    return plat::FetchRequest(QStringLiteral("VDLNote"), std::move(predicate), std::move(sort));
}

plat::Result<QList<std::shared_ptr<VDLNote>>> fetch_all_notes(plat::ObjectContext& context,
                                                              const plat::FetchRequest& request) {
    auto found = context.fetch_all(request);
    if (!found)
        return found.error();
    return plat::objects_as<VDLNote>(found.value());
}

// Labels by unique name, a later one replacing an earlier; in first-seen
// order of the names so that the recounts run in a fixed order.
template <class T> struct NameMap {
    QStringList order;
    QHash<QString, std::shared_ptr<T>> by_name;
    void insert(const QString& name, std::shared_ptr<T> value) {
        // Asked before the insert below, after which the name would always be present. Names a, b,
        // a leave order as a, b and by_name[a] as the second value.
        if (!by_name.contains(name))
            order.append(name);
        by_name.insert(name, std::move(value));
    }
};

} // namespace

plat::Result<std::shared_ptr<VDLNote>> VDLNoteUtility::fetch_note(const QString& zguid,
                                                                  plat::ObjectContext& context) {
    auto request = notes_request(plat::Key(QStringLiteral("zguid")) == zguid);
    request.limit = 1;
    auto found = context.fetch_one(request);
    if (!found)
        return found.error();
    // A successful result can hold a null pointer: nothing matched, or the object is not a
    // VDLNote.
    return std::dynamic_pointer_cast<VDLNote>(found.value());
}

// Runs up to three queries, from the exact form to the loosest, each narrowed by also; the first
// hit ends them. For ab1 they look for ab1, AB1, then any case; for AB1 the upper-case try would
// repeat the first and is left out. No hit gives a null pointer in a successful result.
plat::Result<std::shared_ptr<VDLNote>> VDLNoteUtility::fetch_note_in_any_case(const QString& zguid,
                                                                              const plat::Predicate& also,
                                                                              plat::ObjectContext& context) {
    const plat::Key key(QStringLiteral("zguid"));
    const QString upper = zguid.toUpper();
    QList<plat::Predicate> tries{key == zguid};
    if (upper != zguid)
        tries.append(key == upper);
    tries.append(key.case_insensitive() == zguid);
    for (const plat::Predicate& match : tries) {
        auto request = notes_request(match && also);
        request.limit = 1;
        auto found = context.fetch_one(request);
        if (!found)
            return found.error();
        if (found.value())
            return std::dynamic_pointer_cast<VDLNote>(found.value());
    }
    return std::shared_ptr<VDLNote>();
}

// Asks once for the whole list. The request names no sort order, so the notes need not come in the
// order of zguids, and a zguid without a note adds nothing to the result.
plat::Result<QList<std::shared_ptr<VDLNote>>> VDLNoteUtility::fetch_notes(const QStringList& zguids,
                                                                          plat::ObjectContext& context) {
    plat::ValueList values;
    values.reserve(zguids.size());
    for (const QString& zguid : zguids)
        values.append(plat::Value(zguid));
    return fetch_all_notes(context, notes_request(plat::Key(QStringLiteral("zguid")).in(values)));
}

plat::Result<void> VDLNoteUtility::mark_note_deleted(const std::shared_ptr<VDLNote>& note,
                                                     plat::Transaction& transaction) {
    for (const auto& label : note->labels()) {
        if (auto detached = detach_note(label, note, transaction); !detached)
            return detached;
    }
    // Comes last, so a failed detach returns with the note unmarked. notes_to_purge looks for
    // exactly this value.
    note->set_to_delete(1);
    return {};
}

plat::Result<QList<std::shared_ptr<VDLNote>>> VDLNoteUtility::notes_to_purge(plat::Transaction& transaction) {
    // With now at T, a marked note last updated at T - 86400 is due, and one at T - 86399 is not
    // yet.
    const plat::Date cut_off = plat::Date::now().adding(-kPurgeAge);
    auto request = notes_request(plat::Key(QStringLiteral("to_delete")) == 1 &&
                                     plat::Key(QStringLiteral("update_date")) <= plat::Value(cut_off),
                                 {plat::SortDescriptor::desc(QStringLiteral("date"))});
    batch_fetch_tweak(request);
    return fetch_all_notes(transaction, request);
}

// Brings the note's named labels in line with the remote list, paired by unique name. With a and b
// on the note and b and c remote, b is updated, a detached, and c created and attached. An absent
// remote list counts as empty, which leaves no pairs, only removals.
plat::Result<void> VDLNoteUtility::merge_note_labels(const std::shared_ptr<VDLNote>& note,
                                                     const VDLJsonNoteLabels& labels,
                                                     plat::Transaction& transaction) {
    NameMap<VDLLabel> local;
    for (const auto& label : note->labels()) {
        const QString name = label->unique_name();
        // A label without a name cannot be compared, so it stays on the note untouched.
        if (!name.isNull())
            local.insert(name, label);
    }
    NameMap<VDLJsonLabel> remote;
    for (const auto& json : labels.labels.value_or(QList<std::shared_ptr<VDLJsonLabel>>{})) {
        if (json && json->unique_name)
            remote.insert(*json->unique_name, json);
    }

    // Each matched name gives one pair.
    QList<VDLLabelJsonLabelPair> pairs;
    QList<std::shared_ptr<VDLLabel>> removals;
    QList<std::shared_ptr<VDLJsonLabel>> additions;
    for (const QString& name : local.order) {
        // contains comes first because operator[] on a QHash that is not const would insert an
        // empty entry for a missing name.
        if (remote.by_name.contains(name))
            pairs.append(VDLLabelJsonLabelPair(local.by_name[name], remote.by_name[name]));
        else
            removals.append(local.by_name[name]);
    }
    for (const QString& name : remote.order) {
        if (!local.by_name.contains(name))
            additions.append(remote.by_name[name]);
    }

    // All three lists are complete before the first change, so detaching and attaching cannot
    // alter what is compared.
    for (const auto& pair : pairs)
        VDLLabelUtility::update_label_from_json(pair.vdl_label, *pair.json_label);
    for (const auto& label : removals) {
        if (auto detached = detach_note(label, note, transaction); !detached)
            return detached;
    }
    for (const auto& json : additions) {
        // A label that could not be created is passed over and the merge goes on, while a failed
        // attach ends it.
        if (auto label = VDLLabelUtility::create_label_from_json(*json, transaction))
            if (auto attached = attach_note(label, note, transaction); !attached)
                return attached;
    }
    return {};
}

plat::Result<void> VDLNoteUtility::move_note_color(const std::shared_ptr<VDLNote>& note,
                                                   const std::shared_ptr<const KLPColorName>& color,
                                                   plat::Transaction& transaction) {
    auto label = VDLColorUtility::color_label(color, transaction);
    if (!label)
        return label.error();
    // No label for this color: the note keeps the one it has.
    if (!label.value())
        return {};
    const auto current = color_label_of_note(*note);
    if (current && current->code() == label.value()->code())
        return {};
    // The old color goes first, so that the note does not hold two at once; color_label_of_note
    // would return whichever comes first.
    if (current) {
        if (auto detached = detach_note(current, note, transaction); !detached)
            return detached;
    }
    return attach_note(label.value(), note, transaction);
}

QString VDLNoteUtility::zguid_of_note(const VDLNote* note) {
    return note ? note->zguid() : QString();
}

// No list gives nullopt, an empty list an empty one. Null notes and null zguids are skipped, so
// positions in the result need not match those in notes.
std::optional<QStringList>
VDLNoteUtility::zguids_of_notes(const std::optional<QList<std::shared_ptr<VDLNote>>>& notes) {
    if (!notes)
        return std::nullopt;
    QStringList zguids;
    for (const auto& note : *notes) {
        if (note && !note->zguid().isNull())
            zguids.append(note->zguid());
    }
    return zguids;
}

// The first label of the color type decides: if it is not a VDLColor the cast gives null, and no
// later label is tried.
std::shared_ptr<VDLColor> VDLNoteUtility::color_label_of_note(const VDLNote& note) {
    for (const auto& label : note.labels()) {
        if (label->label_typex() == int(label_type::color))
            return std::dynamic_pointer_cast<VDLColor>(label);
    }
    return nullptr;
}
