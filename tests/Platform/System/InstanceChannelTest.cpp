/*
 * Passes the arguments of a second program start to the running one over a socket file. A test
 * listens on a path in its own temporary directory, sends to that path and runs the main queue
 * until the handler has stored what arrived. The other cases cover what may already lie at the
 * path and which sends must fail.
 */
#include "Platform/System/InstanceChannel.h"

#include "Platform/Dispatch/MainQueue.h"
#include "tests/Support/ResultAssertions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class InstanceChannelTest : public ::testing::Test {
protected:
    QString socket_path() const { return dir.filePath("app.socket"); }

    std::unique_ptr<plat::InstanceChannel> listen() {
        // The handler keeps a pointer to the fixture, so a channel must not outlive its test; the
        // tests hold theirs in local variables.
        auto channel = plat::InstanceChannel::listen(socket_path(), [this](const QStringList& arguments) {
            EXPECT_TRUE(plat::MainQueue::is_main_thread());
            received << arguments;
        });
        EXPECT_TRUE(channel.ok()) << (channel.ok() ? "" : channel.error().description.toStdString());
        return channel.ok() ? std::move(channel.value()) : nullptr;
    }

    QTemporaryDir dir;
    QList<QStringList> received;
};

TEST_F(InstanceChannelTest, ASecondStartHandsOverItsArgumentsWhole) {
    auto channel = listen();
    ASSERT_TRUE(channel);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(socket_path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "only this user may connect";

    // The list mixes a space, two-byte and four-byte UTF-8 characters and an empty last argument,
    // which must arrive as an argument and not be dropped.
    const QStringList links{"larkspan://note?id=5E2A",
                            QString::fromUtf8("larkspan://note?title=Caf\xC3\xA9 \xF0\x9F\x8C\xB1"), ""};
    ASSERT_OK(plat::InstanceChannel::send(socket_path(), links));
    ASSERT_OK(plat::InstanceChannel::send(socket_path(), {})) << "a start without arguments";
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return received.size() == 2; }));
    EXPECT_EQ(received[0], links);
    EXPECT_EQ(received[1], QStringList{});

    channel.reset();
    EXPECT_FALSE(QFileInfo::exists(socket_path())) << "the socket goes with the channel";
}

TEST_F(InstanceChannelTest, ASocketLeftByACrashIsReplacedAnythingElseIsNot) {
    {
        auto first = listen();
        ASSERT_TRUE(first);
        // A copy that crashed leaves its socket file behind: simulate by
        // listening again at the same path while the file is there.
        auto second = plat::InstanceChannel::listen(socket_path(), [](const QStringList&) {});
        EXPECT_OK(second) << "the old socket was replaced";
    }
    QFile file(socket_path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("user data");
    file.close();
    auto refused = plat::InstanceChannel::listen(socket_path(), [](const QStringList&) {});
    EXPECT_FALSE(refused.ok());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "user data") << "a file in the socket's place is never removed";
}

TEST_F(InstanceChannelTest, SendingFailsWithoutAListenerOrWithTooMuch) {
    EXPECT_FALSE(plat::InstanceChannel::send(socket_path(), {"x"}, std::chrono::milliseconds(100)).ok());
    // A Unix socket address on Linux has room for 108 bytes of path, so 200 characters can't fit.
    EXPECT_FALSE(plat::InstanceChannel::send(QString(200, u'x'), {"x"}, std::chrono::milliseconds(0)).ok())
        << "a path longer than a socket address";

    auto channel = listen();
    ASSERT_TRUE(channel);
    // Each 'a' is one byte in UTF-8, so this argument alone already reaches max_message_bytes.
    const QStringList huge{QString(int(plat::InstanceChannel::max_message_bytes), u'a')};
    EXPECT_FALSE(plat::InstanceChannel::send(socket_path(), huge).ok());
    // Runs whatever may be waiting, so that an empty list means nothing was handed over, not
    // merely that it was still queued.
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(received.isEmpty());
}

} // namespace
