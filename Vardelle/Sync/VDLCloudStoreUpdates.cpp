/*
 * Applies records fetched from the server to the stored notes and labels. Creating a note puts it
 * into its basic lists; applying a remote note then sets its fields, and its star and Trash flags
 * together with the labels that mirror them, recounting those labels. Remote labels are matched to
 * an existing tag or colour before a new one is made. The functions stop at the first failed step
 * they check and return its error, with earlier changes still in the transaction, so the caller
 * must not commit after an error.
 */
#include "Vardelle/Sync/VDLCloudStoreUpdates.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Store/Predicate.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Store/ApplicationErrors.h"
#include "Vardelle/Store/VDLColorUtility.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Sync/VDLCloudRecords.h"

namespace {

// After a note joined or left `label`: a Trash move changes every count of
// the note's labels, any other only that label's.
plat::Result<void> recount_after(const std::shared_ptr<VDLLabel>& label, const std::shared_ptr<VDLNote>& note,
                                 plat::Transaction& transaction) {
    if (label->label_typex() == int(label_type::trash))
        return VDLLabelUtility::recount_note_labels(note, transaction);
    return VDLLabelUtility::recount_label(label, transaction);
}

// Sets a 0/1 flag of the note and moves it into or out of the flag's label.
plat::Result<void> apply_flag(label_type kind, bool wanted, const std::shared_ptr<VDLNote>& note,
                              plat::Transaction& transaction, int (VDLNote::*get)() const,
                              void (VDLNote::*set)(int)) {
    // The label is fetched before the flag is touched, so a failed fetch leaves the note as it
    // was.
    auto label = VDLLabelUtility::fetch_label(kind, transaction);
    if (!label)
        return label.error();
    // The old value has to be read before the setter runs, as it decides whether the note really
    // moves. Any value above 0 counts as set.
    const bool before = ((*note).*get)() > 0;
    ((*note).*set)(wanted ? 1 : 0);
    // With no such label stored, the flag alone changes. With the flag already as wanted,
    // membership and counts are left alone, so applying the same record twice does not add the
    // note twice.
    if (!label.value() || before == wanted)
        return {};
    if (wanted) {
        // The note joins the label before the recount, which would otherwise miss it.
        label.value()->add_note(note);
        return recount_after(label.value(), note, transaction);
    }
    label.value()->remove_note(note);
    if (kind != label_type::trash)
        return VDLLabelUtility::recount_label(label.value(), transaction);
    // Leaving the Trash: its count and every count of the note change.
    if (auto recounted = VDLLabelUtility::recount_label(label.value(), transaction); !recounted)
        return recounted;
    return VDLLabelUtility::recount_note_labels(note, transaction);
}

} // namespace

plat::Result<std::shared_ptr<VDLLabel>> cloud_shared_with_me_label(plat::Transaction& transaction) {
    auto existing = VDLLabelUtility::fetch_label(label_type::shared, transaction);
    // One return serves two cases: the fetch failed and its error is passed on, or the label
    // exists already. Only a successful fetch that found nothing goes on to create it.
    if (!existing || existing.value())
        return existing;
    auto label = transaction.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
    const QString name = KLPLocalizedString(QStringLiteral("Shared with me"));
    label->set_name(name);
    // The key is the localized name in lower case, so it depends on the language in use when the
    // label is made. The lookup above goes by kind and finds the label whatever its name.
    label->set_unique_name(plat::to_lower(name));
    label->set_label_typex(int(label_type::shared));
    label->set_image_name(QStringLiteral("shared"));
    label->set_order(0);
    return label;
}

// The note gets only its id and lists here; title, dates and flags come from
// cloud_apply_remote_to_note. It is created before the labels are checked, so on an error it still
// sits in the transaction.
plat::Result<std::shared_ptr<VDLNote>> cloud_create_local_note(const QString& zguid, bool from_shared_zone,
                                                               plat::Transaction& transaction) {
    auto note = transaction.create_as<VDLNote>(QStringLiteral("VDLNote"));
    note->set_zguid(zguid);
    note->set_is_new(false);
    auto all = VDLLabelUtility::fetch_label(label_type::all, transaction);
    if (!all)
        return all.error();
    auto recents = VDLLabelUtility::fetch_label(label_type::recents, transaction);
    if (!recents)
        return recents.error();
    // Both fetches worked, but a list is absent. Unlike the shared label, these two are not
    // created on demand, so the store must hold them before notes can come in.
    if (!all.value() || !recents.value())
        return make_error(generic_error::label_does_not_exist);
    for (const auto& label : {all.value(), recents.value()})
        if (auto joined = VDLNoteUtility::attach_note(label, note, transaction); !joined)
            return joined.error();
    if (from_shared_zone) {
        auto shared = cloud_shared_with_me_label(transaction);
        if (!shared)
            return shared.error();
        if (auto joined = VDLNoteUtility::attach_note(shared.value(), note, transaction); !joined)
            return joined.error();
    }
    return note;
}

