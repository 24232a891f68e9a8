#pragma once

#include <memory>
#include <type_traits>

// Another role of an object reached through one of its roles (a controller
// reached through a proxy, a text view's content controller), or nullptr when
// the object does not serve that role. Callers treat nullptr as the role's
// empty answer.
template <class Role, class From>
[[nodiscard]] std::shared_ptr<Role> klp_role(const std::shared_ptr<From>& object) {
    return std::dynamic_pointer_cast<Role>(object);
}

// The same for an object at hand: nullptr when it does not serve `Role`.
template <class Role, class From>
requires std::is_polymorphic_v<From>
[[nodiscard]] Role* klp_role(From& object) {
    return dynamic_cast<Role*>(&object);
}
