/*
 * Puts a QVRMainViewController with test panes into a platform window and checks the pane frames,
 * window width, stored defaults and menu states that follow. The fixture installs pane makers that
 * hand out its own sidebar, note list and container. open_window then builds the controller around
 * them, and a test acts through the responder chain, the split view's delegate, the layout
 * controller or the controller's own methods. The makers, the shared VDLState, the user defaults
 * and the pop-up handler are process-wide, so TearDown puts them back. Stored widths and changed
 * makers have to be in place before open_window, because the interface is laid out there.
 */
#include "Vardelle/MainWindow/QVRMainViewController.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/MainWindow/VDLNoteShare.h"
#include "Vardelle/MainWindow/VDLShareWithPeople.h"
#include "Vardelle/MainWindow/VDLSplitLayoutController.h"
#include "Vardelle/MainWindow/VDLSplitView.h"
#include "tests/Vardelle/MainWindow/MainWindowTestPanes.h"
#include "tests/Vardelle/Store/LabelTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace main_window_test;
using Split = VDLSplitLayoutController;

namespace {

// At the default widths the detail pane gets 1300 - 216 - 380 = 704 points less two dividers. That
// is well above its minimum of 400, so opening the window squeezes no pane.
constexpr double kWindowWidth = 1300;
constexpr double kWindowHeight = 700;

// GoogleTest builds a new fixture object for each test, so the panes and the counters in them
// start afresh. Tests read results straight from these members, since the controller is handed the
// same objects.
class MainWindowTest : public vardelle_test::LabelFixture {
protected:
    // The order matters: LARKSPAN_HOME has to point at the temporary directory before the defaults
    // are reloaded, or the reload would not see that directory. The base fixture comes first and
    // is torn down last.
    void SetUp() override {
        LabelFixture::SetUp();
        ASSERT_TRUE(home.isValid());
        qputenv("LARKSPAN_HOME", home.path().toUtf8());
        plat::UserDefaults::standard().reload();
        VDLState::set_shared(state);
        // The lambdas read the members when they are called, not when they are installed. A test
        // can therefore replace a pane or a maker up to the moment it opens the window. They
        // capture this, so they must not outlive the fixture.
        auto& makers = QVRMainPaneMakers::installed();
        makers.make_sidebar = [this] { return sidebar; };
        makers.make_note_list = [this] { return list; };
        makers.make_detail_container = [this] { return container; };
    }
    // The window closes first, while the state, the makers and the temporary home are still in
    // place for whatever the controller does on its way out. The second reload comes after the
    // variable is unset, so later code does not go on with this test's defaults.
    void TearDown() override {
        close_window();
        QVRMainPaneMakers::installed() = {};
        VDLState::set_shared(nullptr);
        plat::Menu::setPopUpHandler({});
        VDLNoteShare::sharing_picker() = nullptr;
        qunsetenv("LARKSPAN_HOME");
        plat::UserDefaults::standard().reload();
        LabelFixture::TearDown();
    }

