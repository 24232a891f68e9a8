/*
 * Defines Animation's destructor and the deep copy of groups.
 */
#include "Platform/Layers/Animation.h"

namespace plat {

Animation::~Animation() = default;

std::shared_ptr<Animation> AnimationGroup::copy() const {
    auto group = std::make_shared<AnimationGroup>(*this);
    // The copied vector still shares its members; virtual copy() separates them, nested groups
    // included.
    for (auto& member : group->m_animations)
        if (member)
            member = member->copy();
    return group;
}

} // namespace plat
