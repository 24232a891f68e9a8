// The outbox against a real HTTPS service of the test's own: passes oldest
// first, back-off, the network path, the count of waiting reports, what is
// kept and what is dropped, and a process killed in the middle of a pass.

#include "Vardelle/Feedback/VDLFeedbackQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/ValueMap.h"
#include "Platform/Net/NetworkPathMonitor.h"

#include "tests/Vardelle/Feedback/FeedbackTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <sys/stat.h>

#include <condition_variable>

using namespace feedback_test;
using Kind = VDLFeedbackDelivery::Kind;

namespace {

// Builds the smallest report these tests send, with an empty image list. The stored-file test
// compares the payload on disk with this same map, so a key added here is expected there too.
plat::ValueMap payload(const QString& message) {
    return plat::ValueMap{{QStringLiteral("type"), QStringLiteral("feedback")},
                          {QStringLiteral("message"), message},
                          {QStringLiteral("images"), plat::ValueList{}}};
}

// Parses the request body as JSON and takes its top-level message. The result of the parse is
// unwrapped unchecked, so this is meant for bodies that are JSON.
QString message_of(const Server::Request& request) {
    return plat::json_value(request.body).value().value(QStringLiteral("message")).to_string();
}

class VDLFeedbackQueueTest : public FeedbackServiceTest {
protected:
    void SetUp() override {
        FeedbackServiceTest::SetUp();
        // A skip raised in the base SetUp returns only from that function, so it has to be asked
        // about here. The queue then stays null, which the reset in TearDown tolerates.
        if (IsSkipped())
            return;
        // The test keeps its own reference to the monitor it hands to the queue, so it can switch
        // the path by hand while the queue listens.
        monitor = std::make_shared<plat::ManualNetworkPathMonitor>();
        queue = VDLFeedbackQueue::make(monitor);
    }
    void TearDown() override {
        // The queue goes before the base class tears down, so it is not left holding on while the
        // service behind it is taken away.
        queue.reset();
        FeedbackServiceTest::TearDown();
    }

    // Starts with the network path down, once the outbox has heard so.
    void start_offline() {
        // The path goes down before the start, and the wait is needed because the queue learns of
        // it through the main queue. A report added sooner could still be tried as if online. A
        // failed ASSERT here leaves only this helper, not the calling test.
        monitor->set_satisfied(false);
        queue->start();
        ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return !queue->isOnline(); }));
    }

    // Lists the messages in the order the service recorded their requests, repeats included: a
    // report tried twice appears twice, as r2 does in the oldest-first test.
    QStringList messages_received() {
        QStringList out;
        for (const auto& r : server->requests())
            out << message_of(r);
        return out;
    }

    std::shared_ptr<plat::ManualNetworkPathMonitor> monitor;
    // Null after a skipped set-up or a reset. The killed-process test drops it and later puts a
    // new queue in its place, with a new monitor.
    std::shared_ptr<VDLFeedbackQueue> queue;
};

} // namespace

