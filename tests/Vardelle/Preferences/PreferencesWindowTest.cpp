// The preferences window as the application menu opens it: its size and
// place, its minimum, the sidebar's divider and limits, the sections
// chosen by clicks with the title following, and one window at a time.

#include "tests/Vardelle/Preferences/PreferencesTestSupport.h"

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Screen.h"
#include "Platform/UI/SplitView.h"
#include "Platform/UI/TextField.h"
#include "Vardelle/MainWindow/QVRWindowState.h"

#include <functional>

using namespace preferences_test;
using Split = VDLPreferencesSplitViewController;

namespace {

class PreferencesWindowLayoutTest : public PreferencesWindowTest {
protected:
    double sidebar_width() const { return split()->sidebar()->frame().width(); }
    double detail_width() const { return split()->detail()->frame().width(); }
    // Drags the divider to `x` (window coordinates).
    void drag_divider_to(double x) {
        const auto split_view = split()->splitView();
        const plat::Rect divider = split_view->dividerRect(0);
        const plat::Point from =
            split_view->convertPoint_toView({divider.x() + divider.width() / 2, divider.y() + 100}, nullptr);
        mouse(*window(), plat::EventType::LeftMouseDown, from);
        mouse(*window(), plat::EventType::LeftMouseDragged, {x, from.y});
        mouse(*window(), plat::EventType::LeftMouseUp, {x, from.y});
        window()->layoutIfNeeded();
    }
};

// No frame kept: 720 × 480 centred on the main screen, titled "General" with
// General chosen, at least 640 × 400, the sidebar 190 points wide.
TEST_F(PreferencesWindowLayoutTest, FirstOpeningIsCentredAtTheDefaultSizeOnGeneral) {
    const auto win = open();
    ASSERT_TRUE(win);
    EXPECT_EQ(win->contentSize(), (plat::Size{720, 480}));
    if (const auto screen = plat::Screen::mainScreen()) {
        const plat::Rect visible = screen->visibleFrame();
        EXPECT_NEAR(win->frame().x(), visible.x() + (visible.width() - win->frame().width()) / 2, 1);
        EXPECT_NEAR(win->frame().y(), visible.y() + (visible.height() - win->frame().height()) / 2, 1);
    }
    EXPECT_EQ(win->title(), "General");
    EXPECT_EQ(win->class_name(), "QVRPreferenceWindow");
    EXPECT_EQ(split()->navigation()->section(), VDLPreferencesSection::general);
    EXPECT_EQ(pane()->class_name(), "VDLGeneralPane");
    EXPECT_EQ(win->minSize(), (plat::Size{640, 400}));
    EXPECT_EQ(sidebar_width(), 190);
    EXPECT_EQ(detail_width(), 720 - 190 - split()->splitView()->dividerThickness());

    // The frame is kept under "preference_framex" as the window moves.
    win->setFrameOrigin({win->frame().x() + 30, win->frame().y() + 10});
    EXPECT_EQ(QVRWindowState::parse_frame(QVRWindowState::stored_frame_string("preference_framex")),
              win->frame());
}

// A kept frame smaller than the minimum opens at the default size; a kept
// frame of a good size is used as it is.
TEST_F(PreferencesWindowLayoutTest, KeptFrameIsUsedUnlessSmallerThanTheMinimum) {
    struct Row {
        const char* name;
        const char* kept;
        plat::Size content;
    };
    const Row rows[] = {
        {"too small", "{{100, 120}, {600, 350}}", {720, 480}},
        {"kept", "{{100, 120}, {800, 520}}", {800, 520}},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(plat::UserDefaults::standard().set("preference_framex", QString::fromLatin1(row.kept)));
        const auto win = open();
        ASSERT_TRUE(win);
        EXPECT_EQ(win->contentSize(), row.content) << row.name;
        EXPECT_EQ(win->frame().origin, (plat::Point{100, 120})) << row.name;
        close();
    }
}

// A click on a row chooses its section and retitles the window at once; a
// click below the last row changes nothing; Preferences… again brings the
// same window forward on the same section; a new window starts on General.
TEST_F(PreferencesWindowLayoutTest, ClicksChooseSectionsAndTheTitleFollows) {
    const auto win = open();
    ASSERT_TRUE(win);
    choose(VDLPreferencesSection::sync);
    EXPECT_EQ(split()->navigation()->section(), VDLPreferencesSection::sync);
    EXPECT_EQ(win->title(), "Sync");
    EXPECT_EQ(pane()->class_name(), "VDLSyncPane");

    const auto sidebar = split()->sidebar();
    const plat::Rect last = sidebar->row_rect(VDLPreferencesSection::advanced);
    click(*sidebar, plat::Point{last.x() + 20, last.max_y() + 30});
    EXPECT_EQ(split()->navigation()->section(), VDLPreferencesSection::sync)
        << "nothing chosen below the rows";
    EXPECT_EQ(win->title(), "Sync");

    const struct {
        VDLPreferencesSection section;
        const char* title;
        const char* pane;
    } rows[] = {
        {VDLPreferencesSection::general, "General", "VDLGeneralPane"},
        {VDLPreferencesSection::editor, "Editor", "VDLEditorPane"},
        {VDLPreferencesSection::sidebar, "Sidebar", "VDLSidebarPane"},
        {VDLPreferencesSection::support, "Support", "VDLSupportPane"},
        {VDLPreferencesSection::advanced, "Advanced", "VDLAdvancedPane"},
    };
    for (const auto& row : rows) {
        choose(row.section);
        EXPECT_EQ(win->title(), row.title);
        EXPECT_EQ(pane()->class_name(), row.pane) << row.title;
    }

    const auto same = open();
    EXPECT_EQ(same, win) << "one preferences window at a time";
    EXPECT_EQ(split()->navigation()->section(), VDLPreferencesSection::advanced);
    close();
    EXPECT_FALSE(presenter->my_preference_controller()) << "closing forgets the window";
    const auto fresh = open();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, win);
    EXPECT_EQ(fresh->title(), "General");
    EXPECT_EQ(split()->navigation()->section(), VDLPreferencesSection::general);
}

