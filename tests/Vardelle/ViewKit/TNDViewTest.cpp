// The layer view's own behaviour, the constraint toolkit and the leaf views.
#include "Vardelle/ViewKit/TNDButtonView.h"

#include "tests/Vardelle/ViewKit/ViewKitTestSupport.h"

#include "Platform/Layers/TextLayer.h"

#include <QColor>
#include <QImage>

using namespace viewkit_test;
using plat::EventType;
using plat::Point;
using plat::Rect;

namespace {

// Views built here are never attached to a window by the helper; a test that needs hosting calls
// host first and attaches the view itself.
class LayerViewTest : public KitTest {
protected:
    // The frame is set before the view joins its parent, and both happen inside immediately, so a
    // test starts from final geometry. The parent pointer is only borrowed: the caller keeps its
    // own shared pointer to the parent, as the tests do with root and super.
    template <class T = TNDView> static std::shared_ptr<T> kit(Rect frame, plat::Layer* parent = nullptr) {
        auto view = TNDView::make<T>();
        immediately([&] {
            view->setFrame(frame);
            if (parent)
                parent->addSublayer(view);
        });
        return view;
    }
};

// Records the order in which views refresh their scale and appearance.
class OrderView : public TNDView {
public:
    // Borrowed from the test, so the list must outlive the view. While it is null, refreshes go
    // unrecorded, which covers those that run before the test has assigned it.
    QStringList* order = nullptr;
    QString label;
    // The base refresh runs first, so the label marks a finished refresh of this view.
    void update_scale_and_appearance() override {
        TNDView::update_scale_and_appearance();
        if (order)
            order->append(label);
    }
};

} // namespace

TEST_F(LayerViewTest, AFreshViewMasksDrawsAtScaleTwoAndIsItsOwnDelegate) {
    auto view = TNDView::make<TNDView>();
    EXPECT_TRUE(view->masksToBounds());
    EXPECT_EQ(view->contentsScale(), 2.0);
    // The delegate is held weakly, so a view that is its own delegate does not keep itself alive.
    // The cast gives both sides the same pointer type, which matters because the delegate base may
    // sit at another address inside the view.
    EXPECT_EQ(view->delegate().lock().get(), static_cast<plat::LayerDelegate*>(view.get()));
    EXPECT_FALSE(view->dark_mode || view->my_first_responder || view->my_is_dragging ||
                 view->my_mouse_is_over);
}

TEST_F(LayerViewTest, ImplicitAnimationsCanBeSwitchedOff) {
    auto view = kit({0, 0, 10, 10});
    drain();
    EXPECT_EQ(view->actionForKey(QStringLiteral("position")).kind(), plat::LayerAction::Kind::Animation);
    view->setOpacity(0.5);
    EXPECT_FALSE(view->animationKeys().isEmpty()) << "changes animate by default";

    // Must act in two ways: drop the opacity animation started above and stop later changes from
    // starting one, which the last setOpacity checks.
    view->disable_implicit_animations();
    EXPECT_TRUE(view->animationKeys().isEmpty()) << "running animations are removed";
    for (const char* key : {"position", "opacity", "backgroundColor", "bounds"})
        EXPECT_EQ(view->actionForKey(QString::fromLatin1(key)).kind(), plat::LayerAction::Kind::None) << key;
    // The dictionary holds only these five keys. Position, opacity and backgroundColor are not
    // among them, yet actionForKey answered None for them above, so their answer does not come
    // from an entry here.
    QStringList keys;
    for (const auto& [key, action] : view->actions()) {
        keys << key;
        EXPECT_EQ(action.kind(), plat::LayerAction::Kind::None);
    }
    // Sorting keeps the comparison independent of the order in which the dictionary is walked.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"bounds", "contents", "onOrderIn", "onOrderOut", "sublayers"}));
    view->setOpacity(1);
    EXPECT_TRUE(view->animationKeys().isEmpty());
}

TEST_F(LayerViewTest, AllSublayerViewsIsADepthFirstWalkThatSkipsMixedLevels) {
    auto root = kit({0, 0, 100, 100});
    auto a = kit({}, root.get());
    auto a1 = kit({}, a.get());
    auto b = kit({}, root.get());
    auto b1 = kit({}, b.get());
    // Each view comes before its own sublayers, and the receiver is not part of the result.
    EXPECT_EQ(root->all_sublayer_views(), (std::vector<std::shared_ptr<TNDView>>{a, a1, b, b1}));

    immediately([&] { b->addSublayer(plat::TextLayer::layer()); });
    EXPECT_EQ(root->all_sublayer_views(), (std::vector<std::shared_ptr<TNDView>>{a, a1, b}))
        << "b's level holds a text layer: b1 is left out";
    // One plain layer directly under root empties the whole result: a and b are skipped with their
    // level, so the walk never gets down to a1, although a1's own level holds kit layers only.
    immediately([&] { root->addSublayer(plat::Layer::layer()); });
    EXPECT_TRUE(root->all_sublayer_views().empty());
}

