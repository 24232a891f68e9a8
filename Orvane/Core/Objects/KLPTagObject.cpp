#include "Orvane/Core/Objects/KLPTagObject.h"

namespace {

const QString kCount = QStringLiteral("count");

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

plat::ValueMap KLPTagObject::okey_value() const {
    plat::ValueMap dict = KLPGenericObject::okey_value();
    fold_object(static_cast<long long>(count()), kCount, dict);
    return dict;
}

void KLPTagObject::oload_key_value(const plat::ValueMap& dict) {
    KLPGenericObject::oload_key_value(dict);
    setCount(dict.value(kCount).to_integer());
}

QString KLPTagObject::class_name() const {
    return QStringLiteral("KLPTagObject");
}
