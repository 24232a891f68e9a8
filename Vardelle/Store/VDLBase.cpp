/*
 * Gives store records typed access to values kept by key in the managed object, and stamps them at
 * insert and at save. The public accessors go through the protected helpers, which read a missing
 * or mistyped text or date as absent. awakeFromInsert uses the setters, so its stamps count as
 * changes; willSave writes the date with setPrimitiveValue instead, past those setters.
 */
#include "Vardelle/Store/VDLBase.h"

#include "Platform/Foundation/Uuid.h"
#include "Platform/Store/Predicate.h"

#include <QSet>

namespace {

const QString kZguid = QStringLiteral("zguid");
const QString kCreateDate = QStringLiteral("create_date");
const QString kUpdateDate = QStringLiteral("update_date");
const QString kVersion = QStringLiteral("versionx");

// Changing only these leaves a record's update date alone: opening a note in
// an editor is no change of the note.
const QSet<QString>& unstamped_keys() {
    static const QSet<QString> keys{QStringLiteral("editor"), QStringLiteral("is_new")};
    return keys;
}

} // namespace

plat::FetchRequest VDLBase::fetch_request() {
    return plat::FetchRequest(QStringLiteral("VDLBase"));
}

QString VDLBase::zguid() const {
    return string_value(kZguid);
}
void VDLBase::set_zguid(const QString& value) {
    set_string_value(kZguid, value);
}
std::optional<plat::Date> VDLBase::create_date() const {
    return date_value(kCreateDate);
}
void VDLBase::set_create_date(std::optional<plat::Date> value) {
    set_date_value(kCreateDate, value);
}
std::optional<plat::Date> VDLBase::update_date() const {
    return date_value(kUpdateDate);
}
void VDLBase::set_update_date(std::optional<plat::Date> value) {
    set_date_value(kUpdateDate, value);
}
int VDLBase::versionx() const {
    return int_value(kVersion);
}
void VDLBase::set_versionx(int value) {
    set_int_value(kVersion, value);
}

// The clock is read twice, so the two dates of a new record may differ by a moment and need not
// compare equal.
void VDLBase::awakeFromInsert() {
    plat::ManagedObject::awakeFromInsert();
    set_create_date(plat::Date::now());
    set_update_date(plat::Date::now());
    set_zguid(plat::new_uuid_string());
    set_versionx(1);
}

void VDLBase::willSave() {
    if (!isDeleted()) {
        // A save that sets update_date itself (sync applying a remote date)
        // keeps that value.
        const QSet<QString> keys = changed_keys();
        // contains() with a set asks whether every changed key is an unstamped one: {editor} keeps
        // the old date, {editor, versionx} refreshes it. The empty set would pass that test too,
        // so isEmpty() comes first and lets a save without changed keys refresh the date.
        if (keys.isEmpty() || (!keys.contains(kUpdateDate) && !unstamped_keys().contains(keys)))
            setPrimitiveValue(kUpdateDate, plat::Value(plat::Date::now()));
    }
    plat::ManagedObject::willSave();
}

QString VDLBase::string_value(const QString& key) const {
    const plat::Value v = value_for_key(key);
    return v.is_string() ? v.to_string() : QString();
}
// Tests for null and not for empty: an empty text is stored as a text, a null one as a Value with
// nothing in it.
void VDLBase::set_string_value(const QString& key, const QString& value) {
    set_value(key, value.isNull() ? plat::Value() : plat::Value(value));
}
std::optional<plat::Date> VDLBase::date_value(const QString& key) const {
    const plat::Value v = value_for_key(key);
    if (!v.is_date())
        return std::nullopt;
    return v.to_date();
}
void VDLBase::set_date_value(const QString& key, std::optional<plat::Date> value) {
    set_value(key, value ? plat::Value(*value) : plat::Value());
}
// Has no absent case, unlike texts and dates: a missing number reads as whatever to_int() makes of
// it.
int VDLBase::int_value(const QString& key) const {
    return value_for_key(key).to_int();
}
void VDLBase::set_int_value(const QString& key, int value) {
    set_value(key, plat::Value(value));
}
bool VDLBase::bool_value(const QString& key) const {
    return value_for_key(key).to_bool();
}
void VDLBase::set_bool_value(const QString& key, bool value) {
    set_value(key, plat::Value(value));
}
