// Check for Updates…: where the item goes in the application menu, and the
// check it runs against a feed on a loopback HTTPS server, signed with a key
// made here: only a feed that the configured key verifies is believed, only
// over https, read no further than a feed's size and within a deadline.
#include "Vardelle/App/QVRUpdater.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Workspace.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "tests/Support/LoopbackHttpServer.h"
#include "tests/Support/LoopbackHttpsServer.h"
#include "tests/Support/ResultAssertions.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using net_test::LoopbackHttpServer;
using net_test::LoopbackHttpsServer;

// An Ed25519 key pair made for the test.
class SigningKey {
public:
    // Key generation allocates the key into the raw pointer, and the member takes ownership only
    // when every step succeeded; otherwise it stays null.
    SigningKey() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY* made = nullptr;
        if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &made) == 1)
            m_key.reset(made);
    }
    // An Ed25519 public key is 32 raw bytes. The settings take it as base64 of those bytes,
    // without any PEM or DER wrapping.
    QString public_base64() const {
        QByteArray raw(32, '\0');
        size_t length = 32;
        EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
        return QString::fromLatin1(raw.left(qsizetype(length)).toBase64());
    }
    QByteArray sign(const QByteArray& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        QByteArray signature(64, '\0');
        size_t length = 64;
        // Ed25519 hashes the message inside the algorithm, so the digest argument must be null and
        // the whole message goes to one EVP_DigestSign call; it can't be fed in pieces. The
        // signature is 64 bytes.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get());
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()));
        return signature.left(qsizetype(length));
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key{nullptr, &EVP_PKEY_free};
};

QByteArray feed(const SigningKey& key, const QString& version, const QString& notes, const QString& download,
                bool tamper = false) {
    // The signature covers these exact bytes. They travel as base64 inside the outer object, so a
    // reader can verify them as received, without having to write the same JSON again byte for
    // byte.
    const QByteArray payload =
        QJsonDocument(QJsonObject{{"version", version}, {"notes", notes}, {"download_url", download}})
            .toJson(QJsonDocument::Compact);
    const QByteArray signature = key.sign(payload);
    QByteArray shown = payload;
    // Changes the payload after it was signed, leaving valid JSON with a signature that no longer
    // fits. This works only when the download address contains example.org; with another address
    // the feed would stay genuine.
    if (tamper)
        shown.replace("example.org", "example.net");
    return QJsonDocument(QJsonObject{{"payload", QString::fromLatin1(shown.toBase64())},
                                     {"signature", QString::fromLatin1(signature.toBase64())}})
        .toJson(QJsonDocument::Compact);
}

// An application menu as the program builds it, under a main menu.
std::shared_ptr<plat::Menu> main_menu_with(const QStringList& actions) {
    // Each item uses its action name as its title too, so a list of titles also shows which
    // actions stand where. The application menu hangs as a submenu under the first item of the
    // main menu, which is where the tests look for it.
    auto app = std::make_shared<plat::Menu>(QStringLiteral("Larkspan"));
    for (const QString& action : actions)
        app->addItem(std::make_shared<plat::MenuItem>(action, action, QString()));
    auto holder = std::make_shared<plat::MenuItem>(QStringLiteral("Larkspan"), QString(), QString());
    holder->setSubmenu(app);
    auto main = std::make_shared<plat::Menu>();
    main->addItem(holder);
    return main;
}

QStringList titles(const plat::Menu& menu) {
    QStringList list;
    for (const auto& item : menu.items())
        list << item->title();
    return list;
}

