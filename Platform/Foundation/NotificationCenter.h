#pragma once

#include "Platform/Foundation/Value.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace plat {

struct Notification {
    QString name;
    Value object; // the sender or subject (a zguid, an Object, ...); may be null
    ValueMap user_info;
};

using ObserverToken = std::uint64_t;

// Delivers each post synchronously, on the posting thread, to the observers
// registered for its name (an empty name observes every post) and, when the
// observer gave one, for an equal object. An Object given as that filter is
// held weakly: the observer is dropped once the object is gone. Thread-safe; observers may add and
// remove observers from inside a callback. An observer removed during a post
// is not called after its removal.
class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    static NotificationCenter& shared();

    // An observer that lives until it is removed by its token.
    ObserverToken add_observer(const QString& name, Callback callback, const Value& object = {});
    // An observer owned by `owner`: held weakly, it is dropped once the owner
    // is gone, and the owner is kept alive while its callback runs.
    ObserverToken add_observer(const std::shared_ptr<const void>& owner, const QString& name,
                               Callback callback, const Value& object = {});
    // An observer owned by an object that isn't shared (a widget); it must
    // call remove_observers(this) before it goes away.
    ObserverToken add_observer(const void* owner, const QString& name, Callback callback,
                               const Value& object = {});

    void remove_observer(ObserverToken token);
    // Every observer registered with this owner.
    void remove_observers(const void* owner);

    void post(const Notification& notification);
    void post(const QString& name, const Value& object = {}, const ValueMap& user_info = {}) {
        post(Notification{name, object, user_info});
    }

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace plat
