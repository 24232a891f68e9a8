#include "Platform/Foundation/Coder.h"

#include <QHash>

#include <mutex>

namespace plat {

Coder::~Coder() = default;

struct ClassRegistry::Private {
    mutable std::mutex mutex;
    QHash<QString, Factory> factories;
};

ClassRegistry::ClassRegistry() : d(std::make_unique<Private>()) {}
ClassRegistry::~ClassRegistry() = default;

ClassRegistry& ClassRegistry::shared() {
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
    Factory factory;
    {
        std::lock_guard lock(d->mutex);
        factory = d->factories.value(name);
    }
    return factory ? factory() : nullptr;
}

} // namespace plat