TEST_F(VDLFeedbackQueueTest, AReportIsWrittenPrivatelySentAndItsFileRemoved) {
    queue->start();
    std::vector<VDLFeedbackDelivery> heard;
    std::vector<int> counts;
    // Registered before the report is added, so that the rise to 1 is heard as well as the fall to
    // 0. The exact list checked below leaves no room for an extra call.
    queue->observe_pending_count([&](int n) { counts.push_back(n); });
    // The return value speaks only of the report being taken in; delivery comes later through the
    // callback and the recorder. The callback writes to a local by reference, so that local has to
    // outlive the outcome.
    EXPECT_EQ(queue->enqueue(
                  payload(QStringLiteral("hello")), [&](const auto& d) { heard.push_back(d); }, 42),
              VDLFeedbackQueue::EnqueueResult::accepted);
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(recorder.outcomes()[0].state, QStringLiteral("delivered"));
    EXPECT_EQ(recorder.outcomes()[0].id, 42);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].kind, Kind::delivered);
    EXPECT_EQ(messages_received(), QStringList{QStringLiteral("hello")});
    // The count follows the outcome by way of the main queue. A count of 0 alone would not do as
    // the condition, since it could be seen before the observer had heard anything.
    ASSERT_TRUE(
        plat::MainQueue::shared().run_until([&] { return queue->pendingCount() == 0 && !counts.empty(); }));
    EXPECT_EQ(counts, (std::vector<int>{1, 0}));
    EXPECT_TRUE(outbox_names().isEmpty());

    struct stat info {};
    // Looks at the outbox folder itself, which stays behind when its last report is gone. The mask
    // drops the file type bits and leaves 0700, access for the owner alone.
    ASSERT_EQ(::stat(QFile::encodeName(outbox_path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(VDLFeedbackQueueTest, FileNamesSortByAgeAndNameTheReport) {
    // The time comes first, padded to fifteen digits: 1772719629123 becomes 001772719629123. The
    // id follows it, then eight hexadecimal digits that the test matches only by their form.
    const QString name = VDLFeedbackQueue::file_name(1'772'719'629'123, 1'772'719'629'000.0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^001772719629123-1772719629000-[0-9A-F]{8}\\.json$"))
                    .match(name)
                    .hasMatch())
        << name.toStdString();
    EXPECT_EQ(VDLFeedbackQueue::id_from_file_name(name), 1'772'719'629'000.0);
    // Compared as text, an unpadded 999 would sort after 1000. The ids 5 and 4 run the other way,
    // which shows that the time decides the order.
    EXPECT_LT(VDLFeedbackQueue::file_name(999, 5), VDLFeedbackQueue::file_name(1000, 4));
    // A message's timestamp: milliseconds with a fraction, read back exactly.
    const double ts = 1'772'719'629'000.0 + 0.001;
    // Near 1.77e12 neighbouring doubles lie about 0.00024 apart, so the added 0.001 is some four
    // steps. The name has to carry enough digits of the fraction to give back the very same
    // double.
    EXPECT_EQ(VDLFeedbackQueue::id_from_file_name(VDLFeedbackQueue::file_name(1, ts)), ts);
    // A name that is not in the report form yields 0 and no error, so callers have to read 0 as no
    // id.
    EXPECT_EQ(VDLFeedbackQueue::id_from_file_name(QStringLiteral("notes.json")), 0);
}

TEST_F(VDLFeedbackQueueTest, StoredFilesArePrivateCompactAndComplete) {
    start_offline();
    // Being offline keeps the file on disk long enough to look at it. The queued outcome awaited
    // next marks the point at which it has been written.
    ASSERT_EQ(queue->enqueue(payload(QStringLiteral("kept")), nullptr, 5),
              VDLFeedbackQueue::EnqueueResult::accepted);
    ASSERT_TRUE(recorder.wait_for(1));
    const QStringList names = outbox_names();
    ASSERT_EQ(names.size(), 1);
    const QString path = QDir(outbox_path()).filePath(names[0]);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const QByteArray contents = plat::FileManager::read_data(path, 1 << 20).value();
    // None of the keys or strings in this payload holds a space, so a space found here could only
    // come from the JSON layout.
    EXPECT_FALSE(contents.contains(' ')) << "compact";
    const plat::Value object = plat::json_value(contents).value();
    EXPECT_EQ(object.value(QStringLiteral("id")), plat::Value(5));
    // Still zero, since a report queued offline has not been tried yet.
    EXPECT_EQ(object.value(QStringLiteral("attempts")), plat::Value(0));
    // The time differs from run to run, so only its type is checked.
    EXPECT_TRUE(object.value(QStringLiteral("enqueuedAt")).is_integer());
    EXPECT_EQ(object.value(QStringLiteral("payload")), plat::Value(payload(QStringLiteral("kept"))));
}

TEST_F(VDLFeedbackQueueTest, PassesGoOldestFirstAndAWaitingReportHoldsBackYoungerOnes) {
    start_offline();
    // Each report is waited for before the next is added. That fixes their order and puts the
    // three queued outcomes at indexes 0 to 2, so the first pass starts at index 3.
    for (int i = 1; i <= 3; ++i) {
        queue->enqueue(payload(QStringLiteral("r%1").arg(i)), nullptr, i);
        ASSERT_TRUE(recorder.wait_for(size_t(i))); // queued, offline
    }
    EXPECT_TRUE(server->requests().empty());
    // Only r2 is refused, with a 503. The pass should deliver r1, stop at r2 and leave r3 unsent,
    // although the service would have taken r3.
    handle_with([](const Server::Request& r) {
        return Server::Reply{message_of(r) == QLatin1String("r2") ? 503 : 201, {}, {}};
    });
    // The manual clock is in place before the path returns, so the retry after the 503 is timed on
    // it. It is declared before the scope that installs it and so outlives that scope.
    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    monitor->set_satisfied(true);
    // Three queued outcomes from before, then r1 delivered and r2 queued again, make five. r3 was
    // not tried and adds none.
    ASSERT_TRUE(recorder.wait_for(5));
    EXPECT_EQ(messages_received(), (QStringList{QStringLiteral("r1"), QStringLiteral("r2")}));
    EXPECT_EQ(recorder.outcomes()[3].state, QStringLiteral("delivered"));
    EXPECT_EQ(recorder.outcomes()[4].state, QStringLiteral("queued"));
    EXPECT_EQ(recorder.outcomes()[4].reason, QStringLiteral("the server is busy (HTTP 503) — will retry"));
    EXPECT_EQ(outbox_names().size(), 2);

    handle_with([](const Server::Request&) { return Server::Reply{201, {}, {}}; });
    // Fifteen seconds is the first back-off step. The retry starts with r2 again and goes on to
    // r3, which brings the outcomes from five to seven.
    clock.advance_seconds(15);
    ASSERT_TRUE(recorder.wait_for(7));
    EXPECT_EQ(messages_received(), (QStringList{QStringLiteral("r1"), QStringLiteral("r2"),
                                                QStringLiteral("r2"), QStringLiteral("r3")}));
    EXPECT_TRUE(outbox_names().isEmpty());
}

TEST_F(VDLFeedbackQueueTest, RetriesBackOffFrom15To300SecondsAndStartAgainAfterADelivery) {
    set_reply({503, {}, {}});
    // Installed before the queue starts, so that every wait in this test is measured on the manual
    // clock and minutes of back-off pass at once.
    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    queue->start();
    std::vector<VDLFeedbackDelivery> heard;
    queue->enqueue(
        payload(QStringLiteral("slow")), [&](const auto& d) { heard.push_back(d); }, 9);
    ASSERT_TRUE(recorder.wait_for(1));
    size_t outcomes = 1;
    // The wait doubles from 15 to 120 seconds, then goes to 300 and not 240, and stays there. The
    // second 300 shows that it grows no further.
    for (const double delay : {15.0, 30.0, 60.0, 120.0, 300.0, 300.0}) {
        EXPECT_TRUE(queue->retry_scheduled());
        // Stops half a second short and lets the main queue run, so that a retry fired too early
        // would show up as an extra request. The other half second then completes the delay.
        clock.advance_seconds(delay - 0.5);
        plat::MainQueue::shared().pump();
        EXPECT_EQ(server->requests().size(), outcomes) << "not before " << delay << " s";
        clock.advance_seconds(0.5);
        ASSERT_TRUE(recorder.wait_for(++outcomes)) << delay;
        // Each try makes one request and one outcome, so the two counts move together: one of each
        // after the first try, seven of each after the loop.
        EXPECT_EQ(server->requests().size(), outcomes);
    }
    ASSERT_EQ(heard.size(), 1u) << "the callback hears the first outcome only";
    EXPECT_EQ(heard[0].kind, Kind::queued);

    set_reply({201, {}, {}});
    // The wait before this try is still the longest one. The delivery it brings sets the next
    // back-off to 15 again, so a later failure does not inherit the long wait.
    clock.advance_seconds(300);
    ASSERT_TRUE(recorder.wait_for(++outcomes));
    EXPECT_EQ(recorder.outcomes().back().state, QStringLiteral("delivered"));
    EXPECT_EQ(queue->next_backoff_seconds(), 15);
}

TEST_F(VDLFeedbackQueueTest, OfflineReportsWaitAndGoWhenThePathReturns) {
    start_offline();
    std::vector<VDLFeedbackDelivery> heard;
    queue->enqueue(
        payload(QStringLiteral("later")), [&](const auto& d) { heard.push_back(d); }, 3);
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(recorder.outcomes()[0].state, QStringLiteral("queued"));
    EXPECT_EQ(recorder.outcomes()[0].reason, VDLFeedbackQueue::offline_reason());
    // The outcome can be heard before the count has caught up, so the count is waited for and not
    // read at once.
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return queue->pendingCount() == 1; }));
    queue->flush(); // offline: does nothing
    monitor->set_satisfied(true);
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.outcomes()[1].state, QStringLiteral("delivered"));
    // A single request in all shows that the flush made while offline sent nothing.
    EXPECT_EQ(server->requests().size(), 1u);
    ASSERT_EQ(heard.size(), 1u);
    // The callback was used up by the queued outcome. The later delivery reaches the recorder but
    // not the callback.
    EXPECT_EQ(heard[0].kind, Kind::queued);
    EXPECT_TRUE(plat::MainQueue::shared().run_until([&] { return queue->pendingCount() == 0; }));
}