    // Call it after the defaults are stored. The closing layoutIfNeeded makes the frames readable
    // at once, without a turn of the main queue.
    void open_window(double width = kWindowWidth) {
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, width, kWindowHeight});
        main = std::make_shared<QVRMainViewController>();
        window->setContentViewController(main);
        window->setDelegate(main); // as the application delegate does
        window->makeKeyAndOrderFront();
        window->layoutIfNeeded();
    }
    // May be called twice: a test can close its window itself and TearDown then finds a null
    // pointer. The pump comes after both resets, so work still queued runs now and not during the
    // next window or after the fixture is gone.
    void close_window() {
        if (window)
            window->close();
        window.reset();
        main.reset();
        plat::MainQueue::shared().pump();
    }
    // As a menu item sends it: through the key window's responders.
    void send(const QString& action) {
        ASSERT_TRUE(plat::Application::shared().sendAction(action, nullptr, nullptr));
    }
    // ASSERT_TRUE in a helper returns from the helper alone. A failed store is reported, but the
    // calling test carries on. The table of limits also passes empty values through here, and set
    // has to accept those too.
    void store(const QString& key, const plat::Value& value) {
        ASSERT_TRUE(plat::UserDefaults::standard().set(key, value));
    }

    // Expected positions are built from the divider's real thickness, so the tests hold for any
    // value of it. This and the frame helpers that go through main need an open window, as main is
    // null before that.
    double d() const { return main->split_view()->dividerThickness(); }
    plat::Rect sidebar_frame() const { return sidebar->view()->frame(); }
    // The frame of the whole column, header included, not that of the list's own view, which
    // starts below the header.
    plat::Rect list_frame() const { return main->list_column()->frame(); }
    plat::Rect detail_frame() const { return container->view()->frame(); }
    bool sidebar_shown() const { return main->split_layout()->sidebar_shown(); }

    // Removed from disk when the fixture is destroyed, which is after TearDown has turned the
    // defaults away from it.
    QTemporaryDir home;
    std::shared_ptr<VDLState> state = std::make_shared<VDLState>();
    std::shared_ptr<TestSidebar> sidebar = std::make_shared<TestSidebar>();
    std::shared_ptr<TestNoteList> list = std::make_shared<TestNoteList>();
    std::shared_ptr<TestContainer> container = std::make_shared<TestContainer>();
    std::shared_ptr<plat::Window> window;
    std::shared_ptr<QVRMainViewController> main;
};

// With 180 and 320 stored, the list starts at 180 + d and the detail pane at 500 + 2d, leaving it
// 800 - 2d of the 1300 points.
TEST_F(MainWindowTest, ThreePanesComeUpAtTheirStoredWidthsWithTheListUnderItsHeader) {
    store(Split::sidebar_width_key, 180.0);
    store(Split::list_width_key, 320.0);
    open_window();

    ASSERT_EQ(main->split_view()->arrangedSubviews().size(), 3u);
    EXPECT_EQ(main->split_view()->arrangedSubviews()[0], sidebar->view());
    EXPECT_EQ(sidebar_frame(), (plat::Rect{0, 0, 180, kWindowHeight}));
    EXPECT_EQ(list_frame(), (plat::Rect{180 + d(), 0, 320, kWindowHeight}));
    EXPECT_EQ(detail_frame(),
              (plat::Rect{180 + d() + 320 + d(), 0, kWindowWidth - (180 + 320 + 2 * d()), kWindowHeight}));
    // The header sits on top of the list column, 52 points high (no title
    // bar runs over the content here), the list right below it.
    EXPECT_EQ(list->header->frame(), (plat::Rect{0, 0, 320, 52}));
    // Header and list are placed in the column's coordinates, hence x is 0 although the column
    // itself starts at 180 + d.
    EXPECT_EQ(list->view()->frame(), (plat::Rect{0, 52, 320, kWindowHeight - 52}));
    EXPECT_EQ(main->title_bar_inset(), 0);
    EXPECT_EQ(sidebar->top_inset, 0);
    EXPECT_EQ(container->top_inset, 0);

    // The panes are children and know each other only through the protocols.
    EXPECT_EQ(main->childViewControllers().size(), 3u);
    // The panes refer to each other through weak pointers, so lock is needed to compare them and
    // neither keeps the other alive.
    EXPECT_EQ(list->container.lock(), container);
    EXPECT_EQ(container->note_list.lock(), list);
    // The window can't be made narrower than the panes allow.
    EXPECT_EQ(window->minSize().width, d() + 180 + 320 + d() + 400);
}

