// Where the feedback window opens from in the launched application: Help ▸
// Send Feedback…, the preferences' Support pane, and the round button the
// main window floats in its bottom-trailing corner, which keeps its place
// while the window is resized.

#include "Platform/UI/Application.h"
#include "Platform/UI/Menu.h"
#include "Vardelle/App/AppInterface.h"
#include "Vardelle/Feedback/VDLFeedbackChatWindow.h"
#include "Vardelle/Feedback/VDLFeedbackFloatingButton.h"
#include "Vardelle/MainWindow/QVRMainViewController.h"
#include "Vardelle/Preferences/VDLPreferencesPanes.h"

#include "tests/Vardelle/App/LaunchedAppFixture.h"

namespace {

class FeedbackEntryPointsTest : public app_test::LaunchedAppFixture {
protected:
    void SetUp() override {
        LaunchedAppFixture::SetUp();
        ASSERT_OK(plat::UserDefaults::standard().set(VDLSampleNotes::first_launch_key, "test"));
        interface = installed_interface();
        launch_and_load();
        ASSERT_TRUE(delegate->window());
    }
    void TearDown() override {
        if (VDLFeedbackChatWindow::exists())
            VDLFeedbackChatWindow::shared().window()->close();
        LaunchedAppFixture::TearDown();
    }
    static bool feedback_shown() {
        return VDLFeedbackChatWindow::exists() && VDLFeedbackChatWindow::shared().window()->isVisible();
    }
    std::shared_ptr<VDLFeedbackFloatingButton> floating_button() {
        const auto main =
            std::dynamic_pointer_cast<QVRMainViewController>(delegate->main_controller()->controller);
        EXPECT_TRUE(main);
        if (!main)
            return nullptr;
        const auto& subviews = main->view()->subviews();
        EXPECT_FALSE(subviews.empty());
        // Above the panes: the last subview.
        return subviews.empty() ? nullptr
                                : std::dynamic_pointer_cast<VDLFeedbackFloatingButton>(subviews.back());
    }
};

TEST_F(FeedbackEntryPointsTest, HelpMenuSendFeedbackOpensTheWindow) {
    const auto holder = plat::Application::shared().mainMenu()->itemWithTitle(QStringLiteral("Help"));
    ASSERT_TRUE(holder && holder->submenu());
    const auto& help = holder->submenu();
    int feedback = -1, samples = -1;
    for (int i = 0; i < help->numberOfItems(); ++i) {
        if (help->itemAtIndex(i)->title() == QStringLiteral("Send Feedback…"))
            feedback = i;
        if (help->itemAtIndex(i)->title() == QStringLiteral("Create Sample Notes…"))
            samples = i;
    }
    ASSERT_GE(feedback, 0);
    EXPECT_EQ(samples, feedback - 1) << "the sample notes go in right before it";
    EXPECT_FALSE(feedback_shown());
    help->performActionForItemAtIndex(feedback);
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(feedback_shown());
    EXPECT_TRUE(VDLFeedbackChatWindow::shared().window()->isKeyWindow());
}

TEST_F(FeedbackEntryPointsTest, ThePreferencesButtonOpensTheSameWindow) {
    VDLSupportPane::show_feedback();
    plat::MainQueue::shared().pump();
    ASSERT_TRUE(feedback_shown());
    const auto window = VDLFeedbackChatWindow::shared().window();
    window->close();
    VDLSupportPane::show_feedback();
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(feedback_shown());
    EXPECT_EQ(VDLFeedbackChatWindow::shared().window(), window);
}

TEST_F(FeedbackEntryPointsTest, TheFloatingButtonKeepsItsCornerAndOpensTheWindow) {
    const auto button = floating_button();
    ASSERT_TRUE(button) << "the main window floats the feedback button above its panes";
    const auto window = delegate->window();
    const auto corner_of = [&] {
        window->layoutIfNeeded();
        const plat::Rect content = window->contentView()->bounds();
        const plat::Rect frame = button->convertRect_toView(button->bounds(), window->contentView().get());
        return std::pair{frame, content};
    };
    for (const plat::Size size : {plat::Size{900, 600}, plat::Size{1200, 800}, plat::Size{760, 520}}) {
        window->setFrame({window->frame().x(), window->frame().y(), size.width, size.height});
        const auto [frame, content] = corner_of();
        SCOPED_TRACE(testing::Message() << content.width() << " x " << content.height());
        EXPECT_EQ(frame.size, (plat::Size{36, 36}));
        EXPECT_DOUBLE_EQ(frame.x() + frame.width(), content.x() + content.width() - 16);
        EXPECT_DOUBLE_EQ(frame.y() + frame.height(), content.y() + content.height() - 16);
    }
    EXPECT_FALSE(button->acceptsFirstResponder());
    EXPECT_TRUE(button->acceptsFirstMouse(nullptr));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Send Feedback…"));

    // A click opens the feedback window without taking the focus itself.
    plat::Responder* focused = window->firstResponder();
    const plat::Point middle = button->convertPoint_toView(button->bounds().center(), nullptr);
    window->sendEvent(plat::Event::mouseEvent(plat::EventType::LeftMouseDown, middle, 0, 1, window.get()));
    window->sendEvent(plat::Event::mouseEvent(plat::EventType::LeftMouseUp, middle, 0, 1, window.get()));
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(feedback_shown());
    EXPECT_EQ(window->firstResponder(), focused);
}

} // namespace