// The program lets the outbox follow the network path once its first screen
// is drawn, and the outbox then follows it only while something waits for
// the network: until then it counts as online.
namespace {

// A report as an earlier run left it in the outbox.
void leave_report_from_last_run(const QString& message, double id) {
    ASSERT_TRUE(plat::FileManager::create_directory(outbox_path()).ok());
    // Dated one second back, so that it sorts before a report queued now. The id goes into the
    // name as well as the contents.
    const QString name = VDLFeedbackQueue::file_name(VDLFeedbackDiagnostics::now_milliseconds() - 1000, id);
    // Holds only the id and the payload, without the attempts and enqueuedAt that the queue writes
    // itself. The tests that use it therefore also show that a report is sent without those two.
    ASSERT_TRUE(plat::FileManager::write_data_atomically(
                    QDir(outbox_path()).filePath(name),
                    plat::json_data(plat::ValueMap{{QStringLiteral("id"), id},
                                                   {QStringLiteral("payload"), payload(message)}})
                        .value())
                    .ok());
}

// The condition is never met, so this runs the main queue for the full 200 ms. It gives something
// that must not happen the time to happen before a test checks that it did not.
void pump_a_while() {
    plat::MainQueue::shared().run_until([] { return false; }, std::chrono::milliseconds(200));
}

} // namespace

