/*
 * Checks the view tree without a window: sibling order, hit testing, coordinate conversion,
 * clipping and autoresizing. Most of the geometry tests share one small tree in which a view has a
 * shifted bounds origin, so that frame and bounds coordinates differ and a mix-up shows in the
 * numbers. The autoresizing tests attach the views first and then resize the superview, since it
 * is that resize which lays out the children.
 */
#include "Platform/UI/View.h"

#include <gtest/gtest.h>

#include <memory>

using namespace plat;

namespace {

std::shared_ptr<View> make(Rect frame) {
    return std::make_shared<View>(frame);
}

// root (0,0,400,300)
//   a (10,20,200,100), bounds origin (5,5)
//     b (30,40,50,50)
//   c (100,50,100,100) above a, overlapping it
struct Tree {
    std::shared_ptr<View> root = make({0, 0, 400, 300});
    std::shared_ptr<View> a = make({10, 20, 200, 100});
    std::shared_ptr<View> b = make({30, 40, 50, 50});
    std::shared_ptr<View> c = make({100, 50, 100, 100});
    // c is added after a and so lies on top of it. The bounds origin moves a's content by (-5,
    // -5), which puts b at (35, 55) in root.
    Tree() {
        root->addSubview(a);
        a->addSubview(b);
        root->addSubview(c);
        a->setBoundsOrigin({5, 5});
    }
};

} // namespace

TEST(ViewTreeTest, InsertAboveAndBelowSiblings) {
    auto root = make({0, 0, 100, 100});
    auto a = make({});
    auto b = make({});
    auto c = make({});
    auto d = make({});
    root->addSubview(a);
    root->addSubview(b);
    // Index 0 is the bottom of the stack. Placing c below b turns a, b into a, c, b; Below with no
    // sibling then puts d under all of them, giving d, a, c, b.
    root->addSubview(c, WindowOrderingMode::Below, b.get());
    root->addSubview(d, WindowOrderingMode::Below, nullptr);
    ASSERT_EQ(root->subviews().size(), 4u);
    EXPECT_EQ(root->subviews()[0], d);
    EXPECT_EQ(root->subviews()[1], a);
    EXPECT_EQ(root->subviews()[2], c);
    EXPECT_EQ(root->subviews()[3], b);

    // Moving a view to another superview removes it from the first.
    auto other = make({});
    other->addSubview(c);
    EXPECT_EQ(root->subviews().size(), 3u);
    EXPECT_EQ(c->superview(), other.get());
    c->removeFromSuperview();
    EXPECT_EQ(c->superview(), nullptr);
    EXPECT_TRUE(other->subviews().empty());

    // A view cannot become its own descendant.
    a->addSubview(d);
    // d is under a, which is under root, so this would close a loop. The call must leave root
    // without a superview.
    d->addSubview(root);
    EXPECT_EQ(root->superview(), nullptr);
}

TEST(ViewTreeTest, HitTestFindsTheTopmostDeepestVisibleView) {
    Tree t;
    struct Row {
        const char* name;
        Point point; // in root's superview coordinates (= root's, origin 0)
        View* expected;
    } rows[] = {
        {"inside b (bounds origin of a shifts it)", {10 + 30 - 5 + 1, 20 + 40 - 5 + 1}, t.b.get()},
        {"a outside b", {15, 25}, t.a.get()},
        {"c over a where both are", {150, 60}, t.c.get()},
        {"empty root area", {350, 250}, t.root.get()},
        {"outside root", {401, 10}, nullptr},
        {"max edges are outside", {400, 300}, nullptr},
    };
    for (const auto& row : rows)
        EXPECT_EQ(t.root->hitTest(row.point), row.expected) << row.name;

    // With c out of the way the point is (145, 45) in a's bounds, which is past b's right edge at
    // 80, so a itself is hit.
    t.c->setHidden(true);
    EXPECT_EQ(t.root->hitTest({150, 60}), t.a.get()) << "hidden views are skipped";
    // (36, 56) hit b in the table above; b is not hidden itself, yet the search must not enter a.
    t.a->setHidden(true);
    EXPECT_EQ(t.root->hitTest({36, 56}), t.root.get()) << "a hidden ancestor hides its subviews";
}

