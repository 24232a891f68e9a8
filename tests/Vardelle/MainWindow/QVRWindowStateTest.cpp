/*
 * Checks how a window frame is kept as text in the user defaults and turned back into a usable
 * rectangle. The first two tests store a text and read it back through restored_frame, which falls
 * back to a centred frame, raises small sizes or brings the frame onto the screen. The last one
 * lets a state object observe a real window and follows what it writes as the window moves and
 * closes. The tests share one key, kept apart by a temporary home set up for each test.
 */
#include "Vardelle/MainWindow/QVRWindowState.h"

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Screen.h"
#include "Platform/UI/Window.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kKey = QStringLiteral("test_window_frame");

class QVRWindowStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // The variable has to be set before the reload, so that the defaults are read with the
        // temporary home in place.
        qputenv("LARKSPAN_HOME", home.path().toUtf8());
        plat::UserDefaults::standard().reload();
        ASSERT_TRUE(plat::Screen::mainScreen());
        visible = plat::Screen::mainScreen()->visibleFrame();
    }
    void TearDown() override {
        qunsetenv("LARKSPAN_HOME");
        plat::UserDefaults::standard().reload();
    }
    void store(const QString& text) { ASSERT_TRUE(plat::UserDefaults::standard().set(kKey, text)); }
    // Only the width of the overlap counts: a strip 40 wide passes, 39 does not.
    bool on_screen(plat::Rect frame) const { return visible.intersected(frame).width() >= 40; }

    QTemporaryDir home;
    plat::Rect visible;
};

TEST_F(QVRWindowStateTest, TheRestoredFrameIsTheStoredOneOnlyWhenItReadsAndLiesOnAScreen) {
    // Half of the 800 by 600 default size is taken off the screen's middle. A visible frame of {0,
    // 0, 1440, 900} would give {320, 150, 800, 600}.
    const plat::Rect centred{visible.x() + visible.width() / 2 - 400,
                             visible.y() + visible.height() / 2 - 300, 800, 600};
    struct Row {
        const char* name;
        // No value removes the key, while an empty QString is stored under it, so both cases are
        // covered.
        std::optional<QString> stored;
        plat::Rect expected;
    };
    const Row rows[] = {
        {"nothing stored", std::nullopt, centred},
        {"an empty text", QString(), centred},
        {"a stored frame", QStringLiteral("{{10, 20}, {500, 400}}"), {10, 20, 500, 400}},
        {"not a frame", QStringLiteral("wide and tall"), centred},
        {"a zero size", QStringLiteral("{{0, 0}, {0, 0}}"), centred},
        {"a number that is not one", QStringLiteral("{{nan, 0}, {500, 400}}"), centred},
        {"a frame below the minimum size", QStringLiteral("{{10, 20}, {100, 50}}"), {10, 20, 300, 200}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one key, so each must overwrite or remove what the row before it left.
        if (row.stored)
            store(*row.stored);
        else
            ASSERT_TRUE(plat::UserDefaults::standard().remove(kKey));
        EXPECT_EQ(QVRWindowState::restored_frame(kKey, 800, 600, {300, 200}), row.expected);
    }
}

TEST_F(QVRWindowStateTest, AFrameLeftOnAScreenThatIsGoneComesBackOnTheMainScreen) {
    store(QStringLiteral("{{5000, 4000}, {700, 500}}"));
    const plat::Rect frame = QVRWindowState::restored_frame(kKey, 800, 600);
    EXPECT_TRUE(on_screen(frame));
    EXPECT_TRUE(visible.contains(frame.center()));
    EXPECT_LE(frame.width(), std::max(700.0, visible.width()));

    // Wider than the screen: shrunk to it, never below the minimum.
    store(QStringLiteral("{{-9000, 0}, {9000, 9000}}"));
    const plat::Rect huge = QVRWindowState::restored_frame(kKey, 800, 600, {200, 100});
    EXPECT_TRUE(visible.contains(huge));
}

TEST_F(QVRWindowStateTest, MovesAreWrittenUntilTheWindowCloses) {
    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 640, 480});
    {
        QVRWindowState state(window, kKey);
        state.observe_window();
        // The window must be showing for the window_at_origin check below, which skips hidden
        // windows.
        window->makeKeyAndOrderFront();
        window->setFrame({30, 40, 640, 480});
        EXPECT_EQ(QVRWindowState::stored_frame_string(kKey), window->stringWithSavedFrame());
        EXPECT_EQ(QVRWindowState::parse_frame(QVRWindowState::stored_frame_string(kKey)),
                  (plat::Rect{30, 40, 640, 480}));
        EXPECT_TRUE(QVRWindowState::window_at_origin(30, 40));
        // Half a point off is already a different origin.
        EXPECT_FALSE(QVRWindowState::window_at_origin(30, 40.5));

        window->close();
        window->setFrame({60, 80, 640, 480});
        EXPECT_EQ(QVRWindowState::parse_frame(QVRWindowState::stored_frame_string(kKey)),
                  (plat::Rect{30, 40, 640, 480}))
            << "a closed window writes nothing";
        EXPECT_FALSE(QVRWindowState::window_at_origin(60, 80)) << "hidden windows don't count";
    }
    // Another window, another state: nothing else writes under the key.
    auto other = std::make_shared<plat::Window>(plat::Rect{0, 0, 640, 480});
    // The first state ended with its scope. This one observes the closed window, so moving the
    // other window must leave {30, 40, 640, 480} stored.
    QVRWindowState state(window, kKey);
    state.observe_window();
    other->setFrame({90, 90, 640, 480});
    EXPECT_EQ(QVRWindowState::parse_frame(QVRWindowState::stored_frame_string(kKey)),
              (plat::Rect{30, 40, 640, 480}));
}

} // namespace