TEST_F(VDLFeedbackQueueTest, WithNothingToSendThePathIsFollowedFromTheFirstReportOn) {
    // The path is down, yet the queue is expected to count as online below. That can only hold if
    // it has not listened to the monitor.
    monitor->set_satisfied(false);
    // Called before the start, so that the start itself does not begin to follow the path.
    // allow_path_monitor() lifts the hold.
    queue->defer_path_monitor();
    queue->start();
    queue->allow_path_monitor();
    pump_a_while();
    EXPECT_FALSE(queue->followsPath()) << "an empty outbox needs no network";
    EXPECT_TRUE(queue->isOnline());

    // The path comes back before the report is added, because adding it makes the queue follow the
    // path. Had the path stayed down, the report would have been held back as offline.
    monitor->set_satisfied(true);
    queue->enqueue(payload(QStringLiteral("first")), nullptr, 1);
    // Checked straight after enqueue() with no turn of the main queue between, so following has to
    // begin within that call.
    EXPECT_TRUE(queue->followsPath());
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(recorder.outcomes()[0].state, QStringLiteral("delivered"));

    // From then on a report made offline waits for the path to return.
    monitor->set_satisfied(false);
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return !queue->isOnline(); }));
    std::vector<VDLFeedbackDelivery> heard;
    queue->enqueue(
        payload(QStringLiteral("offline")), [&](const auto& d) { heard.push_back(d); }, 2);
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.outcomes()[1].reason, VDLFeedbackQueue::offline_reason());
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].kind, Kind::queued);
    monitor->set_satisfied(true);
    ASSERT_TRUE(recorder.wait_for(3));
    EXPECT_EQ(recorder.outcomes()[2].state, QStringLiteral("delivered"));
    EXPECT_EQ(messages_received(), (QStringList{QStringLiteral("first"), QStringLiteral("offline")}));
}

TEST_F(VDLFeedbackQueueTest, AReportLeftByTheLastRunIsFollowedOnceAllowedAndSentWhenThePathReturns) {
    leave_report_from_last_run(QStringLiteral("crashed last time"), 5);
    // With a 503 the early pass is tried but delivers nothing, so a report is still waiting when
    // the path monitor is allowed.
    set_reply({503, {}, {}});
    monitor->set_satisfied(false);
    queue->defer_path_monitor();
    queue->start();
    // Counted as online before the first screen: the pass tries, and keeps it.
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(recorder.outcomes()[0].state, QStringLiteral("queued"));
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return queue->pendingCount() == 1; }));
    EXPECT_FALSE(queue->followsPath()) << "followed before the first screen";

    queue->allow_path_monitor();
    // Something waits for the network by now, so allowing the monitor starts it at once. In the
    // test with an empty outbox the same call starts nothing.
    EXPECT_TRUE(queue->followsPath());
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return !queue->isOnline(); }));
    // The service turns willing only after the queue has heard that the path is down. What sends
    // the report next is then the return of the path.
    set_reply({201, {}, {}});
    monitor->set_satisfied(true);
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.outcomes()[1].state, QStringLiteral("delivered"));
    EXPECT_EQ(recorder.outcomes()[1].id, 5);
    // One request was answered 503 before the first screen, the other 201 after the path came
    // back.
    EXPECT_EQ(server->requests().size(), 2u);
    EXPECT_TRUE(outbox_names().isEmpty());
}

