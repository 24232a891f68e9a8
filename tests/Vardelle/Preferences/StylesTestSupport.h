#pragma once

// The Styles pane of a preferences window opened as the menu opens it, with
// a clock that moves only when a test says so (the settings announce their
// changes 0.05 s after the last one), and helpers that work its controls
// through the window's events.

#include "tests/Vardelle/Preferences/PreferencesTestSupport.h"

#include "Orvane/Core/Themes/VDLStyleSettings.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TextField.h"
#include "Vardelle/Preferences/VDLStyleControls.h"
#include "Vardelle/Preferences/VDLStylePreview.h"
#include "Vardelle/Preferences/VDLStylesPane.h"

namespace preferences_test {

class StylesPaneTest : public PreferencesWindowTest {
protected:
    void SetUp() override {
        PreferencesWindowTest::SetUp();
        settings().reset_all();
        settle();
        ASSERT_TRUE(open());
        choose(VDLPreferencesSection::styles);
        ASSERT_TRUE(styles());
    }
    void TearDown() override {
        plat::Menu::setPopUpHandler(nullptr);
        close();
        settings().reset_all();
        settle();
        PreferencesWindowTest::TearDown();
    }

    static VDLStyleSettings& settings() { return VDLStyleSettings::shared(); }
    std::shared_ptr<VDLStylesPane> styles() const { return std::dynamic_pointer_cast<VDLStylesPane>(pane()); }
    std::shared_ptr<VDLStyleRow> row(int element) const { return styles()->row(VDLStyleElement(element)); }
    std::uint64_t revision() const { return styles()->model()->revision(); }

    // Lets the settings' announcement of the last changes go out.
    void settle() {
        clock.advance_seconds(0.06);
        plat::MainQueue::shared().pump();
    }

    // Scrolls the pane until the view is in sight (a view outside any
    // scroll view is always in sight).
    static void reveal(plat::View& view) {
        plat::ScrollView* scroll = view.enclosingScrollView();
        if (!scroll)
            return;
        plat::View* document = scroll->documentView().get();
        scroll->scrollRectToVisible(view.convertRect_toView(view.bounds(), document));
        view.window()->layoutIfNeeded();
    }
    static void press(plat::View& view, std::optional<plat::Point> at = std::nullopt) {
        reveal(view);
        click(view, at);
    }
    // Opens the pop-up with a click and chooses the item at `index`.
    static void choose_item(plat::PopUpButton& popup, int index) {
        plat::Menu::setPopUpHandler([index](plat::Menu&, plat::Point) { return index; });
        press(popup);
        plat::Menu::setPopUpHandler(nullptr);
    }
    static int index_of_family(plat::PopUpButton& popup, const QString& family) {
        return popup.indexOfItemWithRepresentedObject([&](const std::any& object) {
            const auto* name = std::any_cast<QString>(&object);
            return name && *name == family;
        });
    }
    // Clicks into the field, deletes what it shows, types `text` and Return.
    static void type_into(plat::TextField& field, const QString& text) {
        press(field);
        plat::Window& window = *field.window();
        auto key = [&window](int code, const QString& characters) {
            window.sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, code, characters, 0, characters,
                                                   false, &window));
        };
        for (qsizetype i = field.stringValue().size(); i > 0; --i)
            key(plat::KeyCode::Delete, {});
        for (const QChar c : text)
            key(plat::KeyCode::A, QString(c));
        key(plat::KeyCode::Return, QStringLiteral("\r"));
        plat::MainQueue::shared().pump();
    }
    // A click on the upper (up) or lower (down) half of a stepper.
    static void step(VDLStepper& stepper, bool up) {
        const plat::Rect b = stepper.bounds();
        press(stepper, plat::Point{b.mid_x(), up ? b.y() + 3 : b.max_y() - 3});
    }

    // The view as drawn, with the pixel at a point of its bounds.
    struct Shot {
        std::unique_ptr<plat::BitmapContext> bitmap;
        std::uint32_t at(double x, double y) const { return bitmap->pixelAt(int(x), int(y)); }
    };
    static Shot shoot(plat::View& view) {
        Shot shot{view.bitmapImageRepForCachingDisplayInRect(view.bounds(), 1)};
        view.cacheDisplayInRect(view.bounds(), *shot.bitmap);
        return shot;
    }

    plat::ManualClock clock;
    plat::ScopedClock clock_scope{clock};
};

} // namespace preferences_test
