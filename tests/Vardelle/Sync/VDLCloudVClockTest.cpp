/*
 * Pins down with literal clocks, maps from a string to a signed counter, how a clock is written as
 * text, decoded, counted up, merged and compared.
 */
#include "Vardelle/Sync/VDLCloudVClock.h"

#include <gtest/gtest.h>

#include <limits>

namespace cloud_vclock_test {

TEST(CloudVClockTest, TextIsSortedAndCompact) {
    EXPECT_EQ(cloud_vclock_text({{"Y", 1}, {"X", 2}}), R"({"X":2,"Y":1})");
    EXPECT_EQ(cloud_vclock_text({}), "{}");
    EXPECT_EQ(cloud_vclock_text({{"a/b", -3}}), R"({"a/b":-3})");
}

// Bytes that are absent, empty, broken or no JSON object decode to an empty clock. Within an
// object only the bad entry is dropped: Z survives beside two counters that are too large.
// Fractions are cut towards zero (2.9 to 2, -2.9 to -2), booleans count as 1 and 0, and the limit
// itself is still accepted.
TEST(CloudVClockTest, DecodingTable) {
    struct Row {
        std::optional<QByteArray> bytes;
        VDLCloudVClock clock;
    } rows[] = {
        {std::nullopt, {}},
        {QByteArray(), {}},
        {"[1,2]", {}},
        {"{bad", {}},
        {R"({"X":2.9,"Y":"text"})", {{"X", 2}}},
        {R"({"X":-2.9,"T":true,"F":false,"N":null})", {{"X", -2}, {"T", 1}, {"F", 0}}},
        {R"({"X":9223372036854775807,"Y":1e300,"Z":3})", {{"Z", 3}}},
        {R"({"X":9007199254740992})", {{"X", cloud_vclock_counter_limit}}},
        {R"({"X":-9007199254740993})", {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(cloud_decode_vclock(row.bytes), row.clock) << row.bytes.value_or("(none)").toStdString();
}

TEST(CloudVClockTest, IncrementAddsOneAndSaturates) {
    EXPECT_EQ(cloud_vclock_increment({}, "X"), (VDLCloudVClock{{"X", 1}}));
    EXPECT_EQ(cloud_vclock_increment({{"X", 4}, {"Y", 1}}, "X"), (VDLCloudVClock{{"X", 5}, {"Y", 1}}));
    EXPECT_EQ(cloud_vclock_increment({{"X", cloud_vclock_counter_limit}}, "X"),
              (VDLCloudVClock{{"X", cloud_vclock_counter_limit}}));
    // A counter that arrived beyond the limit in memory never overflows.
    EXPECT_EQ(cloud_vclock_increment({{"X", std::numeric_limits<std::int64_t>::max()}}, "X").at("X"),
              std::numeric_limits<std::int64_t>::max());
    // The lowest value is first raised to minus the limit, then one is added.
    EXPECT_EQ(cloud_vclock_increment({{"X", std::numeric_limits<std::int64_t>::min()}}, "X").at("X"),
              -cloud_vclock_counter_limit + 1);
}

// A key found only in the second clock is taken over only with a positive counter: W 3 comes in, Z
// 0 and Y -2 do not.
TEST(CloudVClockTest, MergeTakesTheMaximumAndDropsForeignZeros) {
    EXPECT_EQ(cloud_vclock_merge({{"X", 2}, {"Y", 1}}, {{"X", 1}, {"Y", 4}, {"Z", 0}, {"W", 3}}),
              (VDLCloudVClock{{"W", 3}, {"X", 2}, {"Y", 4}}));
    EXPECT_EQ(cloud_vclock_merge({{"X", -1}}, {{"X", -5}, {"Y", -2}}), (VDLCloudVClock{{"X", -1}}));
}

// Equal clocks do not dominate each other, and one counter that is behind is enough to fail: X 1
// against 2 loses despite the extra Y 5.
TEST(CloudVClockTest, Dominates) {
    struct Row {
        VDLCloudVClock a, b;
        bool dominates;
    } rows[] = {
        {{{"X", 2}, {"Y", 1}}, {{"X", 1}}, true},
        {{{"X", 1}}, {{"X", 1}}, false},
        {{}, {{"X", 0}}, true},
        {{{"X", 1}}, {{"Y", 1}}, false},
        {{{"Y", 1}}, {{"X", 1}}, false},
        {{{"X", 1}, {"Y", 5}}, {{"X", 2}}, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(cloud_vclock_dominates(row.a, row.b), row.dominates)
            << cloud_vclock_text(row.a).toStdString() << " over " << cloud_vclock_text(row.b).toStdString();
}

} // namespace cloud_vclock_test
