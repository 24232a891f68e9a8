// The constraint layout manager: equalities per axis, relative to the
// superlayer or a named sibling, resolved when the superlayer lays out.
#include "Platform/Layers/ConstraintLayoutManager.h"

#include "tests/Platform/Layers/LayerTestSupport.h"

#include <vector>

using plat::Constraint;
using plat::ConstraintLayoutManager;
using plat::Layer;
using plat::Rect;
using A = plat::ConstraintAttribute;

namespace {

// Checks the frames that constraints give to sublayers of one 200 x 100 superlayer. SetUp() puts
// the layout manager on that superlayer, sublayer() adds layers to it and c() builds the
// constraints. The tests attach constraints, call layoutIfNeeded() on the superlayer and only then
// read the frames; after a later change of bounds, frame or constraints they call it again before
// reading.
class ConstraintLayoutTest : public layers_test::StaticLayerTest {
protected:
    void SetUp() override {
        StaticLayerTest::SetUp();
        super = make({0, 0, 200, 100});
        super->setLayoutManager(ConstraintLayoutManager::layoutManager());
    }

    // The name matters only to a layer that others use as their source; the rest can go without
    // one.
    std::shared_ptr<Layer> sublayer(Rect frame, const QString& name = {}) {
        auto layer = make(frame, super.get());
        layer->setName(name);
        return layer;
    }
    // The constraint reads: attribute = source's source_attribute * scale + offset. In the 200
    // wide superlayer, Width from Width with scale 0.5 gives 100, and with scale 0 and offset 50
    // it gives 50 whatever the superlayer's size. The default source name stands for the
    // superlayer itself.
    static std::shared_ptr<Constraint> c(A attribute, A source_attribute, double scale = 1, double offset = 0,
                                         const QString& source = QStringLiteral("superlayer")) {
        return Constraint::constraintWithAttribute(attribute, source, source_attribute, scale, offset);
    }