TEST(UpdaterMenuTest, TheItemGoesRightAfterAboutOnceOrAtTheTopWithoutIt) {
    const QString check = QStringLiteral("Check for Updates\u2026");
    {
        const auto updater = QVRUpdater::make();
        const auto menu = main_menu_with({"orderFrontStandardAboutPanel:", "preference_out:", "terminate:"});
        updater->install_check_item(menu);
        // The second call must find the item already in place; a duplicate would show up in the
        // list of titles below.
        updater->install_check_item(menu);
        const auto app = menu->itemAtIndex(0)->submenu();
        EXPECT_EQ(titles(*app),
                  (QStringList{"orderFrontStandardAboutPanel:", check, "preference_out:", "terminate:"}));
        EXPECT_EQ(app->itemAtIndex(1)->keyEquivalent(), QString());
        EXPECT_EQ(app->itemAtIndex(1)->target(), updater.get());
    }
    {
        const auto updater = QVRUpdater::make();
        // A missing menu is accepted and leaves no item behind, and the same updater can still
        // install its item once a menu exists.
        updater->install_check_item(nullptr);
        EXPECT_FALSE(updater->check_item()) << "no menu yet";
        const auto menu = main_menu_with({"preference_out:", "terminate:"});
        updater->install_check_item(menu);
        EXPECT_EQ(titles(*menu->itemAtIndex(0)->submenu()),
                  (QStringList{check, "preference_out:", "terminate:"}));
    }
}

