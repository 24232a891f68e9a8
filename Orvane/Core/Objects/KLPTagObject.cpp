/*
 * Stores a tag as the generic dictionary plus its count and restores it by one of two roads.
 * initWithCoder first tries to read four fixed fields straight from the coder, and hands other
 * forms to the base class. The line is in neither form, so loading leaves it untouched.
 */
#include "Orvane/Core/Objects/KLPTagObject.h"

#include <iterator>

namespace {

const QString kCount = QStringLiteral("count");
// The whole dictionary form of a tag, in the order read by initWithCoder.
const QString kTagFields[] = {QStringLiteral("class"), QStringLiteral("uuid"), QStringLiteral("name"),
                              kCount};
const QString kTagObj = QStringLiteral("obj");

const KLPModelClassRegistration<KLPTagObject> registration(QStringLiteral("KLPTagObject"));

} // namespace

QString KLPTagObject::line() const {
    return locked_get(m_line);
}
void KLPTagObject::setLine(const QString& line) {
    locked_set(m_line, line);
}
std::int64_t KLPTagObject::count() const {
    return locked_get(m_count);
}
void KLPTagObject::setCount(std::int64_t count) {
    locked_set(m_count, count);
}

// A key added here no longer matches kTagFields, so new archives would take the slower general
// road until that list and initWithCoder follow.
plat::ValueMap KLPTagObject::okey_value() const {
    plat::ValueMap dict = KLPGenericObject::okey_value();
    fold_object(static_cast<long long>(count()), kCount, dict);
    return dict;
}

void KLPTagObject::oload_key_value(const plat::ValueMap& dict) {
    KLPGenericObject::oload_key_value(dict);
    setCount(dict.value(kCount).to_integer());
}

bool KLPTagObject::initWithCoder(plat::Coder& coder) {
    plat::Value values[std::size(kTagFields)];
    // Loads as KLPObject::initWithCoder and oload_key_value would from the
    // same dictionary; any other form (another class, more keys) takes
    // that general road.
    if (coder.decode_fields(kTagObj, kTagFields, values)) {
        // string_if gives null for a value that is not a string, which counts as another class.
        const QString* stored_class = values[0].string_if();
        if (stored_class && *stored_class == class_name()) {
            oSetUuid(values[1].to_string());
            setName(values[2].to_string());
            setCount(values[3].to_integer());
            // Comes last, when uuid, name and count are already set.
            deserializedObject();
            return true;
        }
    }
    // A coder that has failed ends the load; only a form that did not match goes on.
    if (coder.has_failed())
        return false;
    return KLPObject::initWithCoder(coder);
}

QString KLPTagObject::class_name() const {
    return QStringLiteral("KLPTagObject");
}
