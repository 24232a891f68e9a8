// The feedback conversation: composing and sending, the entry's state as
// the outbox's delivery updates come in (a table of outcomes), resending
// without videos, retries, the composer's restore, timestamps and the
// stored conversation; and the same roads against a real outbox and
// service, a report that could not be saved among them.

#include "Vardelle/Feedback/VDLFeedbackChatVM.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Net/NetworkPathMonitor.h"

#include "tests/Vardelle/Feedback/FeedbackTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace feedback_test;
using Chat = VDLFeedbackChatVM;
namespace diag = VDLFeedbackDiagnostics;

namespace {

// The bytes are made from the name, so attachments with different names also differ in content.
// `isVideo` is set on its own and is not derived from `mime`; a video has to pass both.
VDLFeedbackAttachment attachment(const QString& name, const QString& mime, bool video = false) {
    VDLFeedbackAttachment a;
    a.name = name;
    a.mime = mime;
    a.data = QByteArray("bytes of ") + name.toUtf8();
    a.isVideo = video;
    return a;
}
VDLFeedbackAttachment image(const QString& name = QStringLiteral("shot.png")) {
    return attachment(name, QStringLiteral("image/png"));
}
VDLFeedbackAttachment video() {
    return attachment(QStringLiteral("clip.mp4"), QStringLiteral("video/mp4"), true);
}

// Reads the conversation back from the defaults without going through the model, so comparing it
// with `model->history()` shows that a change was really saved. A missing or unparsable value
// gives an empty list.
QList<VDLFeedbackEntry> stored_history() {
    const plat::Result<plat::Value> stored =
        plat::json_value(plat::UserDefaults::standard().data(Chat::HistoryKey));
    QList<VDLFeedbackEntry> out;
    if (stored)
        for (const plat::Value& v : stored.value().to_array())
            out << VDLFeedbackEntry::from_value(v).value();
    return out;
}

// Stands in for the outbox: the entry's timestamp is the `id` that ties an update to its message.
// With a null `reason` the key is left out altogether, not sent as an empty string. The tests look
// at the model right after this call without pumping the main queue, so they count on the update
// being handled before `post` returns.
void post_update(double ts, const char* state, const char* reason) {
    plat::ValueMap info;
    info.insert(QStringLiteral("id"), ts);
    info.insert(QStringLiteral("state"), QString::fromUtf8(state));
    if (reason)
        info.insert(QStringLiteral("reason"), QString::fromUtf8(reason));
    plat::NotificationCenter::shared().post(QString::fromLatin1(VDLFeedbackQueueDidUpdate), {}, info);
}

// A model whose outbox takes nothing (a test run): delivery updates are
// posted by the test.
class ChatModelTest : public ::testing::Test {
protected:
    // The order matters: the stored history is removed before the model is made, because a new
    // model loads what is stored, and the test-run flag is set before the queue and model exist.
    void SetUp() override {
        (void)plat::UserDefaults::standard().remove(Chat::HistoryKey);
        diag::set_running_tests_for_testing(true);
        queue = VDLFeedbackQueue::make(std::make_shared<plat::ManualNetworkPathMonitor>());
        model = Chat::make(queue);
    }
    // The model goes first, then the queue it was made with, and the flag is lifted once neither
    // is left to act on it.
    void TearDown() override {
        model.reset();
        queue.reset();
        diag::set_running_tests_for_testing(std::nullopt);
        (void)plat::UserDefaults::standard().remove(Chat::HistoryKey);
    }

    // Replaces the whole draft and the whole pending list, then sends as the composer would. The
    // returned timestamp is the key for `entry()`, `canRetry()`, `isInFlight()` and
    // `post_update()`.
    double send(const QString& text, const QList<VDLFeedbackAttachment>& attachments = {}) {
        model->setDraft(text);
        model->setPending(attachments);
        model->send();
        return model->lastTs();
    }

    std::shared_ptr<VDLFeedbackQueue> queue;
    std::shared_ptr<Chat> model;
};

} // namespace

