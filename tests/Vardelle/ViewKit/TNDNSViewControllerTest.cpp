// The host controller routes the window's events into a nested tree of kit
// views: to the first view up from the hit layer that accepts, or to the view
// an earlier event chose.
#include "tests/Vardelle/ViewKit/ViewKitTestSupport.h"

#include "Platform/UI/Menu.h"

using namespace viewkit_test;
using plat::EventType;
using plat::Point;
using plat::Rect;

namespace {

// host
//   table (0,0,300,200): first responder, mouse down, keys, menus
//     row (0,40,300,40)
//       button (10,5,50,30): mouse down
//       label (100,5,100,30): its text layer is not a kit view
//     knob (280,100,10,30): drags
class RoutingTest : public KitTest {
protected:
    // Builds the tree sketched above. Frames are relative to the parent, while the tests send
    // window points: the button at (10, 5) in a row at y 40 covers x 10 to 60 and y 45 to 75, so
    // (30, 60) hits it. The label covers x 100 to 200 on the same lines, and the knob x 280 to 290
    // and y 100 to 130.
    void SetUp() override {
        KitTest::SetUp();
        host(std::make_shared<TNDNSViewController>());
        auto& root = *controller->my_host_layer;
        table = add("table", {0, 0, 300, 200}, root);
        // The table is the fallback at the top of the chain: what the views inside it refuse ends
        // here. The row accepts nothing until a test switches a flag on.
        table->first_responder = table->mouse_down_ok = table->keys_ok = table->menu_ok = true;
        row = add("row", {0, 40, 300, 40}, *table);
        button = add("button", {10, 5, 50, 30}, *row);
        button->mouse_down_ok = true;
        // An ordinary label, not a RecordingView, so it never writes to the log itself.
        label = TNDView::make<TNDLabelView>();
        immediately([&] {
            label->setFrame({100, 5, 100, 30});
            label->text_layer->setString(QStringLiteral("title"));
            row->addSublayer(label);
        });
        knob = add("knob", {280, 100, 10, 30}, *table);
        // Only drags are accepted here, yet that is enough for the knob to get the press and the
        // release as well, as the click cases show.
        knob->drag_ok = true;
        drain();
    }

    std::shared_ptr<RecordingView> table, row, button, knob;
    std::shared_ptr<TNDLabelView> label;
};

} // namespace