TEST_F(VDLFeedbackQueueTest, ReportsKeptForWantOfAServiceFollowThePathOnceOneIsSet) {
    (void)plat::UserDefaults::standard().remove(QString::fromLatin1(VDLFeedbackDiagnostics::EndpointKey));
    leave_report_from_last_run(QStringLiteral("kept"), 6);
    // Deferred and then allowed, so the permission is there. What still keeps the queue from
    // following the path is that the report has no service to go to.
    queue->defer_path_monitor();
    queue->start();
    queue->allow_path_monitor();
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(recorder.outcomes()[0].reason, VDLFeedbackQueue::not_configured_reason());
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return queue->pendingCount() == 1; }));
    pump_a_while();
    EXPECT_FALSE(queue->followsPath()) << "a report without a service waits for no network";

    // Nothing is asked of the queue after this: setting the address is enough to start a pass, and
    // the queue follows the path from then on.
    configure_for(*server);
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_TRUE(queue->followsPath());
    EXPECT_EQ(recorder.outcomes()[1].state, QStringLiteral("delivered"));
    EXPECT_EQ(messages_received(), QStringList{QStringLiteral("kept")});
}

TEST_F(VDLFeedbackQueueTest, APassAskedForWhileOneRunsRunsOnceMoreAfterIt) {
    // The service now holds its answers until the gate opens, which keeps the first pass running
    // for as long as the test needs.
    hold_requests();
    start_offline();
    queue->enqueue(payload(QStringLiteral("one")), nullptr, 1);
    ASSERT_TRUE(recorder.wait_for(1));
    monitor->set_satisfied(true);
    ASSERT_TRUE(wait_for_requests(1));
    // While the first request hangs: a new report and two more requests for a pass.
    queue->enqueue(payload(QStringLiteral("two")), nullptr, 2);
    // The file of the first report stays until it is delivered, so two files mean that the second
    // is saved while the first is still in flight.
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return outbox_names().size() == 2; }));
    queue->flush();
    queue->flush();
    plat::MainQueue::shared().pump();
    EXPECT_EQ(server->requests().size(), 1u) << "one request in flight at a time";
    gate.open();
    // Three outcomes: one queued while offline, then one and two delivered. The second report is
    // not announced as queued on the way.
    ASSERT_TRUE(recorder.wait_for(3));
    // The extra 300 ms gives surplus passes time to show. The two flushes and the new report
    // together lead to one further pass, and each message arrives once.
    plat::MainQueue::shared().run_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(messages_received(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
}

TEST_F(VDLFeedbackQueueTest, WithoutAServiceReportsStayAndTheUserIsTold) {
    (void)plat::UserDefaults::standard().remove(QString::fromLatin1(VDLFeedbackDiagnostics::EndpointKey));
    queue->start();
    std::vector<VDLFeedbackDelivery> heard;
    // The result says that no service is set, but the report is not refused. It is written to the
    // outbox and announced as queued.
    EXPECT_EQ(queue->enqueue(
                  payload(QStringLiteral("unsent")), [&](const auto& d) { heard.push_back(d); }, 8),
              VDLFeedbackQueue::EnqueueResult::notConfigured);
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(recorder.outcomes()[0].state, QStringLiteral("queued"));
    EXPECT_EQ(recorder.outcomes()[0].reason,
              QStringLiteral("waits in the outbox on this computer until a feedback address is set"));
    EXPECT_TRUE(queue->waitsForSetup()) << "it is not being sent";
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].kind, Kind::queued);
    EXPECT_EQ(outbox_names().size(), 1) << "the report is kept";

    // A malformed address keeps it too, and schedules no retry.
    (void)plat::UserDefaults::standard().set(QString::fromLatin1(VDLFeedbackDiagnostics::EndpointKey),
                                             server->url(QStringLiteral("/%zz")));
    // %zz is not a valid percent escape. The change of address alone makes the queue look again,
    // which gives the second outcome.
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.outcomes()[1].reason, QStringLiteral("the endpoint is misconfigured"));
    // Waiting cannot mend a malformed address, so no timer is set, unlike after a 503.
    EXPECT_FALSE(queue->retry_scheduled());
    EXPECT_EQ(outbox_names().size(), 1);

    // Setting the endpoint sends it.
    configure_for(*server);
    ASSERT_TRUE(recorder.wait_for(3));
    EXPECT_EQ(recorder.outcomes()[2].state, QStringLiteral("delivered"));
    EXPECT_EQ(messages_received(), QStringList{QStringLiteral("unsent")});
}