plat::Result<plat::Date> cloud_apply_remote_to_note(const VDLCloudRemoteNote& remote,
                                                    const std::shared_ptr<VDLNote>& note, bool personal,
                                                    plat::Transaction& transaction) {
    note->set_title(remote.title);
    note->set_snippet(remote.snippet);
    // A record without a date of its own falls back to the server's modification time.
    note->set_date(remote.date.value_or(remote.modified));
    if (personal) {
        if (auto starred = apply_flag(label_type::star, remote.is_star, note, transaction, &VDLNote::is_star,
                                      &VDLNote::set_is_star);
            !starred)
            return starred.error();
        if (auto trashed = apply_flag(label_type::trash, remote.is_trash, note, transaction,
                                      &VDLNote::is_trash, &VDLNote::set_is_trash);
            !trashed)
            return trashed.error();
    }
    // Tags are taken over for notes from another user's zone as well; only star, Trash and colour
    // depend on personal.
    if (auto tagged = VDLNoteUtility::set_note_tags(note, remote.labels, transaction); !tagged)
        return tagged.error();
    // An empty or unknown colour code leaves the note's colour alone.
    if (personal && remote.color_code && !remote.color_code->isEmpty()) {
        // The first colour with the record's code wins. When none matches, the loop ends without a
        // move and without an error.
        for (const auto& color : KLPColorsHelper::util_color_objects()) {
            if (color->code() != *remote.color_code)
                continue;
            if (auto moved = VDLNoteUtility::move_note_color(note, color, transaction); !moved)
                return moved.error();
            break;
        }
    }
    // Set last, so the server's time is what stands after the label and colour steps. The same
    // value is returned to the caller.
    note->set_update_date(remote.modified);
    return remote.modified;
}

plat::Result<void> cloud_apply_remote_label(const VDLCloudRemoteLabel& remote,
                                            plat::Transaction& transaction) {
    // A raw kind this build does not know is treated as a generic tag, so it is still applied
    // instead of being ignored.
    const auto kind = label_type_from_raw(remote.label_typex).value_or(label_type::generic);
    if (kind != label_type::generic && kind != label_type::color)
        return {};
    // A generic label marked as a colour fails this test and is handled as a colour below,
    // together with those of the colour kind.
    if (kind == label_type::generic && !remote.is_color) {
        auto found = VDLLabelUtility::fetch_label_named(remote.unique_name, transaction);
        if (!found)
            return found.error();
        std::shared_ptr<VDLLabel> label = found.value();
        if (!label) {
            // A name written with capitals on another device no longer
            // matches its key: find the tag by its key before making another.
            plat::FetchRequest request = VDLLabel::fetch_request();
            request.predicate = plat::Key(QStringLiteral("unique_name")) == remote.unique_name &&
                                plat::Key(QStringLiteral("label_typex")) == int(label_type::generic);
            auto keyed = transaction.fetch_one(request);
            if (!keyed)
                return keyed.error();
            // The cast gives null when nothing was fetched, and that null is what leads to a new
            // tag below.
            label = std::dynamic_pointer_cast<VDLLabel>(keyed.value());
        }
        if (!label) {
            label = transaction.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
            // A new tag takes its key from the name in lower case, so "Work" is stored under
            // "work". A tag that was found keeps the key it has, even when its name changes below.
            label->set_unique_name(plat::to_lower(remote.name));
            label->set_label_typex(int(label_type::generic));
        }
        label->set_name(remote.name);
        label->set_order(remote.order);
        label->set_hidden(remote.hidden);
        // A record without an image name clears the one stored before.
        label->set_image_name(remote.image_name.value_or(QString()));
        return {};
    }
    // Colours are matched by code, so a record without one can't be placed. It is skipped as a
    // success, which lets the caller go on with the next label.
    if (!remote.code || remote.code->isEmpty())
        return {};
    auto found = VDLColorUtility::fetch_color_label(*remote.code, transaction);
    if (!found)
        return found.error();
    // A known colour is updated in place and takes the remote key too, unlike a tag.
    if (const auto color = found.value()) {
        color->set_name(remote.name);
        color->set_unique_name(remote.unique_name);
        color->set_color(remote.color.value_or(QString()));
        color->set_hidden(remote.hidden);
        color->set_order(remote.order);
        color->set_image_name(remote.image_name.value_or(QString()));
        return {};
    }
    (void)VDLColorUtility::insert_color_label(*remote.code, remote.name, remote.color.value_or(QString()),
                                              transaction);
    return {};
}
