#pragma once

#include <QString>

namespace plat {

// Something that sends an action and can be validated by the responder that
// would receive it: menu items and controls.
class UserInterfaceItem {
public:
    virtual ~UserInterfaceItem() = default;
    virtual QString action() const = 0;
    virtual int tag() const = 0;
};

// Action names are the handler's method name; a trailing colon, as written
// in selectors, is dropped so "cancel:" and "cancel" name the same action.
inline QString normalized_action(QString name) {
    if (name.endsWith(u':'))
        name.chop(1);
    return name;
}

} // namespace plat