// A key put into the keyring later is found at the outbox's next look,
// without a new message, address or network change.
TEST_F(VDLFeedbackQueueTest, AReportWaitingForTheKeyGoesOnceTheKeyringHasIt) {
    ASSERT_TRUE(plat::Keyring::shared().remove(QString::fromLatin1(VDLFeedbackDiagnostics::IngestKeyName)));
    // Lets the wait until the next look for the key pass in one step.
    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    queue->start();
    queue->enqueue(payload(QStringLiteral("keyless")), nullptr, 4);
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(recorder.outcomes()[0].state, QStringLiteral("queued"));
    EXPECT_EQ(recorder.outcomes()[0].reason, VDLFeedbackQueue::missing_key_reason());
    EXPECT_TRUE(queue->waitsForSetup());
    // Without the key no request goes out at all; the report is held back before the service is
    // reached.
    EXPECT_TRUE(server->requests().empty());

    ASSERT_TRUE(
        plat::Keyring::shared().write(QString::fromLatin1(VDLFeedbackDiagnostics::IngestKeyName), TestKey));
    // Moves on by exactly the interval between looks. Nothing else here prompts the queue, so the
    // delivery comes from that timed check.
    clock.advance_seconds(VDLFeedbackQueue::SetupCheckSeconds);
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.outcomes()[1].state, QStringLiteral("delivered"));
    EXPECT_EQ(messages_received(), QStringList{QStringLiteral("keyless")});
    EXPECT_FALSE(queue->waitsForSetup());
}

TEST_F(VDLFeedbackQueueTest, NothingIsAcceptedUnderTests) {
    VDLFeedbackDiagnostics::set_running_tests_for_testing(true);
    std::vector<VDLFeedbackDelivery> heard;
    // With the flag set the report is turned away on the spot: no file, no recorded outcome and no
    // call of the callback. The short run of the main queue below leaves time for any of these to
    // appear.
    EXPECT_EQ(queue->enqueue(
                  payload(QStringLiteral("x")), [&](const auto& d) { heard.push_back(d); }, 1),
              VDLFeedbackQueue::EnqueueResult::skippedUnderTests);
    plat::MainQueue::shared().run_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(outbox_names().isEmpty());
    EXPECT_TRUE(recorder.outcomes().empty());
    EXPECT_TRUE(heard.empty());
}

