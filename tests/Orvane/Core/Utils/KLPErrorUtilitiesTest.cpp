/*
 * Checks the texts and fields of the errors that `KLPErrorUtilities` builds, and how it hands them
 * to a presenter. An error starts from a numbered kind or a title, and extra text is added on a
 * new line. The error domain and the presenter are shared by the whole process, so a test that
 * changes one puts it back.
 */
#include "Orvane/Core/Utils/KLPErrorUtilities.h"

#include "Platform/Dispatch/MainQueue.h"

#include <gtest/gtest.h>

TEST(KLPErrorUtilitiesTest, KindTexts) {
    EXPECT_EQ(KLPErrorUtilities::KLPErrorDescription(0), "No Error");
    EXPECT_EQ(KLPErrorUtilities::KLPErrorDescription(1), "Generic Error");
    EXPECT_EQ(KLPErrorUtilities::KLPErrorDescription(2), "Consistency Error");
    EXPECT_EQ(KLPErrorUtilities::KLPErrorDescription(3), "Filesystem Error");
    // The number of an unknown kind is appended directly, with no space.
    EXPECT_EQ(KLPErrorUtilities::KLPErrorDescription(9), "An unknown error has occurred9");
}

TEST(KLPErrorUtilitiesTest, ErrorsWithExtraTexts) {
    const plat::Error e = KLPErrorUtilities::KLPError(3, "Missing app group");
    EXPECT_EQ(e.domain, "com.error.domain");
    EXPECT_EQ(e.code, 3);
    EXPECT_EQ(e.description, "Filesystem Error\nMissing app group");
    EXPECT_EQ(e.failure_reason, e.description);
    EXPECT_EQ(e.user_info.value(KLPErrorUtilities::FailureKey), e.description);

    EXPECT_EQ(KLPErrorUtilities::KLPError(1, "").description, "Generic Error")
        << "an empty extra adds no line";
    EXPECT_EQ(KLPErrorUtilities::KLPError_mores(2, "%d files", {4}).description,
              "Consistency Error\n4 files");

    const plat::Error titled = KLPErrorUtilities::KLPErrorTitle("Cannot export", 42, "disk full");
    EXPECT_EQ(titled.description, "Cannot export\ndisk full");
    EXPECT_EQ(titled.code, 42);
    EXPECT_TRUE(titled.failure_reason.isEmpty()) << "only the description is set";

    // Extending adds a line to the description of a copy; `e` keeps its own text, and the result
    // keeps the code and the failure reason.
    const plat::Error extended = KLPErrorUtilities::KLPExtendError(e, "at %@", {"/tmp/x"});
    EXPECT_EQ(extended.description, "Filesystem Error\nMissing app group\nat /tmp/x");
    EXPECT_EQ(extended.code, 3);
    EXPECT_EQ(extended.failure_reason, e.failure_reason) << "other keys stay";

    KLPErrorUtilities::KLPErrorInit("org.example.tests");
    EXPECT_EQ(KLPErrorUtilities::KLPError(1).domain, "org.example.tests");
    // Restored because other tests compare against this domain.
    KLPErrorUtilities::KLPErrorInit("com.error.domain");
}

TEST(KLPErrorUtilitiesTest, PresentedLaterOnTheMainQueue) {
    std::vector<QString> shown;
    // Only its address matters: it stands for the responder, which must reach the presenter
    // unchanged.
    const int window = 0;
    const void* seen_responder = nullptr;
    KLPErrorUtilities::set_presenter([&](const plat::Error& error, const void* responder) {
        shown.push_back(error.description);
        seen_responder = responder;
    });
    KLPErrorUtilities::KLPPresentErrorString("disk full", &window);
    EXPECT_TRUE(shown.empty()) << "the call returns before presenting";
    // Runs the queue until the presenter has been called, or gives up after five seconds so a lost
    // error fails instead of hanging.
    plat::MainQueue::shared().run_until([&] { return !shown.empty(); }, std::chrono::seconds(5));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Generic Error\ndisk full");
    EXPECT_EQ(seen_responder, &window);
    // The presenter refers to locals of this test, so it must be removed before they go out of
    // scope.
    KLPErrorUtilities::set_presenter(nullptr);
}
