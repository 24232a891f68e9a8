/*
 * Feeds commands to a dispatcher on a manual clock and compares the JSON bytes that come back.
 * submit() and advance() both end by pumping the main queue, so answers that have fallen due are
 * in `answers`, in the order given, before a test looks. The cases cover running one command at a
 * time, the 25 s time-out, the cap on waiting commands and the wait for data. The last test needs
 * no fixture and calls the encoder directly.
 */
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLCommandDispatcher.h"

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Error.h"

#include <gtest/gtest.h>

namespace {

// A dispatcher over a small catalogue whose commands the test controls, on a
// manual clock: "hang" keeps its answer callback without calling it, "echo"
// answers at once, "late" is like hang but needs the notes.
class CommandDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto cmd_entry = [](const char* name, bool needs_data) {
            VDLCommandEntry made;
            made.name = QString::fromUtf8(name);
            made.needs_data = needs_data;
            return made;
        };
        VDLCommandEntry hang = cmd_entry("hang", false);
        // The arguments are copied because `args` is only a reference into the call. The tests ask
        // this copy for finished() after run has returned, so a copy has to follow the state of
        // the command it came from.
        hang.run = [this](const VDLCommandArgs& args, VDLAnswer answer) {
            held = std::move(answer);
            held_args = std::make_shared<VDLCommandArgs>(args);
        };
        VDLCommandEntry echo = cmd_entry("echo", false);
        echo.run = [](const VDLCommandArgs& args, VDLAnswer answer) {
            answer({{QStringLiteral("cmd"), args.cmd()}});
        };
        // Once run, this answers at once with "ran": true; only needs_data holds it back, until
        // data_loaded gives true.
        VDLCommandEntry late = cmd_entry("late", true);
        late.run = [](const VDLCommandArgs&, VDLAnswer answer) { answer({{QStringLiteral("ran"), true}}); };
        VDLCommandEntry fails = cmd_entry("fails", false);
        fails.run = [](const VDLCommandArgs&, VDLAnswer) {
            throw plat::Error(QStringLiteral("store"), 5, QStringLiteral("the disk is full"));
        };
        // data_loaded reads `loaded` anew at each call, so a test can let the data arrive while a
        // command is already waiting.
        dispatcher = VDLCommandDispatcher::make(
            {.data_loaded = [this] { return loaded; }, .control_allowed = {}}, {hang, echo, late, fails});
    }

    void submit(const char* json) {
        dispatcher->submit(QByteArray(json), [this](QByteArray answer) { answers.push_back(answer); });
        plat::MainQueue::shared().pump();
    }
    void advance(double seconds) {
        clock.advance_seconds(seconds);
        plat::MainQueue::shared().pump();
    }

    // Declared before `scoped`, which is built from it: members are destroyed in reverse order, so
    // the clock outlives its scope. Both exist before SetUp() makes the dispatcher.
    plat::ManualClock clock;
    plat::ScopedClock scoped{clock};
    bool loaded = false;
    std::shared_ptr<VDLCommandDispatcher> dispatcher;
    std::vector<QByteArray> answers;
    VDLAnswer held;
    std::shared_ptr<VDLCommandArgs> held_args;
};

TEST_F(CommandDispatcherTest, OneCommandAtATimeAndATimeOutFreesTheQueue) {
    submit(R"({"cmd":"hang"})");
    submit(R"({"cmd":"echo"})");
    EXPECT_TRUE(answers.empty()) << "the second command waits for the first";
    EXPECT_FALSE(held_args->finished());

    // 24.9 s is just short of the limit; the next 0.1 s reaches 25 s, and the same pump gives both
    // the time-out error and the answer of the echo behind it.
    advance(24.9);
    EXPECT_TRUE(answers.empty());
    advance(0.1);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], R"({"error":"the command did not finish within 25 s.","ok":false})");
    EXPECT_EQ(answers[1], R"({"cmd":"echo","ok":true})");
    // The timed-out command sees that it is finished before it would change
    // anything, and its late answer goes nowhere.
    EXPECT_TRUE(held_args->finished());
    held({{QStringLiteral("ok"), true}});
    plat::MainQueue::shared().pump();
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_FALSE(dispatcher->busy());
}

