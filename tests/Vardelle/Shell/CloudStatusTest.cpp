// The sync status that the engine writes and the preferences read: every
// change reaches each observer once, with all its values, and an observer
// that is removed hears nothing more, even in the middle of a round.

#include "Vardelle/Shell/VDLCloudStatus.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(CloudStatusTest, EachChangeReachesEveryObserverOnceWithAllItsValues) {
    VDLCloudStatus status;
    std::vector<std::pair<int, std::int64_t>> heard;
    status.observe([&](const VDLCloudStatus& s) { heard.emplace_back(1, s.pending); });
    status.observe([&](const VDLCloudStatus& s) {
        EXPECT_TRUE(s.syncing);
        EXPECT_EQ(s.last_error, QStringLiteral("offline"));
        heard.emplace_back(2, s.pending);
    });
    status.change([](VDLCloudStatus& s) {
        s.syncing = true;
        s.pending = 7;
        s.last_error = QStringLiteral("offline");
    });
    EXPECT_EQ(heard, (std::vector<std::pair<int, std::int64_t>>{{1, 7}, {2, 7}}));
}

TEST(CloudStatusTest, ARemovedObserverHearsNothingMore) {
    VDLCloudStatus status;
    int first = 0, second = 0;
    VDLCloudStatus::ObserverId second_id = 0;
    const VDLCloudStatus::ObserverId first_id = status.observe([&](const VDLCloudStatus&) {
        ++first;
        // The second goes during the round it would have been told in.
        status.remove_observer(second_id);
    });
    second_id = status.observe([&](const VDLCloudStatus&) { ++second; });
    status.change([](VDLCloudStatus& s) { s.pending = 1; });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);

    status.remove_observer(first_id);
    status.change([](VDLCloudStatus& s) { s.pending = 2; });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(status.pending, 2);
}

#ifndef NDEBUG
TEST(CloudStatusDeathTest, AChangeFromAnotherThreadIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([] {
                     VDLCloudStatus status;
                     status.change([](VDLCloudStatus& s) { s.pending = 1; });
                 }).join(),
                 "sync status changes on the main thread");
}
#endif

} // namespace