TEST_F(MainWindowTest, StoredWidthsAreKeptWithinTheirLimits) {
    struct Row {
        const char* name;
        plat::Value sidebar;
        plat::Value list;
        double sidebar_width;
        double list_width;
    };
    // Two rules meet here. A sidebar value that is missing, zero, negative or not a number is
    // dropped for the default of 216, while a positive one out of range is moved to the nearest
    // limit: 20 becomes 60 and 900 becomes 400. So -40 gives 216, not 60. A list of 250 is raised
    // to 300.
    const Row rows[] = {
        {"nothing stored", {}, {}, 216, 380},
        {"zero sidebar", 0.0, {}, 216, 380},
        {"negative sidebar", -40.0, {}, 216, 380},
        {"sidebar narrower than its icons", 20.0, {}, 60, 380},
        {"sidebar wider than the widest", 900.0, {}, 400, 380},
        {"list narrower than the narrowest", {}, 250.0, 216, 300},
        {"a text instead of a number", QStringLiteral("wide"), {}, 216, 380},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store(Split::sidebar_width_key, row.sidebar);
        store(Split::list_width_key, row.list);
        // A new pane for each row, so the style read below cannot be left over from the row
        // before.
        sidebar = std::make_shared<TestSidebar>();
        open_window();
        EXPECT_EQ(sidebar_frame().width(), row.sidebar_width);
        EXPECT_EQ(list_frame().width(), row.list_width);
        // Exactly 60 points still counts as minimal; the extended style starts above that.
        EXPECT_EQ(sidebar->style,
                  row.sidebar_width > 60 ? VDLLeftDisplayStyle::extended : VDLLeftDisplayStyle::minimal);
        // The next row needs a new controller, since the stored widths are taken up when the
        // window opens.
        close_window();
    }
    // Reading the key may yield a registered default, so a value alone proves nothing. The check
    // passes if there is no value at all or if the key is not among the persistent ones.
    EXPECT_TRUE(plat::UserDefaults::standard().object(Split::sidebar_enabled_key).is_null() ||
                !plat::UserDefaults::standard().persistent_keys().contains(Split::sidebar_enabled_key))
        << "the first show is not written";
}

// The place is still arranged, at the default 216 points, so there are three subviews but two
// child controllers. Divider indexes and the positions of the other panes stay the same with or
// without a sidebar.
TEST_F(MainWindowTest, AMissingMakerLeavesThatPanesPlaceEmpty) {
    QVRMainPaneMakers::installed().make_sidebar = nullptr;
    open_window();
    ASSERT_EQ(main->split_view()->arrangedSubviews().size(), 3u);
    EXPECT_FALSE(main->left_view_controller());
    EXPECT_EQ(main->split_view()->arrangedSubviews()[0]->frame().width(), 216);
    EXPECT_EQ(main->childViewControllers().size(), 2u);
    main->post_load_interface(); // no sidebar to start: nothing breaks
    EXPECT_EQ(list->configured, 1);
}

// Regression: hiding the sidebar shrank the window (a maximised or tiled
// window cannot shrink, and the list stayed as narrow as before).
TEST_F(MainWindowTest, HidingTheSidebarInAWindowWidensTheListAndShowingItTakesTheRoomBack) {
    open_window();
    // Frames are taken before the toggle, so that the second toggle can be checked to restore them
    // exactly.
    const plat::Rect list0 = list_frame();
    const plat::Rect detail0 = detail_frame();
    const double w = sidebar_frame().width();

    send(QStringLiteral("toggle_sidebar_visible:"));
    EXPECT_FALSE(sidebar_shown());
    EXPECT_EQ(window->frame().width(), kWindowWidth);
    // The list takes the sidebar's 216 points and the divider beside it: 380 + d + 216. Its right
    // edge stays where it was, which is why the detail pane must not move at all.
    EXPECT_EQ(list_frame(), (plat::Rect{0, 0, list0.width() + d() + w, kWindowHeight}));
    EXPECT_EQ(detail_frame(), detail0);
    EXPECT_FALSE(plat::UserDefaults::standard().boolean(Split::sidebar_enabled_key));
    // The minimum follows the current list width, so it comes out as before: 596 + 2d + 400 with
    // the sidebar hidden, and 216 + 380 + 2d + 400 with it shown.
    EXPECT_EQ(window->minSize().width, list0.width() + d() + w + d() + 400);

    send(QStringLiteral("toggle_sidebar_visible:"));
    EXPECT_TRUE(sidebar_shown());
    EXPECT_EQ(window->frame().width(), kWindowWidth);
    EXPECT_EQ(sidebar_frame().width(), w);
    EXPECT_EQ(list_frame(), list0);
    EXPECT_EQ(detail_frame(), detail0);
    EXPECT_TRUE(plat::UserDefaults::standard().boolean(Split::sidebar_enabled_key));
}