TEST_F(ChatModelTest, SendingMakesAnEntryAndEmptiesTheComposer) {
    std::map<Chat::Property, int> heard;
    // Counts the notifications of each property over the blank send and the real one. A property
    // that never fired has no element in the map, and `heard[...]` then yields 0, which is what
    // the check on `videoJobs` relies on.
    for (const Chat::Property p : {Chat::Property::history, Chat::Property::pending, Chat::Property::draft,
                                   Chat::Property::attachNotice, Chat::Property::videoJobs})
        model->observe(p, [&heard, p] { ++heard[p]; });
    model->setDraft(QStringLiteral(" \n\t "));
    model->send();
    EXPECT_TRUE(model->history().isEmpty()) << "blanks alone send nothing";
    EXPECT_EQ(model->draft(), QStringLiteral(" \n\t ")) << "and the draft stays";

    const double ts = send(QStringLiteral("  the sidebar flickers\n"), {image()});
    ASSERT_EQ(model->history().size(), 1);
    const VDLFeedbackEntry& entry = model->history().at(0);
    EXPECT_EQ(entry.text, QStringLiteral("the sidebar flickers"));
    EXPECT_EQ(entry.imageCount, 1);
    EXPECT_EQ(entry.ts, ts);
    // Three unset fields are how an entry says it is still on its way; there is no separate state
    // for it.
    EXPECT_FALSE(entry.ok || entry.err || entry.queued) << "sending";
    EXPECT_TRUE(model->draft().isEmpty());
    EXPECT_TRUE(model->pending().isEmpty());
    EXPECT_TRUE(model->isInFlight(ts));
    EXPECT_TRUE(model->canRetry(ts) && model->hasRetryAttachments(ts));
    EXPECT_EQ(stored_history(), model->history());
    // One notification for the one entry added: the blank send before it must not announce a
    // history change.
    EXPECT_EQ(heard[Chat::Property::history], 1);
    EXPECT_EQ(heard[Chat::Property::draft], 3) << "the blank draft, the draft, and emptied";
    EXPECT_EQ(heard[Chat::Property::attachNotice], 1) << "cleared on sending";
    EXPECT_EQ(heard[Chat::Property::videoJobs], 0);

    // Blanks with an attachment: an attachment-only message, restored blank.
    const double only = send(QStringLiteral("  "), {image(QStringLiteral("a.png"))});
    // The placeholder belongs to the entry's text alone. Going back to the composer must not turn
    // it into a draft, or the next send would carry it as if the user had typed it.
    EXPECT_EQ(model->entry(only)->text, QStringLiteral("(attachment only)"));
    model->backToComposer(only);
    EXPECT_EQ(model->draft(), QString());
    ASSERT_EQ(model->pending().size(), 1);
    EXPECT_EQ(model->pending().at(0).name, QStringLiteral("a.png"));
}

TEST_F(ChatModelTest, NothingIsSentWhileAVideoCompresses) {
    // A default job with no compression behind it is enough, since a job in the list is what holds
    // the send back. The draft and the attachment must survive, so that the user can send again
    // later.
    model->setVideoJobs({VDLVideoJob{}});
    model->setDraft(QStringLiteral("look"));
    model->setPending({image()});
    model->send();
    EXPECT_EQ(model->attachNotice(), QStringLiteral("The video is still compressing."));
    EXPECT_TRUE(model->history().isEmpty());
    EXPECT_EQ(model->draft(), QStringLiteral("look"));
    EXPECT_EQ(model->pending().size(), 1);
}