    // Keeps the tree alive for the whole test; sublayer() hands on only a raw pointer to it.
    std::shared_ptr<Layer> super;
};

// Two values on an axis fix both its place and its size; one value leaves the rest to the frame
// the layer had. Mid and max, for example: MidY = 50 and MaxY = 100 - 10 = 90 leave 40 for half
// the height, so the layer is 80 high and starts at 10. Mid alone keeps the width of 30: 100 - 15
// = 85.
TEST_F(ConstraintLayoutTest, PlacesEachAxisFromTwoOfMinMidMaxAndSize) {
    struct Row {
        const char* what;
        std::vector<std::shared_ptr<Constraint>> constraints;
        Rect frame; // the sublayer starts at (1, 2, 30, 20) in a 200 x 100 superlayer
    } rows[] = {
        {"min and max: the edges",
         {c(A::MinX, A::MinX, 1, 10), c(A::MaxX, A::MaxX, 1, -10)},
         {10, 2, 180, 20}},
        {"min alone keeps the size", {c(A::MinY, A::MinY, 1, 5)}, {1, 5, 30, 20}},
        {"max alone keeps the size", {c(A::MaxY, A::MaxY, 1, -5)}, {1, 75, 30, 20}},
        {"mid alone centres", {c(A::MidX, A::MidX)}, {85, 2, 30, 20}},
        {"size and mid", {c(A::Width, A::Width, 0, 50), c(A::MidY, A::MidY)}, {1, 40, 50, 20}},
        {"size and max", {c(A::Height, A::Height, 0.5, 0), c(A::MaxY, A::MaxY)}, {1, 50, 30, 50}},
        {"min and mid", {c(A::MinX, A::MinX, 1, 20), c(A::MidX, A::MidX)}, {20, 2, 160, 20}},
        {"mid and max", {c(A::MidY, A::MidY), c(A::MaxY, A::MaxY, 1, -10)}, {1, 10, 30, 80}},
        {"a size alone keeps the minimum", {c(A::Width, A::Width, 0.5, 0)}, {1, 2, 100, 20}},
        {"full width (scale 1, offset 0)", {c(A::Width, A::Width)}, {1, 2, 200, 20}},
        {"a later constraint on an attribute wins",
         {c(A::MinX, A::MinX, 1, 5), c(A::MinX, A::MinX, 1, 7)},
         {7, 2, 30, 20}},
        {"a negative size becomes 0", {c(A::MinX, A::MaxX), c(A::MaxX, A::MinX)}, {200, 2, 0, 20}},
        {"a missing source is ignored",
         {c(A::MinX, A::MinX, 1, 50, QStringLiteral("nobody"))},
         {1, 2, 30, 20}},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new layer for each row, because the expected frames keep parts of this starting frame
        // wherever an axis is not fully constrained.
        auto layer = sublayer({1, 2, 30, 20});
        layer->setConstraints(row.constraints);
        super->layoutIfNeeded();
        EXPECT_EQ(layer->frame(), row.frame);
        // Leaves the superlayer empty, so that a row's layer is laid out alone.
        layer->removeFromSuperlayer();
    }
}

TEST_F(ConstraintLayoutTest, MaxXMinusAnInsetFollowsASuperlayerResize) {
    auto badge = sublayer({0, 0, 40, 20});
    badge->addConstraint(c(A::MaxX, A::MaxX, 1, -10));
    badge->addConstraint(c(A::MinY, A::MinY, 1, 4));
    // The right edge goes to 200 - 10 = 190 and the width stays 40, so x is 150.
    super->layoutIfNeeded();
    EXPECT_EQ(badge->frame(), (Rect{150, 4, 40, 20}));

    // The resize only marks the superlayer; the badge moves in the layout pass that follows, to a
    // right edge of 320 - 10 = 310.
    super->setBounds({0, 0, 320, 100});
    EXPECT_TRUE(super->needsLayout());
    super->layoutIfNeeded();
    EXPECT_EQ(badge->frame().max_x(), 310);
    EXPECT_EQ(badge->frame().width(), 40);
}

TEST_F(ConstraintLayoutTest, FollowsANamedSiblingWhateverTheOrder) {
    // The label comes first but depends on the button placed after it.
    auto label = sublayer({0, 0, 10, 20});
    auto button = sublayer({0, 0, 40, 20}, QStringLiteral("button"));
    label->addConstraint(c(A::MinX, A::MinX, 1, 8));
    label->addConstraint(c(A::MaxX, A::MinX, 1, -5, QStringLiteral("button")));
    button->addConstraint(c(A::MaxX, A::MaxX, 1, -10));
    // The button has to be placed first: its right edge at 190 puts its left at 150. The label
    // then runs from 8 to 150 - 5 = 145, a width of 137. Taking the button's old left edge of 0
    // would give the label no width at all.
    super->layoutIfNeeded();
    EXPECT_EQ(button->frame(), (Rect{150, 0, 40, 20}));
    EXPECT_EQ(label->frame(), (Rect{8, 0, 137, 20}));

    // Moving the named sibling by hand lays its dependants out again.
    button->setFrame({100, 0, 40, 20});
    super->layoutIfNeeded();
    EXPECT_EQ(label->frame().max_x(), 145) << "the button's constraints put it back first";
    // Without constraints the button stays where it is put by hand, so the label now ends at 100 -
    // 5 = 95.
    button->setConstraints({});
    button->setFrame({100, 0, 40, 20});
    super->layoutIfNeeded();
    EXPECT_EQ(label->frame().max_x(), 95);
}

TEST_F(ConstraintLayoutTest, SiblingsNamingEachOtherAreEachPlacedOncePerPass) {
    auto first = sublayer({0, 0, 10, 10}, QStringLiteral("first"));
    auto second = sublayer({20, 0, 10, 10}, QStringLiteral("second"));
    first->addConstraint(c(A::MinX, A::MaxX, 1, 1, QStringLiteral("second")));
    second->addConstraint(c(A::MinX, A::MaxX, 1, 1, QStringLiteral("first")));
    // Each pass places the second while the first waits for it, from where
    // the first stands, then the first after the second: the pass ends, and
    // the passes the moves ask for end too.
    super->layoutIfNeeded();
    // From `first` at 0 to 10, one pass puts `second` at 11 to 21 and `first` at 22 to 32. A
    // further pass would move both again, so the test checks how they stand to each other and not
    // fixed positions.
    EXPECT_EQ(first->frame().min_x(), second->frame().max_x() + 1);
    EXPECT_EQ(first->frame().width(), 10);
    EXPECT_EQ(second->frame().width(), 10);
}

TEST_F(ConstraintLayoutTest, WorksBesideAnAutoresizedSibling) {
    auto image = sublayer({0, 0, 200, 100});
    image->addConstraint(c(A::MinX, A::MinX));
    image->addConstraint(c(A::MaxX, A::MaxX));
    image->addConstraint(c(A::MinY, A::MinY));
    image->addConstraint(c(A::MaxY, A::MaxY));
    auto label = sublayer({10, 10, 180, 80});
    label->setAutoresizingMask(plat::LayerWidthSizable | plat::LayerHeightSizable);
    // Growing by 100 x 50 reaches the two sublayers in different ways: the label's mask adds the
    // growth to its size, 180 + 100 and 80 + 50, while the image's four edges follow the
    // superlayer's through its constraints.
    super->setFrame({0, 0, 300, 150});
    super->layoutIfNeeded();
    EXPECT_EQ(image->frame(), (Rect{0, 0, 300, 150}));
    EXPECT_EQ(label->frame(), (Rect{10, 10, 280, 130}));
}

TEST_F(ConstraintLayoutTest, ReadsTheSuperlayersBoundsSpace) {
    // A scrolled superlayer: its minimum y is its bounds' origin.
    super->setBounds({0, 300, 200, 100});
    auto pinned = sublayer({0, 0, 200, 10});
    pinned->addConstraint(c(A::MinY, A::MinY));
    super->layoutIfNeeded();
    // A sublayer's frame is in its superlayer's bounds space, so the visible top edge is y = 300
    // here; a result of 0 would lie above the part on show.
    EXPECT_EQ(pinned->frame().y(), 300);
}

} // namespace
