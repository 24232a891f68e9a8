// The program follows the desktop's light or dark preference: the settings
// portal's "color-scheme", read at the start and followed as the user
// switches, with the Qt palette deciding where the desktop states none. The
// portal is the test's own service on a bus the test started.

#include "tests/Vardelle/App/LaunchedAppFixture.h"

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Scripting/ScriptService.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/DesktopAppearance.h"
#include "Platform/UI/GraphicsContext.h"
#include "Vardelle/App/AppInterface.h"
#include "Vardelle/App/QVRDarkMode.h"
#include "Vardelle/MainWindow/QVRMainViewController.h"
#include "Vardelle/NoteList/QVRNoteViewController.h"
#include "tests/Support/DesktopPortalStandIn.h"

#include <QApplication>
#include <QColor>
#include <QPalette>

namespace {

using test_support::DesktopPortalStandIn;

class DesktopAppearanceTest : public app_test::LaunchedAppFixture {
protected:
    void SetUp() override {
        LaunchedAppFixture::SetUp();
        ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString();
        saved_address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        ASSERT_OK(plat::UserDefaults::standard().set(VDLSampleNotes::first_launch_key, "test"));
        interface = installed_interface();
        token = plat::NotificationCenter::shared().add_observer(
            QVRDarkMode::changed_notification, [this](const plat::Notification&) { ++posts; });
    }
    void TearDown() override {
        plat::NotificationCenter::shared().remove_observer(token);
        LaunchedAppFixture::TearDown();
        plat::DesktopAppearance::shared().stop();
        portal.reset();
        if (saved_address.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", saved_address);
        if (saved_palette)
            QApplication::setPalette(*saved_palette);
    }

    // The lightness of the note list's empty lower part, as drawn now.
    int list_lightness() {
        const auto main =
            std::dynamic_pointer_cast<QVRMainViewController>(delegate->main_controller()->controller);
        const auto list =
            main ? std::dynamic_pointer_cast<QVRNoteViewController>(main->message_view_controller())
                 : nullptr;
        if (!list)
            return -1;
        const auto view = list->view();
        const auto bitmap = view->bitmapImageRepForCachingDisplayInRect(view->bounds(), 1);
        view->cacheDisplayInRect(view->bounds(), *bitmap);
        return QColor::fromRgba(bitmap->pixelAt(bitmap->pixelsWide() / 2, bitmap->pixelsHigh() - 20))
            .lightness();
    }

    plat::PrivateBus bus;
    QByteArray saved_address;
    std::unique_ptr<DesktopPortalStandIn> portal;
    std::optional<QPalette> saved_palette;
    int posts = 0;
    plat::ObserverToken token{};
};

TEST_F(DesktopAppearanceTest, FollowsTheDesktopsColourSchemeFromTheStartAndAtEverySwitch) {
    portal = std::make_unique<DesktopPortalStandIn>(bus.address(), DesktopPortalStandIn::prefer_dark);
    ASSERT_TRUE(portal->ok());
    launch_and_load();
    ASSERT_TRUE(delegate->window());
    EXPECT_GE(portal->reads(), 1) << "the start never asked the desktop";
    EXPECT_TRUE(QVRDarkMode::shared().darkmode) << "the desktop prefers dark from the start";
    EXPECT_EQ(plat::Application::shared().effectiveAppearance(), plat::Appearance::Dark);
    const int dark = list_lightness();
    EXPECT_LT(dark, 100) << "the list is drawn dark";

    portal->set_color_scheme(DesktopPortalStandIn::prefer_light);
    EXPECT_TRUE(run_loop_until([&] { return !QVRDarkMode::shared().darkmode; })) << "the switch to light";
    EXPECT_GT(list_lightness(), 150) << "the list is drawn light again";
    // The same value again changes nothing; the next switch posts once more.
    portal->set_color_scheme(DesktopPortalStandIn::prefer_light);
    portal->set_color_scheme(DesktopPortalStandIn::prefer_dark);
    EXPECT_TRUE(run_loop_until([&] { return QVRDarkMode::shared().darkmode; })) << "the switch to dark";
    EXPECT_EQ(posts, 2) << "one announcement per switch";
}

// A desktop without a stated preference (or without a portal) leaves the
// choice to the palette, and its changes are followed too.
TEST_F(DesktopAppearanceTest, WithoutAPreferenceThePaletteDecides) {
    portal = std::make_unique<DesktopPortalStandIn>(bus.address(), DesktopPortalStandIn::prefer_dark);
    ASSERT_TRUE(portal->ok());
    launch_and_load();
    ASSERT_TRUE(QVRDarkMode::shared().darkmode);

    saved_palette = QApplication::palette();
    QPalette light = *saved_palette;
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    QApplication::setPalette(light);
    portal->set_color_scheme(DesktopPortalStandIn::no_preference);
    EXPECT_TRUE(run_loop_until([&] { return !QVRDarkMode::shared().darkmode; }))
        << "no preference: the light palette decides";

    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    QApplication::setPalette(dark);
    EXPECT_TRUE(run_loop_until([&] { return QVRDarkMode::shared().darkmode; })) << "the palette turned dark";

    // The portal goes away: the palette goes on deciding.
    portal.reset();
    QApplication::setPalette(light);
    EXPECT_TRUE(run_loop_until([&] { return !QVRDarkMode::shared().darkmode; }));
}

} // namespace