TEST_F(VDLFeedbackQueueTest, UnusableFilesAreRemovedAndAnnouncedOthersIgnored) {
    ASSERT_TRUE(plat::FileManager::create_directory(outbox_path()).ok());
    // An ASSERT in here returns only from the lambda. The test itself would go on and fail later
    // for want of outcomes.
    const auto put = [](const QString& name, const QByteArray& contents) {
        ASSERT_TRUE(
            plat::FileManager::write_data_atomically(QDir(outbox_path()).filePath(name), contents).ok());
    };
    // The three reports are dated one millisecond apart, so they are handled as 11, 12 and 13, and
    // the outcomes can be checked by index.
    const std::int64_t now = VDLFeedbackDiagnostics::now_milliseconds();
    // These contents do not parse, so the id 11 in the announcement can only come from the file
    // name.
    put(VDLFeedbackQueue::file_name(now - 3, 11), "{broken");
    // This one is valid JSON, but its image data is not Base64 and its type is not that of an
    // image. It fails when the report is built, not when it is read.
    put(VDLFeedbackQueue::file_name(now - 2, 12),
        "{\"id\":12,\"payload\":{\"images\":[{\"mime\":\"video/mp4\",\"dataB64\":\"***\"}]}}");
    put(VDLFeedbackQueue::file_name(now - 1, 13),
        plat::json_data(plat::ValueMap{{QStringLiteral("id"), 13},
                                       {QStringLiteral("payload"), payload(QStringLiteral("fine"))}})
            .value());
    put(QStringLiteral("notes.txt"), "not a report");
    queue->start();
    ASSERT_TRUE(recorder.wait_for(3));
    EXPECT_EQ(recorder.outcomes()[0].id, 11);
    EXPECT_EQ(recorder.outcomes()[0].state, QStringLiteral("failed"));
    EXPECT_EQ(recorder.outcomes()[0].reason,
              QStringLiteral("the report could not be read or built — it was removed"));
    EXPECT_EQ(recorder.outcomes()[1].id, 12);
    EXPECT_EQ(recorder.outcomes()[1].state, QStringLiteral("failed"));
    EXPECT_EQ(recorder.outcomes()[2].id, 13);
    // An unusable file is removed and the pass goes on, so it does not hold back younger reports
    // as a 503 does.
    EXPECT_EQ(recorder.outcomes()[2].state, QStringLiteral("delivered"))
        << recorder.outcomes()[2].reason.toStdString();
    EXPECT_EQ(outbox_names(), QStringList{QStringLiteral("notes.txt")});
    EXPECT_TRUE(plat::MainQueue::shared().run_until([&] { return queue->pendingCount() == 0; }))
        << "other files are not counted";
}

TEST_F(VDLFeedbackQueueTest, AReportThatCouldNotBeSavedIsAnnouncedAsFailed) {
    // A file where the outbox folder should be: nothing can be written.
    ASSERT_TRUE(plat::FileManager::write_data_atomically(outbox_path(), "in the way").ok());
    queue->start();
    std::vector<VDLFeedbackDelivery> heard;
    // Accepted even though nothing can be written: the failure to save is known only later and
    // comes through the callback and the recorder.
    EXPECT_EQ(queue->enqueue(
                  payload(QStringLiteral("lost?")), [&](const auto& d) { heard.push_back(d); }, 4),
              VDLFeedbackQueue::EnqueueResult::accepted);
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(recorder.outcomes()[0].state, QStringLiteral("failed"));
    EXPECT_EQ(recorder.outcomes()[0].reason, QStringLiteral("could not be saved to disk"));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].kind, Kind::failedPermanent);
    (void)plat::FileManager::remove_item(outbox_path());
}

TEST_F(VDLFeedbackQueueTest, TheOutboxIsCappedByAgeCountAndSizeAndSaysWhatItDrops) {
    // Thirty days, two files and one mebibyte. The four small files stay far below the size limit,
    // so only age and count drop anything here.
    queue->set_limits_for_testing(
        {.max_age_ms = 1000LL * 3600 * 24 * 30, .max_files = 2, .max_bytes = 1 << 20});
    ASSERT_TRUE(plat::FileManager::create_directory(outbox_path()).ok());
    const std::int64_t now = VDLFeedbackDiagnostics::now_milliseconds();
    // The id doubles as the message, so the list of received messages shows directly which reports
    // survived.
    const auto put = [](std::int64_t at, double id) {
        const QByteArray json =
            plat::json_data(plat::ValueMap{{QStringLiteral("id"), id},
                                           {QStringLiteral("payload"), payload(QString::number(id))}})
                .value();
        ASSERT_TRUE(plat::FileManager::write_data_atomically(
                        QDir(outbox_path()).filePath(VDLFeedbackQueue::file_name(at, id)), json)
                        .ok());
    };
    put(now - 31LL * 24 * 3600 * 1000, 1); // too old
    put(now - 3000, 2);                    // the oldest of three: over the count
    put(now - 2000, 3);
    put(now - 1000, 4);
    // The outbox is whole before the queue starts: a pass that lists it
    // while the files were still being written would see fewer than three.
    start_offline();
    monitor->set_satisfied(true);
    // Report 1 goes for its age. Of the three left, report 2 goes to get down to two files. Two
    // drops and two deliveries make four outcomes, the drops announced first.
    ASSERT_TRUE(recorder.wait_for(4));
    EXPECT_EQ(recorder.outcomes()[0].id, 1);
    EXPECT_EQ(recorder.outcomes()[0].state, QStringLiteral("failed"));
    EXPECT_EQ(recorder.outcomes()[0].reason,
              QStringLiteral("not delivered within 30 days — removed from the outbox"));
    EXPECT_EQ(recorder.outcomes()[1].id, 2);
    EXPECT_EQ(recorder.outcomes()[1].reason,
              QStringLiteral("the outbox is full — the oldest reports were removed"));
    EXPECT_EQ(messages_received(), (QStringList{QStringLiteral("3"), QStringLiteral("4")}));
}

