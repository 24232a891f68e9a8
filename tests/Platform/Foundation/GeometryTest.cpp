/*
 * Pins the edge rules of Rect, whose four numbers are x, y, width and height.
 */
#include "Platform/Foundation/Geometry.h"

#include <gtest/gtest.h>

using plat::Point;
using plat::Rect;

TEST(GeometryTest, ContainmentIsHalfOpen) {
    const Rect r(10, 10, 20, 10);
    EXPECT_TRUE(r.contains(Point{10, 10}));
    EXPECT_TRUE(r.contains(Point{29.9, 19.9}));
    EXPECT_FALSE(r.contains(Point{30, 15}));
    EXPECT_FALSE(r.contains(Point{15, 20}));
    EXPECT_TRUE(r.contains(Rect(10, 10, 20, 10)));
    EXPECT_FALSE(r.contains(Rect(10, 10, 0, 0)));
}

TEST(GeometryTest, UnionAndIntersection) {
    const Rect a(0, 0, 10, 10), b(5, 5, 10, 10), far(20, 20, 1, 1);
    EXPECT_EQ(a.united(b), Rect(0, 0, 15, 15));
    EXPECT_EQ(a.united(Rect()), a);
    EXPECT_EQ(a.intersected(b), Rect(5, 5, 5, 5));
    EXPECT_TRUE(a.intersected(far).empty());
    EXPECT_FALSE(a.intersects(Rect(10, 0, 5, 5))); // touching edges don't overlap
    // Rounds outward: the spans 0.5 to 1.5 and 0.2 to 1.2 both become 0 to 2.
    EXPECT_EQ(Rect(0.5, 0.2, 1, 1).integral(), Rect(0, 0, 2, 2));
    // A negative width reaches left from x: 10 - 4 = 6.
    EXPECT_EQ(Rect(10, 10, -4, 2).min_x(), 6);
    EXPECT_EQ(a.inset(2, 3), Rect(2, 3, 6, 4));
    // Insets run top, left, bottom, right: width 10 - 2 - 4 = 4, height 10 - 1 - 3 = 6.
    EXPECT_EQ(a.inset(plat::EdgeInsets{1, 2, 3, 4}), Rect(2, 1, 4, 6));
}
