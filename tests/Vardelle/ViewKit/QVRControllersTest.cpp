// The base view and window controllers, pinning, caches and the small
// pieces beside the kit.
#include "Vardelle/ViewKit/QVRAppKitPieces.h"
#include "Vardelle/ViewKit/QVRFontManager.h"
#include "Vardelle/ViewKit/QVRGenericWindowController.h"
#include "Vardelle/ViewKit/QVRImageUtilities.h"
#include "Vardelle/ViewKit/QVRQuickLookController.h"
#include "Vardelle/ViewKit/QVRViewController.h"
#include "Vardelle/ViewKit/QVRWaitingViewController.h"
#include "Vardelle/ViewKit/ViewPinning.h"

#include "tests/Support/HostileSvg.h"
#include "tests/Support/LoopbackHttpServer.h"
#include "tests/Vardelle/ViewKit/ViewKitTestSupport.h"

#include "Platform/UI/ImageView.h"
#include "Platform/UI/LayoutConstraint.h"
#include "Platform/UI/TextField.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>

using namespace viewkit_test;
using plat::Rect;
using plat::Size;

namespace {

// Records when its interface is loaded and how often its appearance changes. The log is a plain
// pointer and optional; a test that sets it has to keep the list alive as long as the controller
// is used.
class Child : public QVRViewController {
public:
    QStringList* log = nullptr;
    QString name_in_log;
    int dark_changes = 0;
    void post_load_interface() override {
        QVRViewController::post_load_interface();
        // Appended after the base call, so whatever the base class runs for the children is logged
        // ahead of the parent.
        if (log)
            log->append(name_in_log);
    }
    void dark_mode_changed() override { ++dark_changes; }
};

std::shared_ptr<Child> child(QStringList& log, const QString& name) {
    auto made = std::make_shared<Child>();
    made->log = &log;
    made->name_in_log = name;
    return made;
}

// Makes a single-colour picture of the given size in pixels, so a test can check one pixel and
// know the whole.
plat::Image image_of(int w, int h, QColor color = Qt::red) {
    QImage pixels(w, h, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(color);
    return plat::Image::from_qimage(pixels);
}

using ControllersTest = KitTest;

} // namespace

// The walk finishes the children before their parent: top goes to first, first goes to grandchild,
// and each name is logged on the way back up. The plain view controller stands between first and
// second, so the walk has to pass over it and go on, not stop there.
TEST_F(ControllersTest, PostLoadInterfaceRunsDownTheTreeSkippingOtherControllers) {
    QStringList log;
    auto top = child(log, "top");
    auto first = child(log, "first");
    auto grandchild = child(log, "grandchild");
    auto second = child(log, "second");
    top->addChildViewController(first);
    top->addChildViewController(std::make_shared<plat::ViewController>());
    top->addChildViewController(second);
    first->addChildViewController(grandchild);
    top->post_load_interface();
    EXPECT_EQ(log, (QStringList{"grandchild", "first", "second", "top"}));
}

TEST_F(ControllersTest, TheRootViewFollowsTheAppearanceOncePerChange) {
    auto controller = std::make_shared<Child>();
    // Asking for the view loads it, and that load is the first of the counted appearance changes.
    auto root = std::dynamic_pointer_cast<QVRControllerView>(controller->view());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name, QStringLiteral("QVRViewController"));
    EXPECT_TRUE(root->wantsLayer());
    EXPECT_EQ(controller->dark_changes, 1) << "once when the view loads";
    EXPECT_FALSE(controller->dark_mode);

    root->setAppearance(plat::Appearance::Dark);
    EXPECT_TRUE(controller->dark_mode);
    EXPECT_EQ(controller->dark_changes, 2);
    root->setAppearance(plat::Appearance::Light);
    EXPECT_FALSE(controller->dark_mode);
    EXPECT_EQ(controller->dark_changes, 3);

    // Entering a window of another appearance is a change too.
    root->setAppearance(std::nullopt);
    auto dark_window = std::make_shared<plat::Window>(Rect{0, 0, 100, 100});
    dark_window->setAppearance(plat::Appearance::Dark);
    dark_window->contentView()->addSubview(root);
    EXPECT_TRUE(controller->dark_mode);
    EXPECT_EQ(controller->dark_changes, 4);
    dark_window->close();
}