TEST(ViewTreeTest, ConvertsPointsAndRectsBetweenViews) {
    Tree t;
    // b's origin in window terms: a at (10,20) minus its bounds origin (5,5) plus b at (30,40).
    EXPECT_EQ(t.b->convertPoint_toView({0, 0}, nullptr), (Point{35, 55}));
    EXPECT_EQ(t.b->convertPoint_fromView({35, 55}, nullptr), (Point{0, 0}));
    // Goes through the common ancestor: (1, 2) in b is (36, 57) in root, and taking off c's origin
    // (100, 50) leaves (-64, 7). Negative results are valid, as conversion does not clip.
    EXPECT_EQ(t.b->convertPoint_toView({1, 2}, t.c.get()), (Point{35 + 1 - 100, 55 + 2 - 50}));
    EXPECT_EQ(t.c->convertPoint_fromView({1, 2}, t.b.get()), (Point{-64, 7}));
    // (5, 5) is a's top left corner in its own bounds, so it lands on a's frame origin (10, 20);
    // the size is unchanged.
    EXPECT_EQ(t.a->convertRect_toView({5, 5, 10, 10}, t.root.get()), (Rect{10, 20, 10, 10}));
    // Round trip through an unrelated view.
    const Point p{12.5, -3};
    // Exact comparison works because 12.5 and the whole offsets are exact in binary, so nothing is
    // rounded.
    EXPECT_EQ(t.b->convertPoint_fromView(t.b->convertPoint_toView(p, t.c.get()), t.c.get()), p);
}

TEST(ViewTreeTest, VisibleRectIsClippedByAncestors) {
    Tree t;
    // c (100,50,100,100) in a 400×300 root is fully visible.
    EXPECT_EQ(t.c->visibleRect(), (Rect{0, 0, 100, 100}));
    // Only 400 - 350 = 50 by 300 - 250 = 50 still lies inside root. The result is in c's own
    // coordinates, so it starts at (0, 0).
    t.c->setFrameOrigin({350, 250});
    EXPECT_EQ(t.c->visibleRect(), (Rect{0, 0, 50, 50}));
    t.c->setHidden(true);
    EXPECT_TRUE(t.c->visibleRect().empty());
}

TEST(ViewAutoresizingTest, MasksDistributeTheSizeChange) {
    // The superview grows by 100 across and 60 down. Each flexible part takes a share in
    // proportion to its old length: with both side margins, 20 + 100 * 20 / 100 = 40. A single
    // flexible part takes all of it, so a flexible left margin alone moves x from 20 to 120.
    struct Row {
        const char* name;
        std::uint32_t mask;
        Rect expected; // after the superview grows from 200×100 to 300×160
    } rows[] = {
        {"fixed", ViewNotSizable, {20, 10, 100, 50}},
        {"width and height sizable", ViewWidthSizable | ViewHeightSizable, {20, 10, 200, 110}},
        {"flexible left and top margins", ViewMinXMargin | ViewMinYMargin, {120, 70, 100, 50}},
        {"flexible right margin only", ViewMaxXMargin, {20, 10, 100, 50}},
        // Left margin 20, right margin 80: the 100 points split 20:80.
        {"both horizontal margins", ViewMinXMargin | ViewMaxXMargin, {40, 10, 100, 50}},
        // Width 100, right margin 80: 100 splits 100:80.
        {"width and right margin", ViewWidthSizable | ViewMaxXMargin, {20, 10, 100 + 100.0 * 100 / 180, 50}},
    };
    for (const auto& row : rows) {
        auto super = make({0, 0, 200, 100});
        auto v = make({20, 10, 100, 50});
        v->setAutoresizingMask(row.mask);
        super->addSubview(v);
        super->setFrameSize({300, 160});
        EXPECT_EQ(v->frame().origin, row.expected.origin) << row.name;
        // The 100:80 split gives a width of about 155.56, which is not exact in binary, so sizes
        // are compared with a tolerance.
        EXPECT_NEAR(v->frame().width(), row.expected.width(), 1e-9) << row.name;
        EXPECT_NEAR(v->frame().height(), row.expected.height(), 1e-9) << row.name;
    }
}

TEST(ViewAutoresizingTest, NestedSizableViewsFollowAndMaySwitchOff) {
    auto super = make({0, 0, 200, 100});
    auto mid = make({0, 0, 200, 100});
    auto leaf = make({10, 10, 180, 80});
    mid->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    leaf->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    super->addSubview(mid);
    mid->addSubview(leaf);
    // The change of 50 by 50 passes through mid to leaf: 180 + 50 = 230 and 80 + 50 = 130.
    super->setFrameSize({250, 150});
    EXPECT_EQ(leaf->frame(), (Rect{10, 10, 230, 130}));

    // This stops mid from resizing its children, not from being resized itself: mid still follows
    // super to 300 while leaf keeps its frame.
    mid->setAutoresizesSubviews(false);
    super->setFrameSize({300, 150});
    EXPECT_EQ(mid->frame().size, (Size{300, 150}));
    EXPECT_EQ(leaf->frame(), (Rect{10, 10, 230, 130}));
}
