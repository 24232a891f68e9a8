#pragma once

#include <cstdint>

namespace plat {

// Operations a drag source allows and a destination answers (bit set).
enum DragOperation : std::uint32_t {
    DragOperationNone = 0,
    DragOperationCopy = 1,
    DragOperationLink = 2,
    DragOperationGeneric = 4,
    DragOperationPrivate = 8,
    DragOperationMove = 16,
    DragOperationDelete = 32,
    DragOperationEvery = 0xffffffffu,
};
using DragOperations = std::uint32_t;

} // namespace plat
