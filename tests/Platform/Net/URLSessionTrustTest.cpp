// Sessions that refuse redirects and that trust a given root instead of the
// system's, against local HTTP and HTTPS servers.

#include "Platform/Net/URLSession.h"

#include "tests/Support/LoopbackHttpServer.h"
#include "tests/Support/LoopbackHttpsServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <semaphore>

namespace {

// The body is not kept: these tests judge by status and error alone.
struct Answer {
    std::optional<plat::URLResponse> response;
    std::optional<plat::Error> error;
};

// Turns the asynchronous task into a blocking call. The completion writes to locals by reference,
// so the wait has to come before the return. If it runs out, the failure is recorded and the
// answer comes back without response or error.
Answer fetch(plat::URLSession& session, const QString& url) {
    Answer answer;
    std::binary_semaphore done{0};
    session
        .data_task(QUrl(url),
                   [&](const auto&, const auto& response, const auto& error) {
                       answer.response = response;
                       answer.error = error;
                       done.release();
                   })
        ->resume();
    EXPECT_TRUE(done.try_acquire_for(std::chrono::seconds(30)));
    return answer;
}

} // namespace

TEST(URLSessionTrustTest, RedirectsAreAnsweredNotFollowedWhenTurnedOff) {
    net_test::LoopbackHttpServer server;
    plat::URLSessionConfiguration configuration;
    configuration.follow_redirects = false;
    const auto session = plat::URLSession::make(configuration);
    const Answer answer = fetch(*session, server.url("/redirect?" + server.url("/ok")));
    ASSERT_TRUE(answer.response);
    EXPECT_EQ(answer.response->status_code, 302);
    // The list must match exactly: a followed redirect would add a second arrival for /ok.
    EXPECT_EQ(server.arrivals(), std::vector<std::string>{"/redirect?" + server.url("/ok").toStdString()});
}

TEST(URLSessionTrustTest, AGivenRootIsTrustedAndHostsAreStillChecked) {
    net_test::LoopbackHttpsServer server([](const auto&) {
        return net_test::LoopbackHttpsServer::Reply{200, "hi", {}};
    });
    // The temporary session lives until the end of this whole statement, which covers the wait
    // inside fetch().
    const Answer untrusted = fetch(*plat::URLSession::make({}), server.url("/"));
    EXPECT_TRUE(untrusted.error) << "a self-signed server is refused by default";

    plat::URLSessionConfiguration configuration;
    // The server's certificate is self-signed, so it serves as its own root.
    configuration.trusted_root_certificates_pem = server.certificate_pem();
    const auto session = plat::URLSession::make(configuration);
    const Answer trusted = fetch(*session, server.url("/"));
    ASSERT_TRUE(trusted.response) << (trusted.error ? trusted.error->description.toStdString() : "");
    EXPECT_EQ(trusted.response->status_code, 200);

    // The certificate names 127.0.0.1 only.
    const Answer other_name = fetch(*session, QStringLiteral("https://localhost:%1/").arg(server.port()));
    // Server and root are those of the request that just succeeded; only the host in the address
    // has changed.
    EXPECT_TRUE(other_name.error);
}

TEST(URLSessionTrustTest, HttpsOnlyRefusesHttpAndRedirectsThatLeaveHttps) {
    net_test::LoopbackHttpServer plain;
    // /stay is sent to a relative /ok, which keeps the scheme and the server. Other paths, such as
    // /leave, are sent to the full http address of the plain server.
    net_test::LoopbackHttpsServer server([&plain](const net_test::LoopbackHttpsServer::Request& request) {
        if (request.path == "/ok")
            return net_test::LoopbackHttpsServer::Reply{200, "hi", {}};
        const QByteArray target = request.path == "/stay" ? "/ok" : plain.url("/ok").toUtf8();
        return net_test::LoopbackHttpsServer::Reply{302, {}, "Location: " + target + "\r\n"};
    });
    plat::URLSessionConfiguration configuration;
    configuration.https_only = true;
    configuration.trusted_root_certificates_pem = server.certificate_pem();
    const auto session = plat::URLSession::make(configuration);
    const auto code_of = [](const Answer& answer) { return answer.error ? answer.error->code : 0; };

    const Answer staying = fetch(*session, server.url("/stay"));
    ASSERT_TRUE(staying.response) << "a redirect within https is followed";
    EXPECT_EQ(staying.response->status_code, 200);
    // Here the first address is allowed and the redirect's target is refused; the next line is
    // refused at its first address. Both give the same code.
    EXPECT_EQ(code_of(fetch(*session, server.url("/leave"))), int(plat::URLError::UnsupportedURL));
    EXPECT_EQ(code_of(fetch(*session, plain.url("/ok"))), int(plat::URLError::UnsupportedURL));
    // An error code alone would not show that no request went out; the plain server's empty list
    // does, for both cases above.
    EXPECT_TRUE(plain.arrivals().empty()) << "nothing was fetched over http";
}
