/*
 * Converts a history entry to a keyed value and back. The two functions must agree on key names
 * and types: a required member that from_value() cannot read drops the entire entry.
 */
#include "Vardelle/Feedback/VDLFeedbackTypes.h"

#include "Platform/Foundation/ValueMap.h"

plat::Value VDLFeedbackEntry::to_value() const {
    plat::ValueMap object;
    object.insert(QStringLiteral("text"), text);
    // Stored explicitly as an integer, which from_value() insists on for the count.
    object.insert(QStringLiteral("imageCount"), plat::Value(static_cast<long long>(imageCount)));
    object.insert(QStringLiteral("ts"), ts);
    // An unset optional is left out, not written as false or empty, so that "not known" survives a
    // round trip.
    if (ok)
        object.insert(QStringLiteral("ok"), *ok);
    if (err)
        object.insert(QStringLiteral("err"), *err);
    if (queued)
        object.insert(QStringLiteral("queued"), *queued);
    return object;
}

std::optional<VDLFeedbackEntry> VDLFeedbackEntry::from_value(const plat::Value& value) {
    const plat::ValueMap* object = value.dictionary_if();
    if (!object)
        return std::nullopt;
    const plat::Value text = object->value(QStringLiteral("text"));
    const plat::Value count = object->value(QStringLiteral("imageCount"));
    const plat::Value ts = object->value(QStringLiteral("ts"));
    if (!text.is_string() || !count.is_integer() || !ts.is_number())
        return std::nullopt;
    VDLFeedbackEntry entry;
    entry.text = text.to_string();
    entry.imageCount = count.to_integer();
    entry.ts = ts.to_real();
    // An optional member of the wrong type is treated as absent and does not reject the entry.
    if (const plat::Value ok = object->value(QStringLiteral("ok")); ok.is_bool())
        entry.ok = ok.to_bool();
    if (const plat::Value err = object->value(QStringLiteral("err")); err.is_string())
        entry.err = err.to_string();
    if (const plat::Value queued = object->value(QStringLiteral("queued")); queued.is_bool())
        entry.queued = queued.to_bool();
    return entry;
}
