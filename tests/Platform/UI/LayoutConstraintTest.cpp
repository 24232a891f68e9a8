/*
 * Checks that constraints, autoresizing masks and intrinsic sizes together give the expected view
 * frames. Each test builds a small tree, activates constraints between anchors, runs a layout pass
 * and compares frames, with y growing downwards from the parent's top. The first test keeps one
 * window through several changes, so each stage starts from the frames the previous one left. The
 * others lay out bare views without a window, by table and for a constraint that leads outside the
 * tree.
 */
#include "Platform/UI/LayoutConstraint.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include <gtest/gtest.h>

#include <memory>

using namespace plat;

namespace {

// A view whose own content size can be set, standing in for a label or button that gets no width
// or height constraint.
class SizedView : public View {
public:
    explicit SizedView(Size intrinsic) : m_intrinsic(intrinsic) {}
    Size intrinsicContentSize() const override { return m_intrinsic; }
    void setIntrinsic(Size s) {
        m_intrinsic = s;
        // Tells layout that the size changed; the badge's new size is expected after a plain
        // layoutIfNeeded(), with no constraint touched.
        invalidateIntrinsicContentSize();
    }

private:
    Size m_intrinsic;
};

// A view that starts without a chosen frame and has its mask translation off, so its position and
// size are left to the constraints the test adds.
std::shared_ptr<View> constrained() {
    auto v = std::make_shared<View>();
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    return v;
}

// Every caller except the one for header_height passes a temporary, so an active constraint must
// stay alive without the caller's pointer to count at the next layout.
void activate(const std::shared_ptr<LayoutConstraint>& c) {
    c->setActive(true);
}

} // namespace

// A window's tree laid out by constraints and by an autoresizing mask side by
// side, before and after the window is resized.
TEST(LayoutConstraintTest, WindowTreeFollowsConstraintsAndMasksAfterResize) {
    auto window = std::make_shared<Window>(Rect{100, 100, 400, 300});
    auto content = window->contentView();

    auto header = constrained();
    auto sidebar = constrained();
    auto detail = constrained();
    auto badge = std::make_shared<SizedView>(Size{40, 16});
    badge->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto footer = std::make_shared<View>(Rect{0, 280, 400, 20}); // mask-driven
    // Flexible width and top margin keep the footer at the bottom edge: when the window grows from
    // 400×300 to 600×400, y goes from 280 to 380, the width from 400 to 600, and the height stays
    // 20.
    footer->setAutoresizingMask(ViewWidthSizable | ViewMinYMargin);
    for (auto& v : {header, sidebar, detail, footer})
        content->addSubview(v);
    header->addSubview(badge);

    activate(header->topAnchor().constraintEqualToAnchor(content->topAnchor()));
    activate(header->leftAnchor().constraintEqualToAnchor(content->leftAnchor()));
    activate(header->rightAnchor().constraintEqualToAnchor(content->rightAnchor()));
    // Kept in a variable because later steps change its constant and then deactivate it.
    auto header_height = header->heightAnchor().constraintEqualToConstant(52);
    activate(header_height);

    activate(sidebar->topAnchor().constraintEqualToAnchor(header->bottomAnchor()));
    activate(sidebar->leftAnchor().constraintEqualToAnchor(content->leftAnchor()));
    activate(sidebar->widthAnchor().constraintEqualToConstant(120));
    // Ties a constrained view to a mask-driven one, so the footer's frame has to be settled first.
    // The height follows as 280 - 52 = 228, and 380 - 52 = 328 after the resize.
    activate(sidebar->bottomAnchor().constraintEqualToAnchor(footer->topAnchor()));

    activate(detail->leftAnchor().constraintEqualToAnchor(sidebar->rightAnchor(), 1));
    // The negative constant insets from the right: the edge is at 400 - 8 = 392 and the left at
    // 120 + 1 = 121, so the width is 271.
    activate(detail->rightAnchor().constraintEqualToAnchor(content->rightAnchor(), -8));
    activate(detail->topAnchor().constraintEqualToAnchor(sidebar->topAnchor()));
    // Top and height both come from the sidebar, which itself hangs between header and footer, so
    // the result passes through a chain of views.
    activate(detail->heightAnchor().constraintEqualToAnchor(sidebar->heightAnchor()));

    // Centred in the header, sized by its content.
    activate(badge->centerXAnchor().constraintEqualToAnchor(header->centerXAnchor()));
    // With no size constraint the 40×16 intrinsic size applies: x = (400 - 40) / 2 = 180 and y =
    // (52 - 16) / 2 = 18.
    activate(badge->centerYAnchor().constraintEqualToAnchor(header->centerYAnchor()));

    window->layoutIfNeeded();
    EXPECT_EQ(header->frame(), (Rect{0, 0, 400, 52}));
    EXPECT_EQ(sidebar->frame(), (Rect{0, 52, 120, 228}));
    EXPECT_EQ(detail->frame(), (Rect{121, 52, 400 - 8 - 121, 228}));
    EXPECT_EQ(badge->frame(), (Rect{180, 18, 40, 16}));
    EXPECT_EQ(footer->frame(), (Rect{0, 280, 400, 20}));

    window->setFrame({100, 100, 600, 400});
    window->layoutIfNeeded();
    EXPECT_EQ(footer->frame(), (Rect{0, 380, 600, 20}));
    EXPECT_EQ(header->frame(), (Rect{0, 0, 600, 52}));
    EXPECT_EQ(sidebar->frame(), (Rect{0, 52, 120, 328}));
    EXPECT_EQ(detail->frame(), (Rect{121, 52, 600 - 8 - 121, 328}));
    EXPECT_EQ(badge->frame(), (Rect{280, 18, 40, 16}));

    // A constant that changes moves what depends on it.
    header_height->setConstant(60);
    // Both changes meet in one pass: the badge lands at ((600 - 50) / 2, (60 - 20) / 2) = (275,
    // 20), and the sidebar shrinks to 380 - 60 = 320.
    badge->setIntrinsic({50, 20});
    window->layoutIfNeeded();
    EXPECT_EQ(sidebar->frame(), (Rect{0, 60, 120, 320}));
    EXPECT_EQ(badge->frame(), (Rect{275, 20, 50, 20}));

    // Deactivated constraints no longer apply; the view keeps its last frame
    // where nothing else decides.
    header_height->setActive(false);
    window->setFrame({100, 100, 500, 400});
    window->layoutIfNeeded();
    // Left and right still set the width to 500, while the height stays at the 60 of the last
    // layout.
    EXPECT_EQ(header->frame(), (Rect{0, 0, 500, 60}));
}

