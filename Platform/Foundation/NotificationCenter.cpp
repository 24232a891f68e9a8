/*
 * Keeps a mutex-guarded list of observers and delivers each posted notification, synchronously on
 * the posting thread, to those whose name and object filters match. Registration appends a shared
 * record and returns its token; removal by token or owner erases the record and flags it. Posting
 * copies the matching records under the lock and then calls them in registration order without it,
 * so the flag is what tells a post in progress about a removal.
 */
#include "Platform/Foundation/NotificationCenter.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace plat {

namespace {

struct Observer {
    ObserverToken token = 0;
    QString name;
    // The object filter. An Object given as the filter is held weakly (the
    // center must not keep a window or a document alive); once it is gone
    // the observer can no longer match and is dropped.
    Value object;
    std::weak_ptr<Object> object_ref;
    bool weak_object = false;
    const void* owner = nullptr;
    bool weak_owner = false;
    std::weak_ptr<const void> owner_ref;
    NotificationCenter::Callback callback;
    std::atomic<bool> removed{false};
};

} // namespace

struct NotificationCenter::Private {
    std::mutex mutex;
    // Starts at 1, so the default token 0 matches no registered observer.
    ObserverToken next = 1;
    std::vector<std::shared_ptr<Observer>> observers;

    ObserverToken add(std::shared_ptr<Observer> o) {
        std::lock_guard lock(mutex);
        o->token = next++;
        observers.push_back(o);
        return o->token;
    }

    static void set_filter(Observer& o, const Value& object) {
        if (object.is_object()) {
            o.object_ref = object.to_object();
            // Tells a filter object that has died apart from no filter at all, since `object`
            // stays null in both cases.
            o.weak_object = true;
        } else {
            o.object = object;
        }
    }

    template <class Pred> void remove_if(Pred pred) {
        std::lock_guard lock(mutex);
        std::erase_if(observers, [&](const std::shared_ptr<Observer>& o) {
            if (!pred(*o))
                return false;
            // A running post may still hold this record in its own copy, where erasing it from the
            // list has no effect.
            o->removed = true;
            return true;
        });
    }
};

NotificationCenter::NotificationCenter() : d(std::make_unique<Private>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter center;
    return center;
}

ObserverToken NotificationCenter::add_observer(const QString& name, Callback callback, const Value& object) {
    // The raw-pointer overload leaves weak_owner false; an empty shared_ptr would count as expired
    // and the observer would be dropped at the next post.
    return add_observer(static_cast<const void*>(nullptr), name, std::move(callback), object);
}

ObserverToken NotificationCenter::add_observer(const std::shared_ptr<const void>& owner, const QString& name,
                                               Callback callback, const Value& object) {
    auto o = std::make_shared<Observer>();
    o->name = name;
    Private::set_filter(*o, object);
    // Kept only for comparison, so remove_observers(owner) finds weakly owned observers too.
    o->owner = owner.get();
    o->weak_owner = true;
    o->owner_ref = owner;
    o->callback = std::move(callback);
    return d->add(std::move(o));
}

ObserverToken NotificationCenter::add_observer(const void* owner, const QString& name, Callback callback,
                                               const Value& object) {
    auto o = std::make_shared<Observer>();
    o->name = name;
    Private::set_filter(*o, object);
    o->owner = owner;
    o->callback = std::move(callback);
    return d->add(std::move(o));
}

void NotificationCenter::remove_observer(ObserverToken token) {
    d->remove_if([token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::remove_observers(const void* owner) {
    // Observers without an owner store null here, so a null argument would otherwise remove all of
    // them.
    if (owner)
        d->remove_if([owner](const Observer& o) { return o.owner == owner; });
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Observer>> matching;
    bool expired = false;
    {
        std::lock_guard lock(d->mutex);
        for (const auto& o : d->observers) {
            if ((o->weak_owner && o->owner_ref.expired()) || (o->weak_object && o->object_ref.expired())) {
                expired = true;
                continue;
            }
            // An empty name subscribes to every notification name.
            if (!o->name.isEmpty() && o->name != notification.name)
                continue;
            if (o->weak_object) {
                const std::shared_ptr<Object> filter = o->object_ref.lock();
                if (!filter || !(Value(filter) == notification.object))
                    continue;
            } else if (!o->object.is_null() && !(o->object == notification.object)) {
                continue;
            }
            matching.push_back(o);
        }
    }
    // Waits until the lock is released, because remove_if takes the same non-recursive mutex.
    if (expired)
        d->remove_if([](const Observer& o) {
            return (o.weak_owner && o.owner_ref.expired()) || (o.weak_object && o.object_ref.expired());
        });
    // Callbacks run outside the lock so that they may post, add and remove.
    for (const auto& o : matching) {
        // If A's callback removes B and both matched, B is skipped here; an observer added by A
        // first hears the next post.
        if (o->removed)
            continue;
        // Holds the owner alive until its callback returns.
        std::shared_ptr<const void> keep;
        if (o->weak_owner) {
            keep = o->owner_ref.lock();
            if (!keep)
                continue;
        }
        o->callback(notification);
    }
}

} // namespace plat