// A list at its smallest width has no room to give: showing the sidebar
// grows the window by the sidebar, laying the panes out at every step.
TEST_F(MainWindowTest, ShowingTheSidebarBesideANarrowestListGrowsTheWindow) {
    ASSERT_TRUE(plat::UserDefaults::standard().set(Split::sidebar_enabled_key, false));
    // The key is spelled out here instead of taken from Split. The assertion below that the list
    // is 300 wide, not the default 380, shows that this spelling is the one the layout reads.
    ASSERT_TRUE(plat::UserDefaults::standard().set(QStringLiteral("LarkspanListWidth"), 300.0));
    open_window();
    ASSERT_FALSE(sidebar_shown());
    const plat::Rect list0 = list_frame();
    const plat::Rect detail0 = detail_frame();
    ASSERT_EQ(list0.width(), 300);
    const double W = window->frame().width();

    std::vector<double> steps;
    // Records the sidebar's width at each resize of this one window; the last argument filters out
    // other senders. The lambda holds steps by reference, so the observer is removed as soon as
    // the toggle is done.
    const auto token = plat::NotificationCenter::shared().add_observer(
        plat::WindowDidResizeNotification,
        [&](const plat::Notification&) { steps.push_back(sidebar_frame().width()); },
        plat::Value(std::static_pointer_cast<plat::Object>(window)));
    // The growth is complete when the action returns: the checks below need neither the clock nor
    // the queue, unlike the slide in full screen.
    send(QStringLiteral("toggle_sidebar_visible:"));
    plat::NotificationCenter::shared().remove_observer(token);
    EXPECT_TRUE(sidebar_shown());
    const double w = sidebar_frame().width();
    EXPECT_EQ(w, 216);
    // The window gains 216 + d and neither the list nor the detail pane gives up a point.
    EXPECT_EQ(window->frame().width(), W + d() + w);
    EXPECT_EQ(list_frame().width(), 300);
    EXPECT_EQ(detail_frame().width(), detail0.width());
    // At least three steps are needed for the middle one to be neither the first nor the last;
    // with three, index 1 is read. A jump straight to the full width would fail here.
    ASSERT_GE(steps.size(), 3u);
    EXPECT_GT(steps[steps.size() / 2], 0);
    EXPECT_LT(steps[steps.size() / 2], w) << "in between, the sidebar is partly shown";
}

TEST_F(MainWindowTest, ASwipeOnTheSidebarHidesAndShowsItAsTheMenuDoes) {
    open_window();
    // Both callbacks are called below, so the test stops here if the controller has not set them.
    ASSERT_TRUE(sidebar->swipe.sidebar_enabled && sidebar->swipe.set_sidebar_enabled);
    EXPECT_TRUE(sidebar->swipe.sidebar_enabled());
    sidebar->swipe.set_sidebar_enabled(false);
    EXPECT_FALSE(sidebar_shown());
    EXPECT_FALSE(sidebar->swipe.sidebar_enabled());
    EXPECT_FALSE(plat::UserDefaults::standard().boolean(Split::sidebar_enabled_key))
        << "remembered as a choice";
    sidebar->swipe.set_sidebar_enabled(true);
    EXPECT_TRUE(sidebar_shown());
    EXPECT_EQ(window->frame().width(), kWindowWidth);
}

