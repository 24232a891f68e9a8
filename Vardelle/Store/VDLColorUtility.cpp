/*
 * Finds or creates colour records by code and turns a record back into a note colour. color_label
 * tries fetch_color_label first and turns to insert_color_label on a miss, both in the caller's
 * transaction, so a new label lasts only if that transaction commits.
 */
#include "Vardelle/Store/VDLColorUtility.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Store/Transaction.h"
#include "Vardelle/Store/ColorUtilities.h"
#include "Vardelle/Store/VDLLabel.h"

plat::Result<std::shared_ptr<VDLColor>> VDLColorUtility::fetch_color_label(const QString& code,
                                                                           plat::ObjectContext& context) {
    plat::FetchRequest request(QStringLiteral("VDLColor"), plat::Key(QStringLiteral("code")) == code);
    request.limit = 1;
    auto found = context.fetch_one(request);
    if (!found)
        return found.error();
    // No record found is a success holding null, which callers must tell apart from an error. A
    // record of another class gives null as well.
    return std::dynamic_pointer_cast<VDLColor>(found.value());
}

plat::Result<std::shared_ptr<VDLColor>>
VDLColorUtility::color_label(const std::shared_ptr<const KLPColorName>& color_name,
                             plat::Transaction& transaction) {
    if (!color_name)
        return std::shared_ptr<VDLColor>();
    auto found = fetch_color_label(color_name->code(), transaction);
    // Hands back an error as well as a hit. Only a lookup that succeeded and found nothing reaches
    // the insert, so a failed fetch never adds a record.
    if (!found || found.value())
        return found;
    return insert_color_label(color_name->code(), color_name->name(), components_text(color_name->color()),
                              transaction);
}

std::shared_ptr<KLPColorName> VDLColorUtility::color_name(const VDLColor& label) {
    const QString text = label.color();
    // A null text is passed on as nullopt, so that a missing colour is not parsed as a text.
    const auto color =
        color_from_components_text(text.isNull() ? std::nullopt : std::optional<QString>(text));
    return std::make_shared<KLPColorName>(label.code(), QString(), color.value_or(plat::Color()));
}

std::shared_ptr<VDLColor> VDLColorUtility::insert_color_label(const QString& code, const QString& name,
                                                              const QString& color_text,
                                                              plat::Transaction& transaction) {
    auto label = transaction.create_as<VDLColor>(QStringLiteral("VDLColor"));
    label->set_code(code);
    label->set_name(name);
    // The code "Red" gives "#color#_red", while the code field keeps "Red" for the exact lookup.
    label->set_unique_name(QStringLiteral("#color#_") + plat::to_lower(code));
    label->set_label_typex(int(label_type::color));
    label->set_color(color_text);
    return label;
}
