/*
 * Exercises ranges given as a location and a length: union, intersection and overlap through one
 * table, then capping, the default value and membership.
 */
#include "Platform/Foundation/Range.h"

#include <gtest/gtest.h>

using plat::Range;

TEST(RangeTest, UnionIntersectionOverlap) {
    struct Row {
        const char* name;
        Range a, b, uni, inter;
        bool overlap;
    } rows[] = {
        {"disjoint", {0, 2}, {5, 3}, {0, 8}, {0, 0}, false},
        {"touching", {0, 2}, {2, 3}, {0, 5}, {2, 0}, false},
        {"nested", {1, 10}, {3, 2}, {1, 10}, {3, 2}, true},
        {"crossing", {0, 4}, {2, 4}, {0, 6}, {2, 2}, true},
        {"empty inside", {0, 4}, {2, 0}, {0, 4}, {2, 0}, false},
    };
    // Touching ranges {0, 2} and {2, 3} intersect in {2, 0}, empty but placed, while disjoint ones
    // give {0, 0}; neither counts as overlap. Swapping the arguments must not change the answer.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(plat::range_union(r.a, r.b), r.uni);
        EXPECT_EQ(plat::range_intersection(r.a, r.b), r.inter);
        EXPECT_EQ(plat::ranges_overlap(r.a, r.b), r.overlap);
        EXPECT_EQ(plat::ranges_overlap(r.b, r.a), r.overlap);
    }
}

TEST(RangeTest, CappingToALength) {
    EXPECT_EQ(plat::range_capped({2, 10}, 5), Range(2, 3));
    // A start past the cap moves back to it, so 7 becomes 5 with nothing left.
    EXPECT_EQ(plat::range_capped({7, 1}, 5), Range(5, 0));
    EXPECT_EQ(plat::range_capped({0, 3}, 5), Range(0, 3));
    EXPECT_EQ(plat::range_capped({0, 3}, -1), Range(0, 0));
}

TEST(RangeTest, NotFoundIsTheDefault) {
    Range r;
    EXPECT_FALSE(r.found());
    EXPECT_EQ(r.location, plat::NotFound);
    EXPECT_TRUE(Range(0, 0).found());
    EXPECT_TRUE(Range(3, 4).contains(6));
    EXPECT_FALSE(Range(3, 4).contains(7));
}
