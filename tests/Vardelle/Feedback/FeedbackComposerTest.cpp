// The composer through the real window: typing fills the draft, Return
// sends and Shift+Return starts a line, the Send button follows what can
// be sent; and a message's bubble follows its delivery against a feedback
// service of the test's own: sending, sent, queued, failed with Retry.

#include "Platform/UI/ProgressIndicator.h"
#include "Platform/UI/TextView.h"

#include "tests/Vardelle/Feedback/FeedbackWindowTestSupport.h"

using namespace feedback_window_test;

TEST_F(FeedbackWindowTest, ReturnSendsAndShiftReturnStartsALine) {
    EXPECT_FALSE(composer().placeholder()->isHidden());
    EXPECT_FALSE(composer().send_button()->isEnabled());
    write(QStringLiteral("the sidebar"));
    EXPECT_EQ(model().draft(), QStringLiteral("the sidebar"));
    EXPECT_TRUE(composer().placeholder()->isHidden());
    EXPECT_TRUE(composer().send_button()->isEnabled());

    key(window(), Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r"));
    type(window(), QStringLiteral("flickers"));
    EXPECT_EQ(model().draft(), QStringLiteral("the sidebar\nflickers"));
    EXPECT_TRUE(model().history().isEmpty());

    hold_requests();
    key(window(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_EQ(model().history().size(), 1);
    EXPECT_EQ(model().history().at(0).text, QStringLiteral("the sidebar\nflickers"));
    EXPECT_EQ(composer().text_view()->string(), QString()) << "no newline was typed, and the text went";
    EXPECT_FALSE(composer().placeholder()->isHidden());
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows().back()->bubble_text(), QStringLiteral("the sidebar\nflickers"));
    EXPECT_EQ(last_status_tag(), QStringLiteral("…")) << "on its way";
    ASSERT_TRUE(wait_for_requests(1));
    EXPECT_FALSE(composer().spinner()->isHidden());
    EXPECT_EQ(composer().spinner()->toolTip(), QStringLiteral("1 report sending in the background"));
    gate.open();
    ASSERT_TRUE(wait_for_tag(QStringLiteral("✓ sent")));
    EXPECT_TRUE(plat::MainQueue::shared().run_until([] { return composer().spinner()->isHidden(); }));
}

TEST_F(FeedbackWindowTest, OnlyBlanksSendNothingAndCtrlReturnSends) {
    write(QStringLiteral("  "));
    key(window(), Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r"));
    EXPECT_TRUE(composer().placeholder()->isHidden()) << "blanks are text";
    EXPECT_FALSE(composer().send_button()->isEnabled());
    key(window(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    EXPECT_TRUE(model().history().isEmpty());

    type(window(), QStringLiteral("idea"));
    key(window(), Qt::Key_Return, Qt::ControlModifier, QStringLiteral("\r"));
    ASSERT_EQ(model().history().size(), 1);
    EXPECT_EQ(model().history().at(0).text, QStringLiteral("idea"));
    ASSERT_TRUE(wait_for_tag(QStringLiteral("✓ sent")));
}

TEST_F(FeedbackWindowTest, AFailedMessageIsRetriedFromItsRow) {
    set_reply({400, "refused", {}});
    write(QStringLiteral("crash on quit"));
    key(window(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_TRUE(wait_for_tag(QStringLiteral("✗ failed")));
    const auto failed = rows().back();
    EXPECT_EQ(failed->bubble_opacity(), 0.45);
    ASSERT_TRUE(failed->retry_button());
    EXPECT_TRUE(failed->back_button());
    EXPECT_FALSE(failed->text_only_button()) << "no attachments to leave out";

    set_reply({201, "{}", {}});
    click(*failed->retry_button());
    ASSERT_TRUE(wait_for_tag(QStringLiteral("✓ sent")));
    EXPECT_EQ(model().history().size(), 1);
    EXPECT_FALSE(rows().back()->retry_button());
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(FeedbackWindowTest, AMessageTheServiceCannotTakeNowIsQueued) {
    set_reply({503, "busy", {}});
    write(QStringLiteral("later"));
    key(window(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_TRUE(wait_for_tag(QStringLiteral("⏳ queued")));
    EXPECT_TRUE(model().history().back().err.has_value()) << "with its reason";
    EXPECT_FALSE(rows().back()->retry_button());
}

TEST_F(FeedbackWindowTest, BackToTheComposerPutsTheTextBack) {
    set_reply({400, "refused", {}});
    write(QStringLiteral("lost words"));
    key(window(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_TRUE(wait_for_tag(QStringLiteral("✗ failed")));
    click(*rows().back()->back_button());
    EXPECT_EQ(model().draft(), QStringLiteral("lost words"));
    EXPECT_EQ(composer().text_view()->string(), QStringLiteral("lost words"));
}

// Without a feedback address the message says that it waits on this
// computer, and nothing turns as if it were being sent.
TEST_F(FeedbackWindowTest, WithoutAServiceTheMessageSaysItWaitsAndNothingTurns) {
    (void)plat::UserDefaults::standard().remove(QString::fromLatin1(VDLFeedbackDiagnostics::EndpointKey));
    write(QStringLiteral("kept here"));
    key(window(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_TRUE(wait_for_tag(QStringLiteral("⏳ queued")));
    EXPECT_EQ(model().history().back().err, VDLFeedbackQueue::not_configured_reason());
    ASSERT_TRUE(
        plat::MainQueue::shared().run_until([] { return VDLFeedbackQueue::shared().pendingCount() == 1; }));
    EXPECT_TRUE(composer().spinner()->isHidden()) << "nothing is being sent";
    EXPECT_TRUE(server->requests().empty());
}