TEST_F(ControllersTest, ADrawViewDrawsOnlyThroughItsDelegate) {
    class Painter : public QVRControllerDrawViewProtocol {
    public:
        int calls = 0;
        void draw_view(QVRControllerDrawView&, plat::GraphicsContext& context, const Rect& dirty) override {
            ++calls;
            context.setFillColor(plat::Color::device_rgb(1, 0, 0));
            context.fillRect(dirty);
        }
    };
    auto view = std::make_shared<QVRControllerDrawView>(Rect{0, 0, 20, 20});
    // Draws the view afresh into a new bitmap at scale 1 on each call and reads a pixel near the
    // middle, so every call made with a delegate set adds one to its count.
    const auto pixel = [&] {
        auto bitmap = view->bitmapImageRepForCachingDisplayInRect(view->bounds(), 1);
        view->cacheDisplayInRect(view->bounds(), *bitmap);
        return bitmap->pixelAt(10, 10);
    };
    // Zero is a fully transparent pixel: without a delegate nothing is painted, not even a
    // background.
    EXPECT_EQ(pixel(), 0u);
    auto painter = std::make_shared<Painter>();
    view->draw_delegatex = painter;
    EXPECT_EQ(pixel(), QColor(Qt::red).rgba());
    EXPECT_EQ(painter->calls, 1);
}

TEST_F(ControllersTest, AGenericWindowIs800By600AndTellsItsOwnerWhenItCloses) {
    class Owner : public QVRManageWindowControllerProtocol {
    public:
        int closed = 0;
        void window_controller_closed(QVRGenericWindowController&) override { ++closed; }
    };
    const Size size = QVRGenericWindowController::default_window_size();
    EXPECT_EQ(size, (Size{800, 600}));
    auto made = QVRGenericWindowController::make_window({0, 0, size.width, size.height});
    EXPECT_EQ(made->contentSize().width, 800);
    EXPECT_EQ(made->minSize(), (Size{800, 800}));

    auto manager = std::make_shared<QVRPresenterUtility::QVRPresenterUtilityWindowManager>();
    // Watches the controller without keeping it alive, so that its release can be checked after
    // the window closes.
    std::weak_ptr<QVRGenericWindowController> watched;
    {
        // The local pointer ends with this block. From then on the manager's set is what keeps the
        // controller alive, and removing it from the set when the window closes destroys it.
        auto controller = std::make_shared<QVRGenericWindowController>(made);
        controller->pref_owner = manager;
        controller->observe_window_close();
        manager->windows.insert(controller);
        watched = controller;
    }
    made->close();
    EXPECT_TRUE(manager->windows.empty()) << "the manager lets the controller go";
    EXPECT_TRUE(watched.expired());

    // An owner that is gone: the observation ends and nobody is told.
    auto other = QVRGenericWindowController::make_window({0, 0, 800, 600});
    auto owner = std::make_shared<Owner>();
    auto controller = std::make_shared<QVRGenericWindowController>(other);
    controller->pref_owner = owner;
    controller->observe_window_close();
    // Released before the window closes, so the close finds no owner to tell and still has to end
    // the observation.
    owner.reset();
    other->close();
    EXPECT_FALSE(controller->observer_close.has_value());
    controller->remove_close_observer(); // a second removal does nothing
}

TEST_F(ControllersTest, PinningMakesOneConstraintAndNegatesInsets) {
    auto super = std::make_shared<plat::View>(Rect{0, 0, 200, 100});
    auto view = std::make_shared<plat::View>(Rect{0, 0, 50, 20});
    auto sibling = std::make_shared<plat::View>(Rect{0, 0, 30, 20});
    super->addSubview(view);
    super->addSubview(sibling);
    // Insets count inwards from each edge. With a 200-point superview the view starts at 200 - 8 -
    // 50 = 142. The sibling ends 8 points before that, at 134, and being 30 wide it starts at 104.
    pin_right(*view, 8);
    pin_top(*view, 10);
    pin_width(*view, 50);
    pin_height(*view, 20);
    pin_left_of(*sibling, *view, 8);
    pin_top(*sibling, 10);
    pin_width(*sibling, 30);
    pin_height(*sibling, 20);
    super->layoutSubtreeIfNeeded();
    EXPECT_EQ(view->frame(), (Rect{142, 10, 50, 20})) << "8 points inside the right edge";
    EXPECT_EQ(sibling->frame(), (Rect{104, 10, 30, 20})) << "an 8-point gap";
    // Pinning turns this off for the pinned view; otherwise constraints derived from its old frame
    // would compete with the pins.
    EXPECT_FALSE(view->translatesAutoresizingMaskIntoConstraints());

    auto loose = std::make_shared<plat::View>();
    // A view without a superview has nothing to be pinned to: the calls return without making a
    // constraint and leave the view's own settings alone.
    pin_fill(*loose);
    EXPECT_EQ(pin_left(*loose, 3), nullptr);
    EXPECT_TRUE(loose->translatesAutoresizingMaskIntoConstraints()) << "no superview: nothing made";
    EXPECT_TRUE(loose->constraints().empty());

    // The two helpers take opposite flags: true hides with the first and shows with the second.
    update_hidden(*loose, true);
    EXPECT_TRUE(loose->isHidden());
    update_visible(*loose, true);
    EXPECT_FALSE(loose->isHidden());
}

