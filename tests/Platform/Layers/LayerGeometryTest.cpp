// The layer model without time: geometry, the tree, hit testing,
// conversion between layers, autoresizing and the layout pass.
#include "Platform/Layers/Layer.h"

#include "tests/Platform/Layers/LayerTestSupport.h"

#include <vector>

using plat::Layer;
using plat::Point;
using plat::Rect;
using plat::Size;

namespace {

using LayerGeometryTest = layers_test::StaticLayerTest;

TEST_F(LayerGeometryTest, FrameComesFromPositionAnchorPointAndBoundsSize) {
    struct Row {
        const char* what;
        Rect bounds;
        Point position;
        Point anchor;
        Rect frame;
    } rows[] = {
        {"centred anchor", {0, 0, 100, 40}, {50, 20}, {0.5, 0.5}, {0, 0, 100, 40}},
        {"top-left anchor: the position is the origin", {0, 0, 100, 40}, {10, 30}, {0, 0}, {10, 30, 100, 40}},
        {"anchor at the far corner", {0, 0, 100, 40}, {10, 30}, {1, 1}, {-90, -10, 100, 40}},
        {"the bounds' origin (a scroll offset) does not move the frame",
         {0, 250, 100, 40},
         {50, 20},
         {0.5, 0.5},
         {0, 0, 100, 40}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto layer = Layer::layer();
        layer->setAnchorPoint(row.anchor);
        layer->setBounds(row.bounds);
        layer->setPosition(row.position);
        EXPECT_EQ(layer->frame(), row.frame);

        // Setting the frame back keeps the bounds' origin and the anchor.
        layer->setFrame({5, 6, 20, 10});
        EXPECT_EQ(layer->frame(), (Rect{5, 6, 20, 10}));
        EXPECT_EQ(layer->bounds().origin, row.bounds.origin);
        EXPECT_EQ(layer->position(), (Point{5 + row.anchor.x * 20, 6 + row.anchor.y * 10}));
    }
}

TEST_F(LayerGeometryTest, TreeKeepsOrderAndMovesLayersBetweenParents) {
    auto root = make({0, 0, 100, 100});
    auto a = make({}, root.get());
    auto b = make({}, root.get());
    auto c = Layer::layer();
    root->insertSublayer(c, 0);
    EXPECT_EQ(root->sublayers(), (std::vector<std::shared_ptr<Layer>>{c, a, b}));
    root->insertSublayer(c, 99); // past the end: on top
    EXPECT_EQ(root->sublayers(), (std::vector<std::shared_ptr<Layer>>{a, b, c}));
    root->insertSublayer(c, 1); // again within the same parent
    EXPECT_EQ(root->sublayers(), (std::vector<std::shared_ptr<Layer>>{a, c, b}));

    auto other = Layer::layer();
    other->addSublayer(a);
    EXPECT_EQ(a->superlayer(), other.get());
    EXPECT_EQ(root->sublayers(), (std::vector<std::shared_ptr<Layer>>{c, b}));

    b->removeFromSuperlayer();
    EXPECT_EQ(b->superlayer(), nullptr);
    EXPECT_EQ(root->sublayers(), (std::vector<std::shared_ptr<Layer>>{c}));

    // A layer cannot become a sublayer of itself or of its descendants.
    c->addSublayer(root);
    c->addSublayer(c);
    EXPECT_EQ(root->superlayer(), nullptr);
    EXPECT_TRUE(c->sublayers().empty());

    // A sublayer outlives a parent that goes away without pointing at it.
    root.reset();
    EXPECT_EQ(c->superlayer(), nullptr);
}

TEST_F(LayerGeometryTest, ConvertsPointsThroughScrolledFlippedAndTransformedLayers) {
    auto root = make({0, 0, 400, 300});
    // A scroller showing its content from y = 50.
    auto scroller = make({10, 20, 200, 100}, root.get());
    scroller->setBounds({0, 50, 200, 100});
    auto row = make({0, 60, 200, 30}, scroller.get());

    const Point in_row{5, 5};
    const Point in_root = row->convertPoint_toLayer(in_row, root.get());
    EXPECT_EQ(in_root, (Point{15, 35}));
    EXPECT_EQ(row->convertPoint_fromLayer(in_root, root.get()), in_row);
    EXPECT_EQ(root->convertPoint_fromLayer(in_row, row.get()), in_root);
    EXPECT_EQ(row->convertRect_toLayer({0, 0, 10, 10}, root.get()), (Rect{10, 30, 10, 10}));
    // A null layer is the space the root sits in.
    EXPECT_EQ(row->convertPoint_toLayer(in_row, nullptr), in_root);

    // A flipped layer's y runs up from its bottom edge.
    auto flipped = make({0, 200, 100, 100}, root.get());
    flipped->setGeometryFlipped(true);
    EXPECT_EQ(flipped->convertPoint_toLayer({0, 10}, root.get()), (Point{0, 290}));
    auto inside = make({0, 0, 100, 20}, flipped.get());
    EXPECT_EQ(inside->convertRect_toLayer(inside->bounds(), root.get()), (Rect{0, 280, 100, 20}));

    // A transform scales about the anchor point (the centre here).
    auto scaled = make({100, 100, 40, 20}, root.get());
    scaled->setTransform(plat::AffineTransform::scale(2, 2));
    EXPECT_EQ(scaled->frame(), (Rect{80, 90, 80, 40}));
    EXPECT_EQ(scaled->convertPoint_toLayer({0, 0}, root.get()), (Point{80, 90}));
    EXPECT_EQ(scaled->convertPoint_fromLayer({160, 130}, root.get()), (Point{40, 20}));
}

TEST_F(LayerGeometryTest, HitTestingFindsTheTopmostVisibleLayer) {
    auto root = make({0, 0, 200, 200});
    auto below = make({0, 0, 100, 100}, root.get());
    auto above = make({50, 50, 100, 100}, root.get());
    auto child = make({10, 10, 20, 20}, above.get());
    // Points are given in the root's superlayer space (the root's frame is
    // at the origin, so the same numbers).
    EXPECT_EQ(root->hitTest({25, 25}), below.get());
    EXPECT_EQ(root->hitTest({75, 75}), child.get()) << "the later sublayer is on top, its child deeper";
    EXPECT_EQ(root->hitTest({90, 90}), above.get());
    EXPECT_EQ(root->hitTest({190, 10}), root.get());
    EXPECT_EQ(root->hitTest({250, 10}), nullptr);

    above->setHidden(true);
    EXPECT_EQ(root->hitTest({75, 75}), below.get()) << "a hidden layer and its sublayers are skipped";
    EXPECT_EQ(root->hitTest({120, 120}), root.get());
    above->setHidden(false);

    // A sublayer outside its parent is found unless the parent masks.
    auto poking = make({90, 150, 20, 20}, below.get());
    EXPECT_EQ(root->hitTest({95, 160}), poking.get());
    below->setMasksToBounds(true);
    EXPECT_EQ(root->hitTest({95, 160}), root.get());
}

TEST_F(LayerGeometryTest, AutoresizingMasksFollowTheSuperlayer) {
    using namespace plat;
    struct Row {
        const char* what;
        std::uint32_t mask;
        Rect after; // the superlayer grows from 100 x 100 to 200 x 160
    } rows[] = {
        {"not sizable: stays", LayerNotSizable, {10, 20, 30, 40}},
        {"width and height (18)", LayerWidthSizable | LayerHeightSizable, {10, 20, 130, 100}},
        {"flexible left margin: keeps the right one", LayerMinXMargin, {110, 20, 30, 40}},
        {"flexible min-y margin: keeps the max-y one", LayerMinYMargin, {10, 80, 30, 40}},
        {"both margins share by their sizes",
         LayerMinXMargin | LayerMaxXMargin,
         {10 + 100 * 10.0 / 70, 20, 30, 40}},
        {"width and right margin", LayerWidthSizable | LayerMaxXMargin, {10, 20, 30 + 100 * 30.0 / 90, 40}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto parent = make({0, 0, 100, 100});
        auto child = make({10, 20, 30, 40}, parent.get());
        child->setAutoresizingMask(row.mask);
        parent->setBounds({0, 0, 200, 160});
        EXPECT_NEAR(child->frame().x(), row.after.x(), 1e-9);
        EXPECT_NEAR(child->frame().y(), row.after.y(), 1e-9);
        EXPECT_NEAR(child->frame().width(), row.after.width(), 1e-9);
        EXPECT_NEAR(child->frame().height(), row.after.height(), 1e-9);
    }
}

// Records what the layout pass and the bounds hook do.
class RecordingLayer : public Layer {
public:
    void layoutSublayers() override {
        ++layouts;
        Layer::layoutSublayers();
    }
    void boundsDidChange(const Rect& old) override { old_bounds.push_back(old); }
    int layouts = 0;
    std::vector<Rect> old_bounds;
};

TEST_F(LayerGeometryTest, LayoutRunsOncePerNeedFromTheTopDown) {
    auto root = std::make_shared<RecordingLayer>();
    auto child = std::make_shared<RecordingLayer>();
    root->addSublayer(child);
    root->layoutIfNeeded();
    EXPECT_EQ(root->layouts, 1) << "adding a sublayer needs layout";
    EXPECT_EQ(child->layouts, 0);
    root->layoutIfNeeded();
    EXPECT_EQ(root->layouts, 1) << "nothing new";

    child->setNeedsLayout();
    EXPECT_TRUE(child->needsLayout());
    root->layoutIfNeeded(); // reaches the child through the root
    EXPECT_EQ(root->layouts, 1);
    EXPECT_EQ(child->layouts, 1);
    EXPECT_FALSE(child->needsLayout());

    // A change of size needs layout, a change of origin (scrolling) not; the
    // bounds hook hears both, with the old bounds.
    child->setBounds({0, 0, 50, 50});
    child->setBounds({0, 10, 50, 50});
    root->layoutIfNeeded();
    EXPECT_EQ(child->layouts, 2);
    EXPECT_EQ(child->old_bounds, (std::vector<Rect>{{0, 0, 0, 0}, {0, 0, 50, 50}}));
}

// A layout hook that resizes its sublayer, whose own hook then runs in the
// same pass.
class StretchingLayer : public RecordingLayer {
public:
    void layoutSublayers() override {
        RecordingLayer::layoutSublayers();
        for (const auto& sublayer : sublayers())
            sublayer->setFrame({0, 0, bounds().width(), 10});
    }
};

TEST_F(LayerGeometryTest, LayoutOfAParentReachesSublayersItResizes) {
    auto root = std::make_shared<StretchingLayer>();
    auto child = std::make_shared<RecordingLayer>();
    root->addSublayer(child);
    root->setBounds({0, 0, 80, 80});
    root->layoutIfNeeded();
    EXPECT_EQ(child->frame(), (Rect{0, 0, 80, 10}));
    EXPECT_EQ(child->layouts, 1);
}

} // namespace
