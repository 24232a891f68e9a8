/*
 * Supplies the general versions of the coder's field-by-field reads, built on whole decoded
 * values, and a mutex-guarded table from class names to factories.
 */
#include "Platform/Foundation/Coder.h"

#include <QHash>

#include <algorithm>
#include <mutex>
#include <vector>

namespace plat {

Coder::~Coder() = default;

bool Coder::decode_records(const QString& key, std::span<const QString> fields, const RecordVisitor& each) {
    const ValueList records = decode_array(key);
    // One buffer serves all records, so a visitor must copy what it wants to keep beyond its call.
    std::vector<Value> values(fields.size());
    for (const Value& record : records) {
        const ValueMap* map = record.dictionary_if();
        for (std::size_t i = 0; i < fields.size(); ++i)
            values[i] = map ? map->value(fields[i]) : Value();
        if (!each(values))
            return false;
    }
    // A failed decode may look like an empty list, so the failure state decides the answer.
    return !has_failed();
}

bool Coder::decode_fields(const QString& key, std::span<const QString> fields, std::span<Value> values) {
    const Value dict = decode_value(key);
    const ValueMap* map = dict.dictionary_if();
    if (!map || has_failed() || values.size() != fields.size())
        return false;
    // Unknown keys are looked for before anything is written: with fields a and b, a dictionary of
    // a and c is refused, while one of only a succeeds with b null.
    for (auto it = map->cbegin(); it != map->cend(); ++it)
        if (std::find(fields.begin(), fields.end(), it.key()) == fields.end())
            return false;
    for (std::size_t i = 0; i < fields.size(); ++i)
        values[i] = map->value(fields[i]);
    return true;
}

struct ClassRegistry::Private {
    mutable std::mutex mutex;
    QHash<QString, Factory> factories;
};

ClassRegistry::ClassRegistry() : d(std::make_unique<Private>()) {}
ClassRegistry::~ClassRegistry() = default;

ClassRegistry& ClassRegistry::shared() {
    // Built on first use, so static registration objects in other source files can register
    // whatever their initialisation order.
    static ClassRegistry registry;
    return registry;
}

void ClassRegistry::register_class(const QString& name, Factory factory) {
    std::lock_guard lock(d->mutex);
    d->factories.insert(name, std::move(factory));
}

bool ClassRegistry::contains(const QString& name) const {
    std::lock_guard lock(d->mutex);
    return d->factories.contains(name);
}

std::shared_ptr<Object> ClassRegistry::make(const QString& name) const {
    // The factory is copied out under the lock but runs after its release, so a factory that
    // itself uses the registry does not deadlock.
    const Factory made = factory(name);
    return made ? made() : nullptr;
}

ClassRegistry::Factory ClassRegistry::factory(const QString& name) const {
    std::lock_guard lock(d->mutex);
    return d->factories.value(name);
}

} // namespace plat
