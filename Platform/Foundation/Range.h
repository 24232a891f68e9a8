#pragma once

#include <cstdint>
#include <limits>

namespace plat {

// Positions and lengths are UTF-16 code units (QString indices).
using Index = std::int64_t;

// "Not found": the largest signed index, as a location.
inline constexpr Index NotFound = std::numeric_limits<Index>::max();

// A span of UTF-16 code units. The invalid value is {NotFound, 0}.
struct Range {
    Index location = NotFound;
    Index length = 0;

    constexpr Range() = default;
    constexpr Range(Index loc, Index len) : location(loc), length(len) {}

    constexpr Index max() const { return location + length; }
    constexpr bool found() const { return location != NotFound; }
    constexpr bool empty() const { return length == 0; }
    constexpr bool contains(Index index) const { return index >= location && index < max(); }
    constexpr bool contains(Range other) const { return other.location >= location && other.max() <= max(); }

    friend constexpr bool operator==(Range, Range) = default;
};

// Smallest range covering both.
Range range_union(Range a, Range b);
// Overlap of both; {0, 0} when they don't overlap (an empty range at the
// touching point when they only touch).
Range range_intersection(Range a, Range b);
// True when the two ranges share at least one position.
bool ranges_overlap(Range a, Range b);
// The range cut so it ends at or before `length`; a location past the end
// becomes an empty range at `length`.
Range range_capped(Range r, Index length);

} // namespace plat
