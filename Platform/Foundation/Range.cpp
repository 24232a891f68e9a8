/*
 * Works on start and end positions, computing the length last.
 */
#include "Platform/Foundation/Range.h"

#include <algorithm>

namespace plat {

Range range_union(Range a, Range b) {
    const Index start = std::min(a.location, b.location);
    const Index end = std::max(a.max(), b.max());
    return {start, end - start};
}

Range range_intersection(Range a, Range b) {
    const Index start = std::max(a.location, b.location);
    const Index end = std::min(a.max(), b.max());
    // Only a gap gives {0, 0}: {0, 3} and {3, 2} touch, so start and end are both 3 and the result
    // is {3, 0}.
    if (end < start)
        return {0, 0};
    return {start, end - start};
}

bool ranges_overlap(Range a, Range b) {
    return std::max(a.location, b.location) < std::min(a.max(), b.max());
}

Range range_capped(Range r, Index length) {
    if (length < 0)
        length = 0;
    // NotFound lands here too.
    if (r.location > length)
        return {length, 0};
    return {r.location, std::min(r.length, length - r.location)};
}

} // namespace plat