TEST_F(LayerViewTest, TheHostingViewReachesEveryKitLayerChildrenRefreshingBeforeTheirParents) {
    host(std::make_shared<TNDNSViewController>());
    QStringList order;
    auto make = [&](const QString& label, plat::Layer* parent) {
        auto view = kit<OrderView>({0, 0, 10, 10}, parent);
        view->order = &order;
        view->label = label;
        return view;
    };
    auto top = kit({0, 0, 100, 100});
    auto a = make("a", top.get());
    auto a1 = make("a1", a.get());
    auto b = make("b", top.get());

    // With no hosting view nothing is refreshed, so the list is still empty for the order check
    // that follows.
    top->propagate_host_view(nullptr);
    EXPECT_TRUE(order.isEmpty());
    EXPECT_EQ(a->nsview.lock(), nullptr);

    auto hosting = controller->controller_view();
    top->propagate_host_view(hosting);
    // The reverse of all_sublayer_views, which lists a before a1: here a1 refreshes before a,
    // while the siblings a and b keep their order. The view top records nothing, being a plain
    // TNDView.
    EXPECT_EQ(order, (QStringList{"a1", "a", "b"}));
    for (const auto& view : {a, a1, b})
        EXPECT_EQ(view->nsview.lock(), hosting);
    EXPECT_EQ(top->nsview.lock(), nullptr) << "the receiver's own hosting view is not changed";
    EXPECT_EQ(a->contentsScale(), window->backingScaleFactor()) << "the window's scale";

    auto loose = TNDView::make<TNDView>();
    loose->update_scale_and_appearance();
    EXPECT_EQ(loose->contentsScale(), 2.0) << "no hosting view";
}

