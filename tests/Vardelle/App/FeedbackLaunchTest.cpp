// Where the launch brings up crash capture and the feedback start-up.

#include "Vardelle/App/AppDelegate.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Store/DataStack.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Window.h"
#include "Vardelle/App/VDLSampleNotes.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Store/VDLActionManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Launches a real AppDelegate on a temporary home and records at which point of the launch two
// interface hooks run. SetUp points the process-wide defaults, store and alerts at test state, and
// TearDown lets queued work end before it terminates the delegate and resets them. Both hooks
// append to one list, so a single comparison covers their order, number and timing.
class FeedbackLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        qputenv("LARKSPAN_HOME", home.path().toUtf8());
        plat::UserDefaults::standard().reload();
        ASSERT_TRUE(plat::UserDefaults::standard().set(VDLSampleNotes::first_launch_key, "test"));
        plat::DataStack::set_default_stack(nullptr);
        // Answers a modal alert at once, so none can hold up the launch waiting for a click.
        plat::Alert::setModalHandler([](const plat::Alert&) { return plat::ModalResponse::FirstButton; });
    }
    void TearDown() override {
        if (delegate) {
            plat::MainQueue::shared().run_until([&] {
                return delegate->start_up_queue().operation_count() == 0 &&
                       VDLActionManager::shared().action_queue.operation_count() == 0;
            });
            delegate->applicationWillTerminate();
            if (const auto window = delegate->window())
                window->close();
            delegate.reset();
            // Runs what the shared main queue still holds, so it doesn't carry over into the next
            // test.
            plat::MainQueue::shared().pump();
        }
        VDLSampleNotes::reset_first_launch_state();
        plat::Alert::setModalHandler({});
        plat::DataStack::set_default_stack(nullptr);
        qunsetenv("LARKSPAN_HOME");
        plat::UserDefaults::standard().reload();
    }

    QTemporaryDir home;
    std::shared_ptr<AppDelegate> delegate;
};

} // namespace

TEST_F(FeedbackLaunchTest, CrashHandlersBeforeTheStartUpSequenceAndFeedbackRightAfterIt) {
    QStringList steps;
    // The start-up sequence sets the application's data path; the menu bar
    // is built after it.
    const auto moment = [this] {
        // Reads the delegate when a hook runs, so no hook may run before create() has returned and
        // been assigned.
        return QString::fromLatin1(QVRConfig::shared().app_data_path.isEmpty() ? "before boot"
                                                                               : "after boot") +
               QString::fromLatin1(delegate->menu_bar_manager() ? ", with menu" : ", no menu");
    };
    AppDelegate::Environment environment;
    environment.interface.install_crash_handlers = [&] {
        steps << QStringLiteral("crash handlers ") + moment();
    };
    environment.interface.start_feedback = [&] { steps << QStringLiteral("feedback ") + moment(); };
    // The config is shared by the whole process: a path left by an earlier launch would make the
    // first step read "after boot".
    QVRConfig::shared().app_data_path.clear();
    delegate = AppDelegate::create(std::move(environment));
    ASSERT_EQ(delegate->launch({}), std::nullopt);
    // A missing, repeated or swapped call fails here too.
    EXPECT_EQ(steps, (QStringList{QStringLiteral("crash handlers before boot, no menu"),
                                  QStringLiteral("feedback after boot, no menu")}));
}
