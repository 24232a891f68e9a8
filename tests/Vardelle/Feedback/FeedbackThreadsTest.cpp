// The feedback entry points keep the thread their callers are promised: in
// a build with checks, a call from the wrong thread stops the program at
// once instead of racing the window's state.

#include "Vardelle/Feedback/VDLFeedbackChatVM.h"
#include "Vardelle/Feedback/VDLFeedbackDiagnostics.h"
#include "Vardelle/Feedback/VDLFeedbackQueue.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

#ifndef NDEBUG
TEST(FeedbackThreadDeathTest, EntryPointsRefuseTheWrongThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto elsewhere = [](std::function<void()> call) { std::thread(std::move(call)).join(); };
    EXPECT_DEATH(elsewhere([] { VDLFeedbackQueue::make(nullptr); }),
                 "outbox keeps its state on the main thread");
    EXPECT_DEATH(elsewhere([] { VDLFeedbackChatVM::make(nullptr); }),
                 "conversation lives on the main thread");
    EXPECT_DEATH(elsewhere([] { VDLFeedbackDiagnostics::device_context(); }),
                 "reads the screen on the main thread");
    // The keyring may keep its caller waiting: never the main thread.
    EXPECT_DEATH(VDLFeedbackDiagnostics::ingest_key(), "keyring may keep its caller waiting");
}
#endif

} // namespace