// MARK: a process killed in the middle of a pass

// Runs only as the child of the test below: a pass that the parent kills
// while the service holds the request.
TEST(VDLFeedbackQueueChild, RunsAPassUntilKilled) {
    // An ordinary run of the whole suite reaches this test too and must pass it by, or it would
    // sit here for a minute and then fail.
    if (!qEnvironmentVariableIsSet(ChildVariable))
        GTEST_SKIP() << "started by KilledMidPassReportIsSentAgainNeverLost";
    // Settings made in the parent's memory do not reach a new process, so the certificate to trust
    // comes through a file named in the environment.
    QFile pem(qEnvironmentVariable("LARKSPAN_FEEDBACK_TEST_ROOTS"));
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    VDLFeedbackDiagnostics::set_trusted_roots_for_testing(pem.readAll());
    VDLFeedbackDiagnostics::set_running_tests_for_testing(false);
    const auto queue = VDLFeedbackQueue::make(std::make_shared<plat::ManualNetworkPathMonitor>());
    queue->start();
    // Keeps the pass running until the kill arrives. The minute is only a bound, so that a child
    // whose parent failed does not stay for ever.
    plat::MainQueue::shared().run_until([] { return false; }, std::chrono::seconds(60));
    ADD_FAILURE() << "the parent did not end this process";
}

TEST_F(VDLFeedbackQueueTest, KilledMidPassReportIsSentAgainNeverLost) {
    hold_requests();
    // One report waiting from an earlier launch.
    start_offline();
    queue->enqueue(payload(QStringLiteral("precious")), nullptr, 77);
    ASSERT_TRUE(recorder.wait_for(1));
    // The queue goes but its file stays. From here on only the child works on the outbox.
    queue.reset();
    ASSERT_EQ(outbox_names().size(), 1);

    QTemporaryFile roots;
    ASSERT_TRUE(roots.open());
    roots.write(server->certificate_pem());
    // Flushed because the child opens the file by name and has to find all of it. The temporary
    // file object stays alive until the end of the test, as its destructor removes the file.
    roots.flush();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("LARKSPAN_FEEDBACK_TEST_ROOTS"), roots.fileName());
    child.setProcessEnvironment(environment);
    // Starts this same test program again, with a filter that leaves only the child test.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=VDLFeedbackQueueChild.RunsAPassUntilKilled")});
    ASSERT_TRUE(child.waitForStarted());
    // The result is kept and checked only after the child is killed and the gate is open. An
    // ASSERT here would leave the test with both still pending.
    const bool arrived = plat::MainQueue::shared().run_until([&] { return server->requests().size() >= 1; },
                                                             std::chrono::seconds(60));
    child.kill(); // SIGKILL, while the service holds the request
    child.waitForFinished();
    gate.open();
    ASSERT_TRUE(arrived) << child.readAllStandardOutput().toStdString()
                         << child.readAllStandardError().toStdString();
    // Ended by a signal and not by itself, so the child had no chance to tidy up the outbox.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    ASSERT_EQ(outbox_names().size(), 1) << "the report outlives the killed process";

    // The next launch sends it again under the same key, and it leaves the outbox.
    monitor = std::make_shared<plat::ManualNetworkPathMonitor>();
    queue = VDLFeedbackQueue::make(monitor);
    queue->start();
    // The first outcome is the queued one from before the child was started. What the child
    // announced stayed in its own process, so this delivery is the second.
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.outcomes()[1].state, QStringLiteral("delivered"));
    EXPECT_EQ(recorder.outcomes()[1].id, 77);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, requests[1].body);
    EXPECT_FALSE(requests[0].header("Idempotency-Key").isEmpty());
    EXPECT_EQ(requests[0].header("Idempotency-Key"), requests[1].header("Idempotency-Key"))
        << "the service can tell the second copy from a new report";
    EXPECT_TRUE(outbox_names().isEmpty());
}
