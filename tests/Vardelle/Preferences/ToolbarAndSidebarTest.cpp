// The window's toolbar (an empty band above the panes that offers nothing
// to customise) and the symbols of the sidebar's sections, drawn in the
// accent colour, and white in the chosen row.

#include "tests/Vardelle/Preferences/PreferencesTestSupport.h"

#include "Platform/Text/Color.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Menu.h"
#include "Vardelle/Preferences/VDLPreferencesSymbols.h"
#include "Vardelle/Preferences/VDLPreferencesToolbar.h"

using namespace preferences_test;

namespace {

std::unique_ptr<plat::BitmapContext> shoot(plat::View& view) {
    auto bitmap = view.bitmapImageRepForCachingDisplayInRect(view.bounds(), 1);
    view.cacheDisplayInRect(view.bounds(), *bitmap);
    return bitmap;
}

std::uint32_t rgb(const plat::Color& color, plat::Appearance appearance) {
    std::uint32_t value = 0;
    plat::performAsCurrentDrawingAppearance(appearance, [&] {
        const auto c = color.converted_to_srgb()->components();
        value = (std::uint32_t(std::lround(c[0] * 255)) << 16) |
                (std::uint32_t(std::lround(c[1] * 255)) << 8) | std::uint32_t(std::lround(c[2] * 255));
    });
    return value;
}

bool close_to(std::uint32_t pixel, std::uint32_t want) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((pixel >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 40)
            return false;
    return (pixel >> 24) > 200;
}

int count_near(plat::BitmapContext& bitmap, plat::Rect rect, std::uint32_t want) {
    int n = 0;
    for (int x = int(rect.x()); x < int(rect.max_x()); ++x)
        for (int y = int(rect.y()); y < int(rect.max_y()); ++y)
            n += close_to(bitmap.pixelAt(x, y), want) ? 1 : 0;
    return n;
}

// Configured as the window asks: identifier, no customisation, icons only,
// unified, no items; a band across the pane side with the pane below it,
// in the window's background with a hairline at its foot. A click or a
// right-click on it changes nothing and opens no menu.
TEST_F(PreferencesWindowTest, ToolbarIsAnEmptyUnifiedBandAboveThePane) {
    const auto win = open();
    ASSERT_TRUE(win);
    const auto detail = split()->detail();
    const auto toolbar = detail->toolbar();
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(toolbar->toolbar_identifier(), "VDLPreferencesToolbar");
    EXPECT_FALSE(toolbar->allows_user_customization());
    EXPECT_EQ(toolbar->display_mode(), VDLPreferencesToolbar::DisplayMode::IconOnly);
    EXPECT_EQ(toolbar->style(), VDLPreferencesToolbar::Style::Unified);
    EXPECT_TRUE(toolbar->items().isEmpty());
    EXPECT_EQ(toolbar->frame(), (plat::Rect{0, 0, detail->bounds().width(), VDLPreferencesToolbar::height}));
    EXPECT_EQ(pane()->frame().y(), VDLPreferencesToolbar::height);
    EXPECT_EQ(pane()->frame().max_y(), detail->bounds().max_y());

    const auto bitmap = shoot(*toolbar);
    const plat::Appearance appearance = toolbar->effectiveAppearance();
    const double mid = toolbar->bounds().width() / 2;
    EXPECT_TRUE(close_to(bitmap->pixelAt(int(mid), 10),
                         rgb(plat::Color::system(plat::SystemColor::WindowBackground), appearance)));
    EXPECT_NE(bitmap->pixelAt(int(mid), int(VDLPreferencesToolbar::height) - 1),
              bitmap->pixelAt(int(mid), 10))
        << "the hairline";

    int menus = 0;
    plat::Menu::setPopUpHandler([&menus](plat::Menu&, plat::Point) {
        ++menus;
        return -1;
    });
    const plat::Rect frame = win->frame();
    click(*toolbar);
    const plat::Point at = toolbar->convertPoint_toView({mid, 10}, nullptr);
    mouse(*win, plat::EventType::RightMouseDown, at);
    mouse(*win, plat::EventType::RightMouseUp, at);
    plat::Menu::setPopUpHandler(nullptr);
    EXPECT_EQ(menus, 0);
    EXPECT_EQ(win->frame(), frame);
    EXPECT_EQ(split()->navigation()->section(), VDLPreferencesSection::general);

    // Every section's pane starts under the band.
    choose(VDLPreferencesSection::styles);
    EXPECT_EQ(pane()->frame().y(), VDLPreferencesToolbar::height);
}

// Each row shows its section's symbol before the title: accent-coloured
// strokes, white ones in the chosen row; the chosen row moves with a click.
TEST_F(PreferencesWindowTest, SidebarRowsShowTheirSectionSymbols) {
    ASSERT_TRUE(open());
    const auto sidebar = split()->sidebar();
    const plat::Appearance appearance = sidebar->effectiveAppearance();
    const std::uint32_t accent = rgb(plat::Color::system(plat::SystemColor::Accent), appearance);
    const std::uint32_t white = 0xFFFFFF;
    auto check = [&](VDLPreferencesSection chosen) {
        const auto bitmap = shoot(*sidebar);
        for (const VDLPreferencesSection section : VDLPreferencesSections::all) {
            SCOPED_TRACE(VDLPreferencesSections::raw_value(section).toStdString());
            EXPECT_TRUE(VDLPreferencesSymbols::has_symbol(VDLPreferencesSections::symbol_name(section)));
            const plat::Rect icon = sidebar->icon_rect(section);
            EXPECT_LT(icon.max_x(), sidebar->title_rect(section).x());
            if (section == chosen) {
                EXPECT_GT(count_near(*bitmap, icon, white), 10);
            } else {
                EXPECT_GT(count_near(*bitmap, icon, accent), 10);
            }
        }
    };
    check(VDLPreferencesSection::general);
    choose(VDLPreferencesSection::advanced);
    check(VDLPreferencesSection::advanced);
}

} // namespace