// Every label of the panes shows its whole text at the default and at the
// smallest window: what it needs (for wrapping text, at its width) fits the
// frame it was given. The Editor pane's caption once ended in "…the sa".
TEST_F(PreferencesWindowLayoutTest, EveryLabelShowsItsWholeText) {
    const auto win = open();
    ASSERT_TRUE(win);
    const std::function<void(const plat::View&, std::vector<const plat::TextField*>&)> labels_in =
        [&](const plat::View& view, std::vector<const plat::TextField*>& found) {
            if (view.isHidden())
                return;
            if (const auto* field = dynamic_cast<const plat::TextField*>(&view);
                field && !field->isEditable() && !field->stringValue().isEmpty())
                found.push_back(field);
            for (const auto& child : view.subviews())
                labels_in(*child, found);
        };
    for (const plat::Size size : {plat::Size{720, 480}, win->minSize()}) {
        win->setContentSize(size);
        for (const VDLPreferencesSection section :
             {VDLPreferencesSection::general, VDLPreferencesSection::editor, VDLPreferencesSection::sidebar,
              VDLPreferencesSection::support, VDLPreferencesSection::advanced}) {
            choose(section);
            win->layoutIfNeeded();
            std::vector<const plat::TextField*> labels;
            labels_in(*pane(), labels);
            EXPECT_FALSE(labels.empty());
            for (const plat::TextField* label : labels) {
                const plat::Size needed = label->intrinsicContentSize();
                const plat::Size given = label->frame().size;
                EXPECT_LE(needed.width, given.width + 0.5) << label->stringValue().toStdString();
                EXPECT_LE(needed.height, given.height + 0.5) << label->stringValue().toStdString();
            }
        }
    }
}

// The chosen row is drawn highlighted, and only that one.
TEST_F(PreferencesWindowLayoutTest, ChosenRowIsHighlighted) {
    ASSERT_TRUE(open());
    const auto sidebar = split()->sidebar();
    const auto pixel_in = [&](VDLPreferencesSection section) {
        const plat::Rect row = sidebar->row_rect(section);
        auto bitmap = sidebar->bitmapImageRepForCachingDisplayInRect(sidebar->bounds(), 1);
        sidebar->cacheDisplayInRect(sidebar->bounds(), *bitmap);
        // Right of any title text, inside the row.
        return bitmap->pixelAt(int(row.max_x() - 4), int(row.y() + row.height() / 2));
    };
    const std::uint32_t general_chosen = pixel_in(VDLPreferencesSection::general);
    const std::uint32_t sync_plain = pixel_in(VDLPreferencesSection::sync);
    EXPECT_NE(general_chosen, sync_plain);
    choose(VDLPreferencesSection::sync);
    EXPECT_EQ(pixel_in(VDLPreferencesSection::sync), general_chosen);
    EXPECT_EQ(pixel_in(VDLPreferencesSection::general), sync_plain);
}

// The sidebar stays within 170…240 points and leaves the pane at least 420;
// a dragged divider stays where it was put when the window goes away and
// comes back; a new window puts it at 190 again.
TEST_F(PreferencesWindowLayoutTest, DividerKeepsItsLimitsAndWhereItWasDragged) {
    const auto win = open();
    ASSERT_TRUE(win);
    drag_divider_to(100);
    EXPECT_EQ(sidebar_width(), Split::sidebar_min);
    drag_divider_to(400);
    EXPECT_EQ(sidebar_width(), Split::sidebar_max);
    drag_divider_to(210);
    const double dragged = sidebar_width();
    EXPECT_NEAR(dragged, 210, 1);

    win->orderOut();
    win->makeKeyAndOrderFront();
    win->layoutIfNeeded();
    EXPECT_EQ(sidebar_width(), dragged) << "a later appearance keeps the divider";

    win->setContentSize({640, 480});
    win->layoutIfNeeded();
    EXPECT_GE(detail_width(), Split::detail_min);
    EXPECT_GE(sidebar_width(), Split::sidebar_min);
    EXPECT_EQ(sidebar_width() + split()->splitView()->dividerThickness() + detail_width(), 640);
    drag_divider_to(400);
    EXPECT_EQ(detail_width(), Split::detail_min) << "the pane never gets narrower than 420";

    close();
    ASSERT_TRUE(open());
    EXPECT_EQ(sidebar_width(), Split::sidebar_initial);
}

} // namespace