// Unlike hiding, this leaves the list's width alone and changes the window: 216 - 60 = 156 points
// go, so 1300 becomes 1144, and extending brings them back.
TEST_F(MainWindowTest, NarrowingAndExtendingTheSidebarSwitchesItsStyleAndTheWindowAbsorbsTheChange) {
    open_window();
    const plat::Rect list0 = list_frame();
    send(QStringLiteral("toggle_sidebar_extended:"));
    EXPECT_EQ(sidebar_frame().width(), 60);
    EXPECT_EQ(window->frame().width(), kWindowWidth - (216 - 60));
    EXPECT_EQ(list_frame().width(), list0.width());
    EXPECT_EQ(sidebar->style, VDLLeftDisplayStyle::minimal);
    EXPECT_FALSE(main->split_layout()->sidebar_extended());

    send(QStringLiteral("toggle_sidebar_extended:"));
    EXPECT_EQ(sidebar_frame().width(), 216);
    EXPECT_EQ(window->frame().width(), kWindowWidth);
    EXPECT_EQ(sidebar->style, VDLLeftDisplayStyle::extended);
    // Opening at 216 adds no change of its own, so the count is that of the two toggles.
    EXPECT_EQ(sidebar->style_changes, 2) << "one change per crossing of 60 points";
}

TEST_F(MainWindowTest, InFullScreenTheSidebarSlidesOnTheClockAndTogglesWaitForTheSlide) {
    open_window();
    window->toggleFullScreen();
    EXPECT_EQ(main->full_screen_target(), std::nullopt);
    // Measured after the switch to full screen, since that may resize the window and its panes.
    const double W = window->frame().width();
    const plat::Rect list0 = list_frame();
    const double w = sidebar_frame().width();

    // The call starts the slide and returns with it still running. It moves on only as the test
    // advances the clock and pumps the main queue.
    main->split_layout()->set_sidebar_enabled(false, false);
    EXPECT_TRUE(main->split_layout()->timer_animation_running());
    // While it slides, a second toggle is ignored and the menu items are off.
    main->split_layout()->set_sidebar_enabled(true, false);
    plat::MenuItem visible(QStringLiteral("Sidebar"), QStringLiteral("toggle_sidebar_visible:"));
    plat::MenuItem extended(QStringLiteral("Extended"), QStringLiteral("toggle_sidebar_extended:"));
    EXPECT_FALSE(main->validateMenuItem(visible));
    EXPECT_FALSE(main->validateMenuItem(extended));

    // A quarter of a second in: an ease-in of (2t)³ has moved it by 1/8.
    clock.advance_seconds(0.25);
    plat::MainQueue::shared().pump();
    // (2 × 0.25)³ is 0.125, so 27 of the 216 points are gone and 189 remain.
    EXPECT_DOUBLE_EQ(sidebar_frame().width(), w - w * 0.125);
    EXPECT_EQ(list_frame().width(), list0.width()) << "the list keeps its width";
    EXPECT_EQ(window->frame().width(), W) << "the window does not grow or shrink";

    // The curve reaches 1 at half a second. The clock now stands at 0.55 seconds, so this one pump
    // has to land on the end position and stop the timer.
    clock.advance_seconds(0.3);
    plat::MainQueue::shared().pump();
    EXPECT_FALSE(main->split_layout()->timer_animation_running());
    EXPECT_FALSE(sidebar_shown());
    // The list moves to the left edge at its old width and the detail pane takes the freed room up
    // to the window's edge. In an ordinary window it is the list that widens.
    EXPECT_EQ(list_frame(), (plat::Rect{0, 0, list0.width(), list0.height()}));
    EXPECT_EQ(detail_frame().max_x(), W);
    EXPECT_TRUE(main->validateMenuItem(visible));

    // Toggles count again now that the slide is over; 0.6 seconds is once more past its end.
    main->split_layout()->set_sidebar_enabled(true, false);
    clock.advance_seconds(0.6);
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(sidebar_shown());
    EXPECT_EQ(sidebar_frame().width(), 216);
    EXPECT_EQ(list_frame().x(), 216 + d());
    // The full screen width is kept under a key of its own, apart from the width used in a window.
    EXPECT_EQ(plat::UserDefaults::standard().real(Split::fullscreen_sidebar_width_key), 216);
}

