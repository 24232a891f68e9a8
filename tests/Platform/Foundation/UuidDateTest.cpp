/*
 * Checks identifiers, the replaceable clock and date arithmetic. A ScopedClock makes Date::now()
 * and the background time follow a ManualClock while it lives, so the tests move time by hand and
 * never wait. The identifier tests cover the accepted form, uniqueness over a long run, and a
 * parent and child process after a fork.
 */
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Uuid.h"

#include <gtest/gtest.h>

#include <QSet>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>

TEST(UuidTest, NewUuidsAreCanonicalRandomAndUnique) {
    // Enough of them to draw several blocks of random words.
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString a = plat::new_uuid_string();
        ASSERT_TRUE(plat::is_canonical_uuid(a)) << a.toStdString();
        // The third group starts at index 8 + 1 + 4 + 1 = 14 and the fourth at 19. The variant
        // fixes the top two bits of that digit to 10, which leaves 8, 9, A and B.
        EXPECT_EQ(a[14], u'4') << a.toStdString();                              // version 4: random
        EXPECT_TRUE(QStringLiteral("89AB").contains(a[19])) << a.toStdString(); // RFC 4122 variant
        seen.insert(a);
    }
    EXPECT_EQ(seen.size(), 2000);
}

TEST(UuidTest, AForkedChildMakesIdentifiersOfItsOwn) {
    // A fork copies memory, so words drawn beforehand are in both processes, and a child that went
    // on using them would repeat the parent's next identifier.
    plat::new_uuid_string(); // the parent has a block of random words in hand
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child only writes its answer and leaves through _exit, so it neither runs the
        // remaining tests nor the parent's exit handlers.
        const QByteArray made = plat::new_uuid_string().toLatin1();
        const ssize_t written = ::write(pipe_ends[1], made.constData(), std::size_t(made.size()));
        ::_exit(written == made.size() ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    char buffer[64] = {};
    // The parent has closed its own write end, so if the child dies without writing, this returns
    // 0 instead of waiting forever.
    const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer - 1);
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, 36);
    EXPECT_NE(QString::fromLatin1(buffer, 36), plat::new_uuid_string());
}

TEST(UuidTest, OnlyTheCanonicalFormPasses) {
    struct Row {
        const char* text;
        bool ok;
    } rows[] = {
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true},
        {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", false}, // lower case
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5", false},  // short
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", false},
        {"E621E1F8C36C-495A-93FC-0C247A3E6E5F-", false}, // dash misplaced
        {"../../../../etc/passwd/aaaaaaaaaaaaa", false},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E/.", false},
        {"G621E1F8-C36C-495A-93FC-0C247A3E6E5F", false},
        {"", false},
    };
    // The path row is 36 characters long as well, so its length alone does not rule it out.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(plat::is_canonical_uuid(QString::fromUtf8(r.text)), r.ok);
    }
}

TEST(DateTest, NowFollowsTheInstalledClock) {
    plat::ManualClock clock(1000.0);
    // Declared after the clock and so destroyed before it: the clock must outlive its
    // installation.
    plat::ScopedClock scope(clock);
    EXPECT_EQ(plat::Date::now().seconds_since_1970(), 1000.0);
    clock.advance_seconds(2.5);
    EXPECT_EQ(plat::Date::now().seconds_since_1970(), 1002.5);
    EXPECT_EQ(clock.monotonic(), std::chrono::milliseconds(2500));
    // Advancing moves wall and monotonic time together; setting the wall clock leaves the
    // monotonic time at 2.5 seconds.
    clock.set_wall_seconds(10.0); // a jump back of the wall clock
    EXPECT_EQ(plat::Date::now().seconds_since_1970(), 10.0);
    EXPECT_EQ(clock.monotonic(), std::chrono::milliseconds(2500));
}

// Background threads read a hand-moved clock through what it last reported,
// never through the clock object, which a test destroys when it ends.
TEST(ClockTest, BackgroundTimeFollowsTheInstalledClockWithoutReadingItLater) {
    using namespace std::chrono_literals;
    const plat::Clock::Duration system_before = plat::SystemClock::shared().monotonic();
    {
        auto clock = std::make_unique<plat::ManualClock>();
        // Moved before it is installed, so the first check shows that installing already passes on
        // the current reading.
        clock->advance(5s);
        plat::ScopedClock scoped(*clock);
        EXPECT_EQ(plat::Clock::monotonic_for_background(), plat::Clock::Duration(5s)) << "installed";
        clock->advance(2s);
        EXPECT_EQ(plat::Clock::monotonic_for_background(), plat::Clock::Duration(7s)) << "moved";
    }
    EXPECT_GE(plat::Clock::monotonic_for_background(), system_before)
        << "uninstalled: the system clock again";
}

TEST(DateTest, IntervalComponentsDoNotFoldIntoMonths) {
    // Beyond the 400 days 11045.9 seconds remain: 3 hours, 4 minutes and 5 seconds, with the
    // fraction dropped.
    const auto c = plat::interval_components(400 * 86400.0 + 3 * 3600 + 4 * 60 + 5.9);
    EXPECT_EQ(c.days, 400);
    EXPECT_EQ(c.hours, 3);
    EXPECT_EQ(c.minutes, 4);
    EXPECT_EQ(c.seconds, 5);
    // Division goes toward zero and each part carries the sign: -90 is -1 minute and -30 seconds,
    // not -2 and +30.
    const auto n = plat::interval_components(-90);
    EXPECT_EQ(n.minutes, -1);
    EXPECT_EQ(n.seconds, -30);
}

TEST(DateTest, QDateTimeRoundTrip) {
    // QDateTime keeps milliseconds; a quarter second is exactly 250 of them, so the round trip can
    // be compared for equality.
    const plat::Date d(1'700'000'000.25);
    EXPECT_EQ(plat::Date::from_qdatetime(d.to_qdatetime()), d);
    EXPECT_EQ(d.to_qdatetime().toString(Qt::ISODateWithMs), "2023-11-14T22:13:20.250Z");
}
