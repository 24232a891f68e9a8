/*
 * Runs the lookups of the public address and country, and the newsletter sign-up, as operations
 * against a loopback HTTP server, and checks their results, their errors and the requests that
 * arrived. A test stores service addresses and keys with configure(), sets the server's replies by
 * path, and passes an operation to run(), which blocks until its result or error can be read.
 * Settings, keyring, log and the known address belong to the process and outlive a test, so SetUp
 * clears or replaces them and TearDown detaches the log and restores the environment.
 */
#include "Vardelle/App/QVRLocalInfo.h"

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Net/URLSession.h"
#include "Platform/System/Keyring.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Shell/QVRProfilePrivacy.h"
#include "Vardelle/Store/ApplicationErrors.h"
#include "tests/Support/LoopbackHttpServer.h"
#include "tests/Support/PrivateKeyring.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Shell/RecordingLogger.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using net_test::LoopbackHttpServer;

class LocalInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        qputenv("LARKSPAN_HOME", home.path().toUtf8());
        plat::UserDefaults::standard().reload();
        // The services' keys are secrets, read from the keyring only.
        if (!PrivateKeyring::shared().error().isEmpty())
            GTEST_SKIP() << PrivateKeyring::shared().error().toStdString();
        // The defaults file is chosen once per process: nothing configured yet.
        for (const QString& key :
             {QVRNetInfoSettings::check_ip_url, QVRNetInfoSettings::ip_echo_url,
              QVRNetInfoSettings::geolocation_url, QVRNetInfoSettings::geolocation_key,
              QVRNetInfoSettings::newsletter_url, QVRNetInfoSettings::newsletter_key,
              QVRNetInfoSettings::newsletter_header_name, QVRNetInfoSettings::newsletter_header_value}) {
            // Removed from both stores, because a test may put the same key in either: one below
            // writes the geolocation key to the settings on purpose.
            ASSERT_OK(plat::UserDefaults::standard().remove(key));
            ASSERT_OK(plat::Keyring::shared().remove(key));
        }
        QVRLogger::app_log().attach(&log);
        // Forgets the address held by the shared object, which an earlier test's lookup may have
        // left there.
        QVRLocalInfo::shared().set_my_ip(std::nullopt);
    }
    // The log is a member of the fixture and dies with it, so the application log must let go of
    // its pointer first. The settings are reloaded after the variable is gone, so that they no
    // longer follow the temporary home.
    void TearDown() override {
        QVRLogger::app_log().attach(nullptr);
        qunsetenv("LARKSPAN_HOME");
        plat::UserDefaults::standard().reload();
    }

    // The list of secret keys decides the store, so a test needn't know which settings are secret.
    // To put a secret in the wrong place, a test writes to UserDefaults directly.
    void configure(const QString& key, const QString& value) {
        if (QVRProfilePrivacy::secret_keys().contains(key))
            ASSERT_OK(plat::Keyring::shared().write(key, value));
        else
            ASSERT_OK(plat::UserDefaults::standard().set(key, value));
    }
    // Points every lookup at the loopback server, with a key that needs encoding.
    void configure_all() {
        configure(QVRNetInfoSettings::check_ip_url, server.url("/cgi-bin/check_ip.cgi"));
        configure(QVRNetInfoSettings::ip_echo_url, server.url("/echo-ip"));
        configure(QVRNetInfoSettings::geolocation_url, server.url("/geo"));
        // Put into a query as it is, `&` would start another parameter and `#` would end the
        // query. Encoded, the value becomes k%26x%3D1%20%23, the text the first test expects in
        // the request.
        configure(QVRNetInfoSettings::geolocation_key, "k&x=1 #");
    }

    // Returns the operation with its own type, so a caller can create it, run it and read its
    // result in one line.
    template <class Op> std::shared_ptr<Op> run(std::shared_ptr<Op> op) {
        queue.add_operation(op);
        op->waitUntilFinished();
        return op;
    }
    std::vector<std::string> arrivals() { return server.arrivals(); }
    // Matches at the start of the path only, so "/echo-ip" also finds a request with a query after
    // it.
    bool asked(const std::string& prefix) {
        for (const auto& path : arrivals())
            if (path.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    QTemporaryDir home;
    vardelle_test::RecordingLogger log;
    LoopbackHttpServer server;
    plat::OperationQueue queue;
};

const plat::ValueMap italy{{"country_code", "IT"}, {"continent_code", "EU"}, {"country", "Italy"}};

TEST_F(LocalInfoTest, TheLocalFactsMergeTheEchoServiceAndTheGeolocationWithEncodedQueryValues) {
    configure_all();
    // A page without an address sends the lookup on to the echo service. That one answers with
    // country "XX", which differs from the geolocation's "IT" so that the result shows which
    // source won.
    server.set_body("/cgi-bin/check_ip.cgi", "<html><body>No address here</body></html>");
    server.set_body("/echo-ip", R"({"ip": "203.0.113.7", "cc": "XX", "extra": 1})");
    // The reply is set for the whole query, so the country can reach the result only if the
    // address and the key were sent in this form.
    server.set_body("/geo?ip=203.0.113.7&auth=k%26x%3D1%20%23",
                    R"({"country_code": "IT", "continent_code": "EU", "country": "Italy", "city": 5})");

    const auto op = run(std::make_shared<QVRLocalInfoOperation>());
    EXPECT_FALSE(op->error());
    ASSERT_TRUE(op->result());
    EXPECT_EQ(
        op->result()->to_dictionary(),
        (plat::ValueMap{
            {"ip", "203.0.113.7"}, {"country_code", "IT"}, {"continent_code", "EU"}, {"country", "Italy"}}))
        << "the geolocation's country code wins; other entries are left out";
    EXPECT_TRUE(asked("/geo?ip=203.0.113.7&auth=k%26x%3D1%20%23")) << "the key can't add a parameter";
}

TEST_F(LocalInfoTest, AnAddressFromTheCheckIpPageEndsThePublicAddressLookup) {
    configure_all();
    // The tab before the address and the space after it must not end up in the result.
    server.set_body("/cgi-bin/check_ip.cgi", "<html><body>Current IP Address: \t203.0.113.7 </body></html>");
    const auto op = run(std::make_shared<QVRAllIpOperation>());
    ASSERT_TRUE(op->result());
    EXPECT_EQ(op->result()->to_string(), "203.0.113.7");
    // Must come before the second lookup, which does ask the echo service.
    EXPECT_FALSE(asked("/echo-ip")) << "the echo service is not asked";

    // "Address:" twice is no answer: the echo service's object is the result.
    server.set_body("/cgi-bin/check_ip.cgi", "Address: 1 Address: 2");
    server.set_body("/echo-ip", R"({"ip": "198.51.100.4", "cc": "FR"})");
    const auto second = run(std::make_shared<QVRAllIpOperation>());
    ASSERT_TRUE(second->result());
    // The result's type depends on the source: a text from the check-IP page, a dictionary from
    // the echo service.
    EXPECT_EQ(second->result()->to_dictionary().value("ip"), plat::Value("198.51.100.4"));
}

TEST_F(LocalInfoTest, NothingIsCalledWithoutAddressesOrKeysAndPlainHttpIsRefused) {
    // Nothing configured: empty facts, no error, not one request.
    const auto facts = run(std::make_shared<QVRLocalInfoOperation>());
    EXPECT_FALSE(facts->error());
    ASSERT_TRUE(facts->result());
    EXPECT_TRUE(facts->result()->to_dictionary().isEmpty());

    // An address but no key: the geolocation is not called. A key in the
    // settings file is no key: secrets are read from the keyring only.
    configure(QVRNetInfoSettings::geolocation_url, server.url("/geo"));
    ASSERT_OK(plat::UserDefaults::standard().set(QVRNetInfoSettings::geolocation_key, "key"));
    auto geo = std::make_shared<QVRCountryCodeOperation>();
    // The address is given, so the missing key is all that can fail here.
    geo->ip = QStringLiteral("203.0.113.7");
    run(geo);
    ASSERT_TRUE(geo->error());
    EXPECT_TRUE(is_error(*geo->error(), data_error::invalid_url));

    // No address to look up at all.
    configure(QVRNetInfoSettings::geolocation_key, "key");
    // Service address and key are both set by now, which leaves the missing IP address as the
    // cause: the error changes from invalid_url to missing_data.
    const auto nowhere = run(std::make_shared<QVRCountryCodeOperation>());
    ASSERT_TRUE(nowhere->error());
    EXPECT_TRUE(is_error(*nowhere->error(), data_error::missing_data));

    // The check-IP page over plain HTTP elsewhere than this machine.
    configure(QVRNetInfoSettings::check_ip_url, "http://checkip.example.invalid/cgi-bin/check_ip.cgi");
    const auto plain = run(std::make_shared<QVRGetDynIpOperation>());
    ASSERT_TRUE(plain->error());
    // Names under .invalid never resolve, so an attempt to connect would end in another error.
    // This code shows that the scheme was refused first.
    EXPECT_EQ(plain->error()->code, int(plat::URLError::UnsupportedURL));
    // Covers all four operations of this test, as the server's list is not cleared between them.
    EXPECT_TRUE(arrivals().empty());
}

TEST_F(LocalInfoTest, TheSignUpNeedsAnAddressAndAKeyAndReadsTheServicesAnswer) {
    QZMailChimpList list;
    list.name = QStringLiteral("list-7");
    // Makes a new operation for each attempt, with an IP address set, so that the attempts differ
    // just in the mail address, the settings and the server's reply.
    const auto sign_up = [&](std::optional<QString> mail) {
        auto op = std::make_shared<QVRCloudFunctionChimpOperation>();
        op->mail = std::move(mail);
        op->mail_chimp_list = list;
        op->ip = QStringLiteral("203.0.113.7");
        return run(op);
    };
    configure(QVRNetInfoSettings::newsletter_url, server.url("/fn/"));
    // The settings are filled step by step: with a mail address but no key the error is
    // invalid_url, with a key but no mail address it is missing_email.
    const auto no_key = sign_up(QStringLiteral("a@example.org"));
    ASSERT_TRUE(no_key->error());
    EXPECT_TRUE(is_error(*no_key->error(), data_error::invalid_url));
    configure(QVRNetInfoSettings::newsletter_key, "0123-us15");
    const auto no_mail = sign_up(std::nullopt);
    ASSERT_TRUE(no_mail->error());
    EXPECT_TRUE(is_error(*no_mail->error(), data_error::missing_email));
    EXPECT_TRUE(arrivals().empty()) << "nothing sent";

    // Builds the body without sending it. Unlike in sign_up, `ip` stays unset, which is why
    // CONFIRM_IP must be absent.
    auto body_op = std::make_shared<QVRCloudFunctionChimpOperation>();
    body_op->mail = QStringLiteral("a@example.org");
    body_op->mail_chimp_list = list;
    const auto body = body_op->request_body();
    ASSERT_OK(body);
    EXPECT_EQ(body.value().value("ADD"), plat::Value(1)) << "a number, not a text";
    EXPECT_EQ(body.value().value("GDPR"), plat::Value(1));
    EXPECT_EQ(body.value().value("list_id"), plat::Value("list-7"));
    EXPECT_FALSE(body.value().contains("CONFIRM_IP")) << "no address known";

    // The answer's text decides, not the mere arrival of a reply: "nl_kok" is success, while "ERR"
    // from the same path becomes a registration error without a result.
    server.set_body("/fn/nl1", "nl_kok");
    const auto ok = sign_up(QStringLiteral("a@example.org"));
    EXPECT_FALSE(ok->error());
    server.set_body("/fn/nl1", "ERR");
    const auto refused = sign_up(QStringLiteral("a@example.org"));
    ASSERT_TRUE(refused->error());
    EXPECT_TRUE(is_error(*refused->error(), data_error::server_registration));
    EXPECT_FALSE(refused->result());
    // Exactly one line: the successful attempt and the two stopped before sending must not log
    // this error.
    EXPECT_EQ(log.starting_with("E QVRCloudFunctionChimpOperation error ERR").size(), 1);
}

} // namespace