// The rows share one window and each drag starts where the last one ended, so their order matters:
// the second 120 is dragged from a minimal sidebar, the first from an extended one.
TEST_F(MainWindowTest, DraggingTheSidebarDividerSnapsAndTheWindowAbsorbsTheChange) {
    open_window();
    auto& split = *main->split_view();
    const plat::Rect list0 = list_frame();
    const plat::Rect detail0 = detail_frame();
    struct Row {
        double proposed;
        double width;
    };
    // Extended sidebar: 120 snaps up to 150, 90 down to 60 (minimal), and a
    // minimal sidebar dragged to 120 comes back at 150.
    for (const Row row : {Row{120, 150}, Row{260, 260}, Row{90, 60}, Row{120, 150}, Row{600, 400}}) {
        SCOPED_TRACE(row.proposed);
        // Limits first, then the snap, then the move. The delegate is asked by hand because
        // setPosition is given the final position here. 600 is beyond the widest sidebar and ends
        // at 400.
        auto* delegate = split.delegate();
        const double low = delegate->splitView_constrainMinCoordinate(split, 0, 0);
        const double high = delegate->splitView_constrainMaxCoordinate(split, 0, 0);
        const double p =
            delegate->splitView_constrainSplitPosition(split, std::clamp(row.proposed, low, high), 0);
        split.setPosition(p, 0);
        EXPECT_EQ(sidebar_frame().width(), row.width);
        EXPECT_EQ(list_frame().width(), list0.width());
        EXPECT_EQ(detail_frame().width(), detail0.width());
        // List and detail keep their widths, so the window follows the divider: a sidebar of 150
        // gives 1300 - 66 = 1234, and one of 400 gives 1484.
        EXPECT_EQ(window->frame().width(), row.width + list0.width() + detail0.width() + 2 * d());
        EXPECT_EQ(sidebar->style,
                  row.width > 60 ? VDLLeftDisplayStyle::extended : VDLLeftDisplayStyle::minimal);
    }
    // Both keys hold the width of the last drag.
    EXPECT_EQ(plat::UserDefaults::standard().real(Split::sidebar_width_key), 400);
    EXPECT_EQ(plat::UserDefaults::standard().real(Split::sidebar_extended_width_key), 400);
}