// The longer side becomes the limit and the other follows by the same factor, cut to whole points.
// For 333 by 100 and a limit of 100 the height is 100 * 100 / 333 = 30.03, which gives 30.
TEST_F(ControllersTest, ResizedKeepsTheAspectWithTruncatedSides) {
    struct Case {
        Size from;
        Size to;
    };
    const Case cases[] = {
        {{400, 200}, {100, 50}},
        {{200, 400}, {50, 100}},
        {{300, 300}, {100, 100}},
        {{333, 100}, {100, 30}},
    };
    for (const Case& c : cases) {
        const plat::Image made = resized(image_of(int(c.from.width), int(c.from.height)), 100);
        EXPECT_EQ(made.size(), c.to) << c.from.width << " x " << c.from.height;
    }
    EXPECT_TRUE(resized(plat::Image(), 100).is_null()) << "no area: nothing to scale";
    // A limit of zero leaves no area either, so the result is a null image.
    EXPECT_TRUE(resized(image_of(10, 10), 0).is_null());
}

TEST_F(ControllersTest, TintedAndPngData) {
    const plat::Image picture = image_of(4, 4, QColor(0, 0, 0, 255));
    // Equal cache keys mean the very same image came back, not just one with equal pixels.
    EXPECT_EQ(tinted(picture, std::nullopt).cache_key(), picture.cache_key())
        << "no colour: the image itself";
    EXPECT_EQ(tinted(plat::Image(), plat::Color::device_rgb(1, 0, 0)).cache_key(), plat::Image().cache_key());
    const plat::Image red = tinted(picture, plat::Color::device_rgb(1, 0, 0));
    EXPECT_NE(red.cache_key(), picture.cache_key());
    // The picture is opaque black, so a pure red pixel shows that the tint replaces the colour and
    // is not mixed with it.
    EXPECT_EQ(red.qimage().pixel(1, 1), QColor(Qt::red).rgba());

    EXPECT_FALSE(png_data(plat::Image()).has_value());
    const auto data = png_data(picture);
    ASSERT_TRUE(data.has_value());
    // Checks the first four bytes of the PNG signature. The hex escape ends before the P, which is
    // no hex digit.
    EXPECT_TRUE(data->startsWith("\x89PNG"));
}

// The key is the name, an underscore and the size with one decimal, so 13 is written as 13.0 and
// stays distinct from 12.5.
TEST_F(ControllersTest, FontsAreCachedByNameAndSize) {
    auto& fonts = QVRFontManager::shared();
    EXPECT_EQ(QVRFontManager::cache_key(QStringLiteral("Avenir-Medium"), 13),
              QStringLiteral("Avenir-Medium_13.0"));
    EXPECT_EQ(QVRFontManager::cache_key(QStringLiteral("x"), 12.5), QStringLiteral("x_12.5"));
    fonts.font_cache.set_count_limit(100);
    // The font manager is shared by the whole process and may already hold fonts, so the checks
    // compare with this count instead of a fixed number.
    const int before = fonts.font_cache.count();
    // The fallback is stored under the name that was asked for. That is why this lookup adds one
    // entry and the repeated one adds none.
    const plat::Font unknown = fonts.font(QStringLiteral("No Such Font 123"), 13);
    EXPECT_EQ(unknown, plat::Font::system(13)) << "an unknown name gives the system font";
    EXPECT_EQ(fonts.font_cache.count(), before + 1);
    EXPECT_EQ(fonts.font(QStringLiteral("No Such Font 123"), 13), unknown);
    EXPECT_EQ(fonts.font_cache.count(), before + 1) << "the second time comes from the cache";
    EXPECT_EQ(fonts.font_cache.count_limit(), 100);
}