TEST_F(CommandDispatcherTest, AnAnswerKeepsItsOwnOkAndOnlyTheFirstCounts) {
    submit(R"({"cmd":"hang"})");
    // An "ok" in the answer is kept; "ok": true is added only where the command gave none, as with
    // echo.
    held({{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("no.")}});
    held({{QStringLiteral("ok"), true}});
    plat::MainQueue::shared().pump();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], R"({"error":"no.","ok":false})");
    advance(30); // the time-out of a finished command does nothing
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(CommandDispatcherTest, AStoreFailurePassedOnAnswersWithTheCommandName) {
    submit(R"({"cmd":"fails"})");
    ASSERT_EQ(answers.size(), 1u);
    // The thrown error becomes an answer of command name plus description; its domain and code are
    // left out.
    EXPECT_EQ(answers[0], R"({"error":"fails: the disk is full","ok":false})");
    EXPECT_FALSE(dispatcher->busy());
}

TEST_F(CommandDispatcherTest, TheQueueIsCapped) {
    submit(R"({"cmd":"hang"})");
    // The running hang does not count towards the cap, so 64 echoes fit behind it and the next one
    // is refused at once, ahead of those waiting.
    for (std::size_t i = 0; i < VDLCommandDispatcher::max_queue_length; ++i)
        submit(R"({"cmd":"echo"})");
    EXPECT_TRUE(answers.empty());
    submit(R"({"cmd":"echo"})");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(
        answers[0],
        R"({"error":"too many commands are waiting (64); try again when they have answered.","ok":false})");
    // Ending hang releases the queue: 1 refusal + 1 hang + 64 echoes = 66 answers.
    held({});
    plat::MainQueue::shared().pump();
    EXPECT_EQ(answers.size(), 2 + VDLCommandDispatcher::max_queue_length);
}

TEST_F(CommandDispatcherTest, ACommandThatNeedsTheNotesWaitsForThem) {
    submit(R"({"cmd":"late"})");
    advance(14.8);
    EXPECT_TRUE(answers.empty());
    // The data arrives at 14.8 s and the command has run by 14.9 s, just inside the 15 s wait.
    loaded = true;
    advance(0.1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], R"({"ok":true,"ran":true})");
}

TEST_F(CommandDispatcherTest, TheDataWaitEndsOnTheMonotonicClockWhateverTheWallClockDoes) {
    submit(R"({"cmd":"late"})");
    clock.set_wall_seconds(clock.wall_seconds() + 3600); // the system clock jumps ahead
    advance(1);
    EXPECT_TRUE(answers.empty());
    // 1 + 14 = 15 s of monotonic time ends the wait; the hour added to the wall clock did not end
    // it at the first check.
    advance(14.0);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0],
              R"({"error":"Larkspan is still loading its notes; try again in a moment.","ok":false})");
}

TEST(CommandDispatcherEncoding, KeysSortedSlashEscapedDatesInUtcAndTheFallback) {
    const plat::ValueMap answer{
        {QStringLiteral("z"),
         plat::ValueMap{{QStringLiteral("b"), 1}, {QStringLiteral("a"), QStringLiteral("x/y")}}},
        {QStringLiteral("d"), plat::Date::from_qdatetime(QDateTime::fromSecsSinceEpoch(0, Qt::UTC))},
        {QStringLiteral("n"), 1440.0},
    };
    EXPECT_EQ(VDLCommandDispatcher::encode_answer(answer),
              R"({"d":"1970-01-01T00:00:00Z","n":1440,"z":{"a":"x\/y","b":1}})");
    // JSON has no NaN, so the whole answer is replaced by a fixed error instead of losing one
    // field.
    EXPECT_EQ(VDLCommandDispatcher::encode_answer({{QStringLiteral("x"), std::nan("")}}),
              R"({"error":"the answer could not be encoded as JSON","ok":false})");
}

} // namespace