TEST_F(RoutingTest, AClickReachesTheFirstViewUpTheHitChainThatAcceptsIt) {
    // The expected calls are written as view name and method, in the order they must arrive.
    struct Case {
        const char* where;
        Point point;
        QStringList calls;
    };
    // (250, 75) lies right of the label but above the row's lower edge at y 80, so it hits the row
    // itself. For the knob, the start and end of the drag come before the press and release they
    // belong to.
    const Case cases[] = {
        {"button inside a row", {30, 60}, {"button.mouse_down", "button.mouse_up"}},
        {"text layer of a label: up to the table", {150, 60}, {"table.mouse_down", "table.mouse_up"}},
        {"row itself refuses: the table takes it", {250, 75}, {"table.mouse_down", "table.mouse_up"}},
        {"table background", {150, 150}, {"table.mouse_down", "table.mouse_up"}},
        {"drag view", {285, 110}, {"knob.drag_began", "knob.mouse_down", "knob.drag_ended", "knob.mouse_up"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        log.calls.clear();
        // Without this, the table would still be first responder from the case before, and the
        // check below would pass even if the click had not set it.
        controller->set_first_responder(nullptr);
        click(c.point);
        EXPECT_EQ(log.calls, c.calls);
        // Only the table accepts the kit's first responder, wherever the click.
        EXPECT_EQ(controller->my_first_responder, table);
        EXPECT_TRUE(table->my_first_responder);
        // The remembered pressed view must be let go on release, or a later release would be sent
        // to it.
        EXPECT_EQ(controller->my_mouse_down, nullptr);
    }
}

TEST_F(RoutingTest, HitViewsFollowTheFlippedGeometry) {
    // Asks the controller directly instead of sending the event, so neither hovering nor the log
    // is touched.
    const auto hit = [&](Point p) {
        return controller->hit_view_for_event(plat::Event::mouseEvent(EventType::MouseMoved, p));
    };
    EXPECT_EQ(hit({30, 60}), button);
    // A hit view need not accept anything: the label is the answer here although a click at this
    // point goes up to the table.
    EXPECT_EQ(hit({150, 60}), label) << "the label, above its plain text layer";
    EXPECT_EQ(hit({30, 190}), table) << "near the bottom edge";
    // Counted from the bottom of the 200 point high view, y 125 would be 75 and land in the row.
    // The knob ends at 130, so 135 is already the table.
    EXPECT_EQ(hit({285, 125}), knob);
    EXPECT_EQ(hit({285, 135}), table) << "just below the knob";
}

TEST_F(RoutingTest, ThePressedViewGetsTheReleaseWhereverItHappensAndOnlyDragViewsSeeDrags) {
    // The button is remembered on the press. The release point is over the table, which accepts
    // mouse downs itself, and still the button gets the release. The drag in between is not logged
    // because the button takes no drags.
    mouse(EventType::LeftMouseDown, {30, 60});
    mouse(EventType::LeftMouseDragged, {40, 70});
    mouse(EventType::LeftMouseUp, {299, 199}); // far outside the button
    EXPECT_EQ(log.calls, (QStringList{"button.mouse_down", "button.mouse_up"}));

    log.calls.clear();
    mouse(EventType::LeftMouseDown, {285, 110});
    mouse(EventType::LeftMouseDragged, {285, 120});
    mouse(EventType::LeftMouseDragged, {285, 130});
    // Far from the knob, over the table; the drag still has to end at the view where it began.
    mouse(EventType::LeftMouseUp, {10, 10});
    EXPECT_EQ(log.calls, (QStringList{"knob.drag_began", "knob.mouse_down", "knob.mouse_dragged",
                                      "knob.mouse_dragged", "knob.drag_ended", "knob.mouse_up"}));
    // Both the view's flag and the controller's pointer are cleared, so the next press starts
    // afresh.
    EXPECT_FALSE(knob->my_is_dragging);
    EXPECT_EQ(controller->my_dragging, nullptr);
}

TEST_F(RoutingTest, KeysReachTheKitFirstResponderAndPassUpOnlyWhenItDeclines) {
    // A responder after the controller records what travels up the chain.
    class Tail : public plat::Responder {
    public:
        int keys = 0;
        void keyDown(const plat::Event&) override { ++keys; }
    };
    // Added after the controller in the responder chain, so its counter shows which keys the
    // controller let through.
    auto tail = std::make_shared<Tail>();
    controller->setNextResponder(tail);
    const auto key = plat::Event::keyEvent(EventType::KeyDown, plat::KeyCode::J, QStringLiteral("j"));

    // Make the hosting view the window's first responder without choosing a
    // kit first responder (a click on an area where nothing accepts it).
    table->first_responder = false;
    click({150, 150});
    // The keys below only test the routing if the window hands them to the hosting view in the
    // first place.
    ASSERT_EQ(window->firstResponder(), controller->controller_view().get());
    log.calls.clear();
    send(key);
    EXPECT_TRUE(log.calls.isEmpty());
    EXPECT_EQ(tail->keys, 0) << "no kit first responder: the key is dropped";

    table->first_responder = true;
    // A new click is needed: changing the flag alone does not make the table the first responder.
    click({150, 150});
    log.calls.clear();
    table->handles_keys = true;
    send(key);
    EXPECT_EQ(log.calls, (QStringList{"table.key_down"}));
    EXPECT_EQ(tail->keys, 0);

    // handles_keys is the table's answer once it has been given the key, and a refusal sends the
    // key on. With keys_ok off, further down, the table is not asked at all and the key stops
    // there.
    table->handles_keys = false;
    send(key);
    EXPECT_EQ(tail->keys, 1) << "a key the kit view declines travels up the chain";

    table->keys_ok = false;
    log.calls.clear();
    send(key);
    EXPECT_TRUE(log.calls.isEmpty());
    // The count is still the 1 from the declined key.
    EXPECT_EQ(tail->keys, 1) << "a first responder that takes no keys drops them";
}

TEST_F(RoutingTest, WheelEventsGoToAViewThatAcceptsThemOrAreDropped) {
    class Tail : public plat::Responder {
    public:
        int wheels = 0;
        void scrollWheel(const plat::Event&) override { ++wheels; }
    };
    auto tail = std::make_shared<Tail>();
    controller->setNextResponder(tail);
    // Over the button, which lies in the row, which lies in the table; at first none of the three
    // accepts wheel events.
    const auto wheel = plat::Event::scrollEvent({30, 60}, 0, -1, false);
    send(wheel);
    EXPECT_TRUE(log.calls.isEmpty());
    // Unlike a declined key, a wheel event without a taker does not travel up to the next
    // responder.
    EXPECT_EQ(tail->wheels, 0);

    // The button under the pointer still refuses, so the event has to climb one level to the row.
    row->wheel_ok = true;
    send(wheel);
    EXPECT_EQ(log.calls, (QStringList{"row.scroll_wheel"}));
}

TEST_F(RoutingTest, RightClicksShowTheMenuOfTheViewThatAcceptsMenus) {
    auto menu = std::make_shared<plat::Menu>(QStringLiteral("row menu"));
    table->menu = menu;
    plat::Menu* shown = nullptr;
    // Stands in for an opening menu and only notes which one was asked for. It refers to a local,
    // so it is removed again right after the clicks.
    plat::Menu::setPopUpHandler([&](plat::Menu& m, Point) {
        shown = &m;
        return -1;
    });
    // The button and the row accept no menus, so the search climbs two levels to the table.
    mouse(EventType::RightMouseDown, {30, 60});
    mouse(EventType::RightMouseUp, {30, 60});
    plat::Menu::setPopUpHandler({});
    EXPECT_EQ(shown, menu.get());

    // Without a menu the right click is the mouse-down view's.
    table->menu = nullptr;
    log.calls.clear();
    mouse(EventType::RightMouseDown, {30, 60});
    // Released over the table's background, but the button was pressed and gets the event. The log
    // holds the release alone; the right press makes no call.
    mouse(EventType::RightMouseUp, {200, 150});
    EXPECT_EQ(log.calls, (QStringList{"button.right_mouse_up"}));
}

TEST_F(RoutingTest, HoverMovesFromViewToViewAndEndsOverAreasWithoutOne) {
    button->hover_ok = true;
    auto other = add("other", {100, 120, 50, 50}, *table);
    other->hover_ok = true;
    // This view also has a hover block, so the test sees that the routing drives the block as well
    // as the logged calls.
    other->enable_hover = true;
    bool hovering = false;
    other->hover_block = [&](TNDOverView&, bool on) { hovering = on; };

    move({30, 60});
    move({35, 62}); // within the same view: nothing more
    EXPECT_EQ(log.calls, (QStringList{"button.mouse_entered"}));
    EXPECT_TRUE(button->my_mouse_is_over);

    log.calls.clear();
    move({120, 140});
    // The old view is left before the new one is entered, so two views are not hovered at the same
    // time.
    EXPECT_EQ(log.calls, (QStringList{"button.mouse_exited", "other.mouse_entered"}));
    EXPECT_FALSE(button->my_mouse_is_over);
    EXPECT_TRUE(hovering);

    log.calls.clear();
    // Above the row, where only the table lies. Hovering ends there instead of staying with the
    // last view.
    move({250, 20}); // the table takes no hover
    EXPECT_EQ(log.calls, (QStringList{"other.mouse_exited"}));
    EXPECT_FALSE(hovering);
    EXPECT_EQ(controller->my_mouse_over, nullptr);
}

TEST_F(RoutingTest, ATouchSequenceNoViewFollowsFallsBackToTheMouseUp) {
    mouse(EventType::LeftMouseDown, {30, 60});
    const auto touch = plat::Event::mouseEvent(EventType::MouseMoved, {30, 60});
    // No LeftMouseUp is sent in this test. The button's release can only come from
    // touchesEndedWithEvent(), which ends the press when no view followed the touches; otherwise
    // the button would stay pressed.
    controller->touchesBeganWithEvent(touch);
    controller->touchesEndedWithEvent(touch);
    EXPECT_EQ(log.calls, (QStringList{"button.mouse_down", "button.mouse_up"}));
}

TEST_F(RoutingTest, TheHostingViewAnswersItsContentLayers) {
    auto layers = controller->controller_view()->content_layers();
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers.front(), controller->my_host_layer);
    EXPECT_EQ(controller->my_host_layer->frame(), (Rect{0, 0, 300, 200}));

    window->setContentSize({400, 250});
    // The layout is forced here so that the host layer's frame can be read at once.
    window->layoutIfNeeded();
    EXPECT_EQ(controller->my_host_layer->frame(), (Rect{0, 0, 400, 250}));
}

TEST_F(KitTest, AControllerHostedInADarkWindowIsDarkFromTheStart) {
    // A window of its own, because it has to be dark before the controller is put into it.
    auto dark_window = std::make_shared<plat::Window>(Rect{0, 0, 100, 100});
    dark_window->setAppearance(plat::Appearance::Dark);
    auto hosted = std::make_shared<TNDNSViewController>();
    auto label = TNDView::make<TNDLabelView>();
    hosted->view();
    // The label joins while the controller has no window, so it starts out light.
    immediately([&] { hosted->my_host_layer->attach_kit_layer(label); });
    EXPECT_FALSE(label->dark_mode);
    // No change of appearance follows. Being put into the window has to be enough to bring its
    // dark mode and scale to the controller and the views already attached.
    dark_window->setContentViewController(hosted);
    EXPECT_TRUE(hosted->dark_mode);
    EXPECT_TRUE(label->dark_mode);
    EXPECT_EQ(label->text_layer->foregroundColor(), plat::Color::white(1));
    EXPECT_EQ(label->contentsScale(), dark_window->backingScaleFactor());
    dark_window->close();
}