TEST_F(LayerViewTest, TheConstraintToolkitPlacesLayersRelativeToTheirSuperlayer) {
    struct Case {
        const char* name;
        std::function<void(plat::Layer&)> constrain;
        Rect expected;
    };
    // The child starts at 10, 10 with size 40 by 20 in a superlayer of 200 by 100, and an axis
    // without a constraint keeps those values. Max x with inset 10 puts the right edge at 190, so
    // x is 190 - 40 = 150. Centre x with offset 5 gives 100 + 5 - 20 = 85. Insets of 4 and 6 leave
    // 100 - 4 - 6 = 90 of height.
    const Case cases[] = {
        {"max x inset 10", [](plat::Layer& l) { constrain_max_x(l, std::nullopt, 10); }, {150, 10, 40, 20}},
        {"min x and centre x", [](plat::Layer& l) { constrain_center_x(l, 5); }, {85, 10, 40, 20}},
        {"fixed width and height",
         [](plat::Layer& l) {
             // A scale of 0 cancels the superlayer's width, which leaves the constant 70. The half
             // height case is the opposite: constant 0 and scale 0.5 of 100.
             constrain_width(l, 70, 0);
             constrain_height(l, 30, 0);
         },
         {10, 10, 70, 30}},
        {"half the height", [](plat::Layer& l) { constrain_height(l, 0, 0.5); }, {10, 10, 40, 50}},
        {"full width, min y and max y inset",
         [](plat::Layer& l) {
             constrain_full_width(l);
             constrain_min_x(l, 0);
             constrain_min_y(l, std::nullopt, 4);
             // The inset is given as a positive number and counts inwards from the far edge, 100 -
             // 6 = 94, as constrain_max_x does.
             constrain_max_y(l, std::nullopt, 6);
         },
         {0, 4, 200, 90}},
        {"edges", [](plat::Layer& l) { constrain_edges(l); }, {0, 0, 200, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pair for each case, so that constraints from an earlier case cannot add to the
        // next one.
        auto super = kit({0, 0, 200, 100});
        auto child = kit({10, 10, 40, 20}, super.get());
        immediately([&] {
            c.constrain(*child);
            // The layout is run on the superlayer, since that is where the child's constraints are
            // resolved.
            super->layoutIfNeeded();
        });
        // The test sets no layout manager itself.
        EXPECT_NE(super->layoutManager(), nullptr);
        EXPECT_EQ(child->frame(), c.expected);
    }
}

TEST_F(LayerViewTest, ConstraintsFindSiblingsByNameAndAreReplacedByIdentifier) {
    auto super = kit({0, 0, 200, 100});
    auto icon = kit({150, 0, 20, 20}, super.get());
    // The constraint refers to its sibling by this name, so the name is in place before
    // constrain_left_of uses the icon.
    icon->setName(QStringLiteral("icon"));
    auto title = kit({0, 0, 50, 20}, super.get());
    immediately([&] {
        constrain_min_x(*title, 10);
        // The gap is a positive distance: the title's right edge lands at 150 - 8 = 142, and with
        // its left edge held at 10 the width becomes 132.
        constrain_left_of(*title, *icon, QStringLiteral("gap"), 8);
        super->layoutIfNeeded();
    });
    EXPECT_EQ(title->frame(), (Rect{10, 0, 132, 20}));

    immediately([&] {
        // Here the offset is signed, unlike the gap given to constrain_left_of: -20 puts the right
        // edge at 150 - 20 = 130 and the width at 120. Passing 20 would push the title over the
        // icon.
        update_constraint(*title, QStringLiteral("gap"), std::nullopt, -20.0);
        super->layoutIfNeeded();
    });
    EXPECT_EQ(title->frame(), (Rect{10, 0, 120, 20}));
    auto replaced = std::dynamic_pointer_cast<TNDCAConstraint>(title->constraints().back());
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->scale(), 1) << "an absent scale keeps the old one";
    EXPECT_EQ(replaced->ca_identifier, QStringLiteral("gap"));
    EXPECT_EQ(replaced->sourceName(), QStringLiteral("icon"));

    // The list holds shared pointers, so the comparison also shows that no constraint was swapped
    // for an equal copy.
    const auto before = title->constraints();
    update_constraint(*title, QStringLiteral("missing"), 2.0, 3.0);
    EXPECT_EQ(title->constraints(), before) << "an unknown identifier changes nothing";
}

TEST_F(LayerViewTest, TheHostViewResizesOnlyItsSizableKitLayersWithoutAnimation) {
    auto hostv = kit<TNDHostView>({0, 0, 100, 100});
    auto sizable = kit({0, 0, 100, 100}, hostv.get());
    sizable->setAutoresizingMask(plat::LayerWidthSizable | plat::LayerHeightSizable);
    auto fixed = kit({0, 0, 30, 30}, hostv.get());
    drain();
    // Set outside immediately on purpose: if the host let its layers animate along with it, the
    // sizable one would hold an animation key below.
    hostv->setFrame({0, 0, 240, 160});
    EXPECT_EQ(sizable->frame(), (Rect{0, 0, 240, 160}));
    EXPECT_EQ(fixed->frame(), (Rect{0, 0, 30, 30}));
    EXPECT_TRUE(sizable->animationKeys().isEmpty());

    // A level with another kind of layer is not the host's to lay out.
    auto mixed = kit<TNDHostView>({0, 0, 100, 100});
    auto inside = kit({0, 0, 100, 100}, mixed.get());
    immediately([&] { mixed->addSublayer(plat::Layer::layer()); });
    inside->setAutoresizingMask(0);
    immediately([&] { mixed->setFrame({0, 0, 300, 300}); });
    EXPECT_EQ(inside->frame(), (Rect{0, 0, 100, 100}));
}

TEST_F(LayerViewTest, DragViewsMoveAlongTheirAxisAndStayInsideTheirSuperlayer) {
    host(std::make_shared<TNDNSViewController>());
    struct Case {
        const char* name;
        tnd_drag type;
        bool out;
        Point to; // the pointer, from (50, 50)
        Point origin;
    };
    // The view covers 40 to 60 on both axes, so its origin trails the pointer by 10. Moving to 80,
    // 40 is a step of 30, -10 and gives 70, 30. Without leave to go outside, the origin is
    // clamped: 400, 400 would give 390, 390 but stops at 280, 180, which keeps the 20 point view
    // inside 300 by 200.
    const Case cases[] = {
        {"free, 30 right and 10 up", tnd_drag::free, false, {80, 40}, {70, 30}},
        {"vertical", tnd_drag::vertical, false, {80, 40}, {40, 30}},
        {"horizontal", tnd_drag::horizontal, false, {80, 40}, {70, 40}},
        {"past the top left", tnd_drag::free, false, {0, 0}, {0, 0}},
        {"past the bottom right", tnd_drag::free, false, {400, 400}, {280, 180}},
        {"out of the superlayer", tnd_drag::free, true, {0, 10}, {-10, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dragged = kit<TNDDragView>({40, 40, 20, 20});
        immediately([&] { controller->my_host_layer->attach_kit_layer(dragged); });
        dragged->drag_type = c.type;
        dragged->canDragOutOfSuperYiew = c.out;
        int steps = 0;
        // One dragged event must give one call; the press and the release add none.
        dragged->dragged_block = [&](TNDDragView&) { ++steps; };
        mouse(EventType::LeftMouseDown, {50, 50});
        mouse(EventType::LeftMouseDragged, c.to);
        mouse(EventType::LeftMouseUp, c.to);
        EXPECT_EQ(dragged->frame().origin, c.origin);
        EXPECT_EQ(steps, 1);
        EXPECT_TRUE(dragged->animationKeys().isEmpty());
        // The next case presses at the same point, so this view must be gone for the new one to
        // receive it.
        immediately([&] { dragged->removeFromSuperlayer(); });
    }
}

TEST_F(LayerViewTest, LabelsTakeTheSystemFontAndFollowTheAppearance) {
    auto label = TNDView::make<TNDLabelView>();
    EXPECT_EQ(label->text_layer->name(), QStringLiteral("TNDLabelView"));
    EXPECT_EQ(label->text_layer->fontSize(), 11);
    EXPECT_EQ(label->text_layer->truncationMode(), plat::TextLayerTruncation::End);
    EXPECT_EQ(label->text_layer->foregroundColor(), plat::Color::white(0));
    immediately([&] {
        label->setFrame({0, 0, 80, 16});
        label->layoutIfNeeded();
    });
    EXPECT_EQ(label->text_layer->frame(), (Rect{0, 0, 80, 16})) << "the text fills the label";

    EXPECT_EQ(label->text_layer->attributed_string().length(), 0) << "no text: an empty string";
    label->text_layer->setString(QStringLiteral("Notes"));
    EXPECT_EQ(label->text_layer->attributed_string().string(), QStringLiteral("Notes"));
}

// The flag and images are set first and appearance_changed then picks one: the dark image only if
// dark_mode is set and a dark image exists. Cache keys are compared to tell which image was taken,
// without looking at pixels.
TEST_F(LayerViewTest, DarkModeImagesFallBackToTheLightImage) {
    QImage pixels(2, 2, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::red);
    auto view = TNDView::make<TNDDarkModeImageView>();
    view->image = plat::Image::from_qimage(pixels);
    view->dark_mode = true;
    view->appearance_changed();
    EXPECT_EQ(view->contents().cache_key(), view->image.cache_key());
    pixels.fill(Qt::black);
    view->darkmode_image = plat::Image::from_qimage(pixels);
    view->appearance_changed();
    EXPECT_EQ(view->contents().cache_key(), view->darkmode_image.cache_key());
    view->dark_mode = false;
    view->appearance_changed();
    EXPECT_EQ(view->contents().cache_key(), view->image.cache_key());
}

TEST_F(LayerViewTest, ZeroSizedViewsAndRowsLayOutWithoutFault) {
    // A controller whose window has no area at all.
    host(std::make_shared<TNDNSViewController>(), {0, 0});
    EXPECT_EQ(controller->my_host_layer->frame(), (Rect{0, 0, 0, 0}));
    click({0, 0});
    move({5, 5});
    send(plat::Event::scrollEvent({0, 0}, 0, -3, false));
    // The click on an empty host layer must leave no view recorded as pressed.
    EXPECT_EQ(controller->my_mouse_down, nullptr);

    // A row of height 0 holding a button, a label and a drag view.
    auto row = kit({0, 0, 300, 0});
    immediately([&] { controller->my_host_layer->attach_kit_layer(row); });
    auto button = TNDView::make<TNDButtonView>();
    button->label()->text_layer->setString(QStringLiteral("Star"));
    auto label = kit<TNDLabelView>({0, 0, 100, 0});
    auto knob = kit<TNDDragView>({0, 0, 6, 24});
    immediately([&] {
        row->attach_kit_layer(label);
        row->attach_kit_layer(knob);
        row->attach_kit_layer(button);
        button->setFrame({0, 0, 40, 0});
        row->layoutIfNeeded();
    });
    EXPECT_EQ(button->base->frame(), (Rect{0, 0, 40, 0}));
    // Holds only if the height is not negative, which insets taken from a height of 0 could
    // otherwise make it.
    EXPECT_EQ(button->label()->frame().height(), std::max(0.0, button->label()->frame().height()));
    // The lowest allowed y is 0 and the highest is 0 - 24 = -24, so the range is inverted and the
    // upper limit wins. On x, 10 lies within 0 to 294 and stays.
    EXPECT_EQ(knob->clamp_origin({10, 10}), (Point{10, -24})) << "a view taller than its superlayer";
    window->setContentSize({300, 0});
    window->layoutIfNeeded();
    EXPECT_NO_FATAL_FAILURE(snapshot());
}
