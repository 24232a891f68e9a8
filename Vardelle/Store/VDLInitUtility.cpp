/*
 * Seeds the store with a fixed table of system labels. The launch operation's data_body passes its
 * transaction to the one-argument overload, which picks the text bundle and hands over to the
 * two-argument one, where the table is walked. Each row is looked up by kind and inserted only
 * when absent, so a second run on a complete store adds nothing.
 */
#include "Vardelle/Store/VDLInitUtility.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Store/VDLLabelUtility.h"

namespace {

struct SystemLabel {
    const char* name_key;
    label_type kind;
    const char* image_name;
    bool hidden;
};

// In the order they are looked up and created.
constexpr SystemLabel kSystemLabels[] = {
    {"Notes", label_type::all, "all", false},
    {"Recents", label_type::recents, "new", false},
    {"Trash", label_type::trash, "trash", false},
    {"Star", label_type::star, "star", true},
};

} // namespace

plat::Result<void> VDLInitUtility::create_system_labels(plat::Transaction& transaction) {
    return create_system_labels(transaction, plat::Bundle::named(QStringLiteral("Vardelle")));
}

plat::Result<void> VDLInitUtility::create_system_labels(plat::Transaction& transaction,
                                                        const plat::Bundle& strings) {
    for (const SystemLabel& row : kSystemLabels) {
        auto existing = VDLLabelUtility::fetch_label(row.kind, transaction);
        if (!existing)
            return existing.error();
        // A successful fetch can still hold null, which means the label is missing; a failed fetch
        // has already returned above.
        if (existing.value())
            continue;
        const QString key = QString::fromLatin1(row.name_key);
        const QString name = strings.localized_string(key, key);
        auto label = transaction.create_as<VDLLabel>(QStringLiteral("VDLLabel"));
        label->set_name(name);
        // The unique name is the lowercased display name, so a label shown as "Notes" gets
        // "notes".
        label->set_unique_name(plat::to_lower(name));
        label->set_label_typex(int(row.kind));
        label->set_image_name(QString::fromLatin1(row.image_name));
        label->set_order(0);
        if (row.hidden)
            label->set_hidden(1);
    }
    return {};
}

plat::Result<void> VDLFirstInitDataOperation::data_body(plat::Transaction& transaction) {
    return VDLInitUtility::create_system_labels(transaction);
}