TEST(LayoutConstraintTest, SolvesEachAttributePairAndTheReversedForm) {
    struct Row {
        const char* name;
        // Each attribute is used on both sides, child.a1 = parent.a1 + c1. For "right and width"
        // the right edge is 200 - 5 = 195 and the width 200 - 150 = 50, so x = 145.
        LayoutAttribute a1, a2; // two constraints of the child against the parent
        double c1, c2;
        // The axis a row does not constrain keeps its starting 5 and 10. The "centre y" row gives
        // the same constraint twice, which must act like one: y = (100 - 10) / 2 = 45.
        Rect expected; // in a 200×100 parent; the child's frame starts as (5,5,10,10)
    } rows[] = {
        {"left and right", LayoutAttribute::Left, LayoutAttribute::Right, 10, -10, {10, 5, 180, 10}},
        {"centre x and width", LayoutAttribute::CenterX, LayoutAttribute::Width, 0, -100, {50, 5, 100, 10}},
        {"leading and trailing", LayoutAttribute::Leading, LayoutAttribute::Trailing, 4, 0, {4, 5, 196, 10}},
        {"top and bottom", LayoutAttribute::Top, LayoutAttribute::Bottom, 10, -20, {5, 10, 10, 70}},
        {"centre y only keeps the height",
         LayoutAttribute::CenterY,
         LayoutAttribute::CenterY,
         0,
         0,
         {5, 45, 10, 10}},
        {"right and width", LayoutAttribute::Right, LayoutAttribute::Width, -5, -150, {145, 5, 50, 10}},
    };
    for (const auto& row : rows) {
        auto parent = std::make_shared<View>(Rect{0, 0, 200, 100});
        auto child = std::make_shared<View>(Rect{5, 5, 10, 10});
        child->setTranslatesAutoresizingMaskIntoConstraints(false);
        parent->addSubview(child);
        // Builds an anchor from an attribute value, so the table can choose it where the named
        // accessors could not.
        auto anchor = [](const std::shared_ptr<View>& v, LayoutAttribute a) { return LayoutAnchor(v, a); };
        activate(anchor(child, row.a1).constraintEqualToAnchor(anchor(parent, row.a1), row.c1));
        activate(anchor(child, row.a2).constraintEqualToAnchor(anchor(parent, row.a2), row.c2));
        parent->layoutSubtreeIfNeeded();
        EXPECT_EQ(child->frame(), row.expected) << row.name;
    }

    // "superview.width = child.width + 20" positions the child too.
    auto parent = std::make_shared<View>(Rect{0, 0, 200, 100});
    auto child = constrained();
    parent->addSubview(child);
    // Here the parent is the first item, so the relation has to be solved backwards for the child:
    // 200 = width + 20 gives 180, and the parent keeps its size.
    activate(parent->widthAnchor().constraintEqualToAnchor(child->widthAnchor(), 20));
    activate(child->leftAnchor().constraintEqualToAnchor(parent->leftAnchor(), 10));
    parent->layoutSubtreeIfNeeded();
    EXPECT_EQ(child->frame().x(), 10);
    EXPECT_EQ(child->frame().width(), 180);
}

TEST(LayoutConstraintTest, RemovedViewsAndUnrelatedTreesAreIgnored) {
    auto parent = std::make_shared<View>(Rect{0, 0, 200, 100});
    auto a = constrained();
    // Never added to parent, so the two views share no ancestor.
    auto stranger = std::make_shared<View>(Rect{500, 500, 10, 10});
    parent->addSubview(a);
    // A recognisable frame to compare with; had the constraint applied, the left edge would have
    // moved to 500 + 10 = 510.
    a->setFrame({1, 2, 3, 4});
    activate(a->leftAnchor().constraintEqualToAnchor(stranger->rightAnchor()));
    parent->layoutSubtreeIfNeeded();
    EXPECT_EQ(a->frame(), (Rect{1, 2, 3, 4})) << "a constraint to another tree means nothing";
}
