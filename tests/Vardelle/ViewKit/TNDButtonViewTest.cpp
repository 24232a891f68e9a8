// Buttons through the host controller's routing: their statuses draw
// differently, and the action fires once per click released inside.
#include "Vardelle/ViewKit/TNDButtonView.h"
#include "Vardelle/ViewKit/TNDScrollView.h"

#include "tests/Vardelle/ViewKit/ViewKitTestSupport.h"

#include "Platform/UI/Menu.h"

#include <QColor>
#include <QImage>

using namespace viewkit_test;
using plat::EventType;
using plat::Point;
using plat::Rect;

namespace {

// Makes a 4 by 4 image of one colour, so a pixel sampled away from its edges has that colour
// however the image is scaled. Each call builds a separate image, which lets the tests tell images
// apart by cache key as well as by pixel.
plat::Image solid(QColor color) {
    QImage pixels(4, 4, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(color);
    return plat::Image::from_qimage(pixels);
}

// The same colour that make_button() gives the base layer as 200.0 / 255. The two must change
// together, because the tests compare snapshot pixels with this value exactly.
const QColor kBlueish(0, 0, 200);

// Each test starts with one button on a hosted controller and a counter that its click block
// raises. Tests send events at window points and then read the status, the counter and the pixel
// at the button's centre.
class ButtonTest : public KitTest {
protected:
    // The controller has to be hosted before make_button() runs, since that attaches the new view
    // to controller->my_host_layer.
    void SetUp() override {
        KitTest::SetUp();
        host(std::make_shared<TNDNSViewController>());
        button = make_button<TNDButtonView>();
        button->click_block = [this](TNDButtonView&) { ++clicks; };
    }

    // Places a button over x 20 to 100 and y 20 to 50. Its centre is therefore (60, 35), the point
    // the tests press and sample; (62, 36) is still inside and (250, 150) is well outside. A
    // second call puts another button on the same spot.
    template <class T> std::shared_ptr<T> make_button() {
        auto made = TNDView::make<T>();
        immediately([&] {
            made->setFrame({20, 20, 80, 30});
            made->base->setBackgroundColor(plat::Color::device_rgb(0, 0, 200.0 / 255));
            controller->my_host_layer->attach_kit_layer(made);
        });
        drain();
        return made;
    }

    // The colour shown at the button's centre, once the overlay's colour
    // change (an implicit animation) is over.
    std::uint32_t centre() {
        // Every call moves the test's clock on by 0.3 seconds, so reading the colour also lets
        // other running animations advance.
        advance(0.3);
        return snapshot()->pixelAt(60, 35);
    }

    std::shared_ptr<TNDButtonView> button;
    int clicks = 0;
};

} // namespace

TEST_F(ButtonTest, AStandardButtonDarkensWhilePressedAndClicksOnceWhenReleasedInside) {
    // Taken before any press, so that the later comparisons show the button returning to exactly
    // this colour.
    const auto idle = centre();
    EXPECT_EQ(idle, QColor(kBlueish).rgba());

    mouse(EventType::LeftMouseDown, {60, 35});
    // A standard button is mixed only while it is held down; the release takes it back to off, not
    // to on.
    EXPECT_EQ(button->status, button_status::mixed);
    const auto pressed = centre();
    EXPECT_NE(pressed, idle) << "the overlay darkens a pressed button";
    EXPECT_EQ(clicks, 0);
    // Released two points away from the press but still within the frame, so it counts as a click.
    mouse(EventType::LeftMouseUp, {62, 36});
    EXPECT_EQ(button->status, button_status::off);
    EXPECT_EQ(centre(), idle);
    EXPECT_EQ(clicks, 1);

    // Released outside: the same look, no click.
    mouse(EventType::LeftMouseDown, {60, 35});
    mouse(EventType::LeftMouseDragged, {250, 150});
    mouse(EventType::LeftMouseUp, {250, 150});
    EXPECT_EQ(button->status, button_status::off);
    // The count is still the 1 from the first click: the press released outside added nothing.
    EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonTest, ATogglesOnAndOffWithEachClickAndAPressReleasedOutsideIsUndone) {
    button->type = button_type::toggle;
    // Off becomes on with the first complete click of a toggle button.
    click({60, 35});
    EXPECT_EQ(button->status, button_status::on);
    const auto on = centre();
    mouse(EventType::LeftMouseDown, {60, 35});
    const auto pressed = centre();
    EXPECT_NE(on, pressed) << "on (0.8 overlay) and pressed (0.4) look different";
    // Releasing outside must bring back the status from before the press, here on. Falling back to
    // off, as a standard button does, would lose the user's setting.
    mouse(EventType::LeftMouseUp, {250, 150});
    EXPECT_EQ(button->status, button_status::on);
    EXPECT_EQ(centre(), on);
    EXPECT_EQ(clicks, 1);

    // The second complete click takes on back to off. The count is 2 because the undone press in
    // between did not run the click block.
    click({60, 35});
    EXPECT_EQ(button->status, button_status::off);
    EXPECT_EQ(centre(), QColor(kBlueish).rgba());
    EXPECT_EQ(clicks, 2);
}

TEST_F(ButtonTest, ADisabledButtonIgnoresPressesAndHoverClearsItsOverlay) {
    button->enabled = false;
    mouse(EventType::LeftMouseDown, {60, 35});
    // The press does not even reach mixed, so there is no pressed status for the release to undo.
    EXPECT_EQ(button->status, button_status::off);
    EXPECT_EQ(centre(), QColor(kBlueish).rgba()) << "no pressed look";
    mouse(EventType::LeftMouseUp, {60, 35});
    EXPECT_EQ(clicks, 0);

    // The overlay is made half opaque by hand. If it were already transparent, the check for alpha
    // 0 below would pass without hovering having done anything.
    button->overlay->setBackgroundColor(plat::Color::white(0, 0.5));
    button->enable_hover = true;
    move({60, 35});
    // Hovering is still tracked while the button is disabled; only the way it is drawn differs.
    EXPECT_TRUE(button->hovering);
    EXPECT_TRUE(button->overlay->backgroundColor().alpha() == 0) << "hovering a disabled button clears it";
}

TEST_F(ButtonTest, HoverIsDrawnByTheHoverBlock) {
    button->enable_hover = true;
    // The block gets the view as its base type TNDOverView. The static_cast holds because this
    // block is set on a TNDButtonView and nowhere else.
    button->hover_block = [](TNDOverView& view, bool on) {
        auto& hovered = static_cast<TNDButtonView&>(view);
        // Leaving must restore the starting blue here, since the block itself paints both states
        // and the test expects the idle colour back.
        hovered.base->setBackgroundColor(on ? plat::Color::device_rgb(0, 1, 0)
                                            : plat::Color::device_rgb(0, 0, 200.0 / 255));
    };
    const auto idle = centre();
    move({60, 35});
    drain();
    // Pure green also shows that no overlay tints the hovered button.
    EXPECT_EQ(centre(), QColor(0, 255, 0).rgba());
    move({250, 150});
    drain();
    EXPECT_EQ(centre(), idle);
}

TEST_F(ButtonTest, ImagesFollowTheStatusUnlessARenderBlockDraws) {
    button->type = button_type::toggle;
    button->image = solid(Qt::red);
    button->mixed_image = solid(Qt::green);
    button->alternate_image = solid(Qt::yellow);
    // With the overlay off, the sampled pixels are the plain colours of the images.
    button->use_overlay = false;
    button->image_view();
    button->render_status(button_status::off);
    // Off draws alternate_image, mixed draws mixed_image and on draws image. The press and release
    // below go from off through mixed to on, so the keys run yellow, green, red.
    EXPECT_EQ(button->image_view()->contents().cache_key(), button->alternate_image.cache_key());
    mouse(EventType::LeftMouseDown, {60, 35});
    EXPECT_EQ(button->image_view()->contents().cache_key(), button->mixed_image.cache_key());
    EXPECT_EQ(centre(), QColor(Qt::green).rgba());
    mouse(EventType::LeftMouseUp, {60, 35});
    EXPECT_EQ(button->image_view()->contents().cache_key(), button->image.cache_key());
    EXPECT_EQ(centre(), QColor(Qt::red).rgba());

    std::vector<button_status> drawn;
    // Once this block is set it draws in place of the images. The toggle is on at this point, so
    // the click reports mixed and then off.
    button->render_status_block = [&](TNDButtonView&, TNDView&, button_status s) { drawn.push_back(s); };
    button->use_overlay = true;
    click({60, 35});
    EXPECT_EQ(drawn, (std::vector{button_status::mixed, button_status::off}));
    // Off would have switched the contents to alternate_image; the red image of the on status is
    // still there because the block took over.
    EXPECT_EQ(button->image_view()->contents().cache_key(), button->image.cache_key()) << "images untouched";
}

TEST_F(ButtonTest, SettingTheFrameCentresTheLabel) {
    auto fresh = TNDView::make<TNDButtonView>();
    EXPECT_FALSE(fresh->has_label());
    immediately([&] { fresh->setFrame({20, 20, 80, 30}); });
    EXPECT_TRUE(fresh->has_label()) << "setting the frame creates the label";

    immediately([&] { button->setFrame({20, 20, 80, 40}); });
    ASSERT_TRUE(button->has_label());
    // The label is centred at (40 - 0) / 2 = 20.
    EXPECT_EQ(button->label()->frame().y(), 20) << "an empty label has height 0 at half the height";
    EXPECT_EQ(button->label()->frame().height(), 0);

    button->label()->text_layer->setString(QStringLiteral("Star"));
    // The frame is set to the value it already has, and the label must still be measured and
    // centred again for its new text. A label 16 high, for instance, would stand at (40 - 16) / 2
    // = 12.
    immediately([&] { button->setFrame({20, 20, 80, 40}); });
    const Rect label = button->label()->frame();
    EXPECT_GT(label.height(), 10);
    EXPECT_DOUBLE_EQ(label.y(), (40 - label.height()) / 2);
    EXPECT_EQ(label.width(), 80);

    // A resize through the plain layer road centres it as well.
    immediately([&] { static_cast<plat::Layer&>(*button).setFrame({20, 20, 80, 60}); });
    // The text has not changed, so the height measured before still applies: 16 high in a button
    // of 60 would give 22.
    EXPECT_DOUBLE_EQ(button->label()->frame().y(), (60 - label.height()) / 2);
}

TEST_F(ButtonTest, APopUpButtonShowsItsDelegatesMenuAndReturnsToOff) {
    // Answers the pop-up button's two questions, which menu and what offset. The offset can be
    // changed between clicks.
    class MenuSource : public TNDPopUpButtonViewProtocol {
    public:
        std::shared_ptr<plat::Menu> menu = std::make_shared<plat::Menu>(QStringLiteral("sort"));
        Point offset;
        std::shared_ptr<plat::Menu> popup_menu(TNDPopUpButtonView&) override { return menu; }
        Point popup_menu_offset(TNDPopUpButtonView&) override { return offset; }
    };
    auto source = std::make_shared<MenuSource>();
    // This button has the same frame as the fixture's and is attached after it, so the clicks at
    // (60, 35) reach this one.
    auto popup = make_button<TNDPopUpButtonView>();
    popup->popupbtn_delegatex = source;
    std::vector<Point> shown_at;
    // Records the menu's position instead of letting a menu open, which keeps click() from waiting
    // for a choice.
    plat::Menu::setPopUpHandler([&](plat::Menu& menu, Point at) {
        EXPECT_EQ(&menu, source->menu.get());
        shown_at.push_back(at);
        return -1;
    });
    click({60, 35});
    // Only the offset differs between the two clicks, so the shown points must differ by exactly
    // (3, 7), wherever the button places its menu.
    source->offset = {3, 7};
    click({60, 35});
    // The handler belongs to the class and refers to locals of this test, so it is removed before
    // they go, and before the ASSERT below that could leave early.
    plat::Menu::setPopUpHandler({});
    ASSERT_EQ(shown_at.size(), 2u);
    EXPECT_EQ(shown_at[1].x - shown_at[0].x, 3);
    EXPECT_EQ(shown_at[1].y - shown_at[0].y, 7);
    EXPECT_EQ(popup->status, button_status::off);
}

// Appearance: a change of the window's appearance reaches the controller
// first, then every kit view, which redraw with their dark colours.
TEST_F(ButtonTest, AChangeOfAppearanceRedrawsEveryLayerInItsDarkColours) {
    // Notes each call with the value dark_mode has at that moment, which shows that the flag is
    // already set when dark_mode_changed() runs. The list is optional, so calls made before the
    // test supplies one are ignored.
    class Recolouring : public TNDNSViewController {
    public:
        QStringList* order = nullptr;
        void dark_mode_changed() override {
            if (order)
                order->append(dark_mode ? "controller dark" : "controller light");
        }
    };
    auto recolouring = std::make_shared<Recolouring>();
    // Replaces the controller from SetUp; from here on the attached views go into the host layer
    // of this one.
    host(recolouring);
    QStringList order;
    recolouring->order = &order;

    auto label = TNDView::make<TNDLabelView>();
    auto picture = TNDView::make<TNDDarkModeImageView>();
    picture->image = solid(Qt::white);
    picture->darkmode_image = solid(Qt::black);
    auto scroll = TNDView::make<TNDScrollView>();
    immediately([&] {
        label->setFrame({0, 0, 100, 20});
        picture->setFrame({0, 100, 40, 40});
        scroll->setFrame({150, 0, 150, 200});
        controller->my_host_layer->attach_kit_layer(label);
        controller->my_host_layer->attach_kit_layer(picture);
        controller->my_host_layer->attach_kit_layer(scroll);
        // The two images were assigned as plain fields, so the view is told to choose between them
        // for the current appearance.
        picture->appearance_changed();
    });
    drain();
    // The centre of the picture, which covers x 0 to 40 and y 100 to 140.
    EXPECT_EQ(snapshot()->pixelAt(20, 120), QColor(Qt::white).rgba());
    EXPECT_EQ(label->text_layer->foregroundColor(), plat::Color::white(0));

    window->setAppearance(plat::Appearance::Dark);
    drain();
    // One change of the window's appearance must give one call, not one for each view.
    EXPECT_EQ(order, (QStringList{"controller dark"}));
    EXPECT_TRUE(recolouring->dark_mode);
    for (const auto& view : controller->my_host_layer->all_sublayer_views())
        EXPECT_TRUE(view->dark_mode);
    EXPECT_EQ(label->text_layer->foregroundColor(), plat::Color::white(1));
    EXPECT_EQ(scroll->vertical_knob->backgroundColor(), plat::Color::white(1, 0.35));
    EXPECT_EQ(snapshot()->pixelAt(20, 120), QColor(Qt::black).rgba());

    label->custom_color = true;
    label->text_layer->setForegroundColor(plat::Color::device_rgb(1, 0, 0));
    // Nothing is drained after this change, so the controller's call must already be recorded when
    // setAppearance() returns.
    window->setAppearance(plat::Appearance::Light);
    EXPECT_EQ(order, (QStringList{"controller dark", "controller light"}));
    EXPECT_EQ(label->text_layer->foregroundColor(), plat::Color::device_rgb(1, 0, 0))
        << "a custom colour stays";
    EXPECT_EQ(snapshot()->pixelAt(20, 120), QColor(Qt::white).rgba());
}
