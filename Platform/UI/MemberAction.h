#pragma once

// An action handler that calls a member function of an object held weakly:
// once the object is gone, the action does nothing. For controllers that
// register their own methods as actions without keeping themselves alive.

#include "Platform/UI/Responder.h"

#include <memory>

namespace plat {

template <class T>
ActionHandler member_action(const std::weak_ptr<T>& owner, void (T::*method)(UserInterfaceItem*)) {
    return [owner, method](UserInterfaceItem* sender) {
        if (const auto object = owner.lock())
            ((*object).*method)(sender);
    };
}

} // namespace plat