TEST_F(ControllersTest, LabelsToggleButtonsAndTheWaitingController) {
    auto label = make_label();
    EXPECT_FALSE(label->isEditable() || label->isSelectable() || label->isBordered() ||
                 label->drawsBackground());

    // Only the off image is set. Switching on must not leave the off image standing, so the button
    // ends up with a null image.
    QVRToggleButton button;
    button.off_image = image_of(2, 2);
    button.setState(plat::ControlStateValue::Off);
    EXPECT_EQ(button.image().cache_key(), button.off_image.cache_key());
    button.setState(plat::ControlStateValue::On);
    EXPECT_TRUE(button.image().is_null()) << "no on image: the image is cleared";

    auto waiting = std::make_shared<QVRWaitingViewController>();
    waiting->text = QStringLiteral("Syncing");
    EXPECT_EQ(waiting->preferredContentSize(), (Size{400, 100}));
    // The view is given its preferred size and laid out by hand, because it is in no window here
    // that would do it.
    waiting->view()->setFrame({0, 0, 400, 100});
    waiting->view()->layoutSubtreeIfNeeded();
    ASSERT_EQ(waiting->view()->subviews().size(), 2u);
    // The checks depend on the order of the subviews: the text field is the second one.
    auto shown = std::dynamic_pointer_cast<plat::TextField>(waiting->view()->subviews()[1]);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->stringValue(), QStringLiteral("Syncing"));
    EXPECT_EQ(shown->frame(), (Rect{0, 50, 400, 30}));
    // The first subview keeps 30 points free on both sides (400 - 340 = 60) and spans 20 to 50,
    // where the text field's frame begins.
    EXPECT_EQ(waiting->view()->subviews()[0]->frame(), (Rect{30, 20, 340, 30}));
}

TEST_F(ControllersTest, ThePreviewPanelShowsTheControllersOneUrlAndPassesEventsOn) {
    // Counts the key events passed on to it and answers with `handle`, so the test can switch
    // between a delegate that takes the event and one that declines it.
    class Keys : public QVRQuickLookControllerProtocol {
    public:
        int events = 0;
        bool handle = true;
        bool quick_look_handle_event(QVRPreviewPanel&, const plat::Event&) override {
            ++events;
            return handle;
        }
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(image_of(8, 8).qimage().save(path));
    auto keys = std::make_shared<Keys>();
    // The controller takes its delegate as a weak pointer, so the local `keys` has to stay alive
    // for the events to reach it.
    auto quick_look = std::make_shared<QVRQuickLookController>(QUrl::fromLocalFile(path), keys);
    EXPECT_EQ(quick_look->preferredContentSize(), (Size{800, 600}));

    auto& panel = QVRPreviewPanel::shared();
    panel.show_for(quick_look);
    EXPECT_EQ(panel.items(), (std::vector<QUrl>{QUrl::fromLocalFile(path)}));
    EXPECT_TRUE(panel.is_visible());

    // The same key is sent twice. While the delegate says it handled the event the panel stays
    // open; once it declines, the panel treats Escape as its own and closes. The delegate is asked
    // first both times.
    const auto escape =
        plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Escape, QString(QChar(27)));
    panel.handle_key(escape);
    EXPECT_EQ(keys->events, 1);
    EXPECT_TRUE(panel.is_visible()) << "the delegate handled it";
    keys->handle = false;
    panel.handle_key(escape);
    EXPECT_FALSE(panel.is_visible());
}

// A file card's preview of a file that is an SVG under any name shows only
// what the SVG draws itself, never a picture it names.
TEST_F(ControllersTest, ThePreviewOfAnSvgShowsNothingItNames) {
    QTemporaryDir dir;
    const svg_test::LocalPicture local(dir.path());
    net_test::LoopbackHttpServer web;
    web.set_body("/red.png", svg_test::red_png());
    // The same check for two kinds of reference: one document names a picture by its local path,
    // the other by an address on the test's own server.
    const QByteArray documents[] = {local.by_path(), svg_test::naming(web.url(QStringLiteral("/red.png")))};
    for (const QByteArray& svg : documents) {
        // The name ends in .psd although the content is SVG, so the content has to decide how the
        // file is treated. Both rounds use the same path, and Truncate removes the first document
        // before the second is written.
        const QString path = dir.filePath(QStringLiteral("design.psd"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(svg);
        // Closed before the panel opens the file, so that the whole document is on disk.
        file.close();
        auto& panel = QVRPreviewPanel::shared();
        panel.show_for(std::make_shared<QVRQuickLookController>(
            QUrl::fromLocalFile(path), std::weak_ptr<QVRQuickLookControllerProtocol>()));
        ASSERT_TRUE(panel.window() && panel.window()->contentView());
        const auto& shown = panel.window()->contentView()->subviews();
        ASSERT_EQ(shown.size(), 1u);
        const auto picture = std::dynamic_pointer_cast<plat::ImageView>(shown.front());
        ASSERT_TRUE(picture) << "the file is shown as a picture";
        // The two checks belong together: a blank picture would pass the first one alone, and only
        // the second shows that the SVG was really drawn.
        EXPECT_FALSE(svg_test::shows_local_picture(picture->image().qimage()));
        EXPECT_TRUE(svg_test::shows_own_drawing(picture->image().qimage()));
        // The panel is shared, so it is closed here and each round shows its file in a newly
        // opened one.
        panel.close();
    }
    // Looks at the server's side as well: a picture that was fetched but not drawn would still
    // show up here as a request.
    EXPECT_TRUE(web.arrivals().empty());
}