// Runs whole update checks without windows or outside network. The loopback server supplies the
// feed, the alert handler records each alert and presses the button held in `answer`, and the
// workspace handler records addresses instead of opening them. A test normally calls configure,
// then choose, and reads the first entry of `shown`.
class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // The variable must be set before the reload, so that the defaults are read from the empty
        // temporary home and not from the settings of whoever runs the tests.
        qputenv("LARKSPAN_HOME", home.path().toUtf8());
        plat::UserDefaults::standard().reload();
        QVRConfig::shared().app_short_version = QStringLiteral("1.4.2");
        plat::Alert::setModalHandler([this](const plat::Alert& alert) {
            QStringList buttons;
            for (const auto& button : alert.buttons())
                buttons << button->title();
            shown.push_back({alert.messageText(), alert.informativeText(), buttons});
            return answer;
        });
        plat::Workspace::setHandler([this](const QString& verb, const QList<QUrl>& urls) {
            opened << verb + u' ' + urls.value(0).toString();
            return true;
        });
        updater = QVRUpdater::make();
        // Lets the client accept the certificate of the loopback server; without it the https
        // connection would fail before any feed could be judged.
        updater->set_trusted_roots_for_testing(server.certificate_pem());
        updater->install_check_item(main_menu_with({"orderFrontStandardAboutPanel:"}));
    }
    void TearDown() override {
        // Ends the loop of a trickling answer, which otherwise runs until its client goes away.
        // The handlers below capture this fixture, so they are removed before it is destroyed.
        stopping = true;
        plat::Alert::setModalHandler({});
        plat::Workspace::setHandler({});
        qunsetenv("LARKSPAN_HOME");
        plat::UserDefaults::standard().reload();
    }
    void configure(const QString& path, const QByteArray& body, const QString& key) {
        {
            // The server looks bodies up while the test goes on, so both sides take this lock.
            std::lock_guard lock(bodies_mutex);
            bodies[path.toUtf8()] = body;
        }
        // A failed ASSERT in a helper leaves only the helper, not the test that called it.
        ASSERT_OK(plat::UserDefaults::standard().set(QVRUpdateSettings::feed_url, server.url(path)));
        ASSERT_OK(plat::UserDefaults::standard().set(QVRUpdateSettings::public_key, key));
    }
    // Chooses the menu item and waits until its alert was answered.
    void choose() {
        bool finished = false;
        // Forgets the alerts of earlier checks, so that the first entry belongs to this one.
        shown.clear();
        updater->check_for_updates([&] { finished = true; });
        // The wait keeps the main queue running, which the check needs to deliver its result; the
        // limit turns a check that never reports back into a failure instead of a hang.
        ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return finished; }, std::chrono::seconds(30)));
        ASSERT_EQ(shown.size(), 1u);
    }
    std::vector<std::string> arrivals() {
        std::vector<std::string> paths;
        for (const auto& request : server.requests())
            paths.push_back(request.path.toStdString());
        return paths;
    }
    // Paths the server answers with a body written by `write`, announcing
    // `length` bytes.
    void stream(const QByteArray& path, qint64 length,
                std::function<void(const LoopbackHttpsServer::Send&)> write) {
        // Other paths get nullopt and fall through to the ordinary handler, so one test can use a
        // stream and a configured feed side by side. The lambda holds copies of its arguments
        // because requests arrive after this method has returned.
        server.set_stream_handler([path, length, write](const LoopbackHttpsServer::Request& request)
                                      -> std::optional<LoopbackHttpsServer::Stream> {
            if (request.path != path)
                return std::nullopt;
            return LoopbackHttpsServer::Stream{200, length, write};
        });
    }
    // A server that sends one byte every 100 ms and never finishes. Each
    // answer it begins counts in `trickling` and wakes the main queue.
    void trickle(const QByteArray& path) {
        // The announced length is 1,048,576 bytes. At ten bytes a second that would take more than
        // a day, so within a test the answer stays incomplete.
        stream(path, 1 << 20, [this](const LoopbackHttpsServer::Send& send) {
            ++trickling;
            // The empty block makes a waiting run_until look at its condition again; raising the
            // counter alone wouldn't wake it.
            plat::MainQueue::shared().async([] {});
            // Sending fails once the client has closed the connection, which ends the loop for a
            // check that was given up.
            while (!stopping && send("x"))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
    }

    struct Shown {
        QString message, informative;
        QStringList buttons;
    };
    QTemporaryDir home;
    std::mutex bodies_mutex;
    std::map<QByteArray, QByteArray> bodies;
    std::atomic<bool> stopping{false};
    std::atomic<int> trickling{0};
    // Declared after the mutex, the bodies and the counters that its handlers use: members are
    // destroyed in reverse order, so the server goes first.
    LoopbackHttpsServer server{[this](const LoopbackHttpsServer::Request& request) {
        if (request.path.startsWith("/status/"))
            return LoopbackHttpsServer::Reply{request.path.mid(8).toInt(), "boom", {}};
        std::lock_guard lock(bodies_mutex);
        const auto found = bodies.find(request.path);
        return found == bodies.end() ? LoopbackHttpsServer::Reply{404, "none", {}}
                                     : LoopbackHttpsServer::Reply{200, found->second, {}};
    }};
    SigningKey key;
    std::shared_ptr<QVRUpdater> updater;
    std::vector<Shown> shown;
    QStringList opened;
    int answer = plat::ModalResponse::FirstButton;
};

TEST_F(UpdateCheckTest, WithoutAFeedItSaysUpdatesComeFromThePackageManager) {
    choose();
    EXPECT_EQ(shown[0].message, "Updates come from your package manager");
    EXPECT_TRUE(arrivals().empty()) << "no address is built in";
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdateCheckTest, ASignedNewerVersionOffersItsDownloadPage) {
    // Against the installed 1.4.2 the second number decides, 10 over 4. Compared as text, 1.10.0
    // would sort before 1.4.2 and no update would be offered.
    configure("/feed.json", feed(key, "1.10.0", "Faster search.", "https://example.org/larkspan/1.10"),
              key.public_base64());
    // Through the item, as the menu sends it.
    updater->check_item()->target()->tryToPerform(updater->check_item()->action(),
                                                  updater->check_item().get());
    // The menu action takes no completion callback, so the recorded alert is the sign that the
    // check got through.
    ASSERT_TRUE(
        plat::MainQueue::shared().run_until([&] { return !shown.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(arrivals(), std::vector<std::string>{"/feed.json"});
    EXPECT_EQ(shown[0].message, "Larkspan 1.10.0 is available");
    EXPECT_EQ(shown[0].informative, "You have 1.4.2.\n\nFaster search.");
    EXPECT_EQ(shown[0].buttons, (QStringList{"Download\u2026", "Later"}));
    EXPECT_EQ(opened, QStringList{"open https://example.org/larkspan/1.10"});

    answer = plat::ModalResponse::SecondButton;
    opened.clear();
    choose();
    EXPECT_TRUE(opened.isEmpty()) << "Later opens nothing";
}

TEST_F(UpdateCheckTest, OnlyAFeedThatTheConfiguredKeyVerifiesIsBelieved) {
    const SigningKey other;
    // The refused feeds that can be read announce 9.0, far above the installed 1.4.2. If one of
    // them were believed, the alert would offer that version instead of the expected message.
    struct Row {
        const char* name;
        QByteArray body;
        QString key;
        QString message;
    } rows[] = {
        {"payload changed after signing", feed(key, "9.0", "", "https://example.org/x", true),
         key.public_base64(), "Larkspan couldn't check for updates"},
        {"signed by another key", feed(other, "9.0", "", "https://example.org/x"), key.public_base64(),
         "Larkspan couldn't check for updates"},
        {"no key in the settings", feed(key, "9.0", "", "https://example.org/x"), QString(),
         "Larkspan couldn't check for updates"},
        {"not a feed", "<html>", key.public_base64(), "Larkspan couldn't check for updates"},
        {"a download page over plain http", feed(key, "9.0", "", "http://example.org/x"), key.public_base64(),
         "Larkspan couldn't check for updates"},
        {"the same version", feed(key, "1.4.2", "", "https://example.org/x"), key.public_base64(),
         "Larkspan is up to date"},
        {"an older version", feed(key, "1.4", "", "https://example.org/x"), key.public_base64(),
         "Larkspan is up to date"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets its own path, /feed1 to /feed7, so a row can't be answered with the body
        // of the row before it.
        configure("/feed" + QString::number(++n), row.body, row.key);
        choose();
        EXPECT_EQ(shown[0].message, row.message) << shown[0].informative.toStdString();
        EXPECT_TRUE(opened.isEmpty());
    }
    // Called for the key it stores; the address it sets is replaced on the next line by one that
    // the server answers with an error status.
    configure("/missing", {}, key.public_base64());
    ASSERT_OK(plat::UserDefaults::standard().set(QVRUpdateSettings::feed_url, server.url("/status/404")));
    choose();
    EXPECT_EQ(shown[0].informative, "The update server answered with status 404.");
}

// The feed comes over https only: an http address is refused before
// anything is fetched, and so is a redirect from https to http.
TEST_F(UpdateCheckTest, AFeedIsReadOnlyOverHttps) {
    LoopbackHttpServer plain;
    // A genuine feed with a newer version lies at both addresses, so the refusals below can only
    // be due to the scheme.
    const QByteArray good = feed(key, "9.0", "", "https://example.org/x");
    plain.set_body("/feed.json", good);
    configure("/feed.json", good, key.public_base64());
    ASSERT_OK(plat::UserDefaults::standard().set(QVRUpdateSettings::feed_url, plain.url("/feed.json")));
    choose();
    EXPECT_EQ(shown[0].message, "Larkspan couldn't check for updates");
    EXPECT_EQ(shown[0].informative, "The update address in the settings must begin with https://.");

    const QByteArray moved = "Location: " + plain.url("/feed.json").toUtf8() + "\r\n";
    // Replaces the fixture's handler, so every path now redirects. The header text is captured by
    // value, since the server keeps the lambda.
    server.set_handler([moved](const LoopbackHttpsServer::Request&) {
        return LoopbackHttpsServer::Reply{302, {}, moved};
    });
    ASSERT_OK(plat::UserDefaults::standard().set(QVRUpdateSettings::feed_url, server.url("/moved")));
    choose();
    EXPECT_EQ(shown[0].message, "Larkspan couldn't check for updates");
    EXPECT_EQ(shown[0].informative, "The update server sent the check to an address that is not https.");
    // Covers both checks: neither the direct http address nor the redirect led to a request on the
    // plain server.
    EXPECT_TRUE(plain.arrivals().empty()) << "nothing was fetched over http";
}

// A server that trickles its answer never lets the check end on its own:
// the check has a deadline for the whole of it, says so when it passes,
// and choosing the item again meanwhile starts a new check in its place.
TEST_F(UpdateCheckTest, ACheckEndsAtItsDeadlineAndANewOneReplacesAStuckOne) {
    trickle("/slow");
    configure("/slow", {}, key.public_base64());
    // The server sends a byte every 100 ms, so a timeout for silence would not fire. Only a limit
    // on the whole check can end it after 1.5 seconds.
    updater->set_check_seconds_for_testing(1.5);
    choose();
    EXPECT_EQ(shown[0].message, "Larkspan couldn't check for updates");
    EXPECT_EQ(shown[0].informative, "The update server did not answer within 1.5 seconds.");

    // Back to the normal limit, so that the next slow check is still running when it is replaced
    // and doesn't end by itself.
    updater->set_check_seconds_for_testing(QVRUpdater::check_seconds);
    bool stuck_finished = false;
    shown.clear();
    updater->check_for_updates([&] { stuck_finished = true; });
    // The first slow check already raised the counter to 1; at 2 the second one has reached the
    // server and is truly stuck.
    ASSERT_TRUE(
        plat::MainQueue::shared().run_until([&] { return trickling == 2; }, std::chrono::seconds(10)));
    configure("/feed.json", feed(key, "1.10.0", "", "https://example.org/x"), key.public_base64());
    choose();
    EXPECT_EQ(shown[0].message, "Larkspan 1.10.0 is available") << "the new check answered";
    // A replaced check still calls its completion, so callers waiting on it are released even
    // though no alert is shown for it.
    EXPECT_TRUE(
        plat::MainQueue::shared().run_until([&] { return stuck_finished; }, std::chrono::seconds(10)));
    EXPECT_EQ(shown.size(), 1u) << "the stuck check was dropped, not shown";
}

// A feed is a few kilobytes: the download stops there, it does not read a
// huge answer whole before refusing it.
TEST_F(UpdateCheckTest, AHugeFeedIsNotDownloadedPastTheLimit) {
    // 64 MiB, sent in pieces of 64 KiB, would take 1024 sends; the loop below ends early when the
    // client closes the connection.
    constexpr qint64 huge = 64LL << 20;
    std::atomic<qint64> sent{0};
    std::atomic<bool> ended{false};
    stream("/huge", huge, [&](const LoopbackHttpsServer::Send& send) {
        const QByteArray piece(64 * 1024, '{');
        while (sent < huge && send(piece))
            sent += piece.size();
        ended = true;
    });
    configure("/huge", {}, key.public_base64());
    choose();
    EXPECT_EQ(shown[0].informative, "The update information is too large.");
    // The writer refers to the two local variables, so the test waits for it to finish before
    // reading the count and leaving the scope.
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return ended.load(); }, std::chrono::seconds(30)));
    // The count is what the server handed over, which includes bytes still sitting in socket
    // buffers that the client never read. The bound of 16 MiB leaves room for those and is still
    // far below the full 64 MiB.
    EXPECT_LT(sent.load(), 16LL << 20) << "the client read on after the limit";
}

TEST(UpdateFeedTest, VersionsCompareByNumbers) {
    EXPECT_GT(QVRUpdateFeed::compare_versions("1.10", "1.9"), 0);
    // A part that is missing counts as zero, so 2.0 and 2 are the same version.
    EXPECT_EQ(QVRUpdateFeed::compare_versions("2.0", "2"), 0);
    // The second number decides, 0 against 1, even though the first version has more parts.
    EXPECT_LT(QVRUpdateFeed::compare_versions("2.0.1", "2.1"), 0);
}

} // namespace