TEST_F(MainWindowTest, MenuItemsAreValidatedByTheSelectionAndTheSidebar) {
    open_window();
    QList<std::shared_ptr<VDLNote>> notes;
    in_transaction([&](plat::Transaction& t) { notes << make_note(t, 0, {}) << make_note(t, 0, {}); });
    // The selected field is how many of the two notes are selected, and tag tells apart the find
    // commands that share one action. The title is what validation must leave on the item.
    struct Row {
        const char* name;
        const char* action;
        int tag;
        qsizetype selected;
        bool sidebar_shown;
        bool enabled;
        plat::ControlStateValue state;
        QString title;
    };
    using plat::ControlStateValue;
    const QString people = QStringLiteral("Share with People…");
    // No sharing callbacks are installed in this test, so the people item stays off even with a
    // single note. Hiding the sidebar turns off the extended item and clears its mark, while the
    // visible item stays enabled so that the sidebar can be brought back.
    const Row rows[] = {
        {"find shows the list's search", "performFindPanelAction:", 1, 0, true, true, ControlStateValue::Off,
         "Find"},
        {"find next is the editor's", "performFindPanelAction:", 2, 0, true, false, ControlStateValue::Off,
         "Find"},
        {"share without a note", "share_notes:", 0, 0, true, false, ControlStateValue::Off, "Share"},
        {"share one note", "share_notes:", 0, 1, true, true, ControlStateValue::Off, "Share"},
        {"share two notes", "share_notes:", 0, 2, true, true, ControlStateValue::Off, "Share"},
        {"people, two notes", "share_note_with_people:", 0, 2, true, false, ControlStateValue::Off, people},
        {"people, one note: no sharing service here", "share_note_with_people:", 0, 1, true, false,
         ControlStateValue::Off, people},
        {"sidebar shown", "toggle_sidebar_visible:", 0, 0, true, true, ControlStateValue::On, "Sidebar"},
        {"sidebar hidden", "toggle_sidebar_visible:", 0, 0, false, true, ControlStateValue::Off, "Sidebar"},
        {"extended while shown", "toggle_sidebar_extended:", 0, 0, true, true, ControlStateValue::On,
         "Extended"},
        {"extended while hidden", "toggle_sidebar_extended:", 0, 0, false, false, ControlStateValue::Off,
         "Extended"},
        {"anything else", "copy:", 0, 0, true, true, ControlStateValue::Off, "Copy"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        state->set_selected_notes(notes.mid(0, row.selected), change_event_type::user);
        // The sidebar carries over from row to row, so it is switched only when the row wants the
        // other state.
        if (row.sidebar_shown != sidebar_shown())
            main->split_layout()->set_sidebar_enabled(row.sidebar_shown, false);
        // The people item starts with a different title, so the row passes only if validation
        // writes the title, and does so even for a disabled item.
        plat::MenuItem item(row.title == people ? QStringLiteral("Manage") : row.title,
                            QString::fromLatin1(row.action));
        item.setTag(row.tag);
        EXPECT_EQ(main->validateMenuItem(item), row.enabled);
        EXPECT_EQ(item.state(), row.state);
        EXPECT_EQ(item.title(), row.title);
    }
}

// With sharing installed, the item follows the one selected note and its
// action hands that note over.
TEST_F(MainWindowTest, ShareWithPeopleAsksSharingAboutTheSelectedNote) {
    open_window();
    QList<std::shared_ptr<VDLNote>> notes;
    in_transaction([&](plat::Transaction& t) { notes << make_note(t, 0, {}) << make_note(t, 0, {}); });
    // A reference to the process-wide callbacks. The lambdas set on it refer to locals of this
    // test, so they are cleared at the end, before those locals go.
    VDLShareWithPeople& sharing = VDLShareWithPeople::installed();
    QList<std::shared_ptr<VDLNote>> opened;
    // Notes are told apart by address: the first is both shared and shareable, the second neither.
    sharing.is_note_shared = [&](const VDLNote& note) { return &note == notes[0].get(); };
    sharing.can_share_note = [&](const VDLNote& note) { return &note == notes[0].get(); };
    sharing.share_note = [&](const std::shared_ptr<VDLNote>& note) { opened << note; };
    plat::MenuItem item(QStringLiteral("Share with People…"), QStringLiteral("share_note_with_people:"));

    state->set_selected_notes({notes[0]}, change_event_type::user);
    EXPECT_TRUE(main->validateMenuItem(item));
    EXPECT_EQ(item.title(), QStringLiteral("Manage Shared Note…"));
    main->share_note_with_people();
    EXPECT_EQ(opened, QList<std::shared_ptr<VDLNote>>{notes[0]});

    // The same item is validated again, so its title has to change back and not just be set once.
    state->set_selected_notes({notes[1]}, change_event_type::user);
    EXPECT_FALSE(main->validateMenuItem(item));
    EXPECT_EQ(item.title(), QStringLiteral("Share with People…"));
    state->set_selected_notes(notes, change_event_type::user);
    EXPECT_FALSE(main->validateMenuItem(item));
    // The action is called directly, past the disabled menu item, and has to refuse two notes by
    // itself.
    main->share_note_with_people();
    EXPECT_EQ(opened.size(), 1) << "two notes are never shared at once";
    sharing = VDLShareWithPeople{};
}

// The controller is never put into a window here, so it has no split layout. Even copy:, which is
// enabled in the table of menu items, is refused.
TEST_F(MainWindowTest, WithoutASplitLayoutNothingIsEnabled) {
    auto bare = std::make_shared<QVRMainViewController>();
    plat::MenuItem item(QStringLiteral("Copy"), QStringLiteral("copy:"));
    EXPECT_FALSE(bare->validateMenuItem(item));
}

TEST_F(MainWindowTest, PostLoadStartsThePanesOnceAndFocusesTheList) {
    open_window();
    main->post_load_interface();
    // The second call must do nothing: each pane's counter below stays at 1.
    main->post_load_interface();
    EXPECT_EQ(container->post_loads, 1);
    EXPECT_EQ(sidebar->post_loads, 1);
    EXPECT_EQ(list->configured, 1);
    EXPECT_EQ(window->firstResponder(), list.get());
    // The container now hears of the selection.
    state->set_selected_notes({}, change_event_type::programmatically);
    EXPECT_EQ(container->heard_notes, 0);
}

TEST_F(MainWindowTest, FindTogglesTheListsSearchUnlessTheSenderIsAnotherFindCommand) {
    open_window();
    plat::MenuItem find(QStringLiteral("Find…"), QStringLiteral("performFindPanelAction:"));
    find.setTag(1);
    plat::MenuItem next(QStringLiteral("Find Next"), QStringLiteral("performFindPanelAction:"));
    next.setTag(2);
    // The other find command goes first, while the search is closed, so that acting on it would
    // show as an opened search. After that the same item opens the search and closes it again.
    main->toggle_find(&next);
    EXPECT_FALSE(list->searching);
    main->toggle_find(&find);
    EXPECT_TRUE(list->searching);
    main->toggle_find(&find);
    EXPECT_FALSE(list->searching);
}

TEST_F(MainWindowTest, ShareOfTheNoteOpenInTheEditorUsesItsOpenDocument) {
    open_window();
    std::shared_ptr<VDLNote> open_note;
    std::shared_ptr<VDLNote> other;
    in_transaction([&](plat::Transaction& t) {
        open_note = make_note(t, 0, {});
        other = make_note(t, 0, {});
    });
    // The pane stands for an editor with open_note in it. It is tied to the note by zguid, and its
    // document is what a share of that note should pick up.
    container->pane = std::make_shared<TestDetailPane>();
    container->pane->zguid = open_note->zguid();
    const auto document = KLPDocument::create();
    container->pane->document = document->document_controller();
    int menus = 0;
    // Stands in for showing the menu, so the test does not wait for a choice, and counts how often
    // one would have come up.
    plat::Menu::setPopUpHandler([&](plat::Menu&, plat::Point) {
        ++menus;
        return -1; // closed without a choice
    });

    state->set_selected_notes({open_note}, change_event_type::user);
    auto share = main->share_notes();
    ASSERT_TRUE(share);
    EXPECT_EQ(share->document(), document->document_controller());
    // The anchor is 32 wide and starts 48 points before the detail pane's right edge, which leaves
    // 16 points to the right of it. At the default widths that is x = 656 - 2d.
    EXPECT_EQ(share->anchor_rect(), (plat::Rect{detail_frame().width() - 48, 0, 32, 2}));

    state->set_selected_notes({other}, change_event_type::user);
    share = main->share_notes();
    ASSERT_TRUE(share);
    EXPECT_FALSE(share->document()) << "a note that is not open is shared from its file";

    // One of the two notes is open, but with more than one selected the open document is not used.
    state->set_selected_notes({open_note, other}, change_event_type::user);
    share = main->share_notes();
    ASSERT_TRUE(share);
    EXPECT_FALSE(share->document());
    EXPECT_EQ(share->notes().size(), 2);

    state->set_selected_notes({}, change_event_type::user);
    // With nothing selected there is no share and no menu either, so the count below stays at
    // three for four calls.
    EXPECT_FALSE(main->share_notes());
    EXPECT_EQ(menus, 3);

    // Closed without a choice, the shares end a second later.
    share.reset();
    // The test itself holds none of the three any more: two pointers were overwritten and the last
    // was reset. They are still alive because the clock has not moved since their menus closed.
    // Advancing it by one second and pumping the queue ends all three.
    EXPECT_EQ(VDLNoteShare::live_share_count(), 3u);
    clock.advance_seconds(1.0);
    plat::MainQueue::shared().pump();
    EXPECT_EQ(VDLNoteShare::live_share_count(), 0u);
}

} // namespace
