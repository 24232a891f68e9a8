#include "Vardelle/Store/VDLLabelUtility.h"

#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLColorUtility.h"
#include "Vardelle/Store/VDLJsonLabel.h"
#include "Vardelle/Store/VDLNote.h"

namespace {

const QString kLabelEntity = QStringLiteral("VDLLabel");
const QString kLabelTypex = QStringLiteral("label_typex");
const QString kNotes = QStringLiteral("notes");

constexpr int kTag = int(label_type::generic);
constexpr int kColor = int(label_type::color);

// The first label, by record number, that `predicate` matches. Ordered by
// record number alone, SQLite walks the shared table in that order and reads
// every note stored before the label (at each launch, a scan that grows with
// the library). `sort_key` names an attribute that every match holds the same
// value of: sorting on it first keeps the order and has the labels looked up
// among the records of their kinds.
plat::Result<std::shared_ptr<VDLLabel>> fetch_first(plat::ObjectContext& context, plat::Predicate predicate,
                                                    const QString& sort_key = {}) {
    plat::FetchRequest request(kLabelEntity, std::move(predicate));
    request.limit = 1;
    if (!sort_key.isEmpty())
        request.sort = {plat::SortDescriptor::asc(sort_key)};
    auto found = context.fetch_one(request);
    if (!found)
        return found.error();
    return std::dynamic_pointer_cast<VDLLabel>(found.value());
}

} // namespace

plat::Result<std::shared_ptr<VDLLabel>> VDLLabelUtility::fetch_label(label_type kind,
                                                                     plat::ObjectContext& context) {
    return fetch_first(context, plat::Key(kLabelTypex) == int(kind), kLabelTypex);
}

plat::Result<std::shared_ptr<VDLLabel>> VDLLabelUtility::fetch_label_named(const QString& name,
                                                                           plat::ObjectContext& context) {
    return fetch_first(context, plat::Key(QStringLiteral("name")) == plat::to_lower(name) &&
                                    !(plat::Key(kLabelTypex) == kColor));
}

plat::Result<void> VDLLabelUtility::recount_label(const std::shared_ptr<VDLLabel>& label,
                                                  plat::Transaction& transaction) {
    // Counted by the store: reading the flag of every note of Notes, one
    // object each, made a recount cost seconds in a large library.
    const bool trash = label->label_typex() == int(label_type::trash);
    const plat::Key is_trash(QStringLiteral("is_trash"));
    auto counted = transaction.count_members(label, kNotes, trash ? is_trash > 0 : is_trash == 0);
    if (!counted)
        return counted.error();
    label->set_note_count(int(counted.value()));
    if (label->note_count() != 0)
        return {};
    // A tag left with notes in the Trash alone goes: the tags are in the
    // notes' text. A note's colour is its colour label and nothing else, so
    // that label stays while any note holds it, in the Trash too: a note
    // taken out of the Trash, or arriving there from another device, keeps
    // its colour.
    const int kind = label->label_typex();
    if (kind == kTag) {
        transaction.delete_object(label);
    } else if (kind == kColor) {
        auto held = transaction.count_members(label, kNotes);
        if (!held)
            return held.error();
        if (held.value() == 0)
            transaction.delete_object(label);
    }
    return {};
}

plat::Result<void> VDLLabelUtility::recount_note_labels(const std::shared_ptr<VDLNote>& note,
                                                        plat::Transaction& transaction) {
    for (const auto& label : note->labels())
        if (auto recounted = recount_label(label, transaction); !recounted)
            return recounted;
    return {};
}

plat::FetchRequest VDLLabelUtility::sidebar_labels_query(const std::optional<plat::Predicate>& extra) {
    plat::Predicate visible = plat::Key(QStringLiteral("hidden")) == 0;
    plat::FetchRequest request(kLabelEntity, extra ? visible && *extra : visible,
                               {plat::SortDescriptor::desc(kLabelTypex),
                                plat::SortDescriptor::asc(QStringLiteral("order")),
                                plat::SortDescriptor::asc(QStringLiteral("name"))});
    request.batch_size = 20;
    return request;
}

std::shared_ptr<KLPTagObject> VDLLabelUtility::tag_object_for_label(const VDLLabel& label) {
    auto tag = std::make_shared<KLPTagObject>();
    const QString name = label.name();
    tag->setName(u'#' + plat::to_lower(name));
    tag->setLine(name);
    return tag;
}

void VDLLabelUtility::update_label_from_json(const std::shared_ptr<VDLLabel>& label,
                                             const VDLJsonLabel& json) {
    const int kind = label->label_typex();
    if (kind != kTag && kind != kColor)
        return;
    label->set_image_name(json.image_name.value_or(QString()));
    label->set_hidden(json.hidden.value_or(0));
    const auto color_record = std::dynamic_pointer_cast<VDLColor>(label);
    if (json.label_typex == (color_record ? kColor : kTag))
        label->set_label_typex(json.label_typex);
    if (kind == kColor && color_record) {
        color_record->set_code(json.code.value_or(QString()));
        color_record->set_color(json.color.value_or(QString()));
    }
}

std::shared_ptr<VDLLabel> VDLLabelUtility::create_label_from_json(const VDLJsonLabel& json,
                                                                  plat::Transaction& transaction) {
    const label_type kind = label_type_from_raw(json.label_typex).value_or(label_type::generic);
    if (kind != label_type::generic && kind != label_type::color)
        return nullptr;
    if (!json.name) {
        QVRLogger::app_log().warn(QStringLiteral("json_create_label missing name"));
        return nullptr;
    }
    if (kind == label_type::generic) {
        auto label = transaction.create_as<VDLLabel>(kLabelEntity);
        label->set_name(*json.name);
        label->set_unique_name(plat::to_lower(*json.name));
        label->set_label_typex(kTag);
        if (json.image_name)
            label->set_image_name(*json.image_name);
        return label;
    }
    if (!json.code || !json.color) {
        QVRLogger::app_log().warn(QStringLiteral("json_create_label missing code color"));
        return nullptr;
    }
    return VDLColorUtility::insert_color_label(*json.code, *json.name, *json.color, transaction);
}
