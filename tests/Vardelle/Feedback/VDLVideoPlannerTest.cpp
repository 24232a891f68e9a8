/*
 * Checks the arithmetic that picks the picture size and bit rates of a compressed video, without
 * reading a video file. Candidates run from the largest picture with full sound to the smallest
 * with none, and the plan is the first that the budget can carry. The expected numbers show that a
 * plan may fill 90 % of the budget: 20,971,520 × 0.9 = 18,874,368 bytes. Scaling, duration texts
 * and output names have tables of their own.
 */
#include "Vardelle/Feedback/VDLVideoPlanner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr std::int64_t Budget = 20'971'520;

TEST(VDLVideoPlannerTest, CandidatesHalveSoundThenShrinkThenDropSound) {
    const auto& rungs = VDLVideoPlanner::ladder();
    ASSERT_EQ(rungs.size(), 5u);
    // A rung holds the long side, the target video rate and the lowest video rate accepted at that
    // size.
    EXPECT_EQ(rungs[2], (VDLVideoPlanner::Rung{854, 1'200'000, 450'000}));
    EXPECT_EQ(rungs[4], (VDLVideoPlanner::Rung{480, 500'000, 200'000}));

    const auto with = VDLVideoPlanner::candidates(true);
    ASSERT_EQ(with.size(), 7u);
    // Five rungs give seven candidates: the first rung comes twice, with 48,000 and then 24,000
    // for sound, and so does the last, with 24,000 and then 0.
    const std::int64_t sides[] = {1280, 1280, 960, 854, 640, 480, 480};
    const std::int64_t audio[] = {48'000, 24'000, 24'000, 24'000, 24'000, 24'000, 0};
    for (size_t i = 0; i < with.size(); ++i) {
        EXPECT_EQ(with[i].rung.longSide, sides[i]) << i;
        EXPECT_EQ(with[i].audioBitsPerSecond, audio[i]) << i;
    }
    const auto without = VDLVideoPlanner::candidates(false);
    ASSERT_EQ(without.size(), 5u);
    for (size_t i = 0; i < without.size(); ++i) {
        EXPECT_EQ(without[i].rung, rungs[i]);
        EXPECT_EQ(without[i].audioBitsPerSecond, 0);
    }
}

struct PlanRow {
    const char* name;
    double seconds;
    bool audio;
    std::optional<VDLVideoPlan> expected; // estimatedBytes -1: not checked
};

TEST(VDLVideoPlannerTest, PlanTableFor1080pSource) {
    // At 720 s, 18,874,368 bytes allow 209,715 bits a second. Sound at 24,000 would leave 185,715,
    // under the last rung's floor of 200,000, so it is dropped. At 755 s the whole rate is
    // 199,993, too low even without sound.
    const PlanRow rows[] = {
        {"10 s: target caps the rate", 10, true, VDLVideoPlan{1280, 720, 2'500'000, 48'000, 3'185'000}},
        {"60 s: rate from the budget", 60, true, VDLVideoPlan{1280, 720, 2'468'582, 48'000, 18'874'365}},
        {"60 s silent: the target", 60, false, VDLVideoPlan{1280, 720, 2'500'000, 0, 18'750'000}},
        {"300 s: rung 3", 300, true, VDLVideoPlan{854, 480, 479'316, 24'000, -1}},
        {"600 s: rung 5", 600, true, VDLVideoPlan{480, 270, 227'658, 24'000, -1}},
        {"720 s: sound dropped", 720, true, VDLVideoPlan{480, 270, 209'715, 0, -1}},
        {"755 s: nothing fits", 755, true, std::nullopt},
        {"755 s silent: nothing fits", 755, false, std::nullopt},
    };
    for (const PlanRow& row : rows) {
        SCOPED_TRACE(row.name);
        const auto plan = VDLVideoPlanner::plan(1920, 1080, row.seconds, row.audio, Budget);
        ASSERT_EQ(plan.has_value(), row.expected.has_value());
        if (!plan)
            continue;
        // For -1 the plan's own estimate is copied in, so that the comparison covers just the
        // other fields; the formula below still checks the estimate.
        VDLVideoPlan expected = *row.expected;
        if (expected.estimatedBytes < 0)
            expected.estimatedBytes = plan->estimatedBytes;
        EXPECT_EQ(*plan, expected);
        EXPECT_EQ(
            plan->estimatedBytes,
            std::int64_t(row.seconds * double(plan->videoBitsPerSecond + plan->audioBitsPerSecond) * 0.125));
    }
}

TEST(VDLVideoPlannerTest, PlanNeverEnlargesAndKeepsPortrait) {
    const auto small = VDLVideoPlanner::plan(640, 480, 10, true, Budget);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 640);
    EXPECT_EQ(small->height, 480);
    const auto portrait = VDLVideoPlanner::plan(1080, 1920, 10, true, Budget);
    ASSERT_TRUE(portrait);
    EXPECT_EQ(portrait->width, 720);
    EXPECT_EQ(portrait->height, 1280);
}

TEST(VDLVideoPlannerTest, ScaledSizeIsEvenAndAtLeast16) {
    struct Row {
        std::int64_t w, h, side, ew, eh;
    };
    // 21 × 15 is not enlarged to 1280: 21 drops to 20 and 15 is raised to the minimum of 16. That
    // minimum can change the shape, as in 1000 × 3 at 480, where a height of 1.44 becomes 16.
    const Row rows[] = {
        {1920, 1080, 1280, 1280, 720}, {1080, 1920, 1280, 720, 1280}, {1366, 768, 854, 854, 480},
        {1281, 721, 960, 960, 540},    {640, 480, 640, 640, 480},     {21, 15, 1280, 20, 16},
        {1000, 3, 480, 480, 16},       {641, 481, 0, 640, 480}, // a long side of 0 leaves the size
    };
    for (const Row& r : rows) {
        const auto [w, h] = VDLVideoPlanner::scaledSize(r.w, r.h, r.side);
        EXPECT_EQ(w, r.ew) << r.w << "x" << r.h << " @" << r.side;
        EXPECT_EQ(h, r.eh) << r.w << "x" << r.h << " @" << r.side;
    }
}

TEST(VDLVideoPlannerTest, DurationText) {
    // Seconds are rounded before they are split, so 3599.5 becomes 3600 and gains an hour field
    // instead of reading 60:00.
    const std::pair<double, const char*> rows[] = {
        {0, "0:00"},
        {75.4, "1:15"},
        {59.5, "1:00"},
        {3599.4, "59:59"},
        {3599.5, "1:00:00"},
        {3725, "1:02:05"},
        {-1, "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
        {std::nan(""), "0:00"},
    };
    for (const auto& [seconds, text] : rows)
        EXPECT_EQ(VDLVideoPlanner::durationText(seconds), QString::fromUtf8(text)) << seconds;
}

TEST(VDLVideoPlannerTest, OutputName) {
    // Only the last suffix is replaced, a name without one gets it added, and a path with no file
    // name falls back to "recording".
    EXPECT_EQ(VDLVideoPlanner::outputName(QUrl::fromLocalFile("/tmp/clip.mov")), "clip.mp4");
    EXPECT_EQ(VDLVideoPlanner::outputName(QUrl::fromLocalFile("/tmp/a.b.m4v")), "a.b.mp4");
    EXPECT_EQ(VDLVideoPlanner::outputName(QUrl::fromLocalFile("/tmp/take 2")), "take 2.mp4");
    EXPECT_EQ(VDLVideoPlanner::outputName(QUrl::fromLocalFile("/")), "recording.mp4");
}

} // namespace
