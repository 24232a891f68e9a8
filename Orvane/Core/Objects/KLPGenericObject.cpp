/*
 * Adds a name and a text range to the base model object, with access to both going through the
 * locked helpers. Only the name travels through the dictionary form.
 */
#include "Orvane/Core/Objects/KLPGenericObject.h"

#include "Platform/Foundation/Format.h"

namespace {

const QString kName = QStringLiteral("name");
const KLPModelClassRegistration<KLPGenericObject> registration(QStringLiteral("KLPGenericObject"));

} // namespace

QString KLPGenericObject::name() const {
    return locked_get(m_name);
}
void KLPGenericObject::setName(const QString& name) {
    locked_set(m_name, name);
}
plat::Range KLPGenericObject::current_range() const {
    return locked_get(m_current_range);
}
void KLPGenericObject::setCurrent_range(plat::Range range) {
    locked_set(m_current_range, range);
}

plat::ValueMap KLPGenericObject::okey_value() const {
    plat::ValueMap dict = KLPObject::okey_value();
    fold_object(name(), kName, dict);
    return dict;
}

void KLPGenericObject::oload_key_value(const plat::ValueMap& dict) {
    // The base restores the uuid. The range is left alone: ofill_from_object keeps the receiver's
    // range, while a clone starts at {0, 0}.
    KLPObject::oload_key_value(dict);
    setName(dict.value(kName).to_string());
}

QString KLPGenericObject::class_name() const {
    return QStringLiteral("KLPGenericObject");
}

QString KLPGenericObject::description() const {
    return plat::format("%@ uuid=%@ name=%@", {class_name(), ouuid(), name()});
}