TEST_F(ChatModelTest, TimestampsRiseWithinAMillisecond) {
    // The clock counts in seconds and the timestamps in milliseconds, so 1'765'000'000 becomes
    // 1'765'000'000'000. Timestamps identify messages to the outbox, so two sends at the same
    // instant still need different ones.
    plat::ManualClock clock(1'765'000'000.0);
    plat::ScopedClock scoped(clock);
    const double first = send(QStringLiteral("one"));
    EXPECT_EQ(first, 1'765'000'000'000.0);
    const double second = send(QStringLiteral("two"));
    EXPECT_EQ(second, first + 0.001) << "the clock did not move";
    // Half a microsecond is 0.0005 ms. The clock now reads about ...000.0005, still below the
    // second timestamp of ...000.001, so the third is again the last one plus 0.001, about
    // ...000.002.
    clock.advance_seconds(0.0000005);
    EXPECT_EQ(send(QStringLiteral("three")), second + 0.001) << "not above the last + 0.001";
    clock.advance_seconds(1);
    // A full second puts the clock well past the last timestamp, so its own reading is used. The
    // tolerance below covers the 0.0005 ms left over from the earlier step.
    const double fourth = send(QStringLiteral("four"));
    EXPECT_GT(fourth, second + 0.002);
    EXPECT_NEAR(fourth, 1'765'000'001'000.0, 0.01) << "the clock's time again";
    EXPECT_TRUE(model->canRetry(first) && model->canRetry(second));

    // The stored timestamps read back exactly: updates after a restart find them.
    const auto again = Chat::make(queue);
    EXPECT_EQ(again->history(), model->history());
}

namespace {

// One delivery update and the entry it must lead to. `ok` and `queued` are read together: both
// unset is sending, `queued` true with `ok` unset is waiting in the outbox, and a set `ok` is the
// final result.
struct UpdateRow {
    const char* name;
    bool with_video; // the message has an image and a video; else one image
    const char* state;
    const char* reason; // none when null
    // The entry after the update.
    std::optional<bool> ok;
    std::optional<bool> queued;
    const char* err;
    // Counts the video too: a message with both starts at 2, and drops to 1 when it is sent again
    // without the video.
    int imageCount;
    bool in_flight;
    bool can_retry;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `UpdateRow`. Without it a failing case would print the row as raw bytes.
void PrintTo(const UpdateRow& row, std::ostream* os) {
    *os << row.name;
}

// Has to match the model's wording exactly. It holds a dash outside ASCII, so it is converted with
// `fromUtf8` wherever it is compared.
constexpr const char* VideoNote = "The server did not accept the video — the message was sent without it.";

class ChatUpdateTest : public ChatModelTest, public ::testing::WithParamInterface<UpdateRow> {};

} // namespace

// Sends a message, posts the row's update and compares the settled entry, along with what the
// model still allows for it. The stored copy is compared as well, because an update that changed
// memory alone would be lost on restart.
TEST_P(ChatUpdateTest, SettlesTheEntry) {
    const UpdateRow& row = GetParam();
    const double ts = send(QStringLiteral("hello"),
                           row.with_video ? QList<VDLFeedbackAttachment>{image(), video()} : QList{image()});
    post_update(ts, row.state, row.reason);
    const VDLFeedbackEntry entry = model->entry(ts).value();
    EXPECT_EQ(entry.ok, row.ok);
    EXPECT_EQ(entry.queued, row.queued);
    EXPECT_EQ(entry.err, row.err ? std::optional(QString::fromUtf8(row.err)) : std::nullopt);
    EXPECT_EQ(entry.imageCount, row.imageCount);
    EXPECT_EQ(model->isInFlight(ts), row.in_flight);
    EXPECT_EQ(model->canRetry(ts), row.can_retry);
    EXPECT_EQ(stored_history(), model->history()) << "saved";
}

// A failure with 400, 413 or 415 on a message with a video drops the video and sends again: the
// entry returns to sending with the note, and its count goes from 2 to 1. The status is read from
// the reason text as "HTTP" and exactly three digits: "HTTP 415x" matches, while "HTTP 4130" and
// "http 413" do not. Without a video, or with another status such as 502, the failure stands. An
// unknown state leaves the entry as it was.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ChatUpdateTest,
    ::testing::Values(
        UpdateRow{"Queued", false, "queued", "offline — sent when back online", std::nullopt, true,
                  "offline — sent when back online", 1, true, true},
        UpdateRow{"Delivered", false, "delivered", nullptr, true, false, nullptr, 1, false, false},
        UpdateRow{"RefusedByTheService", false, "failed", "the server rejected the report (HTTP 400)", false,
                  false, "the server rejected the report (HTTP 400)", 1, false, true},
        // A report whose outbox file could not be written fails and can be
        // retried; it is never left waiting for ever.
        UpdateRow{"NotSavedToDisk", false, "failed", "could not be saved to disk", false, false,
                  "could not be saved to disk", 1, false, true},
        UpdateRow{"TooLargeWithoutVideo", false, "failed", "too large (HTTP 413)", false, false,
                  "too large (HTTP 413)", 1, false, true},
        UpdateRow{"TooLargeWithVideo", true, "failed", "too large (HTTP 413)", std::nullopt, std::nullopt,
                  VideoNote, 1, true, true},
        UpdateRow{"BadRequestWithVideo", true, "failed", "bad (HTTP 400)", std::nullopt, std::nullopt,
                  VideoNote, 1, true, true},
        UpdateRow{"UnsupportedTypeWithVideo", true, "failed", "HTTP 415x", std::nullopt, std::nullopt,
                  VideoNote, 1, true, true},
        UpdateRow{"FourDigitStatus", true, "failed", "HTTP 4130", false, false, "HTTP 4130", 2, false, true},
        UpdateRow{"ServerError", true, "failed", "busy (HTTP 502)", false, false, "busy (HTTP 502)", 2, false,
                  true},
        UpdateRow{"LowerCase", true, "failed", "http 413", false, false, "http 413", 2, false, true},
        UpdateRow{"NoReason", true, "failed", nullptr, false, false, nullptr, 2, false, true},
        UpdateRow{"UnknownState", false, "paused", "x", std::nullopt, std::nullopt, nullptr, 1, true, true}),
    [](const ::testing::TestParamInfo<UpdateRow>& info) { return std::string(info.param.name); });

TEST_F(ChatModelTest, RetriesOnlyWhatCanBeSentAgain) {
    const double ts = send(QStringLiteral("text only"));
    // Neither call may touch a message in flight, or the same report could go out twice.
    model->retry(ts);
    model->retryTextOnly(ts);
    EXPECT_FALSE(model->entry(ts)->ok.has_value()) << "in flight: nothing to retry";
    post_update(ts, "queued", "not saved to disk — sending now");
    model->retry(ts);
    EXPECT_EQ(model->entry(ts)->queued, true) << "a waiting report is still in flight";

    // A refused attachment never reaches the outbox; text only gets through.
    const double refused =
        send(QStringLiteral("see file"), {image(), attachment("a.pdf", "application/pdf")});
    // The model turns the message down during `send()`, so the entry has already failed with no
    // update posted. The PDF fails the message as a whole, the acceptable image included.
    const VDLFeedbackEntry failed = model->entry(refused).value();
    EXPECT_EQ(failed.ok, false);
    EXPECT_EQ(failed.err, QStringLiteral("attachment rejected: unsupported type or over 5.2 MB"));
    EXPECT_FALSE(model->isInFlight(refused));
    model->retry(refused);
    EXPECT_EQ(model->entry(refused)->ok, false) << "refused again";
    // `retry` sends the same attachments and meets the same refusal. This one discards them for
    // good: the count drops to 0 and later retries have no attachments left to offer.
    model->retryTextOnly(refused);
    EXPECT_FALSE(model->entry(refused)->ok.has_value());
    EXPECT_EQ(model->entry(refused)->imageCount, 0);
    EXPECT_TRUE(model->isInFlight(refused));
    EXPECT_FALSE(model->hasRetryAttachments(refused));

    // An update for a message no longer in the conversation.
    model->setHistory({});
    // With its entry gone, the update still ends the in-flight state, but there is nothing to
    // settle, so the copy held for a retry stays.
    post_update(refused, "delivered", nullptr);
    EXPECT_FALSE(model->isInFlight(refused));
    EXPECT_TRUE(model->canRetry(refused)) << "kept until its entry is settled";
}

TEST_F(ChatModelTest, BackToComposerAndRemovingAttachments) {
    const double ts = send(QStringLiteral("def"), {image("1.png"), image("2.png"), image("3.png")});
    model->setDraft(QStringLiteral("abc"));
    model->setPending({image("a.png"), image("b.png"), image("c.png"), image("d.png"), image("e.png")});
    // The message's text is added below the existing draft on a new line. Five attachments are
    // pending and three come back, which makes eight; the limit of six leaves room for "1.png"
    // alone, and the other two stay out of the composer.
    model->backToComposer(ts);
    EXPECT_EQ(model->draft(), QStringLiteral("abc\ndef"));
    ASSERT_EQ(model->pending().size(), 6) << "up to six";
    EXPECT_EQ(model->pending().at(5).name, QStringLiteral("1.png"));
    EXPECT_TRUE(model->canRetry(ts)) << "the message stays";

    // Valid indexes here are 0 to 5, so -1 and 6 lie just outside at either end and must change
    // nothing.
    model->removeAttachment(-1);
    model->removeAttachment(6);
    EXPECT_EQ(model->pending().size(), 6);
    model->removeAttachment(0);
    EXPECT_EQ(model->pending().at(0).name, QStringLiteral("b.png"));
}

TEST_F(ChatModelTest, TheLastFiftyEntriesSurviveARestart) {
    QList<VDLFeedbackEntry> sixty;
    for (int i = 0; i < 60; ++i) {
        VDLFeedbackEntry e;
        e.text = QString::number(i);
        // The half makes the timestamps fractional, so a store that rounded them to whole numbers
        // would fail the comparison.
        e.ts = 1000.5 + i;
        e.queued = true;
        e.err = QStringLiteral("offline — sent when back online");
        sixty << e;
    }
    model->setHistory(sixty);
    model->saveHistory();
    EXPECT_EQ(model->history().size(), 60) << "memory keeps all";
    // Entries 10 to 59 are stored, the newest fifty. The oldest one kept therefore has the
    // timestamp 1000.5 + 10 = 1010.5, which the checks after the restart use.
    EXPECT_EQ(stored_history(), sixty.mid(10));

    model.reset();
    model = Chat::make(queue);
    EXPECT_EQ(model->history(), sixty.mid(10));
    // The text and attachments needed for a retry live in the model's memory and are not part of
    // the stored history.
    EXPECT_FALSE(model->canRetry(1010.5)) << "the messages went with the last process";
    post_update(1010.5, "delivered", nullptr);
    EXPECT_EQ(model->entry(1010.5)->ok, true) << "a report that survived in the outbox settles its entry";

    (void)plat::UserDefaults::standard().set(Chat::HistoryKey, QByteArray(R"([{"text":"no ts"}])"));
    // The stored value is valid JSON, but its entry lacks a timestamp and so could never be
    // matched to an update.
    EXPECT_TRUE(Chat::make(queue)->history().isEmpty()) << "an unreadable conversation is dropped";
}

// MARK: against a real outbox and service

namespace {

// Reports arrive in two shapes: a multipart body, where each file part is counted by its
// `filename="`, or JSON with an `images` array. It works on the request alone, so it can run on
// the server's thread as well as in the test.
int attachments_in(const Server::Request& request) {
    if (request.header("Content-Type").startsWith("multipart/"))
        return int(request.body.count("filename=\""));
    return int(plat::json_value(request.body).value().value(QStringLiteral("images")).to_array().size());
}

class ChatDeliveryTest : public FeedbackServiceTest {
protected:
    void SetUp() override {
        FeedbackServiceTest::SetUp();
        // `GTEST_SKIP` in the base class returns from that function alone. Without this check the
        // set-up would carry on with no server behind it.
        if (IsSkipped())
            return;
        (void)plat::UserDefaults::standard().remove(Chat::HistoryKey);
        // The queue is not started here. Each test calls `start()` once it has arranged the
        // server's answers or the outbox folder.
        queue = VDLFeedbackQueue::make(std::make_shared<plat::ManualNetworkPathMonitor>());
        model = Chat::make(queue);
    }
    // The model and queue are released while the server still runs; the base class then stops it
    // and takes back the endpoint and certificate. This also runs after a skipped set-up, where
    // resetting the empty pointers does nothing.
    void TearDown() override {
        model.reset();
        queue.reset();
        (void)plat::UserDefaults::standard().remove(Chat::HistoryKey);
        FeedbackServiceTest::TearDown();
    }
    double send(const QString& text, const QList<VDLFeedbackAttachment>& attachments = {}) {
        model->setDraft(text);
        model->setPending(attachments);
        model->send();
        return model->lastTs();
    }
    // Waits for a final result: sending and queued both leave `ok` unset, and a missing entry does
    // not count as settled.
    bool settled(double ts) {
        return plat::MainQueue::shared().run_until([&] {
            const auto entry = model->entry(ts);
            return entry && entry->ok.has_value();
        });
    }

    std::shared_ptr<VDLFeedbackQueue> queue;
    std::shared_ptr<Chat> model;
};

} // namespace

TEST_F(ChatDeliveryTest, AVideoTheServiceRefusesIsLeftOut) {
    // The answer depends on the count: image and video together get 413, the image alone gets 201.
    // It runs on a thread of the server, so it captures nothing from the test.
    handle_with([](const Server::Request& request) {
        return attachments_in(request) == 2 ? Server::Reply{413, "{}", {}} : Server::Reply{201, "{}", {}};
    });
    queue->start();
    const double ts = send(QStringLiteral("it froze"), {image(), video()});
    // One wait covers both sends, because the refusal puts the entry back to sending instead of
    // marking it failed.
    ASSERT_TRUE(settled(ts));
    const VDLFeedbackEntry entry = model->entry(ts).value();
    EXPECT_EQ(entry.ok, true);
    EXPECT_EQ(entry.err, QString::fromUtf8(VideoNote)) << "the note stays on the delivered message";
    EXPECT_EQ(entry.imageCount, 1);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(attachments_in(requests[0]), 2);
    EXPECT_EQ(attachments_in(requests[1]), 1);
    EXPECT_FALSE(model->canRetry(ts));
}

TEST_F(ChatDeliveryTest, AReportThatCouldNotBeSavedFailsAndCanBeRetried) {
    // The outbox's folder is taken by a file: no report can be written.
    QFile blocker(outbox_path());
    // `SetUp` removed the outbox, so its path is free and opening the file creates it there. This
    // has to happen before the queue starts and wants the folder.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    queue->start();
    const double ts = send(QStringLiteral("lost?"));
    ASSERT_TRUE(settled(ts));
    EXPECT_EQ(model->entry(ts)->ok, false);
    EXPECT_EQ(model->entry(ts)->err, QStringLiteral("could not be saved to disk"));
    EXPECT_FALSE(model->isInFlight(ts));
    EXPECT_TRUE(server->requests().empty()) << "only a saved report is sent";

    // Frees the path again. The queue is not restarted, so it must be able to make its folder when
    // the next report comes.
    ASSERT_TRUE(QFile::remove(outbox_path()));
    set_reply({400, R"({"error":"bad"})", {}});
    // `retry` has to unset the earlier `ok` before it returns; otherwise `settled` could end on
    // the old failure instead of waiting for the new answer.
    model->retry(ts);
    ASSERT_TRUE(settled(ts));
    EXPECT_EQ(model->entry(ts)->ok, false);
    EXPECT_TRUE(model->entry(ts)->err->contains(QStringLiteral("HTTP 400")));

    set_reply({201, "{}", {}});
    model->retry(ts);
    ASSERT_TRUE(settled(ts));
    EXPECT_EQ(model->entry(ts)->ok, true);
    // The 400 and the 201. The attempt that could not be saved never reached the server, and the
    // refused one was not repeated by the queue itself.
    EXPECT_EQ(server->requests().size(), 2u);
    EXPECT_EQ(stored_history(), model->history());
}
